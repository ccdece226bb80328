/*
 * Moves archive data between files, memory blocks and standard streams. The base class builds
 * exact-count transfers and the cancellable copy on the virtual Read, Write and Seek. Descriptor
 * streams loop over the system calls and report progress from Read, while the growable memory
 * stream resizes and frees its block through SetCapacity and Realloc, which keep pointer, capacity
 * and size in step. The comment stream adds a flag telling whether it was written to since it was
 * last copied in. Short counts from Read and Write become exceptions in ReadBuffer and
 * WriteBuffer.
 */
#include "archive/engine/qrn_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

namespace kavelin::archive {

// ----- TStream32 ------------------------------------------------------------------------------

std::int64_t TStream32::GetSize() {
  // The size is found by seeking to the end, so the old position is noted first and restored
  // afterwards.
  const std::int64_t pos = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// Does nothing by default; streams that can be resized override it.
void TStream32::SetSize(std::int64_t) {}

void TStream32::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream32::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

std::int64_t TStream32::CopyFrom(TStream32& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  // The buffer is no larger than the copy needs. A copy of 300,000 bytes moves 131,072, 131,072
  // and then 37,856.
  const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(count, kCopyChunk));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunk));
  // ActiveCancel is never left null here, so the loop can dereference it without a test.
  ActiveCancel = CancelRef != nullptr ? CancelRef : &kNeverCancelled;
  ActiveProgress = ProgressEvent;
  std::int64_t total = 0;
  try {
    while (count != 0 && !*ActiveCancel) {
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(chunk, count));
      PumpMessages();
      // The events just pumped may have set the flag, so it is tested again before another chunk
      // is read.
      if (*ActiveCancel) break;
      source.ReadBuffer(buffer.data(), n);
      WriteBuffer(buffer.data(), n);
      total += n;
      count -= n;
    }
  } catch (...) {
    // The owner's flag may not outlive the copy, so the pointer to it is dropped on the error path
    // too.
    ActiveCancel = &kNeverCancelled;
    throw;
  }
  ActiveCancel = &kNeverCancelled;
  return total;
}

void TStream32::Progress(TStream32& sender) {
  if (sender.ActiveProgress) sender.ActiveProgress(sender);
}

// ----- THandleStream32 ------------------------------------------------------------------------

namespace {
// Moves `count` bytes with read(2) or write(2), going on after a signal or a partial transfer;
// stops at the end of the file. A transfer that fails (the error kept in `last_error`) counts as
// 0 bytes, whatever part of it went through before.
template <class Io, class Byte>
std::int32_t Transfer(Io io, int fd, Byte* p, std::int32_t count, int& last_error) {
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = io(fd, p + done, static_cast<std::size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error = errno;
      return 0;
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}
}  // namespace

std::int32_t THandleStream32::Read(void* buffer, std::int32_t count) {
  if (fHandle < 0 || count <= 0 || buffer == nullptr) return 0;
  const std::int32_t done = Transfer(::read, fHandle, static_cast<std::uint8_t*>(buffer), count, fLastError);
  // BytesLeft is touched only when a notification is set. Clearing ReadNotify therefore also stops
  // the counting, which is what lets StreamSource probe an archive without disturbing the progress
  // figures.
  if (done != 0 && ReadNotify) {
    // The counter drops by what was asked for, as the progress of every reader expects.
    if (BytesLeft != nullptr) *BytesLeft -= count;
    ReadNotify(*this);
  }
  return done;
}

bool DiskFullError(int Errno) { return Errno == ENOSPC || Errno == EDQUOT; }

std::int32_t THandleStream32::Write(const void* buffer, std::int32_t count) {
  if (fHandle < 0 || count <= 0 || buffer == nullptr) return 0;
  return Transfer(::write, fHandle, static_cast<const std::uint8_t*>(buffer), count, fLastError);
}

std::int64_t THandleStream32::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (fHandle < 0) return -1;
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fHandle, static_cast<off_t>(offset), whence);
  if (r < 0) {
    fLastError = errno;
    return -1;
  }
  return r;
}

std::int64_t THandleStream32::GetSize() {
  struct stat st {};
  // Unlike the base version, this leaves the file position alone; a closed handle or a failed
  // query gives 0.
  if (fHandle < 0 || ::fstat(fHandle, &st) != 0) return 0;
  return st.st_size;
}

void THandleStream32::SetSize(std::int64_t new_size) {
  // The seek comes first, so after success the position stands at the new end of the file, whether
  // it shrank or grew.
  if (new_size < 0 || Seek(new_size, soBeginning) < 0 || ::ftruncate(fHandle, static_cast<off_t>(new_size)) != 0)
    throw EStreamError(std::string("Cannot set the file size: ") + std::strerror(fHandle < 0 ? EBADF : errno));
}

// ----- TFileStream32 --------------------------------------------------------------------------

TFileStream32::TFileStream32(const std::string& name, std::uint16_t mode) : fFileName(name) {
  int flags = O_CLOEXEC | O_NONBLOCK;  // an open of a FIFO must not wait for a peer
  // A file opened for writing is never reached through a symbolic link in its own place: a link
  // left in an extract folder would otherwise let an entry write anywhere it points.
  if (mode == fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
  } else {
    // The mask drops the share bits: fmOpenRead | fmShareDenyWrite is 0x0020, which gives 0.
    // fmCreate has to be handled before this, because 0xFFFF & 3 is 3 and would end up as a
    // read-only open.
    switch (mode & 3) {
      case fmOpenWrite: flags |= O_WRONLY | O_NOFOLLOW; break;
      case fmOpenReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
      default: flags |= O_RDONLY; break;
    }
  }
  const int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0) {
    fLastError = errno;
    return;
  }
  struct stat st {};
  // The test is made on the open descriptor rather than the name, so it concerns the very file
  // that was opened. A rejected file leaves fHandle at -1 with the reason in fLastError.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fLastError = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fHandle = fd;
}

TFileStream32::~TFileStream32() {
  // This class owns its descriptor, while the base class only forgets it.
  if (fHandle >= 0) ::close(fHandle);
  fHandle = -1;
}

// ----- TCustomMemoryStream32 ------------------------------------------------------------------

void TCustomMemoryStream32::SetPointer(void* block, std::int32_t size) {
  fMemory = static_cast<std::uint8_t*>(block);
  // A null block or a negative size gives an empty stream. The position stays where it was, and
  // the previous block is not released.
  fSize = block != nullptr && size > 0 ? size : 0;
}

std::int32_t TCustomMemoryStream32::Read(void* buffer, std::int32_t count) {
  if (fPosition < 0 || count <= 0 || buffer == nullptr || fMemory == nullptr) return 0;
  // The difference is negative when the position lies past the end, and nothing is read then. With
  // size 10 and position 8, a request for 5 bytes returns 2.
  const std::int64_t n = std::min<std::int64_t>(count, fSize - fPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, fMemory + fPosition, static_cast<std::size_t>(n));
  fPosition += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t TCustomMemoryStream32::Write(const void*, std::int32_t) { return 0; }

std::int64_t TCustomMemoryStream32::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? fPosition : fSize;
  // Unclamped as asked, but never wrapped.
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
  // The position may lie past the end or below zero: seeking by -5 from 0 stores -5, and reads and
  // writes then move nothing until the next seek.
  fPosition = base + offset;
  return fPosition;
}

void TCustomMemoryStream32::SaveToStream(TStream32& target) {
  // Writes the whole block, whatever the current position.
  if (fSize != 0) target.WriteBuffer(fMemory, fSize);
}

void TCustomMemoryStream32::SaveToFile(const std::string& name) {
  TFileStream32 file(name, fmCreate);
  if (file.Handle() >= 0) SaveToStream(file);
}

// ----- TMemoryStream32 ------------------------------------------------------------------------

namespace {
// Must stay a power of two, since Realloc rounds with a bit mask.
constexpr std::int32_t kMemoryDelta = 8192;
[[noreturn]] void OutOfMemory() { throw EStreamError(std::string(LoadStr(msg::OutOfMemoryExpandingStream))); }
}  // namespace

TMemoryStream32::~TMemoryStream32() { Clear(); }

void TMemoryStream32::Clear() {
  SetCapacity(0);
  fSize = 0;
  fPosition = 0;
}

void* TMemoryStream32::Realloc(std::int32_t& new_capacity) {
  // Rounds up to the next step, so 10,000 becomes 16,384, and hands the result back through the
  // reference. A request equal to the current size is taken exactly, without slack. The limit
  // check keeps the rounding itself from overflowing 32 bits.
  if (new_capacity > 0 && new_capacity != fSize) {
    if (new_capacity > INT32_MAX - (kMemoryDelta - 1)) OutOfMemory();
    new_capacity = (new_capacity + (kMemoryDelta - 1)) & ~(kMemoryDelta - 1);
  }
  if (new_capacity == fCapacity) return fMemory;
  if (new_capacity <= 0) {
    std::free(fMemory);
    new_capacity = 0;
    return nullptr;
  }
  void* block = std::realloc(fMemory, static_cast<std::size_t>(new_capacity));
  // realloc leaves the old block intact when it fails, and the members have not been assigned yet,
  // so the stream keeps its content when this throws.
  if (block == nullptr) OutOfMemory();
  return block;
}

void TMemoryStream32::SetCapacity(std::int32_t new_capacity) {
  // Realloc may raise new_capacity, so the capacity must be stored after this call.
  fMemory = static_cast<std::uint8_t*>(Realloc(new_capacity));
  fCapacity = new_capacity;
  if (fSize > fCapacity) fSize = fCapacity;
}

std::int32_t TMemoryStream32::Write(const void* buffer, std::int32_t count) {
  if (fPosition < 0 || count <= 0 || buffer == nullptr) return 0;
  const std::int64_t end = fPosition + count;
  if (end > INT32_MAX) OutOfMemory();
  // With size 100, writing 50 bytes at position 200 zeroes bytes 100 to 199 and makes the size
  // 250. A write inside the old size changes neither size nor capacity.
  if (end > fSize) {
    if (end > fCapacity) SetCapacity(static_cast<std::int32_t>(end));
    // Bytes between the old end and a position seeked beyond it read as zero.
    if (fPosition > fSize) std::memset(fMemory + fSize, 0, static_cast<std::size_t>(fPosition - fSize));
    fSize = static_cast<std::int32_t>(end);
  }
  std::memmove(fMemory + fPosition, buffer, static_cast<std::size_t>(count));
  fPosition = end;
  return count;
}

void TMemoryStream32::SetSize(std::int64_t new_size) {
  if (new_size < 0) new_size = 0;
  if (new_size > INT32_MAX) OutOfMemory();
  // Taken before SetCapacity, which may lower fSize; the zero fill below needs the old end.
  const std::int32_t old = fSize;
  SetCapacity(static_cast<std::int32_t>(new_size));
  // SetCapacity alone does not shrink the size reliably: going from 10,000 to 9,000 keeps a
  // capacity of 16,384, and fSize would stay at 10,000.
  fSize = static_cast<std::int32_t>(new_size);
  if (fSize > old) std::memset(fMemory + old, 0, static_cast<std::size_t>(fSize - old));
  if (fPosition > fSize) fPosition = fSize;
}

void TMemoryStream32::LoadFromStream(TStream32& source) {
  source.SetPosition(0);
  const std::int64_t size = source.GetSize();
  if (size < 0 || size > INT32_MAX) OutOfMemory();
  // The block is resized before the read, so a source that then falls short raises EReadError and
  // leaves the stream at the new size.
  SetSize(size);
  fPosition = 0;
  if (size != 0) source.ReadBuffer(fMemory, static_cast<std::int32_t>(size));
}

void TMemoryStream32::LoadFromFile(const std::string& name) {
  TFileStream32 file(name, fmOpenRead | fmShareDenyWrite);
  // A file that cannot be opened leaves the present content untouched.
  if (file.Handle() >= 0) LoadFromStream(file);
}

// ----- TMainCommentStream ---------------------------------------------------------------------

std::int32_t TMainCommentStream::Write(const void* buffer, std::int32_t count) {
  const std::int32_t n = TMemoryStream32::Write(buffer, count);
  if (n > 0) fChanged = true;
  return n;
}

std::int32_t TMainCommentStream::Read(void* buffer, std::int32_t count) {
  if (buffer == nullptr || count <= 0 || fSize == 0) return 0;
  // The position plays no part: two reads of 4 bytes both return the first 4.
  const std::int32_t n = std::min(count, fSize);
  std::memcpy(buffer, fMemory, static_cast<std::size_t>(n));
  fPosition = 0;
  return n;
}

std::int64_t TMainCommentStream::CopyFrom(TStream32& source, std::int64_t count) {
  Clear();
  fCopiedFrom = source.GetPosition();
  const std::int64_t n = TStream32::CopyFrom(source, count);
  // The base copy goes through the virtual Write, which sets the flag, so it is cleared only
  // afterwards: a comment just copied in counts as unchanged.
  fChanged = false;
  fPosition = 0;
  return n;
}

void TMainCommentStream::ReadComment(std::string& text, std::uint16_t& length) {
  length = 0;
  text.clear();
  if (fSize == 0) return;
  // The length must fit 16 bits, so a block of 70,000 bytes is cut to 65,535.
  const std::int32_t n = std::min<std::int32_t>(fSize, 0xFFFF);
  text.assign(reinterpret_cast<const char*>(fMemory), static_cast<std::size_t>(n));
  fPosition = 0;
  length = static_cast<std::uint16_t>(n);
}

bool TMainCommentStream::isChanged(const char* text, std::uint16_t length) const {
  // Equal lengths are settled first, so memcmp stays within the block; an empty comment skips it,
  // as fMemory may be null.
  if (length != fSize) return true;
  return length != 0 && std::memcmp(text, fMemory, length) != 0;
}

bool TMainCommentStream::WriteComment(const char* text, std::uint16_t length) {
  if (text == nullptr) return false;
  // Once the flag is set, the comparison is skipped and even an equal text is written again.
  if (!fChanged && !isChanged(text, length)) return false;
  // The text must not point into this stream's own block, which is freed here before the copy.
  Clear();
  const std::int32_t n = length == 0 ? 0 : TMemoryStream32::Write(text, length);
  // Set here because an empty text makes no Write call, yet removing a comment is a change too.
  fChanged = true;
  fPosition = 0;
  return n == length;
}

// ----- conversions between the stream families ------------------------------------------------

std::int64_t TStreamToqrnStream(std::istream& source, TStream32& target) {
  std::vector<char> buffer(static_cast<std::size_t>(TStream32::kCopyChunk));
  std::int64_t total = 0;
  while (source) {
    source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last, partial read puts the source in a failed state, but gcount still tells how many
    // bytes arrived; they are written before the loop tests the state again.
    const auto n = static_cast<std::int32_t>(source.gcount());
    if (n <= 0) break;
    target.WriteBuffer(buffer.data(), n);
    total += n;
  }
  target.SetPosition(0);
  return total;
}

std::int64_t qrnStreamToTStream(TStream32& source, std::ostream& target, std::int64_t count) {
  const std::int64_t position = source.GetPosition();
  const std::int64_t remaining = position < 0 ? 0 : std::max<std::int64_t>(0, source.GetSize() - position);
  // With 250 bytes in the source, position 100 and a count of 500, 150 bytes are copied. A
  // negative count copies nothing.
  std::int64_t left = std::min(count, remaining);
  // At least one byte is allocated, since the amount left can be zero or negative.
  std::vector<char> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(left, 1, TStream32::kCopyChunk)));
  std::int64_t total = 0;
  while (left > 0) {
    if (source.ProcessMessages) source.ProcessMessages();
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, TStream32::kCopyChunk));
    source.ReadBuffer(buffer.data(), n);
    if (!target.write(buffer.data(), n)) throw EWriteError();
    total += n;
    left -= n;
  }
  target.seekp(0);
  return total;
}

// ----- allocation hooks -----------------------------------------------------------------------

void* qrnAllocMem(void*, unsigned items, unsigned size) {
  // calloc may return either null or a unique pointer for a zero size; this makes it null in each
  // case.
  if (items == 0 || size == 0) return nullptr;
  return std::calloc(items, size);  // calloc refuses a product that overflows
}

// Pairs with the calloc in qrnAllocMem; a null block is accepted.
void qrnFreeMem(void*, void* block) { std::free(block); }

}  // namespace kavelin::archive

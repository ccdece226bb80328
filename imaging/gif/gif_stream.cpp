/*
 * Gives the GIF code its byte streams over memory and over an open file descriptor, plus helpers
 * that move single bytes and 16-bit values through either. Each stream keeps its own position, so
 * a seek does no I/O and the next read starts from wherever it points. The reading helpers differ
 * in what a short read means to them: an exception, false or a zero.
 */
#include "imaging/gif/gif_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const std::int64_t size = Size();
  if (position_ >= size || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(size - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  // Bytes at the position are overwritten, and the vector grows only when the write ends past it.
  // After a seek beyond the end the gap becomes zeros: size 4, position 6, count 2 resizes to 8
  // and leaves bytes 4 and 5 zero.
  const auto end = static_cast<std::size_t>(position_) + count;
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
}

namespace {
constexpr std::size_t kFileBuffer = 64 * 1024;
}

TFileStream::TFileStream(int fd) : fd_(fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw GIFException(std::strerror(errno));
  size_ = st.st_size;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count && position_ < size_) {
    // The buffer stands for the offsets from buffer_start_ up to here, so a seek back inside that
    // range is served without reading the file again.
    const std::int64_t buffered_end = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
    if (position_ >= buffer_start_ && position_ < buffered_end) {
      const auto at = static_cast<std::size_t>(position_ - buffer_start_);
      const std::size_t n = std::min(count - done, buffer_.size() - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += n;
      position_ += static_cast<std::int64_t>(n);
      continue;
    }
    buffer_.resize(kFileBuffer);
    ssize_t got;
    do {
      // pread takes the offset from position_ and leaves the descriptor's own offset alone.
      got = pread(fd_, buffer_.data(), buffer_.size(), position_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      // Emptied so that the bytes resized above are not taken for file data by a later read.
      buffer_.clear();
      break;  // a read error reads as the end of the file
    }
    buffer_.resize(static_cast<std::size_t>(got));
    buffer_start_ = position_;
  }
  return done;
}

void TFileStream::Write(const void*, std::size_t) { throw GIFException(sInvalidStream); }

void ReadExact(TStream& stream, void* buffer, std::size_t count) {
  if (stream.Read(buffer, count) != count) throw GIFException(sOutOfData);
}

bool ReadByte(TStream& stream, std::uint8_t& byte) { return stream.Read(&byte, 1) == 1; }

std::uint8_t ReadByteOrZero(TStream& stream) {
  std::uint8_t b = 0;
  if (stream.Read(&b, 1) != 1) return 0;
  return b;
}

void WriteByte(TStream& stream, std::uint8_t byte) { stream.Write(&byte, 1); }

void WriteU16(TStream& stream, std::uint16_t value) {
  std::uint8_t b[2];
  PutU16(b, value);
  stream.Write(b, 2);
}

}  // namespace kavelin::gif

// The archive engine's stream family. Every reader and extractor moves archive data through a
// TStream32: it adds to a plain stream a cancel flag that stops long copies, a progress
// callback, a counter of archive bytes still to read, 64-bit positions on files, and opening a
// file without an exception (a failed open leaves a negative handle that callers test).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// Errors of the stream classes: a copy that cannot move a chunk whole, a memory block that
// cannot grow, a size that cannot be set.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
};

class TStream32 {
 public:
  using Notify = std::function<void(TStream32& sender)>;

  TStream32() = default;
  TStream32(const TStream32&) = delete;
  TStream32& operator=(const TStream32&) = delete;
  virtual ~TStream32() = default;

  // Read and Write move at most `count` bytes and return how many moved; they do not raise.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Returns the new position, or -1 when the stream cannot move there.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t new_size);

  std::int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

  // Exactly `count` bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);

  // Copies `count` bytes (0: the whole source from its start) from `source` in chunks, pumping
  // the host's events between chunks and stopping quietly when the cancel flag is set. Returns the
  // bytes copied; a chunk that cannot be read or written whole raises EReadError / EWriteError.
  virtual std::int64_t CopyFrom(TStream32& source, std::int64_t count);

  // Calls the sender's progress method in force during a copy, when there is one.
  void Progress(TStream32& sender);

  // Set by the owner; CopyFrom makes it the progress method in force.
  Notify ProgressEvent;
  // The cancel flag in force during CopyFrom (outside a copy: a flag that is never set).
  const bool* ActiveCancel = &kNeverCancelled;
  Notify ActiveProgress;
  // The owner's cancel flag (null: nothing cancels).
  const bool* CancelRef = nullptr;
  // The owner's counter of archive bytes still to read; reads decrease it.
  std::int64_t* BytesLeft = nullptr;
  // Called after each read that returned data.
  Notify ReadNotify;
  // Lets the host process its pending events between chunks of a long copy (a GUI host pumps
  // its event loop here so that a Cancel button can set the flag). Empty: nothing is pumped.
  std::function<void()> ProcessMessages;

  static constexpr std::int32_t kCopyChunk = 131072;
  static constexpr bool kNeverCancelled = false;

 protected:
  void PumpMessages() {
    if (ProcessMessages) ProcessMessages();
  }
};

// Whether a write's errno means the disk is full: its space is used up, or the user's quota of it.
bool DiskFullError(int Errno);

// A stream over an open file descriptor, which it does not own. Positions and sizes are 64-bit.
class THandleStream32 : public TStream32 {
 public:
  explicit THandleStream32(int handle) : fHandle(handle) {}
  ~THandleStream32() override { fHandle = -1; }

  int Handle() const { return fHandle; }
  // The errno of the last failed read, write or seek (DiskFullError tells a full disk).
  int LastError() const { return fLastError; }

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t new_size) override;

 protected:
  THandleStream32() = default;
  int fHandle = -1;
  int fLastError = 0;
};

// Open modes of TFileStream32: the class library's values (share bits are accepted and ignored:
// Linux has no mandatory share locks).
inline constexpr std::uint16_t fmCreate = 0xFFFF;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A named file. fmCreate creates it or empties it; any other mode opens an existing file. The
// open never raises: Handle() is negative after a failure. Only regular files are opened as
// existing files: a FIFO or a device would block a reader or never end. An open for writing
// refuses a symbolic link in the file's place.
class TFileStream32 : public THandleStream32 {
 public:
  TFileStream32(const std::string& name, std::uint16_t mode);
  ~TFileStream32() override;
  const std::string& FileName() const { return fFileName; }

 private:
  std::string fFileName;
};

// A memory block with 32-bit size and position, which it does not own.
class TCustomMemoryStream32 : public TStream32 {
 public:
  void SetPointer(void* block, std::int32_t size);
  void* Memory() const { return fMemory; }
  std::int32_t Size() const { return fSize; }

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;  // a plain block is not writable
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return fSize; }

  void SaveToStream(TStream32& target);
  // Writes the block to a new (or emptied) file; a file that cannot be created gets nothing.
  void SaveToFile(const std::string& name);

 protected:
  std::uint8_t* fMemory = nullptr;
  std::int32_t fSize = 0;
  // Kept wide so that a seek far beyond the block is remembered as given, never wrapped.
  std::int64_t fPosition = 0;
};

// A growable memory block (capacity in 8192-byte steps, at most 2^31 - 1 bytes). A block that
// cannot grow raises EStreamError "Out of memory while expanding memory stream".
class TMemoryStream32 : public TCustomMemoryStream32 {
 public:
  TMemoryStream32() = default;
  ~TMemoryStream32() override;

  void Clear();
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  void SetSize(std::int64_t new_size) override;
  std::int32_t Capacity() const { return fCapacity; }

  virtual void LoadFromStream(TStream32& source);
  virtual void LoadFromFile(const std::string& name);

 protected:
  virtual void* Realloc(std::int32_t& new_capacity);
  void SetCapacity(std::int32_t new_capacity);

 private:
  std::int32_t fCapacity = 0;
};

// The archive comment. It also keeps what the central-directory search found, for rewriting.
class TMainCommentStream : public TMemoryStream32 {
 public:
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // Reads the comment from its start, at most `count` bytes, and leaves the position at 0.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t CopyFrom(TStream32& source, std::int64_t count) override;
  void LoadFromStream(TStream32&) override {}
  void LoadFromFile(const std::string&) override {}

  // The whole comment (at most 65535 bytes, the ZIP limit) and its length.
  void ReadComment(std::string& text, std::uint16_t& length);
  // Replaces the comment; false for a null text, for a text equal to an unchanged comment, and
  // when not every byte could be written.
  bool WriteComment(const char* text, std::uint16_t length);
  bool isChanged(const char* text, std::uint16_t length) const;

  bool Changed() const { return fChanged; }
  std::int64_t CopiedFrom() const { return fCopiedFrom; }

  // Stored by the central-directory search.
  std::uint32_t EndSignature = 0;
  std::int64_t CentralDirPos = 0;
  std::int64_t EndRecordPos = 0;

 private:
  bool fChanged = false;
  std::int64_t fCopiedFrom = 0;
};

// Conversions between the standard streams and the family's. TStreamToqrnStream copies the
// source from its position to its end in chunks of at most 131,072 bytes and sets the target's
// position to 0; qrnStreamToTStream copies min(count, what remains of the source) likewise,
// pumping the source's host events before each chunk, and sets the target's position to 0.
// Both return the bytes copied; a chunk that cannot be moved whole raises EReadError or
// EWriteError.
std::int64_t TStreamToqrnStream(std::istream& source, TStream32& target);
std::int64_t qrnStreamToTStream(TStream32& source, std::ostream& target, std::int64_t count);

// Allocation hooks of the zlib-style stream record: a zero-filled block of items * size bytes
// (null when the product overflows or memory is short), and its release.
void* qrnAllocMem(void* opaque, unsigned items, unsigned size);
void qrnFreeMem(void* opaque, void* block);

}  // namespace kavelin::archive

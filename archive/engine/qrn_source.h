// Positional reads of an archive for the detection and the ZIP directory search: every probe
// asks for the bytes at a position and gets the count that is really there, so no probe can
// look past what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kavelin::archive {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual std::int64_t Size() = 0;
  // Reads up to `n` bytes at `pos`; returns the count read (0 at or past the end, for a negative
  // position, and on a read error).
  virtual std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) = 0;
  // The file's date for the archive-date field, as a DOS date-time; none for a source that is
  // not a file.
  virtual std::optional<std::uint32_t> FileDosDate() { return std::nullopt; }
};

class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file opened for reading. FIFOs, devices, sockets and folders are refused: reading
// them would block or never end. The open never blocks (a FIFO is opened without waiting for a
// writer, then refused).
class FileSource : public ArchiveSource {
 public:
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Why the open failed (the system's words, or "not a regular file").
  const std::string& Error() const { return error_; }
  std::int64_t Size() override;
  std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override;
  // The creation time where the file system keeps one, else the last change of the data.
  std::optional<std::uint32_t> FileDosDate() override;

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace kavelin::archive

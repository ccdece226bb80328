// Positional reads of an archive for the detection and the ZIP directory search: every probe
// asks for the bytes at a position and gets the count that is really there, so no probe can
// look past what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual std::int64_t Size() = 0;
  // Reads up to `n` bytes at `pos`; returns the count read (0 at or past the end, for a negative
  // position, and on a read error).
  virtual std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) = 0;
  // The file's creation date as a DOS date-time; none for a source that is not a file.
  virtual std::optional<std::uint32_t> FileDosDate() { return std::nullopt; }
};

// Reads through a stream of the family, moving its position. The stream's read notification
// is off while the source exists: the detection's reads are no progress of an operation.
class StreamSource : public ArchiveSource {
 public:
  explicit StreamSource(TStream32& stream);
  ~StreamSource() override;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  TStream32& Stream() { return stream_; }
  std::int64_t Size() override { return stream_.GetSize(); }
  std::size_t ReadAt(std::int64_t pos, void* buf, std::size_t n) override;
  std::optional<std::uint32_t> FileDosDate() override;

 private:
  TStream32& stream_;
  TStream32::Notify saved_notify_;
};

}  // namespace kavelin::archive

/*
 * Serves positional reads by seeking the wrapped stream and then reading until the request is met
 * or data runs out. The constructor parks the stream's read callback and the destructor puts it
 * back.
 */
#include "archive/engine/qrn_source.h"

#include <limits>

#include "archive/engine/qrn_file_io.h"

namespace kavelin::archive {

StreamSource::StreamSource(TStream32& stream) : stream_(stream), saved_notify_(std::move(stream.ReadNotify)) {
  // A moved-from std::function has an unspecified value, so it is emptied explicitly.
  stream_.ReadNotify = nullptr;
}

StreamSource::~StreamSource() { stream_.ReadNotify = std::move(saved_notify_); }

std::size_t StreamSource::ReadAt(std::int64_t pos, void* buf, std::size_t n) {
  if (pos < 0 || stream_.Seek(pos, soBeginning) != pos) return 0;
  std::size_t done = 0;
  auto* out = static_cast<char*>(buf);
  while (done < n) {
    // Read takes a 32-bit count, so a larger request is split.
    const std::size_t want = std::min<std::size_t>(n - done, std::numeric_limits<std::int32_t>::max());
    const std::int32_t got = stream_.Read(out + done, static_cast<std::int32_t>(want));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::uint32_t> StreamSource::FileDosDate() {
  auto* handle = dynamic_cast<THandleStream32*>(&stream_);
  if (!handle) return std::nullopt;
  const std::int32_t dos = qrnGetFileDate(handle->Handle(), dtCreate);
  if (dos == -1) return std::nullopt;
  return static_cast<std::uint32_t>(dos);
}

}  // namespace kavelin::archive

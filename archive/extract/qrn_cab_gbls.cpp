/*
 * Keeps a map from each open handle to its stream and the offset where its cabinet starts. Open
 * adds an entry, Read, Write and Seek look it up, and Close drops it. Callers see positions
 * relative to that offset, while the streams work with absolute ones. The message texts of the two
 * exception classes are built here as well.
 */
#include "archive/extract/qrn_cab_gbls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavelin::archive {

cabinet::INT_PTR TStreamCabinetFileHandler::Open(const std::string& Name, int OpenFlags, int, int& Error,
                                                  std::int64_t StartOffset) {
  std::uint16_t mode;
  if (OpenFlags & cabinet::kFdiOpenCreate)
    mode = fmCreate;
  else if (OpenFlags & cabinet::kFdiOpenReadWrite)
    mode = fmOpenReadWrite;
  else if (OpenFlags & cabinet::kFdiOpenWriteOnly)
    mode = fmOpenWrite;
  else
    mode = fmOpenRead;
  // The share mode is combined only with the modes that open an existing file; fmCreate goes
  // through as it is.
  if (mode != fmCreate) mode |= (OpenFlags & cabinet::kFdiOpenExclusive) ? fmShareDenyWrite : fmShareDenyNone;
  auto s = std::make_unique<TFileStream32>(Name, mode);
  if (s->Handle() < 0) {
    Error = -1;
    return -1;
  }
  // Taken before the move below, which leaves s empty.
  const cabinet::INT_PTR h = s->Handle();
  s->SetPosition(StartOffset);
  files_[h] = Open_{std::move(s), StartOffset};
  Error = 0;
  return h;
}

std::uint32_t TStreamCabinetFileHandler::Read(cabinet::INT_PTR Handle, void* Buffer, int& Error,
                                               std::uint32_t Count) {
  auto it = files_.find(Handle);
  if (it == files_.end()) {
    Error = -1;
    return 0;
  }
  std::uint32_t done = 0;
  auto* p = static_cast<std::uint8_t*>(Buffer);
  // The stream counts in signed 32-bit numbers, so a large request goes in parts of at most 1 GB.
  // A short read is followed by another until Count is reached or the stream gives nothing more.
  while (done < Count) {
    const auto part = static_cast<std::int32_t>(std::min<std::uint32_t>(Count - done, 1u << 30));
    const std::int32_t n = it->second.stream->Read(p + done, part);
    if (n <= 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  Error = done == Count ? 0 : it->second.stream->LastError();
  return done;
}

std::uint32_t TStreamCabinetFileHandler::Write(cabinet::INT_PTR Handle, const void* Buffer, int& Error,
                                                std::uint32_t Count) {
  auto it = files_.find(Handle);
  if (it == files_.end()) {
    Error = -1;
    return 0;
  }
  const std::int32_t n = it->second.stream->Write(Buffer, static_cast<std::int32_t>(Count));
  Error = n == static_cast<std::int32_t>(Count) ? 0 : it->second.stream->LastError();
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

int TStreamCabinetFileHandler::Close(cabinet::INT_PTR Handle, int& Error) {
  Error = 0;
  // Erasing the entry destroys the stream it owns; a handle not in the map gives -1.
  return files_.erase(Handle) ? 0 : -1;
}

std::int64_t TStreamCabinetFileHandler::Seek(cabinet::INT_PTR Handle, std::int64_t Distance, int& Error, int Origin) {
  auto it = files_.find(Handle);
  if (it == files_.end()) {
    Error = -1;
    return -1;
  }
  TStream32& s = *it->second.stream;
  const std::int64_t start = it->second.start;
  std::int64_t target;
  // Only a seek from the beginning adds the start, since the current position and the size are
  // absolute already. With start 1000, a seek to 50 goes to 1050 and returns 50.
  switch (Origin) {
    case cabinet::kFdiSeekSet: target = Distance + start; break;
    case cabinet::kFdiSeekCur: target = s.GetPosition() + Distance; break;
    default: target = s.GetSize() + Distance; break;
  }
  // Refused before the stream moves, so a bad seek cannot land in the bytes ahead of the cabinet.
  if (target < start) {
    Error = EINVAL;
    return -1;
  }
  const std::int64_t at = s.Seek(target, soBeginning);
  Error = at == target ? 0 : EINVAL;
  return at < start ? -1 : at - start;
}

bool TStreamCabinetFileHandler::Delete(const std::string& Name, int& Error) {
  if (::unlink(Name.c_str()) == 0) {
    Error = 0;
    return true;
  }
  // Read straight after the failed unlink, before another call can change errno.
  Error = errno;
  return false;
}

namespace {
std::string Format(const char* fmt, int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}
std::string ApiText(int e) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "Error %d: %s", e, std::strerror(e));
  return buf;
}
}  // namespace

ECabinetError::ECabinetError(int Code, int Type)
    : std::runtime_error(Format("Cabinet error %d (type %d)", Code, Type)), ErrorCode(Code), ErrorType(Type) {}

EApiError::EApiError(int SystemError) : std::runtime_error(ApiText(SystemError)) {}

}  // namespace kavelin::archive

#include "archive/engine/qrn_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/datetime.h"

namespace kavelin::archive {

std::size_t MemorySource::ReadAt(std::int64_t pos, void* buf, std::size_t n) {
  if (pos < 0 || static_cast<std::uint64_t>(pos) >= bytes_.size()) return 0;
  const std::size_t avail = bytes_.size() - static_cast<std::size_t>(pos);
  const std::size_t count = n < avail ? n : avail;
  std::memcpy(buf, bytes_.data() + pos, count);
  return count;
}

FileSource::FileSource(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Reads of a regular file never wait; clear the flag all the same, so reads behave as usual.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileSource::Size() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t FileSource::ReadAt(std::int64_t pos, void* buf, std::size_t n) {
  if (fd_ < 0 || pos < 0) return 0;
  std::size_t done = 0;
  auto* out = static_cast<char*>(buf);
  while (done < n) {
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::uint32_t> FileSource::FileDosDate() {
  if (fd_ < 0) return std::nullopt;
  std::int64_t seconds = 0;
#ifdef STATX_BTIME
  struct statx sx {};
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    seconds = sx.stx_btime.tv_sec;
  else
#endif
  {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    seconds = st.st_mtime;
  }
  const auto local = UnixToLocalCivil(seconds);
  if (!local) return std::nullopt;
  return CivilToDos(*local);
}

}  // namespace kavelin::archive

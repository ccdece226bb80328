/*
 * Wraps POSIX file descriptors for the archive code: opening, seeking, and reading sizes and
 * dates. The specialised opens all go through qrnOpenFile, which chooses the flags, turns away
 * anything but a regular file and reports its own failures. A returned handle belongs to the
 * caller and is released with qrnCloseFile.
 */
#include "archive/engine/qrn_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/datetime.h"

namespace kavelin::archive {

int qrnOpenFile(ErrorReporter* owner, const std::string& name, FileAccess access, FileDisposition disposition) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; it is cleared again once
  // the file proves regular.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    // Never written through a symbolic link in the file's own place.
    case FileAccess::Write: flags |= O_WRONLY | O_NOFOLLOW; break;
    case FileAccess::ReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
  }
  switch (disposition) {
    case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileDisposition::OpenExisting: break;
  }
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd >= 0) {
    struct stat st {};
    // Checks the open descriptor, not the name, so the test concerns the very object that was
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
    } else {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
  }
  if (fd < 0 && owner != nullptr) owner->RaiseErrorStr(name, "", "0", msg::ErrorOpeningFile);
  return fd;
}

int qrnOpenFileRead(ErrorReporter* owner, const std::string& name) {
  return qrnOpenFile(owner, name, FileAccess::Read, FileDisposition::OpenExisting);
}

int qrnOpenFileReadWrite(ErrorReporter* owner, const std::string& name) {
  return qrnOpenFile(owner, name, FileAccess::ReadWrite, FileDisposition::OpenExisting);
}

int qrnOpenFileWrite(ErrorReporter* owner, const std::string& name, bool overwrite) {
  return qrnOpenFile(owner, name, FileAccess::Write,
                     overwrite ? FileDisposition::CreateAlways : FileDisposition::CreateNew);
}

int qrnOpenFileAppend(ErrorReporter* owner, const std::string& name) {
  struct stat st {};
  // lstat: the mode of whatever a link in the file's place points at is not ours to change.
  if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    ::chmod(name.c_str(), (st.st_mode & 07777) | S_IWUSR);
  // The end is sought just once, without O_APPEND, so a later qrnSetFilePointer moves the place of
  // writing.
  const int fd = qrnOpenFile(owner, name, FileAccess::Write, FileDisposition::OpenExisting);
  if (fd < 0) return -1;
  if (::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void qrnCloseFile(int handle) {
  if (handle >= 0) ::close(handle);
}

std::uint32_t qrnGetFilePos(int handle) {
  const off_t pos = handle < 0 ? -1 : ::lseek(handle, 0, SEEK_CUR);
  return static_cast<std::uint32_t>(pos);
}

bool qrnSetFilePointer(int handle, std::int64_t distance, int method) {
  // Without the range test a method such as 5 would be taken for a seek from the end.
  if (handle < 0 || method < 0 || method > 2) return false;
  const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(handle, static_cast<off_t>(distance), whence) >= 0;
}

std::uint32_t qrnGetFileSize(int handle) {
  struct stat st {};
  if (handle < 0 || ::fstat(handle, &st) != 0 || st.st_size < 0) return 0;
  // A plain cast would wrap: 5 GiB (0x140000000) would read as 0x40000000.
  return st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
}

std::int32_t qrnGetFileDate(int handle, TDateMethod method) {
  if (handle < 0) return -1;
  struct statx sx {};
  if (::statx(handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
  std::int64_t seconds = sx.stx_mtime.tv_sec;
  if (method == dtLastAccess) seconds = sx.stx_atime.tv_sec;
  // The mask tells whether the file system supplied a birth time; if not, the last-write time set
  // above stands.
  if (method == dtCreate && (sx.stx_mask & STATX_BTIME) != 0) seconds = sx.stx_btime.tv_sec;
  const auto local = UnixToLocalCivil(seconds);
  if (!local) return -1;
  const auto dos = CivilToDos(*local);
  // From 2044 on the top bit of a DOS date is set, so valid results are negative too: compare with
  // -1 exactly.
  return dos ? static_cast<std::int32_t>(*dos) : -1;
}

}  // namespace kavelin::archive

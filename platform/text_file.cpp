#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_mode.h"

namespace kavelin {
namespace {

void SetError(std::string* error, const std::string& what) {
  if (error) *error = what;
}

std::string ErrnoText(const std::string& prefix, const std::filesystem::path& path) {
  return prefix + " " + path.string() + ": " + std::strerror(errno);
}

// The file a path names with its symbolic links followed, so that a save writes through a link and
// the link stays one. A dangling link names the file it points to (the save creates it). Nothing
// for a chain that does not end (a loop).
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path path) {
  // The kernel's own limit of links followed in one lookup.
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::nullopt;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> LoadTextLines(const std::filesystem::path& path, bool* ok) {
  // The program's list files are small; 64 MiB keeps a wrong path from filling memory.
  auto data = ReadWholeFile(path, 64u << 20);
  if (ok) *ok = data.has_value();
  if (!data) return {};
  return SplitLines(*data);
}

bool SaveTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines, std::string* error) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return WriteFileAtomically(path, text, error);
}

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileDescriptor OpenRegularFile(const std::filesystem::path& path, std::uint64_t* size, std::string* error) {
  // O_NONBLOCK so that opening a FIFO cannot hang; the type check below refuses it anyway.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    SetError(error, ErrnoText("Cannot open", path));
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    SetError(error, ErrnoText("Cannot examine", path));
    return FileDescriptor(-1);
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(error, path.string() + " is not a regular file");
    return FileDescriptor(-1);
  }
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::uint64_t max_size,
                                         std::string* error) {
  std::uint64_t size = 0;
  FileDescriptor fd = OpenRegularFile(path, &size, error);
  if (fd.get() < 0) return std::nullopt;
  if (size > max_size) {
    SetError(error, path.string() + " is too large");
    return std::nullopt;
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, ErrnoText("Cannot read", path));
      return std::nullopt;
    }
    if (n == 0) {
      SetError(error, path.string() + " became shorter while it was read");
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  char extra;
  if (::read(fd.get(), &extra, 1) > 0) {
    SetError(error, path.string() + " grew while it was read");
    return std::nullopt;
  }
  return data;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data, std::string* error) {
  return WriteFileAtomically(path, data, error, nullptr, data.size());
}

namespace {

// Writes all of `data` to `fd` in chunks of at most `chunk` bytes, `progress` called before each.
// False with errno set on a failed write; what `progress` throws passes on.
bool WriteAll(int fd, std::string_view data, const WriteProgress& progress, std::size_t chunk) {
  if (chunk == 0) chunk = data.size() ? data.size() : 1;
  std::size_t done = 0;
  while (done < data.size()) {
    if (progress) progress(done, data.size());
    const std::size_t end = done + std::min(chunk, data.size() - done);
    while (done < end) {
      const ssize_t n = ::write(fd, data.data() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

// Copies what `from` holds, from its start, over what `to` holds, and cuts `to` to that length.
bool CopyContent(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) return false;
  std::string buffer(1 << 20, '\0');
  off_t length = 0;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), nullptr, 0)) return false;
    length += n;
  }
  return ::ftruncate(to, length) == 0 && ::fsync(to) == 0;
}

// A temporary file beside `path` whose name fits the folder's limit however long the file's own
// name is; the descriptor is -1 when it cannot be made.
FileDescriptor MakeTemporary(const std::filesystem::path& folder, const std::filesystem::path& path, std::string& temp) {
  constexpr std::size_t kDotAndSuffix = 1 + 7;  // "." before, ".XXXXXX" after
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  std::string name = path.filename().string();
  const std::size_t room = static_cast<std::size_t>(limit) > kDotAndSuffix ? static_cast<std::size_t>(limit) - kDotAndSuffix : 0;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not within a UTF-8 character
    name.resize(cut);
  }
  temp = (folder / ("." + name + ".XXXXXX")).string();
  return FileDescriptor(::mkstemp(temp.data()));
}

// Gives the file `to` the user's extended attributes (user.*) of `from`, which a new file would
// not have. True when there are none, or the file system keeps none; false with errno set when one
// cannot be read or given.
bool CopyUserAttributes(const std::filesystem::path& from, int to) {
  std::string names;
  for (;;) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // (ERANGE: one was added meanwhile)
  }
  std::string value;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    if (std::string_view(name).substr(0, 5) != "user.") continue;
    ssize_t size;
    while ((size = ::getxattr(from.c_str(), name, nullptr, 0)) >= 0) {
      value.assign(static_cast<std::size_t>(size), '\0');
      const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      if (errno != ERANGE) return false;
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// A file that a new file cannot stand in for (other hard links would keep the old one; its folder
// takes no new name; its owner, group or extended attributes cannot be given to a new file) is
// written in place, so that it stays the same file. A copy of its old content stands in for the
// rename's all-or-nothing: beside the file, or in the temporary folder when the folder takes no
// new file; a write that fails or is cancelled puts the old content back. `why` says why the file
// is written in place ("PATH has 2 hard links").
bool WriteInPlace(const std::filesystem::path& path, const std::filesystem::path& folder, const std::string& why,
                  std::string_view data, std::string* error, const WriteProgress& progress, std::size_t chunk) {
  FileDescriptor target(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (target.get() < 0) {
    SetError(error, ErrnoText("Cannot open", path));
    return false;
  }
  std::string backup_name, places = folder.string();
  FileDescriptor backup = [&] {
    FileDescriptor beside = MakeTemporary(folder, path, backup_name);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (beside.get() >= 0 || ec || temp == folder) return beside;
    places += " or " + temp.string();
    return MakeTemporary(temp, path, backup_name);
  }();
  const auto refused = [&](int code) {
    SetError(error, why + ", so it is saved in place after a backup copy, and the copy cannot be made in " + places +
                        ": " + std::strerror(code) + ". Nothing was written.");
    return false;
  };
  if (backup.get() < 0) return refused(errno);
  if (!CopyContent(target.get(), backup.get())) {
    const int code = errno;
    ::unlink(backup_name.c_str());
    return refused(code);
  }
  // Puts the old content back after a failed write; the backup stays when even that fails.
  const auto restore = [&](const std::string& what) {
    if (CopyContent(backup.get(), target.get())) {
      ::unlink(backup_name.c_str());
      SetError(error, what + "; the file keeps its old content");
    } else {
      SetError(error, what + "; its old content is in " + backup_name);
    }
    return false;
  };
  try {
    if (::lseek(target.get(), 0, SEEK_SET) != 0 || !WriteAll(target.get(), data, progress, chunk) ||
        ::ftruncate(target.get(), static_cast<off_t>(data.size())) != 0 || ::fsync(target.get()) != 0) {
      return restore(ErrnoText("Cannot write", path));
    }
  } catch (...) {
    restore("cancelled");
    throw;
  }
  if (::close(target.release()) != 0) return restore(ErrnoText("Cannot write", path));
  ::unlink(backup_name.c_str());
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& link, std::string_view data, std::string* error,
                         const WriteProgress& progress, std::size_t chunk) {
  const std::optional<std::filesystem::path> resolved = FollowLinks(link);
  if (!resolved) {
    SetError(error, link.string() + ": too many levels of symbolic links");
    return false;
  }
  const std::filesystem::path& path = *resolved;
  std::error_code ec;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(folder, ec);

  mode_t mode = platform::NewFileMode();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const auto in_place = [&](const std::string& why) { return WriteInPlace(path, folder, why, data, error, progress, chunk); };
  if (exists) {
    if (!S_ISREG(st.st_mode)) {
      SetError(error, path.string() + " is not a regular file");
      return false;
    }
    // A file this process may not write keeps its content, as a write in place would find; the
    // rename below would replace it all the same when the folder is writable.
    if (::access(path.c_str(), W_OK) != 0 && errno == EACCES) {
      SetError(error, ErrnoText("Cannot write", path) + ". Nothing was written.");
      return false;
    }
    if (st.st_nlink > 1) return in_place(path.string() + " has " + std::to_string(st.st_nlink) + " hard links");
    mode = st.st_mode & 07777;
  }

  std::string temp;
  FileDescriptor fd = MakeTemporary(folder, path, temp);
  if (fd.get() < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) {
      return in_place(ErrnoText("No file can be made beside", path));
    }
    SetError(error, ErrnoText("Cannot create a file in", folder));
    return false;
  }
  auto fail = [&](const std::string& what) {
    SetError(error, what);
    ::unlink(temp.c_str());
    return false;
  };
  if (exists) {
    // The new file takes the old one's owner and group (before its mode, as a change of owner
    // clears the set-id bits) and its extended attributes; where this process may not give them,
    // the old file is written in place instead.
    // (A new file's group may be its folder's rather than the process's.)
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return fail(ErrnoText("Cannot examine", temp));
    if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      ::unlink(temp.c_str());
      return in_place(path.string() + " belongs to user " + std::to_string(st.st_uid) + " and group " +
                      std::to_string(st.st_gid) + ", which a new file cannot be given");
    }
    if (!CopyUserAttributes(path, fd.get())) {
      const int code = errno;
      ::unlink(temp.c_str());
      return in_place(path.string() + " has extended attributes that a new file cannot be given (" +
                      std::strerror(code) + ")");
    }
  }
  try {
    if (!WriteAll(fd.get(), data, progress, chunk)) return fail(ErrnoText("Cannot write", path));
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return fail(ErrnoText("Cannot write", path));
  if (::close(fd.release()) != 0) return fail(ErrnoText("Cannot write", path));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(ErrnoText("Cannot replace", path));
  // The rename itself reaches the disk only with the folder.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
    SetError(error, ErrnoText(path.string() + " was written, but cannot flush the folder", folder));
    return false;
  }
  return true;
}

std::vector<LinePair> LinePairs(const std::vector<std::string>& lines) {
  std::vector<LinePair> pairs;
  pairs.reserve(lines.size() / 2);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) pairs.push_back({lines[i], lines[i + 1]});
  return pairs;
}

}  // namespace kavelin

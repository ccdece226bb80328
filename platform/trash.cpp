#include "platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/failure_reason.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// A name in the trash is the entry's own name, or that name with ".2", ".3", ... Names longer
// than this are cut, so that the info file's name (".trashinfo" more) stays below NAME_MAX.
constexpr std::size_t kMaxTrashNameBytes = 200;
constexpr int kMaxNameAttempts = 10000;

void SetReason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
}

std::optional<struct stat> Lstat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> Stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A folder of ours to keep trash in: made (mode 0700) when missing; it must be a real folder, not
// a link to one elsewhere, and belong to us.
bool UsableTrashFolder(const fs::path& path, bool make) {
  if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const auto st = Lstat(path);
  return st && S_ISDIR(st->st_mode) && st->st_uid == ::getuid();
}

// Makes the missing folders of `path`, each with mode 0700 as the XDG base directories ask.
bool MakeFolders(const fs::path& path) {
  if (const auto st = Stat(path)) return S_ISDIR(st->st_mode);
  const fs::path parent = path.parent_path();
  if (parent != path && !parent.empty() && !MakeFolders(parent)) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The device of `path`, or of the nearest folder above it that exists.
std::optional<dev_t> DeviceOf(fs::path path) {
  for (;;) {
    if (const auto st = Stat(path)) return st->st_dev;
    const fs::path parent = path.parent_path();
    if (parent == path || parent.empty()) return std::nullopt;
    path = parent;
  }
}

// The folder a disk is mounted on: the highest folder above `folder` on the same device.
fs::path TopFolderOf(fs::path folder, dev_t device) {
  for (;;) {
    const fs::path parent = folder.parent_path();
    if (parent == folder) return folder;
    const auto st = Stat(parent);
    if (!st || st->st_dev != device) return folder;
    folder = parent;
  }
}

// The trash of a disk that is not the home trash's, by the two ways the freedesktop.org trash
// has: "$topdir/.Trash/$uid" below a shared ".Trash" that has the sticky bit (and is no link),
// else "$topdir/.Trash-$uid". Empty when neither can be had.
fs::path DiskTrash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  const fs::path shared = top / ".Trash";
  if (const auto st = Lstat(shared); st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX)) {
    const fs::path own = shared / uid;
    if (UsableTrashFolder(own, true)) return own;
  }
  const fs::path own = top / (".Trash-" + uid);
  if (UsableTrashFolder(own, true)) return own;
  return {};
}

// Percent-encoding of a path for the info file's "Path" key; "/" stays.
std::string EncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The name an entry takes in the trash before any number: its own, cut to a whole UTF-8
// character when too long.
std::string TrashBaseName(std::string name) {
  if (name.size() <= kMaxTrashNameBytes) return name;
  std::size_t cut = kMaxTrashNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

std::string CandidateName(const std::string& base, int attempt) {
  if (attempt == 0) return base;
  if (attempt < 200) return base + '.' + std::to_string(attempt + 1);
  // Very many entries of this name in the trash already: a number of the moment, not a search
  // through all of them each time.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return base + '.' + std::to_string(ticks) + '.' + std::to_string(attempt);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the info file under a free name; that name, or nothing with errno set.
std::optional<std::string> ClaimName(const fs::path& info, const std::string& base, const std::string& contents,
                                     int& attempt) {
  for (; attempt < kMaxNameAttempts; ++attempt) {
    const std::string name = CandidateName(base, attempt);
    const fs::path file = info / (name + ".trashinfo");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    const bool written = WriteAll(fd, contents);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(file.c_str());
      errno = written ? EIO : saved;
      return std::nullopt;
    }
    return name;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace

std::string TrashFailureReason(int error_number) {
  switch (error_number) {
    case EROFS: return "is on a read-only disk";
    case ENOENT: return "no longer exists";
    case EBUSY: return "is in use (a disk is mounted on it)";
    case EXDEV: return "is on another disk that has no trash";
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EDQUOT:
    case ENAMETOOLONG:
    case EIO: return "cannot be moved: " + ReadableReason(error_number);
    default: return "cannot be moved: " + std::error_code(error_number, std::generic_category()).message();
  }
}

bool MoveEntryToTrash(const fs::path& entry, const fs::path& data_home, std::string* reason) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(entry, ec).lexically_normal();
  fs::path name = absolute.filename();
  if (ec || name.empty() || name == "." || name == "..") {
    SetReason(reason, "cannot be moved to the trash");
    return false;
  }
  // The folders above are taken as they really are (the entry itself, a link, is not followed).
  const fs::path folder = fs::canonical(absolute.parent_path(), ec);
  if (ec) {
    SetReason(reason, TrashFailureReason(ec.value()));
    return false;
  }
  const fs::path source = folder / name;
  const auto st = Lstat(source);
  const auto folder_st = Stat(folder);
  if (!st || !folder_st) {
    SetReason(reason, TrashFailureReason(errno));
    return false;
  }
  if (S_ISDIR(st->st_mode) && (st->st_dev != folder_st->st_dev || st->st_ino == folder_st->st_ino)) {
    SetReason(reason, TrashFailureReason(EBUSY));
    return false;
  }

  // The home trash takes what lies on its own disk; any other disk needs a trash of its own,
  // since a move there would be a copy.
  fs::path trash;
  std::string recorded_path;
  const fs::path home_trash = data_home.empty() ? fs::path() : data_home / "Trash";
  const auto home_device = home_trash.empty() ? std::nullopt : DeviceOf(home_trash);
  if (home_device && *home_device == st->st_dev) {
    if (!MakeFolders(home_trash)) {
      SetReason(reason, "cannot be moved: the trash folder " + home_trash.string() + " cannot be made (" +
                            TrashFailureReason(errno) + ")");
      return false;
    }
    trash = home_trash;
    recorded_path = source.string();
  } else {
    const fs::path top = TopFolderOf(folder, st->st_dev);
    trash = DiskTrash(top);
    if (trash.empty()) {
      SetReason(reason, TrashFailureReason(EXDEV));
      return false;
    }
    // Relative to the disk's top, so that the entry can be put back wherever the disk is mounted.
    recorded_path = source.lexically_relative(top).string();
  }
  // A folder that holds the trash cannot go into it (the home folder, ~/.local).
  if (S_ISDIR(st->st_mode)) {
    const fs::path real_trash = fs::weakly_canonical(trash, ec);
    const std::string inside = source.string() + '/';
    if (!ec && (real_trash == source || real_trash.string().starts_with(inside))) {
      SetReason(reason, "holds the trash itself, so it cannot go into the trash");
      return false;
    }
  }
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  if (!UsableTrashFolder(files, true) || !UsableTrashFolder(info, true)) {
    SetReason(reason, "cannot be moved: the trash folder " + trash.string() + " cannot be used");
    return false;
  }

  const std::string contents =
      "[Trash Info]\nPath=" + EncodePath(recorded_path) + "\nDeletionDate=" + DeletionDate() + "\n";
  const std::string base = TrashBaseName(name.string());
  int attempt = 0;
  for (;;) {
    const std::optional<std::string> claimed = ClaimName(info, base, contents, attempt);
    if (!claimed) {
      SetReason(reason, TrashFailureReason(errno));
      return false;
    }
    const fs::path info_file = info / (*claimed + ".trashinfo");
    const fs::path target = files / *claimed;
    // RENAME_NOREPLACE: an entry left in "files" without its info file is never replaced.
    int result = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL && !Lstat(target)) {
      // A file system that cannot refuse to replace; the name was free a moment ago.
      result = ::rename(source.c_str(), target.c_str());
    }
    if (result == 0) return true;
    const int saved = errno;
    ::unlink(info_file.c_str());
    if (saved == EEXIST || saved == ENOTEMPTY) {
      ++attempt;
      continue;
    }
    SetReason(reason, TrashFailureReason(saved));
    return false;
  }
}

}  // namespace kavelin

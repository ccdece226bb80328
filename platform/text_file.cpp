#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      SetError(error, path.string() + " is not a regular file");
      return false;
    }
    mode = st.st_mode & 07777;
  }

  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) {
    SetError(error, ErrnoText("Cannot create a file in", folder));
    return false;
  }
  auto fail = [&](const std::string& what) {
    SetError(error, what);
    ::unlink(temp.c_str());
    return false;
  };
  if (chunk == 0) chunk = data.size() ? data.size() : 1;
  std::size_t done = 0;
  try {
    while (done < data.size()) {
      if (progress) progress(done, data.size());
      const std::size_t end = done + std::min(chunk, data.size() - done);
      while (done < end) {
        const ssize_t n = ::write(fd.get(), data.data() + done, end - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(ErrnoText("Cannot write", path));
        done += static_cast<std::size_t>(n);
      }
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) return fail(ErrnoText("Cannot write", path));
  if (::close(fd.release()) != 0) return fail(ErrnoText("Cannot write", path));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(ErrnoText("Cannot replace", path));
  return true;
}

std::vector<LinePair> LinePairs(const std::vector<std::string>& lines) {
  std::vector<LinePair> pairs;
  pairs.reserve(lines.size() / 2);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) pairs.push_back({lines[i], lines[i + 1]});
  return pairs;
}

}  // namespace kavelin

// Whole-file reads and writes for the program's own files and for viewers.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin {

// Splits text into lines at CR LF, LF or CR; a final line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

// Reads a text file as lines. A missing or unreadable file gives no lines (and `ok` false).
std::vector<std::string> LoadTextLines(const std::filesystem::path& path, bool* ok = nullptr);
// Writes lines, each followed by "\n", replacing the file atomically.
bool SaveTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                   std::string* error = nullptr);

// An open file descriptor, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens an existing regular file for reading, without blocking on a FIFO or device (they are
// refused); `size` gets its size. On failure the descriptor is -1 and `error` says why.
FileDescriptor OpenRegularFile(const std::filesystem::path& path, std::uint64_t* size = nullptr,
                               std::string* error = nullptr);

// Reads a whole regular file of at most `max_size` bytes. Fails (with `error` filled) for a file
// that is missing, not a regular file (a FIFO or device would block or never end), larger than
// the cap, or that changes size while being read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::uint64_t max_size,
                                         std::string* error = nullptr);

// True for an existing regular file (symbolic links followed).
bool IsRegularFile(const std::filesystem::path& path);

// Writes `data` to a temporary file in the target's folder, flushes it to disk, renames it over the
// target and flushes the folder, so the target is either the old file or the whole new one. The
// folder is created when missing; an existing target's permission bits, owner, group and user.*
// extended attributes are kept. A symbolic link is written through: the file it names is replaced
// and the link stays a link. A file that a new one cannot stand in for is written in place, after
// a backup copy that puts the old content back when the write fails (the save is refused when no
// copy can be made, beside the file or in the temporary folder): one with other hard links, so
// that they stay one file; one in a folder where no file can be made; one whose owner, group or
// extended attributes this process may not give a new file. A file the process may not write is
// refused, whatever the folder allows.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr);

// The same, in chunks of at most `chunk` bytes with `progress` called before each one with the
// bytes written so far. An exception thrown by `progress` (a cancel) removes the temporary file and
// leaves the target as it was before passing on.
using WriteProgress = std::function<void(std::size_t done, std::size_t total)>;
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view data, std::string* error,
                         const WriteProgress& progress, std::size_t chunk);

// Line-pair lists (favourites, filters): entry i is lines 2i and 2i + 1; an odd last line is
// not an entry.
struct LinePair {
  std::string first, second;
};
std::vector<LinePair> LinePairs(const std::vector<std::string>& lines);

}  // namespace kavelin

#include "platform/qt/file_clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/failure_reason.h"
#include "platform/qt/file_work.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

constexpr char kGnomeCopiedFiles[] = "x-special/gnome-copied-files";
constexpr char kKdeCutSelection[] = "application/x-kde-cutselection";

bool IsCut(const QMimeData* data) {
  if (data->hasFormat(kGnomeCopiedFiles)) return data->data(kGnomeCopiedFiles).startsWith("cut");
  return data->data(kKdeCutSelection) == "1";
}

bool IsSameOrBelow(const QString& path, const QString& folder) {
  const QString a = QFileInfo(path).canonicalFilePath();
  const QString b = QFileInfo(folder).canonicalFilePath();
  return !a.isEmpty() && (a == b || b.startsWith(a + '/'));
}

// What one entry counts for in a transfer's progress, besides the bytes of a file: a folder of
// very many small files moves the bar as a big file does.
constexpr std::int64_t kEntryUnits = 64 * 1024;
// A copy reads and writes this much at a time, and looks at Cancel between blocks.
constexpr std::size_t kBlockSize = 1 << 20;
// How often a name taken meanwhile (by another program) is chosen anew before the entry fails.
constexpr int kNameAttempts = 100;

// A transfer's progress through the units it planned, its Cancel and its copy buffer.
class Transfer {
 public:
  explicit Transfer(FileWorkControl* control) : control_(control) {}

  bool Cancelled() const { return control_ && control_->Cancelled(); }
  void Plan(std::int64_t total) {
    total_ = total;
    if (control_) control_->CountIn(total_);
  }
  // The entry that goes next was planned as `units` (`measured`: its whole tree counted).
  void Begin(std::int64_t units, bool measured) {
    end_ = done_ + units;
    measured_ = measured;
  }
  // The entry needs copying after all (a move that turned out to cross disks): its tree counts.
  void NeedsCopy(const fs::path& entry);
  void End() {
    done_ = end_;
    if (control_) control_->Advance(done_);
  }
  // `units` more are done (never past the entry's planned end); false once the user cancelled.
  bool Add(std::int64_t units) {
    done_ = std::min(done_ + units, end_);
    return !control_ || control_->Advance(done_);
  }
  char* Buffer() {
    if (buffer_.empty()) buffer_.resize(kBlockSize);
    return buffer_.data();
  }

 private:
  FileWorkControl* control_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t end_ = 0;
  bool measured_ = false;
  std::vector<char> buffer_;
};

// The units of `entry` and everything below it (links not followed); stops counting at Cancel.
std::int64_t Measure(const fs::path& entry, const Transfer& transfer) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return kEntryUnits;
  std::int64_t units = kEntryUnits;
  if (S_ISREG(st.st_mode)) units += st.st_size;
  if (!S_ISDIR(st.st_mode)) return units;
  std::error_code ec;
  for (fs::directory_iterator it(entry, ec), end; !ec && it != end && !transfer.Cancelled(); it.increment(ec)) {
    units += Measure(it->path(), transfer);
  }
  return units;
}

void Transfer::NeedsCopy(const fs::path& entry) {
  if (measured_) return;
  measured_ = true;
  const std::int64_t more = Measure(entry, *this) - (end_ - done_);
  if (more <= 0) return;
  total_ += more;
  end_ += more;
  if (control_) control_->CountIn(total_);
}

std::error_code Errno(int number) { return std::error_code(number, std::generic_category()); }

// Where a transfer of one entry went wrong, for the message that says so.
struct Fault {
  enum class Side {
    kTarget,      // the folder it went into (or that folder's disk) refused
    kSource,      // `where`, the entry or something in it, could not be read
    kLeave,       // a move on one disk: the folder `where` would not let the entry go
    kUnflushed,   // a move to another disk: the copy is there, but not surely on its disk; the
                  // original was left
    kOriginalStays,  // a move to another disk: the copy is whole, but the folder `where` kept
                     // the original (or part of it)
  };
  std::error_code ec;
  Side side = Side::kTarget;
  fs::path where;
  std::string phrase;         // said of `where` (kSource) or of the target instead of ec's reason
  bool part_removed = false;  // kOriginalStays: some of the original went

  // Each records the fault (the one before it is forgotten) and gives false.
  bool Set(Side at, const fs::path& path, std::error_code why, std::string what = {}) {
    *this = {};
    side = at;
    where = path;
    ec = why;
    phrase = std::move(what);
    return false;
  }
  bool Target(std::error_code why, std::string what = {}) { return Set(Side::kTarget, {}, why, std::move(what)); }
  bool Target(int number) { return Target(Errno(number)); }
  bool Source(const fs::path& path, std::error_code why, std::string what = {}) {
    return Set(Side::kSource, path, why, std::move(what));
  }
  bool Source(const fs::path& path, int number) { return Source(path, Errno(number)); }
  bool Special(const fs::path& path, mode_t mode) {
    // Only files, folders and links are copied.
    const char* what = S_ISFIFO(mode)                    ? "is a named pipe, not a file or a folder"
                       : S_ISSOCK(mode)                  ? "is a socket, not a file or a folder"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "is a device, not a file or a folder"
                                                         : "is neither a file nor a folder";
    return Source(path, std::make_error_code(std::errc::not_supported), what);
  }
  bool Cancel() { return Target(std::make_error_code(std::errc::operation_canceled)); }
};

// Closes a descriptor once; the close of a written file is checked by hand.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Copies the data of the regular file `from` to a new file `to` (which must not exist), block by
// block, with the permission bits of `from`; `flush`: on the disk before this returns. On a
// failure (or Cancel: operation_canceled) nothing of `to` is left.
bool CopyFileData(const fs::path& from, const fs::path& to, Transfer& transfer, bool flush, Fault& fault) {
  // O_NONBLOCK: a FIFO put in its place meanwhile is not waited for (fstat then refuses it).
  Descriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return fault.Source(from, errno);
  if (!S_ISREG(st.st_mode)) return fault.Special(from, st.st_mode);
  Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) return fault.Target(errno);
  // Called once the fault is recorded (errno read).
  const auto undo = [&] {
    ::close(out.release());
    ::unlink(to.c_str());
    return false;
  };
  char* buffer = transfer.Buffer();
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fault.Source(from, errno);
      return undo();
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(out.fd, buffer + put, static_cast<std::size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fault.Target(n < 0 ? errno : ENOSPC);
        return undo();
      }
      put += n;
    }
    if (!transfer.Add(got)) {
      fault.Cancel();
      return undo();
    }
  }
  if (::fchmod(out.fd, st.st_mode & 0777) != 0 || (flush && ::fsync(out.fd) != 0)) {
    fault.Target(errno);
    return undo();
  }
  // A disk can report a write it could not keep only here (a network one, say).
  if (::close(out.release()) != 0) {
    fault.Target(errno);
    ::unlink(to.c_str());
    return false;
  }
  transfer.Add(kEntryUnits);
  return true;
}

// Makes `to` a link to where the link `from` points.
bool CopyLink(const fs::path& from, const fs::path& to, Transfer& transfer, Fault& fault) {
  std::error_code ec;
  const fs::path points_to = fs::read_symlink(from, ec);
  if (ec) return fault.Source(from, ec);
  fs::create_symlink(points_to, to, ec);
  if (ec) return fault.Target(ec);
  transfer.Add(kEntryUnits);
  return true;
}

bool CopyTree(const fs::path& from, const fs::path& to, Transfer& transfer, Fault& fault);

// Copies what is in the folder `from` into the folder `to`.
bool CopyContents(const fs::path& from, const fs::path& to, Transfer& transfer, Fault& fault) {
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!CopyTree(it->path(), to / it->path().filename(), transfer, fault)) return false;
  }
  if (ec) return fault.Source(from, ec);
  if (!transfer.Add(kEntryUnits)) return fault.Cancel();
  return true;
}

// Copies one entry to `to`, which must not exist; links are recreated, folders copied with their
// contents. A cancelled work stops at its next block (operation_canceled); what was made of a
// failed copy is left to the caller to remove.
bool CopyTree(const fs::path& from, const fs::path& to, Transfer& transfer, Fault& fault) {
  if (transfer.Cancelled()) return fault.Cancel();
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fault.Source(from, errno);
  if (S_ISLNK(st.st_mode)) return CopyLink(from, to, transfer, fault);
  if (S_ISREG(st.st_mode)) return CopyFileData(from, to, transfer, false, fault);
  if (!S_ISDIR(st.st_mode)) return fault.Special(from, st.st_mode);
  if (::mkdir(to.c_str(), 0777) != 0) return fault.Target(errno);
  return CopyContents(from, to, transfer, fault);
}

// A hidden name in the folder of `to` for its copy under way: ".name.kavelin-xxxxxxxx".
fs::path TemporaryBeside(const fs::path& to) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  const std::string name = to.filename().string();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".kavelin-%08x", static_cast<unsigned>(random()) ^ counter.fetch_add(1));
  // A long name is left out rather than cut, so that no name is made too long or split midway.
  return to.parent_path() / ((name.size() <= 200 ? "." + name : std::string(".copy")) + suffix);
}

// Renames `from` to `to` unless `to` exists (then EEXIST); 0 or the errno.
int RenameNoReplace(const fs::path& from, const fs::path& to, bool is_folder) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace. A file can still be linked, which never replaces.
  if (!is_folder) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Another name for the entry when its own was taken meanwhile; empty: none (the entry fails).
using NextName = std::function<fs::path()>;

// Gives `made` the name `to`, never over an entry there: a taken name is chosen anew by `next`.
bool PlaceAs(const fs::path& made, fs::path& to, bool is_folder, const NextName& next, Fault& fault) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const int error = RenameNoReplace(made, to, is_folder);
    if (error == 0) return true;
    fault.Target(error);
    if (error != EEXIST || !next) return false;
    to = next();
  }
  return false;
}

// Copies `from` to `to` whole or not at all: under a temporary name beside `to`, flushed to the
// disk, then renamed to `to` (or, that being taken meanwhile, to what `next` gives). On a failure
// or Cancel nothing of the copy is left.
bool CopyIntoPlace(const fs::path& from, fs::path& to, Transfer& transfer, const NextName& next, Fault& fault) {
  if (transfer.Cancelled()) return fault.Cancel();
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fault.Source(from, errno);
  if (S_ISLNK(st.st_mode)) {
    // A link is made whole in one call.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      if (CopyLink(from, to, transfer, fault)) return true;
      if (fault.side != Fault::Side::kTarget || fault.ec != std::errc::file_exists || !next) return false;
      to = next();
    }
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fault.Special(from, st.st_mode);
  const bool folder = S_ISDIR(st.st_mode);
  // The temporary name is taken by making the entry there; one that exists is not ours.
  fs::path made;
  bool have = false;
  for (int attempt = 0; attempt < kNameAttempts && !have; ++attempt) {
    made = TemporaryBeside(to);
    if (folder) {
      have = ::mkdir(made.c_str(), 0777) == 0;
      if (!have) fault.Target(errno);
    } else {
      have = CopyFileData(from, made, transfer, true, fault);  // leaves nothing when it fails
    }
    if (!have && (fault.side != Fault::Side::kTarget || fault.ec != std::errc::file_exists)) break;
  }
  if (!have) return false;
  std::error_code ignored;
  if (folder) {
    bool whole = CopyContents(from, made, transfer, fault);
    if (whole) {
      // Everything below it on the disk before it takes its name.
      Descriptor dir{::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      whole = dir.fd >= 0 && ::syncfs(dir.fd) == 0;
      if (!whole) fault.Target(errno);
    }
    if (!whole) {
      fs::remove_all(made, ignored);
      return false;
    }
  }
  if (PlaceAs(made, to, folder, next, fault)) return true;
  fs::remove_all(made, ignored);
  return false;
}

// Flushes the folder of `entry`, so that a name given in it is on the disk; 0 or the errno.
int FlushFolderOf(const fs::path& entry) {
  Descriptor dir{::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0 && ::fsync(dir.fd) == 0) return 0;
  if (errno == EINVAL || errno == EROFS) return 0;  // a file system that flushes no folders
  return errno;
}

// 0 when this user may add and remove names in `folder`, else the errno why not.
int MayChange(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Why a rename on one disk was refused, on the side that refused it.
bool RenameRefused(const fs::path& from, const fs::path& to, int error, Fault& fault) {
  switch (error) {
    case EACCES:
    case EPERM:
      // The target folder, else the folder the entry would leave.
      if (MayChange(to.parent_path()) != 0) return fault.Target(error);
      return fault.Set(Fault::Side::kLeave, from.parent_path(), Errno(error));
    case EBUSY: return fault.Source(from, Errno(error), "is in use (a disk is mounted on it)");
    case ENOENT: {
      struct stat st {};
      return ::lstat(from.c_str(), &st) != 0 ? fault.Source(from, error) : fault.Target(error);
    }
    default: return fault.Target(error);
  }
}

// What a removal left of an entry: the first folder that refused, and why.
struct Removal {
  fs::path refused;
  int error = 0;
  bool removed = false;  // something went
  void Refuse(const fs::path& folder, int why) {
    if (error != 0) return;
    refused = folder;
    error = why;
  }
};

// Removes `entry` and everything below it that can be removed (links not followed).
void RemoveTree(const fs::path& entry, Removal& removal) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    if (errno != ENOENT) removal.Refuse(entry.parent_path(), errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) RemoveTree(it->path(), removal);
    if (ec) {
      removal.Refuse(entry, ec.value());
      return;
    }
    if (::rmdir(entry.c_str()) == 0) {
      removal.removed = true;
    } else {
      removal.Refuse(entry.parent_path(), errno);
    }
    return;
  }
  if (::unlink(entry.c_str()) == 0) {
    removal.removed = true;
  } else {
    removal.Refuse(entry.parent_path(), errno);
  }
}

// Removes the original of a move whose copy is whole; a folder the original may not leave keeps
// all of it.
bool RemoveOriginal(const fs::path& from, Fault& fault) {
  Removal removal;
  if (const int error = MayChange(from.parent_path()); error != 0) {
    removal.Refuse(from.parent_path(), error);
  } else {
    RemoveTree(from, removal);
  }
  if (removal.error == 0) return true;
  fault.Set(Fault::Side::kOriginalStays, removal.refused, Errno(removal.error));
  fault.part_removed = removal.removed;
  return false;
}

bool MoveEntry(const fs::path& from, fs::path& to, Transfer& transfer, const NextName& next, Fault& fault) {
  struct stat st {};
  const bool folder = ::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Not over a name that appeared since it was chosen.
  int error = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    error = RenameNoReplace(from, to, folder);
    if (error != EEXIST || !next) break;
    to = next();
  }
  if (error == 0) return true;
  if (error != EXDEV) return RenameRefused(from, to, error, fault);
  // Another file system: copy, and remove the original only once the copy is whole, in place
  // and on the disk.
  transfer.NeedsCopy(from);
  if (!CopyIntoPlace(from, to, transfer, next, fault)) return false;
  if (const int unflushed = FlushFolderOf(to); unflushed != 0) {
    return fault.Set(Fault::Side::kUnflushed, from.parent_path(), Errno(unflushed));
  }
  return RemoveOriginal(from, fault);
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// What went wrong with the entry `name` on its way into `folder` (it was to be `verb`, "pasted",
// "copied" or "moved"; `to`: where its copy went, for a move that left its original).
QString FailureText(const QString& name, const QString& verb, const QString& folder, const Fault& fault,
                    const fs::path& to) {
  const QString reason =
      QString::fromStdString(fault.phrase.empty() ? ReadableReason(fault.ec.value()) : fault.phrase);
  const QString entry = '"' + name + '"';
  const QString copied_to =
      Q(to.parent_path()) + (Q(to.filename()) == name ? QString() : QStringLiteral(" as \"%1\"").arg(Q(to.filename())));
  switch (fault.side) {
    case Fault::Side::kTarget:
      return QStringLiteral("%1 could not be %2 into %3: %4")
          .arg(entry, verb, folder,
               fault.phrase.empty() && fault.ec == std::errc::no_such_file_or_directory
                   ? QStringLiteral("the folder no longer exists")
                   : reason);
    case Fault::Side::kSource:
      if (!fault.phrase.empty()) {
        return QStringLiteral("%1 could not be %2: %3 %4").arg(entry, verb, Q(fault.where), reason);
      }
      if (fault.ec == std::errc::no_such_file_or_directory) {
        return QStringLiteral("%1 could not be %2: %3 no longer exists").arg(entry, verb, Q(fault.where));
      }
      return QStringLiteral("%1 could not be %2: %3 cannot be read: %4").arg(entry, verb, Q(fault.where), reason);
    case Fault::Side::kLeave:
      return QStringLiteral("%1 could not be %2: it cannot be moved out of %3: %4")
          .arg(entry, verb, Q(fault.where), reason);
    case Fault::Side::kUnflushed:
      return QStringLiteral("%1 was copied to %2, but the copy could not be flushed to its disk (%3), so the original "
                            "was left in %4")
          .arg(entry, copied_to, reason, Q(fault.where));
    case Fault::Side::kOriginalStays:
      return QStringLiteral("%1 was copied to %2, but %3 could not be removed from %4: %5")
          .arg(entry, copied_to,
               fault.part_removed ? QStringLiteral("part of the original") : QStringLiteral("the original"),
               Q(fault.where), reason);
  }
  return entry + QStringLiteral(": ") + reason;
}

}  // namespace

void PutFilesOnClipboard(const QStringList& paths, bool cut) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray gnome = cut ? "cut" : "copy";
  QStringList text;
  for (const QString& path : paths) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    urls << url;
    gnome += '\n' + url.toEncoded();
    text << path;
  }
  data->setUrls(urls);
  data->setData(kGnomeCopiedFiles, gnome);
  data->setData(kKdeCutSelection, cut ? "1" : "0");
  data->setText(text.join('\n'));
  QGuiApplication::clipboard()->setMimeData(data);
}

QString UniqueNameIn(const QString& folder, const QString& name) {
  const QDir dir(folder);
  if (!QFileInfo::exists(dir.filePath(name)) && !QFileInfo(dir.filePath(name)).isSymLink()) return name;
  const QFileInfo info(name);
  // "archive.tar.gz" becomes "archive (2).tar.gz"; a leading dot is part of the base name.
  qsizetype dot = name.indexOf('.', 1);
  const QString base = dot < 0 ? name : name.left(dot);
  const QString ext = dot < 0 ? QString() : name.mid(dot);
  for (int n = 2;; ++n) {
    const QString candidate = base + QStringLiteral(" (") + QString::number(n) + ')' + ext;
    const QString full = dir.filePath(candidate);
    if (!QFileInfo::exists(full) && !QFileInfo(full).isSymLink()) return candidate;
  }
}

PasteResult TransferFiles(const QStringList& sources, const QString& folder, bool cut, FileWorkControl* control,
                          NameTaken taken, TransferVerb verb) {
  PasteResult result;
  const QString done_word = verb == TransferVerb::kPasted ? QStringLiteral("pasted")
                            : cut                         ? QStringLiteral("moved")
                                                          : QStringLiteral("copied");
  Transfer transfer(control);
  const QString target_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const fs::path target_path = target_folder.toStdString();
  // The work ahead, so that the box counts bytes and entries: a move within one disk is a rename
  // of the entry alone, anything else the copy of its whole tree.
  struct stat target_st {};
  const bool target_known = ::stat(target_path.c_str(), &target_st) == 0;
  std::vector<std::pair<std::int64_t, bool>> plan;  // units, whole tree measured
  std::int64_t total = 0;
  for (const QString& source : sources) {
    const fs::path path = QDir::cleanPath(source).toStdString();
    struct stat st {};
    const bool renamed = cut && target_known && ::lstat(path.c_str(), &st) == 0 && st.st_dev == target_st.st_dev;
    plan.emplace_back(renamed ? kEntryUnits : Measure(path, transfer), !renamed);
    total += plan.back().first;
  }
  transfer.Plan(total);

  for (int i = 0; i < sources.size(); ++i) {
    if (control && !control->Step(i)) {
      result.cancelled = true;
      break;
    }
    transfer.Begin(plan[i].first, plan[i].second);
    const QString source = QDir::cleanPath(sources[i]);
    const QFileInfo info(source);
    const fs::path from = source.toStdString();
    fs::path to;
    Fault fault;
    const auto fail = [&] {
      result.errors << FailureText(info.fileName(), done_word, target_folder, fault, to);
      result.failed << sources[i];
      transfer.End();
    };
    if (!info.exists() && !info.isSymLink()) {
      fault.Source(from, ENOENT);
      fail();
      continue;
    }
    const QString own_name = QDir(target_folder).filePath(info.fileName());
    if (taken == NameTaken::kRefuse && (QFileInfo::exists(own_name) || QFileInfo(own_name).isSymLink())) {
      fault.Target(EEXIST);
      fail();
      continue;
    }
    if (cut && info.absolutePath() == target_folder) {  // already there
      transfer.End();
      continue;
    }
    if (info.isDir() && !info.isSymLink() && IsSameOrBelow(source, target_folder)) {
      fault.Target(std::make_error_code(std::errc::invalid_argument),
                   "a folder cannot go into itself or into a folder inside it");
      fail();
      continue;
    }
    // A name taken since it was chosen (by another program) is never replaced.
    NextName next;
    if (taken == NameTaken::kFreeName) {
      next = [&] { return fs::path(QDir(target_folder).filePath(UniqueNameIn(target_folder, info.fileName())).toStdString()); };
    }
    to = taken == NameTaken::kFreeName ? next() : fs::path(own_name.toStdString());
    const bool ok = cut ? MoveEntry(from, to, transfer, next, fault) : CopyIntoPlace(from, to, transfer, next, fault);
    if (ok) {
      ++result.done;
      result.transferred << sources[i];
      transfer.End();
    } else if (fault.ec == std::errc::operation_canceled) {
      result.cancelled = true;  // what was cut short is gone, the source as it was
      break;
    } else {
      fail();
    }
  }
  return result;
}

QString TransferLabel(const QStringList& sources, bool move) {
  if (sources.size() == 1) {
    const QString name = QFileInfo(QDir::cleanPath(sources.first())).fileName();
    return (move ? QStringLiteral("Moving \"%1\"...") : QStringLiteral("Copying \"%1\"...")).arg(name);
  }
  return (move ? QStringLiteral("Moving %1 entries...") : QStringLiteral("Copying %1 entries...")).arg(sources.size());
}

PasteResult TransferInBackground(QWidget* owner, const QStringList& sources, const QString& folder, bool move,
                                 NameTaken taken, TransferVerb verb) {
  PasteResult result;
  if (sources.isEmpty()) return result;
  RunFileWork(owner, TransferLabel(sources, move), static_cast<int>(sources.size()),
              [&](FileWorkControl& control) { result = TransferFiles(sources, folder, move, &control, taken, verb); });
  return result;
}

bool ClipboardFiles(QStringList* sources, bool* cut) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  sources->clear();
  *cut = false;
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) *sources << url.toLocalFile();
  }
  *cut = IsCut(data);
  return !sources->isEmpty();
}

PasteResult PasteFiles(const QMimeData* data, const QString& folder) {
  if (!data || !data->hasUrls()) return {};
  QStringList sources;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) sources << url.toLocalFile();
  }
  return TransferFiles(sources, folder, IsCut(data), nullptr, NameTaken::kFreeName, TransferVerb::kPasted);
}

PasteResult PasteClipboard(const QString& folder) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard->mimeData();
  const bool cut = data && IsCut(data);
  PasteResult result = PasteFiles(data, folder);
  if (cut && result.errors.isEmpty() && !result.cancelled && result.done > 0) clipboard->clear();
  return result;
}

}  // namespace kavelin

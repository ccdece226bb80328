/*
 * Updates an archive by building a complete replacement beside it and renaming that into place, so
 * a failure or cancel before the rename leaves the old archive as it was. Compress prepares the
 * run and calls doCompress, and from there _Compress reads the old entries into fList, lets
 * doFileScan and SelectFile mark or add records, has ExecuteRecords copy or pack them, and commits
 * the output. The Status of a record decides what happens to it, and the counters fAdded, fKept
 * and fFailed decide whether the result is worth committing. The cancel flag is tested between the
 * steps. Sources of a move are erased after the commit.
 */
#include "archive/compress/qrn_compbase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "archive/engine/qrn_file_scan.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_mask.h"
#include "archive/engine/qrn_volumes.h"
#include "platform/datetime.h"
#include "platform/file_mode.h"

namespace kavelin::archive {
namespace fs = std::filesystem;

// ----- the temporary archive -------------------------------------------------------------------

std::int64_t TTempFileStream::FailAfterBytes = -1;

// The temporary file is made in the target's own folder, because rename works only within one file
// system. A target /a/b.zip gets a name such as /a/.b.zip.XXXXXX with the X's replaced. If
// creation fails, temp_ stays empty and the error is kept for WriteError.
TTempFileStream::TTempFileStream(const std::string& target) {
  std::error_code ec;
  fs::path real = target;
  // An archive reached through a link: the file it names is replaced and the link stays.
  if (fs::is_symlink(fs::symlink_status(real, ec))) {
    const fs::path resolved = fs::weakly_canonical(real, ec);
    if (!ec) real = resolved;
  }
  target_ = real.string();
  fs::path folder = real.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + real.filename().string() + ".XXXXXX")).string();
  // mkostemp writes the chosen name back into pattern and creates the file for its owner alone;
  // Commit sets the final mode.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  temp_ = pattern;
  struct stat st {};
  // Device and inode identify this file to doFileScan, which must not pack the output into itself.
  if (::fstat(fd_, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

// Without a successful Commit the temporary file is removed here, which is how every early return
// in _Compress cleans up.
TTempFileStream::~TTempFileStream() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// Reads at pos_ with pread, so the descriptor's own offset plays no part. A read error and the end
// of the file both give 0, and fewer bytes than asked for may come back.
std::int32_t TTempFileStream::Read(void* buffer, std::int32_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  const ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(count), pos_);
  if (n <= 0) return 0;
  pos_ += n;
  return static_cast<std::int32_t>(n);
}

// The first error sticks: later writes store nothing and return 0, and Commit refuses. Callers can
// therefore check WriteError once after a series of writes.
std::int32_t TTempFileStream::Write(const void* buffer, std::int32_t count) {
  if (fd_ < 0 || count <= 0 || error_ != 0) return 0;
  std::size_t want = static_cast<std::size_t>(count);
  bool seam = false;
  // FailAfterBytes simulates a full disk at a set size; a negative value turns it off. With a
  // limit of 100, position 80 and a count of 50, 20 bytes are written and error_ becomes ENOSPC.
  if (FailAfterBytes >= 0 && pos_ + count > FailAfterBytes) {
    want = static_cast<std::size_t>(std::max<std::int64_t>(FailAfterBytes - pos_, 0));
    seam = true;
  }
  std::size_t done = 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (done < want) {
    const ssize_t n = ::pwrite(fd_, p + done, want - done, pos_ + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    // A write that makes no progress counts as a full disk, since the loop would otherwise repeat
    // it for ever.
    if (n == 0) {
      error_ = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (seam && error_ == 0) error_ = ENOSPC;
  pos_ += static_cast<std::int64_t>(done);
  return static_cast<std::int32_t>(done);
}

// A result below zero is refused with -1 and the position stays; a position past the end is
// allowed.
std::int64_t TTempFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == soCurrent) base = pos_;
  if (origin == soEnd) base = GetSize();
  if (base + offset < 0) return -1;
  pos_ = base + offset;
  return pos_;
}

std::int64_t TTempFileStream::GetSize() {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void TTempFileStream::SetSize(std::int64_t new_size) {
  // An earlier error is kept in preference to this one, as it is the cause to report.
  if (fd_ >= 0 && ::ftruncate(fd_, new_size) != 0 && error_ == 0) error_ = errno;
  if (pos_ > new_size) pos_ = new_size;
}

// Puts the finished file in place of the target. The before callback runs just ahead of the
// rename, even if that then fails; the after callback runs only once the rename has succeeded.
bool TTempFileStream::Commit(mode_t mode, const std::function<void()>& before, const std::function<void()>& after) {
  if (fd_ < 0 || error_ != 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd_) != 0 || ::fchmod(fd_, mode) != 0) {
    error_ = errno;
    return false;
  }
  if (before) before();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  // Set at once, because the temporary name is gone and the destructor must not unlink it.
  committed_ = true;
  ::close(fd_);
  fd_ = -1;
  if (after) after();
  // The rename itself reaches the disk with the folder.
  fs::path folder = fs::path(target_).parent_path();
  if (folder.empty()) folder = ".";
  // A failure to open or sync the folder does not change the result: the new archive already has
  // its name.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// ----- the driver --------------------------------------------------------------------------------

TCustomCClass::TCustomCClass(ArchiveHost* host) : TZipCommon(host) {
  for (std::string_view e : ExtArray) StoreFilesOfType.emplace_back(e);
  DateAttribute = daFileDate;
}

TCustomCClass::~TCustomCClass() = default;

void TCustomCClass::SetArchiveFile(const std::string& name) {
  std::string n = name;
  // A name without an extension gets the default one unless a file of exactly that name exists.
  // With the default ".zip", "backup" becomes "backup.zip", but an existing file "backup" is used
  // as it is.
  if (!n.empty() && fs::path(n).extension().empty() && !fs::exists(n)) n += fDefaultExt;
  fArchiveName = n;
  TZipCommon::SetArchiveFile(n);
  OffsetStart = -1;
  SetCancel(false);
}

namespace {

std::string LowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void TCustomCClass::SetDefaultExt(const std::string& Ext) {
  std::string e = Ext.empty() || Ext == "." ? DefaultExtension() : Ext;
  if (!e.empty()) {
    if (e[0] != '.') e.insert(e.begin(), '.');
    // Four characters include the dot: "ZIPX" becomes ".ZIPX", is cut to ".ZIP" and ends as
    // ".zip".
    if (e.size() > 4) e.resize(4);
    e = LowerAscii(e);
  }
  // The old default is needed to tell an extension that came from it from one chosen on purpose.
  // Going from ".zip" to ".jar", "a.zip" becomes "a.jar" while "a.exe" stays.
  const std::string previous = fDefaultExt;
  fDefaultExt = e;
  if (fArchiveName.empty()) return;
  const fs::path name = fArchiveName;
  const std::string ext = name.extension().string();
  if (ext.empty()) {
    SetArchiveFile(fArchiveName);
  } else if (!previous.empty() && LowerAscii(ext) == previous) {
    SetArchiveFile(fs::path(name).replace_extension(e).string());
  }
}

void TCustomCClass::SetRootDir(const std::string& Dir) {
  std::error_code ec;
  fRootDir = Dir.empty() ? fs::current_path(ec).string() : Dir;
  // A root that is not empty ends in '/', which the users of fRootDir may count on.
  if (!fRootDir.empty() && fRootDir.back() != '/') fRootDir += '/';
}

// The result goes into bits 1 and 2 of a ZIP header's general purpose flag; other deflate types
// leave both clear.
std::uint16_t TCustomCClass::DeflateBitFlag(TDeflateType Type) {
  switch (Type) {
    case dtDeflateS: return 6;
    case dtDeflateF: return 4;
    case dtDeflateX: return 2;
    default: return 0;
  }
}

// Translates the attribute set into DOS attribute bits: fsReadOnly with fsArchive gives 0x21. A
// set member without a row in the table adds nothing.
std::uint32_t TCustomCClass::AttributesToInt(const TqrnFileAttributes& Attr) {
  std::uint32_t r = 0;
  static constexpr std::pair<TqrnFileAttribute, std::uint32_t> bits[] = {
      {fsReadOnly, 0x01}, {fsHidden, 0x02}, {fsSysFile, 0x04}, {fsVolumeID, 0x08}, {fsDirectory, 0x10},
      {fsArchive, 0x20},  {fsCompressed, 0x800}, {fsEncrypted, 0x4000}};
  for (const auto& [a, b] : bits)
    if (Attr.Contains(a)) r |= b;
  return r;
}

// Errno may be 0 when a step failed without a system error, as after a short read of the stub; the
// detail text is then empty.
void TCustomCClass::ReportWriteError(int Errno, const std::string& Name) {
  RaiseErrorStr(Name, Errno != 0 ? std::strerror(Errno) : "", "0",
                DiskFullError(Errno) ? msg::DiskFull : msg::ErrorWritingToFile);
}

// Applies StoredDirNames to a source path. The result may still begin with '/' or hold ".."
// pieces; SelectFile passes it through StoredName, which removes them.
std::string TCustomCClass::FormatFileName(const std::string& Path) const {
  std::string p = Path;
  // Gives the part of path below root, or nothing. The closing '/' makes the match stop at whole
  // folder names: root "/data/in" turns "/data/in/a/b" into "a/b" but does not match
  // "/data/input/a".
  auto below = [](const std::string& path, const std::string& root) -> std::optional<std::string> {
    if (root.empty()) return std::nullopt;
    std::string r = root;
    if (r.back() != '/') r += '/';
    if (path.size() > r.size() && path.compare(0, r.size(), r) == 0) return path.substr(r.size());
    return std::nullopt;
  };
  switch (StoredDirNames) {
    case sdNone: return fs::path(p).filename().string();
    case sdAbsolute:
    case sdAbsoluteNoDrv: return p;
    case sdAbsoluteNoRoot: return p.substr(p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
    case sdRelative: return below(p, fRootDir).value_or(p);
    // Measured from the parent of the root, so that the root's own name is kept: with root
    // "/data/in/", the file "/data/in/a" is stored as "in/a". The end slashes go first, since
    // parent_path would otherwise remove just them.
    case sdRelativeStoreStart: {
      std::string root = fRootDir;
      while (!root.empty() && root.back() == '/') root.pop_back();
      const std::string parent = fs::path(root).parent_path().string();
      return below(p, parent).value_or(p);
    }
    case sdExplorer_Auto:
    case sdExplorer_UserDefineDefaultDir:
      // DefaultDir is the folder Compress worked out or demanded; a path outside it falls back to
      // the root, and then to the full path.
      if (auto b = below(p, DefaultDir)) return *b;
      return below(p, fRootDir).value_or(p);
  }
  return p;
}

bool TCustomCClass::StoreOnly(const std::string& Path) const {
  std::string ext = fs::path(Path).extension().string();
  if (ext.empty()) return false;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Entries may be written with or without the dot and in either case, so "JPG" and ".jpg" both
  // match "photo.Jpg".
  return std::any_of(StoreFilesOfType.begin(), StoreFilesOfType.end(), [&](const std::string& e) {
    std::string x = e;
    if (!x.empty() && x[0] != '.') x.insert(x.begin(), '.');
    std::transform(x.begin(), x.end(), x.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return x == ext;
  });
}

namespace {

// A handler that neither gives an answer that can be used nor declines would be asked for ever.
constexpr int kMaxAnswers = 1000;

// The stored form of a name: relative, '/' separated, with no "." pieces and no ".." reaching
// above its start (a folder named "." stores its contents alone); a folder's ends with '/'.
std::string StoredName(const std::string& Formatted, bool Folder) {
  // The pieces form a stack that ".." pops: "/a/./b/../c" becomes "a/c", or "a/c/" for a folder,
  // and "../../x" becomes "x". A name with nothing left is empty, which callers must treat as
  // unusable.
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= Formatted.size();) {
    const std::size_t slash = std::min(Formatted.find('/', at), Formatted.size());
    const std::string part = Formatted.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  if (Folder && !name.empty()) name += '/';
  return name;
}

}  // namespace

// Tests a source path against the ExcludeSpec masks. The path is made absolute and normal first,
// so masks with a folder part work the same for relative names.
bool TCustomCClass::FileInExcludeList(const std::string& Path, bool Folder) const {
  if (ExcludeSpec.empty()) return false;
  std::string trimmed = Path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::error_code ec;
  const fs::path full = fs::absolute(trimmed, ec).lexically_normal();
  const std::string leaf = full.filename().string();
  // A folder is looked at as the folder it is, a file as the folder that holds it.
  std::string folder = LowerAscii((Folder ? full : full.parent_path()).string());
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (const std::string& mask : ExcludeSpec) {
    const std::size_t slash = mask.rfind('/');
    // A mask without a folder part is compared with the last name alone, wherever the file lies.
    if (slash == std::string::npos) {
      if (MatchesMask(leaf, mask)) return true;
      continue;
    }
    std::string part = LowerAscii(mask.substr(0, slash + 1));
    // The leading '/' ties the match to the start of a folder name, so "tmp/" does not match a
    // folder "xtmp".
    if (part[0] != '/') part.insert(part.begin(), '/');
    const bool in = RecurseDirs ? folder.find(part) != std::string::npos : folder.ends_with(part);
    // For a folder the file part of the mask is ignored: a matching folder part is enough.
    if (in && (Folder || MatchesMask(leaf, mask.substr(slash + 1)))) return true;
  }
  return false;
}

// Replaces TempStream with the next volume. On false the stream is empty: a cancel sets the cancel
// flag without an error message, while a failed open is reported.
bool TCustomCClass::OpenNextZipVolume(std::unique_ptr<TFileStream32>& TempStream, std::int32_t& Number,
                                      std::int32_t Total) {
  TempStream.reset();
  std::string name = FindVolumeFile(GetNextVolumeName(GetArchiveFile(), Number, true, Total));
  auto exists = [](const std::string& n) {
    struct stat st {};
    return ::stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  // The test is repeated after each answer, so it ends when name leads to a regular file. After
  // kMaxAnswers the open below is tried anyway and reports the failure.
  for (int asked = 0; OnNextVolume && !exists(name) && asked < kMaxAnswers; ++asked) {
    bool cancel = false;
    OnNextVolume(*this, name, Number, false, cancel);
    if (cancel) {
      SetCancel(true);
      return false;
    }
  }
  VolumeName = name;
  TempStream = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyNone);
  if (TempStream->Handle() < 0) {
    RaiseErrorStr(GetArchiveFile(), "", name, msg::ErrorOpeningFile);
    TempStream.reset();
    return false;
  }
  return true;
}

// Returns FileCount, which is the last record position worked on, or the number of entries read
// when UpdateMode is 4. A failed or cancelled run returns 0 and clears fAdded and fSkipped, but
// fFailed keeps its count.
std::int32_t TCustomCClass::Compress() {
  fAdded = fSkipped = fFailed = 0;
  FileCount = 0;
  TotalPackedSize = TotalUnpackedSize = ArchiveBytesLeft = 0;
  VolumeName = GetArchiveFile();
  SetCancel(false);
  fMoved.clear();
  if (!DriveReady()) return 0;
  if (fRootDir.empty()) SetRootDir({});
  if (!FileSpec.empty()) {
    if (UpdateMode == 3) {
      // Nothing is scanned, so no stored name is formed below it.
      DefaultDir.clear();
    } else if (StoredDirNames == sdExplorer_UserDefineDefaultDir && DefaultDir.empty()) {
      RaiseErrorStr(GetArchiveFile(), "DefaultDir", "0", msg::RequiredPropertyNotAssigned);
      return 0;
    } else if (StoredDirNames == sdExplorer_Auto) {
      // The longest folder all lines share.
      fs::path common = fs::path(FileSpec.front()).parent_path();
      // Compared piece by piece, not letter by letter: the lines "/a/b/x" and "/a/bc/y" share
      // "/a". A single line "/a/b" also gives "/a", so the name b stays in what is stored.
      for (const std::string& line : FileSpec) {
        const fs::path folder = fs::path(line).parent_path();
        fs::path shared;
        for (auto a = common.begin(), b = folder.begin(); a != common.end() && b != folder.end() && *a == *b; ++a, ++b)
          shared /= *a;
        common = shared;
      }
      DefaultDir = common.string();
    }
  }
  bool ok = false;
  // Standard exceptions from the run, such as those of std::filesystem, end here as a reported
  // error; the temporary file has been removed by unwinding.
  try {
    ok = doCompress();
  } catch (const std::exception& e) {
    RaiseErrorStr(GetArchiveFile(), e.what(), "0", msg::ErrorWritingToFile);
    ok = false;
  }
  if (!ok || GetCancel()) {
    fAdded = fSkipped = 0;
    return 0;
  }
  return FileCount;
}

// Checks the file system that will hold the archive before anything is opened or scanned.
bool TCustomCClass::DriveReady() {
  // The drive of a path is the file system that holds it: that of its nearest folder that
  // exists (a missing folder of the archive is reported as such later).
  std::error_code ec;
  fs::path folder = fs::absolute(GetArchiveFile(), ec).parent_path();
  while (folder.has_parent_path() && folder != folder.root_path() && !fs::is_directory(folder, ec))
    folder = folder.parent_path();
  auto report = [this](const std::string& f, const std::string& x, const std::string& v, int code) {
    RaiseErrorStr(f, x, v, code);
  };
  // Only a run that writes the archive needs the drive writable.
  DiskManager.RequireWritable = UpdateMode != 4;
  const bool ready = DiskManager.ExamineDrive(folder.string(), nullptr, report, OnDiskWriteProtected, OnDiskNotInDrive);
  // Put back so that a later examination does not demand a writable drive because of this run.
  DiskManager.RequireWritable = false;
  return ready;
}

bool TCustomCClass::doCompress() {
  const fs::path archive = GetArchiveFile();
  fs::path folder = archive.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    RaiseErrorStr(GetArchiveFile(), folder.string(), "0", msg::InvalidDirectory);
    return false;
  }
  // Records of an earlier run must go before the old archive is read into the list.
  fList.Init();
  if (!_Compress()) return false;
  // Move mode: only the sources now in the archive go.
  if (UpdateMode == 2) {
    std::int32_t n = 0;
    // Reached only after _Compress has succeeded, so the archive holding these files is already in
    // place when they are erased.
    for (const std::string& path : fMoved) {
      _EraseFile(path, DeleteOptions);
      if (OnDeleteFile) OnDeleteFile(*this, path, static_cast<std::int32_t>(fMoved.size()), ++n);
    }
  }
  return true;
}

// The reading run of UpdateMode 4: it passes each header to OnRead and writes nothing.
bool TCustomCClass::ReadFileInfo() {
  if (!OnRead) {
    RaiseErrorStr(GetArchiveFile(), "OnRead", "0", msg::RequiredEventNotAssigned);
    return false;
  }
  TFileStream32 archive(GetArchiveFile(), fmOpenRead | fmShareDenyNone);
  if (archive.Handle() < 0) {
    RaiseErrorStr(GetArchiveFile(), "", "0", msg::ErrorOpeningFile);
    return false;
  }
  // The loop ends alike at the last entry and at a bad header, so this flag decides the result and
  // has to start cleared.
  fHeaderError = false;
  for (bool more = GetFirst(archive); more && !GetCancel(); more = getNext(archive)) {
    DecypherHeader();
    ++FileCount;
    OnRead(*this, static_cast<std::uint32_t>(fHeaderPos), static_cast<std::uint32_t>(FileCount));
  }
  return !fHeaderError;
}

// Makes sure the existing archive may be replaced, asking through OnNonWriteableArchive where it
// is read-only. False means the run has to end; a refusal by the handler is not reported.
bool TCustomCClass::ArchiveWriteable() {
  struct stat st {};
  const std::string name = GetArchiveFile();
  const bool regular = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // Read-only means no write bit, whoever runs us (root could write the file all the same).
  if (regular && (st.st_mode & 0222) != 0 && ::access(name.c_str(), W_OK) == 0) return true;
  // When stat fails, st is still all zero, so neither type test holds and the general open error
  // is chosen.
  const int why = regular ? msg::FileIsReadOnly : S_ISDIR(st.st_mode) ? msg::FileIsDirectory : msg::ErrorOpeningFile;
  // Skipping: the run ends here, and there is nothing to ask.
  if (OverwriteMode == omSkip) {
    RaiseErrorStr(name, "", "0", why);
    return false;
  }
  if (!OnNonWriteableArchive) {
    RaiseErrorStr(name, "OnNonWriteableArchive", "0", msg::RequiredEventNotAssigned);
    return false;
  }
  bool write = false;
  OnNonWriteableArchive(*this, name, write);
  if (!write) return false;
  // Adds the owner's write bit, so 0444 becomes 0644. The change lasts: _Compress later reads the
  // mode for the new archive from this file.
  if (!regular || ::chmod(name.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0 || ::access(name.c_str(), W_OK) != 0) {
    RaiseErrorStr(name, "", "0", why);
    return false;
  }
  return true;
}

// Carries out one run on the archive. Each failure returns before Commit, leaving the old file in
// place and the temporary one to its destructor.
bool TCustomCClass::_Compress() {
  if (UpdateMode == 4) return ReadFileInfo();
  const std::string archive = GetArchiveFile();
  struct stat st {};
  fNewArchive = ::stat(archive.c_str(), &st) != 0;
  // These two modes work on entries that are already there, so without an archive there is nothing
  // for them to do.
  if (fNewArchive && (UpdateMode == 1 || UpdateMode == 3)) {
    RaiseErrorStr(archive, "", "0", msg::NothingToDo2);
    return false;
  }
  if (!fNewArchive) {
    if (!ArchiveWriteable() || GetCancel()) return false;
    if (!ArchiveKindWriteable(ArcType())) {
      RaiseErrorStr(archive, "", "0", msg::InvalidArcTypeForOperation);
      return false;
    }
  }
  if (OnActivate) OnActivate(*this);

  TTempFileStream out(archive);
  if (!out.IsOpen()) {
    ReportWriteError(out.WriteError(), archive);
    return false;
  }
  // doFileScan needs fOut to recognise the temporary file. The guard below clears it on every way
  // out, as out lives only in this function.
  fOut = &out;
  struct Reset {
    TTempFileStream*& p;
    ~Reset() { p = nullptr; }
  } reset{fOut};

  std::unique_ptr<TFileStream32> old;
  if (!fNewArchive) {
    old = std::make_unique<TFileStream32>(archive, fmOpenRead | fmShareDenyNone);
    if (old->Handle() < 0) {
      RaiseErrorStr(archive, "", "0", msg::ErrorOpeningFile);
      return false;
    }
    if (!ArcToList(*old, fList)) return false;
    // A self-extracting archive keeps its program in front.
    const std::int64_t stub = StubSize();
    if (stub > 0) {
      old->SetPosition(0);
      std::vector<std::uint8_t> buf(32768);
      // Copied in pieces of at most 32768 bytes: a stub of 70000 takes 32768, 32768 and 4464. A
      // short read ends the run, because the program would be incomplete.
      for (std::int64_t left = stub; left > 0;) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, 32768));
        const std::int32_t got = old->Read(buf.data(), want);
        if (got != want || out.Write(buf.data(), got) != got) {
          ReportWriteError(out.WriteError(), archive);
          return false;
        }
        left -= got;
      }
    }
  }
  // Taken before the scan adds records, so that it counts only the old entries; fKept is compared
  // with it after packing.
  fOldCount = fList.Count();
  fKept = 0;
  fSelectFailed = false;
  if (UpdateMode == 3)
    ExcludeSpec.clear();
  else
    doFileScan();
  if (GetCancel() || fSelectFailed) return false;
  // If every record is still a plain copy, the output would just repeat the old archive.
  const bool changes = std::any_of(fList.Items().begin(), fList.Items().end(), [](const TCompressFileInfo& r) {
    return r.Status == hsAdd || r.Status == hsSkip || r.Status == hsRename;
  });
  if (!changes) {
    RaiseErrorStr(archive, "", "0", msg::NothingToDo2);
    return false;
  }
  if (!ExecuteCompression(old.get(), out) || GetCancel()) return false;
  // Renamed entries are not counted in fKept, so a run that only renames passes this test. With
  // three entries, one of them renamed, fKept is 2 against 3 and the run goes on.
  if (fAdded == 0 && fKept == fOldCount) {
    // Every file that was to change the archive failed (reported) or was passed over.
    if (fFailed == 0) RaiseErrorStr(archive, "", "0", msg::NothingToDo2);
    return false;
  }
  // The stream's error is tested as well, since a write may have failed without the step saying
  // so.
  if (!doCleanUp(out, fList) || out.WriteError() != 0) {
    ReportWriteError(out.WriteError(), archive);
    return false;
  }
  // The old archive has been copied from for the last time and is closed before its name is taken
  // over.
  old.reset();
  mode_t mode = 0;
  if (!fNewArchive) {
    struct stat target {};
    // The new archive takes over the permission bits of the file it replaces, reached through a
    // link if need be; 0644 serves if they cannot be read.
    mode = ::stat(out.Target().c_str(), &target) == 0 ? (target.st_mode & 07777) : 0644;
  } else {
    mode = platform::NewFileMode();
  }
  // The last point where a cancel can still keep the old archive.
  if (GetCancel()) return false;
  if (!out.Commit(mode, OnTempFileMoveBegin, OnTempFileMoveEnd)) {
    ReportWriteError(out.WriteError(), archive);
    return false;
  }
  doFinish();
  // Pairs with OnActivate only for a run that committed; the earlier returns do not come here.
  if (OnDeactivate) OnDeactivate(*this);
  return true;
}

// Finds the sources named in FileSpec and passes each to SelectFile. Every line is scanned on its
// own, because a folder, a file and a mask need different settings.
void TCustomCClass::doFileScan() {
  const std::string archive = GetArchiveFile();
  struct stat ast {};
  const bool have_archive = ::stat(archive.c_str(), &ast) == 0;
  // Device and inode are compared instead of names, so the archive and the output are recognised
  // under any path, including a hard link.
  auto is_own = [&](const struct stat& st) {
    return (have_archive && st.st_dev == ast.st_dev && st.st_ino == ast.st_ino) ||
           (fOut != nullptr && st.st_dev == fOut->Device() && st.st_ino == fOut->Inode());
  };
  std::int32_t found = 0;
  std::int64_t total = 0;
  bool take_folders = false;  // folders only below a folder named in FileSpec, not for a mask
  // Admits one file or folder, counts it and hands it on. True means found, even if SelectFile
  // then leaves it out, so an excluded file does not make its line count as missing.
  auto consider = [&](const std::string& path, bool folder) {
    if (GetCancel() || (folder && !StoreFolders)) return false;
    struct stat st {};
    // stat follows links, so a link to a regular file is packed as that file.
    if (::stat(path.c_str(), &st) != 0 || is_own(st)) return false;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;  // FIFOs, devices, sockets
    if (folder) {
      struct stat lst {};
      if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return false;  // a link is not entered either
    }
    ++found;
    if (!folder) total += st.st_size;
    if (OnScanFile) OnScanFile(*this, path, found, total);
    SelectFile(path, folder);
    return true;
  };

  TqrnFileScan scan;
  scan.Attributes = Attributes;
  if (StoreFolders) scan.Attributes.Include(fsDirectory);
  scan.AttributesEx = AttributesEx;
  scan.IncludeHiddenDirs = IncludeHiddenDirs;
  scan.SetRootDir({});  // a line without a folder is looked for in the current folder
  scan.SetStopFlag(CancelRef);
  scan.ProcessMessages = [this] { Host().ProcessMessages(); };
  if (OnRecurseDir) scan.OnRecurseDir = [this](TqrnFileScan&, const std::string& dir) { OnRecurseDir(*this, dir); };
  // For a folder record the path is dir itself; for a file it is dir and the record's name, joined
  // by one '/'.
  scan.UpdateFilesList = [&](TqrnFileScan&, const std::string& dir, const TSearchRec& rec, void*) {
    if ((rec.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!take_folders) return false;
      std::string path = dir;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      return consider(path, true);
    }
    return consider(dir.empty() ? rec.Name : (dir.back() == '/' ? dir : dir + "/") + rec.Name, false);
  };

  for (const std::string& line : FileSpec) {
    if (GetCancel()) break;
    if (line.empty()) continue;
    struct stat st {};
    const bool exists = ::stat(line.c_str(), &st) == 0;
    // Saved straight away, as the scan's own system calls would overwrite errno before the message
    // is made.
    const int stat_error = exists ? 0 : errno;
    const std::int32_t found_before = found;
    std::string spec = line;
    if (exists && S_ISDIR(st.st_mode)) {
      // A folder: itself and everything below it, as zip -r takes it.
      std::string folder = line;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      consider(folder, true);
      spec = (folder == "/" ? folder : folder + "/") + "*";
      scan.RecurseDirs = RecurseDirs;
      take_folders = true;
    } else {
      // A file stands for itself alone; a mask looks below its folder with RecurseDirs.
      scan.RecurseDirs = !exists && RecurseDirs;
      take_folders = false;
    }
    scan.SetFileSpec({spec});
    scan.Scan();
    // A name that is no file, and a mask that matched none, leave out what was asked for: the
    // archive is written with the rest, and the run counts as not whole.
    if (!exists && found == found_before && !GetCancel()) {
      RaiseErrorStr(line, std::strerror(stat_error), "0", msg::FileNotFound);
      ++fFailed;
    }
  }
  // Holds the size of all files found, including those that SelectFile turned away.
  TotalUnpackedSize = ArchiveBytesLeft = total;
  if (found == 0 && !GetCancel()) RaiseErrorStr(GetArchiveFile(), "", "0", msg::NothingToDo2);
}

// Names of hsSkip records are free, since those do not reach the new archive. Except is compared
// by address, so it must point to the record in fList and not to a copy.
bool TCustomCClass::NameTaken(const std::string& Name, const TCompressFileInfo* Except) const {
  const auto& items = fList.Items();
  return std::any_of(items.begin(), items.end(), [&](const TCompressFileInfo& r) {
    return &r != Except && r.Status != hsSkip && SameName(r.Name, Name);
  });
}

// Asks for another name until it is usable in its stored form and free. NewName is to be used only
// when the result is true, as a refusal may leave any text in it.
bool TCustomCClass::AskDupeName(const std::string& Name, std::string& NewName) {
  if (!OnRenameDupeFile) return false;
  const bool folder = !Name.empty() && Name.back() == '/';
  NewName = Name;
  for (int asked = 0; asked < kMaxAnswers; ++asked) {
    bool rename = false;
    OnRenameDupeFile(*this, Name, NewName, rename);
    if (!rename) return false;
    const std::string name = StoredName(NewName, folder);
    if (!name.empty() && !NameTaken(name, nullptr)) {
      NewName = name;
      return true;
    }
  }
  return false;
}

// Turns one source into a record, or leaves it out, and settles a clash with an entry of the same
// name. It returns without a result, so doFileScan does not learn which it was.
void TCustomCClass::SelectFile(const std::string& Path, bool Folder) {
  std::string ext = LowerAscii(fs::path(Path).extension().string());
  // Only the file's extension is lowered here, so entries of ExcludeExts match in lower case, with
  // or without the dot.
  for (const std::string& x : ExcludeExts) {
    if (!ext.empty() && (x == ext || "." + x == ext)) {
      if (OnExcludeFile) OnExcludeFile(*this, Path);
      return;
    }
  }
  if (FileInExcludeList(Path, Folder)) return;

  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return;
  TCompressFileInfo rec;
  rec.SourcePath = Path;
  rec.Folder = Folder;
  rec.Name = StoredName(FormatFileName(Path), Folder);
  // Nothing remains of a path such as "/", and an entry needs a name.
  if (rec.Name.empty()) return;
  rec.SourceSize = Folder ? 0 : st.st_size;
  rec.Mode = st.st_mode;
  // The same bits as in AttributesToInt: a file without any write bit gets 0x21, a writable folder
  // 0x10.
  rec.Attr = (Folder ? 0x10u : 0x20u) | ((st.st_mode & 0222) == 0 ? 0x01u : 0u);
  // Local DOS time of the last write; ZIP holds nothing before 1980.
  const auto civil = UnixToLocalCivil(st.st_mtime);
  std::optional<std::uint32_t> dos = civil ? CivilToDos(*civil) : std::nullopt;
  // Times outside the DOS range take its nearest end: after 2107 the last moment, 2107-12-31
  // 23:59:58, otherwise 1980-01-01 00:00.
  if (!dos) dos = (civil && civil->year > 2107) ? 0xFF9FBF7Du : 0x00210000u;
  rec.DosDate = *dos;
  // Folders and empty files have no data to protect, so they stay unencrypted even with a password
  // set.
  rec.Encryption = Folder || rec.SourceSize == 0 || Password.empty() ? emNone : EncryptionMethod;

  auto& items = fList.Items();
  // The same file named twice is packed once.
  for (const auto& r : items)
    if (r.Status == hsAdd && SameName(r.Name, rec.Name)) return;
  // Looks for an old entry of this name that is still to be copied. The first match settles the
  // matter, and every way through it returns.
  for (std::size_t i = 0; i < items.size(); ++i) {
    TCompressFileInfo& old = items[i];
    if (old.Status != hsCopy || !SameName(old.Name, rec.Name)) continue;
    // Equal means the same size, DOS time, kind, and read-only and folder bits (0x11); the
    // contents are not compared, and the archive bit is left out of it.
    const bool same = old.SourceSize == rec.SourceSize && old.DosDate == rec.DosDate &&
                      (old.Attr & 0x11) == (rec.Attr & 0x11) && old.Folder == rec.Folder;
    std::string renamed;
    if (same) {
      // The entry is kept as it is; the file may come in beside it under another name.
      if (UpdateMode != 1 && AskDupeName(rec.Name, renamed)) {
        rec.Name = renamed;
        fList.AddItem(std::move(rec));
      }
      return;
    }
    bool replace = false;
    if (UpdateMode == 1) {
      // DOS dates hold the year in the highest bits and the seconds in the lowest, so the larger
      // number is the later time.
      replace = rec.DosDate > old.DosDate;
    } else if (!OnReplaceFile) {
      // The update would leave the file out: the run fails once the scan is over.
      RaiseErrorStr(rec.Name, "OnReplaceFile", "0", msg::RequiredEventNotAssigned);
      // The scan goes on, so that other files can report as well; _Compress stops before any
      // record is packed.
      fSelectFailed = true;
      return;
    } else {
      OnReplaceFile(*this, old.Name, rec.SourcePath, qrnConvertDate(old.DosDate), qrnConvertDate(rec.DosDate),
                    old.SourceSize, rec.SourceSize, old.Attr, rec.Attr, replace);
    }
    if (replace) {
      // old refers into the list, so it is marked and read before AddItem, which may move the
      // records. ArchiveIndex and Replaces let ExecuteRecords bring the entry back if packing
      // fails.
      old.Status = hsSkip;
      rec.Replaces = true;
      rec.ArchiveIndex = old.ArchiveIndex;
      fList.AddItem(std::move(rec));
    } else if (UpdateMode != 1 && AskDupeName(old.Name, renamed)) {
      // Both stay: the entry under the new name, the file under its own.
      old.Status = hsRename;
      old.Name = renamed;
      fList.AddItem(std::move(rec));
    }
    return;
  }
  // In this mode files without an entry in the archive are not added.
  if (UpdateMode == 1) return;
  fList.AddItem(std::move(rec));
}

// Packs one record after its handlers have been asked. Go comes back false when OnBegin declined,
// which lets the caller tell a file passed over from one that failed.
bool TCustomCClass::PackFile(TStream32& Out, TCompressFileInfo& Record, bool& Go) {
  // FileName shows the current record to the handlers and is put back afterwards.
  const std::string saved = FileName;
  FileName = Record.Name;
  Go = true;
  if (OnBegin) OnBegin(*this, Record.Name, FileCount, Go);
  // doRenameFile: the handler is asked until the name it gives is no other record's.
  for (int asked = 0; Go && OnRenameFile && asked < kMaxAnswers; ++asked) {
    std::string proposed = Record.Name;
    OnRenameFile(*this, Record.Name, proposed);
    const std::string name = StoredName(proposed, Record.Folder);
    // An unusable or unchanged name means the record keeps the one it has, as it does when
    // kMaxAnswers is used up.
    if (name.empty() || name == Record.Name) break;
    if (!NameTaken(name, &Record)) {
      Record.Name = name;
      break;
    }
  }
  const bool ok = Go && AddFileProc(Out, Record);
  FileName = saved;
  return ok;
}

// Wraps ExecuteRecords with the timer, so that OnElapsedTime is told after a failure or an
// exception too; the exception then goes on to Compress.
bool TCustomCClass::ExecuteCompression(TStream32* Archive, TTempFileStream& Out) {
  const bool timed = static_cast<bool>(OnElapsedTime);
  if (timed) Timer.Start();
  auto elapsed = [&] {
    if (!timed) return;
    Timer.Stop();
    OnElapsedTime(*this, Timer.ElapsedTime);
  };
  bool ok = false;
  try {
    ok = ExecuteRecords(Archive, Out);
  } catch (...) {
    elapsed();
    throw;
  }
  elapsed();
  return ok;
}

// Walks fList in order and writes the output. Copied entries must all succeed or the run ends,
// whereas a file that cannot be packed is undone and the walk goes on.
bool TCustomCClass::ExecuteRecords(TStream32* Archive, TTempFileStream& Out) {
  auto& items = fList.Items();
  // The size is read anew each time, because the loop itself may append records.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (GetCancel()) return false;
    TCompressFileInfo& rec = items[i];
    if (rec.Written) continue;  // an entry kept in place of a file that could not be packed
    FileCount = static_cast<std::int32_t>(i + 1);
    switch (rec.Status) {
      case hsCopy:
      case hsRename:
        if (Archive == nullptr || !doPCopy(*Archive, Out, rec)) {
          // The format reports what it could not read; a write that failed is reported here.
          if (!GetCancel() && Out.WriteError() != 0) ReportWriteError(Out.WriteError(), rec.Name);
          return false;
        }
        rec.Written = true;
        if (rec.Status == hsCopy) ++fKept;
        if (OnRecordDone) OnRecordDone(*this, rec);
        break;
      case hsSkip:
        ++fSkipped;
        if (OnDeleteFile) OnDeleteFile(*this, rec.Name, fSkipped, static_cast<std::int32_t>(i + 1));
        break;
      case hsAdd: {
        // The place to cut back to if packing fails after part of the entry has been written.
        const std::int64_t start = Out.GetPosition();
        const std::string name = rec.Name;  // before OnRenameFile: the name of an entry it replaces
        bool go = true;
        const bool ok = PackFile(Out, rec, go);
        // A write error is looked at before ok: it concerns the whole output, so it ends the run
        // and is not counted as one failed file.
        if (Out.WriteError() != 0) {
          ReportWriteError(Out.WriteError(), rec.Name);
          return false;
        }
        if (GetCancel()) return false;
        if (ok) {
          rec.Written = true;
          ++fAdded;
          // Noted only once packed, so doCompress does not erase a source that failed or was
          // passed over.
          if (UpdateMode == 2) fMoved.push_back(rec.SourcePath);
          if (OnRecordDone) OnRecordDone(*this, rec);
          break;
        }
        if (go) ++fFailed;  // reported by the packer; passed over by OnBegin otherwise
        // Not packed: the output is cut back; a file that was to replace an entry leaves the
        // entry in place.
        Out.SetSize(start);
        Out.SetPosition(start);
        rec.Status = hsSkip;
        if (rec.Replaces && Archive != nullptr) {
          // The copy still has the ArchiveIndex of the old entry; its name is the one from before
          // OnRenameFile, and its status makes it a plain copy.
          TCompressFileInfo keep = rec;
          keep.Name = name;
          keep.Status = hsCopy;
          keep.Replaces = false;
          if (!doPCopy(*Archive, Out, keep)) {
            if (!GetCancel() && Out.WriteError() != 0) ReportWriteError(Out.WriteError(), keep.Name);
            return false;
          }
          keep.Written = true;
          // Counted as kept so that _Compress can see that nothing changed: with one entry whose
          // replacement failed, fAdded is 0 and fKept equals fOldCount at 1, and the output is
          // dropped.
          ++fKept;
          // push_back may move the records, so rec must not be used after this. Written is already
          // set, so the walk passes over the new record.
          items.push_back(keep);  // at the end: the list is walked to its new end
        }
        break;
      }
    }
  }
  return !GetCancel();
}

}  // namespace kavelin::archive

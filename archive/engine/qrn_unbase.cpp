#include "archive/engine/qrn_unbase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_crypt.h"
#include "platform/file_mode.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

namespace {

// A stream over a descriptor that it closes.
class TOwnedHandleStream : public THandleStream32 {
 public:
  explicit TOwnedHandleStream(int fd) { fHandle = fd; }
  ~TOwnedHandleStream() override { Close(); }
  // False when the system reports a failure at the close (some file systems tell a write error
  // only there).
  bool Close() {
    if (fHandle < 0) return true;
    const int r = ::close(fHandle);
    fHandle = -1;
    return r == 0;
  }
};

bool Lstat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether `path` lies inside `base` by its words (both absolute and normal).
bool LexicallyInside(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

bool ReplaceableOutput(const std::string& Path, bool& Exists) {
  struct stat st {};
  Exists = Lstat(Path, st);
  return !Exists || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool TUnBaseHeaderObj::AddItem(const TUnBaseFileInfo& Info, const void* Extra, std::size_t ExtraLen) {
  try {
    items_.push_back(Info);
    const auto* p = static_cast<const std::uint8_t*>(Extra);
    extras_.emplace_back(p && ExtraLen ? std::vector<std::uint8_t>(p, p + ExtraLen) : std::vector<std::uint8_t>{});
  } catch (...) {
    return false;
  }
  return true;
}

bool TDecompMemoryStream::AddItem(const TStreamHeader& Header) {
  try {
    headers_.push_back(Header);
  } catch (...) {
    return false;
  }
  return true;
}

std::uint32_t TDecompMemoryStream::GetFileDate(std::size_t Index) const {
  return std::max<std::uint32_t>(headers_.at(Index).DosDate, 0x00210020);
}

void TDecompMemoryStream::DropLast() {
  if (headers_.empty()) return;
  SetSize(headers_.back().Position);
  SetPosition(headers_.back().Position);
  headers_.pop_back();
}

TCustomDClass::TCustomDClass(ArchiveHost* host) : TZipCommon(host) {
  AsciiTranslation = false;
  DateAttribute = daFileDate;
  RecurseDirs = true;
}

TCustomDClass::~TCustomDClass() { DiscardOutput(); }

void TCustomDClass::RaiseErrorStr(const std::string& file, const std::string& extended, const std::string& volume,
                                  int code) {
  // An output that could not be made is reported by the extractor; the system's reason goes with it.
  std::string detail = extended;
  if (code == msg::ErrorOpeningFile && output_errno_ != 0) {
    if (detail.empty()) detail = std::strerror(output_errno_);
    output_errno_ = 0;
  }
  const int shown = GetCancel() ? msg::UserCanceled : code;
  ++reports_;
  // A report on an entry while none is open (the walk refused it before its begin) is that
  // entry's end: it would otherwise reach no line and no box.
  const bool loose = running_ && !entry_open_ && shown != 0 && shown != msg::UserCanceled &&
                     NamesAnotherEntry(file, volume);
  if (loose) {
    entry_msg_id_ = 0;
    entry_failed_ = entry_discard_ = false;
  }
  if (entry_msg_id_ == 0 && shown != 0) {
    entry_msg_id_ = shown;
    entry_msg_ = std::string(LoadStr(shown));
    entry_msg_ext_ = detail;
  }
  TZipCommon::RaiseErrorStr(file, detail, volume, code);
  if (loose) {
    // Named as reported; what the walk had set for the entry after it stays.
    const std::string file_was = FileName, stored_was = StoredName_;
    NameUnextracted(file);
    FailEntry(true);
    EndUnextracted();
    FileName = file_was;
    StoredName_ = stored_was;
  }
}

bool TCustomDClass::NamesAnotherEntry(const std::string& file, const std::string& volume) const {
  if (file.empty() || file == volume) return false;
  auto same = [](const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code ec;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
  };
  if (same(file, GetArchiveFile()) || same(file, VolumeName) || same(file, ArchiveFile_)) return false;
  std::string stored = file;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return file != last_file_ && stored != last_stored_;
}

void TCustomDClass::EndUnextracted() {
  entry_open_ = false;
  last_file_ = FileName;
  last_stored_ = StoredName_;
  DropMemoryItem();
  memory_item_open_ = false;
  if (OnEnd) OnEnd(*this, WriteToFile() ? FileName : StoredName_, false);
}

void TCustomDClass::NameUnextracted(const std::string& Name) {
  // A stored name, or an output's path (a report made with the output's name).
  StoredName_ = Name;
  FileName = Name;
  const bool disk = WriteToFile() && !ExtractDir_.empty();
  if (disk && !Name.empty() && Name.front() == '/') {
    if (Name.rfind(ExtractDir_, 0) == 0) StoredName_ = Name.substr(ExtractDir_.size());
  } else if (disk) {
    std::string out;
    std::string stored = Name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    if (OutputPathUnder(ExtractDir_, stored, UseStoredDirs, out)) FileName = out;
  }
  std::replace(StoredName_.begin(), StoredName_.end(), '/', '\\');
}

void TCustomDClass::RefuseEntry(const std::string& Name, const std::string& ExtendedMsg, int Code) {
  StartEntry();
  NameUnextracted(Name);
  RaiseErrorStr(FileName, ExtendedMsg, VolumeName, Code);
  FailEntry(true);
  EndUnextracted();
}

std::string TCustomDClass::EntryFailureReason(const std::string& RefusedVolume) const {
  // An entry that a refused volume stopped, or cut by a volume refused, names that volume.
  if ((entry_msg_id_ == msg::UserCanceled || entry_msg_id_ == msg::NextVolumeInSet) && !RefusedVolume.empty())
    return std::string(LoadStr(msg::NextVolumeInSet)) + ": " + RefusedVolume;
  if (entry_msg_ext_.empty()) return entry_msg_;
  if (entry_msg_id_ == msg::PasswordProtected) return entry_msg_ext_;
  // Why a run that stopped before the entry did not reach it.
  if (entry_msg_id_ == msg::SkippedFile) return entry_msg_ + ": " + entry_msg_ext_;
  // The system's reason why the output or its folder could not be made.
  if (entry_msg_id_ == msg::ErrorOpeningFile || entry_msg_id_ == msg::ErrorCreatingDir)
    return entry_msg_ + ": " + entry_msg_ext_;
  // What a refused entry stands against: the entry a ZIP record overlaps, the file a link names.
  if (entry_msg_id_ == msg::BadLocalHeaderOffset || entry_msg_id_ == msg::FileNotFound ||
      entry_msg_id_ == msg::InvalidFileName || entry_msg_id_ == msg::FileIsDirectory)
    return entry_msg_ + " (" + entry_msg_ext_ + ")";
  return entry_msg_;
}

std::uint32_t TCustomDClass::ExtractWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                             std::uint32_t Count, TDataType WriteType) {
  std::uint32_t written = 0;
  try {
    written = TZipCommon::ExtractWriteProc(f, Buf, IsEncrypted, Size, Count, WriteType);
  } catch (...) {
    FailEntry(true);  // a full disk
    throw;
  }
  if (written < Count) FailEntry(true);
  return written;
}

void TCustomDClass::Reset() {
  SetCancel(false);
  FileCount = 0;
  Encrypted = false;
  MaxFileDate = 0;
  TotalPackedSize = TotalUnpackedSize = 0;
  ArchiveBytesLeft = 0;
  CannotDecipher = false;
  HeaderList.CLEAR_LIST();
  VolumeName = GetArchiveFile();
  entry_open_ = ended_at_begin_ = false;
  last_file_.clear();
  last_stored_.clear();
}

std::int32_t TCustomDClass::Run(TFileAccessMethod Method, TStream32* Given) {
  // An extraction started again from one of its own event handlers does nothing.
  if (running_) return 0;
  FileAccessMethod = Method;
  const std::string archive = GetArchiveFile();
  std::unique_ptr<TFileStream32> file;
  if (!Given) {
    if (archive.empty()) {
      RaiseErrorStr("", "", "0", msg::FileNotFound);
      return 0;
    }
    // A split ZIP set is read disk by disk from its drive, which must be there to begin with.
    if (ArcType() == atZipDS || ArcType() == atZipMV) {
      auto report = [this](const std::string& f, const std::string& x, const std::string& v, int code) {
        RaiseErrorStr(f, x, v, code);
      };
      if (!DiskManager.GetDriveInfo(archive, nullptr, report, OnDiskWriteProtected, OnDiskNotInDrive)) return 0;
    }
    file = std::make_unique<TFileStream32>(archive, fmOpenRead | fmShareDenyNone);
    if (file->Handle() < 0) {
      RaiseErrorStr(archive, "", archive, msg::ErrorOpeningFile);
      return 0;
    }
  }
  TStream32& stream = Given ? *Given : *file;
  running_ = true;
  ArchiveSize = stream.GetSize();
  std::int32_t result = 0;
  // A disk or volume taken up during the run (and its kind) does not outlast it.
  const std::string archive_file = ArchiveFile_;
  const TArcType archive_kind = ArcType_;
  try {
    Reset();
    if (OnActivate) OnActivate(*this);
    if (OnElapsedTime) Timer.Start();
    FileName.clear();
    // Only the gzip kinds translate line ends (a text member says so); anywhere else the
    // translated output would pass a check made over the bytes as stored.
    if (ArcType() != atGZip && ArcType() != atMsGZ) AsciiTranslation = false;
    ArcStream = &stream;
    _Extract(stream);
  } catch (...) {
    // The operation ends with the entries counted so far.
  }
  DiscardOutput();
  ArcStream = nullptr;
  try {
    if (OnElapsedTime) {
      Timer.Stop();
      OnElapsedTime(*this, Timer.ElapsedTime);
    }
    if (OnDeactivate) OnDeactivate(*this);
  } catch (...) {
  }
  result = FileCount;
  ArchiveFile_ = archive_file;
  ArcType_ = archive_kind;
  running_ = false;
  return result;
}

std::int32_t TCustomDClass::Extract() { return Run(faFile); }
std::int32_t TCustomDClass::ExtractToVerify() { return Run(faVerify); }
std::int32_t TCustomDClass::ExtractToNul() { return Run(faNul); }
std::int32_t TCustomDClass::ExtractToSearch() { return Run(faSearch); }

std::int32_t TCustomDClass::ExtractToMemoryStream(TDecompMemoryStream* MemStream) {
  if (!MemStream) {
    RaiseErrorStr("", "", "0", msg::UninitializedMemoryStream);
    return 0;
  }
  OutMemoryStream = MemStream;
  memory_target_ = MemStream;
  const std::int32_t n = Run(faMemoryStream);
  OutMemoryStream = nullptr;
  memory_target_ = nullptr;
  return n;
}

std::int32_t TCustomDClass::ExtractStreamToDisk(TStream32& Stream) {
  Stream.SetPosition(0);
  const TArcType kind = GetArcType(Stream);
  if (!IsArcValid(kind)) return 0;
  ArcType_ = kind;
  return Run(faFile, &Stream);
}

std::int32_t TCustomDClass::ExtractToFileStream(const std::string& Name, TStream32* FileStream) {
  if (!FileStream) {
    RaiseErrorStr(Name, "", "0", msg::UninitializedFileStream);
    return 0;
  }
  const auto saved = FileSpec;
  FileSpec = {Name};
  OutUserStream = FileStream;
  const std::int32_t n = Run(faUserStream);
  OutUserStream = nullptr;
  FileSpec = saved;
  return n;
}

std::int32_t TCustomDClass::ExtractToPointer(const std::string& Name, void* Buffer, std::size_t Capacity) {
  if (!Buffer) {
    RaiseErrorStr(Name, "", "0", msg::UninitializedFileStream);
    return 0;
  }
  const auto saved = FileSpec;
  FileSpec = {Name};
  OutPointer = static_cast<std::uint8_t*>(Buffer);
  OutPointerCapacity = Capacity;
  const std::int32_t n = Run(faPointer);
  OutPointer = nullptr;
  OutPointerCapacity = 0;
  FileSpec = saved;
  return n;
}

void TCustomDClass::EndFolderEntry(std::uint32_t Crc) {
  Encrypted = false;
  if (WriteToFile() && CreateStoredDirs && !MakeFolderInside(FileName)) {
    ReportFolderNotMade(FileName);
    FailEntry(false);
  }
  Context.Crc32Val = Crc;
  doOnEnd(32, Crc);
}

bool MakeFolderUnder(const std::string& Base, const std::string& Folder, int* Errno) {
  if (Errno) *Errno = 0;
  std::error_code ec;
  const fs::path base = fs::absolute(Base, ec).lexically_normal();
  const fs::path target = fs::absolute(Folder, ec).lexically_normal();
  if (!LexicallyInside(target, base)) return false;
  // The extract folder itself may be reached through links; below it no part may be one.
  fs::create_directories(base, ec);
  fs::path at;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end() && t != target.end(); ++b, ++t) {
    if (b->empty()) break;
    at /= *t;
  }
  for (; t != target.end(); ++t) {
    if (t->empty()) continue;
    at /= *t;
    struct stat st {};
    const std::string s = at.string();
    if (Lstat(s, st)) {
      if (!S_ISDIR(st.st_mode)) return false;  // a file, or a link that could lead out
      continue;
    }
    if (::mkdir(s.c_str(), 0777) != 0 && errno != EEXIST) {
      if (Errno) *Errno = errno;
      return false;
    }
    if (!Lstat(s, st) || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool TCustomDClass::MakeFolderInside(const std::string& Folder) {
  return MakeFolderUnder(ExtractDir_, Folder, &folder_errno_);
}

void TCustomDClass::ReportFolderNotMade(const std::string& Name) {
  if (folder_errno_ != 0)
    RaiseErrorStr(Name, std::strerror(folder_errno_), VolumeName, msg::ErrorCreatingDir);
  else
    RaiseErrorStr(Name, "", VolumeName, msg::InvalidFileName);
}

void TCustomDClass::StartEntry() {
  entry_open_ = true;
  ended_at_begin_ = false;
  entry_msg_id_ = 0;
  entry_msg_.clear();
  entry_msg_ext_.clear();
  output_errno_ = 0;
  entry_failed_ = entry_discard_ = false;
  DiscardOutput();
}

bool TCustomDClass::doOnBegin(bool Quiet) {
  if (Quiet) return true;
  const std::uint64_t reports_before = reports_;
  if (AskBegin()) return true;
  // Skipped, or refused: the entry is over. A refusal with a report ends it as failed.
  entry_open_ = false;
  last_file_ = FileName;
  last_stored_ = StoredName_;
  if (!GetCancel() && reports_ != reports_before && entry_msg_id_ != 0) {
    FailEntry(true);
    EndUnextracted();
    ended_at_begin_ = true;
  }
  return false;
}

bool TCustomDClass::AskBegin() {
  Timer.Suspend();
  bool extract = true;
  const bool disk = WriteToFile();
  // A name a handler gives must obey the same rule as the stored names.
  auto accept_path = [&](const std::string& path) {
    std::error_code ec;
    const fs::path base = fs::absolute(ExtractDir_, ec).lexically_normal();
    const fs::path target = fs::absolute(path, ec).lexically_normal();
    if (path.empty() || !LexicallyInside(target, base) || target == base) {
      RaiseErrorStr(path, "", GetArchiveFile(), msg::InvalidFileName);
      return false;
    }
    return true;
  };
  if (OnBegin) {
    if (disk) {
      if (OnRenameFile) {
        std::string renamed = FileName;
        OnRenameFile(*this, FileName, renamed);
        if (!renamed.empty() && renamed != FileName) {
          if (!accept_path(renamed)) {
            Timer.Resume();
            return false;
          }
          FileName = fs::absolute(renamed).lexically_normal().string();
        }
      }
      OnBegin(*this, FileName, FileCount + 1, extract);
    } else {
      OnBegin(*this, StoredName_, FileCount + 1, extract);
    }
  }
  Timer.Resume();
  if (GetCancel() || !extract) return false;
  if (!disk) {
    ++FileCount;
    return true;
  }
  if (FileName.empty() || FileName.back() == '/') {
    ++FileCount;
    return true;  // a folder entry: made by the extractor
  }
  bool exists = false;
  auto replaceable = [&] {
    if (!ReplaceableOutput(FileName, exists)) {
      RaiseErrorStr(FileName, "", VolumeName, msg::ErrorWritingToFile);
      return false;
    }
    return true;
  };
  if (!replaceable()) return false;
  if (exists) {
    if (ConfirmOverwrites) {
      OverwriteMode = omOverwrite;
      if (!OnFileExists) {
        RaiseErrorStr(FileName, "OnFileExists", VolumeName, msg::RequiredEventNotAssigned);
        return false;
      }
      Timer.Suspend();
      for (;;) {
        std::string renamed;
        OnFileExists(*this, FileName, renamed, OverwriteMode);
        if (renamed.empty()) renamed = FileName;
        // The same name with omOverwrite: replace it. Another name is asked about again while
        // it exists too.
        if (OverwriteMode == omOverwrite && renamed == FileName) break;
        if (renamed != FileName) {
          if (!accept_path(renamed)) {
            Timer.Resume();
            return false;
          }
          FileName = fs::absolute(renamed).lexically_normal().string();
        }
        if (GetCancel() || OverwriteMode == omSkip) break;
        if (!ReplaceableOutput(FileName, exists) || !exists) break;
      }
      Timer.Resume();
      if (GetCancel() || OverwriteMode != omOverwrite || FileName.empty()) return false;
      if (!replaceable()) return false;
    } else if (OverwriteMode == omSkip) {
      return false;
    }
  }
  ++FileCount;
  return true;
}

bool TCustomDClass::RequestPassword(TStream32& Stream, int AesStrength, std::uint16_t Flags, std::uint32_t Crc,
                                    std::uint32_t DosTime) {
  // A ZIP entry's fields tell its cipher: strong encryption, and an AES field of another vendor
  // or of an unknown strength, are not the traditional cipher, and no password opens them here.
  if (AesStrength == 0 && Zip_ArcType.Contains(ArcType()) && (PkAesHeader.present || AesHeader.present)) return false;
  Timer.Suspend();
  std::vector<std::string> candidates;
  if (!Password.empty()) candidates.push_back(Password);
  for (const auto& p : Passwords)
    if (!p.empty()) candidates.push_back(p);
  // The cipher's header is read once and kept for every password tried: the traditional cipher's
  // 12 bytes, or the AES salt and verifier. (The volume of a split set may end inside it, and a
  // volume left behind is not read again.)
  const auto head_size = static_cast<std::int32_t>(AesStrength > 0 ? SALT_LENGTH(AesStrength) + PWD_VER_LENGTH : 12);
  std::vector<std::uint8_t> header;
  bool header_read = false;
  auto verify = [&](const std::string& pw) -> bool {
    if (pw.empty()) return false;
    if (!header_read) {
      header_read = true;
      header.resize(static_cast<std::size_t>(head_size));
      const std::int64_t got = AesStrength > 0 ? Stream.Read(header.data(), head_size)
                                               : ReadBlock(Stream, nullptr, header.data(), false, 0, 12, dtHeader);
      if (got != head_size) header.clear();
    }
    if (header.empty()) return false;
    if (AesStrength > 0) {
      TCustomMemoryStream32 kept;
      kept.SetPointer(header.data(), head_size);
      Context.AES = std::make_unique<TqrnAES>(&kept, nullptr);
      std::uint8_t used = 0;
      if (Context.AES->qrnDecryptInit(pw, static_cast<std::uint16_t>(AesStrength), used)) {
        Context.AES->SetInput(&Stream);  // the data and the code after them come from the entry
        return true;
      }
      Context.AES.reset();
      return false;
    }
    std::array<std::uint8_t, 24> buf{};
    std::copy(header.begin(), header.end(), buf.begin() + 12);
    return decrypt_pw(Context, buf, Flags, Crc, DosTime, pw);
  };
  bool ok = false;
  for (const auto& pw : candidates) {
    if (verify(pw)) {
      Password = pw;
      ok = true;
      break;
    }
  }
  if (!ok && OnGetPassword) {
    bool try_again = true;
    for (int attempt = 0; attempt < PasswordAttempts && !GetCancel(); ++attempt) {
      std::string pw = Password;
      TSeedKeyRecord hk = Context.HeadKeys.Start, dk = Context.DataKeys.Start;
      OnGetPassword(*this, FileName, pw, hk, dk, try_again);
      if (!try_again) {
        RaiseErrorStr(FileName, "User canceled", VolumeName, msg::InvalidPassword);
        break;
      }
      if (verify(pw)) {
        Password = pw;
        Passwords.insert(Passwords.begin(), pw);
        ok = true;
        break;
      }
      Context.Crc32Val = CRC_MASK;
      RaiseErrorStr(FileName, "", VolumeName, msg::InvalidPassword);
      Password.clear();
    }
  } else if (!ok && candidates.empty()) {
    RaiseErrorStr(FileName, "OnGetPassword", VolumeName, msg::RequiredEventNotAssigned);
  }
  if (!ok && entry_msg_id_ != msg::InvalidPassword) {
    // The entry's own report: its password was not found.
    entry_msg_id_ = msg::InvalidPassword;
    entry_msg_ = std::string(LoadStr(msg::InvalidPassword));
    entry_msg_ext_.clear();
  }
  Timer.Resume();
  return ok;
}

bool TCustomDClass::Open_OutFile(std::unique_ptr<TStream32>& OutStream) {
  OutStream.reset();
  switch (FileAccessMethod) {
    case faAppend: {
      // Onto the end of the named file, made when missing; never through a link, never into
      // anything but a regular file. A failed entry takes its bytes back (doOnEnd).
      if (FileName.empty()) return false;
      if (!MakeFolderInside(ParentOf(FileName))) {
        ReportFolderNotMade(FileName);
        return false;
      }
      const int fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd < 0) {
        output_errno_ = errno;
        return false;
      }
      struct stat st {};
      const off_t end = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_END) : -1;
      if (end < 0 || (append_fd_ = ::dup(fd)) < 0) {
        ::close(fd);
        return false;
      }
      append_size_ = end;
      OutStream = std::make_unique<TOwnedHandleStream>(fd);
      return true;
    }
    case faFile: {
      if (FileName.empty()) return false;
      const std::string folder = ParentOf(FileName);
      if (!MakeFolderInside(folder)) {
        ReportFolderNotMade(FileName);
        return false;
      }
      bool exists = false;
      if (!ReplaceableOutput(FileName, exists)) return false;
      target_existed_ = exists;
      std::string pattern = folder + "/.qrn-XXXXXX";
      const int fd = ::mkstemp(pattern.data());
      if (fd < 0) {
        output_errno_ = errno;
        return false;
      }
      temp_name_ = pattern;
      OutStream = std::make_unique<TOwnedHandleStream>(fd);
      return true;
    }
    case faMemoryStream: {
      if (!OutMemoryStream) return false;
      if (memory_target_) {
        TDecompMemoryStream::TStreamHeader h;
        h.DosDate = LocalHeader.DosDateTime();
        h.Size = Rec.UnpackedSize;
        h.Position = memory_target_->GetPosition();
        h.Name = StoredName_;
        memory_item_open_ = memory_target_->AddItem(h);
        return memory_item_open_;
      }
      return true;
    }
    case faUserStream:
      return OutUserStream != nullptr;
    default:
      return true;
  }
}

void TCustomDClass::CloseAndSetDate(std::unique_ptr<TStream32>& OutStream, std::uint32_t Attr, std::uint32_t DosDate,
                                    bool UnixMode) {
  if (!WriteToFile()) {
    FileName = StoredName_;
    return;
  }
  auto* h = dynamic_cast<THandleStream32*>(OutStream.get());
  if (h && h->Handle() >= 0) {
    mode_t mode = platform::NewFileMode();
    if (RestoreFileAttr) {
      const std::uint32_t unix_mode = Attr >> 16;
      // A link is written as a plain file holding its text: a link's own 0777 would make that
      // file writable by everyone, so only a regular file's permission bits are taken.
      const std::uint32_t type = unix_mode & 0170000;
      if (UnixMode && unix_mode != 0 && (type == 0100000 || type == 0))
        mode = unix_mode & 0777;  // no setuid, setgid or sticky bit
      else if (Attr & 1)
        mode &= ~static_cast<mode_t>(0222);
    }
    ::fchmod(h->Handle(), mode);
    if (const auto civil = DosToCivil(GetDateTime(DosDate))) {
      if (const auto t = LocalCivilToUnix(*civil)) {
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(*t);
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        ::futimens(h->Handle(), ts);
      }
    }
  }
  auto* owned = dynamic_cast<TOwnedHandleStream*>(OutStream.get());
  const bool closed = !owned || owned->Close();
  if (!Close_OutFile(OutStream) || !closed) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorClosingFile);
    FailEntry(true);
  }
}

void TCustomDClass::SetFolderDate(const std::string& Folder, std::uint32_t DosDate) {
  const auto civil = DosToCivil(GetDateTime(DosDate));
  if (!civil) return;
  const auto t = LocalCivilToUnix(*civil);
  if (!t) return;
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(*t);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  std::string path = Folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

void TCustomDClass::DiscardOutput() {
  if (!temp_name_.empty()) ::unlink(temp_name_.c_str());
  temp_name_.clear();
  EndAppend(false);
}

void TCustomDClass::EndAppend(bool Keep) {
  if (append_fd_ < 0) return;
  if (!Keep && ::ftruncate(append_fd_, append_size_) != 0) {
    // The file keeps the bytes it got; nothing more can be done about it here.
  }
  ::close(append_fd_);
  append_fd_ = -1;
}

std::string TCustomDClass::CPassword(bool Subtract, const std::string& Password, std::uint8_t Modifier) {
  std::string key = Password;
  for (char& c : key) {
    const auto b = static_cast<std::uint8_t>(c);
    c = static_cast<char>(Subtract ? b - Modifier : b + Modifier);
  }
  return key;
}

void TCustomDClass::DropMemoryItem() {
  if (memory_item_open_ && memory_target_) memory_target_->DropLast();
  memory_item_open_ = false;
}

bool TCustomDClass::doOnEnd(int CrcSize, std::uint32_t Crc) {
  if (ended_at_begin_) {
    ended_at_begin_ = false;
    return false;
  }
  entry_open_ = false;
  bool pass;
  if (GetCancel() || entry_failed_) {
    pass = false;
  } else if (CrcSize == 16) {
    pass = Crc == Context.Crc16Val || Crc == (Context.Crc16Val ^ 0xFFFFFFFFu);
  } else {
    pass = Crc == Context.Crc32Val || Crc == ~Context.Crc32Val;
  }
  if (!temp_name_.empty()) {
    if (pass) {
      if (::rename(temp_name_.c_str(), FileName.c_str()) != 0) {
        pass = false;
        RaiseErrorStr(FileName, "", VolumeName, msg::ErrorWritingToFile);
        ::unlink(temp_name_.c_str());
      }
    } else {
      bool exists = false;
      ReplaceableOutput(FileName, exists);
      // A damaged entry stays for salvage only where nothing of its name was before.
      const bool keep = !entry_discard_ && !GetCancel() && !target_existed_ && !exists;
      if (!keep || ::link(temp_name_.c_str(), FileName.c_str()) != 0) {
        // (link fails when the name appeared meanwhile: nothing is replaced)
      }
      ::unlink(temp_name_.c_str());
    }
    temp_name_.clear();
  }
  EndAppend(pass);
  // A failed entry leaves nothing in a memory target.
  if (!pass) DropMemoryItem();
  memory_item_open_ = false;
  if (!pass && entry_msg_id_ == 0) {
    entry_msg_id_ = GetCancel() ? msg::UserCanceled : msg::CrcCheckFailed;
    entry_msg_ = std::string(LoadStr(entry_msg_id_));
  }
  last_file_ = FileName;
  last_stored_ = StoredName_;
  const std::string& shown = WriteToFile() ? FileName : StoredName_;
  if (OnEnd)
    OnEnd(*this, shown, pass);
  else if (!pass && OnError)
    TZipCommon::RaiseErrorStr(shown, "", VolumeName, msg::CrcCheckFailed);
  return pass;
}

void TCustomDClass::AdjustProgress(const TInflateRec& R) {
  ArchiveBytesLeft -= R.UnpackedSize;
  doBranchProgress(R.UnpackedSize, R.UnpackedSize, TotalUnpackedSize);
}

}  // namespace kavelin::archive

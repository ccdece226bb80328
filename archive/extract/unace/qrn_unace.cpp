/*
 * Runs one ACE extraction or test by driving the ACE library and answering its callbacks. _Extract
 * sets g_running, sums the totals with its own header walk and hands the archive over; the
 * callbacks find the extractor through g_running, so two runs cannot overlap. FileStart settles an
 * entry's name and whether it is taken, progress blocks move the counters, and FileEnd puts a
 * renamed file in its place and ends the entry. Between those two calls a file that stood at the
 * library's name may wait under aside_, which RestoreAside must put back before library_name_
 * changes.
 */
#include "archive/extract/unace/qrn_unace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_wildcard.h"
#include "platform/datetime.h"

namespace kavelin::archive {

namespace fs = std::filesystem;
using namespace unacev2;

namespace {

// _Extract copies this set when it starts, so binding another one during a run affects only the
// next run.
AceLibrary g_bound = LinkedAceLibrary();

// The running extraction (one at a time): the library's callbacks reach it through this.
TUnACE* g_running = nullptr;
// Lent to the library for comments. The size it is told is one less than the array's, so the last
// byte stays zero.
char g_comment[8192];

// Size of both mask buffers, also told to the library as MaxFileBufSize so that it reads no
// further than they reach.
constexpr std::size_t kFileList = 0x2FFFF;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Little-endian: bytes 78 56 34 12 give 0x12345678. Each byte is widened before its shift, as
// shifting a promoted int by 24 could overflow its sign bit.
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// For host 3 the attributes are a Unix mode, whose type bits decide: 040755 & 0170000 is 040000, a
// folder. For other hosts the DOS directory bit 0x10 decides.
bool IsFolder(std::uint32_t host, std::uint32_t attr) {
  return host == 3 ? (attr & 0170000) == 0040000 : (attr & 0x10) != 0;
}

// Everything before the last separator ("" for a name at the root).
std::string FolderOf(const std::string& s) {
  const std::size_t p = s.find_last_of("\\/");
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string FilePartOf(const std::string& s) {
  const std::size_t p = s.find_last_of("\\/");
  return p == std::string::npos ? s : s.substr(p + 1);
}

// The masks as the library takes them: each followed by a carriage return, within the buffer.
std::vector<char> FileList(const std::vector<std::string>& masks) {
  std::vector<char> list(kFileList, 0);
  std::size_t at = 0;
  for (const std::string& m : masks) {
    if (m.empty()) continue;
    // Stops at the first mask that does not fit, dropping the later ones as well. The strict bound
    // leaves at least one zero byte after the last carriage return, which ends the list.
    if (at + m.size() + 1 >= kFileList) break;
    std::memcpy(list.data() + at, m.data(), m.size());
    at += m.size();
    list[at++] = '\r';
  }
  return list;
}

// Maps the library's error codes to the driver's messages; a code without a case of its own is
// reported as a read error.
int Report(int code) {
  switch (code) {
    case ACE_ERROR_OPEN: return msg::ErrorOpeningFile;
    case ACE_ERROR_READ: return msg::ErrorReadingFile;
    case ACE_ERROR_HEADER: return msg::BadFileHeader;
    case ACE_ERROR_DATA: return msg::BadBlock;
    case ACE_ERROR_CRC: return msg::CrcCheckFailed;
    case ACE_ERROR_VOLUME: return msg::BrokenMultiVolumeChain;
    case ACE_ERROR_MODE: return msg::UnsupportedCompressionMethod;
    case ACE_ERROR_PASSWORD: return msg::InvalidPassword;
    case ACE_ERROR_ENCIPHERED: return msg::PasswordProtected;
    case ACE_ERROR_WRITE: return msg::ErrorWritingToFile;
    case ACE_ERROR_FULL: return msg::DiskFull;
    case ACE_ERROR_NAME: return msg::InvalidFileName;
    case ACE_ERROR_USER: return msg::UserCanceled;
    default: return msg::ErrorReadingFile;
  }
}

}  // namespace

AceLibrary LinkedAceLibrary() { return {ACEInitDll, ACEReadArchiveData, ACEList, ACETest, ACEExtract}; }

void BindAceLibrary(const AceLibrary& Library) { g_bound = Library; }

// The library's four callbacks.
struct AceCallbacks {
  static std::uint32_t Info(ACEInfoRecord* r) {
    TUnACE* z = g_running;
    if (!z || !r) return ACE_ANSWER_CANCEL;
    if (z->GetCancel()) return ACE_ANSWER_CANCEL;
    // selected_count_ starts again at the archive's start and at each volume, which discards the
    // count GetArchiveTotals made. From then on it counts the files the library announces.
    switch (r->Code) {
      case ACE_INFO_START:
        if (r->StructureType >= 0 && r->StructureType <= 3) z->selected_count_ = 0;
        return ACE_ANSWER_OK;
      case ACE_INFO_VOLUME:
        z->selected_count_ = 0;
        return ACE_ANSWER_OK;
      case ACE_INFO_FILE:
        ++z->selected_count_;
        return ACE_ANSWER_OK;
      default:
        return ACE_ANSWER_NO;
    }
  }

  static std::uint32_t Error(ACEErrorRecord* r) {
    TUnACE* z = g_running;
    if (!z || !r) return ACE_ANSWER_CANCEL;
    // An error of the current entry is reported against its name, one of the archive against it.
    std::string name = z->GetArchiveFile();
    if (r->File) {
      // The entry is known by the address of the library's record, not by its name. For the entry
      // in progress the message uses FileName when writing, as the begin step may have renamed it,
      // and the stored name in a test.
      const bool current = z->selected_ && r->File == z->current_;
      name = current ? (z->WriteToFile() ? z->FileName : z->StoredName_) : std::string(r->File->SourceFileName);
    }
    z->RaiseErrorStr(name, r->Text ? r->Text : "", z->VolumeName, Report(r->Code));
    return ACE_ANSWER_CANCEL;
  }

  static std::uint32_t Request(ACERequestRecord* r) {
    TUnACE* z = g_running;
    if (!z || !r) return ACE_ANSWER_CANCEL;
    if (r->StructureType == ACE_STRUCT_ARCHIVE && r->Code == ACE_REQUEST_VOLUME) return z->VolumeRequest(*r);
    if (r->StructureType != ACE_STRUCT_FILE) return ACE_ANSWER_CANCEL;
    std::uint32_t answer = ACE_ANSWER_CANCEL;
    // Any overwrite mode but omOverwrite answers no, which makes the library pass over this file
    // and go on with the next.
    if (r->Code == ACE_REQUEST_OVERWRITE) {
      answer = z->OverwriteMode == omOverwrite ? ACE_ANSWER_OK : ACE_ANSWER_NO;
    } else if (r->Code == ACE_REQUEST_PASSWORD) {
      answer = z->PasswordRequest(*r);
    }
    // An accepted file keeps its stored folder but takes the current file name: StoredName_
    // "docs\a.txt" with FileName "/out/docs/b.txt" becomes "docs\b.txt".
    if (answer == ACE_ANSWER_OK) z->StoredName_ = FolderOf(z->StoredName_) + (FolderOf(z->StoredName_).empty() ? "" : "\\") + FilePartOf(z->FileName);
    return answer;
  }

  static std::uint32_t State(ACEStateRecord* r) {
    TUnACE* z = g_running;
    if (!z || !r) return ACE_ANSWER_CANCEL;
    switch (r->StructureType) {
      case ACE_STATE_FILE:
        if (z->GetCancel()) return ACE_ANSWER_CANCEL;
        // Only the start of a file needs work here; other codes of this state are let through.
        if (r->Code != ACE_STATE_FILE_START) return ACE_ANSWER_OK;
        return z->FileStart(*r);
      case ACE_STATE_PROGRESS: {
        if (z->GetCancel()) return ACE_ANSWER_CANCEL;
        if (!z->selected_) return ACE_ANSWER_OK;
        const auto n = static_cast<std::uint32_t>(r->BlockSize);
        // Only a test sends its blocks through the driver's output, since in an extraction the
        // library writes the file itself. A short write fails the entry, yet the library may go on
        // decoding, as the answer depends on cancelling alone.
        if (z->operation_ == ACE_OP_TEST && n) {
          if (z->WriteBlock(z->out_.get(), const_cast<std::uint8_t*>(r->Block), false, 0, n, dtData) != n)
            z->FailEntry(false);
        }
        // The library also sends an empty block, to ask whether a failed file may be kept. It has
        // nothing to count, and only a cancel answers no.
        if (n) {
          z->ArchiveBytesLeft -= n;
          z->processed_ += n;
          z->doBranchProgress(z->processed_, z->UnpackedSize, z->TotalUnpackedSize);
        }
        return z->GetCancel() ? ACE_ANSWER_CANCEL : ACE_ANSWER_OK;
      }
      case ACE_STATE_CRC:
        // A cancelled entry is ended too: it fails.
        if (z->selected_) z->FileEnd(*r);
        return z->GetCancel() ? ACE_ANSWER_CANCEL : ACE_ANSWER_OK;
      default:
        return z->GetCancel() ? ACE_ANSWER_CANCEL : ACE_ANSWER_OK;
    }
  }
};

TUnACE::TUnACE(ArchiveHost* host) : TUnBase(host) {}

// Puts back a file still waiting aside if the object goes away in the middle of an entry.
TUnACE::~TUnACE() { RestoreAside(); }

// A FileSpec that holds nothing but empty strings counts as no mask at all.
std::vector<std::string> TUnACE::Masks() const {
  // No mask: every file.
  for (const std::string& m : FileSpec)
    if (!m.empty()) return FileSpec;
  return {"*"};
}

// Decides what the library does with an entry: OK goes on with it, NO passes over it, CANCEL ends
// the run. selected_ becomes true only once the begin step has accepted the entry, so the progress
// and CRC callbacks ignore the others.
std::uint32_t TUnACE::FileStart(const ACEStateRecord& r) {
  const ACEFileData& d = *r.File;
  operation_ = r.Operation;
  selected_ = false;
  moved_ = false;
  made_folders_.clear();
  // Has to run before library_name_ is set for the new entry, because the waiting file goes back
  // to the old name.
  RestoreAside();
  const std::string name = d.SourceFileName;
  current_ = &d;
  // A listing only adds up totals and begins no entry, so nothing of the current entry's state is
  // set.
  if (r.Operation == ACE_OP_LIST) {
    if (CheckWildCard2(*this, name, Masks(), RecurseDirs, ExcludeSpec)) {
      TotalPackedSize += static_cast<std::int64_t>(d.PackedSize);
      TotalUnpackedSize += static_cast<std::int64_t>(d.Size);
      MaxFileDate = std::max(MaxFileDate, d.Time);
      ++selected_count_;
    }
    return ACE_ANSWER_OK;
  }
  StartEntry();
  StoredName_ = name;
  folder_ = d.Folder || IsFolder(d.Host, d.Attributes);
  CompressMethod = static_cast<std::uint16_t>(d.Quality);
  FileCRC = d.CRC32;
  PackedSize = static_cast<std::int64_t>(d.PackedSize);
  UnpackedSize = static_cast<std::int64_t>(d.Size);
  ExternalAttr = d.Attributes;
  HostOS = static_cast<std::uint8_t>(d.Host);
  dos_date_ = d.Time;
  attributes_ = d.Attributes;
  host_ = d.Host;
  processed_ = 0;
  FileDateTime = ConvertDate(d.Time);
  Encrypted = (d.HeaderFlags & ACE_FILE_ENCIPHERED) != 0;
  Rec = TInflateRec{static_cast<std::uint16_t>(d.HeaderFlags), static_cast<std::uint16_t>(d.Quality), PackedSize,
                    UnpackedSize, TotalUnpackedSize};
  if (r.Operation == ACE_OP_TEST) {
    // A test never calls SetFilename, so the masks are checked here.
    if (!CheckWildCard2(*this, name, Masks(), RecurseDirs, ExcludeSpec)) return ACE_ANSWER_NO;
    FileName = name;
    if (!doOnBegin(false)) return GetCancel() ? ACE_ANSWER_CANCEL : ACE_ANSWER_NO;
    // A folder has no data and needs no output. When the output cannot be opened the entry is
    // ended here, and the library gets NO, so FileEnd is not called for it.
    if (!folder_ && !Open_OutFile(out_)) {
      RaiseErrorStr(StoredName_, "", VolumeName, msg::ErrorOpeningFile);
      FailEntry(true);
      --FileCount;
      doOnEnd(32, 0);
      return ACE_ANSWER_NO;
    }
    selected_ = true;
    return ACE_ANSWER_OK;
  }
  // Extracting: the name the library writes is SetFilename's.
  if (!SetFilename(name)) {
    FailEntry(true);
    doOnEnd(32, 0);
    return ACE_ANSWER_NO;
  }
  // Must be read before doOnBegin, which may change FileName; comparing the two below shows
  // whether the file has to be moved. The library leaves OutputName empty for a folder or a
  // refused name, and FileName then stands in.
  library_name_ = d.OutputName[0] ? std::string(d.OutputName) : FileName;
  if (folder_ && !FileName.empty() && FileName.back() != '/') FileName += '/';
  if (!doOnBegin(false)) {
    AdjustProgress(Rec);
    return GetCancel() ? ACE_ANSWER_CANCEL : ACE_ANSWER_NO;
  }
  selected_ = true;
  if (folder_) return ACE_ANSWER_OK;
  struct stat st {};
  // Has to be read before the library writes, because doOnEnd_Local later uses it to tell a failed
  // entry's own output from an older file. lstat also counts a dangling link as something that
  // stood there.
  existed_ = ::lstat(FileName.c_str(), &st) == 0;
  moved_ = FileName != library_name_;
  if (moved_) {
    // The folders of the library's name that it will make, for their removal once the file moves.
    std::error_code ec;
    const fs::path base = fs::absolute(ExtractDir_, ec).lexically_normal();
    const fs::path own = fs::absolute(library_name_, ec).lexically_normal();
    // Climbs from the file's folder towards the extraction folder and stops at the first that
    // exists. With base "/x/" and "/x/a/b/f.txt", where only /x exists, it notes "/x/a/b" and then
    // "/x/a". The next step, "/x", differs from "/x/" as a path, so the length test is what ends
    // the loop.
    for (fs::path p = own.parent_path(); p != base && p.string().size() > base.string().size(); p = p.parent_path()) {
      if (::lstat(p.c_str(), &st) == 0) break;
      made_folders_.push_back(p.string());
    }
    // A file at the library's name is not the entry's to replace: it waits aside meanwhile.
    if (::lstat(library_name_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      // The waiting name lies in the same folder, so both renames stay within one file system.
      std::string aside = fs::path(library_name_).parent_path().string() + "/.qrn-keep-XXXXXX";
      const int fd = ::mkstemp(aside.data());
      // Without a place to wait, the older file could be replaced, so the entry fails before the
      // library writes anything.
      if (fd < 0) {
        RaiseErrorStr(FileName, "", VolumeName, msg::ErrorWritingToFile);
        FailEntry(true);
        --FileCount;
        selected_ = false;
        doOnEnd(32, 0);
        return ACE_ANSWER_NO;
      }
      ::close(fd);
      // mkstemp has already made an empty file under this name, so the rename replaces only that.
      // If the rename fails, the empty file is removed and aside_ stays empty, leaving
      // RestoreAside nothing to do.
      if (::rename(library_name_.c_str(), aside.c_str()) == 0) {
        aside_ = aside;
      } else {
        ::unlink(aside.c_str());
      }
    }
  }
  return ACE_ANSWER_OK;
}

// Can be called at any time, as an empty aside_ makes it do nothing. The rename replaces whatever
// stands at library_name_, so the library's own file must be gone by then. After a failure the
// file stays under its waiting name, which the error message gives.
void TUnACE::RestoreAside() {
  if (aside_.empty()) return;
  if (::rename(aside_.c_str(), library_name_.c_str()) != 0)
    RaiseErrorStr(library_name_, aside_, VolumeName, msg::ErrorWritingToFile);
  aside_.clear();
}

void TUnACE::FileEnd(const ACEStateRecord& r) {
  // Cleared first, so that an error raised from here on is no longer taken for one of the running
  // entry.
  selected_ = false;
  current_ = nullptr;
  out_.reset();
  // A cancelled entry counts as failed even when its CRC matched.
  bool result = r.CRCOk && !GetCancel();
  if (operation_ == ACE_OP_EXTRACT && folder_) {
    if (!result) FailEntry(false);
    EndFolderEntry(FileCRC);
    return;
  }
  if (operation_ == ACE_OP_TEST) {
    // 0x80 is the attribute value for which doOnEnd_Local leaves the permissions alone.
    doOnEnd_Local(result, 0x80);
    return;
  }
  if (moved_) {
    struct stat st {};
    // The library may have left no file, for instance when writing failed; then there is nothing
    // to move.
    if (::lstat(library_name_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The new name may lie in a folder of its own.
      MakeFolderInside(fs::path(FileName).parent_path().string());
      if (result) {
        try {
          // A move that returns false and one that throws count the same: the entry fails, and the
          // library's copy is removed so that it does not stay under a name the entry no longer
          // has.
          if (!TempFileMoveFile(FileName, true, library_name_)) result = false;
        } catch (...) {
          result = false;
        }
        if (!result) ::unlink(library_name_.c_str());
      } else {
        // A failed entry stays for salvage only where nothing of its name was.
        if (::lstat(FileName.c_str(), &st) != 0 && ::link(library_name_.c_str(), FileName.c_str()) != 0) {
        }
        ::unlink(library_name_.c_str());
      }
    }
    // Comes after the library's file has been moved or removed, since the file put back takes that
    // same name.
    RestoreAside();
    // The list runs deepest first and rmdir removes only empty folders. The first that cannot be
    // removed ends the loop, as its parents are then not empty either.
    for (const std::string& f : made_folders_)
      if (::rmdir(f.c_str()) != 0) break;
    made_folders_.clear();
  }
  doOnEnd_Local(result, attributes_);
}

void TUnACE::doOnEnd_Local(bool Result, std::uint32_t Attributes) {
  if (!Result) FailEntry(false);
  struct stat st {};
  // The entry's output: what passed, or a failed one that stands where nothing stood.
  const bool ours = WriteToFile() && !folder_ && (Result || (!existed_ && ::lstat(FileName.c_str(), &st) == 0));
  if (ours) {
    // Mode and date are set through one descriptor, so both reach the same file. O_NOFOLLOW
    // refuses a link at the name, and O_NONBLOCK keeps a FIFO there from blocking the open.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (RestoreFileAttr && Attributes != 0x80) {
          const std::uint32_t type = Attributes & 0170000;
          // A Unix mode is used only for a regular file or when its type bits are missing: 0100644
          // gives 0644. For other hosts only the read-only bit counts, which turns 0644 into 0444.
          if (host_ == 3 && (type == 0100000 || type == 0))
            ::fchmod(fd, Attributes & 0777);  // no setuid, setgid or sticky bit
          else if (host_ != 3 && (Attributes & 1))
            ::fchmod(fd, st.st_mode & 0777 & ~0222);
        }
        // A date that cannot be converted leaves the file's time as it is.
        if (const auto civil = DosToCivil(GetDateTime(dos_date_))) {
          if (const auto t = LocalCivilToUnix(*civil)) {
            struct timespec ts[2];
            ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(*t);
            ts[0].tv_nsec = ts[1].tv_nsec = 0;
            ::futimens(fd, ts);
          }
        }
      }
      ::close(fd);
    }
  }
  // The library checked the CRC: the driver's end step takes its result.
  Context.Crc32Val = FileCRC;
  doOnEnd(32, FileCRC);
}

std::uint32_t TUnACE::VolumeRequest(ACERequestRecord& r) {
  if (!OnNextVolume) {
    RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
    return ACE_ANSWER_CANCEL;
  }
  const auto number = static_cast<std::int32_t>(r.VolumeNumber);
  // VolumeName is the volume in use so far and is replaced by the next one's name, so each request
  // builds on the one before.
  VolumeName = GetNextVolumeName(VolumeName, number - 1);
  if (!GetNextVolume(VolumeName, number)) return ACE_ANSWER_CANCEL;
  if (r.VolumeName && r.VolumeNameSize) {
    // A longer name is cut so that the closing zero fits: a buffer of 260 takes at most 259
    // characters.
    const std::size_t n = std::min(VolumeName.size(), r.VolumeNameSize - 1);
    std::memcpy(r.VolumeName, VolumeName.data(), n);
    r.VolumeName[n] = 0;
  }
  volume_number_ = number;
  std::error_code ec;
  if (!fs::exists(VolumeName, ec)) return ACE_ANSWER_NO;
  // The totals are taken again from the new volume alone; the rest of a file begun earlier is left
  // out there.
  return GetArchiveTotals(VolumeName) ? ACE_ANSWER_OK : ACE_ANSWER_CANCEL;
}

std::uint32_t TUnACE::PasswordRequest(ACERequestRecord& r) {
  if (!OnGetPassword) {
    RaiseErrorStr(FileName, "OnGetPassword", VolumeName, msg::RequiredEventNotAssigned);
    return ACE_ANSWER_CANCEL;
  }
  try {
    // The clock stands still while the caller is asked, so each way out of this block has to
    // resume it.
    Timer.Suspend();
    for (std::int32_t attempt = 1; attempt <= PasswordAttempts; ++attempt) {
      bool try_again = true;
      TSeedKeyRecord hk = DUMMY_KEYS, dk = DUMMY_KEYS;
      OnGetPassword(*this, FileName, Password, hk, dk, try_again);
      if (!try_again || GetCancel()) {
        RaiseErrorStr(FileName, "", VolumeName, msg::InvalidPassword);
        Timer.Resume();
        return ACE_ANSWER_CANCEL;
      }
      // An empty password uses up an attempt. With three attempts, three empty answers raise the
      // error once, at the third, and the request is cancelled.
      if (Password.empty()) {
        if (attempt == PasswordAttempts) RaiseErrorStr(FileName, "", VolumeName, msg::PasswordFailed);
        continue;
      }
      const std::size_t n = r.Password && r.PasswordSize ? std::min(Password.size(), r.PasswordSize - 1) : 0;
      if (r.Password && r.PasswordSize) {
        std::memcpy(r.Password, Password.data(), n);
        r.Password[n] = 0;
      }
      Timer.Resume();
      return ACE_ANSWER_OK;
    }
    Timer.Resume();
    return ACE_ANSWER_CANCEL;
  } catch (...) {
    Timer.Resume();
    // Clears the buffer so that a password copied before the exception is not used.
    if (r.Password && r.PasswordSize) r.Password[0] = 0;
    return ACE_ANSWER_NO;
  }
}

bool TUnACE::GetArchiveTotals(const std::string& ArchiveName) {
  try {
    TFileStream32 f(ArchiveName, fmOpenRead | fmShareDenyWrite);
    if (f.Handle() < 0) {
      RaiseErrorStr(ArchiveName, "", ArchiveName, msg::ErrorOpeningFile);
      return false;
    }
    TotalPackedSize = TotalUnpackedSize = 0;
    selected_count_ = 0;
    // The offset applies only to the archive the run began with; its other volumes start at byte
    // 0.
    const std::int64_t start = ArchiveName == GetArchiveFile() && OffsetStart > 0 ? OffsetStart : 0;
    const std::int64_t size = f.GetSize();
    std::uint8_t main[31] = {};
    f.SetPosition(start);
    if (f.Read(main, sizeof main) < 17) return true;  // the library reports what is wrong
    // Offsets here count from the header's CRC field, four bytes earlier than the library's: host
    // byte 12 there is byte 16 here.
    const std::uint32_t host = main[16];
    // The size field leaves out the four bytes before the type, so a main header of size 40 at 0
    // puts the next one at 44.
    std::int64_t pos = start + 4 + U16(main + 2);
    const std::vector<std::string> masks = Masks();
    std::set<std::string> folders, holding;
    std::string name;
    while (pos < size) {
      std::uint8_t h[35];
      f.SetPosition(pos);
      if (f.Read(h, sizeof h) != sizeof h || h[4] != 1) break;
      const std::uint16_t head = U16(h + 2);
      // The fixed fields take 31 bytes. A smaller size would make head - 31u below wrap round to a
      // huge name length.
      if (head < 31) break;
      // The name within its header.
      const std::size_t nl = std::min<std::size_t>({U16(h + 33), head - 31u, kNameChars - 1u});
      name.assign(nl, '\0');
      if (f.Read(name.data(), static_cast<std::int32_t>(nl)) != static_cast<std::int32_t>(nl)) break;
      name.resize(std::min(name.find('\0'), name.size()));
      const std::uint16_t flags = U16(h + 5);
      const std::uint32_t packed = U32(h + 7), unpacked = U32(h + 11), dos = U32(h + 15), attr = U32(h + 19);
      if (IsFolder(host, attr)) {
        if (WriteToFile() && CreateStoredDirs && CheckWildCard2(*this, name, masks, RecurseDirs, ExcludeSpec))
          folders.insert(name);
      } else {
        // Notes only the direct parent, and does so for unselected files too. A folder that holds
        // nothing but other folders is therefore still made below.
        holding.insert(FolderOf(name));
        // The rest of a file begun in an earlier volume was counted with that volume's header.
        if (!(flags & ACE_FILE_FROM_PREVIOUS) && CheckWildCard2(*this, name, masks, RecurseDirs, ExcludeSpec)) {
          TotalPackedSize += packed;
          TotalUnpackedSize += unpacked;
          ++selected_count_;
          MaxFileDate = std::max(MaxFileDate, dos);
        }
      }
      // Summed in 64 bits, so a packed size near 4 GiB cannot wrap the position back into the
      // archive.
      pos += 4 + static_cast<std::int64_t>(head) + packed;
    }
    ArchiveBytesLeft = TotalUnpackedSize;
    // The folders that hold no files: the library makes only those of the files it writes.
    for (const std::string& folder : folders) {
      if (holding.count(folder)) continue;
      std::string path;
      if (OutputPathUnder(ExtractDir_, folder + "\\", UseStoredDirs, path)) MakeFolderInside(path);
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TUnACE::_Extract(TStream32&) {
  g_running = this;
  selected_count_ = 0;
  selected_ = moved_ = false;
  VolumeLetter = 'c';
  VolumeName = GetArchiveFile();
  ProgressProc(0, 0);
  const AceLibrary lib = g_bound;
  const std::string archive = GetArchiveFile();
  if (!lib.InitDll || !lib.ReadArchiveData || !lib.List || !lib.Test || !lib.Extract) {
    RaiseErrorStr(archive, "", archive, msg::ErrorLoadingAceLib);
    g_running = nullptr;
    return;
  }
  // The library refuses an empty destination, so the current folder is the last resort.
  if (WriteToFile() && ExtractDir_.empty()) {
    SetExtractDir("");
    std::error_code ec;
    if (ExtractDir_.empty()) ExtractDir_ = fs::current_path(ec).string() + "/";
  }
  // Without masks the list is "*" alone.
  std::vector<char> list = FileList(FileSpec);
  // The buffer is filled with zeros, so the single star is already a complete list.
  if (list[0] == 0) list[0] = '*';
  const std::vector<char> excludes = FileList(ExcludeSpec);
  // This string and both lists must outlive the library call, as only pointers to them are passed.
  std::string temp = ReadTempDir().substr(0, 255);
  ACEInitDllStruc init;
  init.Obj = this;
  init.MaxArchiveTestBytes = 0x1FFFF;
  init.MaxFileBufSize = kFileList;
  init.CommentBuf = g_comment;
  init.CommentBufSize = sizeof g_comment - 1;
  init.TempDir = temp.c_str();
  init.InfoCallbackProc = AceCallbacks::Info;
  init.ErrorCallbackProc = AceCallbacks::Error;
  init.RequestCallbackProc = AceCallbacks::Request;
  init.StateCallbackProc = AceCallbacks::State;
  try {
    if (lib.InitDll(&init) == ACE_ERROR_NOERROR && GetArchiveTotals(VolumeName)) {
      ACEFilesStruc files;
      files.SourceDir = "";
      files.FileList = list.data();
      files.ExcludeList = excludes.data();
      files.FullMatch = -1;
      files.RecurseDirs = RecurseDirs;
      // -1 lets the library search for the main header; any other value is taken as its exact
      // place.
      files.StartOffset = OffsetStart > 0 ? OffsetStart : -1;
      if (WriteToFile()) {
        ACEExtractStruc x;
        x.Files = files;
        x.DestinationDir = ExtractDir_.c_str();
        x.ExcludePath = UseStoredDirs ? 0 : -1;
        // May be empty; the library then asks for a password at each enciphered file.
        x.DecryptPassword = Password.c_str();
        lib.Extract(archive.c_str(), &x);
      } else {
        ACETestStruc t;
        t.Files = files;
        t.DecryptPassword = Password.c_str();
        lib.Test(archive.c_str(), &t);
      }
    } else {
      RaiseErrorStr(archive, "", archive, msg::ErrorLoadingAceLib);
    }
  } catch (...) {
    // The entries done so far stay done.
  }
  // Also reached after an exception, which may have struck between an entry's start and its end.
  RestoreAside();
  out_.reset();
  selected_ = false;
  g_running = nullptr;
}

}  // namespace kavelin::archive

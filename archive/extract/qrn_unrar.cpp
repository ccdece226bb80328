#include "archive/extract/qrn_unrar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_quarn.h"
#include "archive/engine/qrn_volumes.h"
#include "archive/engine/qrn_wildcard.h"

namespace kavelin::archive {

namespace fs = std::filesystem;
using namespace unrar;

namespace {

// The library's functions, or the stand-ins bound when it is missing.
HANDLE NoOpen(RAROpenArchiveDataEx* d) {
  if (d) d->OpenResult = ERAR_EOPEN;
  return nullptr;
}
int NoClose(HANDLE) { return 0; }
int NoReadHeader(HANDLE, RARHeaderDataEx*) { return ERAR_BAD_DATA; }
int NoProcess(HANDLE, int, const char*, const char*) { return ERAR_BAD_ARCHIVE; }
void NoSetCallback(HANDLE, UNRARCALLBACK, std::intptr_t) {}

HANDLE (*pOpen)(RAROpenArchiveDataEx*) = RAROpenArchiveEx;
int (*pClose)(HANDLE) = RARCloseArchive;
int (*pReadHeader)(HANDLE, RARHeaderDataEx*) = RARReadHeaderEx;
int (*pProcess)(HANDLE, int, const char*, const char*) = RARProcessFile;
void (*pSetCallback)(HANDLE, UNRARCALLBACK, std::intptr_t) = RARSetCallback;

// The running extraction (one at a time).
TUnRar* g_running = nullptr;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The engine's form of a stored name: '\' separators.
std::string EngineName(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::uint32_t EntryAttributes(unsigned host, unsigned attr) {
  if (host == 3) return (attr & 0x4000) ? 0x10 : 0x20;
  return attr;
}

}  // namespace

bool IsUNRARDLLAvailable = true;

void BindRarLibrary(bool Available) {
  IsUNRARDLLAvailable = Available;
  pOpen = Available ? RAROpenArchiveEx : NoOpen;
  pClose = Available ? RARCloseArchive : NoClose;
  pReadHeader = Available ? RARReadHeaderEx : NoReadHeader;
  pProcess = Available ? RARProcessFile : NoProcess;
  pSetCallback = Available ? RARSetCallback : NoSetCallback;
}

int RARGetDllVersion() { return IsUNRARDLLAvailable ? unrar::RARGetDllVersion() : -1; }

bool THighFileSizes::AddItem(const std::string& Name, std::size_t Length, const TRarHugeFile& Record) {
  records_.push_back(Record);
  names_.push_back(Name.substr(0, std::min<std::size_t>(Length, 1023)));
  return true;
}

// The library's callback: volume changes and processed data.
struct RarCallback {
  static int Call(unsigned msg, std::intptr_t, std::intptr_t p1, std::intptr_t p2) {
    TUnRar* r = g_running;
    if (!r) return -1;
    switch (msg) {
      case UCM_CHANGEVOLUME: {
        auto* name = reinterpret_cast<char*>(p1);
        std::string volume = name;
        // A refused or missing volume breaks the chain: the entry fails with that, and the
        // extraction is not cancelled by it.
        if (!r->AskVolume(volume, ++r->volume_number_)) {
          r->ProgressProc(100, 100);
          return -1;
        }
        r->VolumeName = volume;
        std::strncpy(name, volume.c_str(), kNameChars - 1);
        name[kNameChars - 1] = 0;
        return 0;
      }
      case UCM_PROCESSDATA: {
        if (r->GetCancel()) return -1;
        const auto n = static_cast<std::uint32_t>(p2);
        if (r->ArchiveBytesLeft == 0) {
          r->ProgressProc(0, 0);
          r->ArchiveBytesLeft = r->selection_left_;
        }
        if (r->operation_ == 1 || r->operation_ == 2) {
          // A write that fails (reported by the write step, which raises for a full disk) ends
          // the entry, not the library's walk.
          std::uint32_t w = 0;
          try {
            w = r->WriteBlock(r->out_.get(), reinterpret_cast<void*>(p1), false, 32, n, dtData);
          } catch (const E_RAISE&) {
          }
          if (w != n) {
            r->write_failed_ = true;
            return -1;
          }
          r->entry_left_ -= n;
          r->selection_left_ -= n;
          r->ArchiveBytesLeft -= n;
          r->doBranchProgress(r->UnpackedSize - r->entry_left_, r->UnpackedSize, r->TotalUnpackedSize);
        }
        return 0;
      }
      default:
        return -1;  // passwords: the library cannot decipher
    }
  }
};

TUnRar::TUnRar(ArchiveHost* host) : TUnBase(host) {}

bool TUnRar::AskVolume(std::string& Volume, std::int32_t Number) {
  if (Number > 999) return false;
  bool exists = fs::exists(Volume);
  if (!OnNextVolume) return exists;
  do {
    bool cancel = false;
    OnNextVolume(*this, Volume, Number, exists, cancel);
    if (cancel || Volume.empty()) return false;
    exists = fs::exists(Volume);
  } while (!exists);
  return true;
}

int TUnRar::OutProcessFileError(int Code) const {
  switch (Code) {
    case ERAR_END_ARCHIVE: return msg::EofNotFound;
    case ERAR_NO_MEMORY: return msg::OutOfMemory;
    case ERAR_BAD_DATA: return msg::BadBlock;
    case ERAR_BAD_ARCHIVE:
    case ERAR_UNKNOWN_FORMAT: return msg::InvalidArcTypeForOperation;
    case ERAR_EOPEN: return msg::ErrorOpeningFile;
    case ERAR_ECREATE:
    case ERAR_EWRITE: return msg::ErrorWritingToFile;
    case ERAR_ECLOSE: return msg::ErrorClosingFile;
    case ERAR_EREAD: return msg::ErrorReadingFile;
    case ERAR_UNKNOWN: return msg::BrokenMultiVolumeChain;
    case ERAR_MISSING_PASSWORD: return msg::InvalidPassword;
    default: return 0;
  }
}

void TUnRar::_Extract(TStream32&) {
  list_.INIT();
  if (!IsUNRARDLLAvailable) {
    RaiseErrorStr(GetArchiveFile(), "", GetArchiveFile(), msg::RarLibNotFound);
    return;
  }
  g_running = this;
  written_.clear();
  // A set is read from its first volume when it is there, whichever volume was chosen. Without
  // it, what the chosen volume holds is extracted and the set is reported as broken.
  const TRarSetPlace place = RarSetPlace(GetArchiveFile());
  set_volume_ = place.Volume;
  walk_problem_ = 0;
  try {
    RunExtraction(place.FirstFound ? place.First : GetArchiveFile(), !WriteToFile());
  } catch (...) {
    // The entries done so far stay done.
  }
  if (place.Later && !place.FirstFound)
    RaiseErrorStr(GetArchiveFile(), fs::path(place.First).filename().string(), GetArchiveFile(),
                  msg::BrokenMultiVolumeChain);
  if (walk_problem_ != 0) RaiseErrorStr(GetArchiveFile(), "", GetArchiveFile(), walk_problem_);
  g_running = nullptr;
  out_.reset();
  DiscardOutput();
  list_.DONE();
}

bool TUnRar::GetTotalSize(const std::string& Volume) {
  TotalPackedSize = TotalUnpackedSize = 0;
  selection_left_ = 0;
  FileCount = 0;
  entry_index_ = 0;
  list_.CLEAR_LIST();
  solid_ = false;
  totals_known_ = true;
  // A regular file only: a FIFO under the name would block the read.
  const int fd = ::open(Volume.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    RaiseErrorStr(Volume, "", Volume, msg::ErrorOpeningFile);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    RaiseErrorStr(Volume, "", Volume, msg::ErrorOpeningFile);
    return false;
  }
  bool rar5 = false;
  const std::int64_t start = RARFindSignature(fd, &rar5);
  const std::int64_t size = ::lseek(fd, 0, SEEK_END);
  auto pread_all = [&](std::int64_t at, void* buf, std::size_t n) {
    return at >= 0 && ::pread(fd, buf, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  walk_selected_.clear();
  auto select = [&](const std::string& name, bool folder, bool continued, std::int64_t packed, std::int64_t unpacked,
                    std::uint32_t dos) {
    if (folder || !CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) return;
    ++FileCount;
    walk_selected_.push_back(EngineName(name));
    // The rest of a file begun in a volume before this one (read first only when that volume is
    // missing): it is reported, not extracted, and adds nothing to the totals.
    if (continued) return;
    selection_left_ += unpacked;
    TotalUnpackedSize += unpacked;
    TotalPackedSize += packed;
    MaxFileDate = std::max(MaxFileDate, dos);
  };
  if (start < 0) {
    RaiseErrorStr(Volume, "", Volume, msg::ErrorReadingFile);
    return false;
  }
  if (rar5) {
    // An archive encryption header first: everything after it is enciphered.
    std::uint8_t h[16];
    if (pread_all(start + 8, h, sizeof h) && h[5] == 4) {
      RaiseErrorStr(Volume, kEncryptedText, Volume, msg::PasswordProtected);
      return false;
    }
    // The entries through the catalogue's RAR 5 reader.
    TQuarn q;
    q.FileSpec = {"*"};
    q.RecurseDirs = true;
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) {
      TRarHugeFile rec;
      rec.HighPackSize = static_cast<std::uint32_t>(static_cast<std::uint64_t>(q.PackedSize) >> 32);
      rec.HighUnpSize = static_cast<std::uint32_t>(static_cast<std::uint64_t>(q.UnpackedSize) >> 32);
      list_.AddItem(q.FileName, q.FileName.size(), rec);
      select(q.FileName, q.IsFolder, false, q.PackedSize, q.UnpackedSize, q.GetDateTime(0));
    };
    q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      if (walk_problem_ == 0 && code != msg::UserCanceled) walk_problem_ = code;
    };
    q.SetArchiveFile(Volume);
    q.Activate();
    // A volume whose entries the catalogue names only with the whole set: the library tells.
    totals_known_ = list_.Count() > 0;
    return true;
  }
  std::uint8_t main[13];
  if (!pread_all(start + 7, main, sizeof main)) {
    RaiseErrorStr(Volume, "", Volume, msg::ErrorReadingFile);
    return true;
  }
  const std::uint16_t main_flags = U16(main + 3);
  solid_ = main_flags & 0x08;
  if (main_flags & 0x80) {
    RaiseErrorStr(Volume, kEncryptedText, Volume, msg::PasswordProtected);
    return false;
  }
  std::int64_t pos = start + 7 + U16(main + 5);
  std::vector<std::uint8_t> h;
  while (pos + 7 <= size) {
    std::uint8_t b[7];
    if (!pread_all(pos, b, 7)) break;
    const std::uint8_t type = b[2];
    const std::uint16_t flags = U16(b + 3), head = U16(b + 5);
    // A header that cannot hold itself would loop or read outside: the walk ends as damaged.
    if (head < 7 || ((type == 0x74 || type == 0x7A) && head < 32) || ((flags & 0x8000) && head < 11)) {
      RaiseErrorStr(Volume, "", Volume, msg::ErrorReadingFile);
      break;
    }
    if (type == 0x75) {
      pos += head;
      continue;
    }
    if (!(flags & 0x8000) && type != 0x74 && type != 0x7A) break;
    h.resize(head);
    if (!pread_all(pos, h.data(), head)) break;
    std::uint64_t packed = U32(&h[7]);
    if (type == 0x74 && !(flags & 0x4000)) {
      std::uint64_t unpacked = U32(&h[11]);
      TRarHugeFile rec;
      std::size_t at = 32;
      if (flags & 0x100) {
        if (head < 40) break;
        rec.HighPackSize = U32(&h[32]);
        rec.HighUnpSize = U32(&h[36]);
        packed |= static_cast<std::uint64_t>(rec.HighPackSize) << 32;
        unpacked |= static_cast<std::uint64_t>(rec.HighUnpSize) << 32;
        at = 40;
      }
      const std::size_t name_len = std::min<std::size_t>(U16(&h[26]), head - at);
      const std::string raw(reinterpret_cast<const char*>(&h[at]), name_len);
      const std::string name = (flags & 0x200) ? DecodeRarFileName(raw, name_len) : _OemToCharFilter(raw, TranslateOemChar);
      list_.AddItem((flags & 0x200) ? name : std::string(), name.size(), rec);
      const std::uint32_t attr = EntryAttributes(h[15], U32(&h[28]));
      const bool folder = (flags & 0xE0) == 0xE0 || (attr & 0x10);
      select(name, folder, flags & 0x01, static_cast<std::int64_t>(packed), static_cast<std::int64_t>(unpacked),
             U32(&h[20]));
    } else if (type != 0x74 && (flags & 0x8000) && type != 0x7A) {
      packed = U32(&h[7]);
    }
    pos += head + static_cast<std::int64_t>(packed);
  }
  return true;
}

void TUnRar::RunExtraction(const std::string& Archive, bool Test) {
  VolumeName = Archive;
  volume_number_ = 0;
  if (!GetTotalSize(Archive)) return;
  // The walk sees one volume's entries: in a set, the selection may lie in a later volume.
  if (totals_known_ && !set_volume_ && TotalPackedSize == 0 && FileCount == 0) {
    RaiseErrorStr(Archive, "", Archive, msg::NothingToDo);
    return;
  }
  // From here FileCount counts the entries extracted, as the driver's begin step counts them.
  FileCount = 0;
  std::vector<char> comment(16384);
  RAROpenArchiveDataEx open{};
  open.ArcName = Archive.c_str();
  open.OpenMode = RAR_OM_EXTRACT;
  open.CmtBuf = comment.data();
  open.CmtBufSize = static_cast<unsigned>(comment.size());
  HANDLE h = pOpen(&open);
  if (!h) {
    if (open.OpenResult == ERAR_MISSING_PASSWORD)
      RaiseErrorStr(Archive, kEncryptedText, Archive, msg::PasswordProtected);
    else
      RaiseErrorStr(Archive, "", Archive, OutProcessFileError(open.OpenResult ? open.OpenResult : ERAR_EOPEN));
    return;
  }
  // A failure raised inside the walk (a full disk) ends it; the archive is closed all the same.
  struct Closer {
    HANDLE h;
    ~Closer() { pClose(h); }
  } closer{h};
  solid_ = solid_ || (open.Flags & ROADF_SOLID);
  const bool rar5 = open.Flags & ROADF_RAR5;
  pSetCallback(h, RarCallback::Call, reinterpret_cast<std::intptr_t>(&Test));
  auto header = std::make_unique<RARHeaderDataEx>();
  header->CmtBuf = comment.data();
  header->CmtBufSize = static_cast<unsigned>(comment.size());
  int r = pReadHeader(h, header.get());
  if (r != ERAR_SUCCESS) {
    RaiseErrorStr(Archive, "", Archive, msg::BadFileHeader);
    return;
  }
  ArchiveBytesLeft = 0;
  reached_ = 0;
  bool stop = false;
  // The report that stopped the run, which the selected files after it are skipped with.
  int stop_code = 0;
  std::string stop_text;
  auto halt = [&](int code, const std::string& text) {
    stop = true;
    stop_code = code;
    stop_text = text;
  };
  while (!GetCancel() && !stop) {
    const RARHeaderDataEx& d = *header;
    operation_ = 0;
    // RAR 5 names are UTF-8; RAR 4 ones are OEM, or carry their Unicode form after a NUL.
    const std::string raw(d.FileName, d.FileNameSize);
    const std::string name = rar5 ? EngineName(raw)
                             : (d.Flags & RHDF_UNICODE) ? EngineName(DecodeRarFileName(raw, raw.size()))
                                                        : EngineName(_OemToCharFilter(raw, TranslateOemChar));
    StoredName_ = name;
    const std::uint32_t attr = EntryAttributes(d.HostOS, d.FileAttr);
    const bool folder = (d.Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY || (attr & 0x10);
    const bool selected = CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec);
    UnpackedSize = static_cast<std::int64_t>(d.UnpSize);
    PackedSize = static_cast<std::int64_t>(d.PackSize);
    entry_left_ = UnpackedSize;
    FileCRC = d.FileCRC;
    ExternalAttr = attr;
    HostOS = static_cast<std::uint8_t>(d.HostOS);
    int result = ERAR_SUCCESS;
    if (selected && !folder) ++reached_;
    if (d.Flags & RHDF_SPLITBEFORE) {
      // The rest of a file whose start lies in a volume before the one read first, which is
      // missing: it cannot be extracted.
      if (selected && !folder) {
        StartEntry();
        StoredName_ = FileName = name;
        RaiseErrorStr(name, "", VolumeName, msg::BrokenMultiVolumeChain);
        FailEntry(true);
        doOnEnd(32, 0);
      }
      pProcess(h, RAR_SKIP, nullptr, nullptr);
    } else if (folder || !selected) {
      if (folder && CreateStoredDirs && WriteToFile() &&
          CheckWildCard2(*this, name + "\\", FileSpec, RecurseDirs, ExcludeSpec) && SetFilename(name)) {
        MakeFolderInside(FileName);
      }
      result = pProcess(h, RAR_TEST, nullptr, nullptr);
      if (result != ERAR_SUCCESS && result != ERAR_UNKNOWN_FORMAT && result != ERAR_MISSING_PASSWORD) {
        RaiseErrorStr(StoredName_, "", VolumeName, OutProcessFileError(result));
        halt(OutProcessFileError(result), StoredName_);
      }
    } else {
      StartEntry();
      StoredName_ = name;
      if (WriteToFile()) {
        if (!SetFilename(name)) {
          FailEntry(true);
          doOnEnd(32, 0);
          pProcess(h, RAR_SKIP, nullptr, nullptr);
          goto next;
        }
      } else {
        FileName = name;
      }
      FileDateTime = ConvertDate(d.FileTime);
      Rec = TInflateRec{0, 0, PackedSize, UnpackedSize, TotalUnpackedSize};
      if (d.Flags & RHDF_ENCRYPTED) {
        // Nothing is written and no password asked: the decoder cannot decipher.
        RaiseErrorStr(FileName, kEncryptedText, VolumeName, msg::PasswordProtected);
        FailEntry(true);
        doOnEnd(32, 0);
        pProcess(h, RAR_SKIP, nullptr, nullptr);
        if (solid_) halt(msg::PasswordProtected, name);
        goto next;
      }
      if (!doOnBegin(false)) {
        if (GetCancel()) {
          doOnEnd(32, 0);
          break;
        }
        result = pProcess(h, RAR_TEST, nullptr, nullptr);
        if (result != ERAR_SUCCESS && result != ERAR_UNKNOWN_FORMAT) {
          RaiseErrorStr(StoredName_, "", VolumeName, OutProcessFileError(result));
          halt(OutProcessFileError(result), name);
        }
        goto next;
      }
      if (!Open_OutFile(out_)) {
        RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
        FailEntry(true);
        --FileCount;
        doOnEnd(32, 0);
        pProcess(h, RAR_SKIP, nullptr, nullptr);
        goto next;
      }
      Context.Crc32Val = CRC_MASK;
      std::uint32_t expect = d.FileCRC;
      if (d.RedirType == REDIR_HARDLINK) {
        // A copy of the target, when this run wrote it.
        const std::string target = EngineName(WideToUtf8(d.RedirName));
        pProcess(h, RAR_SKIP, nullptr, nullptr);
        auto it = written_.find(target);
        std::ifstream in;
        if (it != written_.end()) in.open(it->second, std::ios::binary);
        if (!in) {
          RaiseErrorStr(FileName, target, VolumeName, msg::InvalidFileName);
          FailEntry(true);
          --FileCount;
        } else {
          std::vector<char> buf(1 << 16);
          operation_ = Test ? 1 : 2;
          while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
            const auto n = static_cast<std::uint32_t>(in.gcount());
            WriteBlock(out_.get(), buf.data(), false, 32, n, dtData);
          }
          expect = ~Context.Crc32Val;
        }
      } else {
        operation_ = Test ? 1 : 2;
        write_failed_ = false;
        result = pProcess(h, RAR_TEST, nullptr, nullptr);
        operation_ = 0;
        expect = d.FileCRC;  // a split entry's is known after its last part
        if (d.FileCRC == 0 && d.UnpVer >= 50) expect = ~Context.Crc32Val;  // no CRC stored: the library checked its hash
        if (d.RedirType != REDIR_NONE && d.UnpVer >= 50) expect = ~Context.Crc32Val;  // link text: no CRC of it
        if (write_failed_) {
          // Reported by the write step, which counted the entry off (a full disk, all of them).
          FailEntry(true);
        } else if (result != ERAR_SUCCESS) {
          RaiseErrorStr(FileName, "", VolumeName, OutProcessFileError(result));
          // Unsupported compression leaves nothing and the run goes on, unless the archive is solid.
          FailEntry(true);
          if (result != ERAR_UNKNOWN_FORMAT || solid_) halt(OutProcessFileError(result), name);
          --FileCount;
        }
      }
      // A Unix host's attributes are its mode (kept & 0777 by the driver).
      CloseAndSetDate(out_, d.HostOS == 3 ? d.FileAttr << 16 : attr, d.FileTime, d.HostOS == 3);
      out_.reset();
      if (doOnEnd(32, expect) && WriteToFile()) written_[name] = FileName;
    }
  next:
    if (stop || GetCancel()) break;
    ++entry_index_;
    r = pReadHeader(h, header.get());
    if (r != ERAR_SUCCESS) {
      if (r != ERAR_END_ARCHIVE) {
        RaiseErrorStr(VolumeName, "", VolumeName, OutProcessFileError(r));
        halt(OutProcessFileError(r), "");
      }
      break;
    }
  }
  // The files the walk selected that a failure kept the run from (the damage of a solid stream,
  // a header that could not be read): not extracted, and each says so.
  if (stop && !GetCancel()) {
    std::replace(stop_text.begin(), stop_text.end(), '\\', '/');
    const std::string why = std::string(LoadStr(stop_code)) + (stop_text.empty() ? "" : " (" + stop_text + ")");
    for (std::size_t i = reached_; i < walk_selected_.size() && !GetCancel(); ++i)
      RefuseEntry(walk_selected_[i], why, msg::SkippedFile);
  }
}

}  // namespace kavelin::archive

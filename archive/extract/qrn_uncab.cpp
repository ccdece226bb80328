/*
 * Extracts cabinet sets by driving the FDI library through function pointers and callbacks.
 * _Extract makes two passes over a cabinet: Count adds up the sizes of the wanted entries, then
 * Copy turns the library's notifications into DoExtractFile, DoCloseOutFile and DoNextCabinet
 * calls, while Write sends decoded bytes to the output opened in between. The I/O callbacks carry
 * no user value, so they work through file-wide state: the handler, the start name and offset, and
 * the stack of running extractors. Stop requests travel back as callback results and member flags,
 * which _Extract reads once pFDICopy has returned.
 */
#include "archive/extract/qrn_uncab.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_wildcard.h"

namespace kavelin::archive {

namespace fs = std::filesystem;
using namespace cabinet;

namespace {

// The library's functions, or the stand-ins bound when it is missing.
HFDI (*pFDICreate)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int, ERF*) = FDICreate;
bool (*pFDIIsCabinet)(HFDI, INT_PTR, FDICABINETINFO*) = FDIIsCabinet;
bool (*pFDICopy)(HFDI, const char*, const char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*) = FDICopy;
bool (*pFDIDestroy)(HFDI) = FDIDestroy;

HFDI NoCreate(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int, ERF*) { return nullptr; }
bool NoIsCabinet(HFDI, INT_PTR, FDICABINETINFO*) { return true; }
bool NoCopy(HFDI, const char*, const char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*) { return true; }
bool NoDestroy(HFDI) { return true; }

// The running extractors (the callbacks use the last one), the file layer, and the cabinet
// that stands behind a stub with the offset it starts at.
std::vector<TUnCab*> g_running;
TStreamCabinetFileHandler g_handler;
// CabOpen compares this as a whole string with the name it is given, so it must be spelled as
// folder plus name from SplitPath gives it. Other cabinets of the set are opened at offset 0.
std::string g_start_name;
std::int64_t g_start_offset = 0;

// malloc(0) may return null, which the library would take for lack of memory, so a request for 0
// bytes asks for 1.
void* CabAlloc(std::uint32_t cb) { return std::malloc(cb ? cb : 1); }
void CabFree(void* p) { std::free(p); }

// The error code is dropped: callers judge by the handle, and -1 means that the open failed.
INT_PTR CabOpen(const char* name, int oflag, int pmode) {
  int error = 0;
  const std::string n = name ? name : "";
  return g_handler.Open(n, oflag, pmode, error, n == g_start_name ? g_start_offset : 0);
}

std::uint32_t CabRead(INT_PTR hf, void* pv, std::uint32_t cb) {
  int error = 0;
  return g_handler.Read(hf, pv, error, cb);
}

int CabClose(INT_PTR hf) {
  int error = 0;
  g_handler.Close(hf, error);
  return error;
}

std::int64_t CabSeek(INT_PTR hf, std::int64_t dist, int origin) {
  int error = 0;
  return g_handler.Seek(hf, dist, error, origin);
}

// Cuts at either separator, since names stored in a cabinet may use both: "disk2\b.cab" gives
// "b.cab". Next-cabinet names pass through here, so a folder stored with them is ignored.
std::string FileNamePart(const std::string& name) {
  const auto cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The folder keeps its final slash, so folder + name gives the full path again: "/a/b.cab" splits
// into "/a/" and "b.cab". Callers and the library join the two without adding a separator.
void SplitPath(const std::string& full, std::string& folder, std::string& name) {
  const auto cut = full.find_last_of('/');
  if (cut == std::string::npos) {
    folder.clear();
    name = full;
  } else {
    folder = full.substr(0, cut + 1);
    name = full.substr(cut + 1);
  }
}

int MessageFor(int oper) {
  switch (oper) {
    case FDIERROR_CABINET_NOT_FOUND: return msg::ErrorOpeningFile;
    case FDIERROR_NOT_A_CABINET:
    case FDIERROR_UNKNOWN_CABINET_VERSION: return msg::BadFileHeader;
    case FDIERROR_TARGET_FILE: return msg::ErrorWritingToFile;
    case FDIERROR_ALLOC_FAIL: return msg::OutOfMemory;
    default: return msg::CorruptInput;
  }
}

}  // namespace

bool IsUNCABDLLAvailable = true;

// Call this while no extractor holds a context: the destructor frees it through whichever pointer
// is bound then, and NoDestroy would leave a real one allocated.
void BindCabinetLibrary(bool Available) {
  IsUNCABDLLAvailable = Available;
  pFDICreate = Available ? FDICreate : NoCreate;
  pFDIIsCabinet = Available ? FDIIsCabinet : NoIsCabinet;
  pFDICopy = Available ? FDICopy : NoCopy;
  pFDIDestroy = Available ? FDIDestroy : NoDestroy;
}

// The notification callbacks; each reaches the extractor through the notification's user value.
struct CabNotify {
  // Scoped, so the stack is popped on early returns and exceptions too. One extractor can stand in
  // it twice, from _Extract and again from CopyStep.
  struct Push {
    explicit Push(TUnCab* c) { g_running.push_back(c); }
    ~Push() { g_running.pop_back(); }
  };

  // The handle is ignored, as the output is the extractor's out_. A result below cb tells the
  // library that the write failed, and it reports FDIERROR_TARGET_FILE.
  static std::uint32_t Write(INT_PTR, const void* pv, std::uint32_t cb) {
    if (g_running.empty()) return 0;
    TUnCab& c = *g_running.back();
    if (c.GetCancel() || c.pending_) return 0;
    std::uint32_t n = 0;
    try {
      n = c.WriteBlock(c.out_.get(), const_cast<void*>(pv), false, 32, cb, dtData);
    } catch (const E_RAISE&) {
      // A full disk, reported by the write step: the entry fails as on any failed write, and
      // the entries after it are tried.
      return 0;
    } catch (...) {
      // An exception must not unwind through the library's own frames. It is kept here, later
      // writes and notifications refuse to go on, and _Extract rethrows it.
      c.pending_ = std::current_exception();
      return 0;
    }
    // packed_left_ counts uncompressed bytes still to come. For an entry of 100000 bytes, a first
    // write of 32768 leaves 67232, and the progress shown is 32768 of 100000.
    c.packed_left_ -= n;
    c.ArchiveBytesLeft -= n;
    c.doBranchProgress(c.entry_size_ - c.packed_left_, c.entry_size_, c.TotalUnpackedSize);
    return n;
  }

  // Returning 0 for a file makes the library skip it, so this pass decodes and writes nothing; -1
  // aborts it.
  static INT_PTR Count(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
    auto& c = *static_cast<TUnCab*>(n->pv);
    if (c.GetCancel()) return -1;
    if (type == fdintCOPY_FILE) {
      const std::string name = EntryName(c, *n);
      if (CheckWildCard2(c, name, c.FileSpec, c.RecurseDirs, c.ExcludeSpec)) {
        // The notification gives just the uncompressed size of a file, so it stands for the packed
        // size as well.
        c.TotalPackedSize += n->cb;
        c.TotalUnpackedSize += n->cb;
        // The date goes in the high half, so that plain integer comparison orders by date first:
        // date 0x5821 and time 0x6000 give 0x58216000.
        c.MaxFileDate = std::max(c.MaxFileDate, static_cast<std::uint32_t>(n->date) << 16 | n->time);
      }
    }
    return 0;
  }

  static INT_PTR Copy(FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
    auto& c = *static_cast<TUnCab*>(n->pv);
    try {
      return CopyStep(c, type, n);
    } catch (...) {
      c.pending_ = std::current_exception();
      return -1;
    }
  }

  // The meaning of the result depends on the notification. For a file to copy, 0 skips it, -1
  // aborts and another value is its handle; for a file to close, 1 is success; for the rest, 0
  // goes on and -1 aborts.
  static INT_PTR CopyStep(TUnCab& c, FDINOTIFICATIONTYPE type, FDINOTIFICATION* n) {
    Push running(&c);
    bool abort = false;
    switch (type) {
      case fdintCABINET_INFO:
        c.DoCabinetInfo(n->psz1 ? n->psz1 : "", n->psz2 ? n->psz2 : "", abort, n->iCabinet, n->setID,
                        n->psz3 ? n->psz3 : "");
        break;
      case fdintCOPY_FILE: {
        if (c.stop_ || c.pending_) return -1;
        std::string name = EntryName(c, *n);
        // An output could not be created earlier. The remaining wanted entries are reported with
        // that reason, and 0 lets the library walk on to the next one.
        if (c.skip_rest_) {
          if (CheckWildCard2(c, name, c.FileSpec, c.RecurseDirs, c.ExcludeSpec))
            c.RefuseEntry(name, c.skip_why_, msg::SkippedFile);
          return 0;
        }
        INT_PTR handle = 0;
        c.action_ = fcaSkip;
        c.DoExtractFile(name, n->cb, handle, c.action_, n->attribs, n->date, n->time);
        return c.action_ == fcaCopy ? handle : 0;
      }
      case fdintCLOSE_FILE_INFO:
        c.DoCloseOutFile(n->fdie, abort);
        // DoCloseOutFile leaves abort false even for a failed entry, so the library goes on to the
        // entries after it.
        return abort ? 0 : 1;
      case fdintNEXT_CABINET: {
        std::string name = n->psz1 ? n->psz1 : "", path = n->psz3 ? n->psz3 : "";
        c.DoNextCabinet(name, path, abort, n->fdie);
        if (!abort) {
          // The library reads the answer back from its own 256-byte buffers. strncpy adds no
          // terminator when the text fills its limit, hence the explicit zero at index 255.
          std::strncpy(n->psz1, name.c_str(), 255);
          n->psz1[255] = 0;
          std::strncpy(n->psz3, path.c_str(), 255);
          n->psz3[255] = 0;
        }
        break;
      }
      // The library's notice of an entry continued from an earlier cabinet lands here and is
      // passed over; such an entry is extracted in the pass that meets its beginning.
      default: break;
    }
    return abort || c.GetCancel() || c.stop_ || c.pending_ ? -1 : 0;
  }

  // The entry's name in the engine's form: UTF-8 when the cabinet says so, else from OEM.
  static std::string EntryName(TUnCab& c, const FDINOTIFICATION& n) {
    const std::string raw = n.psz1 ? n.psz1 : "";
    if (n.attribs & 0x80) return raw;
    return _OemToCharFilter(raw, c.TranslateOemChar);
  }
};

TUnCab::TUnCab(ArchiveHost* host) : TUnBase(host) {}

TUnCab::~TUnCab() {
  if (context_) pFDIDestroy(context_);
}

bool TUnCab::ContextNeeded() {
  // The library keeps the address of erf_ for the life of the context, so _Extract clears the
  // record in place between passes.
  if (!context_) {
    // The processor kind is only recorded: automatic.
    context_ = pFDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabNotify::Write, CabClose, CabSeek, cpuUNKNOWN, &erf_);
    CabCheck(context_ != nullptr);
  }
  return context_ != nullptr;
}

// Sorts a failed call: no recorded error, or an abort our callbacks asked for, passes silently; a
// corrupt cabinet is reported and the set may go on; anything else is thrown and ends the set in
// _Extract's handler.
void TUnCab::CabCheck(bool Success) {
  if (Success || !erf_.fError) return;
  if (erf_.erfOper == FDIERROR_USER_ABORT || GetCancel()) return;
  if (erf_.erfOper == FDIERROR_CORRUPT_CABINET) {
    // DoCloseOutFile may have reported this damage for the entry already; the flag prevents a
    // second message.
    if (!entry_reported_) RaiseErrorStr(GetArchiveFile(), StoredName_, VolumeName, msg::CorruptInput);
    return;
  }
  throw ECabinetError(erf_.erfOper, erf_.erfType);
}

bool TUnCab::IsCabinet(const std::string& Name, TFDICABINETINFO& Info) {
  if (!ContextNeeded()) return false;
  // Opening through CabOpen applies the start offset, so the header behind a stub is the one
  // tested. _Extract must set g_start_name and g_start_offset first.
  const INT_PTR hf = CabOpen(Name.c_str(), kFdiOpenBinary, 0);
  if (hf == -1) {
    RaiseErrorStr(Name, "", VolumeName, msg::ErrorOpeningFile);
    return false;
  }
  const bool is = pFDIIsCabinet(context_, hf, &Info);
  if (CabClose(hf) != 0) RaiseErrorStr(Name, "", VolumeName, msg::ErrorClosingFile);
  return is;
}

// Adds to the totals without clearing them, so _Extract zeroes them before a later cabinet. The
// library's result is not looked at here: the copy pass meets the same damage and reports it.
void TUnCab::BuildRecoveryHeadArray(const std::string& CabinetName) {
  std::string folder, name;
  SplitPath(CabinetName, folder, name);
  pFDICopy(context_, name.c_str(), folder.c_str(), 0, CabNotify::Count, nullptr, this);
  ArchiveBytesLeft = TotalUnpackedSize;
}

void TUnCab::_Extract(TStream32&) {
  if (!IsUNCABDLLAvailable) {
    RaiseErrorStr(GetArchiveFile(), "", GetArchiveFile(), msg::CabinetLibNotFound);
    return;
  }
  Context.Crc32Val = CRC_MASK;
  // One absolute, normalized spelling is needed, because seen_, granted_ and g_start_name are
  // compared as plain strings.
  std::string current = fs::absolute(GetArchiveFile()).lexically_normal().string();
  stop_ = skip_rest_ = false;
  cut_code_ = 0;
  skip_why_.clear();
  seen_.clear();
  granted_.clear();
  g_start_name = current;
  g_start_offset = OffsetStart > 0 ? OffsetStart : 0;
  // The write callback, called between notifications, finds the extractor here too.
  CabNotify::Push running(this);
  try {
    TFDICABINETINFO info;
    if (!fs::exists(current) || !IsCabinet(current, info)) {
      RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
      return;
    }
    BuildRecoveryHeadArray(current);
    seen_.insert(current);
    // A file the library could not write failed with its own report; the set goes on to its
    // later cabinets, whose files come out (or, after an output that could not be made, are
    // skipped, each with its report), and the library's error is raised once they did.
    TERF write_failed{};
    for (std::int32_t number = 1;; ++number) {
      first_info_ = true;
      next_cabinet_.clear();
      std::string folder, name;
      SplitPath(current, folder, name);
      VolumeName = current;
      erf_ = TERF{};
      entry_reported_ = false;
      const bool ok = pFDICopy(context_, name.c_str(), folder.c_str(), 0, CabNotify::Copy, nullptr, this);
      // This comes before CabCheck, so the original exception is raised rather than the library
      // error our abort caused. The exchange clears pending_, which would otherwise block later
      // callbacks.
      if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
      if (!ok && erf_.fError && erf_.erfOper == FDIERROR_TARGET_FILE && !GetCancel()) {
        if (!write_failed.fError) write_failed = erf_;
      } else {
        CabCheck(ok);
      }
      if (GetCancel() || stop_ || next_cabinet_.empty()) break;
      std::string next = folder + FileNamePart(next_cabinet_);
      // Stops a chain that loops: if a.cab names b.cab and b.cab names a.cab, the second link is
      // already in seen_. The count bounds long chains at 999 cabinets.
      if (next == current || seen_.count(next) || seen_.size() >= 999) break;
      // A cabinet granted during the last pass, to finish an entry that spans into it, is not
      // asked for again. It still gets a pass of its own for the entries that begin there.
      if (!granted_.count(next)) {
        std::string asked = next;
        if (!GetNextVolume(asked, number)) break;
        next = fs::absolute(asked).lexically_normal().string();
        // GetNextVolume may have changed the name to a cabinet already done, so the answer is
        // tested as well.
        if (seen_.count(next)) break;
      }
      seen_.insert(next);
      current = next;
      TotalPackedSize = TotalUnpackedSize = 0;
      BuildRecoveryHeadArray(current);
    }
    if (write_failed.fError) {
      // Later passes have cleared erf_, so the first write failure is put back. CabCheck then
      // throws it to the handler below.
      erf_ = write_failed;
      CabCheck(false);
    }
  } catch (const ECabinetError& e) {
    RaiseErrorStr(GetArchiveFile(), e.what(), VolumeName, MessageFor(e.ErrorCode));
  }
  // A pass that broke off between the copy and close notifications may not have reached
  // DoCloseOutFile, so out_ can still be open.
  DiscardOutput();
  out_.reset();
}

void TUnCab::DoCabinetInfo(const std::string& NextCabinet, const std::string& NextDisk, bool& Abort,
                           std::uint16_t CabinetNumber, std::uint16_t SetId, const std::string& CabinetPath) {
  // One pass can run on into further cabinets, each with its own notice. Keeping the first makes
  // next_cabinet_ the successor of the cabinet the pass began with, so the loop in _Extract skips
  // none.
  if (first_info_) {
    next_cabinet_ = NextCabinet;
    next_disk_ = NextDisk;
    cabinet_path_ = CabinetPath;
    set_id_ = SetId;
    cabinet_number_ = CabinetNumber;
    first_info_ = false;
  }
  Abort = false;
}

// Action stays fcaSkip on every early return, and CopyStep then answers 0. Once StartEntry has
// run, each way out must end the entry's bookkeeping itself, since the library sends no close
// notification for a skipped file.
void TUnCab::DoExtractFile(std::string& Name, std::int64_t Size, INT_PTR& Handle, TFileCopyAction& Action,
                           std::uint16_t Attributes, std::uint16_t Date, std::uint16_t Time) {
  Action = fcaSkip;
  if (GetCancel() || !CheckWildCard2(*this, Name, FileSpec, RecurseDirs, ExcludeSpec)) return;
  StartEntry();
  entry_reported_ = false;
  packed_left_ = entry_size_ = Size;
  entry_attr_ = Attributes;
  entry_dos_ = static_cast<std::uint32_t>(Date) << 16 | Time;
  StoredName_ = Name;
  UnpackedSize = PackedSize = Size;
  // Bit 0x80 marks a UTF-8 name and is no file attribute, so it is masked off: 0xA0 becomes 0x20.
  ExternalAttr = Attributes & 0x7F;
  FileDateTime = ConvertDate(entry_dos_);
  if (WriteToFile()) {
    if (!SetFilename(Name)) {
      FailEntry(true);
      doOnEnd(32, 0);
      ArchiveBytesLeft -= Size;
      return;
    }
  } else {
    FileName = Name;
  }
  Rec = TInflateRec{0, 0, Size, Size, TotalUnpackedSize};
  if (!doOnBegin(false)) {
    // No Write call will come for this entry, so its whole size is taken off the remaining bytes
    // here.
    ArchiveBytesLeft -= Size;
    doBranchProgress(Size, Size, TotalUnpackedSize);
    if (GetCancel()) doOnEnd(32, 0);
    return;
  }
  if (!Open_OutFile(out_)) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
    FailEntry(true);
    --FileCount;
    doOnEnd(32, 0);
    // The extraction stops here: no later entry is written (reported as the entry's failure,
    // not as a cancel), and each says so.
    skip_rest_ = true;
    skip_why_ = EntryFailureReason() + " (" + StoredName_ + ")";
    std::replace(skip_why_.begin(), skip_why_.end(), '\\', '/');
    return;
  }
  Context.Crc32Val = CRC_MASK;
  Action = fcaCopy;
  // The library needs a handle other than 0 and -1. The value is otherwise unused, as Write goes
  // to out_.
  Handle = 1;
}

void TUnCab::DoCloseOutFile(TFDIERROR Result, bool& Abort) {
  Abort = false;
  if (Result != FDIERROR_NONE || GetCancel() || action_ != fcaCopy) {
    const bool own_write_failed = EntryMessageId() == msg::DiskFull || EntryMessageId() == msg::ErrorWritingToFile;
    // Remembered for later entries of the same folder. If one entry fills the disk, the next can
    // arrive with FDIERROR_TARGET_FILE and no write message of its own; it is then reported as
    // DiskFull, not as a general write error.
    if (own_write_failed) cut_code_ = EntryMessageId();
    if (!GetCancel() && Result != FDIERROR_NONE) {
      // A target the library could not write is a write failure of ours: this entry's own, or,
      // for a later entry of a folder the library no longer decodes again, the one that cut it.
      const int code = Result == FDIERROR_TARGET_FILE && !own_write_failed && cut_code_ != 0 ? cut_code_
                                                                                               : MessageFor(Result);
      RaiseErrorStr(GetArchiveFile(), StoredName_, VolumeName, code);
      entry_reported_ = true;
    }
    // What a failed write leaves is no salvage.
    FailEntry(GetCancel() || Result == FDIERROR_TARGET_FILE || own_write_failed);
    // (a full disk has set the count to 0 already)
    if (FileCount > 0) --FileCount;
  }
  CloseAndSetDate(out_, entry_attr_ & 0x7F, entry_dos_, false);
  out_.reset();
  doOnEnd(32, Context.Crc32Val);
}

// Reached when an entry continues in the next cabinet. CabinetName and CabinetPath are both
// question and answer: CopyStep copies what is left in them back to the library.
void TUnCab::DoNextCabinet(std::string& CabinetName, std::string& CabinetPath, bool& Abort, TFDIERROR) {
  std::string folder = CabinetPath;
  if (folder.empty()) {
    std::string name;
    SplitPath(VolumeName, folder, name);
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string asked = folder + FileNamePart(CabinetName);
  const std::string wanted = fs::absolute(asked).lexically_normal().string();
  // The volume number matches the one the loop in _Extract would pass: during the first cabinet's
  // pass seen_ holds one name, so 1 is sent.
  if (seen_.count(wanted) || !GetNextVolume(asked, static_cast<std::int32_t>(seen_.size()))) {
    // Without the next cabinet the set cannot go on: Abort ends this pass, and stop_ keeps
    // _Extract from trying the same link again.
    stop_ = true;
    Abort = true;
    return;
  }
  asked = fs::absolute(asked).lexically_normal().string();
  granted_.insert(asked);
  std::string name;
  SplitPath(asked, CabinetPath, name);
  CabinetName = name;
  Abort = false;
}

}  // namespace kavelin::archive

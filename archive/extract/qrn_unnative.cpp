/*
 * Carries the steps shared by the extractors that decode their formats themselves. Select matches
 * an entry against the masks and adds it to the totals, and ExtractEntry then takes it from its
 * begin event through output and checksum to its end event. The format supplies only a decode
 * function, which can use Io, CopyStored and Finished. Select has to come first, since
 * ExtractEntry passes the accumulated total on for progress.
 */
#include "archive/extract/qrn_unnative.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_wildcard.h"
#include "platform/datetime.h"

namespace kavelin::archive {

TDecodeIo TUnNative::Io(TStream32& in, TStream32* out, std::uint8_t crc_kind, bool encrypted) {
  return ComponentIo(*this, in, out, crc_kind, encrypted);
}

// Damaged data are the one result reported here; any other failure returns false without a
// message.
bool TUnNative::Finished(TDecodeResult r, int Damage) {
  switch (r) {
    case TDecodeResult::Ok:
      return true;
    case TDecodeResult::Damaged:
      RaiseErrorStr(FileName, "", VolumeName, Damage);
      return false;
    default:
      return false;
  }
}

bool TUnNative::CopyStored(TStream32& in, TStream32* out, std::uint8_t crc_kind, std::int64_t size, bool encrypted) {
  TInflateRec rec;
  rec.Flags = encrypted ? 1 : 0;
  rec.PackedSize = rec.UnpackedSize = size;
  // Unstore returns 0 on success. A copy stopped by a cancel fails without an error report.
  if (Unstore(in, out, crc_kind, FileName, rec) == 0) return true;
  if (!GetCancel()) RaiseErrorStr(FileName, "", VolumeName, msg::ErrorReadingFile);
  return false;
}

bool TUnNative::Select(const std::string& name, std::int64_t header_pos, std::uint32_t attr, std::int64_t packed,
                       std::int64_t unpacked, std::uint32_t dos) {
  // Masks are tested on backslash paths without a trailing separator, so the folder "docs/" is
  // matched as "docs". A name made only of separators is never selected.
  std::string tested = name;
  std::replace(tested.begin(), tested.end(), '/', '\\');
  while (!tested.empty() && tested.back() == '\\') tested.pop_back();
  if (tested.empty() || !CheckWildCard2(*this, tested, FileSpec, RecurseDirs, ExcludeSpec)) return false;
  TUnBaseFileInfo info;
  info.ExternalAttr = attr;
  info.HeaderPos = header_pos;
  HeaderList.AddItem(info, nullptr, 0);
  // Packed DOS dates have the year in the top bits, so the larger number is the later date.
  MaxFileDate = std::max(MaxFileDate, dos);
  TotalPackedSize += std::max<std::int64_t>(packed, 0);
  TotalUnpackedSize += std::max<std::int64_t>(unpacked, 0);
  return true;
}

std::uint32_t TUnNative::ArchiveDosDate() const {
  struct stat st {};
  // When the archive cannot be examined, the entry gets the same fixed date that UnixDosDate falls
  // back to.
  if (::stat(GetArchiveFile().c_str(), &st) != 0) return 0x00210020;
  return UnixDosDate(st.st_mtime);
}

void TUnNative::ReportWalkEnd(int Code) {
  if (Code != 0 && !GetCancel()) RaiseErrorStr(GetArchiveFile(), "", "0", Code);
}

std::uint32_t UnixDosDate(std::int64_t T) { return DateTimeToDos(UnixDateToDos(T)).value_or(0x00210020); }

bool TUnNative::ExtractEntry(const TNativeEntry& e, const TDecodeFn& decode) {
  // A folder entry that names the extract folder itself ("." of `jlha a x.lzh .`) is there
  // already: nothing to do, and no event.
  if (e.folder && SafeNameParts(e.name).empty()) return true;
  StartEntry();
  StoredName_ = e.name;
  std::replace(StoredName_.begin(), StoredName_.end(), '/', '\\');
  if (e.folder && !StoredName_.empty() && StoredName_.back() != '\\') StoredName_ += '\\';
  CompressMethod = static_cast<std::uint16_t>(e.method);
  FileCRC = e.crc;
  PackedSize = e.packed;
  UnpackedSize = e.unpacked;
  ExternalAttr = e.attr;
  FileDateTime = qrnConvertDate(e.dos);
  Rec = TInflateRec{e.flags, e.method, e.packed, e.unpacked, TotalUnpackedSize};
  if (WriteToFile()) {
    if (!SetFilename(StoredName_)) {
      // The refusal is reported; nothing is written.
      FileName = StoredName_;
      FailEntry(true);
      AdjustProgress(Rec);
      // Passes the computed CRC as the expected one, so a checksum mismatch cannot arise and the
      // failure marked above decides the outcome.
      return doOnEnd(32, ~Context.Crc32Val);
    }
  } else {
    FileName = StoredName_;
  }
  if (e.folder) {
    if (!doOnBegin(e.quiet)) return false;
    if (WriteToFile() && CreateStoredDirs && !MakeFolderInside(FileName)) {
      ReportFolderNotMade(FileName);
      FailEntry(false);
    }
    Context.Crc32Val = CRC_MASK;
    if (e.quiet) return true;
    return doOnEnd(32, ~Context.Crc32Val);
  }
  if (!doOnBegin(false)) {
    AdjustProgress(Rec);
    // An entry declined at its begin event gets no end event, except when the extraction was
    // cancelled.
    if (GetCancel()) doOnEnd(32, ~Context.Crc32Val);
    return false;
  }
  if (e.refuse_code != 0) {
    RaiseErrorStr(FileName, e.refuse_text, VolumeName, e.refuse_code);
    FailEntry(true);
    --FileCount;
    AdjustProgress(Rec);
    return doOnEnd(32, ~Context.Crc32Val);
  }
  std::unique_ptr<TStream32> out;
  if (!Open_OutFile(out)) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
    AdjustProgress(Rec);
    --FileCount;
    FailEntry(true);
    return doOnEnd(32, ~Context.Crc32Val);
  }
  Context.Crc32Val = CRC_MASK;
  Context.Crc16Val = 0;
  // The bytes decoded, counted on their way to the output.
  std::int64_t written = 0;
  // Puts the original WriteBlock back on every way out, including an exception that the handler
  // below does not catch. Without it the next entry would write through a lambda whose counter no
  // longer exists.
  struct CountWrites {
    TWriteBlock& block;
    TWriteBlock saved;
    ~CountWrites() { block = std::move(saved); }
  } counting{WriteBlock, WriteBlock};
  if (e.sized) {
    WriteBlock = [&written, &write = counting.saved](TStream32* f, void* buf, bool enc, std::uint8_t size,
                                                      std::uint32_t count, TDataType type) {
      const std::uint32_t w = write(f, buf, enc, size, count, type);
      if (type == dtData) written += w;
      return w;
    };
  }
  bool ok = false;
  try {
    ok = decode(out.get());
  } catch (const E_RAISE&) {
    ok = false;
  }
  if (ok && e.sized && written != e.unpacked) {
    RaiseErrorStr(FileName, "", VolumeName, msg::FileSizeDifferent);
    ok = false;
  }
  if (!ok) FailEntry(GetCancel() || e.discard_on_fail);
  // The checksum is compared before the file is closed, because the discard has to be marked by
  // then. A 32-bit CRC is accepted either complemented or as the raw register.
  if (ok && e.discard_on_fail) {
    const bool match = e.crc_kind == 16 ? (e.crc == Context.Crc16Val)
                                        : (e.crc == ~Context.Crc32Val || e.crc == Context.Crc32Val);
    if (!match) FailEntry(true);
  }
  CloseAndSetDate(out, e.attr, e.dos, e.unix_mode);
  switch (e.crc_kind) {
    case 16: return doOnEnd(16, e.crc);
    case 32: return doOnEnd(32, e.crc);
    default: return doOnEnd(32, ~Context.Crc32Val);  // no checksum: passes when written whole
  }
}

}  // namespace kavelin::archive

#include "archive/extract/qrn_unzip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_inflate64.h"
#include "archive/engine/qrn_wildcard.h"
#include "archive/extract/qrn_legacy_decoders.h"

namespace kavelin::archive {

namespace {

constexpr std::size_t kLocalSize = TLocal::kSize, kCentralSize = TCentral::kSize;

// The 64-bit values of a ZIP64 field, each present only where its 32-bit field is full.
void ReadZip64(const std::uint8_t* extra, std::size_t len, std::uint64_t& unpacked, std::uint64_t& packed,
               std::uint64_t* offset) {
  for (std::size_t p = 0; p + 4 <= len;) {
    const std::uint16_t id = GetU16(extra + p);
    const std::size_t size = std::min<std::size_t>(GetU16(extra + p + 2), len - p - 4);
    if (id == extra_id::kZip64) {
      const std::uint8_t* d = extra + p + 4;
      std::size_t q = 0;
      auto take = [&](std::uint64_t& v) {
        if (v != 0xFFFFFFFFu || q + 8 > size) return;
        v = GetU64(d + q);
        q += 8;
      };
      take(unpacked);
      take(packed);
      if (offset) take(*offset);
      return;
    }
    p += 4 + size;
  }
}

std::int64_t SafeSize(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

}  // namespace

std::string ZipMethodName(std::uint16_t method) {
  switch (method) {
    case 7: return "Tokenized";
    case 10: return "DCL-implode";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20: case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "Unknown";
  }
}

// What one entry's headers say.
struct TUnZip::EntryHeader {
  std::int64_t header_pos = 0;
  std::string name;  // the engine's form ('\' separators)
  std::uint16_t flags = 0, method = 0, made_by = 0;
  std::uint32_t crc = 0, dos = 0, ext_attr = 0;
  std::int64_t packed = 0, unpacked = 0;
};

TUnZip::TUnZip(ArchiveHost* host) : TUnBase(host) {}

bool TUnZip::OpenVolume(std::uint32_t disk) {
  if (disk == cur_disk_ && cur_) return true;
  if (!GetNextZipVolume(vol_, static_cast<std::int32_t>(disk), static_cast<std::int32_t>(total_disks_)) || !vol_ ||
      vol_->Handle() < 0)
    return false;
  cur_ = vol_.get();
  cur_disk_ = disk;
  return true;
}

void TUnZip::_Extract(TStream32& InStream) {
  HeaderList.Init();
  cur_ = &InStream;
  vol_.reset();
  // A set whose ending record stands on a later disk is read as a multi-volume set, whatever
  // kind the detection named.
  multi_ = ArcType() == atZipMV || (ArcType() != atZipDS && EndHeader.ThisDisk() > 0);
  cur_disk_ = EndHeader.ThisDisk();
  total_disks_ = static_cast<std::uint32_t>(EndHeader.ThisDisk()) + 1;
  std::vector<EntryHeader> entries;
  const bool recovery = HeadFlag.Contains(htLocal) && !HeadFlag.Contains(htCentral);
  try {
    const std::size_t n = recovery ? RecoveryBuildHeadArray(InStream) : BuildHeadArray(InStream);
    if (n > 0) ProcessHeaders(InStream, recovery);
  } catch (...) {
    // Dropped: the entries done so far stay done.
  }
  HeaderList.DONE();
  cur_ = nullptr;
  vol_.reset();
}

std::size_t TUnZip::BuildHeadArray(TStream32& s) {
  Timer.Suspend();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  std::int64_t search_shift = 0;
  bool first = true;
  std::vector<std::uint8_t> var;
  for (;;) {
    if (GetCancel()) break;
    s.SetPosition(pos);
    TCentral c;
    if (s.Read(c.data(), kCentralSize) != static_cast<std::int32_t>(kCentralSize)) break;
    bool enciphered = false;
    if (VerSig(c.Signature(), htCentral, enciphered) != htCentral) break;
    if (enciphered) DecodeHeader(c.bytes, htCentral);
    const std::size_t nl = c.NameLength(), el = c.ExtraLength(), cl = c.CommentLength();
    var.resize(nl + el);
    if (s.Read(var.data(), static_cast<std::int32_t>(var.size())) != static_cast<std::int32_t>(var.size())) break;
    if (enciphered) DecodeFilename({var.data(), nl});
    const std::string name =
        _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(var.data()), nl),
                         TranslateOemChar && !(c.Flags() & 0x0800));
    std::uint64_t unpacked = c.UncompressedSize(), packed = c.CompressedSize(), offset = c.LocalHeaderOffset();
    ReadZip64(var.data() + nl, el, unpacked, packed, &offset);
    const std::int64_t next = pos + static_cast<std::int64_t>(kCentralSize + nl + el + cl);
    if (!name.empty() && CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) {
      TUnBaseFileInfo info;
      info.ExternalAttr = c.ExternalAttr();
      info.DiskNumber = c.DiskStart();
      info.HeaderPos = multi_ ? SafeSize(offset) : SafeSize(offset) + OffsetShift + search_shift;
      // The local header must be there; for the first entry it is searched in the 32 KB after.
      bool found = false;
      TLocal l;
      s.SetPosition(info.HeaderPos);
      bool enc = false;
      if (multi_) {
        found = true;  // the local header stands in another volume
      } else if (s.Read(l.data(), kLocalSize) == static_cast<std::int32_t>(kLocalSize) &&
          VerSig(l.Signature(), htLocal, enc) == htLocal) {
        found = true;
      } else if (first) {
        std::vector<std::uint8_t> window(32768 + kLocalSize);
        s.SetPosition(info.HeaderPos + 1);
        const std::int32_t got = s.Read(window.data(), static_cast<std::int32_t>(window.size()));
        for (std::int32_t i = 0; i + static_cast<std::int32_t>(kLocalSize) <= got; ++i) {
          if (VerSig(GetU32(&window[i]), htLocal, enc) == htLocal) {
            search_shift = i + 1;
            info.HeaderPos += search_shift;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        RaiseErrorStr(name, "", GetArchiveFile(), msg::BadLocalHeaderOffset);
      } else {
        // The central header, with the 64-bit sizes, goes with the record.
        std::vector<std::uint8_t> block(kCentralSize + 16 + nl);
        std::memcpy(block.data(), c.data(), kCentralSize);
        PutU64(block.data() + kCentralSize, packed);
        PutU64(block.data() + kCentralSize + 8, unpacked);
        std::memcpy(block.data() + kCentralSize + 16, var.data(), nl);
        HeaderList.AddItem(info, block.data(), block.size());
        MaxFileDate = std::max(MaxFileDate, c.DosDateTime());
        TotalPackedSize += SafeSize(packed);
        TotalUnpackedSize += SafeSize(unpacked);
      }
    }
    first = false;
    pos = next;
  }
  Timer.Resume();
  return HeaderList.Count();
}

std::size_t TUnZip::RecoveryBuildHeadArray(TStream32& s) {
  Timer.Suspend();
  if (OnCorruptZipHeader) {
    bool cancel = true;
    OnCorruptZipHeader(*this, HeadFlag, cancel);
    if (cancel) {
      Timer.Resume();
      return 0;
    }
  }
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  {
    std::uint8_t sig[4];
    s.SetPosition(pos);
    if (s.Read(sig, 4) == 4 && GetU32(sig) == 0x08074B50) pos += 4;
  }
  std::vector<std::uint8_t> var;
  while (!GetCancel()) {
    s.SetPosition(pos);
    TLocal l;
    if (s.Read(l.data(), kLocalSize) != static_cast<std::int32_t>(kLocalSize)) break;
    bool enciphered = false;
    if (VerSig(l.Signature(), htLocal, enciphered) != htLocal) break;
    if (enciphered) DecodeHeader(l.bytes, htLocal);
    const std::size_t nl = l.NameLength(), el = l.ExtraLength();
    var.resize(nl + el);
    if (s.Read(var.data(), static_cast<std::int32_t>(var.size())) != static_cast<std::int32_t>(var.size())) break;
    if (enciphered) DecodeFilename({var.data(), nl});
    const std::string name = _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(var.data()), nl),
                                              TranslateOemChar && !(l.Flags() & 0x0800));
    std::uint64_t unpacked = l.UncompressedSize(), packed = l.CompressedSize();
    ReadZip64(var.data() + nl, el, unpacked, packed, nullptr);
    if (!name.empty() && CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) {
      TUnBaseFileInfo info;
      info.HeaderPos = pos;
      info.DiskNumber = 1;
      info.ExternalAttr = (!name.empty() && name.back() == '\\') ? 0x10 : 0x20;
      HeaderList.AddItem(info, nullptr, 0);
      MaxFileDate = std::max(MaxFileDate, static_cast<std::uint32_t>(l.DosDateTime()));
      TotalPackedSize += SafeSize(packed);
      TotalUnpackedSize += SafeSize(unpacked);
    }
    // Entries whose sizes stand in a data descriptor end the scan.
    if ((l.Flags() & 8) && packed == 0) break;
    pos += static_cast<std::int64_t>(kLocalSize + nl + el) + SafeSize(packed);
  }
  Timer.Resume();
  return HeaderList.Count();
}

void TUnZip::ProcessHeaders(TStream32&, bool recovery) {
  ArchiveBytesLeft = TotalUnpackedSize;
  for (std::size_t i = 0; i < HeaderList.Count() && !GetCancel(); ++i) {
    const TUnBaseFileInfo& info = HeaderList.FileLocationData(i);
    if (multi_ && !OpenVolume(info.DiskNumber)) break;  // a refused volume ends the extraction
    const auto& block = HeaderList.ExtraData(i);
    EntryHeader e;
    e.header_pos = info.HeaderPos;
    e.ext_attr = info.ExternalAttr;
    if (!recovery && block.size() >= kCentralSize + 16) {
      TCentral c;
      std::memcpy(c.data(), block.data(), kCentralSize);
      e.flags = c.Flags();
      e.method = c.Method();
      e.made_by = c.VersionMadeBy();
      e.crc = c.Crc();
      e.dos = c.DosDateTime();
      e.packed = SafeSize(GetU64(block.data() + kCentralSize));
      e.unpacked = SafeSize(GetU64(block.data() + kCentralSize + 8));
      const std::size_t nl = block.size() - kCentralSize - 16;
      e.name = _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(block.data() + kCentralSize + 16), nl),
                                TranslateOemChar && !(e.flags & 0x0800));
    }
    OpenAndExtractFile(*cur_, e);
  }
}

void TUnZip::OpenAndExtractFile(TStream32& s, const EntryHeader& central) {
  StartEntry();
  EntryHeader e = central;
  // The local header: its name and extra fields; in a recovery scan everything else too.
  s.SetPosition(e.header_pos);
  bool enciphered = false;
  if (s.Read(LocalHeader.data(), kLocalSize) != static_cast<std::int32_t>(kLocalSize) ||
      VerSig(LocalHeader.Signature(), htLocal, enciphered) != htLocal) {
    StoredName_ = e.name;
    FileName = e.name;
    RaiseErrorStr(e.name, "", GetArchiveFile(), msg::BadLocalHeaderOffset);
    FailEntry(true);
    doOnEnd(32, 0);
    return;
  }
  if (enciphered) DecodeHeader(LocalHeader.bytes, htLocal);
  const std::size_t nl = LocalHeader.NameLength(), el = LocalHeader.ExtraLength();
  std::vector<std::uint8_t> var(nl + el);
  s.Read(var.data(), static_cast<std::int32_t>(var.size()));
  if (enciphered) DecodeFilename({var.data(), nl});
  const std::int64_t data_pos = e.header_pos + static_cast<std::int64_t>(kLocalSize + nl + el);
  if (e.name.empty()) {
    // From the local header alone.
    e.flags = LocalHeader.Flags();
    e.method = LocalHeader.Method();
    e.crc = LocalHeader.Crc();
    e.dos = LocalHeader.DosDateTime();
    std::uint64_t unpacked = LocalHeader.UncompressedSize(), packed = LocalHeader.CompressedSize();
    ReadZip64(var.data() + nl, el, unpacked, packed, nullptr);
    e.packed = SafeSize(packed);
    e.unpacked = SafeSize(unpacked);
    e.name = _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(var.data()), nl),
                              TranslateOemChar && !(e.flags & 0x0800));
  }
  {
    // The cipher fields of the local header.
    TCustomMemoryStream32 extra;
    extra.SetPointer(var.data() + nl, static_cast<std::int32_t>(el));
    TLocal saved = LocalHeader;
    ReadExtraFieldHeader(extra, static_cast<std::uint32_t>(el), ExtraHighWords, false);
    LocalHeader = saved;
  }
  StoredName_ = e.name;
  CompressMethod = e.method;
  FileCRC = e.crc;
  PackedSize = e.packed;
  UnpackedSize = e.unpacked;
  ExternalAttr = e.ext_attr;
  bool folder = (e.ext_attr & 0x10) != 0 || (!e.name.empty() && (e.name.back() == '\\' || e.name.back() == '/'));
  if (WriteToFile() && folder && SafeNameParts(e.name).empty()) {
    // "./" and its like: the extract folder itself.
    if (ExtractDir().empty()) SetExtractDir("");
    FileName = ExtractDir();
  } else if (WriteToFile()) {
    if (!SetFilename(e.name)) {
      FailEntry(true);
      doOnEnd(32, 0);
      return;
    }
  } else {
    FileName = e.name;
  }
  if (IsJar()) {
    // A JAR entry is a folder exactly when its name ends with a separator.
    folder = !FileName.empty() && (FileName.back() == '/' || FileName.back() == '\\');
    e.ext_attr = folder ? 0x10 : 0x20;
  }
  if (folder && WriteToFile() && !FileName.empty() && FileName.back() != '/') FileName += '/';
  Rec = TInflateRec{e.flags, e.method, e.packed, e.unpacked, TotalUnpackedSize};
  if (!doOnBegin(false)) {
    AdjustProgress(Rec);
    // A cancel from the begin or overwrite handlers ends this entry as failed.
    if (GetCancel()) doOnEnd(32, e.crc);
    return;
  }
  if (folder) {
    EndFolderEntry(e.crc);
    return;
  }
  Encrypted = (e.flags & 1) != 0;
  int aes = 0;
  std::int64_t overhead = 0;
  EncryptionMethod = emNone;
  if (Encrypted) {
    if ((e.flags & 0x40) || PkAesHeader.present) {
      CannotDecipher = true;
      EncryptionMethod = emUnsupported;
    } else if (AesHeader.present && AesHeader.VendorId == TAesHeader::kVendorAE && e.method == 99 &&
               AesHeader.Strength >= 1 && AesHeader.Strength <= 3) {
      aes = AesHeader.Strength;
      overhead = static_cast<std::int64_t>(SALT_LENGTH(aes) + PWD_VER_LENGTH + MAC_LENGTH);
      EncryptionMethod = static_cast<TEncryptionMethod>(aes);
    } else {
      overhead = 12;
      EncryptionMethod = emZIP_v2;
    }
  }
  std::uint16_t method = e.method;
  if (method == 99 && AesHeader.present) method = AesHeader.Method;
  if (Encrypted && e.packed < overhead) {
    // Too short to hold its cipher's header and code: nothing of it is read.
    RaiseErrorStr(FileName, "", VolumeName, msg::BadBlock);
    FailEntry(true);
    --FileCount;
    doOnEnd(32, e.crc);
    return;
  }
  s.SetPosition(data_pos);
  if (Encrypted && EncryptionMethod != emUnsupported && !CannotDecipher) {
    // Data descriptors: the check byte is the time's high byte.
    if (!RequestPassword(s, aes, e.flags, e.crc, e.dos & 0xFFFF)) CannotDecipher = true;
  }
  if (Encrypted && (CannotDecipher || EncryptionMethod == emUnsupported)) {
    if (EntryMessageId() == 0) RaiseErrorStr(FileName, "", VolumeName, msg::InvalidPassword);
    FailEntry(true);
    --FileCount;
    AdjustProgress(Rec);
    doOnEnd(32, e.crc);
    return;
  }
  const bool known = method <= 6 || method == 8 || method == 9;
  if (!known) {
    RaiseErrorStr(FileName, std::to_string(method) + " " + ZipMethodName(method), VolumeName,
                  msg::UnsupportedCompressionMethod);
    FailEntry(true);
    --FileCount;
    AdjustProgress(Rec);
    doOnEnd(32, e.crc);
    return;
  }
  std::unique_ptr<TStream32> out;
  if (!Open_OutFile(out)) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
    AdjustProgress(Rec);
    --FileCount;
    FailEntry(true);
    doOnEnd(32, e.crc);
    return;
  }
  const std::int64_t data_len = e.packed - overhead;
  const std::int64_t data_end = s.GetPosition() + data_len;
  Context.Crc32Val = CRC_MASK;
  bool ok = false;
  try {
    ok = ExtractFile(s, out.get(), EntryHeader{e.header_pos, e.name, e.flags, method, e.made_by, e.crc, e.dos,
                                               e.ext_attr, data_len, e.unpacked},
                     data_len);
  } catch (const E_RAISE& ex) {
    Host().ShowMessage(ex.what());
    ok = false;
  }
  if (!ok) FailEntry(GetCancel());
  std::uint32_t expect = e.crc;
  if (aes && Context.AES && cur_ == &s) {
    // The code covers all the enciphered bytes, also those a decoder left unread.
    std::vector<std::uint8_t> rest(4096);
    for (std::int64_t left = data_end - s.GetPosition(); left > 0 && !GetCancel();) {
      const auto n = s.Read(rest.data(), static_cast<std::int32_t>(std::min<std::int64_t>(left, 4096)));
      if (n <= 0) break;
      Context.AES->qrnDecryptBuf(rest.data(), static_cast<std::uint32_t>(n));
      left -= n;
    }
    s.SetPosition(data_end);
  }
  if (aes) {
    const bool authentic = Context.AES && Context.AES->qrnDecryptEnd();
    if (!authentic) FailEntry(false);
    // AE-2 keeps no CRC (its field is 0): the authentication code alone decides.
    if (AesHeader.VendorVersion == 2 && e.crc == 0) expect = ~Context.Crc32Val;
  }
  CloseAndSetDate(out, e.ext_attr, e.dos, (e.made_by >> 8) == 3);
  doOnEnd(32, expect);
  Context.AES.reset();
}

bool TUnZip::ExtractFile(TStream32& s, TStream32* out, const EntryHeader& e, std::int64_t data_len) {
  TInflateRec rec{e.flags, e.method, data_len, e.unpacked, TotalUnpackedSize};
  TInflateProc procs;
  procs.Read = ReadBlock;
  procs.Write = WriteBlock;
  procs.Progress = Progress;
  procs.ArchiveBytesLeft = &ArchiveBytesLeft;
  procs.Cancel = CancelRef;
  int r = 0;
  switch (e.method) {
    case 0: {
      TInflateRec stored = rec;
      stored.UnpackedSize = std::min(e.unpacked, data_len);
      std::int64_t left = Unstore(s, out, 32, FileName, stored);
      // A multi-volume set goes on in the next volume.
      while (left > 0 && multi_ && !GetCancel() && OpenVolume(cur_disk_ + 1)) {
        cur_->SetPosition(0);
        stored.UnpackedSize = left;
        left = Unstore(*cur_, out, 32, FileName, stored);
      }
      return left == 0 && std::min(e.unpacked, data_len) == e.unpacked && !GetCancel();
    }
    case 1:
      r = Unshrink(s, out, rec, procs);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      r = Unreduce(s, out, rec, procs, e.method - 1);
      break;
    case 6:
      Explode(s, out, rec, procs, &r);
      return r == 0;
    case 8:
      return ExtractInflate(s, out, data_len, e.unpacked);
    case 9:
      return Inflate(Context, s, out, rec, true, procs, &r) || r == 0;
    default:
      return false;
  }
  if (r != 0) {
    RaiseErrorStr(FileName, "", VolumeName, r);
    Host().ShowMessage(std::string(LoadStr(r)));
    return false;
  }
  return true;
}

bool TUnZip::ExtractInflate(TStream32& s, TStream32* out, std::int64_t data_len, std::int64_t unpacked) {
  std::int64_t data_end = s.GetPosition() + data_len;
  TDecompressStream ds(s, Context, Encrypted ? EncryptionMethod : emNone, maxbits());
  std::vector<std::uint8_t> buf(32768);
  std::int64_t left = unpacked;
  std::uint64_t before = 0;
  while (left > 0 && !GetCancel()) {
    const auto in_count = static_cast<std::int32_t>(std::clamp<std::int64_t>(data_end - cur_->GetPosition(), 0, 32768));
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, 32768));
    const std::int32_t r = ds.Read(buf.data(), in_count, want);
    const auto n = static_cast<std::uint32_t>(ds.TotalOut() - before);
    before = ds.TotalOut();
    if (n > 0) {
      if (WriteBlock(out, buf.data(), false, 32, n, dtData) != n) return false;
      left -= n;
      ArchiveBytesLeft -= n;
      doBranchProgress(unpacked - left, unpacked, TotalUnpackedSize);
    }
    if (r == QRN_Z_BUF_ERROR && multi_ && left > 0 && data_end > cur_->GetPosition() &&
        cur_->GetPosition() >= cur_->GetSize()) {
      // The volume ended inside the data: the rest follows from the start of the next one.
      const std::int64_t rest = data_end - cur_->GetPosition();
      if (!OpenVolume(cur_disk_ + 1)) return false;
      ds.SetSource(*cur_);
      data_end = rest;
      continue;
    }
    if (r < 1) return false;
    if (ds.EndOfData()) break;
  }
  // The last block's end code may still be unread when the output is complete.
  for (int i = 0; i < 16 && left == 0 && !ds.EndOfData(); ++i) {
    const auto in_count = static_cast<std::int32_t>(std::clamp<std::int64_t>(data_end - cur_->GetPosition(), 0, 32768));
    if (ds.Read(buf.data(), in_count, 1) < 1) break;
  }
  return left == 0 && !GetCancel();
}

}  // namespace kavelin::archive

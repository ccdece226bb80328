#include "archive/extract/qrn_unzip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_inflate64.h"
#include "archive/engine/qrn_wildcard.h"
#include "archive/engine/qrn_zip_scan.h"
#include "archive/extract/qrn_legacy_decoders.h"

namespace kavelin::archive {

namespace {

constexpr std::size_t kLocalSize = TLocal::kSize, kCentralSize = TCentral::kSize;
// The data of an entry's AES field, as its extra fields hold it: "AE" version, vendor, strength,
// method; a field cut short or none gives a first byte of 0xFF.
using AesField = std::array<std::uint8_t, 8>;
AesField AesFieldOf(const std::uint8_t* extra, std::size_t len) {
  AesField f;
  f.fill(0);
  f[0] = 0xFF;
  for (std::size_t p = 0; p + 4 <= len;) {
    const std::size_t size = GetU16(extra + p + 2);
    if (GetU16(extra + p) == extra_id::kWinZipAes && p + 4 + TAesHeader::kDataSize <= len && size >= TAesHeader::kDataSize) {
      f[0] = 1;
      std::memcpy(f.data() + 1, extra + p + 4, TAesHeader::kDataSize);
      break;
    }
    p += 4 + size;
  }
  return f;
}

// A ZIP64 field that runs past the extra bytes, or is too short for the values whose 32-bit
// fields are full (`wanted` of them).
bool Zip64FieldCut(const std::uint8_t* extra, std::size_t len, std::size_t wanted) {
  const std::optional<ExtraField> field = FindExtraField(extra, len, extra_id::kZip64);
  return field && (field->at + field->size > len || field->size < 8 * wanted);
}

// An entry's record in the list: its central header, the 64-bit packed and unpacked sizes, its
// AES field, a byte of marks, then the name field as the header holds it (its length is the
// header's) and the name its Unicode Path field gives, when it gives one.
constexpr std::size_t kBlockPacked = kCentralSize, kBlockUnpacked = kCentralSize + 8, kBlockAes = kCentralSize + 16,
                      kBlockMarks = kBlockAes + sizeof(AesField), kBlockName = kBlockMarks + 1;
constexpr std::uint8_t kMarkZip64Cut = 1;  // the record's ZIP64 field is cut short

// A single archive's ending records agree with each other: the ZIP64 one (where there is one)
// with the fields of the 16- and 32-bit record that are not full, its locator with the place
// where it stands.
bool EndRecordsAgree(const TRegisterQuarn& q) {
  const TEnd& e = q.EndHeader;
  if (q.HeadFlag.Contains(htEnding64)) {
    const TWZip_END64& z = q.Zip64EndHeader;
    // (It stands right before the locator: a size that is not its own is no such record.)
    if (z.RecordSize() != TWZip_END64::kSize - 12 || z.ThisDisk() != 0 || z.CentralDisk() != 0 ||
        z.EntriesHere() != z.EntriesTotal())
      return false;
    if ((e.EntriesTotal() != 0xFFFF && e.EntriesTotal() != z.EntriesTotal()) ||
        (e.EntriesHere() != 0xFFFF && e.EntriesHere() != z.EntriesHere()) ||
        (e.CentralSize() != 0xFFFFFFFFu && e.CentralSize() != z.CentralSize()) ||
        (e.CentralOffset() != 0xFFFFFFFFu && e.CentralOffset() != z.CentralOffset()))
      return false;
  }
  if (q.HeadFlag.Contains(htLocator)) {
    const TWZipLocator& l = q.Zip64Locator;
    if (l.EndDisk() != 0 || l.DiskCount() > 1) return false;
    const std::int64_t end64_at = q.EndRecordPos - static_cast<std::int64_t>(TWZipLocator::kSize + TWZip_END64::kSize);
    if (q.HeadFlag.Contains(htEnding64) && static_cast<std::int64_t>(l.EndOffset()) + q.OffsetShift != end64_at)
      return false;
  }
  return true;
}

// The 64-bit values of a ZIP64 field, each present only where its 32-bit field is full.
void ReadZip64(const std::uint8_t* extra, std::size_t len, std::uint64_t& unpacked, std::uint64_t& packed,
               std::uint64_t* offset) {
  const std::optional<ExtraField> field = FindExtraField(extra, len, extra_id::kZip64);
  if (!field) return;
  const std::uint8_t* d = extra + field->at;
  const std::size_t size = std::min(field->size, len - field->at);
  std::size_t q = 0;
  auto take = [&](std::uint64_t& v) {
    if (v != 0xFFFFFFFFu || q + 8 > size) return;
    v = GetU64(d + q);
    q += 8;
  };
  take(unpacked);
  take(packed);
  if (offset) take(*offset);
}

std::int64_t SafeSize(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)); }

// An entry's name in the engine's form: its Unicode Path field's where that names it, else its
// name field (OEM or UTF-8 as the flags and the component say).
std::string EntryName(const std::uint8_t* name, std::size_t nl, const std::uint8_t* extra, std::size_t el,
                      std::uint16_t flags, bool oem) {
  const std::string_view raw(reinterpret_cast<const char*>(name), nl);
  if (const std::optional<std::string> unicode = UnicodePathName(extra, el, raw, flags))
    return _OemToCharFilter(*unicode, false);
  return _OemToCharFilter(raw, oem && !(flags & 0x0800));
}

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
  std::string field_name;  // the name field alone, in that form (`name` may be the Unicode Path's)
  std::uint16_t flags = 0, method = 0, made_by = 0;
  std::uint32_t crc = 0, dos = 0, ext_attr = 0;
  std::int64_t packed = 0, unpacked = 0;
  bool from_descriptor = false;  // in a scan: CRC and sizes of the data descriptor found
  std::string record_damage;     // what of the central record cannot be (empty: nothing)
  int record_damage_code = 0;    // and its message
  std::string overlap;           // how its local header or data overlap another entry's (empty: not)
  AesField aes{};                // the directory's AES field
};

TUnZip::TUnZip(ArchiveHost* host) : TUnBase(host) {}

// A stream read through the catalogue's window of it: the small headers and entries of an
// archive, one after the other, are not each a seek and a read of the file.
class TUnZip::WindowStream : public TStream32 {
 public:
  void Reset(TStream32* s) {
    in_.Reset(s);
    pos_ = s ? s->GetPosition() : 0;
  }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (count <= 0) return 0;
    const std::size_t got = in_.ReadAt(pos_, buffer, static_cast<std::size_t>(count));
    pos_ += static_cast<std::int64_t>(got);
    return static_cast<std::int32_t>(got);
  }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : GetSize();
    if (offset < -base) return -1;
    pos_ = base + offset;
    return pos_;
  }
  std::int64_t GetSize() override { return in_.Stream() ? in_.Stream()->GetSize() : 0; }
  TStream32* Source() const { return in_.Stream(); }

 private:
  catalogue::BufferedInput in_;
  std::int64_t pos_ = 0;
};

void TUnZip::Use(TStream32* s) {
  window_->Reset(s);
  cur_ = window_;
}

// The data of an entry of a split set as one stream: a read that reaches the end of the volume
// or disk in place goes on from position 0 of the next one, which is asked for then. Positions
// count on across the volumes from those of the volume where the entry starts; one before the
// start of the volume in place is not reached again (that disk may be out of the drive).
class TUnZip::SpanStream : public TStream32 {
 public:
  explicit SpanStream(TUnZip& z) : z_(z) {}

  std::int32_t Read(void* buffer, std::int32_t count) override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
      const std::int32_t got = z_.cur_->Read(p + done, count - done);
      if (got > 0)
        done += got;
      else if (!Next())
        break;
    }
    return done;
  }
  std::int32_t Write(const void*, std::int32_t) override { return -1; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    TStream32& v = *z_.cur_;
    if (origin == soCurrent && offset == 0) return base_ + v.Seek(0, soCurrent);
    std::int64_t target = offset;
    if (origin == soCurrent) target += base_ + v.Seek(0, soCurrent);
    if (origin == soEnd) target += GetSize();
    if (target < base_) return -1;
    // A position past the volume in place lies on a later one.
    while (target > base_ + z_.cur_->GetSize()) {
      z_.cur_->Seek(0, soEnd);
      if (!Next()) break;
    }
    const std::int64_t at = z_.cur_->Seek(target - base_, soBeginning);
    return at < 0 ? -1 : base_ + at;
  }
  std::int64_t GetSize() override { return base_ + z_.cur_->GetSize(); }

 private:
  // The next volume, once the one in place has been read to its end.
  bool Next() {
    TStream32& v = *z_.cur_;
    const std::int64_t size = v.GetSize();
    if (z_.GetCancel() || z_.cur_disk_ + 1 >= z_.total_disks_ || v.Seek(0, soCurrent) < size) return false;
    if (!z_.GoToDisk(z_.cur_disk_ + 1, -1)) return false;
    base_ += size;
    return true;
  }

  TUnZip& z_;
  std::int64_t base_ = 0;  // the position of the volume in place's first byte
};

bool TUnZip::GoToDisk(std::uint32_t disk, std::int64_t offset) {
  if (disk == cur_disk_ && cur_) return true;
  bool ok;
  if (spanned_) {
    spann_.DiskState = static_cast<std::uint16_t>(std::min<std::uint32_t>(disk + 1, 0xFFFF));
    ok = spann_.GetDisk(vol_, offset);
  } else {
    ok = GetNextZipVolume(vol_, static_cast<std::int32_t>(disk), static_cast<std::int32_t>(total_disks_));
  }
  if (ok && vol_ && vol_->Handle() >= 0) {
    Use(vol_.get());
    cur_disk_ = disk;
    return true;
  }
  // Whatever stands open now is no disk of the set to go on with: the extraction ends here.
  Use(vol_ && vol_->Handle() >= 0 ? vol_.get() : ArcStream);
  cur_disk_ = total_disks_;
  if (!GetCancel()) SetCancel(true);
  return false;
}

void TUnZip::_Extract(TStream32& InStream) {
  HeaderList.Init();
  overlaps_.clear();
  WindowStream window;
  window_ = &window;
  Use(&InStream);
  vol_.reset();
  bool ok = true;
  // A volume of a split set chosen without the set's last volume: that one is asked for, and the
  // set is read from the volume given.
  const std::string chosen = GetArchiveFile();
  const TLastVolume last = AskZipSetLastVolume(&lacking_last_);
  if (last == TLastVolume::Given) {
    vol_ = std::make_unique<TFileStream32>(GetArchiveFile(), fmOpenRead | fmShareDenyWrite);
    if (vol_->Handle() >= 0) {
      ArchiveSize = vol_->GetSize();
      VolumeName = GetArchiveFile();
      Use(vol_.get());
    } else {
      RaiseErrorStr(GetArchiveFile(), "", GetArchiveFile(), msg::ErrorOpeningFile);
      ok = false;
    }
  }
  spanned_ = ArcType() == atZipDS;
  if (spanned_) {
    // A spanned set is read from its last disk on, which holds the ending record.
    spann_.Init(this, CancelRef);
    ok = spann_.GetDisk(vol_, 0) && vol_;
    if (ok) Use(vol_.get());
    else if (!GetCancel()) SetCancel(true);
  }
  // A set whose ending record stands on a later disk is read as a split set, whatever kind the
  // detection named.
  split_ = HeadFlag.Contains(htEnding) && (spanned_ || ArcType() == atZipMV || EndHeader.ThisDisk() > 0);
  const TZipSetDirectory dir = ZipSetDirectory(*this);
  cur_disk_ = split_ ? dir.LastDisk : 0;
  total_disks_ = cur_disk_ + 1;
  // Without a directory the entries are read from their local headers, wherever the first one
  // was found (at the start, or by the byte search behind other data).
  const bool recovery = !split_ && !HeadFlag.Contains(htCentral);
  try {
    const std::size_t n = !ok ? 0 : recovery ? RecoveryBuildHeadArray(*cur_) : BuildHeadArray();
    if (n > 0) ProcessHeaders(*cur_, recovery);
  } catch (...) {
    // Dropped: the entries done so far stay done.
  }
  HeaderList.DONE();
  cur_ = nullptr;
  window_ = nullptr;
  vol_.reset();
  lacking_last_.clear();
  // The set's volume given does not outlast the run: the chosen one is the archive again.
  if (last == TLastVolume::Given) SetArchiveFile(chosen);
}

std::size_t TUnZip::BuildHeadArray() {
  Timer.Suspend();
  const TZipSetDirectory dir = ZipSetDirectory(*this);
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  // A split set's directory may begin on an earlier disk: it is read from there, disk by disk.
  if (split_ && (dir.FirstDisk != cur_disk_ || !HeadFlag.Contains(htCentral))) {
    if (!GoToDisk(dir.FirstDisk, dir.Offset)) {
      Timer.Resume();
      return 0;
    }
    pos = dir.Offset;
  }
  std::int64_t disk_size = cur_->GetSize();
  const std::int64_t walk_start = pos;
  // The local headers, which the entries' records point to one after the other, through a window
  // of their own beside the directory's.
  WindowStream locals;
  locals.Reset(window_->Source());
  std::int64_t search_shift = 0;
  std::int64_t walked = 0;
  bool first = true;
  std::vector<std::uint8_t> var;
  // Where every record's local header and data lie (selected or not), for the overlap test.
  std::vector<EntrySpan> spans;
  for (;;) {
    if (GetCancel()) break;
    if (split_ && pos >= disk_size && cur_disk_ + 1 < total_disks_) {
      if (!GoToDisk(cur_disk_ + 1, 0)) break;
      disk_size = cur_->GetSize();
      pos = 0;
      continue;
    }
    TStream32& s = *cur_;
    s.SetPosition(pos);
    TCentral c;
    const std::int32_t got = s.Read(c.data(), kCentralSize);
    bool enciphered = false;
    if (got >= 4 && VerSig(c.Signature(), htCentral, enciphered) != htCentral) {
      // The directory's digital signature, when there is one, is its last part.
      if (got >= 6 && c.Signature() == zipsig::kDigitalSignature) pos += 6 + GetU16(c.data() + 4);
      break;
    }
    if (got != static_cast<std::int32_t>(kCentralSize)) break;
    if (enciphered) DecodeHeader(c.bytes, htCentral);
    const std::size_t nl = c.NameLength(), el = c.ExtraLength(), cl = c.CommentLength();
    var.resize(nl + el);
    if (s.Read(var.data(), static_cast<std::int32_t>(var.size())) != static_cast<std::int32_t>(var.size())) break;
    ++walked;
    if (enciphered) DecodeFilename({var.data(), nl});
    const std::string_view raw_name(reinterpret_cast<const char*>(var.data()), nl);
    const std::optional<std::string> unicode_name = UnicodePathName(var.data() + nl, el, raw_name, c.Flags());
    const std::string name = unicode_name ? _OemToCharFilter(*unicode_name, false)
                                          : _OemToCharFilter(raw_name, TranslateOemChar && !(c.Flags() & 0x0800));
    std::uint64_t unpacked = c.UncompressedSize(), packed = c.CompressedSize(), offset = c.LocalHeaderOffset();
    ReadZip64(var.data() + nl, el, unpacked, packed, &offset);
    const std::int64_t next = pos + static_cast<std::int64_t>(kCentralSize + nl + el + cl);
    std::ptrdiff_t listed = -1;
    if (!name.empty() && CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) {
      TUnBaseFileInfo info;
      info.ExternalAttr = c.ExternalAttr();
      info.DiskNumber = c.DiskStart();
      info.HeaderPos = split_ ? SafeSize(offset) : SafeSize(offset) + OffsetShift + search_shift;
      // The local header must be there; for the first entry it is searched in the 32 KB after.
      // (On a split set it stands on its own disk, read when the entry is.)
      bool found = split_;
      bool enc = false;
      if (!split_) {
        TLocal l;
        locals.SetPosition(info.HeaderPos);
        found = locals.Read(l.data(), kLocalSize) == static_cast<std::int32_t>(kLocalSize) &&
                VerSig(l.Signature(), htLocal, enc) == htLocal;
      }
      if (!found && !split_ && first) {
        std::vector<std::uint8_t> window(32768 + kLocalSize);
        locals.SetPosition(info.HeaderPos + 1);
        const std::int32_t got_window = locals.Read(window.data(), static_cast<std::int32_t>(window.size()));
        for (std::int32_t i = 0; i + static_cast<std::int32_t>(kLocalSize) <= got_window; ++i) {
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
        std::vector<std::uint8_t> block(kBlockName + nl + (unicode_name ? unicode_name->size() : 0));
        std::memcpy(block.data(), c.data(), kCentralSize);
        PutU64(block.data() + kBlockPacked, packed);
        PutU64(block.data() + kBlockUnpacked, unpacked);
        const AesField aes = AesFieldOf(var.data() + nl, el);
        std::memcpy(block.data() + kBlockAes, aes.data(), aes.size());
        const std::size_t wide = (c.UncompressedSize() == 0xFFFFFFFFu) + (c.CompressedSize() == 0xFFFFFFFFu) +
                                 (c.LocalHeaderOffset() == 0xFFFFFFFFu);
        block[kBlockMarks] = Zip64FieldCut(var.data() + nl, el, wide) ? kMarkZip64Cut : 0;
        std::memcpy(block.data() + kBlockName, var.data(), nl);
        if (unicode_name) std::memcpy(block.data() + kBlockName + nl, unicode_name->data(), unicode_name->size());
        if (HeaderList.AddItem(info, block.data(), block.size()))
          listed = static_cast<std::ptrdiff_t>(HeaderList.Count()) - 1;
        MaxFileDate = std::max(MaxFileDate, c.DosDateTime());
        TotalPackedSize += SafeSize(packed);
        TotalUnpackedSize += SafeSize(unpacked);
      }
    }
    {
      EntrySpan span;
      span.disk = c.DiskStart();
      span.at = split_ ? SafeSize(offset) : SafeSize(offset) + OffsetShift + search_shift;
      span.listed = listed;
      span.name = name;
      // The local header's own name and extra fields lie before the data; on a split set its
      // disk is not read here, and the fixed part alone is counted.
      std::int64_t head = static_cast<std::int64_t>(kLocalSize);
      TLocal l;
      bool enc = false;
      locals.SetPosition(span.at);
      bool occupies = split_;
      if (!split_ && locals.Read(l.data(), kLocalSize) == static_cast<std::int32_t>(kLocalSize) &&
          VerSig(l.Signature(), htLocal, enc) == htLocal) {
        if (enc) DecodeHeader(l.bytes, htLocal);
        head += l.NameLength() + l.ExtraLength();
        occupies = true;
      }
      // (Sizes and offsets of a hostile record may be anything: the end saturates.)
      const std::int64_t length = SafeSize(packed) > INT64_MAX - head ? INT64_MAX : head + SafeSize(packed);
      span.end = span.at > 0 && length > INT64_MAX - span.at ? INT64_MAX : span.at + length;
      // A record that points at no local header is damaged, not hostile: it fails on its own
      // ("Bad offset to local header") and takes no room from the entry its offset lands in.
      if (occupies) spans.push_back(std::move(span));
    }
    first = false;
    pos = next;
  }
  if (!GetCancel()) RefuseOverlaps(spans, walk_start, pos);
  // A directory that ended before its last record (a damaged header, a disk that could not be
  // read), or holds more records than its ending record counts, is no whole archive, though its
  // entries read so far are extracted. Writers without ZIP64 records keep the count modulo
  // 65,536. A directory of some size without a record is damaged, whatever the count says; so
  // is one whose records do not end where it ends, one that stands before the place its ending
  // record gives it (bytes in front of an archive move it further on, never back), one on a disk
  // after the first of a single archive, and a single archive's ending records that disagree.
  const bool single = !split_ && HeadFlag.Contains(htEnding) && EndHeader.Signature() == zipsig::kEnding &&
                      EndHeader.ThisDisk() == 0 && EndHeader.CentralDisk() == 0;
  if (!GetCancel() && dir.Entries >= 0 &&
      (walked < dir.Entries || walked % 65536 != dir.Entries % 65536 || (walked == 0 && dir.Size > 0) ||
       (!split_ && walked > 0 && pos != walk_start + dir.Size) || (!split_ && OffsetShift < 0) ||
       (!split_ && HeadFlag.Contains(htEnding) && EndHeader.CentralDisk() != 0 && EndHeader.CentralDisk() != 0xFFFF) ||
       (single && (EndHeader.EntriesHere() != EndHeader.EntriesTotal() || !EndRecordsAgree(*this)))))
    RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
  // An archive comment that runs past the end of the file.
  if (!GetCancel() && single && EndRecordPos >= 0 &&
      EndRecordPos + static_cast<std::int64_t>(TEnd::kSize) + EndHeader.CommentLength() > cur_->GetSize())
    RaiseErrorStr(GetArchiveFile(), "archive comment", VolumeName, msg::BadFileHeader);
  Timer.Resume();
  return HeaderList.Count();
}

std::size_t TUnZip::RecoveryBuildHeadArray(TStream32& s) {
  Timer.Suspend();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  {
    // Nothing but an ending record of no entries: an empty archive, not a damaged one.
    TEnd end;
    bool enciphered = false;
    s.SetPosition(pos);
    if (s.Read(end.data(), TEnd::kSize) == static_cast<std::int32_t>(TEnd::kSize) &&
        VerSig(end.Signature(), htEnding, enciphered) == htEnding && !enciphered && end.EntriesTotal() == 0) {
      Timer.Resume();
      return 0;
    }
  }
  if (OnCorruptZipHeader) {
    bool cancel = true;
    OnCorruptZipHeader(*this, HeadFlag, cancel);
    if (cancel) {
      Timer.Resume();
      return 0;
    }
  }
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
    const std::string name = EntryName(var.data(), nl, var.data() + nl, el, l.Flags(), TranslateOemChar);
    std::uint64_t unpacked = l.UncompressedSize(), packed = l.CompressedSize();
    ReadZip64(var.data() + nl, el, unpacked, packed, nullptr);
    const std::int64_t data_pos = pos + static_cast<std::int64_t>(kLocalSize + nl + el);
    // Sizes kept in a data descriptor: taken from the descriptor that closes the data (which
    // also follows data whose sizes the header gives).
    std::vector<std::uint8_t> descriptor;
    std::int64_t descriptor_end = -1;
    if (l.Flags() & 8) {
      TDataDescriptor d;
      const bool wide = HasZip64Field(var.data() + nl, el);
      if (packed == 0 ? FindDataDescriptor(s, data_pos, wide, d)
                      : DataDescriptorAt(s, data_pos + SafeSize(packed), packed, wide, d)) {
        packed = d.PackedSize;
        unpacked = d.UnpackedSize;
        descriptor_end = d.End;
        descriptor.resize(20);
        PutU32(descriptor.data(), d.Crc);
        PutU64(descriptor.data() + 4, packed);
        PutU64(descriptor.data() + 12, unpacked);
      }
    }
    if (!name.empty() && CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) {
      TUnBaseFileInfo info;
      info.HeaderPos = pos;
      info.DiskNumber = 1;
      info.ExternalAttr = (!name.empty() && name.back() == '\\') ? 0x10 : 0x20;
      HeaderList.AddItem(info, descriptor.empty() ? nullptr : descriptor.data(), descriptor.size());
      MaxFileDate = std::max(MaxFileDate, static_cast<std::uint32_t>(l.DosDateTime()));
      TotalPackedSize += SafeSize(packed);
      TotalUnpackedSize += SafeSize(unpacked);
    }
    if (descriptor_end >= 0) {
      pos = descriptor_end;
      continue;
    }
    // An entry whose descriptor is not found ends the scan (its end is not known).
    if ((l.Flags() & 8) && packed == 0) break;
    pos = data_pos + SafeSize(packed);
  }
  Timer.Resume();
  return HeaderList.Count();
}

void TUnZip::ProcessHeaders(TStream32&, bool recovery) {
  ArchiveBytesLeft = TotalUnpackedSize;
  for (std::size_t i = 0; i < HeaderList.Count() && !GetCancel(); ++i) {
    const TUnBaseFileInfo& info = HeaderList.FileLocationData(i);
    // The disk or volume of the entry's local header; a refused one ends the extraction.
    if (split_ && !GoToDisk(info.DiskNumber, info.HeaderPos)) break;
    EntryHeader e;
    e.header_pos = info.HeaderPos;
    // zip --out -s starts a new volume with a header that would not fit whole in the one before,
    // but gives the header the place where that volume ends.
    if (split_ && e.header_pos > 0 && e.header_pos == cur_->GetSize() && cur_disk_ + 1 < total_disks_) {
      if (!GoToDisk(cur_disk_ + 1, 0)) break;
      e.header_pos = 0;
    }
    const auto& block = HeaderList.ExtraData(i);
    e.ext_attr = info.ExternalAttr;
    if (!recovery && block.size() >= kBlockName) {
      TCentral c;
      std::memcpy(c.data(), block.data(), kCentralSize);
      e.flags = c.Flags();
      e.method = c.Method();
      e.made_by = c.VersionMadeBy();
      e.crc = c.Crc();
      e.dos = c.DosDateTime();
      // A single archive has no disk but the first; no version of the format needs more than 6.3.
      const unsigned needed = c.VersionNeeded() & 0xFF;
      if (!split_ && c.DiskStart() != 0 && c.DiskStart() != 0xFFFF) {
        e.record_damage = "disk " + std::to_string(c.DiskStart());
        e.record_damage_code = msg::BadFileHeader;
      } else if (needed > 63) {
        e.record_damage = "version needed " + std::to_string(needed / 10) + "." + std::to_string(needed % 10);
        e.record_damage_code = msg::UnsupportedVersion;
      } else if (block[kBlockMarks] & kMarkZip64Cut) {
        e.record_damage = "ZIP64 field";
        e.record_damage_code = msg::BadFileHeader;
      }
      std::memcpy(e.aes.data(), block.data() + kBlockAes, e.aes.size());
      e.packed = SafeSize(GetU64(block.data() + kBlockPacked));
      e.unpacked = SafeSize(GetU64(block.data() + kBlockUnpacked));
      const std::size_t nl = std::min<std::size_t>(c.NameLength(), block.size() - kBlockName);
      e.field_name = _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(block.data() + kBlockName), nl),
                                      TranslateOemChar && !(e.flags & 0x0800));
      e.name = block.size() > kBlockName + nl
                   ? _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(block.data() + kBlockName + nl),
                                                       block.size() - kBlockName - nl),
                                      false)
                   : e.field_name;
      if (i < overlaps_.size()) e.overlap = overlaps_[i];
    } else if (recovery && block.size() == 20) {
      e.from_descriptor = true;
      e.crc = GetU32(block.data());
      e.packed = SafeSize(GetU64(block.data() + 4));
      e.unpacked = SafeSize(GetU64(block.data() + 12));
    }
    OpenAndExtractFile(*cur_, e);
  }
  // Folders get their dates last, once nothing more is written into them (inner ones first).
  for (auto it = folder_dates_.rbegin(); it != folder_dates_.rend(); ++it) SetFolderDate(it->first, it->second);
  folder_dates_.clear();
}

void TUnZip::RefuseOverlaps(const std::vector<EntrySpan>& spans, std::int64_t dir_start, std::int64_t dir_end) {
  overlaps_.assign(HeaderList.Count(), std::string());
  const auto shown = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name.empty() ? std::string("an entry without a name") : name;
  };
  const auto same_disk_after = [&](const EntrySpan& a, const EntrySpan& b) {
    return a.disk == b.disk && a.at < b.at && a.end > b.at;
  };
  // Sound archives are the rule: nothing more is read when no two records meet.
  {
    std::vector<const EntrySpan*> by_place;
    for (const EntrySpan& span : spans) by_place.push_back(&span);
    std::sort(by_place.begin(), by_place.end(), [](const EntrySpan* a, const EntrySpan* b) {
      return std::pair(a->disk, a->at) < std::pair(b->disk, b->at);
    });
    bool meet = false;
    for (std::size_t i = 0; i + 1 < by_place.size() && !meet; ++i) {
      const EntrySpan& a = *by_place[i];
      const EntrySpan& b = *by_place[i + 1];
      meet = (a.disk == b.disk && a.at == b.at) || same_disk_after(a, b);
    }
    if (!split_) {
      for (const EntrySpan& span : spans) meet = meet || (span.at < dir_end && span.end > dir_start);
    }
    if (!meet) return;
  }
  // Where two records meet, the one whose data end where a record of the archive begins (a local
  // header, a data descriptor, the directory, the archive's end) is taken before one whose data
  // end anywhere: the other is the damaged one (its packed size grown, its offset moved into an
  // entry's data). Between two such, or two of the other kind, the directory's order decides, as
  // unzip takes them: a bomb's layout writes one entry at most.
  WindowStream probe;
  probe.Reset(window_->Source());
  const std::int64_t size = probe.GetSize();
  const auto record_at = [&](std::int64_t pos) {
    if (pos == size) return true;
    std::uint8_t sig[4];
    probe.SetPosition(pos);
    if (pos < 0 || pos > size - 4 || probe.Read(sig, 4) != 4) return false;
    bool enciphered = false;
    const std::uint32_t word = GetU32(sig);
    return VerSig(word, htLocal, enciphered) == htLocal || VerSig(word, htCentral, enciphered) == htCentral ||
           word == zipsig::kEnding || word == zipsig::kZip64Ending || word == zipsig::kDataDescriptor ||
           word == zipsig::kDigitalSignature;
  };
  const auto ends_at_a_record = [&](const EntrySpan& span) {
    if (split_) return true;  // (the other disks are not read here)
    if (span.end == INT64_MAX) return false;
    // (A data descriptor without its signature: CRC and sizes, 32 or 64 bits.)
    for (const std::int64_t descriptor : {0, 12, 16, 20, 24})
      if (span.end <= INT64_MAX - descriptor && record_at(span.end + descriptor)) return true;
    return false;
  };
  // What the records taken claimed, by disk and start: no two claims meet, so the claims either
  // side of a new span's start are the only ones it can meet.
  std::map<std::pair<std::uint32_t, std::int64_t>, const EntrySpan*> claimed;
  const auto take = [&](const EntrySpan& span) {
    std::string why;
    const auto key = std::pair(span.disk, span.at);
    const auto after = claimed.lower_bound(key);
    if (after != claimed.end() && after->first == key) {
      why = "shares its local header with " + shown(after->second->name);
    } else if (after != claimed.begin() && std::prev(after)->first.first == span.disk &&
               std::prev(after)->second->end > span.at) {
      why = "overlaps " + shown(std::prev(after)->second->name);
    } else if (after != claimed.end() && after->first.first == span.disk && after->first.second < span.end) {
      why = "overlaps " + shown(after->second->name);
    } else if (!split_ && span.at < dir_start && span.end > dir_start) {
      why = "overlaps the central directory";
    } else if (!split_ && span.at >= dir_start && span.at < dir_end) {
      why = "lies in the central directory";
    }
    if (why.empty()) claimed.emplace(key, &span);
    if (span.listed >= 0) overlaps_[static_cast<std::size_t>(span.listed)] = std::move(why);
  };
  std::vector<bool> fits(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) fits[i] = ends_at_a_record(spans[i]);
  for (const bool first_pass : {true, false})
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (fits[i] == first_pass) take(spans[i]);
}

int TUnZip::HeaderDamage(const EntryHeader& e, const std::vector<std::uint8_t>& var, std::string& what) const {
  if (!e.record_damage.empty()) {
    what = e.record_damage;
    return e.record_damage_code;
  }
  const std::size_t nl = LocalHeader.NameLength(), el = LocalHeader.ExtraLength();
  // The local header against the directory's record: a field that differs is damage in one of
  // them (unzip and 7z say so), whichever the data then agree with.
  const std::string local_name = _OemToCharFilter(std::string_view(reinterpret_cast<const char*>(var.data()), nl),
                                                  TranslateOemChar && !(e.flags & 0x0800));
  // Every flag but the deflate level's two bits, which tell nothing the data need.
  const std::uint16_t mask = e.method == 8 ? 0xFFF9 : 0xFFFF;
  std::uint64_t unpacked = LocalHeader.UncompressedSize(), packed = LocalHeader.CompressedSize();
  ReadZip64(var.data() + nl, el, unpacked, packed, nullptr);
  const bool sized = !(e.flags & 8);  // else CRC and sizes stand in the data descriptor
  // A local ZIP64 field that holds both sizes (as it should, whatever its 32-bit fields say)
  // must agree with them too.
  std::uint64_t unpacked64 = 0xFFFFFFFFu, packed64 = 0xFFFFFFFFu;
  ReadZip64(var.data() + nl, el, unpacked64, packed64, nullptr);
  const bool has64 = HasZip64Field(var.data() + nl, el) && !Zip64FieldCut(var.data() + nl, el, 2);
  const std::size_t wide = (LocalHeader.UncompressedSize() == 0xFFFFFFFFu) + (LocalHeader.CompressedSize() == 0xFFFFFFFFu);
  if (Zip64FieldCut(var.data() + nl, el, wide)) what = "local ZIP64 field";
  // (A local header with the name in UTF-8 beside may hold any stand-in for it in its own field:
  // unzip and 7z take the directory's. A directory's Unicode Path need not stand in the local
  // header too: its name field is then the directory's.)
  else if (local_name != e.name && local_name != e.field_name &&
           !HasExtraField(var.data() + nl, el, extra_id::kUnicodePath))
    what = "name";
  else if (LocalHeader.Method() != e.method) what = "method";
  else if ((LocalHeader.Flags() ^ e.flags) & mask) what = "flags";
  else if (sized && LocalHeader.Crc() != e.crc) what = "CRC";
  else if (sized && (SafeSize(packed) != e.packed || SafeSize(unpacked) != e.unpacked)) what = "sizes";
  else if (sized && has64 && (SafeSize(packed64) != e.packed || SafeSize(unpacked64) != e.unpacked)) what = "ZIP64 sizes";
  else if ((e.flags & 1) && AesFieldOf(var.data() + nl, el) != e.aes) what = "AES field";
  // The traditional cipher's check byte with a data descriptor: the time's high byte, which
  // readers take from either header.
  else if ((e.flags & 9) == 9 && ((LocalHeader.DosDateTime() ^ e.dos) & 0xFF00)) what = "time";
  return what.empty() ? 0 : msg::InconsistantLocalHeader;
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
  std::string inconsistent;
  int inconsistent_code = e.name.empty() ? 0 : HeaderDamage(e, var, inconsistent);
  if (e.name.empty()) {
    // From the local header alone.
    e.flags = LocalHeader.Flags();
    e.method = LocalHeader.Method();
    e.crc = LocalHeader.Crc();
    e.dos = LocalHeader.DosDateTime();
    std::uint64_t unpacked = LocalHeader.UncompressedSize(), packed = LocalHeader.CompressedSize();
    ReadZip64(var.data() + nl, el, unpacked, packed, nullptr);
    if (e.from_descriptor) {
      e.crc = central.crc;
      packed = static_cast<std::uint64_t>(central.packed);
      unpacked = static_cast<std::uint64_t>(central.unpacked);
    } else if ((e.flags & 8) && packed == 0) {
      // Its sizes stand in a data descriptor that was not found: the entry cannot be read.
      StoredName_ = FileName = EntryName(var.data(), nl, var.data() + nl, el, e.flags, TranslateOemChar);
      RaiseErrorStr(StoredName_, "", GetArchiveFile(), msg::UnexpectedEndOfFile);
      FailEntry(true);
      doOnEnd(32, 0);
      return;
    }
    e.packed = SafeSize(packed);
    e.unpacked = SafeSize(unpacked);
    e.name = EntryName(var.data(), nl, var.data() + nl, el, e.flags, TranslateOemChar);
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
  // A folder by its name. Its attributes (the Unix mode of an entry made on Unix, from which its
  // DOS bits are derived, else the DOS bits) may not say folder for a file's name: unzip makes a
  // file of it, 7z a folder.
  const std::uint32_t unix_mode = (e.made_by >> 8) == 3 ? e.ext_attr >> 16 : 0;
  bool folder = !e.name.empty() && (e.name.back() == '\\' || e.name.back() == '/');
  const bool folder_attr = unix_mode != 0 ? (unix_mode & 0170000) == 0040000 : (e.ext_attr & 0x10) != 0;
  if (folder_attr && !folder && !IsJar() && inconsistent_code == 0) {
    inconsistent = "attributes";
    inconsistent_code = msg::InconsistantLocalHeader;
  }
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
  if (!e.overlap.empty()) {
    // Not damaged but hostile: its bytes are another entry's, decoded again (a few bytes of an
    // archive written out without bound). Nothing of it is written, and nothing is asked.
    RaiseErrorStr(StoredName_, e.overlap, VolumeName, msg::BadLocalHeaderOffset);
    FailEntry(true);
    AdjustProgress(Rec);
    doOnEnd(32, e.crc);
    return;
  }
  if (!doOnBegin(false)) {
    AdjustProgress(Rec);
    // A cancel from the begin or overwrite handlers, or a target that may not be replaced (a
    // folder, a FIFO, a name refused by the path rule), ends this entry as failed; a skip does not.
    if (GetCancel() || EntryMessageId() != 0) {
      FailEntry(true);
      doOnEnd(32, e.crc);
    }
    return;
  }
  // An entry that began but is left without output: not counted, its bytes skipped.
  auto refuse = [&] {
    FailEntry(true);
    if (FileCount > 0) --FileCount;
    AdjustProgress(Rec);
    doOnEnd(32, e.crc);
  };
  if (!lacking_last_.empty() && !folder && data_pos + e.packed > s.GetSize()) {
    // A volume read without the rest of its set: the entry goes on in the next volume. It is not
    // damaged but cut, by the volume that was not had, and nothing of it is written.
    RaiseErrorStr(FileName, "", lacking_last_, msg::NextVolumeInSet);
    refuse();
    return;
  }
  if (inconsistent_code != 0) {
    // Read as the directory says, and failed whatever the data give.
    RaiseErrorStr(FileName, inconsistent, VolumeName, inconsistent_code);
    FailEntry(false);
  }
  if (folder) {
    Encrypted = false;
    if (WriteToFile() && CreateStoredDirs) {
      if (!MakeFolderInside(FileName)) {
        ReportFolderNotMade(FileName);
        FailEntry(false);
      } else {
        folder_dates_.emplace_back(FileName, e.dos);
      }
    }
    Context.Crc32Val = e.crc;
    doOnEnd(32, e.crc);
    return;
  }
  Encrypted = (e.flags & 1) != 0;
  int aes = 0;
  std::int64_t overhead = 0;
  EncryptionMethod = emNone;
  // Why the entry's cipher is not one we decipher (empty: it is).
  std::string unsupported;
  if (Encrypted) {
    if ((e.flags & 0x40) || PkAesHeader.present) {
      CannotDecipher = true;
      EncryptionMethod = emUnsupported;
      unsupported = "strong encryption";
    } else if (AesHeader.present && AesHeader.VendorId == TAesHeader::kVendorAE && e.method == 99 &&
               AesHeader.Strength >= 1 && AesHeader.Strength <= 3) {
      aes = AesHeader.Strength;
      overhead = static_cast<std::int64_t>(SALT_LENGTH(aes) + PWD_VER_LENGTH + MAC_LENGTH);
      EncryptionMethod = static_cast<TEncryptionMethod>(aes);
    } else if (AesHeader.present) {
      // An AES field of another vendor, strength or method: no traditional cipher either.
      CannotDecipher = true;
      EncryptionMethod = emUnsupported;
      const auto letter = [](unsigned c) { return c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "?"; };
      unsupported = "AES field of vendor \"" + letter(AesHeader.VendorId & 0xFF) + letter(AesHeader.VendorId >> 8) +
                    "\", strength " + std::to_string(AesHeader.Strength);
    } else {
      overhead = 12;
      EncryptionMethod = emZIP_v2;
    }
  }
  if (!unsupported.empty()) {
    // Nothing to ask: no password opens it here.
    RaiseErrorStr(FileName, "encryption not supported (" + unsupported + ")", VolumeName, msg::PasswordProtected);
    refuse();
    return;
  }
  std::uint16_t method = e.method;
  if (method == 99 && AesHeader.present) method = AesHeader.Method;
  if (Encrypted && e.packed < overhead) {
    // Too short to hold its cipher's header and code: nothing of it is read.
    RaiseErrorStr(FileName, "", VolumeName, msg::BadBlock);
    refuse();
    return;
  }
  s.SetPosition(data_pos);
  // The data (cipher header, entry data, authentication code) of a split set go on across its
  // disks; from here on they are read through `data` alone, since `s` may be closed meanwhile.
  SpanStream span(*this);
  TStream32& data = split_ ? static_cast<TStream32&>(span) : s;
  if (Encrypted && EncryptionMethod != emUnsupported && !CannotDecipher) {
    // Data descriptors: the check byte is the high byte of the time in the local header, the
    // header the cipher's writer had written when it began.
    if (!RequestPassword(data, aes, e.flags, e.crc, LocalHeader.DosDateTime() & 0xFFFF)) CannotDecipher = true;
  }
  if (Encrypted && (CannotDecipher || EncryptionMethod == emUnsupported)) {
    if (EntryMessageId() == 0) RaiseErrorStr(FileName, "", VolumeName, msg::InvalidPassword);
    refuse();
    return;
  }
  const bool known = method <= 6 || method == 8 || method == 9;
  if (!known) {
    RaiseErrorStr(FileName, std::to_string(method) + " " + ZipMethodName(method), VolumeName,
                  msg::UnsupportedCompressionMethod);
    refuse();
    return;
  }
  std::unique_ptr<TStream32> out;
  if (!Open_OutFile(out)) {
    RaiseErrorStr(FileName, "", VolumeName, msg::ErrorOpeningFile);
    refuse();
    return;
  }
  const std::int64_t data_len = e.packed - overhead;
  const std::int64_t data_end = data.GetPosition() + data_len;
  Context.Crc32Val = CRC_MASK;
  // The entry as it is decoded: from the bytes of its data, an AES entry by the method its field names.
  EntryHeader decoded = e;
  decoded.method = method;
  decoded.packed = data_len;
  bool ok = false;
  try {
    ok = ExtractFile(data, out.get(), decoded, data_len);
  } catch (const E_RAISE& ex) {
    // The decoder's failure is the entry's first report, which its end event carries; without
    // one the box says it.
    if (!OnEnd) Host().ShowMessage(ex.what());
    ok = false;
  }
  if (!ok) FailEntry(GetCancel());
  std::uint32_t expect = e.crc;
  if (aes && Context.AES) {
    // The code covers all the enciphered bytes, also those a decoder left unread.
    std::vector<std::uint8_t> rest(4096);
    for (std::int64_t left = data_end - data.GetPosition(); left > 0 && !GetCancel();) {
      const auto n = data.Read(rest.data(), static_cast<std::int32_t>(std::min<std::int64_t>(left, 4096)));
      if (n <= 0) break;
      Context.AES->qrnDecryptBuf(rest.data(), static_cast<std::uint32_t>(n));
      left -= n;
    }
    data.SetPosition(data_end);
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
      // Stored data are as long as the file: more bytes than that are no part of it.
      return Unstore(s, out, 32, FileName, stored) == 0 && stored.UnpackedSize == e.unpacked && data_len == e.unpacked &&
             !GetCancel();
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
    if (!OnEnd) Host().ShowMessage(std::string(LoadStr(r)));
    return false;
  }
  return true;
}

bool TUnZip::ExtractInflate(TStream32& s, TStream32* out, std::int64_t data_len, std::int64_t unpacked) {
  const std::int64_t data_end = s.GetPosition() + data_len;
  TDecompressStream ds(s, Context, Encrypted ? EncryptionMethod : emNone, maxbits());
  std::vector<std::uint8_t> buf(32768);
  std::int64_t left = unpacked;
  std::uint64_t before = 0;
  auto input_left = [&] {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(data_end - s.GetPosition(), 0, 32768));
  };
  while (left > 0 && !GetCancel()) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, 32768));
    const std::int32_t r = ds.Read(buf.data(), input_left(), want);
    const auto n = static_cast<std::uint32_t>(ds.TotalOut() - before);
    before = ds.TotalOut();
    if (n > 0) {
      if (WriteBlock(out, buf.data(), false, 32, n, dtData) != n) return false;
      left -= n;
      ArchiveBytesLeft -= n;
      doBranchProgress(unpacked - left, unpacked, TotalUnpackedSize);
    }
    if (r < 1) return false;
    if (ds.EndOfData()) break;
  }
  // The last block's end code may still be unread when the output is complete.
  for (int i = 0; i < 16 && left == 0 && !ds.EndOfData(); ++i)
    if (ds.Read(buf.data(), input_left(), 1) < 1) break;
  // A deflate stream that does not end with its output (no last block), or ends before its
  // packed size (the bytes after it belong to nothing), is damaged.
  if (left == 0 && !GetCancel() &&
      (!ds.EndOfData() || static_cast<std::int64_t>(ds.TotalIn()) < data_len)) {
    RaiseErrorStr(FileName, "", VolumeName, msg::CorruptInput);
    return false;
  }
  return left == 0 && !GetCancel();
}

}  // namespace kavelin::archive

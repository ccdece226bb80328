// The catalogue's ZIP reader: the central directory when the archive has one, else the local
// headers one after another. The record layouts are TCentral and TLocal (qrn_zip_records.h).
#include <algorithm>
#include <cstdio>

#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_zip_scan.h"

namespace kavelin::archive::catalogue {

namespace {

// The extra fields the listing needs, read within the field's own bytes.
//   +0 id (2) | +2 data size (2) | data
// 0x0001 ZIP64: the 64-bit values of the 32-bit fields that hold 0xFFFFFFFF, in the order
// uncompressed, compressed, local-header offset (then the 32-bit start disk of a 0xFFFF one).
// 0x9901 AES: vendor version (2), "AE" (2), strength (1), the real method (2).
// 0x0017 strong encryption: only its presence.
struct ZipExtra {
  static constexpr std::uint16_t kZip64 = 0x0001, kAes = 0x9901, kStrong = 0x0017;
  static constexpr std::size_t kId = 0, kDataSize = 2, kData = 4;
  static constexpr std::size_t kAesVersion = 0, kAesVendor = 2, kAesStrength = 4, kAesMethod = 5;
};

struct Sizes {
  std::uint64_t packed = 0, unpacked = 0, offset = 0;
  std::uint32_t disk = 0;
};

void ReadExtra(TQuarn& q, Bytes extra, Sizes& s, bool want_packed, bool want_unpacked, bool want_offset,
               bool want_disk) {
  q.AesHeader = {};
  q.PkAesHeader = {};
  std::size_t at = 0;
  while (extra.Has(at, ZipExtra::kData)) {
    const std::uint16_t id = extra.U16(at + ZipExtra::kId);
    const std::uint16_t size = extra.U16(at + ZipExtra::kDataSize);
    const std::size_t data = at + ZipExtra::kData;
    if (!extra.Has(data, size)) break;
    const Bytes field(extra.p + data, size);
    if (id == ZipExtra::kZip64) {
      std::size_t k = 0;
      auto take = [&](bool want, std::uint64_t& v) {
        if (!want) return;
        if (field.Has(k, 8)) v = field.U64(k);
        k += 8;
      };
      take(want_unpacked, s.unpacked);
      take(want_packed, s.packed);
      take(want_offset, s.offset);
      if (want_disk && field.Has(k, 4)) s.disk = field.U32(k);
    } else if (id == ZipExtra::kAes && size >= 7) {
      q.AesHeader.present = true;
      q.AesHeader.VendorVersion = field.U16(ZipExtra::kAesVersion);
      q.AesHeader.VendorId = field.U16(ZipExtra::kAesVendor);
      q.AesHeader.Strength = field.U8(ZipExtra::kAesStrength);
      q.AesHeader.Method = field.U16(ZipExtra::kAesMethod);
    } else if (id == ZipExtra::kStrong) {
      q.PkAesHeader.present = true;
      q.PkAesHeader.HeaderId = id;
      q.PkAesHeader.DataSize = size;
    }
    at = data + size;
  }
}

// The entry's name: the one its Unicode Path field gives (the CRC of the name field matching),
// else its name field, OEM or UTF-8 as the flags and the component say.
std::string EntryName(const TQuarn& q, Bytes name, Bytes extra, std::uint16_t flags) {
  const std::string_view raw(reinterpret_cast<const char*>(name.p), name.n);
  if (const std::optional<std::string> unicode = UnicodePathName(extra.p, extra.n, raw, flags))
    return _OemToCharFilter(*unicode, false);
  return _OemToCharFilter(raw, q.TranslateOemChar && !(flags & 0x0800));
}

class ZipReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    const TArcType kind = q.ArcType();
    split_ = kind == atZipDS || kind == atZipMV;
    if (kind == atZipDS) {
      q.DiskSpann().Init(&q, q.CancelRef);
      if (!q.DiskSpann().GetDisk(volume, 0)) return false;
      UseVolume();
      pos = q.OffsetStart < 0 ? 0 : q.OffsetStart;
    }
    dir_ = ZipSetDirectory(q);
    disk_ = dir_.LastDisk;
    // A directory that begins on an earlier disk of the set is read from there, disk by disk.
    const bool spread = split_ && dir_.FirstDisk < dir_.LastDisk;
    if (spread) {
      if (!OpenDisk(dir_.FirstDisk, dir_.Offset)) return false;
      pos = dir_.Offset;
      // zip --out -s places a directory that begins a volume at the end of the one before.
      if (pos >= end && disk_ < dir_.LastDisk) {
        if (!OpenDisk(disk_ + 1, 0)) return false;
        pos = 0;
      }
    }
    // The archive comment, as the directory search found it.
    if (q.ArchiveComment) {
      std::string comment;
      std::uint16_t length = 0;
      q.ArchiveComment->ReadComment(comment, length);
      SetArchiveComment(comment.substr(0, comment.find('\0')));
    }
    // The entries the ending record declares.
    bool enciphered = false;
    const bool has_ending = q.HeadFlag.Contains(htEnding) ||
                            TRegisterQuarn::VerSig(q.EndHeader.Signature(), htEnding, enciphered) == htEnding;
    if (has_ending) {
      std::int64_t n = q.EndHeader.EntriesTotal();
      if (n == 0xFFFF && q.HeadFlag.Contains(htEnding64)) n = static_cast<std::int64_t>(q.Zip64EndHeader.EntriesTotal());
      declared_ = n;
      SetDeclaredEntries(n);
    }
    // An archive of nothing but its ending record is an empty archive, not a damaged one (a
    // directory of some size is there to be read, whatever the count says).
    if (!q.HeadFlag.Contains(htCentral) && has_ending && declared_ == 0 && dir_.Size == 0) return false;
    if (!q.HeadFlag.Contains(htCentral)) {
      // Nothing but an ending record of no entries where the first header would be.
      std::uint8_t end_record[TEnd::kSize];
      if (in.ReadAt(pos, end_record, sizeof end_record) == sizeof end_record &&
          TRegisterQuarn::VerSig(GetU32(end_record), htEnding, enciphered) == htEnding &&
          GetU16(end_record + TEnd::kEntriesTotal) == 0)
        return false;
    }
    if (spread) {
      central_ = true;
      header_size = TCentral::kSize;
      return true;
    }
    // A volume of a split set read without the set's directory (its last volume is not there)
    // is read from its local headers like any archive without one: what they hold may be all of
    // it or not.
    if (!q.HeadFlag.Contains(htCentral) || (kind != atZipMV && !q.HeadFlag.Contains(htEnding))) {
      if (q.OnCorruptZipHeader) {
        bool cancel = true;
        q.OnCorruptZipHeader(q, q.HeadFlag, cancel);
        if (cancel) return false;
      } else {
        q.RaiseErrorStr(q.GetArchiveFile(), "OnCorruptZipHeader", "0", msg::RequiredEventNotAssigned);
      }
    }
    if (!q.HeadFlag.Contains(htCentral)) {
      q.HeadFlag = THeaderTypeState{htLocal};
      central_ = false;
      declared_ = -1;
      SetDeclaredEntries(-1);
      header_size = TLocal::kSize;
      std::uint8_t sig[4];
      if (in.ReadAt(pos, sig, 4) == 4 && GetU32(sig) == zipsig::kDataDescriptor) pos += 4;
    } else {
      central_ = true;
      header_size = TCentral::kSize;
    }
    return true;
  }

  void Record(Bytes hdr) override {
    if (!central_) return Local(hdr);
    Central(hdr);
    // The directory goes on at the start of the set's next disk.
    if (split_ && !ended && pos >= end && disk_ < dir_.LastDisk) {
      if (OpenDisk(disk_ + 1, 0))
        pos = 0;
      else
        End();
    }
  }

  void Finish() override {
    if (central_ && declared_ >= 0 && records_ < declared_) {
      q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::ErrorReadingFile);
    } else if (central_ && declared_ >= 0 && records_ % 65536 != declared_ % 65536) {
      // More records than the ending record counts (writers without ZIP64 records count modulo
      // 65,536): the record or the directory is damaged.
      q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::BadFileHeader);
    }
  }

 private:
  void Central(Bytes hdr) {
    const std::int64_t start = pos;
    bool enciphered = false;
    if (TRegisterQuarn::VerSig(hdr.U32(0), htCentral, enciphered) != htCentral) {
      if (records_ == 0 && (declared_ != 0 || dir_.Size > 0)) Fail(msg::BadFileHeader);
      End();
      return;
    }
    if (hdr.n < TCentral::kSize) return Truncated();
    TCentral& c = q.CentralHeader;
    c.Assign({hdr.p, hdr.n});
    if (enciphered) q.DecodeHeader(c.bytes, htCentral);
    const std::size_t name_len = c.NameLength(), extra_len = c.ExtraLength(), comment_len = c.CommentLength();
    const std::int64_t var_at = start + static_cast<std::int64_t>(TCentral::kSize);
    const std::size_t var_len = name_len + extra_len + comment_len;
    if (in.ReadAt(var_at, Scratch(var_len), var_len) != var_len) return Truncated();
    std::uint8_t* var = scratch_.data();
    if (enciphered) q.DecodeFilename({var, name_len});
    ++records_;
    const std::uint16_t flags = c.Flags();
    q.FileName = EntryName(q, Bytes(var, name_len), Bytes(var + name_len, extra_len), flags);
    Sizes s{c.CompressedSize(), c.UncompressedSize(), c.LocalHeaderOffset(), c.DiskStart()};
    ReadExtra(q, Bytes(var + name_len, extra_len), s, c.CompressedSize() == 0xFFFFFFFF,
              c.UncompressedSize() == 0xFFFFFFFF, c.LocalHeaderOffset() == 0xFFFFFFFF, c.DiskStart() == 0xFFFF);
    ReadFileEvent();
    const TArcType kind = q.ArcType();
    if (kind != atZipDS && kind != atZipMV && !q.HeadFlag.Contains(htLocal))
      q.RaiseErrorStr(q.FileName, "", "0", msg::BadFileHeader);
    if (comment_len) {
      std::string_view text(reinterpret_cast<const char*>(var + name_len + extra_len), comment_len);
      if (enciphered) q.DecodeComment({var + name_len + extra_len, comment_len});
      text = text.substr(0, std::min<std::size_t>(text.size(), 32767));
      q.FileComment.assign(text.substr(0, text.find('\0')));
    } else {
      q.FileComment.clear();
    }
    pos = var_at + static_cast<std::int64_t>(var_len);

    const std::uint32_t ext = c.ExternalAttr();
    const bool folder = (ext & 0x10) || (!q.FileName.empty() && q.FileName.back() == '\\');
    const std::int64_t packed = SizeOf(s.packed);
    const std::int64_t unpacked = SizeOf(s.unpacked);
    if (!Take(folder, packed, unpacked, true)) return;
    q.FileDateTime = q.ConvertDate(c.DosDateTime());
    q.VersionMadeBy = c.VersionMadeBy();
    q.VersionNeeded = c.VersionNeeded();
    q.HostOS = static_cast<std::uint8_t>(c.VersionMadeBy() >> 8);
    q.FileCRC = c.Crc();
    q.Encrypted = flags & 1;
    q.PackedSize = packed;
    if (q.Encrypted && c.Method() != 99 && !q.AesHeader.present && packed >= 12) q.PackedSize = packed - 12;
    q.UnpackedSize = unpacked;
    q.CompressMethod = c.Method();
    q.CompressMethodStr = (folder || (ext & 0x08)) ? std::string() : q.GetCompressMethodStr(c.Method(), flags);
    q.InternalAttr = c.InternalAttr();
    q.ExternalAttr = ext & 0xFFFF;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    if (kind == atZipDS) {
      char label[32];
      std::snprintf(label, sizeof label, "PKBACK# %.3u", s.disk + 1);
      q.VolumeName = label;
    } else if (kind == atZipMV) {
      std::int32_t n = static_cast<std::int32_t>(s.disk);
      *q.VolumeNumber = n;
      q.VolumeName = q.GetNextVolumeName(q.GetArchiveFile(), n, true, q.EndHeader.ThisDisk() + 1);
    }
    Report(AddSat(SizeOf(s.offset), q.OffsetShift));
  }

  void Local(Bytes hdr) {
    const std::int64_t start = pos;
    bool enciphered = false;
    if (TRegisterQuarn::VerSig(hdr.U32(0), htLocal, enciphered) != htLocal) {
      if (records_ == 0) Fail(msg::BadFileHeader);
      End();
      return;
    }
    if (hdr.n < TLocal::kSize) return Truncated();
    TLocal& l = q.LocalHeader;
    l.Assign({hdr.p, hdr.n});
    if (enciphered) q.DecodeHeader(l.bytes, htLocal);
    const std::size_t name_len = l.NameLength(), extra_len = l.ExtraLength();
    const std::int64_t var_at = start + static_cast<std::int64_t>(TLocal::kSize);
    if (in.ReadAt(var_at, Scratch(name_len + extra_len), name_len + extra_len) != name_len + extra_len)
      return Truncated();
    std::uint8_t* var = scratch_.data();
    if (enciphered) q.DecodeFilename({var, name_len});
    ++records_;
    const std::uint16_t flags = l.Flags();
    q.FileName = EntryName(q, Bytes(var, name_len), Bytes(var + name_len, extra_len), flags);
    Sizes s{l.CompressedSize(), l.UncompressedSize(), 0, 0};
    // A local header's ZIP64 field holds both sizes, the uncompressed one first, as soon as one
    // of them is full.
    const bool zip64 = l.CompressedSize() == 0xFFFFFFFF || l.UncompressedSize() == 0xFFFFFFFF;
    ReadExtra(q, Bytes(var + name_len, extra_len), s, zip64, zip64, false, false);
    ReadFileEvent();
    const std::int64_t data_at = var_at + static_cast<std::int64_t>(name_len + extra_len);
    pos = data_at + SizeOf(s.packed);
    std::uint32_t crc = l.Crc();
    // Sizes and CRC left to a data descriptor (a streamed archive): taken from the descriptor
    // that closes the data, which is where the next header follows. Without one the entry's end
    // is not known, and the walk ends after it. A descriptor also follows data whose sizes the
    // header gives.
    bool lost = false;
    if (flags & 8) {
      TDataDescriptor d;
      const bool wide = HasZip64Field(var + name_len, extra_len);
      if (s.packed == 0 ? FindDataDescriptor(*stream, data_at, wide, d)
                        : DataDescriptorAt(*stream, pos, s.packed, wide, d)) {
        crc = d.Crc;
        s.packed = d.PackedSize;
        s.unpacked = d.UnpackedSize;
        pos = d.End;
      } else if (s.packed == 0) {
        lost = true;
      }
    }
    if (Select1(q.FileName)) {
      const std::int64_t packed = SizeOf(s.packed);
      const std::int64_t unpacked = SizeOf(s.unpacked);
      Count(packed, unpacked);
      q.IsFolder = false;
      q.FileComment.clear();
      q.FileDateTime = q.ConvertDate(l.DosDateTime());
      q.VersionMadeBy = q.VersionNeeded = l.VersionNeeded();
      q.FileCRC = crc;
      q.Encrypted = flags & 1;
      q.PackedSize = (q.Encrypted && !q.AesHeader.present && packed >= 12) ? packed - 12 : packed;
      q.UnpackedSize = unpacked;
      q.CompressMethod = l.Method();
      q.CompressMethodStr = q.GetCompressMethodStr(l.Method(), flags);
      q.InternalAttr = 0;
      q.ExternalAttr = 0;
      q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
      Report(start);
    }
    if (lost) Fail(msg::ErrorReadingFile);
  }

  void UseVolume() {
    stream = volume.get();
    in.Reset(stream);
    end = q.ArchiveSize;
  }

  // Puts disk `disk` of the set in place of the current one, for the directory at `offset`:
  // asked for on a spanned set, opened beside the archive for a multi-volume one.
  bool OpenDisk(std::uint32_t disk, std::int64_t offset) {
    if (q.ArcType() == atZipDS) {
      q.DiskSpann().DiskState = static_cast<std::uint16_t>(std::min<std::uint32_t>(disk + 1, 0xFFFF));
      if (!q.DiskSpann().GetDisk(volume, offset)) return false;
    } else {
      const auto total = static_cast<std::int32_t>(dir_.LastDisk) + 1;
      if (!q.GetNextZipVolume(volume, static_cast<std::int32_t>(disk), total) || !volume || volume->Handle() < 0)
        return false;
    }
    UseVolume();
    disk_ = disk;
    NoteVolume();
    return true;
  }

  std::uint8_t* Scratch(std::size_t n) {
    if (scratch_.size() < n + 1) scratch_.resize(n + 1);
    return scratch_.data();
  }

  bool central_ = true;
  bool split_ = false;
  TZipSetDirectory dir_;
  std::uint32_t disk_ = 0;  // the disk being read
  std::int64_t declared_ = -1;
  std::int64_t records_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<KindReader> MakeZipReader(TQuarn& q) { return std::make_unique<ZipReader>(q); }

}  // namespace kavelin::archive::catalogue

/*
 * Reads, lists and rewrites ZIP archives. ReadDirectory finds the end record, follows it back to
 * the central directory and fills fOld; ArcToList, and GetFirst with getNext and DecypherHeader,
 * present those entries. An update takes one step per entry: doPCopy carries an old one over,
 * while AddFileProc packs a new one through PackData. Both append to fWritten in output order, and
 * doCleanUp turns that list into the new directory and end records, so it has to come after them.
 * ReadDirectory clears both lists and must run before any copy. doFinish comes last and erases the
 * earlier volumes of a set.
 */
#include "archive/compress/qrn_zip_compress.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "archive/compress/qrn_deflate.h"
#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_compress_stream.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_scan.h"
#include "platform/codepage.h"

namespace kavelin::archive {
namespace {

// Local header                    Central header                    End of central directory
// +0  signature 50 4B 03 04       +0  signature 50 4B 01 02         +0  signature 50 4B 05 06
// +4  version needed              +4  version made by               +4  this disk
// +6  flags                       +6  version needed                +6  disk of the directory
// +8  method                      +8  flags                         +8  entries on this disk
// +10 DOS time, +12 DOS date      +10 method, +12 time, +14 date    +10 entries
// +14 CRC-32                      +16 CRC-32                        +12 directory size
// +18 packed size                 +20 packed, +24 unpacked size     +16 directory offset
// +22 unpacked size               +28 name, +30 extra, +32 comment  +20 comment length
// +26 name length                 +34 disk, +36 internal attributes
// +28 extra length                +38 external attributes, +42 offset of the local header
constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50, kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kSignatureSig = 0x05054b50, kSingleSegmentSig = 0x30304b50;
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22;
constexpr std::uint32_t kFull32 = 0xFFFFFFFF;
// The buffer size for copying, packing and the CRC pass; cancelling is checked between chunks.
constexpr std::int32_t kChunk = 65536;

// The readers join single bytes, low byte first, so they need neither alignment nor a particular
// host byte order: 50 4B gives 0x4B50. They check no bounds; the caller must have made sure the
// bytes are there.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16); }
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }
// Keeps the low 16 bits and drops the rest, so 65537 would be written as 1. Put32 and Put64 are
// built on this by halves, low half first.
void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A short read counts as failure, so callers can use the whole buffer whenever this returns true.
bool ReadAt(TStream32& s, std::int64_t pos, void* buf, std::int32_t n) {
  return s.Seek(pos, soBeginning) == pos && s.Read(buf, n) == n;
}

// Relies on the AES values standing next to each other in the enumeration, from the 128-bit to the
// 256-bit one. AddFileProc derives the strength code from the same order.
bool IsAes(TEncryptionMethod m) { return m >= emAES2_128 && m <= emAES2_256; }

// AddFileProc calls this twice for a packed file: once before the data with sizes and CRC still
// zero, then again to overwrite that header. Both results must have the same length, so the name,
// AesStrength and zip64_field may not change between the calls.
std::string LocalHeaderBytes(const TZipCompressor::Entry& e, bool zip64_field) {
  std::string h;
  Put32(h, kLocalSig);
  Put16(h, e.VersionNeeded);
  Put16(h, e.Flags);
  Put16(h, e.Method);
  Put16(h, e.DosDate & 0xFFFF);
  Put16(h, e.DosDate >> 16);
  Put32(h, e.Crc);
  std::string extra;
  if (zip64_field) {
    // With the ZIP64 field present both 32-bit sizes are all ones, even for small values. The
    // field lists the unpacked size first, the reverse of the order in the fixed header.
    Put32(h, kFull32);
    Put32(h, kFull32);
    Put16(extra, 0x0001);
    Put16(extra, 16);
    Put64(extra, e.UnpackedSize);
    Put64(extra, e.PackedSize);
  } else {
    Put32(h, static_cast<std::uint32_t>(e.PackedSize));
    Put32(h, static_cast<std::uint32_t>(e.UnpackedSize));
  }
  if (e.AesStrength != 0) {
    Put16(extra, 0x9901);
    // Seven bytes follow: version (2), the letters AE (2), strength (1) and the real method (2).
    // The last is needed because the header's own method field then says 99.
    Put16(extra, 7);
    Put16(extra, 2);  // AE-2: the CRC field stays 0, the code authenticates
    extra += "AE";
    extra += static_cast<char>(e.AesStrength);
    Put16(extra, e.RealMethod);
  }
  Put16(h, static_cast<std::uint32_t>(e.Name.size()));
  Put16(h, static_cast<std::uint32_t>(extra.size()));
  return h + e.Name + extra;
}

}  // namespace

TZipCompressor::TZipCompressor(ArchiveHost* host) : TCustomCClass(host) { SetDefaultExt({}); }

bool TZipCompressor::ArchiveKindWriteable(TArcType Type) const {
  // A set spanned over removable disks is not: its disks all carry the same name.
  return Type == atZip || Type == atZipExe || Type == atJar || Type == atJarExe || Type == atZipMV;
}

// The volumes of a multi-volume set in disk order, read as one stream: a position is the sum of
// the sizes of the volumes before it plus the offset within its own. One volume is open at a time.
class TZipCompressor::VolumeSet : public TStream32 {
 public:
  // A volume starts where the total stood before it was added: sizes 100 and 50 give starts 0 and
  // 100 and a total of 150. The order of the calls is therefore the disk order.
  void Add(const std::string& name, std::int64_t size) {
    starts_.push_back(total_);
    names_.push_back(name);
    total_ += size;
  }
  // Throws for a disk that was not added, so ReadDirectory compares disk numbers with the last
  // disk before asking.
  std::int64_t Start(std::size_t disk) const { return starts_.at(disk); }
  const std::vector<std::string>& Names() const { return names_; }

  // Fills the buffer across volume borders and returns the count it reached. A volume that can't
  // be opened, positioned or read ends the loop early, which callers see as a short read.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count && pos_ < total_) {
      // The first start beyond pos_, less one, is the volume holding it. With starts 0 and 100,
      // position 120 gives disk 1 and offset 20. An empty volume shares its start with the next
      // one and is passed over.
      const auto disk = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos_) - starts_.begin() - 1);
      const std::int64_t end = disk + 1 < starts_.size() ? starts_[disk + 1] : total_;
      if (!file_ || disk != disk_) {
        file_ = std::make_unique<TFileStream32>(names_[disk], fmOpenRead | fmShareDenyNone);
        disk_ = disk;
      }
      const std::int64_t at = pos_ - starts_[disk];
      if (file_->Handle() < 0 || file_->Seek(at, soBeginning) != at) break;
      // Limited to what is left of this volume; the next turn of the loop goes on in the following
      // one.
      const std::int32_t got = file_->Read(p + done, static_cast<std::int32_t>(std::min<std::int64_t>(count - done, end - pos_)));
      if (got <= 0) break;
      done += got;
      pos_ += got;
    }
    return done;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  // A position past the end is accepted, and Read then returns 0. A negative one returns -1 and
  // leaves the position as it was.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : total_;
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
  }
  std::int64_t GetSize() override { return total_; }

 private:
  std::vector<std::int64_t> starts_;
  std::vector<std::string> names_;
  std::int64_t total_ = 0, pos_ = 0;
  std::unique_ptr<TFileStream32> file_;
  std::size_t disk_ = 0;
};

// Works from the back of the file: end record, ZIP64 record if there is one, then the directory.
// The Offset kept in fOld is no longer the stored number but the real position in the archive, or
// in the joined volumes.
bool TZipCompressor::ReadDirectory(TStream32& Archive) {
  fOld.clear();
  fWritten.clear();
  fArchiveComment.clear();
  fStub = 0;
  fVolumes.reset();
  const std::string name = GetArchiveFile();
  auto damaged = [&] {
    RaiseErrorStr(name, "", "0", msg::ErrorReadingFile);
    return false;
  };
  const std::int64_t size = Archive.GetSize();
  if (size < static_cast<std::int64_t>(kEndSize)) return damaged();
  // 65557 is the 22-byte end record plus the longest comment a 16-bit length allows, 65535. The
  // record can't start earlier unless other bytes follow it.
  const std::int64_t tail_start = std::max<std::int64_t>(0, size - 65557);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - tail_start));
  if (!ReadAt(Archive, tail_start, tail.data(), static_cast<std::int32_t>(tail.size()))) return damaged();
  std::int64_t end = -1;
  // Searches backwards from the last place where a whole record fits. A match counts only if its
  // comment also ends within the file, which rules out most chance occurrences of the signature.
  // Bytes after the comment are tolerated.
  for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - static_cast<std::int64_t>(kEndSize); i >= 0; --i) {
    const std::uint8_t* p = tail.data() + i;
    if (Get32(p) == kEndSig &&
        i + static_cast<std::int64_t>(kEndSize) + Get16(p + 20) <= static_cast<std::int64_t>(tail.size())) {
      end = i;
      break;
    }
  }
  if (end < 0) return damaged();
  const std::uint8_t* e = tail.data() + end;
  fArchiveComment.assign(reinterpret_cast<const char*>(e + kEndSize), Get16(e + 20));
  std::uint64_t entries = Get16(e + 10), cd_size = Get32(e + 12), cd_offset = Get32(e + 16);
  std::uint32_t this_disk = Get16(e + 4), cd_disk = Get16(e + 6);
  std::int64_t cd_end = tail_start + end;  // the directory ends where the end records begin
  // The ZIP64 locator is 20 bytes long and stands directly before the end record.
  const bool wide = end >= 20 && Get32(e - 20) == kLocator64Sig;
  if (wide) {
    std::array<std::uint8_t, 56> z{};
    // The 56-byte ZIP64 record is looked for right before the locator, not at the offset the
    // locator gives, as that offset would be off when a program stands in front of the archive.
    const std::int64_t z_pos = tail_start + end - 20 - 56;
    if (z_pos < 0 || !ReadAt(Archive, z_pos, z.data(), 56) || Get32(z.data()) != kEnd64Sig) return damaged();
    this_disk = Get32(z.data() + 16);
    cd_disk = Get32(z.data() + 20);
    entries = Get64(z.data() + 32);
    cd_size = Get64(z.data() + 40);
    cd_offset = Get64(z.data() + 48);
    cd_end = z_pos;
  }
  // Disk numbers index the volume list further down, so the directory can't lie on a disk after
  // the last one.
  if (cd_disk > this_disk || this_disk > 0xFFFF) return damaged();
  // The last volume of a set: the volumes before it are read with it, in disk order.
  TStream32* src = &Archive;
  if (this_disk > 0) {
    fVolumes = std::make_shared<VolumeSet>();
    const auto total = static_cast<std::int32_t>(this_disk + 1);
    std::unique_ptr<TFileStream32> volume;
    // The loop has no step of its own: OpenNextZipVolume has to advance number. It covers the
    // disks before the last, whose stream is already open as Archive.
    for (std::int32_t number = 0; number < total - 1;) {
      if (!OpenNextZipVolume(volume, number, total)) return false;
      fVolumes->Add(VolumeName, volume->GetSize());
    }
    // During the loop VolumeName holds the name of the volume just opened; now it gets the name of
    // the last volume, which is the archive file itself.
    VolumeName = name;
    fVolumes->Add(name, size);
    // Until here cd_end counted within the last volume; adding that volume's start makes it a
    // position in the joined stream.
    cd_end += fVolumes->Start(this_disk);
    src = fVolumes.get();
  }
  auto disk_start = [&](std::uint32_t disk) { return fVolumes ? fVolumes->Start(disk) : 0; };
  // Must come before the subtraction below, which would go negative, and before cd_size sets the
  // size of an allocation: the directory can't be larger than what lies before its end.
  if (cd_size > static_cast<std::uint64_t>(cd_end)) return damaged();
  const std::int64_t cd_pos = cd_end - static_cast<std::int64_t>(cd_size);
  // All ones stands for the ZIP64 record's offset; zip writing -fz to a pipe leaves that record
  // out, and the directory's offset is then the place where it lies.
  if (!wide && cd_offset == kFull32) cd_offset = static_cast<std::uint64_t>(cd_pos - disk_start(cd_disk));
  // Where the offsets really point, less what they say (the program in front of a
  // self-extractor that counts its offsets without it).
  fShift = cd_pos - (disk_start(cd_disk) + static_cast<std::int64_t>(cd_offset));
  std::vector<std::uint8_t> cd(static_cast<std::size_t>(cd_size));
  for (std::size_t done = 0; done < cd.size();) {
    // ReadAt takes a 32-bit count, so a directory beyond 1 GiB is read in pieces.
    const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(cd.size() - done, 1 << 30));
    if (!ReadAt(*src, cd_pos + static_cast<std::int64_t>(done), cd.data() + done, piece)) return damaged();
    done += static_cast<std::size_t>(piece);
  }

  // The directory is walked by its size: every record it holds is taken, whatever the end
  // record counts.
  std::int64_t first_local = cd_pos;
  for (std::size_t at = 0; at < cd.size();) {
    if (at + 6 <= cd.size() && Get32(cd.data() + at) == kSignatureSig) {
      // The digital signature closes the directory; a rewrite leaves it behind.
      at += 6 + Get16(cd.data() + at + 4);
      if (at != cd.size()) return damaged();
      break;
    }
    // Bytes that are no record end the walk: left behind when the count agrees with what was
    // found before them, as some writers pad the directory.
    if (at + kCentralSize > cd.size() || Get32(cd.data() + at) != kCentralSig) break;
    const std::uint8_t* c = cd.data() + at;
    const std::size_t name_len = Get16(c + 28), extra_len = Get16(c + 30), comment_len = Get16(c + 32);
    if (at + kCentralSize + name_len + extra_len + comment_len > cd.size()) return damaged();
    Entry en;
    en.VersionMadeBy = Get16(c + 4);
    en.VersionNeeded = Get16(c + 6);
    en.Flags = Get16(c + 8);
    en.Method = Get16(c + 10);
    en.DosDate = Get16(c + 12) | (static_cast<std::uint32_t>(Get16(c + 14)) << 16);
    // FileCrc is the value shown in listings, Crc the one written to headers. They differ only for
    // AES entries made by AddFileProc.
    en.Crc = en.FileCrc = Get32(c + 16);
    en.PackedSize = Get32(c + 20);
    en.UnpackedSize = Get32(c + 24);
    std::uint32_t disk = Get16(c + 34);
    en.InternalAttr = Get16(c + 36);
    en.ExternalAttr = Get32(c + 38);
    en.Offset = Get32(c + 42);
    en.Name.assign(reinterpret_cast<const char*>(c + kCentralSize), name_len);
    en.Comment.assign(reinterpret_cast<const char*>(c + kCentralSize + name_len + extra_len), comment_len);
    // Extra fields, each within its declared size; ZIP64 values replace the full ones.
    const std::uint8_t* x = c + kCentralSize + name_len;
    for (std::size_t k = 0; k + 4 <= extra_len;) {
      const std::uint16_t id = Get16(x + k), len = Get16(x + k + 2);
      if (k + 4 + len > extra_len) break;
      const std::uint8_t* d = x + k + 4;
      if (id == 0x0001) {
        std::size_t q = 0;
        // The ZIP64 field holds only the values whose 32-bit field is all ones, in the fixed order
        // unpacked, packed, offset. If just the offset is all ones, the first eight bytes are the
        // offset. Changing the order of the calls would mix the values up.
        auto take = [&](std::uint64_t& v) {
          if (v == kFull32 && q + 8 <= len) {
            v = Get64(d + q);
            q += 8;
          }
        };
        take(en.UnpackedSize);
        take(en.PackedSize);
        take(en.Offset);
        if (disk == 0xFFFF && q + 4 <= len) disk = Get32(d + q);
      } else {
        // Other fields are kept byte for byte for the new directory. The ZIP64 field is left out,
        // because doCleanUp builds a new one from the sizes and the new offset.
        en.Extra.append(reinterpret_cast<const char*>(x + k), 4 + len);
        if (id == 0x9901 && len >= 7) {
          en.AesStrength = d[4];
          en.RealMethod = Get16(d + 5);
        }
      }
      k += 4 + len;
    }
    if (disk > this_disk) return damaged();
    const std::int64_t real = disk_start(disk) + static_cast<std::int64_t>(en.Offset) + fShift;
    // A local header has to lie before the directory. doPCopy uses the position stored here
    // without applying the shift again.
    if (real < 0 || real >= cd_pos) return damaged();
    en.Offset = static_cast<std::uint64_t>(real);
    first_local = std::min(first_local, real);
    fOld.push_back(std::move(en));
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  // The count may have wrapped in its 16-bit field (writers that leave out the ZIP64 records
  // past 65,535 entries), or say "more than fit" with all ones; any other disagreement means
  // records the directory's size does not cover, and an update would lose them.
  const std::uint64_t found = fOld.size();
  // With 70,000 entries and no ZIP64 record the 16-bit count reads 4464, which is 70,000 less
  // 65,536, and is accepted.
  const bool agree = wide ? found == entries : found % 65536 == entries || (entries == 0xFFFF && found >= entries);
  if (!agree) {
    RaiseErrorStr(name,
                  "the end record counts " + std::to_string(entries) + " entries, the directory holds " +
                      std::to_string(found),
                  "0", msg::UnableToReadFileList);
    fOld.clear();
    return false;
  }
  // The bytes before the earliest local header are the program in front. With no entries,
  // everything before the directory counts as that.
  fStub = fOld.empty() ? cd_pos : first_local;
  // The marker a split or spanning writer puts before the first entry is no program.
  std::array<std::uint8_t, 4> marker{};
  if (fVolumes || (fStub == 4 && ReadAt(Archive, 0, marker.data(), 4) &&
                   (Get32(marker.data()) == kDescriptorSig || Get32(marker.data()) == kSingleSegmentSig)))
    fStub = 0;
  return true;
}

// ArchiveIndex ties a list record to its place in fOld, and doPCopy finds the entry by it. The
// list may be reordered or renamed after this, but fOld must stay as it is.
bool TZipCompressor::ArcToList(TStream32& Archive, TCompressHeaderObj& List) {
  if (!ReadDirectory(Archive)) return false;
  for (std::size_t i = 0; i < fOld.size(); ++i) {
    const Entry& en = fOld[i];
    TCompressFileInfo rec;
    rec.Status = hsCopy;
    rec.Name = en.Name;
    rec.SourceSize = static_cast<std::int64_t>(en.UnpackedSize);
    rec.ArchiveIndex = static_cast<std::int32_t>(i);
    rec.Attr = en.ExternalAttr & 0xFF;
    rec.DosDate = en.DosDate;
    // A ZIP directory has no folder type here; a trailing slash in the name is what marks one.
    rec.Folder = !en.Name.empty() && en.Name.back() == '/';
    List.AddItem(std::move(rec));
  }
  return true;
}

// False means either a failed read or an archive without entries; fHeaderError is set only in the
// first case, so callers can tell them apart.
bool TZipCompressor::GetFirst(TStream32& Archive) {
  fListed = 0;
  if (!ReadDirectory(Archive)) {
    fHeaderError = true;
    return false;
  }
  return !fOld.empty();
}

// Moves on before testing. After it returns false fListed is past the last entry, and
// DecypherHeader may not be called.
bool TZipCompressor::getNext(TStream32&) { return ++fListed < fOld.size(); }

// Copies the entry at fListed into the public fields, so GetFirst or getNext must have returned
// true before.
void TZipCompressor::DecypherHeader() {
  const Entry& e = fOld[fListed];
  FileName = e.Name;
  PackedSize = static_cast<std::int64_t>(e.PackedSize);
  UnpackedSize = static_cast<std::int64_t>(e.UnpackedSize);
  // Held to 0..255 because the field is one byte, and an entry that grew when packed could give a
  // ratio outside it.
  Ratio = static_cast<std::uint8_t>(std::clamp<std::int64_t>(CalcRatio(PackedSize, UnpackedSize), 0, 255));
  FileCRC = e.FileCrc;
  FileDateTime = ConvertDate(e.DosDate);
  Encrypted = (e.Flags & 1) != 0;
  ExternalAttr = e.ExternalAttr;
  InternalAttr = e.InternalAttr;
  // An AES entry says 99 in its header; the method that packed the data is in its extra field.
  // Without that field 99 is shown as it stands.
  CompressMethod = e.Method == 99 && e.AesStrength != 0 ? e.RealMethod : e.Method;
  CompressMethodStr = GetCompressMethodStr(CompressMethod, e.Flags);
  VersionMadeBy = e.VersionMadeBy;
  VersionNeeded = e.VersionNeeded;
  HostOS = static_cast<std::uint8_t>(e.VersionMadeBy >> 8);
  FileComment = e.Comment;
  fHeaderPos = static_cast<std::int64_t>(e.Offset);
}

// Stops before the last name, which is the archive file itself. A volume that can't be erased is
// reported and the others are still tried.
void TZipCompressor::doFinish() {
  if (!fVolumes) return;
  // The entries of the set's other volumes are in the new archive now.
  const auto& names = fVolumes->Names();
  for (std::size_t i = 0; i + 1 < names.size(); ++i)
    if (!_EraseFile(names[i], DeleteOptions)) RaiseErrorStr(names[i], "", "0", msg::ErrorDeletingFiles);
  fVolumes.reset();
}

namespace {

// Extra fields without the Unicode path field (0x7075), which names the entry as it was.
std::string WithoutUnicodePath(const std::string& extra) {
  std::string kept;
  const auto* x = reinterpret_cast<const std::uint8_t*>(extra.data());
  for (std::size_t k = 0; k + 4 <= extra.size();) {
    const std::size_t len = Get16(x + k + 2);
    if (k + 4 + len > extra.size()) break;
    if (Get16(x + k) != 0x7075) kept.append(extra, k, 4 + len);
    k += 4 + len;
  }
  return kept;
}

// Sets or clears bit 11 to suit the new name, so a flag left from the old name can't mislabel it.
std::uint16_t NameFlag(std::uint16_t flags, const std::string& name) {
  return static_cast<std::uint16_t>(kavelin::codepage::IsNonAsciiUtf8(name) ? flags | 0x0800 : flags & ~0x0800);
}

}  // namespace

// Copies an entry without unpacking it: header, data and descriptor move as raw bytes, so
// encrypted entries need no password. Everything is checked against the source before the first
// byte goes to Out.
bool TZipCompressor::doPCopy(TStream32& Archive, TStream32& Out, TCompressFileInfo& Record) {
  if (Record.ArchiveIndex < 0 || static_cast<std::size_t>(Record.ArchiveIndex) >= fOld.size()) return false;
  TStream32& src = fVolumes ? static_cast<TStream32&>(*fVolumes) : Archive;
  Entry en = fOld[static_cast<std::size_t>(Record.ArchiveIndex)];
  std::array<std::uint8_t, kLocalSize> lh{};
  const auto pos = static_cast<std::int64_t>(en.Offset);
  if (!ReadAt(src, pos, lh.data(), kLocalSize) || Get32(lh.data()) != kLocalSig) {
    RaiseErrorStr(en.Name, "", "0", msg::BadFileHeader);
    return false;
  }
  // The lengths come from the local header, since its extra field may differ in size from the one
  // in the directory. The packed size comes from the directory, as a streamed entry may have zero
  // in its local header.
  const std::uint16_t name_len = Get16(lh.data() + 26), extra_len = Get16(lh.data() + 28);
  const std::int64_t head = static_cast<std::int64_t>(kLocalSize) + name_len + extra_len;
  std::int64_t length = head + static_cast<std::int64_t>(en.PackedSize);
  std::string extra(extra_len, '\0');
  if (extra_len > 0 && !ReadAt(src, pos + static_cast<std::int64_t>(kLocalSize) + name_len, extra.data(), extra_len)) {
    RaiseErrorStr(en.Name, "", "0", msg::ErrorReadingFile);
    return false;
  }
  if (en.Flags & 0x08) {
    // The data descriptor, with or without its signature, in 32 or 64 bits: 64 when the local
    // header has a ZIP64 field (as a writer streaming a file of unknown size gives it).
    const bool wide = en.PackedSize >= kFull32 || en.UnpackedSize >= kFull32 ||
                      HasZip64Field(reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size());
    std::array<std::uint8_t, 4> sig{};
    const bool signed_ = ReadAt(src, pos + length, sig.data(), 4) && Get32(sig.data()) == kDescriptorSig;
    // A CRC of 4 bytes and two sizes make 12 bytes in the short form and 20 in the wide one; the
    // signature adds 4. Taking the wrong form would cut the descriptor or copy bytes of the next
    // entry.
    length += (wide ? 20 : 12) + (signed_ ? 4 : 0);
  }
  if (pos + length > src.GetSize()) {
    RaiseErrorStr(en.Name, "", "0", msg::ErrorReadingFile);
    return false;
  }
  // Taken before anything is written, so it is where the entry's local header begins. en is a
  // copy; fOld keeps the old position.
  en.Offset = static_cast<std::uint64_t>(Out.GetPosition());
  std::int64_t from = pos;
  if (Record.Name != en.Name) {
    // Renamed: a new local header with the new name; data and descriptor follow as they were.
    if (Record.Name.size() > 0xFFFF) {
      RaiseErrorStr(Record.Name, "", "0", msg::InvalidFileName);
      return false;
    }
    en.Name = Record.Name;
    en.Flags = NameFlag(en.Flags, en.Name);
    en.Extra = WithoutUnicodePath(en.Extra);
    extra = WithoutUnicodePath(extra);
    // The first 26 bytes, up to the name length, stay as they are apart from the flags. Those are
    // taken from the local header, not from the directory, whose flags may differ.
    std::string h(reinterpret_cast<const char*>(lh.data()), 26);
    h[6] = static_cast<char>(NameFlag(Get16(lh.data() + 6), en.Name) & 0xFF);
    h[7] = static_cast<char>(NameFlag(Get16(lh.data() + 6), en.Name) >> 8);
    Put16(h, static_cast<std::uint32_t>(en.Name.size()));
    Put16(h, static_cast<std::uint32_t>(extra.size()));
    h += en.Name + extra;
    if (Out.Write(h.data(), static_cast<std::int32_t>(h.size())) != static_cast<std::int32_t>(h.size())) return false;
    // The old header has been replaced, so the loop below starts at the data and copies only data
    // and descriptor.
    from += head;
    length -= head;
  }
  src.SetPosition(from);
  std::vector<std::uint8_t> buf(kChunk);
  for (std::int64_t left = length; left > 0;) {
    if (GetCancel()) return false;
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, kChunk));
    if (src.Read(buf.data(), want) != want) {
      RaiseErrorStr(en.Name, "", VolumeName, msg::ErrorReadingFile);
      return false;
    }
    if (Out.Write(buf.data(), want) != want) return false;
    left -= want;
  }
  // Reached only after a complete copy, so the new directory doesn't list a broken entry.
  fWritten.push_back(std::move(en));
  return true;
}

// Makes one pass over the source: CRC of the plain bytes, then packing or encryption, then output.
// Stored data is encrypted here; for deflated data the cipher and Context are handed to the
// compress stream instead. Read returns the bytes taken from the source, which may differ from the
// size seen earlier.
bool TZipCompressor::PackData(TStream32& Out, TCompressFileInfo& Record, Entry& E, bool Deflate, std::uint32_t PreCrc,
                              std::int64_t& Read) {
  // A failed write of the output is the driver's to report; everything else is told here.
  auto failed = [&](int id, const std::string& why) {
    if (!GetCancel() && (fOut == nullptr || fOut->WriteError() == 0)) RaiseErrorStr(Record.Name, why, "0", id);
    return false;
  };
  TFileStream32 src(Record.SourcePath, fmOpenRead | fmShareDenyNone);
  if (src.Handle() < 0) return failed(msg::ErrorOpeningFile, Record.SourcePath);
  const auto cipher = Record.Encryption;
  std::uint32_t crc = CRC_MASK;
  std::vector<std::uint8_t> buf(kChunk);
  Read = 0;
  std::unique_ptr<TCompressStream> z;
  if (Deflate) {
    // Method 8 holds bare deflate data. Negative window bits ask for that in zlib's convention,
    // without header or checksum around it.
    z = std::make_unique<TCompressStream>(Out, Context, DeflateType, -15);
    z->plus.options = static_cast<std::uint16_t>(cipher << 8);
    z->plus.cancel = CancelRef;
  }
  for (;;) {
    if (GetCancel()) return false;
    const std::int32_t got = src.Read(buf.data(), kChunk);
    if (got <= 0) {
      if (src.LastError() != 0) return failed(msg::ErrorReadingFile, std::strerror(src.LastError()));
      break;
    }
    Read += got;
    // Must come before the encryption below, which changes the buffer in place; the CRC is that of
    // the plain data.
    Crc32_buf(buf.data(), static_cast<std::size_t>(got), crc);
    if (z) {
      if (z->Write(buf.data(), got) != got) return failed(msg::ErrorWritingToFile, "");
    } else {
      if (IsAes(cipher))
        qrnEncryptBuf(Context, buf.data(), static_cast<std::uint32_t>(got));
      else if (cipher == emZIP_v2)
        qrnEncodeBuf(Context, false, buf.data(), static_cast<std::size_t>(got));
      if (Out.Write(buf.data(), got) != got) return false;
    }
    ArchiveBytesLeft -= got;
    doBranchProgress(Read, Record.SourceSize, TotalUnpackedSize);
  }
  // Writes what the compressor still holds back. AddFileProc measures the packed size from the
  // position in Out afterwards, so this can't wait.
  if (z && !z->Finish()) return failed(msg::ErrorWritingToFile, "");
  E.Crc = ~crc;
  // The traditional cipher's header holds the CRC taken before packing: a file that changed in
  // between would be refused by every reader.
  if (cipher == emZIP_v2 && E.Crc != PreCrc) {
    RaiseErrorStr(Record.Name, "the file changed while it was packed", "0", msg::ErrorReadingFile);
    return false;
  }
  return true;
}

// Writes a provisional local header, then the data, and goes back to fill in CRC and sizes. No
// data descriptor is needed that way, but Out must be able to seek.
bool TZipCompressor::AddFileProc(TStream32& Out, TCompressFileInfo& Record) {
  Entry e;
  e.Name = Record.Name;
  e.DosDate = Record.DosDate;
  e.VersionMadeBy = 0x031E;  // Unix, version 3.0
  // The upper half holds the Unix mode, in line with the Unix host given above; the low byte holds
  // the DOS attributes.
  e.ExternalAttr = ((Record.Mode & 0xFFFF) << 16) | (Record.Attr & 0xFF);
  // Flag bit 11 says the name is UTF-8; other bytes (a name in some legacy encoding) go as they
  // are, unflagged, as zip stores them.
  if (kavelin::codepage::IsNonAsciiUtf8(e.Name)) e.Flags |= 0x0800;
  const std::int64_t header_pos = Out.GetPosition();
  if (Record.Folder) {
    e.VersionNeeded = 20;
    const std::string h = LocalHeaderBytes(e, false);
    if (Out.Write(h.data(), static_cast<std::int32_t>(h.size())) != static_cast<std::int32_t>(h.size())) return false;
    e.Offset = static_cast<std::uint64_t>(header_pos);
    fWritten.push_back(std::move(e));
    return true;
  }

  TFileStream32 probe(Record.SourcePath, fmOpenRead | fmShareDenyNone);
  if (probe.Handle() < 0) {
    RaiseErrorStr(Record.Name, Record.SourcePath, "0", msg::ErrorOpeningFile);
    return false;
  }
  const std::int64_t size = probe.GetSize();
  Record.SourceSize = size;
  // An empty file has nothing to encrypt, so it is stored plainly and needs no password.
  const TEncryptionMethod cipher = size == 0 ? emNone : Record.Encryption;
  if (cipher != emNone && (Password.empty() || Password.size() > MAX_PWD_LENGTH)) {
    RaiseErrorStr(Record.Name, "", "0", msg::InvalidPassword);
    return false;
  }
  // PackData reads the cipher from the record, so the choice made here has to be written back
  // before it is called.
  Record.Encryption = cipher;
  bool deflate = size > 0 && !CompressionOff && !StoreOnly(Record.SourcePath);
  // A small file deflated may come out larger; it is stored then.
  if (deflate && size <= 256) {
    std::string small(static_cast<std::size_t>(size), '\0');
    // A trial run in memory. If the result is no smaller than the file, it is stored; if the read
    // falls short, deflate stays chosen.
    if (probe.Read(small.data(), static_cast<std::int32_t>(size)) == size) {
      std::vector<std::uint8_t> packed;
      qrnCompress_BufToBuf(small.data(), static_cast<std::uint32_t>(size), packed, DeflateType);
      if (packed.size() >= small.size()) deflate = false;
    }
  }
  std::uint32_t pre_crc = 0;
  if (cipher == emZIP_v2) {
    // The cipher header needs the CRC before the data.
    std::uint32_t crc = CRC_MASK;
    std::vector<std::uint8_t> buf(kChunk);
    // The trial above may have moved the position, and the CRC has to cover the file from its
    // first byte.
    probe.SetPosition(0);
    for (std::int32_t got; (got = probe.Read(buf.data(), kChunk)) > 0;) {
      if (GetCancel()) return false;
      Crc32_buf(buf.data(), static_cast<std::size_t>(got), crc);
    }
    pre_crc = ~crc;
  }
  // Room for a ZIP64 field when the packed data could reach 4 GiB (stored blocks, cipher overhead).
  const bool zip64 = static_cast<std::uint64_t>(size) + static_cast<std::uint64_t>(size) / 16384 * 5 + 4096 >= kFull32;

  e.Method = deflate ? 8 : 0;
  if (deflate) e.Flags |= DeflateBitFlag(DeflateType);
  if (cipher != emNone) e.Flags |= 0x0001;
  if (IsAes(cipher)) {
    // The 128-bit cipher gives strength 1 and the following ones count up from there. RealMethod
    // must be saved before Method becomes 99.
    e.AesStrength = static_cast<std::uint8_t>(cipher - emAES2_128 + 1);
    e.RealMethod = e.Method;
    e.Method = 99;
  }
  // The highest need wins: AES asks for 5.1, ZIP64 for 4.5, deflate or the traditional cipher for
  // 2.0, and plain stored data for 1.0.
  e.VersionNeeded = IsAes(cipher) ? 51 : zip64 ? 45 : (deflate || cipher != emNone) ? 20 : 10;
  const std::string placeholder = LocalHeaderBytes(e, zip64);
  if (Out.Write(placeholder.data(), static_cast<std::int32_t>(placeholder.size())) !=
      static_cast<std::int32_t>(placeholder.size()))
    return false;
  // Whatever the cipher writes before and after the data lies beyond this point and so counts in
  // the packed size.
  const std::int64_t data_start = Out.GetPosition();

  if (cipher == emZIP_v2) {
    const std::string head = qrnEncryptHead(Context, Password, pre_crc);
    if (Out.Write(head.data(), static_cast<std::int32_t>(head.size())) != static_cast<std::int32_t>(head.size()))
      return false;
  } else if (IsAes(cipher)) {
    // Has to exist before PackData encrypts through Context, and stay until qrnEncryptEnd has
    // closed the data. It is released on success and on failure alike.
    Context.AES = std::make_unique<TqrnAES>(nullptr, &Out);
    if (!Context.AES->qrnEncryptInit(Password, e.AesStrength)) {
      Context.AES.reset();
      RaiseErrorStr(Record.Name, "", "0", msg::InvalidPassword);
      return false;
    }
  }
  std::int64_t read = 0;
  const bool packed = PackData(Out, Record, e, deflate, pre_crc, read);
  if (IsAes(cipher)) {
    const bool coded = packed && Context.AES->qrnEncryptEnd();
    Context.AES.reset();
    // Reports only a failure of the closing step itself; PackData has already dealt with its own,
    // and a failed write of the output is left to the driver.
    if (packed && !coded && !GetCancel() && fOut != nullptr && fOut->WriteError() == 0)
      RaiseErrorStr(Record.Name, "", "0", msg::ErrorWritingToFile);
    if (!coded) return false;
    e.FileCrc = e.Crc;
    e.Crc = 0;  // AE-2
  }
  if (!packed) return false;
  if (!IsAes(cipher)) e.FileCrc = e.Crc;
  // The bytes really read, not the size taken when the file was opened, so a file that grew or
  // shrank still gets a matching header.
  e.UnpackedSize = static_cast<std::uint64_t>(read);
  e.PackedSize = static_cast<std::uint64_t>(Out.GetPosition() - data_start);
  // The limit itself is refused too, because all ones in a size field means that the value is in a
  // ZIP64 field.
  if (!zip64 && (e.UnpackedSize >= kFull32 || e.PackedSize >= kFull32)) {
    // Grown past 4 GiB while packed, with no room left for the sizes.
    RaiseErrorStr(Record.Name, "the file changed while it was packed", "0", msg::ErrorReadingFile);
    return false;
  }
  const std::int64_t end = Out.GetPosition();
  const std::string header = LocalHeaderBytes(e, zip64);
  // Overwrites the provisional header, then returns to the end. Without the second step the next
  // entry would be written over this one's data.
  Out.SetPosition(header_pos);
  if (Out.Write(header.data(), static_cast<std::int32_t>(header.size())) != static_cast<std::int32_t>(header.size()))
    return false;
  Out.SetPosition(end);
  e.Offset = static_cast<std::uint64_t>(header_pos);
  UnpackedSize = static_cast<std::int64_t>(e.UnpackedSize);
  PackedSize = static_cast<std::int64_t>(e.PackedSize);
  fWritten.push_back(std::move(e));
  return true;
}

// Expects Out to stand right after the last entry; the directory starts there. Offsets are
// positions in Out, so any program in front is counted in them.
bool TZipCompressor::doCleanUp(TStream32& Out, TCompressHeaderObj&) {
  const std::uint64_t cd_start = static_cast<std::uint64_t>(Out.GetPosition());
  std::string cd;
  auto flush = [&] {
    if (Out.Write(cd.data(), static_cast<std::int32_t>(cd.size())) != static_cast<std::int32_t>(cd.size())) return false;
    cd.clear();
    return true;
  };
  for (const Entry& e : fWritten) {
    std::string z64;
    // Only values that don't fit are listed, in the order ReadDirectory takes them. An entry of 5
    // GiB packed to 1 GiB near the start gets a single 8-byte value, its unpacked size.
    if (e.UnpackedSize >= kFull32) Put64(z64, e.UnpackedSize);
    if (e.PackedSize >= kFull32) Put64(z64, e.PackedSize);
    if (e.Offset >= kFull32) Put64(z64, e.Offset);
    std::string extra;
    if (!z64.empty()) {
      Put16(extra, 0x0001);
      Put16(extra, static_cast<std::uint32_t>(z64.size()));
      extra += z64;
    }
    extra += e.Extra;
    // A copied AES entry brings this field along in Extra; one made by AddFileProc has an empty
    // Extra and gets it here. The two bytes searched for are the id 0x9901, low byte first.
    if (e.AesStrength != 0 && e.Extra.find("\x01\x99") == std::string::npos) {
      Put16(extra, 0x9901);
      Put16(extra, 7);
      Put16(extra, 2);
      extra += "AE";
      extra += static_cast<char>(e.AesStrength);
      Put16(extra, e.RealMethod);
    }
    std::uint16_t needed = e.VersionNeeded;
    // A copied entry may need ZIP64 only now, for instance when its new offset lies beyond 4 GiB.
    if (!z64.empty() && needed < 45) needed = 45;
    Put32(cd, kCentralSig);
    Put16(cd, e.VersionMadeBy);
    Put16(cd, needed);
    Put16(cd, e.Flags);
    Put16(cd, e.Method);
    Put16(cd, e.DosDate & 0xFFFF);
    Put16(cd, e.DosDate >> 16);
    Put32(cd, e.Crc);
    Put32(cd, e.PackedSize >= kFull32 ? kFull32 : static_cast<std::uint32_t>(e.PackedSize));
    Put32(cd, e.UnpackedSize >= kFull32 ? kFull32 : static_cast<std::uint32_t>(e.UnpackedSize));
    Put16(cd, static_cast<std::uint32_t>(e.Name.size()));
    Put16(cd, static_cast<std::uint32_t>(extra.size()));
    Put16(cd, static_cast<std::uint32_t>(e.Comment.size()));
    Put16(cd, 0);
    Put16(cd, e.InternalAttr);
    Put32(cd, e.ExternalAttr);
    Put32(cd, e.Offset >= kFull32 ? kFull32 : static_cast<std::uint32_t>(e.Offset));
    cd += e.Name + extra + e.Comment;
    // Written out whenever it passes 1 MiB, which bounds the memory used and keeps the count
    // within the 32-bit argument of Write.
    if (cd.size() > 1 << 20 && !flush()) return false;
  }
  if (!flush()) return false;
  const std::uint64_t cd_end = static_cast<std::uint64_t>(Out.GetPosition());
  const std::uint64_t count = fWritten.size(), cd_size = cd_end - cd_start;
  std::string tail;
  if (count > 0xFFFF || cd_start >= kFull32 || cd_size >= kFull32) {
    Put32(tail, kEnd64Sig);
    // The record's size without its signature and this field itself: 56 less 12.
    Put64(tail, 44);
    Put16(tail, 0x031E);
    Put16(tail, 45);
    Put32(tail, 0);
    Put32(tail, 0);
    Put64(tail, count);
    Put64(tail, count);
    Put64(tail, cd_size);
    Put64(tail, cd_start);
    Put32(tail, kLocator64Sig);
    Put32(tail, 0);
    // The ZIP64 record begins where the directory ends, so cd_end is its position.
    Put64(tail, cd_end);
    Put32(tail, 1);
  }
  Put32(tail, kEndSig);
  Put16(tail, 0);
  Put16(tail, 0);
  // Values too large for the old end record become all ones, which sends a reader to the ZIP64
  // record written above under the same limits.
  Put16(tail, count > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put16(tail, count > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put32(tail, cd_size >= kFull32 ? kFull32 : static_cast<std::uint32_t>(cd_size));
  Put32(tail, cd_start >= kFull32 ? kFull32 : static_cast<std::uint32_t>(cd_start));
  Put16(tail, static_cast<std::uint32_t>(fArchiveComment.size()));
  tail += fArchiveComment;
  return Out.Write(tail.data(), static_cast<std::int32_t>(tail.size())) == static_cast<std::int32_t>(tail.size());
}

}  // namespace kavelin::archive

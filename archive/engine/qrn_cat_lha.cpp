// The catalogue's LHA/LZH reader: header levels 0, 1 and 2 (other levels end the walk).
#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_lha_fields.h"

namespace kavelin::archive::catalogue {

namespace {

// The first 22 bytes of every level:
//  +0 header size (1; level 2: total header size, 2) | +1 checksum (1) | +2 method "-lh5-" (5)
//  +7 packed size (4) | +11 uncompressed size (4) | +15 date-time (4: DOS; level 2: Unix)
//  +19 attribute (1) | +20 level (1) | +21 name length (levels 0, 1)
// Levels 0 and 1: +22 name, CRC-16 (2); level 1: OS id (1), first extended header size (2).
// Level 2: +21 CRC-16 (2) | +23 OS id (1) | +24 first extended header size (2) | +26 extended headers.
// Extended header: type (1), data, next header's size (2); its size counts all three.
// Types: 0 common (the CRC-16 of the whole header), 1 file name, 2 folder name (0xFF or '/' between folders), 0x54 Unix time (4).
// A level-0 header written on Unix may go on after its CRC: 'U', a version (1), the Unix time (4).
struct LhaHeader {
  static constexpr std::size_t kSize = 22, kHeaderSize = 0, kMethod = 2, kMethodLen = 5, kMethodChar = 5,
                               kPacked = 7, kUnpacked = 11, kTime = 15, kAttr = 19, kLevel = 20, kNameLen = 21,
                               kName = 22, kL2Crc = 21, kL2Os = 23, kL2FirstExt = 24, kL2Ext = 26,
                               kMacBinary = 128;
  static constexpr std::uint8_t kExtCommon = 0, kExtName = 1, kExtFolder = 2, kExtUnixTime = 0x54, kUnixArea = 'U';
};

class LhaReader : public KindReader {
 public:
  using KindReader::KindReader;

  // The header's size, 0 at the end of the archive: a level-2 header's is the 16-bit value at
  // its start, whose low byte alone may be 0 (a header of 256 or 512 bytes).
  static std::size_t HeaderSize(Bytes h) {
    if (h.n > LhaHeader::kLevel && h.U8(LhaHeader::kLevel) == 2) return h.U16(LhaHeader::kHeaderSize);
    return h.U8(LhaHeader::kHeaderSize);
  }

  bool Setup() override {
    header_size = LhaHeader::kSize;
    std::uint8_t first[LhaHeader::kSize] = {};
    const std::size_t got = in.ReadAt(pos, first, sizeof first);
    if (got >= 1 && HeaderSize(Bytes(first, got)) == 0) pos += LhaHeader::kMacBinary;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (HeaderSize(h) == 0) return End();
    if (h.n < LhaHeader::kSize) return Truncated();
    const std::uint8_t level = h.U8(LhaHeader::kLevel);
    const std::int64_t packed_field = h.U32(LhaHeader::kPacked);
    std::int64_t packed = packed_field;
    const std::int64_t unpacked = h.U32(LhaHeader::kUnpacked);
    std::string name, folder_name;
    std::uint16_t crc = 0;
    std::int64_t unix_time = -1;
    std::int64_t ext_at = 0, ext_limit = 0;
    std::size_t ext_size = 0;
    if (level == 0 || level == 1) {
      const std::size_t base = h.U8(LhaHeader::kHeaderSize) + 2u;
      const std::size_t name_len = h.U8(LhaHeader::kNameLen);
      std::string hdr;
      if (!in.ReadExact(start, base, hdr)) return Truncated();
      if (!LhaHeaderSumOk(hdr)) return Fail(msg::BadFileHeader);
      const Bytes b(hdr);
      if (!b.Has(LhaHeader::kName, name_len + 2)) return Fail(msg::BadFileHeader);
      name.assign(b.Text(LhaHeader::kName, name_len));
      crc = b.U16(LhaHeader::kName + name_len);
      // A level-0 header from Unix may carry its Unix time after the CRC ('U', version, time).
      const std::size_t area = LhaHeader::kName + name_len + 2;
      if (level == 0 && b.Has(area + 2, 4) && b.U8(area) == LhaHeader::kUnixArea) unix_time = b.U32(area + 2);
      pos = start + static_cast<std::int64_t>(base) + packed_field;
      if (level == 1) {
        if (!b.Has(LhaHeader::kName + name_len + 3, 2)) return Fail(msg::BadFileHeader);
        ext_size = b.U16(LhaHeader::kName + name_len + 3);
        ext_at = start + static_cast<std::int64_t>(base);
        ext_limit = pos;
      }
    } else if (level == 2) {
      const std::size_t total = h.U16(LhaHeader::kHeaderSize);
      if (total < LhaHeader::kL2Ext) return Fail(msg::BadFileHeader);
      // The fields past the 22 bytes read.
      std::uint8_t tail[LhaHeader::kL2Ext];
      if (in.ReadAt(start, tail, sizeof tail) != sizeof tail) return Truncated();
      crc = GetU16(tail + LhaHeader::kL2Crc);
      ext_size = GetU16(tail + LhaHeader::kL2FirstExt);
      ext_at = start + static_cast<std::int64_t>(LhaHeader::kL2Ext);
      ext_limit = start + static_cast<std::int64_t>(total);
      pos = start + static_cast<std::int64_t>(total) + packed_field;
    } else {
      return End();
    }
    // The chain of extended headers, inside the header (level 2) or in front of the data (level 1).
    std::int64_t ext_total = 0;
    std::int64_t header_crc_at = -1;
    while (ext_size >= 3 && ext_at + static_cast<std::int64_t>(ext_size) <= ext_limit) {
      std::string ext;
      if (!in.ReadExact(ext_at, ext_size, ext)) return Truncated();
      const Bytes e(ext);
      const std::uint8_t type = e.U8(0);
      const std::string_view data = e.Text(1, ext_size - 3);
      if (type == LhaHeader::kExtCommon && data.size() >= 2) header_crc_at = ext_at + 1;
      if (type == LhaHeader::kExtName) name.assign(data);
      else if (type == LhaHeader::kExtFolder) folder_name = DecodeDir(data);
      else if (type == LhaHeader::kExtUnixTime && e.Has(1, 4)) unix_time = e.U32(1);
      ext_total += static_cast<std::int64_t>(ext_size);
      ext_at += static_cast<std::int64_t>(ext_size);
      ext_size = e.U16(ext_size - 2);
    }
    if (ext_size != 0) return Fail(msg::BadFileHeader);
    if (header_crc_at >= 0) {
      const std::int64_t header_end = level == 2 ? ext_limit : ext_at;
      std::string all;
      if (!in.ReadExact(start, static_cast<std::size_t>(header_end - start), all)) return Truncated();
      if (!LhaHeaderCrcOk(std::move(all), static_cast<std::size_t>(header_crc_at - start)))
        return Fail(msg::BadFileHeader);
    }
    // Level 1 counts the extended headers in its packed size.
    if (level == 1) packed = std::max<std::int64_t>(0, packed - ext_total);
    std::string full = folder_name.empty() ? name : SlashSep(folder_name, name);
    SetName(full);
    ReadFileEvent();
    const char method = static_cast<char>(h.U8(LhaHeader::kMethodChar));
    const bool folder = method == 'd';
    if (!Take(folder, packed, unpacked)) return;
    q.FileComment.clear();
    if (level == 2) unix_time = h.U32(LhaHeader::kTime);
    q.FileDateTime = unix_time >= 0 ? UnixDateToDos(unix_time) : q.ConvertDate(h.U32(LhaHeader::kTime));
    q.VersionMadeBy = q.VersionNeeded = 0;
    // The smaller of the two: what an entry that did not shrink takes is shown as its size.
    q.PackedSize = folder ? 0 : std::min(packed, unpacked);
    q.UnpackedSize = folder ? 0 : unpacked;
    q.FileCRC = crc;
    q.Encrypted = false;
    q.CompressMethod = static_cast<std::uint8_t>(method);
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, 0);
    q.InternalAttr = 32;
    q.ExternalAttr = h.U8(LhaHeader::kAttr);
    if (folder) q.ExternalAttr |= FILE_ATTRIBUTE_DIRECTORY;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    Report(start);
  }

  void Finish() override { CheckLead(); }
};

}  // namespace

std::unique_ptr<KindReader> MakeLhaReader(TQuarn& q) { return std::make_unique<LhaReader>(q); }

}  // namespace kavelin::archive::catalogue

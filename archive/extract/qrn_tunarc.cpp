#include "archive/extract/qrn_tunarc.h"

#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"
#include "archive/extract/qrn_unarc.h"

namespace kavelin::archive {

// A header: +0 1A | +1 method (0 ends) | +2 name (13, zero-ended) | +15 packed size (4)
// +19 DOS date (2) | +21 DOS time (2) | +23 CRC-16 (2) | +25 original size (4; not in method 1)
void TUnArc::_Extract(TStream32& s) {
  HeaderList.Init();
  Timer.Suspend();
  const std::int64_t size = s.GetSize();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  std::vector<std::string> folders;
  std::vector<TNativeEntry> items;
  int walk_end = 0;
  while (!GetCancel()) {
    std::uint8_t h[29] = {};
    s.SetPosition(pos);
    const std::int32_t got = s.Read(h, 29);
    // The archive ends with the mark and method 0, or where the file ends after a whole entry.
    if (got <= 0) break;
    if (got < 2) {
      walk_end = msg::ErrorReadingFile;
      break;
    }
    if (h[0] != 0x1A) {
      walk_end = msg::BadFileHeader;
      break;
    }
    if (h[1] == 0) break;
    const std::uint8_t method = h[1];
    if (method == 31) {
      // The end of a folder.
      if (!folders.empty()) folders.pop_back();
      pos += 2;
      continue;
    }
    const std::int64_t hsize = method == 1 ? 25 : 29;
    if (got < hsize) {
      walk_end = msg::ErrorReadingFile;
      break;
    }
    std::size_t nl = 0;
    while (nl < 13 && h[2 + nl]) ++nl;
    const std::string name(reinterpret_cast<const char*>(h + 2), nl);
    const std::int64_t packed = GetU32(h + 15);
    if (method == 30) {
      // A folder: the entries after it, to its end header, lie inside.
      folders.push_back(_OemToCharFilter(name, TranslateOemChar));
      pos += hsize;
      continue;
    }
    TNativeEntry e;
    std::string prefix;
    for (const auto& f : folders) prefix += f + "\\";
    e.name = prefix + _OemToCharFilter(name, TranslateOemChar);
    e.header_pos = pos;
    e.data_pos = pos + hsize;
    e.packed = packed;
    e.unpacked = method == 1 ? packed : GetU32(h + 25);
    e.dos = (static_cast<std::uint32_t>(GetU16(h + 19)) << 16) | GetU16(h + 21);
    e.crc = GetU16(h + 23);
    e.crc_kind = 16;
    e.sized = true;
    e.method = method;
    if (method > 9) {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = std::to_string(method);
    }
    const std::int64_t next = pos + hsize + packed;
    if (next > size) {
      // A cut entry (or a damaged size): it is tried, and the walk ends there.
      if (Select(e.name, pos, 0x20, e.packed, e.unpacked, e.dos)) items.push_back(std::move(e));
      walk_end = msg::ErrorReadingFile;
      break;
    }
    if (Select(e.name, pos, 0x20, e.packed, e.unpacked, e.dos)) items.push_back(std::move(e));
    pos = next;
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (const TNativeEntry& e : items) {
    if (GetCancel()) break;
    ExtractEntry(e, [&](TStream32* out) {
      s.SetPosition(e.data_pos);
      const int m = static_cast<int>(e.method);
      // A damaged entry is reported with what its decoder found.
      int damage = msg::BadBlock;
      TDecodeResult r;
      switch (m) {
        case 1:
          return CopyStored(s, out, 16, e.packed);
        case 2:
        case 3:
          return Finished(ArcUnpack(Io(s, out, 16), m, e.packed, e.unpacked));
        case 4:
          r = ArcUnsqueeze(Io(s, out, 16), e.packed, e.unpacked, &damage);
          return Finished(r, damage);
        case 5:
        case 6:
        case 7:
          r = ArcUncrunch(Io(s, out, 16), m, e.packed, e.unpacked, &damage);
          return Finished(r, damage);
        case 8:
        case 9:
          r = ArcDecompress(Io(s, out, 16), m, e.packed, e.unpacked, &damage);
          return Finished(r, damage);
        default:
          return false;
      }
    });
  }
  if (ForeignLead(s, OffsetStart)) ReportWalkEnd(msg::BadFileHeader);
  ReportWalkEnd(walk_end);
  HeaderList.DONE();
}

}  // namespace kavelin::archive

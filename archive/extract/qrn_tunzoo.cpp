#include "archive/extract/qrn_tunzoo.h"

#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"
#include "archive/extract/qrn_lzh3.h"
#include "archive/extract/qrn_unzoo.h"

namespace kavelin::archive {

// The archive header: +0 text (20) | +20 tag FDC4A7DC (4) | +24 first entry (4) | +28 its
// negation (4). An entry: +0 tag (4) | +4 type | +5 method | +6 next entry (4) | +10 data (4)
// +14 DOS date (2) | +16 DOS time (2) | +18 CRC-16 (2) | +20 original size (4) | +24 packed (4)
// +30 deleted | +38 name (13) | type 2: +56 long name length | +57 folder length | +58 long
// name, then the folder.
void TUnZoo::_Extract(TStream32& s) {
  HeaderList.Init();
  Timer.Suspend();
  constexpr std::uint32_t kTag = 0xFDC4A7DC;
  const std::int64_t size = s.GetSize();
  std::uint8_t a[43] = {};
  s.SetPosition(0);
  std::vector<TNativeEntry> items;
  int walk_end = 0;
  if (s.Read(a, 43) != 43) {
    walk_end = msg::ErrorReadingFile;
  } else if (GetU32(a + 20) != kTag || static_cast<std::uint32_t>(GetU32(a + 24) + GetU32(a + 28)) != 0 ||
             GetU32(a + 24) == 0) {
    // The first entry's offset and its check field disagree: where the entries are is not known.
    walk_end = msg::BadFileHeader;
  } else {
    std::int64_t pos = GetU32(a + 24);
    while (!GetCancel()) {
      std::uint8_t h[58] = {};
      s.SetPosition(pos);
      const std::int32_t got = s.Read(h, 58);
      if (got <= 0) break;  // no last entry, but nothing cut either
      if (got != 58) {
        walk_end = msg::ErrorReadingFile;
        break;
      }
      if (GetU32(h) != kTag) {
        walk_end = msg::BadFileHeader;
        break;
      }
      const std::int64_t next = GetU32(h + 6);
      if (next == 0) break;  // the last, empty entry
      // The chain must move forward, or a damaged archive would be walked for ever.
      if (next <= pos) {
        walk_end = msg::BadFileHeader;
        break;
      }
      // A cut entry (or a damaged offset): it is tried, and the walk ends there.
      if (next > size) walk_end = msg::ErrorReadingFile;
      if (h[30] == 0) {
        std::size_t nl = 0;
        while (nl < 13 && h[38 + nl]) ++nl;
        std::string name(reinterpret_cast<const char*>(h + 38), nl);
        if (h[4] == 2) {
          const std::size_t long_len = h[56], dir_len = h[57];
          std::string var(long_len + dir_len, '\0');
          s.SetPosition(pos + 58);
          if (s.Read(var.data(), static_cast<std::int32_t>(var.size())) == static_cast<std::int32_t>(var.size())) {
            std::string l = var.substr(0, long_len), d = var.substr(long_len);
            l = l.substr(0, l.find('\0'));
            d = d.substr(0, d.find('\0'));
            if (!l.empty()) name = l;
            if (!d.empty()) name = d + "/" + name;
          }
        }
        TNativeEntry e;
        e.name = _OemToCharFilter(name, TranslateOemChar);
        e.header_pos = pos;
        e.data_pos = GetU32(h + 10);
        e.method = h[5];
        e.dos = (static_cast<std::uint32_t>(GetU16(h + 14)) << 16) | GetU16(h + 16);
        e.crc = GetU16(h + 18);
        e.crc_kind = 16;
        e.sized = true;
        e.unpacked = GetU32(h + 20);
        e.packed = GetU32(h + 24);
        if (e.method > 2) {
          e.refuse_code = msg::UnsupportedCompressionMethod;
          e.refuse_text = std::to_string(e.method);
        }
        if (Select(e.name, pos, 0x80, e.packed, e.unpacked, e.dos)) items.push_back(std::move(e));
      }
      if (walk_end != 0) break;
      pos = next;
    }
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (const TNativeEntry& e : items) {
    if (GetCancel()) break;
    ExtractEntry(e, [&](TStream32* out) {
      s.SetPosition(e.data_pos);
      switch (e.method) {
        case 0:
          return CopyStored(s, out, 16, e.unpacked);
        case 1:
          return Finished(ZooLzd(Io(s, out, 16), e.packed, e.unpacked));
        case 2:
          return Finished(lzh_decode(Io(s, out, 16), lzh_initialize(16, 13, 4, 0), e.packed, e.unpacked));
        default:
          return false;
      }
    });
  }
  ReportWalkEnd(walk_end);
  HeaderList.DONE();
}

}  // namespace kavelin::archive

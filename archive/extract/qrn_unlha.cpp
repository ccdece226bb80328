/*
 * Extracts LHA archives in two passes over the stream. The first walks the headers from entry to
 * entry, checks them and keeps those the masks select; the second seeks to each kept entry's data
 * and decodes it by its method. The split lets the progress total be known before any data are
 * decoded. A bad header ends the walk with a report, but the entries collected before it are still
 * extracted.
 */
#include "archive/extract/qrn_unlha.h"

#include <vector>

#include "archive/engine/qrn_lha_fields.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"
#include "archive/extract/qrn_lha_pack.h"
#include "archive/extract/qrn_lzh3.h"

namespace kavelin::archive {

namespace {

// Level 0 and 1: +0 header size (from +2) | +1 checksum | +2 method "-lh5-" | +7 packed size (4)
// +11 original size (4) | +15 DOS date-time (4) | +19 attribute | +20 level | +21 name length
// | the name | CRC-16 (2) | level 1: OS id (1), first extended header's size (2).
// Level 2: +0 whole header size (2) | +2 method | +7 packed | +11 original | +15 Unix time (4)
// +19 reserved | +20 level | +21 CRC-16 (2) | +23 OS id | +24 first extended header's size (2).
// An extended header: its type (1), its data, the next one's size (2), the size counting all.
struct LhaEntry {
  TNativeEntry e;
  // Five characters with both dashes, such as "-lh5-"; the one at index 3 picks the decoder.
  std::string method;
  bool link = false;
};

std::uint32_t U32(const std::uint8_t* p) { return GetU32(p); }

}  // namespace

void TUnLha::_Extract(TStream32& s) {
  HeaderList.Init();
  Timer.Suspend();
  const std::int64_t size = s.GetSize();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  std::vector<LhaEntry> items;
  // Reports against the archive, not an entry. Each use is followed by a break, because without a
  // valid header the next one cannot be found.
  auto bad = [&] { RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader); };
  while (!GetCancel()) {
    std::uint8_t b[26] = {};
    s.SetPosition(pos);
    // 22 bytes reach as far as the name length of levels 0 and 1; level 2 reads four more later.
    // The buffer is zero-filled, so a short read leaves zeros behind it.
    const std::int32_t got = s.Read(b, 22);
    // The end of the archive: a header size of 0. A level-2 header's size is the 16-bit value at
    // its start, whose low byte alone is 0 for a header of 256 or 512 bytes.
    if (got < 1 || (got > 20 && b[20] == 2 ? GetU16(b) : b[0]) == 0) break;
    if (got < 22) {
      bad();
      break;
    }
    const std::uint8_t level = b[20];
    if (b[2] != '-' || b[6] != '-') {
      bad();
      break;
    }
    LhaEntry it;
    TNativeEntry& e = it.e;
    it.method.assign(reinterpret_cast<const char*>(b + 2), 5);
    std::int64_t packed = U32(b + 7);
    e.unpacked = U32(b + 11);
    e.attr = b[19];
    std::int64_t data_pos = 0, next = 0;
    std::string name, folder;
    bool have_unix_time = false;
    std::uint32_t unix_time = 0;
    std::uint16_t unix_mode = 0;
    bool have_mode = false;
    std::int64_t ext_at = 0;
    std::uint16_t ext_size = 0;
    std::int64_t header_end = 0;
    if (level == 0 || level == 1) {
      const std::int64_t hsize = b[0];
      const std::uint8_t nl = b[21];
      // The size byte does not count the first two bytes, so the header takes hsize + 2. With
      // hsize 27 and a 5-byte name that is 29 bytes: 22 fixed, 5 of name and 2 of CRC.
      if (hsize < 22 || 22 + nl > hsize + 2) {
        bad();
        break;
      }
      std::vector<std::uint8_t> rest(static_cast<std::size_t>(hsize + 2 - 22));
      if (s.Read(rest.data(), static_cast<std::int32_t>(rest.size())) != static_cast<std::int32_t>(rest.size())) {
        bad();
        break;
      }
      if (!LhaHeaderSumOk(std::string(reinterpret_cast<const char*>(b), 22) +
                          std::string(reinterpret_cast<const char*>(rest.data()), rest.size()))) {
        bad();
        break;
      }
      name.assign(reinterpret_cast<const char*>(rest.data()), nl);
      if (rest.size() >= nl + 2u) e.crc = GetU16(&rest[nl]);
      e.dos = U32(b + 15);
      header_end = pos + hsize + 2;
      if (level == 1) {
        // After the name, level 1 needs 5 more bytes: the CRC (2), the OS id (1) and the first
        // extended header's size (2).
        if (rest.size() < nl + 5u) {
          bad();
          break;
        }
        // Read from the end of the header instead of a fixed distance after the name, so extra
        // bytes in between do no harm.
        ext_size = GetU16(&rest[rest.size() - 2]);
        ext_at = header_end;
      }
      // Taken before the packed size is reduced below. In level 1, a packed size of 1000 with 30
      // bytes of extended headers means 970 bytes of data at header_end + 30, while the next entry
      // is still at header_end + 1000.
      next = header_end + packed;
    } else if (level == 2) {
      const std::int64_t hsize = GetU16(b);
      if (s.Read(b + 22, 4) != 4 || hsize < 26) {
        bad();
        break;
      }
      e.crc = GetU16(b + 21);
      have_unix_time = true;
      unix_time = U32(b + 15);
      ext_size = GetU16(b + 24);
      // In level 2 the extended headers lie inside the header size, so header_end is already where
      // the data start.
      ext_at = pos + 26;
      header_end = pos + hsize;
      next = header_end + packed;
    } else {
      bad();
      break;
    }
    // The extended headers, in the order they stand.
    std::int64_t ext_total = 0;
    bool ext_bad = false;
    // Where the common extended header keeps the CRC-16 of the whole header.
    std::int64_t header_crc_at = -1;
    while (ext_size != 0) {
      // Three bytes are the least possible: the type and the size of the next header. Level 2 also
      // has a limit to respect, its own header end; in level 1 only a short read stops an
      // oversized one.
      if (ext_size < 3 || (level == 2 && ext_at + ext_size > header_end)) {
        ext_bad = true;
        break;
      }
      std::vector<std::uint8_t> x(ext_size);
      s.SetPosition(ext_at);
      if (s.Read(x.data(), ext_size) != ext_size) {
        ext_bad = true;
        break;
      }
      const std::uint8_t type = x[0];
      // Leaves out the type byte and the two trailing size bytes, so an ext_size of 8 carries 5
      // bytes of data.
      const std::string_view data(reinterpret_cast<const char*>(x.data()) + 1, ext_size - 3);
      if (type == 0x00 && data.size() >= 2) header_crc_at = ext_at + 1;
      if (type == 0x01) name = std::string(data);
      else if (type == 0x02) folder = std::string(data);
      else if (type == 0x54 && data.size() >= 4) {
        have_unix_time = true;
        unix_time = U32(reinterpret_cast<const std::uint8_t*>(data.data()));
      } else if (type == 0x50 && data.size() >= 2) {
        have_mode = true;
        unix_mode = GetU16(reinterpret_cast<const std::uint8_t*>(data.data()));
      }
      ext_at += ext_size;
      ext_total += ext_size;
      // The chain continues from the last two bytes of this header, and a zero there ends it. The
      // offset and total are advanced first, while ext_size still holds the current size.
      ext_size = GetU16(&x[ext_size - 2]);
    }
    if (!ext_bad && header_crc_at >= 0) {
      // The CRC covers the extended headers as well. Level 2 has them within header_end; for level
      // 1 their total is added.
      const std::int64_t header_bytes = (level == 2 ? header_end : header_end + ext_total) - pos;
      std::string all(static_cast<std::size_t>(header_bytes), '\0');
      s.SetPosition(pos);
      ext_bad = s.Read(all.data(), static_cast<std::int32_t>(all.size())) != static_cast<std::int32_t>(all.size()) ||
                !LhaHeaderCrcOk(std::move(all), static_cast<std::size_t>(header_crc_at - pos));
    }
    if (ext_bad) {
      bad();
      break;
    }
    if (level == 1) {
      // The packed size of level 1 counts its extended headers.
      data_pos = header_end + ext_total;
      packed -= ext_total;
      if (packed < 0) {
        bad();
        break;
      }
    } else {
      data_pos = header_end;
    }
    // An entry has to move the walk forward, or the loop would read the same header again.
    if (next <= pos || data_pos > size + 1) {
      bad();
      break;
    }
    // The name as the catalogue reads it, so that a listed name selects its entry.
    const std::string dir = DecodeDir(folder);
    const std::string full = dir.empty() ? name : SlashSep(dir, name);
    e.packed = packed;
    e.data_pos = data_pos;
    e.header_pos = pos;
    e.crc_kind = 16;
    if (have_unix_time) e.dos = UnixDosDate(unix_time);
    if (have_mode) {
      e.unix_mode = true;
      // The permission bits go into the upper half of the attribute: mode 0755 gives 0x01ED0020.
      e.attr = 0x20 | (static_cast<std::uint32_t>(unix_mode & 0777) << 16);
    } else if (e.attr == 0 || e.attr == 0x20) {
      e.attr = 0x20;
    }
    const std::string& m = it.method;
    e.folder = m == "-lhd-";
    if (e.folder && full.find('|') != std::string::npos) it.link = true;  // a Unix symbolic link
    e.name = _OemToCharFilter(full, TranslateOemChar);
    // An unsupported entry is still offered for selection, so ExtractEntry can report it under its
    // own name and go on with the next one.
    if (!e.folder && m != "-lh0-" && m != "-lh1-" && m != "-lh4-" && m != "-lh5-" && m != "-lh6-" && m != "-lh7-") {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = m;
    }
    // Moved on before the link test, whose `continue` would otherwise return to the same header
    // for ever.
    pos = next;
    if (it.link) continue;
    if (Select(e.name + (e.folder ? "\\" : ""), e.header_pos, e.folder ? 0x10 : 0x80, e.packed, e.unpacked, e.dos))
      items.push_back(std::move(it));
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (const LhaEntry& it : items) {
    if (GetCancel()) break;
    const TNativeEntry& e = it.e;
    // A method such as "-lz5-" also has '5' here, but its refuse_code makes ExtractEntry return
    // before it calls the decoder. Folders return early as well.
    const char c = it.method[3];
    ExtractEntry(e, [&](TStream32* out) {
      // The walk left the stream elsewhere, so each entry seeks to its own data.
      s.SetPosition(e.data_pos);
      switch (c) {
        case '0':
          return CopyStored(s, out, 16, e.unpacked);
        case '1':
          return Finished(LZHUnpack(Io(s, out, 16), e.packed, e.unpacked));
        case '4':
          // The second argument is the dictionary size as a power of two: 12 for the 4 KB of
          // -lh4-, 13 for 8 KB, 15 for 32 KB and 16 for 64 KB.
          return Finished(lzh_decode(Io(s, out, 16), lzh_initialize(16, 12, 4, 3), e.packed, e.unpacked));
        case '5':
          return Finished(lzh_decode(Io(s, out, 16), lzh_initialize(16, 13, 4, 3), e.packed, e.unpacked));
        case '6':
          return Finished(lzh_decode(Io(s, out, 16), lzh_initialize(16, 15, 5, 5), e.packed, e.unpacked));
        case '7':
          return Finished(lzh_decode(Io(s, out, 16), lzh_initialize(16, 16, 5, 6), e.packed, e.unpacked));
        default:
          return false;
      }
    });
  }
  // Placed after the extraction, so the entries that were found come out before the archive itself
  // is reported.
  if (ForeignLead(s, OffsetStart)) ReportWalkEnd(msg::BadFileHeader);
  HeaderList.DONE();
}

}  // namespace kavelin::archive

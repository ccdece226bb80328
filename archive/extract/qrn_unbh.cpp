#include "archive/extract/qrn_unbh.h"

#include <algorithm>
#include <vector>

#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_inflate64.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"
#include "archive/extract/qrn_lzh3.h"

namespace kavelin::archive {

namespace {

// 37 bytes, then the name, extra bytes to the header size, then the data:
//  +0 'B' 'H' 5 7 | +4 header size (2; 0 ends) | +7 version made by | +8 version needed
//  +9 flags (bit 0 enciphered) | +10 method | +11 DOS date-time (4) | +15 packed size (4)
//  +19 uncompressed size (4) | +23 CRC-32 (4) | +27 attributes (2) | +33 name length (1)
struct BhItem {
  TNativeEntry e;
  std::uint8_t version = 0;
};

}  // namespace

bool TUnBh::ExtractInflate(TStream32& s, TStream32* out, std::int64_t packed, std::int64_t unpacked, bool encrypted) {
  // Raw deflate through the component's callbacks (the read deciphers enciphered entries).
  TInflateProc procs;
  procs.Read = ReadBlock;
  std::int64_t written = 0;
  procs.Write = [&](TStream32* f, void* buf, bool enc, std::uint8_t kind, std::uint32_t n, TDataType t) {
    const std::uint32_t w = WriteBlock(f, buf, enc, kind, n, t);
    written += w;
    return w;
  };
  procs.Progress = Progress;
  procs.ArchiveBytesLeft = &ArchiveBytesLeft;
  procs.Cancel = CancelRef;
  procs.MemberEnd = [](InflateInput&) { return false; };  // one deflate stream
  const TInflateRec rec{static_cast<std::uint16_t>(encrypted ? 1 : 0), 8, packed, unpacked, TotalUnpackedSize};
  int r = 0;
  const bool ok = Inflate(Context, s, out, rec, false, procs, &r) && written == unpacked;
  if (!ok && !GetCancel())
    RaiseErrorStr(FileName, "", VolumeName, r == irEndOfInput || r == irOk ? msg::ErrorReadingFile : msg::BadBlock);
  return ok && !GetCancel();
}

void TUnBh::_Extract(TStream32& s) {
  HeaderList.Init();
  Timer.Suspend();
  const std::int64_t size = s.GetSize();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  std::vector<BhItem> items;
  int walk_end = 0;
  while (!GetCancel()) {
    std::uint8_t h[37] = {};
    s.SetPosition(pos);
    const std::int32_t got = s.Read(h, 37);
    // The archive ends with a header of size 0 or where the file ends after a whole entry.
    if (got <= 0) break;
    if (got < 6) {
      walk_end = msg::ErrorReadingFile;
      break;
    }
    if (GetU32(h) != 0x07054842) {
      walk_end = msg::BadFileHeader;
      break;
    }
    if (GetU16(h + 4) == 0) break;
    const std::int64_t hsize = GetU16(h + 4);
    const std::uint8_t nl = h[33];
    if (got < 37) {
      walk_end = msg::ErrorReadingFile;
      break;
    }
    if (hsize < 37 + nl) {
      walk_end = msg::BadFileHeader;
      break;
    }
    std::string name(nl, '\0');
    if (s.Read(name.data(), nl) != nl) {
      walk_end = msg::ErrorReadingFile;
      break;
    }
    BhItem it;
    TNativeEntry& e = it.e;
    it.version = h[7];
    e.name = _OemToCharFilter(name.substr(0, name.find('\0')), TranslateOemChar);
    e.header_pos = pos;
    e.data_pos = pos + hsize;
    e.flags = h[9];
    e.method = h[10] == 2 ? 8 : h[10];
    e.dos = GetU32(h + 11);
    e.packed = GetU32(h + 15);
    e.unpacked = GetU32(h + 19);
    e.crc = GetU32(h + 23);
    e.attr = GetU16(h + 27);
    e.folder = (e.attr & 0x10) != 0;
    e.sized = true;
    if (!e.folder && e.method != 0 && e.method != 1 && e.method != 3 && e.method != 8) {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = std::to_string(e.method);
    }
    const bool enc = e.flags & 1;
    if (Select(e.name + (e.folder ? "\\" : ""), pos, e.attr, enc && e.packed >= 12 ? e.packed - 12 : e.packed,
               e.unpacked, e.dos))
      items.push_back(std::move(it));
    const std::int64_t next = pos + hsize + e.packed;
    if (next > size) {
      // A cut entry (or a damaged size): it is tried, and the walk ends there.
      walk_end = msg::ErrorReadingFile;
      break;
    }
    pos = next;
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (BhItem& it : items) {
    if (GetCancel()) break;
    TNativeEntry& e = it.e;
    const bool enc = (e.flags & 1) != 0 && !e.folder;
    if (enc && e.refuse_code == 0) {
      if (e.packed < 12) {
        e.refuse_code = msg::BadBlock;
      } else {
        s.SetPosition(e.data_pos);
        FileName = e.name;
        if (CannotDecipher || !RequestPassword(s, 0, e.flags, e.crc, e.dos)) {
          CannotDecipher = true;
          e.refuse_code = msg::InvalidPassword;
        } else if (it.version < 3) {
          // Before version 3 the data are enciphered from the password's keys, not from the keys
          // the 12-byte check left.
          seed_keys(Context, Password);
        }
      }
    }
    const std::int64_t data = e.data_pos + (enc ? 12 : 0);
    const std::int64_t packed = e.packed - (enc ? 12 : 0);
    // Stored data of headers before version 3 are not enciphered.
    const bool read_enc = enc && !(e.method == 0 && it.version < 3);
    e.discard_on_fail = enc;
    ExtractEntry(e, [&](TStream32* out) {
      s.SetPosition(data);
      switch (e.method) {
        case 0: {
          if (!read_enc) return CopyStored(s, out, 32, std::min(e.unpacked, packed));
          const TDecodeIo io = Io(s, out, 32, true);
          std::vector<std::uint8_t> buf(32768);
          for (std::int64_t left = e.unpacked; left > 0;) {
            const auto n = io.Read(buf.data(), static_cast<std::uint32_t>(std::min<std::int64_t>(left, 32768)));
            if (n == 0 || io.Write(buf.data(), n) != n) return false;
            left -= n;
          }
          return true;
        }
        case 1:
          return Finished(lzh_decode(Io(s, out, 32, read_enc), lzh_initialize(32, 13, 4, read_enc ? 1 : 0), packed,
                                     e.unpacked));
        case 3:
          return Finished(lzh_decode(Io(s, out, 32, read_enc), lzh_initialize(32, 15, 5, read_enc ? 1 : 0), packed,
                                     e.unpacked));
        case 8:
          return ExtractInflate(s, out, packed, e.unpacked, read_enc);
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

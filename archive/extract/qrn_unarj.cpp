#include "archive/extract/qrn_unarj.h"

#include <filesystem>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_volumes.h"
#include "archive/extract/qrn_arj_fast.h"
#include "archive/extract/qrn_lzh3.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

namespace {

// A header: 60 EA, the basic header's size (2; 0 ends the archive), the basic header, its
// CRC-32 (4), then extended headers, each a size (2; 0 ends them), its bytes and their CRC-32.
// The basic header: +0 first-part size | +1 version made by | +2 version needed | +3 host
// +4 flags | +5 method | +6 file type | +7 garble modifier | +8 DOS date-time (4)
// +12 packed size (4) | +16 original size (4) | +20 CRC-32 (4) | +24 name position (2)
// +26 access mode (2) | ... | at the first-part size: the name and the comment, zero-ended.
constexpr std::uint8_t kGarbled = 0x01, kVolume = 0x04, kExtFile = 0x08, kUnixHost = 2;

struct ArjHeader {
  std::int64_t pos = 0, data_pos = 0, next = 0;
  std::vector<std::uint8_t> basic;
  std::string name;
  std::uint8_t U8(std::size_t o) const { return o < basic.size() ? basic[o] : 0; }
  std::uint32_t U32(std::size_t o) const {
    return o + 4 <= basic.size() ? GetU32(&basic[o]) : 0;
  }
  std::uint16_t U16(std::size_t o) const { return o + 2 <= basic.size() ? GetU16(&basic[o]) : 0; }
};

// Reads the header at `pos`: false at the end of the archive or for a header that is no header.
bool ReadHeader(TStream32& s, std::int64_t pos, ArjHeader& h, bool& damaged) {
  damaged = false;
  std::uint8_t id[4];
  s.SetPosition(pos);
  if (s.Read(id, 4) != 4 || id[0] != 0x60 || id[1] != 0xEA) {
    damaged = true;
    return false;
  }
  const std::uint16_t size = GetU16(id + 2);
  if (size == 0) return false;
  if (size > 2600) {
    damaged = true;
    return false;
  }
  h.pos = pos;
  h.basic.resize(size);
  std::uint8_t crc[4];
  if (s.Read(h.basic.data(), size) != size || s.Read(crc, 4) != 4 || h.basic[0] > size) {
    damaged = true;
    return false;
  }
  std::uint32_t c = CRC_MASK;
  Crc32_buf(h.basic.data(), size, c);
  if (~c != GetU32(crc)) {
    damaged = true;
    return false;
  }
  const std::size_t first = h.basic[0];
  std::size_t end = first;
  while (end < size && h.basic[end]) ++end;
  h.name.assign(reinterpret_cast<const char*>(h.basic.data()) + first, end - first);
  // The extended headers.
  std::int64_t at = pos + 4 + size + 4;
  for (;;) {
    std::uint8_t x[2];
    s.SetPosition(at);
    if (s.Read(x, 2) != 2) {
      damaged = true;
      return false;
    }
    at += 2;
    const std::uint16_t n = GetU16(x);
    if (n == 0) break;
    at += n + 4;
  }
  h.data_pos = at;
  h.next = at + h.U32(12);
  return true;
}

// The entry's date as a DOS date and time: ARJ for Unix keeps a Unix time in the field.
std::uint32_t EntryDosDate(const ArjHeader& h) {
  if (h.U8(3) != kUnixHost) return h.U32(8);
  return UnixDosDate(h.U32(8));
}

}  // namespace

std::uint32_t TUnARJ::ReadProc(TStream32& f, TStream32* Stream, void* Buf, bool IsEncrypted, std::uint8_t Size,
                               std::uint32_t Count, TDataType ReadType) {
  const std::uint32_t n = TUnNative::ReadProc(f, Stream, Buf, false, Size, Count, ReadType);
  if (IsEncrypted && ReadType == dtData && !key_.empty()) {
    auto* p = static_cast<std::uint8_t*>(Buf);
    for (std::uint32_t i = 0; i < n; ++i) {
      p[i] ^= static_cast<std::uint8_t>(key_[key_pos_]);
      if (++key_pos_ == key_.size()) key_pos_ = 0;
    }
  }
  return n;
}

void TUnARJ::_Extract(TStream32& s) {
  HeaderList.Init();
  if (PasswordAttempts > 10) PasswordAttempts = 10;
  *VolumeNumber = 1;
  VolumeName = GetArchiveFile();
  TStream32* cur = &s;
  std::unique_ptr<TFileStream32> volume;
  // A set of volumes: an entry that goes on in the next volume continues from its start.
  while (ExtractVolume(*cur) && !GetCancel()) {
    if (!OnNextVolume) {
      RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
      break;
    }
    std::string name = VolumeName;
    if (!doGetNextVolume(volume, name) || !volume) {
      // Its part in this volume passed its check, but the entry is not whole.
      if (!going_on_.empty()) {
        StartEntry();
        StoredName_ = going_on_;
        RaiseErrorStr(FileName, "", name, msg::BrokenMultiVolumeChain);
        FailEntry(false);
        --FileCount;
        doOnEnd(32, 0);
      }
      break;
    }
    VolumeName = name;
    cur = volume.get();
    OffsetStart = 0;
    HeaderList.CLEAR_LIST();
    TotalPackedSize = TotalUnpackedSize = 0;
  }
  HeaderList.DONE();
}

bool TUnARJ::ExtractVolume(TStream32& s) {
  Timer.Suspend();
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  ArjHeader main;
  bool damaged = false;
  std::vector<ArjHeader> entries;
  if (!ReadHeader(s, pos, main, damaged)) {
    if (damaged) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
    Timer.Resume();
    return false;
  }
  // The set's volumes are named after this volume's file, as arj names them, or, when no next
  // volume of that name is there, after the name the main header keeps (a first volume renamed
  // alone), in this volume's folder.
  const std::string stored = main.name.substr(main.name.find_last_of("/\\") + 1);
  if (!stored.empty() && stored != "." && stored != ".." &&
      !fs::exists(FindVolumeFile(GetNextVolumeName(VolumeName, *VolumeNumber))))
    VolumeName = (fs::path(VolumeName).parent_path() / stored).string();
  pos = main.data_pos;
  while (!GetCancel()) {
    ArjHeader h;
    if (!ReadHeader(s, pos, h, damaged)) {
      if (damaged) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      break;
    }
    if (h.next <= pos) break;
    pos = h.next;
    const std::uint8_t type = h.U8(6);
    if (type == 2) continue;  // a comment header
    const std::string name = _OemToCharFilter(h.name, TranslateOemChar);
    if (!Select(name + (type == 3 ? "\\" : ""), h.pos, h.U16(26), h.U32(12), h.U32(16), EntryDosDate(h))) continue;
    if (h.U8(2) > 3) {
      RaiseErrorStr(name, "", GetArchiveFile(), msg::VersionError);
      continue;
    }
    entries.push_back(std::move(h));
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  bool continues = false;
  going_on_.clear();
  for (const ArjHeader& h : entries) {
    if (GetCancel()) break;
    const std::uint8_t flags = h.U8(4), method = h.U8(5), type = h.U8(6);
    TNativeEntry e;
    e.name = _OemToCharFilter(h.name, TranslateOemChar);
    e.header_pos = h.pos;
    e.data_pos = h.data_pos;
    e.packed = h.U32(12);
    e.unpacked = h.U32(16);
    e.crc = h.U32(20);
    e.dos = EntryDosDate(h);
    e.flags = flags;
    e.method = method;
    const std::uint16_t mode = h.U16(26);
    // Unix hosts keep the permission bits; DOS ones the attribute byte.
    if (h.U8(3) == 2) {
      e.unix_mode = true;
      e.attr = 0x20 | (static_cast<std::uint32_t>(mode & 0777) << 16);
    } else {
      e.attr = (mode & 0xFF) | 0x20;
    }
    e.folder = type == 3;
    continues = (flags & kVolume) != 0;
    if (type == 4) continue;  // a volume label: nothing to write
    if (type > 5 || type == 5) {
      e.refuse_code = msg::UnknownFileType;
    } else if (method > 4 || (method == 4 && h.U8(1) == 1)) {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = std::to_string(method);
    }
    const bool garbled = (flags & kGarbled) != 0;
    // A garbled entry's key: the password given, else asked; a wrong one is asked again while
    // attempts remain.
    const bool ask_key = garbled && !e.folder && e.refuse_code == 0;
    auto make_key = [&](bool ask_again) {
      key_.clear();
      key_pos_ = 0;
      std::string pw = ask_again ? std::string() : Password;
      if (pw.empty() && !CannotDecipher && OnGetPassword) {
        TSeedKeyRecord hk{}, dk{};
        bool again = true;
        FileName = e.name;
        OnGetPassword(*this, e.name, pw, hk, dk, again);
        if (!again) pw.clear();
        else if (!pw.empty()) Password = pw;
      } else if (pw.empty() && !CannotDecipher) {
        RaiseErrorStr(e.name, "OnGetPassword", VolumeName, msg::RequiredEventNotAssigned);
      }
      if (pw.empty()) {
        CannotDecipher = true;
        return false;
      }
      key_ = CPassword(false, pw, h.U8(7));
      return true;
    };
    if (ask_key && !make_key(false)) e.refuse_code = msg::InvalidPassword;
    e.discard_on_fail = garbled;
    // The rest of an entry begun in the volume before: its output so far comes first (outside
    // the check, which covers this part alone), and it must end where this part starts.
    const bool continued = (flags & kExtFile) != 0 && !e.folder;
    const std::int64_t part_at = h.U32(30);
    const bool saved_confirm = ConfirmOverwrites;
    const TOverwriteMode saved_mode = OverwriteMode;
    if (continued) {
      ConfirmOverwrites = false;
      OverwriteMode = omOverwrite;
    }
    const std::int32_t count_before = FileCount;
    bool passed = false;
    for (std::int32_t attempt = 1;; ++attempt) {
      const bool pass = ExtractEntry(e, [&](TStream32* out) {
        if (continued && WriteToFile()) {
          TFileStream32 before(FileName, fmOpenRead | fmShareDenyNone);
          if (before.Handle() < 0 || before.GetSize() != part_at) {
            RaiseErrorStr(FileName, "", VolumeName, msg::BrokenMultiVolumeChain);
            return false;
          }
          std::vector<std::uint8_t> buf(65536);
          for (std::int32_t n; (n = before.Read(buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;)
            if (out->Write(buf.data(), n) != n) return false;
        }
        s.SetPosition(e.data_pos);
        switch (method) {
          case 0:
            return CopyStored(s, out, 32, e.unpacked, garbled);
          case 1:
          case 2:
          case 3:
            return Finished(lzh_decode(Io(s, out, 32, garbled), lzh_initialize(32, 16, 5, garbled ? 2 : 0), e.packed,
                                       e.unpacked));
          case 4:
            return Finished(DecodeFast(Io(s, out, 32, garbled), e.packed, e.unpacked));
          default:
            return false;
        }
      });
      passed = pass;
      if (pass || !ask_key || e.refuse_code != 0 || !OnGetPassword || attempt >= PasswordAttempts || GetCancel())
        break;
      Password.clear();
      if (FileCount > count_before) --FileCount;
      if (!make_key(true)) break;
    }
    key_.clear();
    if (continued) {
      ConfirmOverwrites = saved_confirm;
      OverwriteMode = saved_mode;
      if (FileCount > count_before) --FileCount;  // one file, counted once
    }
    going_on_ = continues && passed ? StoredName_ : std::string();
  }
  return continues;
}

}  // namespace kavelin::archive

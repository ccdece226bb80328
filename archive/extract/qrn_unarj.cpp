#include "archive/extract/qrn_unarj.h"

#include <filesystem>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_volumes.h"
#include "archive/extract/qrn_arj_fast.h"
#include "archive/extract/qrn_lzh3.h"

namespace kavelin::archive {

namespace fs = std::filesystem;

// A header: 60 EA, the basic header's size (2; 0 ends the archive), the basic header, its
// CRC-32 (4), then extended headers, each a size (2; 0 ends them), its bytes and their CRC-32.
// The basic header: +0 first-part size | +1 version made by | +2 version needed | +3 host
// +4 flags | +5 method | +6 file type | +7 garble modifier | +8 DOS date-time (4)
// +12 packed size (4) | +16 original size (4) | +20 CRC-32 (4) | +24 name position (2)
// +26 access mode (2) | ... | at the first-part size: the name and the comment, zero-ended.
struct ArjEntryHeader {
  std::int64_t pos = 0, data_pos = 0, next = 0;
  // Selected, but it needs a later version of the format to be extracted.
  bool too_new = false;
  std::vector<std::uint8_t> basic;
  std::string name;
  std::uint8_t U8(std::size_t o) const { return o < basic.size() ? basic[o] : 0; }
  std::uint32_t U32(std::size_t o) const {
    return o + 4 <= basic.size() ? GetU32(&basic[o]) : 0;
  }
  std::uint16_t U16(std::size_t o) const { return o + 2 <= basic.size() ? GetU16(&basic[o]) : 0; }
};

namespace {

constexpr std::uint8_t kGarbled = 0x01, kVolume = 0x04, kExtFile = 0x08, kUnixHost = 2;

// Reads the header at `pos`: false at the end of the archive or for a header that is no header.
bool ReadHeader(TStream32& s, std::int64_t pos, ArjEntryHeader& h, bool& damaged) {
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
std::uint32_t EntryDosDate(const ArjEntryHeader& h) {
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
  VolumeName = GetArchiveFile();
  cur_ = &s;
  own_.reset();
  // A later volume stands for its set, which is read once from its first volume when that is
  // there; without it, the set is read from the chosen volume on and is reported as broken.
  const TArjSetPlace place = ArjSetPlace(GetArchiveFile());
  std::int64_t pos = OffsetStart < 0 ? 0 : OffsetStart;
  bool from_first = !place.Later;
  if (place.FirstFound) {
    auto first = std::make_unique<TFileStream32>(place.First, fmOpenRead | fmShareDenyWrite);
    if (first->Handle() >= 0) {
      own_ = std::move(first);
      cur_ = own_.get();
      VolumeName = place.First;
      ArchiveSize = own_->GetSize();
      pos = 0;
      from_first = true;
    }
  }
  if (from_first)
    *VolumeNumber = 1;
  else
    InitializeVolumeSet(GetArchiveFile());
  bool main = true, skip_leading = false;
  part_of_set_ = false;
  while (!GetCancel()) {
    ExtractVolume(*cur_, pos, main, skip_leading);
    // The chosen volume is one of a set when it goes on in a next one (or begins with the rest
    // of an entry, which ExtractVolume notes).
    if (main && !skip_leading && more_volumes_) part_of_set_ = true;
    if (GetCancel()) break;
    if (resumed_) {
      // An entry went on into a next volume: the walk goes on there, after its last part.
      pos = resume_pos_;
      main = skip_leading = false;
      continue;
    }
    if (!more_volumes_ || !OpenNextVolume()) break;
    // The next volume starts with the rest of this volume's last entry, if it had one: that
    // entry was extracted whole or passed over.
    pos = 0;
    main = skip_leading = true;
  }
  if (ForeignLead(s, OffsetStart)) ReportWalkEnd(msg::BadFileHeader);
  if (place.Later && !from_first && part_of_set_)
    RaiseErrorStr(GetArchiveFile(), fs::path(place.First).filename().string(), GetArchiveFile(),
                  msg::BrokenMultiVolumeChain);
  cur_ = nullptr;
  own_.reset();
  HeaderList.DONE();
}

void TUnARJ::NameVolumes(const std::string& Stored) {
  // The set's volumes are named after this volume's file, as arj names them, or, when no next
  // volume of that name is there, after the name the main header keeps (a first volume renamed
  // alone), in this volume's folder.
  const std::string stored = Stored.substr(Stored.find_last_of("/\\") + 1);
  if (!stored.empty() && stored != "." && stored != ".." &&
      !fs::exists(FindVolumeFile(GetNextVolumeName(VolumeName, *VolumeNumber))))
    VolumeName = (fs::path(VolumeName).parent_path() / stored).string();
}

bool TUnARJ::OpenNextVolume() {
  if (!OnNextVolume) {
    RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
    return false;
  }
  std::string name = VolumeName;
  std::unique_ptr<TFileStream32> next;
  if (!doGetNextVolume(next, name) || !next) return false;
  // The stream of the volume before is done with: nothing reads it again.
  own_ = std::move(next);
  cur_ = own_.get();
  VolumeName = name;
  ArjEntryHeader main;
  bool damaged = false;
  if (!ReadHeader(*cur_, 0, main, damaged)) {
    RaiseErrorStr(GetArchiveFile(), "", name, msg::BadFileHeader);
    more_volumes_ = false;
    return false;
  }
  more_volumes_ = (main.U8(4) & kVolume) != 0;
  NameVolumes(main.name);
  first_pos_ = main.data_pos;
  return true;
}

void TUnARJ::ExtractVolume(TStream32& s, std::int64_t pos, bool main, bool skip_leading) {
  resumed_ = false;
  Timer.Suspend();
  bool damaged = false;
  if (main) {
    ArjEntryHeader mh;
    if (!ReadHeader(s, pos, mh, damaged)) {
      if (damaged) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      more_volumes_ = false;
      Timer.Resume();
      return;
    }
    more_volumes_ = (mh.U8(4) & kVolume) != 0;
    NameVolumes(mh.name);
    pos = mh.data_pos;
  }
  HeaderList.CLEAR_LIST();
  TotalPackedSize = TotalUnpackedSize = 0;
  std::vector<ArjEntryHeader> entries;
  bool leading = main;
  while (!GetCancel()) {
    ArjEntryHeader h;
    if (!ReadHeader(s, pos, h, damaged)) {
      if (damaged) RaiseErrorStr(GetArchiveFile(), "", "0", msg::BadFileHeader);
      break;
    }
    if (h.next <= pos) break;
    pos = h.next;
    const bool first_file = leading;
    leading = false;
    const std::uint8_t type = h.U8(6);
    if (type == 2) continue;  // a comment header
    // The rest of an entry that the volume before began.
    if (first_file && skip_leading && (h.U8(4) & kExtFile)) continue;
    const std::string name = _OemToCharFilter(h.name, TranslateOemChar);
    if (!Select(name + (type == 3 ? "\\" : ""), h.pos, h.U16(26), h.U32(12), h.U32(16), EntryDosDate(h))) continue;
    // Refused in its place among the others, once the walk is done.
    h.too_new = h.U8(2) > 3;
    entries.push_back(std::move(h));
  }
  Timer.Resume();
  ArchiveBytesLeft = TotalUnpackedSize;
  for (std::size_t i = 0; i < entries.size() && !GetCancel() && !resumed_; ++i) {
    const ArjEntryHeader& h = entries[i];
    if (h.too_new) {
      const std::string name = _OemToCharFilter(h.name, TranslateOemChar);
      RefuseEntry(name + (h.U8(6) == 3 ? "\\" : ""), "", msg::VersionError);
      TInflateRec skipped;
      skipped.UnpackedSize = h.U32(16);
      AdjustProgress(skipped);
      continue;
    }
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
    if (type == 4) continue;  // a volume label: nothing to write
    // A part that goes on in the next volume stands last in its volume.
    const bool spans = (flags & kVolume) != 0 && !e.folder && i + 1 == entries.size();
    if (type > 5 || type == 5) {
      e.refuse_code = msg::UnknownFileType;
    } else if (method > 4 || (method == 4 && h.U8(1) == 1)) {
      e.refuse_code = msg::UnsupportedCompressionMethod;
      e.refuse_text = std::to_string(method);
    } else if (!e.folder && ((flags & kExtFile) || ((flags & kVolume) && !spans))) {
      if (flags & kExtFile) part_of_set_ = true;
      // The rest of an entry whose start is in a volume not read, or a part out of place.
      e.refuse_code = msg::BrokenMultiVolumeChain;
    }
    const bool garbled = (flags & kGarbled) != 0;
    // A garbled entry's key: the password given, else asked; a wrong one is asked again while
    // attempts remain.
    const bool ask_key = garbled && !e.folder && e.refuse_code == 0;
    auto ask_password = [&](bool ask_again) {
      typed_ = ask_again ? std::string() : Password;
      if (typed_.empty() && !CannotDecipher && OnGetPassword) {
        TSeedKeyRecord hk{}, dk{};
        bool again = true;
        FileName = e.name;
        OnGetPassword(*this, e.name, typed_, hk, dk, again);
        if (!again) typed_.clear();
        else if (!typed_.empty()) Password = typed_;
      } else if (typed_.empty() && !CannotDecipher) {
        // A note before the entry begins: the entry's own end says it is not deciphered.
        TZipCommon::RaiseErrorStr(e.name, "OnGetPassword", VolumeName, msg::RequiredEventNotAssigned);
      }
      if (typed_.empty()) CannotDecipher = true;
      return !typed_.empty();
    };
    if (ask_key && !ask_password(false)) e.refuse_code = msg::InvalidPassword;
    e.discard_on_fail = garbled;
    const std::int32_t count_before = FileCount;
    TStream32& in = *cur_;
    cut_ = false;
    for (std::int32_t attempt = 1;; ++attempt) {
      const bool pass = ExtractEntry(e, [&](TStream32* out) { return DecodeParts(in, h, e, spans, out); });
      // An entry cut by a volume that is not there is not extracted, whatever was written of it.
      if (cut_ && FileCount > count_before) --FileCount;
      // An entry that went on into a next volume is not tried again: its first part is behind.
      if (pass || resumed_ || !ask_key || e.refuse_code != 0 || !OnGetPassword || attempt >= PasswordAttempts ||
          GetCancel())
        break;
      Password.clear();
      if (FileCount > count_before) --FileCount;
      if (!ask_password(true)) break;
    }
    key_.clear();
    typed_.clear();
  }
}

bool TUnARJ::DecodeParts(TStream32& first_in, const ArjEntryHeader& first, TNativeEntry& e, bool spans, TStream32* out) {
  TStream32* in = &first_in;
  ArjEntryHeader part = first;
  std::int64_t written = 0;
  for (;;) {
    const bool garbled = (part.U8(4) & kGarbled) != 0;
    key_pos_ = 0;
    key_ = garbled ? CPassword(false, typed_, part.U8(7)) : std::string();
    in->SetPosition(part.data_pos);
    const std::int64_t packed = part.U32(12), unpacked = part.U32(16);
    bool ok = false;
    switch (part.U8(5)) {
      case 0:
        ok = CopyStored(*in, out, 32, unpacked, garbled);
        break;
      case 1:
      case 2:
      case 3:
        ok = Finished(lzh_decode(Io(*in, out, 32, garbled), lzh_initialize(32, 16, 5, garbled ? 2 : 0), packed, unpacked));
        break;
      case 4:
        ok = Finished(DecodeFast(Io(*in, out, 32, garbled), packed, unpacked));
        break;
      default:
        RaiseErrorStr(FileName, std::to_string(part.U8(5)), VolumeName, msg::UnsupportedCompressionMethod);
        break;
    }
    if (!ok) return false;
    written += unpacked;
    if (!spans || !(part.U8(4) & kVolume)) return true;  // the last part: the end check covers it
    // Each part keeps the CRC of its own bytes: a part before the last is checked here.
    if (part.U32(20) != ~Context.Crc32Val) {
      RaiseErrorStr(FileName, "", VolumeName, msg::CrcCheckFailed);
      return false;
    }
    Context.Crc32Val = CRC_MASK;
    if (!OpenNextVolume()) {
      if (!GetCancel()) RaiseErrorStr(FileName, "", VolumeName, msg::BrokenMultiVolumeChain);
      cut_ = true;
      return false;
    }
    // The walk goes on in the new volume, after the parts read here.
    resumed_ = true;
    resume_pos_ = first_pos_;
    ArjEntryHeader next;
    bool damaged = false;
    if (!ReadHeader(*cur_, first_pos_, next, damaged) || !(next.U8(4) & kExtFile) || next.name != first.name ||
        next.U32(30) != static_cast<std::uint32_t>(written)) {
      RaiseErrorStr(FileName, "", VolumeName, msg::BrokenMultiVolumeChain);
      return false;
    }
    resume_pos_ = next.next;
    TotalPackedSize += next.U32(12);
    TotalUnpackedSize += next.U32(16);
    ArchiveBytesLeft += next.U32(16);
    e.crc = next.U32(20);
    part = std::move(next);
    in = cur_;
  }
}

}  // namespace kavelin::archive

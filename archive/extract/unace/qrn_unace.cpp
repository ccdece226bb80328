#include "archive/extract/unace/qrn_unace.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_wildcard.h"

namespace kavelin::archive {

namespace {

// Every header: +0 HEAD_CRC (the low 16 bits of the CRC-32, not inverted, of the HEAD_SIZE
// bytes from +4) | +2 HEAD_SIZE | +4 HEAD_TYPE ... Offsets below are from +4.
// Main: +0 type 0 | +1 flags (0x8000 solid) | +3 "**ACE**" | +10 VER_EXTRACT | +11 VER_CREATED
//  +12 HOST_CREATED | +13 VOLUME_NUM
// File: +0 type 1 | +1 flags (0x1000 from the previous volume, 0x2000 on in the next, 0x4000
//  enciphered, 0x8000 solid) | +3 PACK_SIZE | +7 ORIG_SIZE | +11 FTIME | +15 ATTR | +19 CRC32
//  +23 type | +24 quality | +25 parameter | +27 reserved | +29 FNAME_SIZE | +31 the name
constexpr std::size_t kMainMin = 14, kFileMin = 31;
constexpr std::uint16_t kSolid = 0x8000, kFromPrevious = 0x1000, kToNext = 0x2000, kEnciphered = 0x4000;
constexpr std::uint8_t kUnixHost = 3;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

struct TUnACE::Entry {
  std::string name;
  std::uint16_t flags = 0, param = 0;
  std::uint8_t type = 0, quality = 0;
  std::int64_t packed = 0, unpacked = 0;
  std::uint32_t dos = 0, attr = 0, crc = 0;
  std::int64_t data_pos = 0, data_left = 0;
};

TUnACE::TUnACE(ArchiveHost* host) : TUnBase(host) {}

bool TUnACE::ReadHeader(std::int64_t pos, std::vector<std::uint8_t>& h, bool& end) {
  end = false;
  std::uint8_t head[4];
  cur_->SetPosition(pos);
  const std::int32_t got = cur_->Read(head, 4);
  // A few zero bytes after the last header are padding, not a header.
  if (got == 0 || (got < 4 && std::all_of(head, head + got, [](std::uint8_t b) { return b == 0; }))) {
    end = true;
    return false;
  }
  const std::uint16_t size = U16(head + 2);
  h.resize(size);
  if (got != 4 || size == 0 || cur_->Read(h.data(), size) != size) {
    RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::ErrorReadingFile);
    return false;
  }
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(h.data(), h.size(), crc);
  if ((crc & 0xFFFF) != U16(head)) {
    RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
    return false;
  }
  return true;
}

bool TUnACE::ReadMain(std::int64_t pos, std::int64_t& next) {
  std::vector<std::uint8_t> h;
  bool end = false;
  if (!ReadHeader(pos, h, end)) {
    if (end) RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::ErrorReadingFile);
    return false;
  }
  if (h.size() < kMainMin || h[0] != 0 || std::memcmp(h.data() + 3, "**ACE**", 7) != 0) {
    RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
    return false;
  }
  host_ = h[12];
  volume_num_ = h[13];
  if (cur_ == ArcStream) solid_ = (U16(h.data() + 1) & kSolid) != 0;
  next = pos + 4 + static_cast<std::int64_t>(h.size());
  return true;
}

bool TUnACE::NextVolume(Entry& e) {
  if (!OnNextVolume) {
    RaiseErrorStr(FileName, "OnNextVolume", VolumeName, msg::RequiredEventNotAssigned);
    return false;
  }
  // Volume n of a set is ".c(n-1)" beside the first; the set may have been opened at any volume.
  const std::int32_t next_index = volume_num_;
  std::string name = GetNextVolumeName(GetArchiveFile(), next_index);
  if (!GetNextVolume(name, next_index + 1)) return false;
  auto next = std::make_unique<TFileStream32>(name, fmOpenRead | fmShareDenyWrite);
  if (next->Handle() < 0) {
    RaiseErrorStr(FileName, "", name, msg::ErrorOpeningFile);
    return false;
  }
  vol_ = std::move(next);
  cur_ = vol_.get();
  VolumeName = name;
  const std::uint8_t before = volume_num_;
  std::int64_t pos = 0;
  if (!ReadMain(0, pos)) return false;
  if (volume_num_ != before + 1) {
    RaiseErrorStr(FileName, "", name, msg::BrokenMultiVolumeChain);
    return false;
  }
  std::vector<std::uint8_t> h;
  bool end = false;
  if (!ReadHeader(pos, h, end) || h.size() < kFileMin || h[0] != 1 || !(U16(h.data() + 1) & kFromPrevious)) {
    if (end) RaiseErrorStr(FileName, "", name, msg::BrokenMultiVolumeChain);
    return false;
  }
  e.flags = static_cast<std::uint16_t>((e.flags & ~kToNext) | (U16(h.data() + 1) & kToNext));
  e.data_pos = pos + 4 + static_cast<std::int64_t>(h.size());
  e.data_left = U32(h.data() + 3);
  // The last part's header holds the entry's CRC.
  e.crc = U32(h.data() + 19);
  pos_ = e.data_pos + e.data_left;
  return true;
}

void TUnACE::_Extract(TStream32& InStream) {
  cur_ = &InStream;
  vol_.reset();
  volume_num_ = 0;
  stop_ = false;
  blocked_ = 0;
  solid_ = false;
  decoder_.Reset();
  VolumeLetter = 'c';
  VolumeName = GetArchiveFile();
  const std::int64_t start = OffsetStart < 0 ? 0 : OffsetStart;
  try {
    if (!ReadMain(start, pos_)) return;
    // The totals, from this volume's headers.
    {
      std::int64_t p = pos_;
      std::vector<std::uint8_t> h;
      Timer.Suspend();
      while (cur_->GetSize() > p) {
        std::uint8_t head[4];
        cur_->SetPosition(p);
        if (cur_->Read(head, 4) != 4) break;
        const std::uint16_t size = U16(head + 2);
        h.resize(size);
        if (size < 1 || cur_->Read(h.data(), size) != size) break;
        std::int64_t packed = 0;
        if (h[0] == 1 && size >= kFileMin) {
          packed = U32(h.data() + 3);
          const std::size_t nl = std::min<std::size_t>(U16(h.data() + 29), size - kFileMin);
          const std::string name(reinterpret_cast<const char*>(h.data() + kFileMin), nl);
          if (CheckWildCard2(*this, name, FileSpec, RecurseDirs, ExcludeSpec)) {
            TotalPackedSize += packed;
            TotalUnpackedSize += U32(h.data() + 7);
            MaxFileDate = std::max(MaxFileDate, U32(h.data() + 11));
          }
        } else if (h[0] == 1) {
          break;
        }
        p += 4 + size + packed;
      }
      Timer.Resume();
    }
    ArchiveBytesLeft = TotalUnpackedSize;
    std::vector<std::uint8_t> h;
    while (!GetCancel()) {
      bool end = false;
      if (!ReadHeader(pos_, h, end)) break;
      const std::int64_t after = pos_ + 4 + static_cast<std::int64_t>(h.size());
      if (h[0] != 1) {
        pos_ = after;
        continue;
      }
      if (h.size() < kFileMin) {
        RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
        break;
      }
      Entry e;
      e.flags = U16(h.data() + 1);
      e.packed = U32(h.data() + 3);
      e.unpacked = U32(h.data() + 7);
      e.dos = U32(h.data() + 11);
      e.attr = U32(h.data() + 15);
      e.crc = U32(h.data() + 19);
      e.type = h[23];
      e.quality = h[24];
      e.param = U16(h.data() + 25);
      const std::size_t nl = U16(h.data() + 29);
      if (nl > h.size() - kFileMin) {
        RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::BadFileHeader);
        break;
      }
      e.name.assign(reinterpret_cast<const char*>(h.data() + kFileMin), nl);
      e.data_pos = after;
      e.data_left = e.packed;
      pos_ = after + e.packed;
      if (pos_ > cur_->GetSize()) {
        // Data said to reach past the end of the volume: a damaged header or a cut archive.
        RaiseErrorStr(GetArchiveFile(), "", VolumeName, msg::ErrorReadingFile);
        break;
      }
      if (e.flags & kFromPrevious) continue;  // the rest of an entry begun before this volume
      ProcessEntry(e);
      if (stop_) break;
      // An entry left unread still has its parts in the next volumes: the walk goes on after them.
      while ((e.flags & kToNext) && !GetCancel()) {
        if (!NextVolume(e)) {
          stop_ = true;
          break;
        }
      }
      if (stop_) break;
    }
  } catch (...) {
    // Dropped: the entries done so far stay done.
  }
  cur_ = nullptr;
  vol_.reset();
}

void TUnACE::Block(ace::AceResult r, bool read_failed) {
  if (read_failed) stop_ = true;
  if (r == ace::AceResult::Ok || !solid_ || blocked_) return;
  blocked_ = r == ace::AceResult::Unsupported ? msg::UnsupportedCompressionMethod : msg::BadBlock;
}

void TUnACE::ProcessEntry(Entry& e) {
  const bool unix = host_ == kUnixHost;
  const bool folder = unix ? (e.attr & 0170000) == 0040000 : (e.attr & 0x10) != 0;
  const bool selected = CheckWildCard2(*this, e.name, FileSpec, RecurseDirs, ExcludeSpec);
  // Packed bytes of the entry, across volumes.
  bool read_failed = false;
  const ace::AceDecoder::ReadFn read = [&](std::uint8_t* buf, std::size_t n) -> std::size_t {
    while (e.data_left == 0 && (e.flags & kToNext)) {
      if (!NextVolume(e)) {
        read_failed = true;
        return 0;
      }
    }
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(e.data_left, static_cast<std::int64_t>(n)));
    if (want <= 0) return 0;
    cur_->SetPosition(e.data_pos);
    const std::int32_t got = cur_->Read(buf, want);
    if (got <= 0) {
      read_failed = true;
      return 0;
    }
    e.data_pos += got;
    e.data_left -= got;
    return static_cast<std::size_t>(got);
  };
  const bool enciphered = (e.flags & kEnciphered) != 0;
  const ace::AceDecoder::WriteFn discard = [](const std::uint8_t*, std::size_t) { return true; };
  if (!selected || folder) {
    // Decoded all the same where later entries build on it.
    if (!folder && solid_ && !enciphered && e.type != 0 && !blocked_) {
      const ace::AceResult r = decoder_.Decode(read, discard, e.type, e.param, e.unpacked, (e.flags & kSolid) != 0);
      if (r != ace::AceResult::Ok) Block(r, read_failed);
    }
    if (!selected) return;
  }
  StartEntry();
  StoredName_ = e.name;
  CompressMethod = e.quality;
  FileCRC = e.crc;
  PackedSize = e.packed;
  UnpackedSize = e.unpacked;
  ExternalAttr = e.attr;
  if (WriteToFile()) {
    if (!SetFilename(e.name)) {
      FailEntry(true);
      doOnEnd(32, 0);
      return;
    }
  } else {
    FileName = e.name;
  }
  if (folder && WriteToFile() && !FileName.empty() && FileName.back() != '/') FileName += '/';
  Rec = TInflateRec{e.flags, e.quality, e.packed, e.unpacked, TotalUnpackedSize};
  if (!doOnBegin(false)) {
    AdjustProgress(Rec);
    if (solid_ && !folder && !enciphered && !blocked_)
      Block(decoder_.Decode(read, discard, e.type, e.param, e.unpacked, (e.flags & kSolid) != 0), read_failed);
    if (GetCancel()) doOnEnd(32, e.crc);
    return;
  }
  if (folder) {
    EndFolderEntry(e.crc);
    return;
  }
  Encrypted = enciphered;
  // The entry fails before any of it is written.
  auto refuse = [&](int code, const std::string& extended) {
    RaiseErrorStr(FileName, extended, VolumeName, code);
    FailEntry(true);
    --FileCount;
    AdjustProgress(Rec);
    doOnEnd(32, e.crc);
  };
  if (blocked_ && e.type != 0) {
    // A solid archive: this entry builds on one that could not be decoded.
    refuse(blocked_, "");
    return;
  }
  if (enciphered) {
    // Our decoder has no ACE cipher: nothing of the entry is written, and a solid archive
    // cannot go on past it.
    refuse(msg::PasswordProtected, "encrypted ACE entries cannot be extracted");
    if (solid_) blocked_ = msg::PasswordProtected;
    return;
  }
  std::unique_ptr<TStream32> out;
  if (!Open_OutFile(out)) {
    refuse(msg::ErrorOpeningFile, "");
    if (solid_) Block(decoder_.Decode(read, discard, e.type, e.param, e.unpacked, (e.flags & kSolid) != 0), read_failed);
    return;
  }
  Context.Crc32Val = CRC_MASK;
  std::int64_t done = 0;
  const ace::AceDecoder::WriteFn write = [&](const std::uint8_t* buf, std::size_t n) {
    if (GetCancel()) return false;
    if (WriteBlock(out.get(), const_cast<std::uint8_t*>(buf), false, 32, static_cast<std::uint32_t>(n), dtData) != n)
      return false;
    done += static_cast<std::int64_t>(n);
    ArchiveBytesLeft -= static_cast<std::int64_t>(n);
    doBranchProgress(done, e.unpacked, TotalUnpackedSize);
    return true;
  };
  const ace::AceResult r = decoder_.Decode(read, write, e.type, e.param, e.unpacked, (e.flags & kSolid) != 0);
  if (r != ace::AceResult::Ok) {
    if (GetCancel()) {
      FailEntry(true);
    } else if (r == ace::AceResult::Unsupported) {
      RaiseErrorStr(FileName, "", VolumeName, msg::UnsupportedCompressionMethod);
      FailEntry(true);
    } else if (read_failed && !GetCancel()) {
      RaiseErrorStr(FileName, "", VolumeName, msg::BrokenMultiVolumeChain);
      FailEntry(false);
    } else if (r == ace::AceResult::Damaged) {
      RaiseErrorStr(FileName, "", VolumeName, msg::BadBlock);
      FailEntry(false);
    } else {
      FailEntry(false);
    }
    Block(r, read_failed);
  }
  CloseAndSetDate(out, e.attr, e.dos, host_ == kUnixHost);
  doOnEnd(32, e.crc);
}

}  // namespace kavelin::archive

// The catalogue's RAR 1.5-4 reader (RAR 5 archives go to their own reader, qrn_cat_rar5.cpp).
// Entries split over volumes are followed into the next volume and reported once, with the
// packed sizes of all their parts.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {


namespace {

// Every block: +0 HEAD_CRC (2) | +2 HEAD_TYPE (1) | +3 HEAD_FLAGS (2) | +5 HEAD_SIZE (2)
//              with flag 0x8000: +7 ADD_SIZE (4)
// Main header (type 0x73, 13 bytes): flags 0x0001 volume, 0x0080 block headers enciphered.
// File header (type 0x74):
//  +7 PACK_SIZE (4) | +11 UNP_SIZE (4) | +15 HOST_OS (1) | +16 FILE_CRC (4) | +20 FTIME (4)
//  +24 UNP_VER (1) | +25 METHOD (1) | +26 NAME_SIZE (2) | +28 ATTR (4)
//  +32 with 0x100: HIGH_PACK_SIZE (4), HIGH_UNP_SIZE (4) | then the name
struct RarBlock {
  // ADD_SIZE starts at 7, where the part common to all blocks ends, so it is there only when flag
  // 0x8000 is set.
  static constexpr std::size_t kCrc = 0, kType = 2, kFlags = 3, kHeadSize = 5, kAddSize = 7, kBase = 7;
  static constexpr std::uint8_t kMain = 0x73, kFile = 0x74, kOldComment = 0x75, kEnd = 0x7B;
  static constexpr std::uint16_t kLongBlock = 0x8000, kSkipIfUnknown = 0x4000;
  static constexpr std::size_t kSignatureSize = 7, kMainSize = 13;
  static constexpr std::uint16_t kMainHeadersEnciphered = 0x0080;
};
struct RarFile {
  static constexpr std::size_t kSize = 32, kPackSize = 7, kUnpSize = 11, kHostOs = 15, kFileCrc = 16, kFtime = 20,
                               kUnpVer = 24, kMethod = 25, kNameSize = 26, kAttr = 28, kHighPack = 32,
                               kHighUnp = 36;
  // A folder is marked by all three bits of 0xE0 together; one or two of them set do not make one.
  static constexpr std::uint16_t kFromPrevious = 0x01, kToNext = 0x02, kEnciphered = 0x04, kDirectoryMask = 0xE0,
                                 kLarge = 0x100, kUnicode = 0x200;
  static constexpr std::uint8_t kUnixHost = 3;
  static constexpr std::uint32_t kUnixDirectory = 0x4000;
};

// Walks the blocks one by one: ReadMain places pos on the first block, and each Record call that
// goes on leaves pos on the next one. An entry split over volumes takes several Record calls, tied
// together by packed_acc_.
class RarReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    if (!ReadMain(pos)) return false;
    header_size = RarFile::kSize;
    return true;
  }

  void Record(Bytes b) override {
    const std::int64_t start = pos;
    const std::uint8_t type = b.U8(RarBlock::kType);
    const std::uint16_t flags = b.U16(RarBlock::kFlags);
    const std::uint16_t head_size = b.U16(RarBlock::kHeadSize);
    if (b.n < RarBlock::kBase) return Truncated();
    if (type == RarBlock::kEnd) return End();
    // A header shorter than the 7 common bytes cannot be real, and a size of 0 would leave pos on
    // the same block.
    if (head_size < RarBlock::kBase) return Fail(msg::BadFileHeader);
    if (type == RarBlock::kOldComment) {
      pos = start + head_size;
      return;
    }
    const std::int64_t add = (flags & RarBlock::kLongBlock) ? b.U32(RarBlock::kAddSize) : 0;
    // Blocks that are not listed are stepped over with their data: a header of 20 bytes with an
    // ADD_SIZE of 100 moves pos on by 120.
    if (type != RarBlock::kFile || (flags & RarBlock::kSkipIfUnknown)) {
      pos = start + head_size + add;
      return;
    }
    if (head_size < RarFile::kSize) return Fail(msg::BadFileHeader);
    std::string whole;
    // Read again in full, because the name and the high size halves lie past the 32 fixed bytes.
    if (!in.ReadExact(start, head_size, whole)) return Truncated();
    const Bytes h(whole);
    const bool large = flags & RarFile::kLarge;
    std::int64_t packed = h.U32(RarFile::kPackSize), unpacked = h.U32(RarFile::kUnpSize);
    // The high halves go above the low ones: high 1 and low 0x10 make 0x100000010. They also push
    // the name from 32 to 40.
    if (large) {
      packed = SizeOf(static_cast<std::uint64_t>(h.U32(RarFile::kHighPack)) << 32 | static_cast<std::uint64_t>(packed));
      unpacked = SizeOf(static_cast<std::uint64_t>(h.U32(RarFile::kHighUnp)) << 32 | static_cast<std::uint64_t>(unpacked));
    }
    const std::size_t name_at = RarFile::kSize + (large ? 8 : 0);
    const std::size_t name_size = h.U16(RarFile::kNameSize);
    if (!h.Has(name_at, name_size)) return Fail(msg::BadFileHeader);
    const std::string_view raw = h.Text(name_at, name_size);
    if (flags & RarFile::kUnicode) q.FileName = UnixToDosFilename(q.DecodeRarFileName(raw, raw.size()));
    else SetName(raw);
    ReadFileEvent();
    // Moves by this part's own packed size, not the running sum, and is set before the returns
    // below so that an entry not taken is still passed over.
    pos = start + head_size + packed;
    if (pos < start) return Fail(msg::BadFileHeader);
    unpacked_acc_ = unpacked;
    // Parts of 1000, 1000 and 500 bytes add up to 2500 by the last one; a part without the
    // from-previous flag starts the sum afresh.
    packed_acc_ = (flags & RarFile::kFromPrevious) ? AddSat(packed_acc_, packed) : packed;
    const std::uint8_t host = h.U8(RarFile::kHostOs);
    std::uint32_t attr = h.U32(RarFile::kAttr);
    bool folder = (flags & RarFile::kDirectoryMask) == RarFile::kDirectoryMask;
    if (host == RarFile::kUnixHost) folder = folder || (attr & RarFile::kUnixDirectory);
    else folder = folder || (attr & FILE_ATTRIBUTE_DIRECTORY);
    // This comes before Take, so only the last part is reported. ReadMain(0) replaces the pos set
    // above with the first block of the new volume. If that volume cannot be opened or read, the
    // walk ends and the entry goes unreported.
    if (flags & RarFile::kToNext) {
      if (!NextVolume()) return End();
      if (!ReadMain(0)) return End();
      return;
    }
    if (!Take(folder, packed_acc_, unpacked_acc_)) return;
    q.FileComment.clear();
    q.HostOS = host;
    q.FileDateTime = q.ConvertDate(h.U32(RarFile::kFtime));
    q.VersionMadeBy = h.U8(RarFile::kUnpVer);
    q.VersionNeeded = 0;
    q.FileCRC = h.U32(RarFile::kFileCrc);
    q.Encrypted = flags & RarFile::kEnciphered;
    q.CompressMethod = h.U8(RarFile::kMethod);
    // The method's name is looked up with the folder bit alone: a Unix mode's 0x10 is group write.
    q.ExternalAttr = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    q.CompressMethodStr = folder ? std::string(kMethodDir) : q.GetCompressMethodStr(q.CompressMethod, flags);
    // The stored attributes go back in once the lookup is done.
    q.ExternalAttr = attr;
    q.InternalAttr = static_cast<std::uint16_t>(attr);
    q.PackedSize = folder ? 0 : packed_acc_;
    q.UnpackedSize = folder ? 0 : unpacked_acc_;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    // For a split entry this is the header of its last part, counted within the volume that holds
    // it.
    Report(start);
  }

 private:
  // The signature and main header at `at`; the walk goes on after them.
  bool ReadMain(std::int64_t at) {
    std::uint8_t m[RarBlock::kSignatureSize + RarBlock::kMainSize];
    if (in.ReadAt(at, m, sizeof m) != sizeof m) {
      Fail(msg::ErrorReadingFile);
      return false;
    }
    const Bytes main(m + RarBlock::kSignatureSize, RarBlock::kMainSize);
    if (main.U8(RarBlock::kType) != RarBlock::kMain || main.U16(RarBlock::kHeadSize) < RarBlock::kBase) {
      Fail(msg::BadFileHeader);
      return false;
    }
    // With enciphered block headers no entry can be read, so the walk stops here.
    if (main.U16(RarBlock::kFlags) & RarBlock::kMainHeadersEnciphered) {
      Fail(msg::PasswordProtected);
      return false;
    }
    // Uses the size the header declares, which may exceed 13: from 0 with a size of 13, the first
    // block is at 20.
    pos = at + static_cast<std::int64_t>(RarBlock::kSignatureSize) + main.U16(RarBlock::kHeadSize);
    return true;
  }

  // Kept between Record calls for the sake of split entries; only the packed size is summed, while
  // the unpacked size is taken from the latest part.
  std::int64_t packed_acc_ = 0, unpacked_acc_ = 0;
};

}  // namespace

std::unique_ptr<KindReader> MakeRarReader(TQuarn& q, TStream32& stream) {
  static constexpr std::uint8_t kRar5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  std::uint8_t sig[8] = {};
  const std::int64_t at = q.OffsetStart < 0 ? 0 : q.OffsetStart;
  // The signature test moves the stream, so its position is saved here and put back before either
  // reader is made. A failed seek or short read selects the older format's reader.
  const std::int64_t was = stream.GetPosition();
  const bool rar5 = stream.Seek(at, soBeginning) == at && stream.Read(sig, 8) == 8 && std::memcmp(sig, kRar5, 8) == 0;
  stream.SetPosition(was);
  if (rar5) return MakeRar5Reader(q);
  return std::make_unique<RarReader>(q);
}

}  // namespace kavelin::archive::catalogue

// The catalogue's ACE 1.0 and 2.0 reader, volumes of a set included.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// Every header: +0 HEAD_CRC (2) | +2 HEAD_SIZE (2) | HEAD_SIZE bytes from +4 on.
// Main header (31 bytes read): +4 HEAD_TYPE 0 | +5 HEAD_FLAGS (2) | +7 "**ACE**" | +14 VER_EXTRACT
//  +15 VER_CREATED | +16 HOST_CREATED (3 Unix) | +17 VOLUME_NUM | +18 TIME_CREATED (4) | +22 ...
// File header (35 bytes read): +4 HEAD_TYPE 1 | +5 HEAD_FLAGS (2: 0x1000 from the previous volume,
//  0x2000 on in the next, 0x4000 enciphered) | +7 PACK_SIZE (4) | +11 ORIG_SIZE (4) | +15 FTIME (4, DOS)
//  +19 ATTR (4) | +23 CRC32 (4) | +27 TECH_INFO type (1) | +28 quality (1) | +29 parameter (2)
//  +31 reserved (2) | +33 FNAME_SIZE (2) | +35 the name
struct Ace {
  static constexpr std::size_t kMain = 31, kHeadSize = 2, kType = 4, kFlags = 5, kSignature = 7, kVerCreated = 15,
                               kHost = 16;
  static constexpr std::size_t kFile = 35, kPackSize = 7, kOrigSize = 11, kFtime = 15, kAttr = 19, kCrc = 23,
                               kQuality = 28, kNameSize = 33;
  static constexpr std::uint8_t kMainType = 0, kFileType = 1, kUnixHost = 3;
  static constexpr std::uint16_t kFromPrevious = 0x1000, kToNext = 0x2000, kEnciphered = 0x4000;
  static constexpr std::uint32_t kUnixDirectory = 0x4000;
};

class AceReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    if (!ReadMain(pos)) return false;
    header_size = Ace::kFile;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (h.n < Ace::kType + 1) return h.n == 0 ? End() : Truncated();
    if (h.U8(Ace::kType) != Ace::kFileType) return End();
    if (h.n < Ace::kFile) return Truncated();
    const std::uint16_t flags = h.U16(Ace::kFlags);
    const std::size_t head_size = h.U16(Ace::kHeadSize);
    const std::size_t name_size = h.U16(Ace::kNameSize);
    if (head_size + 4 < Ace::kFile + name_size) return Fail(msg::BadFileHeader);
    std::string name;
    if (!in.ReadExact(start + static_cast<std::int64_t>(Ace::kFile), name_size, name)) return Truncated();
    const std::int64_t packed = h.U32(Ace::kPackSize);
    pos = start + 4 + static_cast<std::int64_t>(head_size) + packed;
    packed_acc_ = (flags & Ace::kFromPrevious) ? AddSat(packed_acc_, packed) : packed;
    const std::int64_t unpacked = h.U32(Ace::kOrigSize);
    SetName(name);
    ReadFileEvent();
    if (flags & Ace::kToNext) {
      // Reported once, from its last part, with the packed sizes of all parts.
      if (!NextVolume()) return End();
      if (!ReadMain(0)) return End();
      return;
    }
    const std::uint32_t attr = h.U32(Ace::kAttr);
    const bool unix = host_ == Ace::kUnixHost;
    const bool folder = unix ? (attr & 0170000) == Ace::kUnixDirectory : (attr & FILE_ATTRIBUTE_DIRECTORY);
    if (!Take(folder, packed_acc_, unpacked)) return;
    q.FileComment.clear();
    q.HostOS = host_;
    q.FileDateTime = q.ConvertDate(h.U32(Ace::kFtime));
    q.VersionMadeBy = q.VersionNeeded = ver_created_;
    q.PackedSize = folder ? 0 : packed_acc_;
    q.UnpackedSize = folder ? 0 : unpacked;
    // ACE keeps the CRC-32 without its final inversion.
    q.FileCRC = ~h.U32(Ace::kCrc);
    q.Encrypted = flags & Ace::kEnciphered;
    q.CompressMethod = h.U8(Ace::kQuality);
    q.CompressMethodStr = folder ? std::string(kMethodDir) : q.GetCompressMethodStr(q.CompressMethod, 0);
    q.InternalAttr = static_cast<std::uint16_t>(attr);
    q.ExternalAttr = attr;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    Report(start);
  }

 private:
  bool ReadMain(std::int64_t at) {
    std::uint8_t m[Ace::kMain];
    if (in.ReadAt(at, m, sizeof m) != sizeof m) {
      Fail(msg::ErrorReadingFile);
      return false;
    }
    const Bytes b(m, sizeof m);
    if (b.U8(Ace::kType) != Ace::kMainType || std::memcmp(m + Ace::kSignature, "**ACE**", 7) != 0) {
      Fail(msg::BadFileHeader);
      return false;
    }
    host_ = b.U8(Ace::kHost);
    ver_created_ = b.U8(Ace::kVerCreated);
    pos = at + 4 + b.U16(Ace::kHeadSize);
    return true;
  }

  std::int64_t packed_acc_ = 0;
  std::uint8_t host_ = 0, ver_created_ = 0;
};

}  // namespace

std::unique_ptr<KindReader> MakeAceReader(TQuarn& q) { return std::make_unique<AceReader>(q); }

}  // namespace kavelin::archive::catalogue

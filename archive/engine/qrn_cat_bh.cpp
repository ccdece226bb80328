// The catalogue's BH reader.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// 37 bytes, then the name, extra bytes to the header size, then the data:
//  +0 'B' 'H' 5 7 | +4 header size (2; 0 ends) | +6 not used | +7 version made by | +8 version needed
//  +9 flags (bit 0 enciphered: 12 cipher bytes lead the data) | +10 method | +11 DOS date-time (4)
//  +15 packed size (4) | +19 uncompressed size (4) | +23 CRC-32 (4) | +27 attributes (2)
//  +29 not used (4) | +33 name length (1) | +34 not used (3)
struct Bh {
  static constexpr std::size_t kSize = 37, kHeaderSize = 4, kMadeBy = 7, kNeeded = 8, kFlags = 9, kMethod = 10,
                               kDateTime = 11, kPacked = 15, kUnpacked = 19, kCrc = 23, kAttr = 27, kNameLen = 33;
  static constexpr std::uint8_t kEnciphered = 0x01;
  static constexpr std::int64_t kCipherHeader = 12;
};

class BhReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    header_size = Bh::kSize;
    return true;
  }

  void Finish() override { CheckLead(); }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (h.n < 6) return h.n == 0 ? End() : Truncated();
    // A header of size 0 ends the archive; anything else where a header should stand is damage.
    if (std::memcmp(h.p, "BH\x05\x07", 4) != 0) return Fail(msg::BadFileHeader);
    const std::size_t header_size = h.U16(Bh::kHeaderSize);
    if (header_size == 0) return End();
    if (h.n < Bh::kSize) return Truncated();
    const std::size_t name_len = h.U8(Bh::kNameLen);
    // The header size counts the fixed part, the name and any extra bytes after it.
    if (header_size < Bh::kSize + name_len) return Fail(msg::BadFileHeader);
    std::string name;
    if (!in.ReadExact(start + static_cast<std::int64_t>(Bh::kSize), name_len, name)) return Truncated();
    const std::int64_t packed = h.U32(Bh::kPacked), unpacked = h.U32(Bh::kUnpacked);
    pos = start + static_cast<std::int64_t>(header_size) + packed;
    SetName(name);
    ReadFileEvent();
    const std::uint16_t attr = h.U16(Bh::kAttr);
    const bool folder = attr & FILE_ATTRIBUTE_DIRECTORY;
    const std::uint8_t flags = h.U8(Bh::kFlags);
    const bool enciphered = flags & Bh::kEnciphered;
    const std::int64_t shown = enciphered && packed >= Bh::kCipherHeader ? packed - Bh::kCipherHeader : packed;
    if (!Take(folder, shown, unpacked)) return;
    q.FileComment.clear();
    q.FileDateTime = q.ConvertDate(h.U32(Bh::kDateTime));
    q.VersionMadeBy = h.U8(Bh::kMadeBy);
    q.VersionNeeded = h.U8(Bh::kNeeded);
    q.Encrypted = enciphered;
    q.PackedSize = shown;
    q.UnpackedSize = unpacked;
    q.FileCRC = h.U32(Bh::kCrc);
    q.CompressMethod = h.U8(Bh::kMethod);
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, flags);
    q.InternalAttr = attr;
    q.ExternalAttr = attr;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(shown, unpacked));
    Report(start);
  }
};

}  // namespace

std::unique_ptr<KindReader> MakeBhReader(TQuarn& q) { return std::make_unique<BhReader>(q); }

}  // namespace kavelin::archive::catalogue

// The catalogue's MSGZ reader.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// A 54-byte main header whose 32-bit value at 41 is the offset of a directory: a chain of records
// whose first byte is not 0 and whose 16-bit value at 2 is the record's length, ended by a record
// starting with 0 or of length 0. The entries follow it, each read as 29 bytes:
//  +2 uncompressed size (4) | +6 packed size (4) | +10 position of the data (4)
//  +14 date and time (4, DOS words swapped) | +18 attributes (4) | +22 record length (2)
//  +28 name length (1) | +29 the name
struct Msgz {
  static constexpr std::size_t kMain = 54, kDirOffset = 41, kDirLength = 2, kDirMin = 4;
  static constexpr std::size_t kSize = 29, kUnpacked = 2, kPacked = 6, kPosition = 10, kDateTime = 14, kAttr = 18,
                               kLength = 22, kNameLen = 28;
  static constexpr int kMaxDirectory = 1 << 20;
};

class MsgzReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    std::uint8_t m[Msgz::kMain];
    if (in.ReadAt(pos, m, sizeof m) != sizeof m) {
      Truncated();
      return false;
    }
    std::int64_t p = GetU32(m + Msgz::kDirOffset);
    if (p < 0 || p >= end) return false;
    // The directory's records are passed over; each must cover its own length field.
    for (int guard = 0; guard < Msgz::kMaxDirectory; ++guard) {
      std::uint8_t r[Msgz::kDirMin];
      const std::size_t got = in.ReadAt(p, r, sizeof r);
      if (got == 0 || r[0] == 0) break;
      if (got < sizeof r) {
        Truncated();
        return false;
      }
      const std::uint16_t len = GetU16(r + Msgz::kDirLength);
      if (len == 0) break;
      if (len < Msgz::kDirMin) {
        Fail(msg::BadFileHeader);
        return false;
      }
      p += len;
    }
    // Past the record that ended the chain.
    pos = p + static_cast<std::int64_t>(Msgz::kDirMin);
    header_size = Msgz::kSize;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (h.n < Msgz::kSize) return h.n == 0 ? End() : Truncated();
    const std::size_t len = h.U16(Msgz::kLength), name_len = h.U8(Msgz::kNameLen);
    if (len == 0) return End();
    // The record must hold its fixed part and its name, or the walk would not move forward.
    if (len < Msgz::kSize + name_len) return Fail(msg::BadFileHeader);
    std::string name;
    if (!in.ReadExact(start + static_cast<std::int64_t>(Msgz::kSize), name_len, name)) return Truncated();
    pos = start + static_cast<std::int64_t>(len);
    q.FileName = UnixToDosFilename(_OemToCharFilter(name, false));
    ReadFileEvent();
    if (!Select1(q.FileName)) return;
    const std::int64_t packed = h.U32(Msgz::kPacked), unpacked = h.U32(Msgz::kUnpacked);
    Count(packed, unpacked);
    q.IsFolder = false;
    q.FileComment.clear();
    q.PackedSize = packed;
    q.UnpackedSize = unpacked;
    q.FileCRC = 0;
    q.Encrypted = false;
    q.CompressMethodStr.clear();
    q.CompressMethod = 0;
    q.ExternalAttr = h.U32(Msgz::kAttr);
    q.InternalAttr = static_cast<std::uint16_t>(q.ExternalAttr);
    q.Ratio = static_cast<std::uint8_t>(RatioOf(packed, unpacked));
    q.FileDateTime = q.ConvertDate(SwapWords(h.U32(Msgz::kDateTime)));
    q.VersionMadeBy = q.VersionNeeded = 0;
    Report(h.U32(Msgz::kPosition));
  }
};

}  // namespace

std::unique_ptr<KindReader> MakeMsgzReader(TQuarn& q) { return std::make_unique<MsgzReader>(q); }

}  // namespace kavelin::archive::catalogue

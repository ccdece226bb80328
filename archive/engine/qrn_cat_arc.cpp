// The catalogue's ARC and PAK reader.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// 29 bytes per entry (method 1, the oldest form, has 25: no uncompressed size):
//  +0 0x1A | +1 method (0 end; 30 folder start, 31 folder end) | +2 name (13, NUL-terminated)
//  +15 packed size (4) | +19 DOS date (2) | +21 DOS time (2) | +23 CRC-16 (2) | +25 uncompressed size (4)
struct ArcHeader {
  static constexpr std::size_t kSize = 29, kOldSize = 25, kMark = 0, kMethod = 1, kName = 2, kNameLen = 13,
                               kPacked = 15, kDate = 19, kTime = 21, kCrc = 23, kUnpacked = 25;
  static constexpr std::uint8_t kMarkByte = 0x1A, kEnd = 0, kOld = 1, kFolderStart = 30, kFolderEnd = 31;
};

class ArcReader : public KindReader {
 public:
  ArcReader(TQuarn& q, bool pak) : KindReader(q), pak_(pak) {}

  bool Setup() override {
    header_size = ArcHeader::kSize;
    return true;
  }

  void Finish() override { CheckLead(); }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (h.n < 2) return h.n == 0 ? End() : Truncated();
    if (h.U8(ArcHeader::kMark) != ArcHeader::kMarkByte) return Fail(msg::BadFileHeader);
    const std::uint8_t method = h.U8(ArcHeader::kMethod);
    if (method == ArcHeader::kEnd) return End();
    if (!pak_ && method == ArcHeader::kFolderEnd) {
      // The end of a folder: its entries are done, the ones after it belong to the parent.
      pos = start + 2;
      const std::string_view p = RemoveDirTailView(prefix_);
      const std::size_t cut = p.rfind('\\');
      prefix_ = cut == std::string_view::npos ? std::string() : std::string(p.substr(0, cut + 1));
      return;
    }
    const std::size_t size = method == ArcHeader::kOld ? ArcHeader::kOldSize : ArcHeader::kSize;
    if (h.n < size) return Truncated();
    std::string name(h.CText(ArcHeader::kName, ArcHeader::kNameLen));
    std::int64_t packed = h.U32(ArcHeader::kPacked);
    std::int64_t unpacked = method == ArcHeader::kOld ? packed : h.U32(ArcHeader::kUnpacked);
    const bool folder = method == ArcHeader::kFolderStart;
    if (folder && !pak_) {
      // A folder's entries follow its header.
      prefix_ += name + "\\";
      name.clear();
      packed = unpacked = 0;
    }
    pos = start + static_cast<std::int64_t>(size) + packed;
    SetName(prefix_ + name);
    ReadFileEvent();
    if (!Take(folder, packed, unpacked)) return;
    q.FileComment.clear();
    q.FileDateTime = q.ConvertDate(static_cast<std::uint32_t>(h.U16(ArcHeader::kDate)) << 16 | h.U16(ArcHeader::kTime));
    q.VersionMadeBy = q.VersionNeeded = 0;
    q.PackedSize = packed;
    q.UnpackedSize = unpacked;
    q.FileCRC = h.U16(ArcHeader::kCrc);
    q.Encrypted = false;
    q.CompressMethod = method;
    q.CompressMethodStr = q.GetCompressMethodStr(method, 0);
    q.InternalAttr = q.ExternalAttr = folder ? 16 : 32;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(packed, unpacked));
    Report(start);
  }

 private:
  static std::string_view RemoveDirTailView(std::string_view s) {
    if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
    return s;
  }

  bool pak_;
  std::string prefix_;
};

}  // namespace

std::unique_ptr<KindReader> MakeArcReader(TQuarn& q, bool pak) { return std::make_unique<ArcReader>(q, pak); }

}  // namespace kavelin::archive::catalogue

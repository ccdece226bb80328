// The catalogue's ZOO reader.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// Archive header (58 bytes read): +0 text (20, ended by 0x1A) | +20 lo_tag (4) | +24 zoo_start (4)
//  +28 zoo_minus (4) | +32 major (1) | +33 minor (1) | +34 type (1) | +35 acmt_pos (4) | +39 acmt_len (2)
// Directory entry (58 bytes): +0 lo_tag (4) | +4 type (1) | +5 packing method (1) | +6 next (4)
//  +10 data offset (4) | +14 DOS date (2) | +16 DOS time (2) | +18 CRC-16 (2) | +20 uncompressed (4)
//  +24 packed (4) | +28 major (1) | +29 minor (1) | +30 deleted (1) | +31 structure (1)
//  +32 comment position (4) | +36 comment size (2) | +38 name (13) | +51 variable part length (2)
//  +53 time zone (1) | +54 directory CRC (2) | +56 long name length (1) | +57 folder length (1)
//  type 2 entries: +58 long name, then the folder ('/' between its parts)
struct Zoo {
  static constexpr std::size_t kSize = 58, kStart = 24, kMinus = 28, kCommentPos = 35, kCommentLen = 39;
  static constexpr std::size_t kType = 4, kMethod = 5, kNext = 6, kDate = 14, kTime = 16, kCrc = 18, kUnpacked = 20,
                               kPacked = 24, kMajor = 28, kMinor = 29, kDeleted = 30, kEntryCommentPos = 32,
                               kEntryCommentLen = 36, kName = 38, kNameLen = 13, kVarLen = 51, kLongNameLen = 56,
                               kFolderLen = 57, kLongName = 58;
  static constexpr std::uint8_t kLongNames = 2;
  static constexpr std::uint32_t kTag = 0xFDC4A7DC;
};

class ZooReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    header_size = Zoo::kSize;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (h.n < Zoo::kSize) return Truncated();
    if (!past_header_) {
      past_header_ = true;
      const std::uint32_t first = h.U32(Zoo::kStart);
      if (static_cast<std::uint32_t>(first + h.U32(Zoo::kMinus)) != 0) return Fail(msg::BadFileHeader);
      std::string comment;
      const std::size_t len = h.U16(Zoo::kCommentLen);
      if (len && in.ReadExact(h.U32(Zoo::kCommentPos), std::min<std::size_t>(len, 32767), comment))
        SetArchiveComment(comment.substr(0, comment.find('\0')));
      if (first <= start) return Fail(msg::BadFileHeader);
      pos = first;
      return;
    }
    if (h.U32(0) != Zoo::kTag) return Fail(msg::BadFileHeader);
    const std::int64_t next = h.U32(Zoo::kNext);
    if (next <= 0) return End();
    // The chain must move forward, or a damaged archive would be walked for ever.
    if (next <= start) return Fail(msg::BadFileHeader);
    pos = next;
    if (h.U8(Zoo::kDeleted)) return;
    std::string name(h.CText(Zoo::kName, Zoo::kNameLen));
    if (h.U8(Zoo::kType) == Zoo::kLongNames && h.U16(Zoo::kVarLen) > 0) {
      const std::size_t long_len = h.U8(Zoo::kLongNameLen), folder_len = h.U8(Zoo::kFolderLen);
      std::string var;
      if (in.ReadExact(start + static_cast<std::int64_t>(Zoo::kLongName), long_len + folder_len, var)) {
        const std::string long_name = var.substr(0, long_len).c_str();
        const std::string folder = var.substr(long_len, folder_len).c_str();
        if (!long_name.empty()) name = long_name;
        if (!folder.empty()) name = folder + "/" + name;
      }
    }
    SetName(name);
    std::string comment;
    const std::size_t clen = h.U16(Zoo::kEntryCommentLen);
    if (clen && in.ReadExact(h.U32(Zoo::kEntryCommentPos), std::min<std::size_t>(clen, 32767), comment))
      q.FileComment = comment.substr(0, comment.find('\0'));
    else
      q.FileComment.clear();
    ReadFileEvent();
    if (!Select1(q.FileName)) return;
    const std::int64_t packed = h.U32(Zoo::kPacked), unpacked = h.U32(Zoo::kUnpacked);
    Count(packed, unpacked);
    q.IsFolder = false;
    q.FileDateTime = q.ConvertDate(static_cast<std::uint32_t>(h.U16(Zoo::kDate)) << 16 | h.U16(Zoo::kTime));
    q.VersionMadeBy = h.U8(Zoo::kMajor);
    q.VersionNeeded = h.U8(Zoo::kMinor);
    q.PackedSize = packed;
    q.UnpackedSize = unpacked;
    q.FileCRC = h.U16(Zoo::kCrc);
    q.Encrypted = false;
    q.CompressMethod = h.U8(Zoo::kMethod);
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, 0);
    q.InternalAttr = q.ExternalAttr = 32;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(packed, unpacked));
    Report(start);
  }

 private:
  bool past_header_ = false;
};

}  // namespace

std::unique_ptr<KindReader> MakeZooReader(TQuarn& q) { return std::make_unique<ZooReader>(q); }

}  // namespace kavelin::archive::catalogue

// The catalogue's HA reader.
#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// The archive: "HA", the entry count (2), then the entries. Each entry is read as 18 bytes from
// one byte before its type byte (the first at offset 3):
//  +0 not used | +1 type (high 4 bits version, low 4 bits method: 0 Cpy, 1 Asc, 2 HSC, 14 folder)
//  +2 packed size (4) | +6 uncompressed size (4) | +10 CRC-32 (4) | +14 time (4, Unix)
// then the path and the name (NUL-terminated, 0xFF between folders), 2 bytes, the packed data.
struct Ha {
  static constexpr std::size_t kSize = 18, kCount = 2, kFirst = 3, kType = 1, kPacked = 2, kUnpacked = 6, kCrc = 10,
                               kTime = 14, kMachineInfo = 2, kMaxText = 1024;
  static constexpr std::uint8_t kFolder = 14;
};

class HaReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    std::uint8_t head[4];
    if (in.ReadAt(pos, head, 4) != 4) {
      Truncated();
      return false;
    }
    declared_ = GetU16(head + Ha::kCount);
    SetDeclaredEntries(declared_);
    pos += static_cast<std::int64_t>(Ha::kFirst);
    header_size = Ha::kSize;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    if (seen_ >= declared_) return End();
    if (h.n < Ha::kSize) return Truncated();
    // The path and the name.
    char buf[Ha::kMaxText];
    const std::size_t got = in.ReadAt(start + static_cast<std::int64_t>(Ha::kSize), buf, sizeof buf);
    const std::string_view text(buf, got);
    const std::size_t path_end = text.find('\0');
    const std::size_t name_end = path_end == std::string_view::npos ? path_end : text.find('\0', path_end + 1);
    if (name_end == std::string_view::npos) return got < sizeof buf ? Truncated() : Fail(msg::BadFileHeader);
    ++seen_;
    // The row names the file alone; its path is not shown.
    const std::string_view name = text.substr(path_end + 1, name_end - path_end - 1);
    const std::int64_t packed = h.U32(Ha::kPacked), unpacked = h.U32(Ha::kUnpacked);
    const std::int64_t data_at = start + static_cast<std::int64_t>(Ha::kSize + name_end + 1 + Ha::kMachineInfo);
    // The next entry's 18 bytes begin one byte before its type byte, the last byte of this data.
    pos = data_at + packed - 1;
    SetName(name);
    ReadFileEvent();
    const std::uint8_t type = h.U8(Ha::kType);
    const bool folder = (type & 0x0F) == Ha::kFolder;
    if (!Take(folder, packed, unpacked)) return;
    q.FileComment.clear();
    q.FileDateTime = UnixDateToDos(h.U32(Ha::kTime));
    q.VersionMadeBy = q.VersionNeeded = type >> 4;
    q.CompressMethod = type & 0x0F;
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, 0);
    q.PackedSize = folder ? 0 : packed;
    q.UnpackedSize = folder ? 0 : unpacked;
    q.FileCRC = h.U32(Ha::kCrc);
    q.Encrypted = false;
    q.InternalAttr = q.ExternalAttr = folder ? 16 : 32;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    Report(start);
  }

  void Finish() override {
    if (seen_ < declared_) q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::ErrorReadingFile);
  }

 private:
  std::int64_t declared_ = 0, seen_ = 0;
};

}  // namespace

std::unique_ptr<KindReader> MakeHaReader(TQuarn& q) { return std::make_unique<HaReader>(q); }

}  // namespace kavelin::archive::catalogue

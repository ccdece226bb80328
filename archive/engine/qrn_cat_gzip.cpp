// The catalogue's reader of single-file compressors: gzip (and its old magic), Unix compress,
// pack and LZH-compress. Each file is one entry.
#include <sys/stat.h>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// The first 10 bytes (RFC 1952 for gzip; the other magics share the first three):
//  +0 magic (2) | +2 method (1) | +3 flags (1) | +4 MTIME (4) | +8 XFL (1) | +9 OS (1)
//  +10 with FEXTRA: XLEN (2) and XLEN bytes; with FNAME: the NUL-terminated name
//  end - 8: CRC-32 (4) | end - 4: ISIZE (4)
struct GzHeader {
  static constexpr std::size_t kSize = 10, kMagic = 0, kMethod = 2, kFlags = 3, kMtime = 4, kVar = 10;
  static constexpr std::uint8_t kFExtra = 0x04, kFName = 0x08, kFEnciphered = 0x20;
  static constexpr std::uint16_t kGzip = 0x8B1F, kOldGzip = 0x9E1F, kCompress = 0x9D1F, kPack = 0x1E1F,
                                 kLzh = 0xA01F;
  static constexpr std::size_t kTrailer = 8;
  // A name block at the end: the word 0x00008B1F at end - 8, a length L at end - 4, the L bytes
  // of the name before them.
  static constexpr std::uint32_t kNameBlockMark = 0x00008B1F;
};

std::string WithoutLastExtension(const std::string& path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return base;
  std::string ext = base.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The short forms of a compressed tar name the tar inside.
  if (ext == ".tgz" || ext == ".taz") return base.substr(0, dot) + ".tar";
  return base.substr(0, dot);
}

class GzipReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    header_size = GzHeader::kSize;
    return true;
  }

  void Record(Bytes h) override {
    const std::int64_t start = pos;
    const std::uint16_t magic = h.U16(GzHeader::kMagic);
    if (magic != GzHeader::kGzip && magic != GzHeader::kOldGzip && magic != GzHeader::kCompress &&
        magic != GzHeader::kPack && magic != GzHeader::kLzh)
      return End();
    const bool gzip = magic == GzHeader::kGzip || magic == GzHeader::kOldGzip;
    if (gzip && h.n < GzHeader::kSize) return Truncated();
    const std::uint8_t method = h.U8(GzHeader::kMethod), flags = gzip ? h.U8(GzHeader::kFlags) : 0;
    const std::int64_t size = end;
    std::int64_t extra_len = 0;
    std::int64_t at = start + static_cast<std::int64_t>(GzHeader::kVar);
    std::string name;
    struct stat st {};
    const bool have_stat = ::stat(q.GetArchiveFile().c_str(), &st) == 0;
    q.FileMagic = magic;
    if (gzip) {
      if (flags & GzHeader::kFExtra) {
        std::uint8_t x[2];
        if (in.ReadAt(at, x, 2) != 2) return Truncated();
        extra_len = GetU16(x);
        at += 2 + extra_len;
      }
      // MTIME 0 means the file kept no time: the archive file's own stands in for it.
      const std::uint32_t mtime = h.U32(GzHeader::kMtime);
      q.FileDateTime = mtime ? UnixDateToDos(mtime) : have_stat ? UnixDateToDos(st.st_mtime) : kNoDateTime;
      if (flags & GzHeader::kFName) {
        char buf[256];
        const std::size_t got = in.ReadAt(at, buf, sizeof buf);
        name.assign(buf, got);
        name = name.substr(0, name.find('\0'));
        if (name.size() > 255) name.resize(255);
      }
      std::uint8_t tail[8];
      std::int64_t trailer_at = size - static_cast<std::int64_t>(GzHeader::kTrailer);
      std::int64_t packed = size - extra_len - 8;
      if (trailer_at < at || in.ReadAt(trailer_at, tail, 8) != 8) return Truncated();
      if (GetU32(tail) == GzHeader::kNameBlockMark) {
        const std::uint32_t len = GetU32(tail + 4);
        if (len > 0 && len <= 255 && static_cast<std::int64_t>(len) + 16 <= trailer_at - at) {
          std::string block;
          if (in.ReadExact(trailer_at - len, len, block)) name = block.substr(0, block.find('\0'));
          trailer_at -= static_cast<std::int64_t>(len) + 8;
          packed -= static_cast<std::int64_t>(len) + 8;
          if (in.ReadAt(trailer_at, tail, 8) != 8) return Truncated();
        }
      }
      q.FileCRC = GetU32(tail);
      q.UnpackedSize = GetU32(tail + 4);
      q.Encrypted = flags & GzHeader::kFEnciphered;
      q.PackedSize = packed < 0 ? 0 : packed;
    } else {
      // Unix compress keeps a 3-byte header, the others the first 10 bytes.
      const std::int64_t header = magic == GzHeader::kCompress ? 3 : static_cast<std::int64_t>(GzHeader::kSize);
      q.FileCRC = 0;
      q.Encrypted = false;
      q.PackedSize = q.UnpackedSize = size > header ? size - header : 0;
      if (magic == GzHeader::kCompress)
        q.FileDateTime = have_stat ? UnixDateToDos(st.st_mtime) : kNoDateTime;
      else
        q.FileDateTime = UnixDateToDos(h.U32(GzHeader::kMtime));
    }
    if (name.empty()) name = WithoutLastExtension(q.GetArchiveFile());
    ++q.FileCount;
    q.FileName = name;
    ReadFileEvent();
    pos = end;
    ended = true;
    if (!HasOnRead() && !Querying()) return;
    const auto attrs = FileAttributesOf(q.GetArchiveFile());
    q.ExternalAttr = attrs ? (*attrs == FILE_ATTRIBUTE_NORMAL ? 0 : *attrs) : 0;
    q.InternalAttr = static_cast<std::uint16_t>(q.ExternalAttr);
    q.CompressMethod = magic == GzHeader::kCompress ? 144 : method;
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, flags);
    q.TotalPackedSize += q.PackedSize;
    q.TotalUnpackedSize += q.UnpackedSize;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    q.IsFolder = false;
    q.FileComment.clear();
    q.VersionMadeBy = q.VersionNeeded = 0;
    SetName(name);
    ReportDirect(start);
  }
};

}  // namespace

std::unique_ptr<KindReader> MakeGzipReader(TQuarn& q) { return std::make_unique<GzipReader>(q); }

}  // namespace kavelin::archive::catalogue

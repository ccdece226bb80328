// The catalogue's ARJ reader, volumes of a set included.
#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_volumes.h"

namespace kavelin::archive::catalogue {

namespace {

// Offsets from the header id:
//  +0 id 0xEA60 (2) | +2 basic header size (2) | basic header | CRC-32 (4) | extended header size (2)
//  then each extended header: its bytes, CRC-32 (4), the next one's size (2), until a size of 0.
// The basic header (offsets from its start, 4 from the id):
//  +0 first_hdr_size (1) | +1 archiver version | +2 minimum version | +3 host OS | +4 flags
//  +5 method | +6 file type | +7 reserved | +8 DOS date-time (4) | +12 compressed size (4)
//  +16 uncompressed size (4) | +20 CRC-32 (4) | +24 file-spec position (2) | +26 access mode (2)
//  +28 host data (2) | +first_hdr_size name NUL, comment NUL
struct ArjHeader {
  static constexpr std::uint16_t kId = 0xEA60;
  static constexpr std::size_t kIdSize = 4, kMaxBasic = 2600, kFirstHdrSize = 0, kVersion = 1, kMinVersion = 2,
                               kHostOs = 3, kFlags = 4, kMethod = 5, kFileType = 6, kDateTime = 8,
                               kPacked = 12, kUnpacked = 16, kCrc = 20, kMode = 26, kMinFirst = 30;
  static constexpr std::uint8_t kGarbled = 0x01, kVolume = 0x04, kExtFile = 0x08, kDirectory = 3, kUnixHost = 2;
};

// A Unix mode as the DOS attribute bits: folder, read-only when the owner may not write.
std::uint32_t UnixModeToDos(std::uint32_t mode) {
  std::uint32_t a = ((mode & 0170000) == 0040000) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(mode & 0200)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

class ArjReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    std::string basic;
    std::int64_t after = 0;
    const int r = ReadHeader(pos, basic, after);
    if (r <= 0) {
      Fail(msg::BadFileHeader);
      return false;
    }
    multi_volume_ = Bytes(basic).U8(ArjHeader::kFlags) & ArjHeader::kVolume;
    part_of_set_ = multi_volume_;
    pos = after;
    header_size = ArjHeader::kIdSize;
    return true;
  }

  void Finish() override {
    CheckLead();
    // A later volume read without the first: what it lists is not the whole set.
    if (!part_of_set_) return;
    const TArjSetPlace place = ArjSetPlace(q.GetArchiveFile());
    if (place.Later && !place.FirstFound) Fail(msg::BrokenMultiVolumeChain);
  }

  void Record(Bytes) override {
    const std::int64_t start = pos;
    std::string basic;
    std::int64_t after = 0;
    const int r = ReadHeader(start, basic, after);
    if (r == 0) return End();
    if (r < 0) return;
    Bytes b(basic);
    std::int64_t packed = b.U32(ArjHeader::kPacked), unpacked = b.U32(ArjHeader::kUnpacked);
    pos = after + packed;
    std::uint8_t flags = b.U8(ArjHeader::kFlags);
    if (flags & ArjHeader::kVolume) {
      // The entry goes on in the next volumes: their parts are added, the last part names it.
      while (flags & ArjHeader::kVolume) {
        if (!NextVolume()) return End();
        std::string main;
        std::int64_t next = 0;
        if (ReadHeader(0, main, next) <= 0) return Fail(msg::BadFileHeader);
        multi_volume_ = Bytes(main).U8(ArjHeader::kFlags) & ArjHeader::kVolume;
        if (ReadHeader(next, basic, after) <= 0) return Fail(msg::BadFileHeader);
        b = Bytes(basic);
        flags = b.U8(ArjHeader::kFlags);
        packed = AddSat(packed, b.U32(ArjHeader::kPacked));
        unpacked = AddSat(unpacked, b.U32(ArjHeader::kUnpacked));
        pos = after + b.U32(ArjHeader::kPacked);
      }
    } else if (flags & ArjHeader::kExtFile) {
      // The rest of an entry whose start lies in an earlier volume.
      part_of_set_ = true;
      if (multi_volume_) return;
    }
    const std::size_t first = b.U8(ArjHeader::kFirstHdrSize);
    if (first < ArjHeader::kMinFirst - 4 || first > basic.size()) return Fail(msg::BadFileHeader);
    SetName(b.CText(first, basic.size() - first));
    const std::string_view rest = b.Text(first, basic.size() - first);
    const std::size_t nul = rest.find('\0');
    const std::string_view comment = nul == std::string_view::npos ? std::string_view{} : b.CText(first + nul + 1, basic.size());
    ReadFileEvent();
    const bool folder = b.U8(ArjHeader::kFileType) == ArjHeader::kDirectory;
    if (!Take(folder, packed, unpacked)) return;
    std::uint32_t attr = b.U16(ArjHeader::kMode);
    if (b.U8(ArjHeader::kHostOs) == ArjHeader::kUnixHost) attr = UnixModeToDos(attr);
    if (folder) attr |= FILE_ATTRIBUTE_DIRECTORY;
    q.FileComment.assign(comment);
    q.HostOS = b.U8(ArjHeader::kHostOs);
    q.HeaderFileType = b.U8(ArjHeader::kFileType);
    // ARJ for Unix keeps Unix times; the other hosts DOS date-times.
    q.FileDateTime = b.U8(ArjHeader::kHostOs) == ArjHeader::kUnixHost ? UnixDateToDos(b.U32(ArjHeader::kDateTime))
                                                                       : q.ConvertDate(b.U32(ArjHeader::kDateTime));
    q.VersionMadeBy = b.U8(ArjHeader::kVersion);
    q.VersionNeeded = b.U8(ArjHeader::kMinVersion);
    q.PackedSize = folder ? 0 : packed;
    q.UnpackedSize = folder ? 0 : unpacked;
    q.FileCRC = b.U32(ArjHeader::kCrc);
    q.Encrypted = flags & ArjHeader::kGarbled;
    q.CompressMethod = b.U8(ArjHeader::kMethod);
    q.CompressMethodStr = q.GetCompressMethodStr(q.CompressMethod, 0);
    q.InternalAttr = static_cast<std::uint16_t>(attr);
    q.ExternalAttr = attr;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    Report(start);
  }

 private:
  // The header at `at`: 1 with its basic header in `basic` and `after` the position behind its
  // extended headers; 0 for the end mark (size 0); -1 after a report.
  int ReadHeader(std::int64_t at, std::string& basic, std::int64_t& after) {
    std::uint8_t id[ArjHeader::kIdSize];
    const std::size_t got = in.ReadAt(at, id, sizeof id);
    if (got < 2 || GetU16(id) != ArjHeader::kId) {
      if (got == 0) return 0;
      Fail(msg::BadFileHeader);
      return -1;
    }
    if (got < 4) {
      Truncated();
      return -1;
    }
    const std::size_t size = GetU16(id + 2);
    if (size == 0) return 0;
    if (size > ArjHeader::kMaxBasic || size < ArjHeader::kMinFirst - 4) {
      Fail(msg::BadFileHeader);
      return -1;
    }
    if (!in.ReadExact(at + 4, size, basic)) {
      Truncated();
      return -1;
    }
    std::int64_t p = at + 4 + static_cast<std::int64_t>(size) + 4;
    // Extended headers are passed over.
    for (int guard = 0; guard < 1024; ++guard) {
      std::uint8_t len[2];
      if (in.ReadAt(p, len, 2) != 2) {
        Truncated();
        return -1;
      }
      p += 2;
      const std::uint16_t ext = GetU16(len);
      if (ext == 0) break;
      p += ext + 4;
    }
    after = p;
    return 1;
  }

  bool multi_volume_ = false;
  // The volume the walk started from is one of a set (it goes on in a next one, or begins with
  // the rest of an entry).
  bool part_of_set_ = false;
};

}  // namespace

std::unique_ptr<KindReader> MakeArjReader(TQuarn& q) { return std::make_unique<ArjReader>(q); }

}  // namespace kavelin::archive::catalogue

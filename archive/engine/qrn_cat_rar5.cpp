// The catalogue's RAR 5 reader. RAR 5 blocks are made of variable-length numbers (7 bits a byte,
// the high bit set on every byte but the last):
//   header CRC32 (4) | header size (vint, bytes from the type on) | type (vint) | flags (vint)
//   | extra area size (vint, with flag 0x0001) | data size (vint, with flag 0x0002) | fields
//   | extra area
// Types: 1 main, 2 file, 3 service, 4 archive encryption, 5 end of archive.
// File fields: file flags (vint: 0x1 folder, 0x2 mtime present, 0x4 CRC present), unpacked size,
// attributes, mtime (4, Unix), data CRC32 (4), compression (vint: bits 7-9 the method 0-5), host
// OS (vint: 0 Windows, 1 Unix), name length, the UTF-8 name. Extra records: size (vint), type
// (vint: 1 encryption, 3 times), data.
#include "archive/engine/qrn_catalogue.h"
#include "archive/engine/qrn_crc.h"

namespace kavelin::archive::catalogue {

namespace {

struct Rar5 {
  static constexpr std::size_t kSignatureSize = 8, kCrc = 0, kSizeAt = 4, kReadAhead = 32;
  static constexpr std::uint64_t kMain = 1, kFile = 2, kService = 3, kEncryption = 4, kEnd = 5;
  static constexpr std::uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kFromPrevious = 0x0008, kToNext = 0x0010;
  static constexpr std::uint64_t kFileFolder = 0x1, kFileMtime = 0x2, kFileCrc = 0x4;
  static constexpr std::uint64_t kExtraEncryption = 1, kExtraTime = 3;
  static constexpr std::uint64_t kTimeUnix = 0x1, kTimeMtime = 0x2;
  static constexpr std::uint64_t kHostUnix = 1;
  static constexpr std::size_t kMaxHeader = 2 * 1024 * 1024;
};

// Reads variable-length numbers and fixed fields from a header, never past its end.
struct Cursor {
  Bytes b;
  std::size_t at = 0;
  bool bad = false;
  std::uint64_t V() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (!b.Has(at, 1)) {
        bad = true;
        return 0;
      }
      const std::uint8_t c = b.p[at++];
      if (shift < 64) v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if (!(c & 0x80)) return v;
    }
    bad = true;
    return 0;
  }
  std::uint32_t U32() {
    if (!b.Has(at, 4)) {
      bad = true;
      return 0;
    }
    const std::uint32_t v = GetU32(b.p + at);
    at += 4;
    return v;
  }
  std::uint64_t U64() {
    if (!b.Has(at, 8)) {
      bad = true;
      return 0;
    }
    const std::uint64_t v = GetU64(b.p + at);
    at += 8;
    return v;
  }
};

class Rar5Reader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    pos = (q.OffsetStart < 0 ? 0 : q.OffsetStart) + static_cast<std::int64_t>(Rar5::kSignatureSize);
    header_size = Rar5::kReadAhead;
    return true;
  }

  // Every RAR 5 archive (every volume) ends with its end-of-archive block: without it the
  // archive was cut.
  void Finish() override {
    if (!ended) q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::ErrorReadingFile);
  }

  void Record(Bytes ahead) override {
    const std::int64_t start = pos;
    Cursor c{ahead, Rar5::kSizeAt};
    const std::uint64_t size = c.V();
    if (c.bad) return Truncated();
    const std::size_t head_len = c.at + static_cast<std::size_t>(std::min<std::uint64_t>(size, Rar5::kMaxHeader));
    if (size == 0 || size > Rar5::kMaxHeader) return Fail(msg::BadFileHeader);
    std::string whole;
    if (!in.ReadExact(start, head_len, whole)) return Truncated();
    // The header's CRC-32 covers it from its size field on.
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(whole.data() + Rar5::kSizeAt, whole.size() - Rar5::kSizeAt, crc);
    if (~crc != GetU32(reinterpret_cast<const std::uint8_t*>(whole.data()) + Rar5::kCrc))
      return Fail(msg::HeaderCrcError);
    Cursor h{Bytes(whole), c.at};
    const std::uint64_t type = h.V();
    const std::uint64_t flags = h.V();
    const std::uint64_t extra_size = (flags & Rar5::kHasExtra) ? h.V() : 0;
    const std::uint64_t data_size = (flags & Rar5::kHasData) ? h.V() : 0;
    if (h.bad || extra_size > whole.size()) return Fail(msg::BadFileHeader);
    if (data_size > static_cast<std::uint64_t>(kMaxSize)) return Fail(msg::BadFileHeader);
    const std::int64_t next = start + static_cast<std::int64_t>(head_len) + static_cast<std::int64_t>(data_size);
    pos = next;
    switch (type) {
      case Rar5::kEncryption:
        return Fail(msg::PasswordProtected);
      case Rar5::kEnd:
        return End();
      case Rar5::kFile:
        return File(start, h, whole.size() - static_cast<std::size_t>(extra_size), Bytes(whole).Text(whole.size() - extra_size, extra_size), flags,
                    static_cast<std::int64_t>(data_size));
      default:
        return;  // main, service and unknown blocks are passed over
    }
  }

 private:
  void File(std::int64_t start, Cursor& h, std::size_t extra_at, std::string_view extra, std::uint64_t flags,
            std::int64_t packed) {
    (void)extra_at;
    const std::uint64_t file_flags = h.V();
    const std::uint64_t unpacked = h.V();
    const std::uint64_t attr = h.V();
    const std::uint32_t mtime = (file_flags & Rar5::kFileMtime) ? h.U32() : 0;
    const std::uint32_t crc = (file_flags & Rar5::kFileCrc) ? h.U32() : 0;
    const std::uint64_t compression = h.V();
    const std::uint64_t host = h.V();
    const std::uint64_t name_len = h.V();
    if (h.bad || !h.b.Has(h.at, static_cast<std::size_t>(name_len))) return Fail(msg::BadFileHeader);
    const std::string_view name = h.b.Text(h.at, static_cast<std::size_t>(name_len));
    // UTF-8 as stored; '/' is RAR 5's separator.
    q.FileName = UnixToDosFilename(std::string(name.substr(0, name.find('\0'))));
    ReadFileEvent();

    bool enciphered = false;
    std::int64_t unix_time = (file_flags & Rar5::kFileMtime) ? mtime : -1;
    Cursor e{Bytes(extra.data(), extra.size()), 0};
    while (e.at < extra.size()) {
      const std::uint64_t rec_size = e.V();
      const std::size_t rec_start = e.at;
      if (e.bad || rec_size == 0 || rec_size > extra.size() - rec_start) break;
      const std::uint64_t rec_type = e.V();
      if (rec_type == Rar5::kExtraEncryption) enciphered = true;
      if (rec_type == Rar5::kExtraTime) {
        const std::uint64_t tflags = e.V();
        if (tflags & Rar5::kTimeMtime) {
          if (tflags & Rar5::kTimeUnix) {
            unix_time = e.U32();
          } else {
            const std::uint64_t ft = e.U64();
            // Ticks of 100 ns since 1601; beyond the year 30000 the value is damage.
            if (!e.bad && ft < (std::uint64_t{1} << 62)) unix_time = FileTimeToUnix(static_cast<std::int64_t>(ft));
          }
        }
      }
      e.at = rec_start + static_cast<std::size_t>(rec_size);
      e.bad = false;
    }
    packed_acc_ = (flags & Rar5::kFromPrevious) ? AddSat(packed_acc_, packed) : packed;
    if (flags & Rar5::kToNext) {
      if (!NextVolume()) return End();
      pos = static_cast<std::int64_t>(Rar5::kSignatureSize);
      return;
    }
    const bool folder = file_flags & Rar5::kFileFolder;
    const std::int64_t size = SizeOf(unpacked);
    if (!Take(folder, packed_acc_, size)) return;
    const bool unix = host == Rar5::kHostUnix;
    q.FileComment.clear();
    // The attribute text reads a Unix mode as RAR 4's Unix host does.
    q.HostOS = unix ? 3 : 2;
    q.FileDateTime = unix_time >= 0 ? UnixDateToDos(unix_time) : kNoDateTime;
    q.VersionMadeBy = static_cast<std::uint16_t>(compression & 0x3F);
    q.VersionNeeded = 0;
    q.FileCRC = crc;
    q.Encrypted = enciphered;
    // The method 0-5 named as RAR 4's method digits, looked up with the folder bit alone.
    q.CompressMethod = static_cast<std::uint16_t>('0' + ((compression >> 7) & 7));
    q.ExternalAttr = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
    q.CompressMethodStr = folder ? std::string(kMethodDir) : q.GetCompressMethodStr(q.CompressMethod, 0);
    q.ExternalAttr = static_cast<std::uint32_t>(attr);
    q.InternalAttr = static_cast<std::uint16_t>(attr);
    q.PackedSize = folder ? 0 : packed_acc_;
    q.UnpackedSize = folder ? 0 : size;
    q.Ratio = static_cast<std::uint8_t>(RatioOf(q.PackedSize, q.UnpackedSize));
    Report(start);
  }

  std::int64_t packed_acc_ = 0;
};

}  // namespace

std::unique_ptr<KindReader> MakeRar5Reader(TQuarn& q) { return std::make_unique<Rar5Reader>(q); }

}  // namespace kavelin::archive::catalogue

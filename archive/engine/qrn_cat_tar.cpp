// The catalogue's tar reader: POSIX ustar with its name prefix, GNU long names ('L', 'K') and
// sparse files ('S'), and pax extended headers ('x' for the next entry, 'g' for all that follow)
// for the path, the size and the modification time.
#include <algorithm>
#include <cstdlib>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

namespace {

// One 512-byte header block:
//  +0 name (100) | +100 mode (8) | +108 uid (8) | +116 gid (8) | +124 size (12) | +136 mtime (12)
//  +148 chksum (8) | +156 typeflag (1) | +157 linkname (100) | +257 magic "ustar" (6) | +263 version (2)
//  +265 uname (32) | +297 gname (32) | +329 devmajor (8) | +337 devminor (8) | +345 prefix (155)
//  old GNU: +482 isextended (1) | +483 realsize of a sparse file (12); an extension block of
//  sparse maps has its own isextended flag at +504
struct TarBlock {
  static constexpr std::size_t kSize = 512, kName = 0, kNameLen = 100, kMode = 100, kSizeField = 124,
                               kNumLen = 12, kMtime = 136, kChksum = 148, kChksumLen = 8, kType = 156,
                               kMagic = 257, kPrefix = 345, kPrefixLen = 155, kGnuIsExtended = 482,
                               kGnuRealSize = 483, kExtIsExtended = 504;
};

// A numeric field: octal text, or base-256 when its first byte has the high bit.
std::int64_t Number(Bytes b, std::size_t off, std::size_t len) {
  const std::string_view f = b.Text(off, len);
  if (f.empty()) return 0;
  if (static_cast<unsigned char>(f[0]) & 0x80) {
    std::uint64_t v = static_cast<unsigned char>(f[0]) & 0x3F;
    const bool negative = static_cast<unsigned char>(f[0]) & 0x40;
    for (std::size_t i = 1; i < f.size(); ++i) v = (v << 8) | static_cast<unsigned char>(f[i]);
    return negative ? 0 : SizeOf(v);
  }
  std::uint64_t v = 0;
  for (char c : f) {
    if (c == '\0') break;
    if (c < '0' || c > '7') continue;
    v = (v << 3) | static_cast<unsigned>(c - '0');
  }
  return SizeOf(v);
}

bool ChecksumOk(Bytes b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < TarBlock::kSize; ++i)
    sum += (i >= TarBlock::kChksum && i < TarBlock::kChksum + TarBlock::kChksumLen) ? 32u : b.p[i];
  return sum == static_cast<std::uint32_t>(Number(b, TarBlock::kChksum, TarBlock::kChksumLen));
}

bool AllZero(Bytes b) {
  for (std::size_t i = 0; i < b.n; ++i)
    if (b.p[i]) return false;
  return true;
}

struct PaxValues {
  std::string path;
  bool has_size = false, has_mtime = false;
  std::int64_t size = 0, mtime = 0;
  bool has_real = false;
  std::int64_t real_size = 0;
};

// "LEN key=value\n" records; a record that does not fit ends the parse.
void ParsePax(std::string_view data, PaxValues& v) {
  while (!data.empty()) {
    std::size_t i = 0, len = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9' && len < (1u << 30)) len = len * 10 + (data[i++] - '0');
    if (i == 0 || i >= data.size() || data[i] != ' ' || len <= i + 1 || len > data.size()) return;
    std::string_view rec = data.substr(i + 1, len - i - 1);
    data.remove_prefix(len);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    const std::size_t eq = rec.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    const std::string text(value);
    auto number = [&] { return std::clamp<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10), 0, kMaxSize); };
    if (key == "path" || key == "GNU.sparse.name") v.path = text;
    else if (key == "size") v.has_size = true, v.size = number();
    else if (key == "mtime") v.has_mtime = true, v.mtime = number();
    else if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") v.has_real = true, v.real_size = number();
  }
}

class TarReader : public KindReader {
 public:
  using KindReader::KindReader;

  bool Setup() override {
    header_size = TarBlock::kSize;
    return true;
  }

  void Record(Bytes b) override {
    const std::int64_t start = pos;
    if (b.n < TarBlock::kSize) {
      if (AllZero(b)) return End();
      return Truncated();
    }
    if (!ChecksumOk(b)) {
      // Two blocks of zeros end the archive; anything else that fails is damage.
      if (!AllZero(b)) Fail(msg::BadFileHeader);
      return End();
    }
    const char type = static_cast<char>(b.U8(TarBlock::kType));
    std::int64_t size = Number(b, TarBlock::kSizeField, TarBlock::kNumLen);
    if (size < 0) size = 0;
    std::int64_t data_at = start + static_cast<std::int64_t>(TarBlock::kSize);
    // An old GNU sparse header may go on in blocks of further sparse maps before the data.
    if (type == 'S' && b.U8(TarBlock::kGnuIsExtended)) {
      for (;;) {
        std::uint8_t ext[TarBlock::kSize];
        if (in.ReadAt(data_at, ext, sizeof ext) != sizeof ext) return Truncated();
        data_at += static_cast<std::int64_t>(TarBlock::kSize);
        if (!ext[TarBlock::kExtIsExtended]) break;
      }
    }
    const std::int64_t next = data_at + ((size + 511) / 512) * 512;
    if (next < data_at) return Fail(msg::BadFileHeader);
    pos = next;

    // Headers that describe the next entry.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (size > (1 << 24)) return Fail(msg::BadFileHeader);
      std::string data;
      if (!in.ReadExact(data_at, static_cast<std::size_t>(size), data)) return Truncated();
      if (type == 'L') long_name_ = data.substr(0, data.find('\0'));
      else if (type == 'x') ParsePax(data, pax_);
      else if (type == 'g') ParsePax(data, global_);
      return;
    }

    std::string name;
    if (!pax_.path.empty()) name = pax_.path;
    else if (!global_.path.empty()) name = global_.path;
    else if (!long_name_.empty()) name = long_name_;
    else {
      name = std::string(b.CText(TarBlock::kName, TarBlock::kNameLen));
      if (b.Text(TarBlock::kMagic, 5) == "ustar") {
        const std::string prefix(b.CText(TarBlock::kPrefix, TarBlock::kPrefixLen));
        if (!prefix.empty()) name = prefix + "/" + name;
      }
    }
    std::int64_t mtime = Number(b, TarBlock::kMtime, TarBlock::kNumLen);
    if (global_.has_mtime) mtime = global_.mtime;
    if (pax_.has_mtime) mtime = pax_.mtime;
    std::int64_t stored = size;
    if (global_.has_size) stored = global_.size;
    if (pax_.has_size) stored = pax_.size;
    std::int64_t real = stored;
    if (type == 'S') real = Number(b, TarBlock::kGnuRealSize, TarBlock::kNumLen);
    if (pax_.has_real) real = pax_.real_size;
    if (pax_.has_size && pax_.size != size) {
      // The data of a pax entry is the size the extended header gives.
      pos = data_at + ((stored + 511) / 512) * 512;
    }
    long_name_.clear();
    pax_ = {};
    if (name.empty()) return;

    SetName(name);
    ReadFileEvent();
    // Old archivers mark a folder by the trailing separator of a plain entry.
    const bool folder = type == '5' || ((type == '\0' || type == '0') && q.FileName.back() == '\\');
    const bool file = type == '\0' || type == '0' || type == '1' || type == '2' || type == '7' || type == 'S';
    if (!folder && !file) return;
    if (!Take(folder, stored, real)) return;
    q.FileComment.clear();
    q.FileDateTime = mtime > 0 && mtime < (std::int64_t{1} << 40) ? UnixDateToDos(mtime) : kNoDateTime;
    q.PackedSize = folder ? 0 : stored;
    q.UnpackedSize = folder ? 0 : real;
    q.FileCRC = static_cast<std::uint32_t>(Number(b, TarBlock::kChksum, TarBlock::kChksumLen));
    q.Encrypted = false;
    q.CompressMethod = 0;
    q.CompressMethodStr = q.GetCompressMethodStr(0, 0);
    q.InternalAttr = q.ExternalAttr = folder ? 16 : 0;
    q.VersionMadeBy = q.VersionNeeded = 0;
    q.Ratio = 0;
    Report(start);
  }

 private:
  std::string long_name_;
  PaxValues pax_, global_;
};

}  // namespace

std::unique_ptr<KindReader> MakeTarReader(TQuarn& q) { return std::make_unique<TarReader>(q); }

}  // namespace kavelin::archive::catalogue

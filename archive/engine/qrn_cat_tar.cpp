// The catalogue's tar reader: POSIX ustar with its name prefix, GNU long names ('L', 'K') and
// sparse files ('S'), and pax extended headers ('x' for the next entry, 'g' for all that follow)
// for the path, the size and the modification time.
#include <algorithm>
#include <cstdlib>

#include "archive/engine/qrn_tar_fields.h"

namespace kavelin::archive::catalogue {

namespace {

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

    const TarEntryFields fields = TarFields(b, size, long_name_, pax_, global_);
    std::string name = fields.name;
    const std::int64_t mtime = fields.mtime, stored = fields.stored;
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

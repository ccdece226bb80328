// The inside of the catalogue walk: buffered reads over the archive stream and the base of the
// per-kind record readers. Each archive kind has one reader in its own file (qrn_cat_*.cpp),
// with its header layout drawn there once as constexpr offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/engine/qrn_quarn.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_zip_records.h"

namespace kavelin::archive::catalogue {

// Random-access reads through a window of the stream, so that a walk over many small headers
// does not seek and read the file for each one.
class BufferedInput {
 public:
  explicit BufferedInput(TStream32* stream = nullptr) : stream_(stream) {}
  void Reset(TStream32* stream) {
    stream_ = stream;
    have_ = 0;
    start_ = 0;
  }
  TStream32* Stream() const { return stream_; }
  // Up to `n` bytes at `pos`; the count read (short at the end of the stream).
  std::size_t ReadAt(std::int64_t pos, void* dst, std::size_t n);
  // Exactly `n` bytes at `pos` into `out` (resized), or false.
  bool ReadExact(std::int64_t pos, std::size_t n, std::string& out);

 private:
  static constexpr std::size_t kWindow = 1 << 16;
  TStream32* stream_;
  std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(kWindow);
  std::int64_t start_ = 0;
  std::size_t have_ = 0;
};

// A header's bytes with bounds-checked little-endian reads: a field beyond the bytes present
// reads as 0 and marks the view short.
struct Bytes {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  mutable bool short_read = false;
  Bytes() = default;
  Bytes(const void* d, std::size_t len) : p(static_cast<const std::uint8_t*>(d)), n(len) {}
  explicit Bytes(std::string_view s) : Bytes(s.data(), s.size()) {}
  bool Has(std::size_t off, std::size_t len) const { return off <= n && len <= n - off; }
  std::uint8_t U8(std::size_t off) const { return Has(off, 1) ? p[off] : Short(); }
  std::uint16_t U16(std::size_t off) const { return Has(off, 2) ? GetU16(p + off) : Short(); }
  std::uint32_t U32(std::size_t off) const { return Has(off, 4) ? GetU32(p + off) : Short(); }
  std::uint64_t U64(std::size_t off) const { return Has(off, 8) ? GetU64(p + off) : Short(); }
  // Bytes [off, off+len) cut to what is present.
  std::string_view Text(std::size_t off, std::size_t len) const {
    if (off >= n) return {};
    return {reinterpret_cast<const char*>(p + off), std::min(len, n - off)};
  }
  // The text at `off` up to its first NUL within `len` bytes.
  std::string_view CText(std::size_t off, std::size_t len) const {
    std::string_view t = Text(off, len);
    return t.substr(0, t.find('\0'));
  }

 private:
  std::uint8_t Short() const {
    short_read = true;
    return 0;
  }
};

// Sizes from headers are held below 2^62, so that positions and sums built from them stay in
// 64 bits whatever a damaged header says.
inline constexpr std::int64_t kMaxSize = std::int64_t{1} << 62;
inline std::int64_t SizeOf(std::uint64_t v) { return v > static_cast<std::uint64_t>(kMaxSize) ? kMaxSize : static_cast<std::int64_t>(v); }
inline std::int64_t AddSat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
}

// The base of the record readers. The walk (TQuarn::Walk) reads HeaderSize() bytes at the
// next-header position and hands them to Record(); the reader moves `pos` on.
class KindReader {
 public:
  explicit KindReader(TQuarn& q) : q(q) {}
  virtual ~KindReader() = default;

  // Places `pos` at the first header; false: nothing to walk.
  virtual bool Setup() = 0;
  // One record whose first HeaderSize() bytes (or fewer at the end of the file) are `hdr`.
  virtual void Record(Bytes hdr) = 0;
  // After the walk: a reader whose archive declares more than was walked reports it here.
  virtual void Finish() {}
  // When the walk runs out of bytes before the reader saw its end marker.
  virtual bool NeedsEndMarker() const { return false; }

  std::size_t header_size = 0;
  std::int64_t pos = 0;  // the next-header position
  std::int64_t walk_start = 0;  // where the walk began (pos before Setup)
  std::int64_t end = 0;  // the archive's end for the walk
  bool ended = false;    // the reader saw the archive's end (marker or last declared entry)
  BufferedInput in;
  // The stream of a volume the reader opened itself (the first is the walk's own).
  std::unique_ptr<TFileStream32> volume;
  TStream32* stream = nullptr;

 protected:
  TQuarn& q;
  // Ends the walk.
  void End() {
    ended = true;
    pos = end;
  }
  // Ends the walk with a report.
  void Fail(int code, const std::string& file = {}) {
    q.RaiseErrorStr(file.empty() ? q.GetArchiveFile() : file, "", "0", code);
    End();
  }
  // The record was cut by the end of the file.
  void Truncated() { Fail(msg::ErrorReadingFile); }
  // A self-extracting kind whose first header, where the walk began, follows bytes that are no
  // program.
  void CheckLead() {
    if (stream && q.ForeignLead(*stream, walk_start)) q.RaiseErrorStr(q.GetArchiveFile(), "", "0", msg::BadFileHeader);
  }
  bool ShowEmptyDirs() const { return q.ShowEmptyDirs; }
  void ReadFileEvent() {
    if (q.OnReadFile) q.OnReadFile(q, q.FileName);
  }
  bool Select1(const std::string& name) { return CheckWildCard1(q, name, q.FileSpec, q.ExcludeSpec); }
  bool Select2(const std::string& name) {
    return CheckWildCard2(q, name, q.FileSpec, q.RecurseDirs, q.ExcludeSpec);
  }
  void Count(std::int64_t packed, std::int64_t unpacked) {
    ++q.FileCount;
    q.TotalPackedSize = AddSat(q.TotalPackedSize, packed);
    q.TotalUnpackedSize = AddSat(q.TotalUnpackedSize, unpacked);
  }
  // The masks and the folder rule for the entry named by FileName: true when it is to be
  // reported. A folder (tested without its trailing '\') only with ShowEmptyDirs, counted
  // without sizes; a file counted with them. The ZIP central walk tests with CheckWildCard2.
  bool Take(bool folder, std::int64_t packed, std::int64_t unpacked, bool wildcard2 = false) {
    if (!(wildcard2 ? Select2(q.FileName) : Select1(folder ? RemoveDirTail(q.FileName) : q.FileName))) return false;
    if (folder) {
      if (!ShowEmptyDirs()) return false;
      ++q.FileCount;
    } else {
      Count(packed, unpacked);
    }
    q.IsFolder = folder;
    return true;
  }
  // The report step; false when the walk was cancelled.
  void Report(std::int64_t offset) { q.ReportEntry(offset); }
  bool Cancelled() const { return q.GetCancel(); }
  bool Querying() const { return q.mode_ == opFileOnly; }
  void AddToQueryList(const std::string& name) {
    if (q.query_list_) q.query_list_->push_back(name);
  }
  bool HasOnRead() const { return static_cast<bool>(q.OnRead); }
  void ReportDirect(std::int64_t offset);
  void SetArchiveComment(std::string text) { q.archive_comment_ = std::move(text); }
  void SetDeclaredEntries(std::int64_t n) { q.declared_entries_ = n; }
  void NoteVolume() { ++q.volumes_read_; }
  // Opens the next volume of the set into `volume` and points the input at it; false when
  // refused or it could not be opened (the cancel flag is then set).
  bool NextVolume();
  // Names stored as bytes to the engine's form (OEM to UTF-8 when TranslateOemChar, '/' to '\').
  void SetName(std::string_view raw) { q.SetFilename(std::string(raw)); }
  std::int32_t RatioOf(std::int64_t packed, std::int64_t unpacked) const {
    return static_cast<std::int32_t>(CalcRatio(packed, unpacked));
  }
};

std::unique_ptr<KindReader> MakeReader(TQuarn& q, TArcType kind, TStream32& stream);

// One factory per kind family, each in its own file.
std::unique_ptr<KindReader> MakeZipReader(TQuarn& q);
std::unique_ptr<KindReader> MakeTarReader(TQuarn& q);
std::unique_ptr<KindReader> MakeGzipReader(TQuarn& q);
std::unique_ptr<KindReader> MakeRarReader(TQuarn& q, TStream32& stream);
std::unique_ptr<KindReader> MakeRar5Reader(TQuarn& q);
std::unique_ptr<KindReader> MakeArjReader(TQuarn& q);
std::unique_ptr<KindReader> MakeLhaReader(TQuarn& q);
std::unique_ptr<KindReader> MakeCabReader(TQuarn& q);
std::unique_ptr<KindReader> MakeAceReader(TQuarn& q);
std::unique_ptr<KindReader> MakeArcReader(TQuarn& q, bool pak);
std::unique_ptr<KindReader> MakeZooReader(TQuarn& q);
std::unique_ptr<KindReader> MakeBhReader(TQuarn& q);
std::unique_ptr<KindReader> MakeHaReader(TQuarn& q);
std::unique_ptr<KindReader> MakeMsgzReader(TQuarn& q);
std::unique_ptr<KindReader> MakeTextReader(TQuarn& q);

}  // namespace kavelin::archive::catalogue

// Archive-type detection: what an archive file holds, learnt from its bytes alone (the name
// decides only ".jar" and the volume numbering). Besides the kind it finds where the archive's
// data starts inside the file (OffsetStart), the displacement of stored ZIP offsets
// (OffsetShift), the ZIP header kinds present (HeadFlag) and copies of the ZIP ending, ZIP64 and
// central records.
//
// Every probe looks only at bytes that were really read: a short file or a truncated record
// simply does not match.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_gbls.h"
#include "archive/engine/qrn_pe_strings.h"
#include "archive/engine/qrn_root.h"
#include "archive/engine/qrn_source.h"

namespace kavelin::archive {

namespace {

constexpr std::size_t kWindow = 32768;     // the detection's work buffers
constexpr std::int64_t kMinArchiveSize = 20;  // 19 bytes or fewer hold no archive
constexpr std::uint32_t kDefaultArchiveDate = 0x00210020;  // 1980-01-01 00:01:00

// A central-directory search inside a probe failed: the detection's kind becomes atUnsupported.
struct CentralDirFailure {};

bool EqualNoCase(const std::uint8_t* p, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (std::tolower(p[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// "**ACE**" at bytes 7 to 13, within `n` bytes.
bool HasAceSign(const std::uint8_t* p, std::size_t n) { return n >= 14 && EqualNoCase(p + 7, "**ACE**"); }

// The class library's integer syntax: optional blanks and sign, then decimal digits or '$'
// (or "0x") and hexadecimal digits, and nothing after them.
std::optional<std::int64_t> ParseInteger(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(s[i]));
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL) return std::nullopt;
  }
  return negative ? -v : v;
}

constexpr std::uint32_t kZooTag = 0xFDC4A7DC;

}  // namespace

// One run of the detection over one source. The fields it finds go straight to the component.
class Detector {
 public:
  Detector(TRegisterQuarn& owner, StreamSource& src) : q_(owner), src_(src) {}

  TArcType Run();
  TArcType IsSFXZipped();
  std::int64_t GetCentralDirOffset();
  std::int64_t ByteSearch(TArcType& kind, std::int64_t start);

 private:
  enum class Mode { kPlain, kInsideExe };

  std::size_t Read(std::int64_t pos, std::uint8_t* buf, std::size_t n) { return src_.ReadAt(pos, buf, n); }
  TArcType InsideExecutable();
  TArcType PlainFile();
  TArcType Probe(const std::uint8_t* b, std::size_t n, Mode mode);
  TArcType SpannedSetDecision();
  bool TarProbe();
  TArcType MailProbe() const;
  bool IsHaHeader(const std::uint8_t* b, std::size_t n) const;
  bool IsAceMainHeader(std::int64_t at);
  bool IsLhaHeader(std::int64_t at);
  bool IsZipLocalHeader(std::int64_t at);
  bool IsRarMarker(std::int64_t at);
  std::int64_t CentralDirOrFail() {
    const std::int64_t r = GetCentralDirOffset();
    if (r == -1) throw CentralDirFailure{};
    return r;
  }
  // The true 64-bit local-header offset of the central header just read: its ZIP64 field holds
  // the offset when the 32-bit field is 0xFFFFFFFF.
  std::int64_t CentralLocalOffset(std::int64_t central_pos);

  TRegisterQuarn& q_;
  StreamSource& src_;
  std::vector<std::uint8_t> head_;  // the first 32 KB of the file
  TArcType kind_ = atNA;            // the kind found so far (the result when a failure ends the run)
};

TArcType Detector::Run() {
  q_.OffsetShift = 0;
  q_.OffsetStart = -1;
  q_.EndRecordPos = -1;
  q_.HeadFlag = {};
  q_.ArchiveSize = src_.Size();
  kind_ = atNA;
  try {
    if (q_.ArchiveSize >= kMinArchiveSize) {
      head_.resize(kWindow);
      head_.resize(Read(0, head_.data(), kWindow));
      if (head_.size() >= 2 && head_[0] == 'M' && head_[1] == 'Z')
        kind_ = InsideExecutable();
      else
        kind_ = PlainFile();
    }
  } catch (const CentralDirFailure&) {
    kind_ = atUnsupported;
  } catch (...) {
    // Whatever was found before the failure stands.
  }
  head_.clear();
  head_.shrink_to_fit();
  if (!Invalid_ArcType.Contains(kind_)) {
    if (q_.OffsetStart == -1) q_.OffsetStart = 0;
    if (kind_ == atZip) {
      std::string ext = std::filesystem::path(q_.ArchiveFile_).extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".jar") kind_ = atJar;
    }
  }
  const auto date = src_.FileDosDate();
  q_.ArchiveDate = date && *date != 0xFFFFFFFFu ? *date : kDefaultArchiveDate;
  return kind_;
}

TArcType Detector::InsideExecutable() {
  // a. Self-extractor layouts at fixed offsets.
  TArcType k = IsSFXZipped();
  if (!Invalid_ArcType.Contains(k)) {
    kind_ = k;
    if (Zipped_ArcType.Contains(k)) {
      // A damaged directory (-1) leaves the kind standing, read from the start of the file, so
      // that the catalogue lists what it can.
      const std::int64_t local = q_.OffsetStart;
      const std::int64_t r = GetCentralDirOffset();
      q_.OffsetStart = r;
      if (r == 0 && !q_.HeadFlag.Contains(htLocal)) {
        // No directory at the end: the archive is read from its local headers.
        q_.OffsetStart = local;
        q_.HeadFlag.Include(htLocal);
      }
    }
    return k;
  }

  // b. The string table: ids 1 to 7 may hold the offset of the archive.
  for (std::uint32_t id = 1; id <= 7; ++id) {
    const auto text = ReadPeString(src_, id, 5);
    if (!text || text->empty()) break;
    const auto p = ParseInteger(*text);
    // An offset outside the file (a negative one included) ends the walk.
    if (!p || *p < 0 || *p >= q_.ArchiveSize) break;
    q_.OffsetStart = *p;
    std::uint8_t b[14];
    const std::size_t got = Read(*p, b, sizeof b);
    if (HasAceSign(b, got)) return atAceExe;
    if (got == sizeof b) {
      k = Probe(b, got, Mode::kInsideExe);
      if (k != atNA) {
        kind_ = k;
        if (Zipped_ArcType.Contains(k)) {
          const std::int64_t r = GetCentralDirOffset();
          if (!q_.HeadFlag.Empty()) q_.OffsetStart = r;
        }
        return k;
      }
    }
  }

  // c. The end of the program image named by the MZ header. A last-page count of 0 means a
  // full last page.
  if (head_.size() >= 6) {
    const std::int64_t pages = GetU16(&head_[4]);
    const std::int64_t last = GetU16(&head_[2]);
    const std::int64_t e = pages == 0 ? 0 : last == 0 ? pages * 512 : (pages - 1) * 512 + last;
    if (e > 0 && e + 4 < q_.ArchiveSize) {
      std::uint8_t b[4];
      std::int64_t s = e;
      if (Read(e, b, 4) == 4 && b[2] == 0x60 && b[3] == 0xEA) s = e + 2;
      if (s + 4 < q_.ArchiveSize && Read(s, b, 4) == 4 && GetU32(b) != zipsig::kLocal) {
        k = Probe(b, 4, Mode::kInsideExe);
        if (!Invalid_ArcType.Contains(k)) {
          q_.OffsetStart = s;
          return k;
        }
      }
    }
  }

  // d. A ZIP directory at the end of the file.
  q_.EndHeader.SetSignature(0);
  const std::int64_t r = GetCentralDirOffset();
  q_.OffsetStart = r;
  if (r > 0) return atZipExe;

  // e. Anything recognisable after the stub.
  TArcType found = atNA;
  q_.OffsetStart = ByteSearch(found, 17000);
  return found;
}

TArcType Detector::PlainFile() {
  const std::size_t n = head_.size();
  std::size_t p = 0;
  if (n > 0 && head_[0] == 0) {
    while (p < n && head_[p] == 0) ++p;
    // An LHA archive behind a 128-byte MacBinary block.
    if (n - p > 132 && head_[130] == 0x2D && head_[131] == 0x6C) {
      q_.OffsetStart = 128;
      return atLha;
    }
  }
  const std::int64_t zeros = static_cast<std::int64_t>(p);

  TArcType k = Probe(head_.data() + p, n - p, Mode::kPlain);
  kind_ = k;
  if (k == atNA) {
    if (TarProbe()) {
      k = atTar;
    } else {
      q_.OffsetStart = ByteSearch(k, 0);
    }
  } else if (k == atFileOpenErr || k == atUnknown) {
    return k;
  } else if (Zipped_ArcType.Contains(k)) {
    const std::int64_t r = GetCentralDirOffset();
    if (r == -1) return atUnsupported;
    q_.OffsetStart = r;
    if (!q_.HeadFlag.Contains(htLocal) && r == 0) {
      q_.OffsetStart = zeros;
      q_.HeadFlag.Include(htLocal);
    }
  } else if (k == atZipDS || k == atZipMV) {
    const std::int64_t r = GetCentralDirOffset();
    if (r == -1) return atUnsupported;
    q_.OffsetStart = r;
    if (q_.HeadFlag.Empty()) q_.HeadFlag = THeaderTypeState{htLocal};
  } else if (HasAceSign(head_.data(), n)) {
    k = atAce;
  }
  kind_ = k;

  if (Invalid_ArcType.Contains(k)) {
    if (HasAceSign(head_.data(), n)) return atAce;
    if (const TArcType mail = MailProbe(); mail != atNA) return mail;
    if (TarProbe()) return atTar;
    const std::int64_t r = GetCentralDirOffset();
    if (r > 0) {
      q_.OffsetStart = r;
      return q_.EndHeader.ThisDisk() == 0 ? atZip : SpannedSetDecision();
    }
    q_.OffsetStart = ByteSearch(k, 0);
  }
  // The last volume of a split set may begin with the rest of an entry's data, where the byte
  // search finds a later local header: its ending record, on a disk other than the first, tells.
  if (k == atZip && q_.HeadFlag.Contains(htEnding) && q_.EndHeader.ThisDisk() > 0) k = SpannedSetDecision();
  return k;
}

// The first four bytes of an archive (b0 b1 b2 b3), classified in the given mode.
TArcType Detector::Probe(const std::uint8_t* b, std::size_t n, Mode mode) {
  const bool exe = mode == Mode::kInsideExe;
  if (n < 2) return atNA;
  const std::uint16_t w = GetU16(b);
  if (n >= 4) {
    const std::uint32_t v = GetU32(b);
    if (v == 0x35474B50) return atUnknown;  // PKG5
    if (v == 0x8C655D13) return exe ? atUnsupported : atMsGZ;
    if (v == 0x07054842) return exe ? atBhExe : atBh;
    if (v == 0x21726152) return exe ? atRarExe : atRar;  // Rar!
    if (v == 0x4643534D) return exe ? atCabExe : atCab;  // MSCF
    if (v == 0x5754DFB7) {
      if (exe) q_.OffsetStart = 7716;
      return exe ? atArcExe : atArc;
    }
    if (b[2] == 0x2D && b[3] == 0x6C) return exe ? atLhaExe : atLha;  // "-l"
  }
  if (w == 0x021A || w == 0x1E1A) return exe ? atUnsupported : atArc;
  if (w == 0x081A || w == 0x091A) return exe ? atArcExe : atArc;
  // arc writes each entry with the method that packs it best, so an archive may as well begin
  // with a packed (3), squeezed (4) or crunched (5 to 7) entry.
  if (!exe && b[0] == 0x1A && b[1] >= 3 && b[1] <= 7) return atArc;
  if (w == 0x0A1A || w == 0x0B1A) return exe ? atPakExe : atPak;
  if (w == 0x1E1F || w == 0x2125 || w == 0x8B1F || w == 0x9D1F || w == 0x9E1F || w == 0xA01F)
    return exe ? atUnsupported : atGZip;
  // Two letters alone are no archive: text that begins "HA" or "ZO" is common. An HA archive's
  // first entry names one of its methods and a packed size the file can hold; a ZOO archive
  // carries its tag at offset 20.
  if (w == 0x4148) return exe ? atUnsupported : (IsHaHeader(b, n) ? atHA : atNA);  // HA
  if (w == 0x4F5A) return exe ? atUnsupported : (n >= 24 && GetU32(b + 20) == kZooTag ? atZoo : atNA);  // ZO
  if (w == 0x92B7 || w == 0xDFB7) {
    q_.OffsetStart = 7716;
    return atArcExe;
  }
  if (w == 0xEA60) return exe ? atArjExe : atArj;
  if (b[0] == 0x50 && b[1] >= 0x4B && b[1] <= 0x4E && n >= 4) {
    const std::uint16_t tail = GetU16(b + 2);
    if (tail == 0x0201) {
      const TArcType k = SpannedSetDecision();
      kind_ = k;
      CentralDirOrFail();
      return k;
    }
    if (tail == 0x0807) return SpannedSetDecision();
    if (tail == 0x3447 || tail == 0x4943) return atNA;
    return exe ? atZipExe : atZip;
  }
  return atNA;
}

// One volume of a split set: a set spanned over removable disks carries "PKBACK#" in the
// disk's label; anything else is a multi-volume set.
TArcType Detector::SpannedSetDecision() {
  TDiskManager& dm = q_.DiskManager;
  auto report = [this](const std::string& f, const std::string& x, const std::string& v, int code) {
    q_.RaiseErrorStr(f, x, v, code);
  };
  if (!dm.GetDriveInfo(q_.ArchiveFile_, nullptr, report, q_.OnDiskWriteProtected, q_.OnDiskNotInDrive))
    return atNA;
  if (dm.DriveType != dtRemovable) return atZipMV;
  return dm.IsSpannedSetLabel() ? atZipDS : atZipMV;
}

// HA: "HA", the entry count (2), then the first entry: version and method nibbles (1), packed
// size (4), original size (4), ...
bool Detector::IsHaHeader(const std::uint8_t* b, std::size_t n) const {
  if (n < 9) return false;
  const unsigned method = b[4] & 0x0F;
  const bool known = method <= 2 || method == 14 || method == 15;
  return known && GetU32(b + 5) <= static_cast<std::uint64_t>(q_.ArchiveSize);
}

// The byte search meets signatures inside any program or data file; a hit counts only when a
// real header stands there.

// ACE: HEAD_CRC (2), HEAD_SIZE (2), then HEAD_SIZE bytes from HEAD_TYPE (0 for the main header)
// on, whose CRC-32 (kept without the final complement) has HEAD_CRC as its low word.
bool Detector::IsAceMainHeader(std::int64_t at) {
  std::uint8_t h[4];
  if (Read(at, h, 4) != 4) return false;
  const std::size_t size = GetU16(h + 2);
  if (size < 14) return false;
  std::vector<std::uint8_t> body(size);
  if (Read(at + 4, body.data(), size) != size || body[0] != 0) return false;
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(body.data(), body.size(), crc);
  return (crc & 0xFFFF) == GetU16(h);
}

// LHA: "-lh?-" at offset 2 names the method (a digit or 'd' for a folder), the packed size at 7
// fits in the file and the level byte at 20 is 0 to 3. Levels 0 and 1 begin with the header's
// size and the byte sum of that many bytes from offset 2.
bool Detector::IsLhaHeader(std::int64_t at) {
  std::uint8_t h[257];
  const std::size_t got = Read(at, h, sizeof h);
  if (got < 21) return false;
  const std::uint8_t m = h[5];
  if (!((m >= '0' && m <= '7') || m == 'd') || h[20] > 3) return false;
  if (GetU32(h + 7) > static_cast<std::uint64_t>(q_.ArchiveSize)) return false;
  if (h[20] >= 2) return true;
  const std::size_t size = h[0];
  if (size < 20 || size + 2 > got) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < size + 2; ++i) sum = static_cast<std::uint8_t>(sum + h[i]);
  return sum == h[1];
}

// RAR: the marker "Rar!" 1A 07, then the main archive header. RAR 1.5 to 4 (marker ends 00):
// HEAD_CRC (2), HEAD_TYPE 0x73. RAR 5 (marker ends 01 00): CRC-32 (4), the header size and
// the header type 1 as variable-length numbers.
bool Detector::IsRarMarker(std::int64_t at) {
  std::uint8_t h[24];
  const std::size_t got = Read(at, h, sizeof h);
  if (got < 10 || h[4] != 0x1A || h[5] != 0x07) return false;
  if (h[6] == 0) return h[9] == 0x73;
  if (h[6] != 1 || h[7] != 0) return false;
  std::size_t i = 12;
  while (i < got && (h[i] & 0x80)) ++i;  // the header size
  return i + 1 < got && h[i + 1] == 1;
}

// ZIP local header: a version whose high byte is 0 (or at most a host number), a method some
// ZIP writer uses, and a name that ends inside the file.
bool Detector::IsZipLocalHeader(std::int64_t at) {
  std::uint8_t h[TLocal::kSize];
  if (Read(at, h, sizeof h) != sizeof h) return false;
  if (h[TLocal::kVersionNeeded + 1] >= 0x20) return false;
  const std::uint16_t method = GetU16(h + TLocal::kMethod);
  const bool known = method <= 20 || (method >= 93 && method <= 99);
  const std::int64_t end = at + static_cast<std::int64_t>(TLocal::kSize) + GetU16(h + TLocal::kNameLength);
  return known && GetU16(h + TLocal::kNameLength) > 0 && end <= q_.ArchiveSize;
}

TArcType Detector::IsSFXZipped() {
  std::uint8_t b[8];
  for (const std::int64_t off : {6674, 6867, 7716, 8601, 13138}) {
    if (q_.ArchiveSize <= off + 2) break;
    if (Read(off, b, 2) != 2) break;
    const std::uint16_t w = GetU16(b);
    if (w == 0x081A || w == 0x091A || w == 0x0A1A || w == 0x0B1A) {
      q_.OffsetStart = off;
      return (w == 0x081A || w == 0x091A) ? atArcExe : atPakExe;
    }
  }
  if (q_.ArchiveSize > 1949 && Read(1947, b, 5) == 5 && b[0] == 0x2D && b[1] == 0x6C && b[2] == 0x68 &&
      b[4] == 0x2D) {
    q_.OffsetStart = 1945;
    return atLhaExe;
  }
  for (const std::int64_t off : {7612, 25661}) {
    if (q_.ArchiveSize > off + 4 && Read(off, b, 4) == 4 && GetU32(b) == zipsig::kLocal) {
      q_.OffsetStart = off;
      return atZipExe;
    }
  }
  return atNA;
}

bool Detector::TarProbe() {
  auto& h = q_.TarHeader.bytes;
  if (q_.ArchiveSize <= 512 || Read(0, h.data(), 512) != 512) return false;
  if (h[TTarHeader::kTypeFlag] == 'V') {
    // A GNU volume header: the archive proper follows it.
    q_.OffsetStart = 512;
    if (Read(512, h.data(), 512) != 512) {
      q_.OffsetStart = -1;
      return false;
    }
  }
  const std::uint32_t stored = OctStrToInt(
      std::string_view(reinterpret_cast<const char*>(&h[TTarHeader::kChecksum]), TTarHeader::kChecksumLength));
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += (i >= TTarHeader::kChecksum && i < TTarHeader::kChecksum + TTarHeader::kChecksumLength) ? 32u : h[i];
  if (stored == sum) return true;
  q_.OffsetStart = -1;
  return false;
}

TArcType Detector::MailProbe() const {
  static constexpr std::string_view kBase64 = "Content-Transfer-Encoding: Base64";
  const std::size_t n = head_.size();
  for (std::size_t line = 0; line + 3 <= n;) {
    const std::size_t left = n - line;
    if (left >= kBase64.size() && EqualNoCase(&head_[line], kBase64)) return atB64;
    if (IsUUBeginLine(std::string_view(reinterpret_cast<const char*>(&head_[line]), std::min<std::size_t>(left, 24))))
      return atUUE;
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(&head_[line], '\n', left));
    if (!lf) break;
    line = static_cast<std::size_t>(lf - head_.data()) + 1;
  }
  return atNA;
}

std::int64_t Detector::GetCentralDirOffset() {
  const std::int64_t size = src_.Size();
  if (size <= 0) return 0;
  // The first byte of a small file is never in the window.
  const std::size_t want = size > static_cast<std::int64_t>(kWindow) ? kWindow : static_cast<std::size_t>(size - 1);
  q_.HeadFlag = {};
  q_.EndRecordPos = -1;
  std::vector<std::uint8_t> win(want);
  const std::int64_t win_pos = size - static_cast<std::int64_t>(want);
  const std::size_t w = Read(win_pos, win.data(), want);

  // Backward scan for an ending record that lies whole inside the window (offset 0 is not
  // tested).
  std::size_t i = 0;
  bool enciphered = false;
  for (std::size_t c = w >= 4 ? w - 4 : 0; c >= 1; --c) {
    bool enc = false;
    const std::uint32_t v = GetU32(&win[c]);
    if (TRegisterQuarn::VerSig(v, htEnding, enc) != htEnding) continue;
    const std::size_t record = is64BitEndingHdr(v) ? TQuarn_End64::kSize : TEnd::kSize;
    if (c + record > w) continue;
    i = c;
    enciphered = enc;
    break;
  }
  if (i == 0) return 0;

  q_.HeadFlag = THeaderTypeState{htEnding};
  const std::uint32_t sig = GetU32(&win[i]);
  q_.EndHeader.SetSignature(sig);
  const bool end64 = is64BitEndingHdr(sig);
  if (enciphered)
    q_.DecodeHeader(std::span<std::uint8_t>(&win[i], end64 ? TQuarn_End64::kSize : TEnd::kSize), htEnding);
  q_.Zip64Locator.SetSignature(0);
  q_.Zip64EndHeader.SetSignature(0);
  if (i >= TWZipLocator::kSize && GetU32(&win[i - TWZipLocator::kSize]) == zipsig::kZip64Locator) {
    q_.HeadFlag.Include(htLocator);
    constexpr std::size_t kEnd64Back = TWZipLocator::kSize + TWZip_END64::kSize;
    if (i >= kEnd64Back && GetU32(&win[i - kEnd64Back]) == zipsig::kZip64Ending) q_.HeadFlag.Include(htEnding64);
  }
  const std::int64_t e = win_pos + static_cast<std::int64_t>(i);
  q_.EndRecordPos = e;

  // Where the central directory lies, found from where the ending records lie (so that data in
  // front of the archive is tolerated), and the offset the archive itself stored for it.
  std::int64_t d = -1, c = 0;
  std::uint64_t stored = 0, cd_size = 0;
  bool have_size = true;
  if (end64) {
    q_.End64Header.Assign(std::span<const std::uint8_t>(&win[i], TQuarn_End64::kSize));
    c = e + static_cast<std::int64_t>(TQuarn_End64::kSize);
    stored = q_.End64Header.CentralOffset();
    d = stored > static_cast<std::uint64_t>(e) ? -1 : static_cast<std::int64_t>(stored);
    have_size = false;
  } else {
    c = e + static_cast<std::int64_t>(TEnd::kSize);
    q_.EndHeader.Assign(std::span<const std::uint8_t>(&win[i], TEnd::kSize));
    if (q_.HeadFlag.Contains(htLocator))
      q_.Zip64Locator.Assign(std::span<const std::uint8_t>(&win[i - TWZipLocator::kSize], TWZipLocator::kSize));
    if (q_.HeadFlag.Contains(htEnding64)) {
      const std::size_t at = i - TWZipLocator::kSize - TWZip_END64::kSize;
      q_.Zip64EndHeader.Assign(std::span<const std::uint8_t>(&win[at], TWZip_END64::kSize));
      cd_size = q_.Zip64EndHeader.CentralSize();
      stored = q_.Zip64EndHeader.CentralOffset();
      const std::int64_t end64_pos = win_pos + static_cast<std::int64_t>(at);
      d = cd_size > static_cast<std::uint64_t>(end64_pos) ? -1 : end64_pos - static_cast<std::int64_t>(cd_size);
    } else {
      cd_size = q_.EndHeader.CentralSize();
      stored = q_.EndHeader.CentralOffset();
      d = cd_size > static_cast<std::uint64_t>(e) ? -1 : e - static_cast<std::int64_t>(cd_size);
    }
  }

  if (TMainCommentStream* comment = q_.ArchiveComment) {
    comment->EndSignature = sig;
    comment->CentralDirPos = d;
    comment->EndRecordPos = e;
    if (size > c) {
      try {
        src_.Stream().Seek(c, soBeginning);
        comment->CopyFrom(src_.Stream(), size - c);
      } catch (const EStreamError&) {
        // A comment that cannot be read whole is no reason to give up the directory.
      }
    }
  }

  // The central header at d, or at the ending record less the directory's size.
  auto read_central = [&](std::int64_t pos) {
    return pos >= 0 && Read(pos, q_.CentralHeader.data(), TCentral::kSize) == TCentral::kSize;
  };
  bool enc_central = false;
  auto is_central = [&] {
    return TRegisterQuarn::VerSig(q_.CentralHeader.Signature(), htCentral, enc_central) == htCentral;
  };
  const std::int64_t fallback = have_size && cd_size <= static_cast<std::uint64_t>(e)
                                    ? e - static_cast<std::int64_t>(cd_size)
                                    : -1;
  bool found = false;
  if (!read_central(d)) {
    d = fallback;
    if (!read_central(d)) return 0;
  }
  if (is_central()) {
    found = true;
  } else if (fallback >= 0 && fallback != d) {
    d = fallback;
    if (!read_central(d)) return 0;
    found = is_central();
  }

  if (found) {
    // All ones stands for the ZIP64 record's offset; zip writing -fz to a pipe leaves that record
    // out, and the directory's offset is then the place where it lies.
    if (!end64 && !q_.HeadFlag.Contains(htEnding64) && stored == 0xFFFFFFFFu) stored = static_cast<std::uint64_t>(d);
    // The last volume of a split set: its offsets count on the disks its records name, so this
    // file tells no shift (zip --out -s even places a directory that begins this volume at the
    // end of the one before).
    const bool split = !end64 && q_.EndHeader.ThisDisk() > 0;
    // Stored offsets count from the archive's own start; the shift is what lies in front of it.
    q_.OffsetShift = split ? 0 : d - static_cast<std::int64_t>(stored);
    q_.HeadFlag.Include(htCentral);
    if (enc_central) {
      q_.DecodeHeader(std::span<std::uint8_t>(q_.CentralHeader.data(), TCentral::kSize), htCentral);
      bool dummy = false;
      if (TRegisterQuarn::VerSig(q_.CentralHeader.Signature(), htCentral, dummy) != htCentral) {
        q_.RaiseErrorStr(q_.ArchiveFile_, "", "0", msg::BadFileHeader);
        return -1;
      }
    }
    const std::int64_t local = CentralLocalOffset(d);
    if (!split && (local < 0 || local > size)) {
      q_.RaiseErrorStr(q_.ArchiveFile_, "", "0", msg::BadFileHeader);
      return -1;
    }
    q_.LocalHeader.Clear();
    bool enc = false;
    if (Read(local, q_.LocalHeader.data(), TLocal::kSize) == TLocal::kSize &&
        TRegisterQuarn::VerSig(q_.LocalHeader.Signature(), htLocal, enc) == htLocal)
      q_.HeadFlag.Include(htLocal);
    return d;
  }

  q_.OffsetShift = 0;
  // No central directory: the first local header from the start, in up to 4 blocks.
  std::int64_t result = -1;
  const std::size_t block_size = want;
  std::vector<std::uint8_t> buf(block_size);
  for (int block = 0; block < 4; ++block) {
    const std::int64_t base = block * static_cast<std::int64_t>(block_size);
    const std::size_t got = Read(base, buf.data(), block_size);
    if (got == 0) return result;
    result = -1;
    for (std::size_t j = 0; j + 4 <= got; ++j) {
      bool enc = false;
      // A plain local header is checked like a byte-search hit; an enciphered one cannot be.
      if (buf[j] == 0x50 && TRegisterQuarn::VerSig(GetU32(&buf[j]), htLocal, enc) == htLocal &&
          (enc || IsZipLocalHeader(base + static_cast<std::int64_t>(j)))) {
        q_.HeadFlag = THeaderTypeState{htLocal};
        return base + static_cast<std::int64_t>(j);
      }
    }
  }
  return result;
}

std::int64_t Detector::CentralLocalOffset(std::int64_t central_pos) {
  const TCentral& ch = q_.CentralHeader;
  std::int64_t offset = ch.LocalHeaderOffset();
  if (ch.LocalHeaderOffset() == 0xFFFFFFFFu) {
    // The ZIP64 field lists the values whose 32-bit fields are full: uncompressed size,
    // compressed size, then the offset.
    std::vector<std::uint8_t> extra(ch.ExtraLength());
    const std::int64_t at = central_pos + static_cast<std::int64_t>(TCentral::kSize) + ch.NameLength();
    const std::size_t got = Read(at, extra.data(), extra.size());
    for (std::size_t p = 0; p + 4 <= got;) {
      const std::uint16_t id = GetU16(&extra[p]);
      const std::size_t len = GetU16(&extra[p + 2]);
      const std::size_t data = p + 4;
      if (data + len > got) break;
      if (id == extra_id::kZip64) {
        std::size_t q = data;
        if (ch.UncompressedSize() == 0xFFFFFFFFu) q += 8;
        if (ch.CompressedSize() == 0xFFFFFFFFu) q += 8;
        if (q + 8 <= data + len) {
          const std::uint64_t v = GetU64(&extra[q]);
          offset = v > static_cast<std::uint64_t>(INT64_MAX / 2) ? -1 : static_cast<std::int64_t>(v);
        }
        break;
      }
      p = data + len;
    }
  }
  return offset < 0 ? -1 : offset + q_.OffsetShift;
}

std::int64_t Detector::ByteSearch(TArcType& kind, std::int64_t start) {
  kind = atNA;
  const std::int64_t size = q_.ArchiveSize;
  if (start >= size) return 0;
  std::vector<std::uint8_t> buf(kWindow);
  try {
    for (int block = 0; block < 11; ++block) {
      const std::int64_t base = start + block * static_cast<std::int64_t>(kWindow);
      const std::size_t got = Read(base, buf.data(), kWindow);
      if (got == 0) return 0;
      const std::uint8_t* b = buf.data();
      for (std::size_t j = 0; j < got; ++j) {
        const std::int64_t pos = base + static_cast<std::int64_t>(j);
        auto has = [&](std::size_t count) { return j + count <= got; };
        std::int64_t hit = -1;
        TArcType exe_kind = atNA, plain_kind = atNA;
        switch (b[j]) {
          case 0x2A:  // "**ACE" seven bytes into an ACE header
            if (pos + 5 < size && has(5) && b[j + 1] == 0x2A && b[j + 2] == 'A' && b[j + 3] == 'C' &&
                b[j + 4] == 'E' && pos >= 7 && IsAceMainHeader(pos - 7)) {
              hit = pos - 7;
              exe_kind = atAceExe;
              plain_kind = atAce;
            }
            break;
          case 0x4D:
            if (pos + 5 < size && has(8) && GetU32(b + j) == 0x4643534D && GetU32(b + j + 4) == 0) {
              // A cabinet at the very start was the probe's business; from 0 this is no hit.
              if (start == 0) {
                j = got;
                continue;
              }
              hit = pos;
              exe_kind = atCabExe;
              plain_kind = atCab;
            }
            break;
          case 0x42:
            if (has(8) && GetU32(b + j) == 0x07054842 && GetU32(b + j + 4) != 0x84C3940F) {
              hit = pos;
              exe_kind = atBhExe;
              plain_kind = atBh;
            }
            break;
          case 0x50:
            if (has(8) && GetU32(b + j) == zipsig::kLocal && GetU32(b + j + 4) != 0x003D0B74 &&
                IsZipLocalHeader(pos)) {
              hit = pos;
              kind = start > 0 ? atZipExe : atZip;
              const std::int64_t r = GetCentralDirOffset();
              if (r == -1) kind = atUnsupported;
              else q_.OffsetStart = r;
              // The ZIP readers start from the central directory when there is one; the first
              // local header serves only an archive without one.
              if (r > 0 && q_.HeadFlag.Contains(htCentral)) return r;
              if (hit != 0) return hit;
              j = got;
              continue;
            }
            break;
          case 0x52:
            if (has(4) && GetU32(b + j) == 0x21726152 && IsRarMarker(pos)) {
              hit = pos;
              exe_kind = atRarExe;
              plain_kind = atRar;
            }
            break;
          case 0x60:
            if (has(4) && b[j + 1] == 0xEA) {
              const std::size_t h = GetU16(b + j + 2);
              const std::size_t next = j + h + 10;
              if (next < kWindow && next + 2 <= got && b[next] == 0x60 && b[next + 1] == 0xEA) {
                hit = pos;
                exe_kind = atArjExe;
                plain_kind = atArj;
              }
            }
            break;
          case 0x2D:  // "-lh?-" two bytes into an LHA header
            if (pos + 5 < size && has(5) && b[j + 1] == 0x6C && b[j + 2] == 0x68 && b[j + 4] == 0x2D && pos >= 2 &&
                IsLhaHeader(pos - 2)) {
              hit = pos - 2;
              exe_kind = atLhaExe;
              plain_kind = atLha;
            }
            break;
          default:
            break;
        }
        if (hit < 0) continue;
        kind = hit != 0 ? exe_kind : plain_kind;
        if (hit != 0) return hit;
        j = got;  // a hit at 0 sets the kind; the search goes on with the next block
      }
    }
  } catch (...) {
    kind = atUnsupported;
    return 0;
  }
  return 0;
}

TArcType TRegisterQuarn::GetArcType(TStream32& stream) {
  StreamSource src(stream);
  return Detector(*this, src).Run();
}

std::int64_t TRegisterQuarn::GetCentralDirOffset(TStream32& stream) {
  StreamSource src(stream);
  return Detector(*this, src).GetCentralDirOffset();
}

TArcType TRegisterQuarn::IsSFXZipped(TStream32& stream) {
  StreamSource src(stream);
  ArchiveSize = src.Size();
  return Detector(*this, src).IsSFXZipped();
}

std::int64_t TRegisterQuarn::doByteSearch(TStream32& stream, TArcType& kind, std::int64_t start) {
  StreamSource src(stream);
  ArchiveSize = src.Size();
  return Detector(*this, src).ByteSearch(kind, start);
}

}  // namespace kavelin::archive

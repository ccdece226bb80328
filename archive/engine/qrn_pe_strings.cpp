#include "archive/engine/qrn_pe_strings.h"

#include <array>
#include <vector>

#include "archive/engine/qrn_zip_records.h"
#include "platform/codepage.h"

namespace kavelin::archive {
namespace {

// DOS header: e_lfanew at 0x3C. At e_lfanew: "PE\0\0", the COFF header (20 bytes: section count
// at +2, optional-header size at +16), then the optional header: magic 0x10B (PE32) with the
// directory count at +92 and the directories at +96, or 0x20B (PE32+) at +108 and +112. Section
// headers (40 bytes each) follow the optional header: virtual size +8, virtual address +12, raw
// size +16, raw offset +20. The resource tree: directories of 16 bytes (named entries at +12, id
// entries at +14) followed by 8-byte entries (id, offset; high bit set: a subdirectory), and
// 16-byte data entries (RVA, size). String table: block (id / 16 + 1) holds 16 strings, each a
// 16-bit length and that many UTF-16 units.
constexpr std::uint32_t kPeOffsetField = 0x3C;
constexpr std::uint32_t kRtString = 6;
constexpr int kMaxEntries = 4096;

struct Section {
  std::uint32_t va, vsize, raw_offset, raw_size;
};

class PeImage {
 public:
  explicit PeImage(ArchiveSource& src) : src_(src), size_(src.Size()) {}

  bool Open() {
    std::uint8_t b[4];
    if (!Read(kPeOffsetField, b, 4)) return false;
    const std::uint32_t pe = GetU32(b);
    std::uint8_t coff[24];
    if (!Read(pe, coff, sizeof coff) || GetU32(coff) != 0x00004550) return false;
    const std::uint16_t sections = GetU16(coff + 6);
    const std::uint16_t opt_size = GetU16(coff + 20);
    const std::int64_t opt = static_cast<std::int64_t>(pe) + 24;
    std::uint8_t magic[2];
    if (!Read(opt, magic, 2)) return false;
    std::int64_t count_at, dirs_at;
    if (GetU16(magic) == 0x10B) {
      count_at = opt + 92;
      dirs_at = opt + 96;
    } else if (GetU16(magic) == 0x20B) {
      count_at = opt + 108;
      dirs_at = opt + 112;
    } else {
      return false;
    }
    std::uint8_t n[4];
    if (!Read(count_at, n, 4) || GetU32(n) < 3) return false;
    std::uint8_t dir[8];
    if (!Read(dirs_at + 2 * 8, dir, 8)) return false;
    resource_rva_ = GetU32(dir);
    if (resource_rva_ == 0) return false;
    for (std::uint16_t i = 0; i < sections && i < 96; ++i) {
      std::uint8_t s[40];
      if (!Read(opt + opt_size + 40LL * i, s, 40)) return false;
      sections_.push_back({GetU32(s + 12), GetU32(s + 8), GetU32(s + 20), GetU32(s + 16)});
    }
    return ToOffset(resource_rva_, 16).has_value();
  }

  // The block of the string table that holds `id`, as UTF-16 units.
  std::optional<std::u16string> String(std::uint32_t id) {
    const auto type_dir = Child(0, kRtString);
    if (!type_dir || !type_dir->second) return std::nullopt;
    const auto block_dir = Child(type_dir->first, id / 16 + 1);
    if (!block_dir || !block_dir->second) return std::nullopt;
    // The first language of the block.
    const auto lang = FirstChild(block_dir->first);
    if (!lang || lang->second) return std::nullopt;
    std::uint8_t data[8];
    if (!ReadResource(lang->first, data, 8)) return std::nullopt;
    const std::uint32_t rva = GetU32(data), size = GetU32(data + 4);
    const auto at = ToOffset(rva, size);
    if (!at) return std::nullopt;
    std::int64_t pos = *at;
    const std::int64_t end = *at + size;
    for (std::uint32_t i = 0; i < 16; ++i) {
      std::uint8_t len_bytes[2];
      if (pos + 2 > end || !Read(pos, len_bytes, 2)) return std::nullopt;
      const std::uint16_t len = GetU16(len_bytes);
      pos += 2;
      if (pos + 2LL * len > end) return std::nullopt;
      if (i == id % 16) {
        std::vector<std::uint8_t> units(2u * len);
        if (len && !Read(pos, units.data(), units.size())) return std::nullopt;
        std::u16string s;
        for (std::uint16_t k = 0; k < len; ++k) s.push_back(static_cast<char16_t>(GetU16(units.data() + 2 * k)));
        return s;
      }
      pos += 2LL * len;
    }
    return std::nullopt;
  }

 private:
  bool Read(std::int64_t pos, void* buf, std::size_t n) {
    return pos >= 0 && pos + static_cast<std::int64_t>(n) <= size_ && src_.ReadAt(pos, buf, n) == n;
  }
  std::optional<std::int64_t> ToOffset(std::uint32_t rva, std::uint32_t len) const {
    for (const Section& s : sections_) {
      const std::uint64_t span = s.vsize > s.raw_size ? s.vsize : s.raw_size;
      if (rva >= s.va && static_cast<std::uint64_t>(rva) - s.va < span) {
        const std::uint64_t delta = rva - s.va;
        if (delta + len > s.raw_size) return std::nullopt;
        return static_cast<std::int64_t>(s.raw_offset + delta);
      }
    }
    return std::nullopt;
  }
  // Resource offsets count from the start of the resource tree.
  bool ReadResource(std::uint32_t offset, void* buf, std::size_t n) {
    const auto at = ToOffset(resource_rva_ + offset, static_cast<std::uint32_t>(n));
    return at && Read(*at, buf, n);
  }
  // (offset of the entry's target, is a subdirectory) for the id entry `id` of a directory.
  std::optional<std::pair<std::uint32_t, bool>> Child(std::uint32_t dir, std::uint32_t id) {
    return Find(dir, [id](std::uint32_t name) { return name == id; });
  }
  std::optional<std::pair<std::uint32_t, bool>> FirstChild(std::uint32_t dir) {
    return Find(dir, [](std::uint32_t) { return true; });
  }
  template <class Match>
  std::optional<std::pair<std::uint32_t, bool>> Find(std::uint32_t dir, Match match) {
    std::uint8_t head[16];
    if (!ReadResource(dir, head, 16)) return std::nullopt;
    const int count = GetU16(head + 12) + GetU16(head + 14);
    for (int i = 0; i < count && i < kMaxEntries; ++i) {
      std::uint8_t e[8];
      if (!ReadResource(dir + 16 + 8u * static_cast<std::uint32_t>(i), e, 8)) return std::nullopt;
      const std::uint32_t name = GetU32(e), target = GetU32(e + 4);
      if (name & 0x80000000u) continue;  // a named entry
      if (match(name)) {
        const std::uint32_t offset = target & 0x7FFFFFFFu;
        // A subdirectory pointing back at or before its parent would loop.
        if ((target & 0x80000000u) && offset <= dir) return std::nullopt;
        return std::make_pair(offset, (target & 0x80000000u) != 0);
      }
    }
    return std::nullopt;
  }

  ArchiveSource& src_;
  std::int64_t size_;
  std::uint32_t resource_rva_ = 0;
  std::vector<Section> sections_;
};

}  // namespace

std::optional<std::string> ReadPeString(ArchiveSource& src, std::uint32_t id, std::size_t max_chars) {
  PeImage image(src);
  if (!image.Open()) return std::nullopt;
  auto s = image.String(id);
  if (!s) return std::nullopt;
  if (s->size() > max_chars) s->resize(max_chars);
  return codepage::Utf16ToAnsi(*s);
}

}  // namespace kavelin::archive

/*
 * Parses the headers and section table of a PE file once, in the constructor, and answers later
 * lookups from the stored results. The three steps run in a fixed order: ReadHeaders finds where
 * the section table starts and how many entries it claims, ReadSections copies the entries, and
 * BuildRvaIndex turns them into sorted address segments. A failed check ends its step early and
 * keeps what was stored before it, so a cut file gives a partial image instead of an error.
 * Directory and RVA string lookups go through the segments to a file offset, and the checked
 * readers take over from there.
 */
#include "app/pe/pe_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

namespace kavelin::pe {
namespace {

// File header fields, from the end of the signature.
constexpr std::uint64_t kFhMachine = 0;
constexpr std::uint64_t kFhNumberOfSections = 2;
constexpr std::uint64_t kFhTimeDateStamp = 4;
constexpr std::uint64_t kFhPointerToSymbolTable = 8;
constexpr std::uint64_t kFhNumberOfSymbols = 12;
constexpr std::uint64_t kFhSizeOfOptionalHeader = 16;
constexpr std::uint64_t kFhCharacteristics = 18;

// Optional header fields shared by both layouts.
constexpr std::uint64_t kOhMagic = 0;
constexpr std::uint64_t kOhAddressOfEntryPoint = 16;
constexpr std::uint64_t kOhBaseOfCode = 20;
constexpr std::uint64_t kOhSectionAlignment = 32;
constexpr std::uint64_t kOhFileAlignment = 36;
constexpr std::uint64_t kOhSizeOfImage = 56;
constexpr std::uint64_t kOhSizeOfHeaders = 60;
constexpr std::uint64_t kOhCheckSum = 64;
constexpr std::uint64_t kOhSubsystem = 68;
constexpr std::uint64_t kOhDllCharacteristics = 70;
// PE32 only.
constexpr std::uint64_t kOh32BaseOfData = 24;
constexpr std::uint64_t kOh32ImageBase = 28;
constexpr std::uint64_t kOh32NumberOfRvaAndSizes = 92;
constexpr std::uint64_t kOh32DataDirectory = 96;
// PE32+ only.
constexpr std::uint64_t kOh64ImageBase = 24;
constexpr std::uint64_t kOh64NumberOfRvaAndSizes = 108;
constexpr std::uint64_t kOh64DataDirectory = 112;

// Section header fields.
constexpr std::uint64_t kShName = 0;
constexpr std::uint64_t kShNameSize = 8;
constexpr std::uint64_t kShVirtualSize = 8;
constexpr std::uint64_t kShVirtualAddress = 12;
constexpr std::uint64_t kShSizeOfRawData = 16;
constexpr std::uint64_t kShPointerToRawData = 20;
constexpr std::uint64_t kShCharacteristics = 36;

}  // namespace

PeImage::PeImage(std::string_view bytes) : bytes_(bytes) {
  ReadHeaders();
  ReadSections();
  BuildRvaIndex();
}

// In a 10-byte file Has(8, 2) holds, as 2 <= 10 - 8, and Has(9, 2) does not. An empty range at the
// very end counts as inside.
bool PeImage::Has(std::uint64_t offset, std::uint64_t size) const {
  // Written so that no sum can wrap: offset and size both come from the file.
  return offset <= bytes_.size() && size <= bytes_.size() - offset;
}

std::optional<std::uint16_t> PeImage::U16(std::uint64_t offset) const {
  if (!Has(offset, 2)) return std::nullopt;
  // Reading through unsigned char keeps bytes of 0x80 and above from being sign-extended, and
  // joining single bytes works at unaligned offsets and on a host of either byte order.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::optional<std::uint32_t> PeImage::U32(std::uint64_t offset) const {
  if (!Has(offset, 4)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
  // Each byte is widened before its shift, since a promoted int could not hold a top byte of 0x80
  // or more shifted by 24.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<std::uint64_t> PeImage::U64(std::uint64_t offset) const {
  auto low = U32(offset);
  // For the last four offset values the addition would wrap round to the start of the file, so the
  // high half counts as missing there.
  auto high = offset <= UINT64_MAX - 4 ? U32(offset + 4) : std::nullopt;
  if (!low || !high) return std::nullopt;
  return static_cast<std::uint64_t>(*high) << 32 | *low;
}

std::optional<std::string> PeImage::String(std::uint64_t offset) const {
  if (offset >= bytes_.size()) return std::nullopt;
  const std::size_t avail = bytes_.size() - offset;
  const std::size_t scan = std::min(avail, kMaxStringLength);
  const char* start = bytes_.data() + offset;
  const void* zero = std::memchr(start, 0, scan);
  if (zero) return std::string(start, static_cast<const char*>(zero) - start);
  // No zero byte was found: a full window means the string is too long and is cut, a shorter one
  // that the file ran out.
  if (scan == kMaxStringLength) return std::string(start, scan);
  return std::nullopt;
}

// Only the first byte's RVA is mapped; the rest of the string is read from the bytes that follow
// it in the file, without regard to where the section ends.
std::optional<std::string> PeImage::StringAtRva(std::uint64_t rva) const {
  auto offset = RvaToPointer(rva);
  if (!offset) return std::nullopt;
  return String(*offset);
}

void PeImage::ReadHeaders() {
  if (bytes_.size() < 2 || bytes_[0] != 'M' || bytes_[1] != 'Z') return;
  auto lfanew = U32(kLfanewOffset);
  if (!lfanew || !Has(*lfanew, kSignatureSize)) return;
  if (std::memcmp(bytes_.data() + *lfanew, "PE\0\0", 4) != 0) return;
  // Stored before the file header is checked, so IsPeImage() can be true while GetPeFileHeader()
  // is empty.
  nt_headers_ = *lfanew;

  const std::uint64_t fh = *lfanew + kSignatureSize;
  if (!Has(fh, kFileHeaderSize)) return;
  FileHeader f;
  // The check above covers all 20 bytes, so these reads can be dereferenced without testing each
  // one.
  f.Machine = *U16(fh + kFhMachine);
  f.NumberOfSections = *U16(fh + kFhNumberOfSections);
  f.TimeDateStamp = *U32(fh + kFhTimeDateStamp);
  f.PointerToSymbolTable = *U32(fh + kFhPointerToSymbolTable);
  f.NumberOfSymbols = *U32(fh + kFhNumberOfSymbols);
  f.SizeOfOptionalHeader = *U16(fh + kFhSizeOfOptionalHeader);
  f.Characteristics = *U16(fh + kFhCharacteristics);
  file_header_ = f;

  const std::uint64_t oh = fh + kFileHeaderSize;
  // Set before the optional header is looked at, so the sections can be read even when that header
  // is rejected. With e_lfanew 0x80 the file header is at 0x84 and the optional header at 0x98; a
  // SizeOfOptionalHeader of 0xE0 then puts the first section header at 0x178.
  first_section_ = oh + f.SizeOfOptionalHeader;
  auto magic = U16(oh + kOhMagic);
  if (!magic) return;
  // Any magic but PE32+'s is read in the PE32 layout, as the loader's first look does.
  const bool plus = *magic == kMagicPe32Plus;
  const std::uint64_t fixed = plus ? kOh64DataDirectory : kOh32DataDirectory;
  // The header with its 16 directory entries (224 bytes, 240 for PE32+) lies whole in the file,
  // or it is not read at all: no block of zeros stands for bytes the file does not have.
  if (!Has(oh, fixed + kDirectoryCount * kDataDirectoryEntrySize)) return;
  OptionalHeader o;
  o.Magic = *magic;
  o.pe32_plus = plus;
  o.AddressOfEntryPoint = *U32(oh + kOhAddressOfEntryPoint);
  o.BaseOfCode = *U32(oh + kOhBaseOfCode);
  if (plus) {
    o.ImageBase = *U64(oh + kOh64ImageBase);
  } else {
    o.BaseOfData = *U32(oh + kOh32BaseOfData);
    o.ImageBase = *U32(oh + kOh32ImageBase);
  }
  o.SectionAlignment = *U32(oh + kOhSectionAlignment);
  o.FileAlignment = *U32(oh + kOhFileAlignment);
  o.SizeOfImage = *U32(oh + kOhSizeOfImage);
  o.SizeOfHeaders = *U32(oh + kOhSizeOfHeaders);
  o.CheckSum = *U32(oh + kOhCheckSum);
  o.Subsystem = *U16(oh + kOhSubsystem);
  o.DllCharacteristics = *U16(oh + kOhDllCharacteristics);
  o.NumberOfRvaAndSizes = *U32(oh + (plus ? kOh64NumberOfRvaAndSizes : kOh32NumberOfRvaAndSizes));
  const std::uint64_t dirs = oh + fixed;
  // A NumberOfRvaAndSizes above 16 is stored as found, but the loop stops at the array's end.
  for (int i = 0; i < kDirectoryCount && static_cast<std::uint32_t>(i) < o.NumberOfRvaAndSizes; ++i) {
    const std::uint64_t entry = dirs + static_cast<std::uint64_t>(i) * kDataDirectoryEntrySize;
    if (!Has(entry, kDataDirectoryEntrySize)) break;
    o.DataDirectory[i].VirtualAddress = *U32(entry);
    o.DataDirectory[i].Size = *U32(entry + 4);
  }
  // Assigned last, so a header that fails a check above is absent rather than half filled.
  optional_header_ = o;
}

void PeImage::ReadSections() {
  // Without a file header there is no section count, and first_section_ is still 0.
  if (!file_header_) return;
  const std::uint64_t count = file_header_->NumberOfSections;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = first_section_ + i * kSectionHeaderSize;
    // Later headers lie at higher offsets, so once one does not fit, none after it can.
    if (!Has(at, kSectionHeaderSize)) break;
    SectionHeader s;
    const char* name = bytes_.data() + at + kShName;
    // A name that fills all 8 bytes has no terminator, so the length must be bounded by the field.
    s.Name.assign(name, strnlen(name, kShNameSize));
    s.VirtualSize = *U32(at + kShVirtualSize);
    s.VirtualAddress = *U32(at + kShVirtualAddress);
    s.SizeOfRawData = *U32(at + kShSizeOfRawData);
    s.PointerToRawData = *U32(at + kShPointerToRawData);
    s.Characteristics = *U32(at + kShCharacteristics);
    sections_.push_back(std::move(s));
  }
}

// Example: section 0 covers [0x2000, 0x3000) and section 1 covers [0x1000, 0x4000). The bounds
// 0x1000, 0x2000, 0x3000 and 0x4000 get the owners 1, 0, 1 and kNoSection.
void PeImage::BuildRvaIndex() {
  // Sections may overlap (a hostile file can make all of them do), and the first one in table
  // order wins. Sweep the ranges' boundaries in address order with a heap of the ranges that are
  // open, smallest table index on top; expired ranges leave the heap when they reach the top.
  struct Range {
    std::uint64_t begin, end;
    std::uint32_t index;
  };
  std::vector<Range> ranges;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const SectionHeader& s = sections_[i];
    // A section without raw data has no file bytes to map to, so it must not claim addresses from
    // later sections.
    if (s.SizeOfRawData == 0) continue;
    // The end is summed in 64 bits, since address plus size can exceed 32. The table index is kept
    // because the sort below loses the table order that decides overlaps.
    ranges.push_back({s.VirtualAddress, std::uint64_t{s.VirtualAddress} + s.SizeOfRawData,
                      static_cast<std::uint32_t>(i)});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<std::uint64_t> bounds;
  bounds.reserve(ranges.size() * 2);
  for (const Range& r : ranges) {
    bounds.push_back(r.begin);
    bounds.push_back(r.end);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  using Open = std::pair<std::uint32_t, std::uint64_t>;  // table index, end
  std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
  std::size_t next = 0;
  for (std::uint64_t at : bounds) {
    // All ranges starting at this address are opened before the owner is chosen, so their order
    // among equal starts in the sort does not matter.
    while (next < ranges.size() && ranges[next].begin <= at) {
      open.push({ranges[next].index, ranges[next].end});
      ++next;
    }
    while (!open.empty() && open.top().second <= at) open.pop();
    const std::uint32_t owner = open.empty() ? kNoSection : open.top().first;
    // A boundary that leaves the owner unchanged adds no segment, so neighbouring segments differ
    // in owner. At the last boundary all ranges have expired, so the final segment belongs to
    // kNoSection and addresses beyond the sections map nowhere.
    if (!segment_owner_.empty() && segment_owner_.back() == owner) continue;
    segment_start_.push_back(at);
    segment_owner_.push_back(owner);
  }
}

std::optional<std::uint64_t> PeImage::RvaToPointer(std::uint64_t rva) const {
  // Finds the first segment starting after `rva`; the one before it holds the address. If there is
  // none before it, the address lies below all mapped sections or the index is empty.
  auto it = std::upper_bound(segment_start_.begin(), segment_start_.end(), rva);
  if (it == segment_start_.begin()) return std::nullopt;
  const std::uint32_t owner = segment_owner_[static_cast<std::size_t>(it - segment_start_.begin()) - 1];
  if (owner == kNoSection) return std::nullopt;
  const SectionHeader& s = sections_[owner];
  // The subtraction cannot go negative, as an owner's segments start at or after its
  // VirtualAddress. With VirtualAddress 0x1000 and PointerToRawData 0x400, RVA 0x1234 gives 0x634.
  return std::uint64_t{s.PointerToRawData} + (rva - s.VirtualAddress);
}

DataDirectory PeImage::Directory(int n) const {
  // A missing header or an index out of range gives a zeroed entry, which GetDirectoryData then
  // reports as no data.
  if (!optional_header_ || n < 0 || n >= kDirectoryCount) return {};
  return optional_header_->DataDirectory[n];
}

std::optional<std::uint64_t> PeImage::GetDirectoryData(int n) const {
  const DataDirectory d = Directory(n);
  if (d.VirtualAddress == 0) return std::nullopt;
  return RvaToPointer(d.VirtualAddress);
}

}  // namespace kavelin::pe

// A PE image held in memory: its headers, its section table and the RVA-to-file-offset mapping.
//
// Nothing here trusts the file: every offset, RVA and count is checked in 64-bit arithmetic
// against the bytes present before anything is read, and a record that is not wholly inside the
// file is simply not there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::pe {

// The layouts, all little-endian.
//
// DOS header:    +0 "MZ" ... +0x3C e_lfanew (32 bits): file offset of the signature "PE\0\0".
// File header:   20 bytes right after the signature.
//   +0 Machine(16)  +2 NumberOfSections(16)  +4 TimeDateStamp  +8 PointerToSymbolTable
//   +12 NumberOfSymbols  +16 SizeOfOptionalHeader(16)  +18 Characteristics(16)
// Optional header right after the file header; PE32 (magic 0x10B) and PE32+ (0x20B) differ from
// offset 24 on:
//   PE32:  +16 AddressOfEntryPoint +20 BaseOfCode +24 BaseOfData +28 ImageBase(32)
//          +92 NumberOfRvaAndSizes +96 data directories
//   PE32+: +16 AddressOfEntryPoint +20 BaseOfCode +24 ImageBase(64)
//          +108 NumberOfRvaAndSizes +112 data directories
//   both:  +32 SectionAlignment +36 FileAlignment +56 SizeOfImage +60 SizeOfHeaders
//          +64 CheckSum +68 Subsystem(16) +70 DllCharacteristics(16)
// Data directory entry: 8 bytes, +0 VirtualAddress, +4 Size.
// Section header: 40 bytes, at the optional header's start plus SizeOfOptionalHeader.
//   +0 Name[8]  +8 VirtualSize  +12 VirtualAddress  +16 SizeOfRawData  +20 PointerToRawData
//   +36 Characteristics
inline constexpr std::uint64_t kLfanewOffset = 0x3C;
inline constexpr std::uint64_t kDosHeaderSize = 0x40;
inline constexpr std::uint64_t kSignatureSize = 4;
inline constexpr std::uint64_t kFileHeaderSize = 20;
inline constexpr std::uint64_t kSectionHeaderSize = 40;
inline constexpr std::uint64_t kDataDirectoryEntrySize = 8;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
inline constexpr int kDirectoryCount = 16;
inline constexpr int kExportDirectory = 0;
inline constexpr int kImportDirectory = 1;

struct FileHeader {
  std::uint16_t Machine = 0;
  std::uint16_t NumberOfSections = 0;
  std::uint32_t TimeDateStamp = 0;
  std::uint32_t PointerToSymbolTable = 0;
  std::uint32_t NumberOfSymbols = 0;
  std::uint16_t SizeOfOptionalHeader = 0;
  std::uint16_t Characteristics = 0;
};

struct DataDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

struct OptionalHeader {
  std::uint16_t Magic = 0;
  bool pe32_plus = false;  // read in the PE32+ layout; there is no BaseOfData then
  std::uint32_t AddressOfEntryPoint = 0;
  std::uint32_t BaseOfCode = 0;
  std::uint32_t BaseOfData = 0;
  std::uint64_t ImageBase = 0;
  std::uint32_t SectionAlignment = 0;
  std::uint32_t FileAlignment = 0;
  std::uint32_t SizeOfImage = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t CheckSum = 0;
  std::uint16_t Subsystem = 0;
  std::uint16_t DllCharacteristics = 0;
  std::uint32_t NumberOfRvaAndSizes = 0;
  // Entries at or beyond NumberOfRvaAndSizes, or not in the file, are zero.
  std::array<pe::DataDirectory, kDirectoryCount> DataDirectory{};
};

struct SectionHeader {
  std::string Name;  // the 8-byte field up to its first zero byte
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
  std::uint32_t Characteristics = 0;
};

class PeImage {
 public:
  // `bytes` must outlive the image.
  explicit PeImage(std::string_view bytes);

  // "MZ" at 0 and "PE\0\0" at the offset found at 0x3C.
  bool IsPeImage() const { return nt_headers_.has_value(); }
  // File offset of the signature.
  std::optional<std::uint64_t> GetNtHeaders() const { return nt_headers_; }
  const std::optional<FileHeader>& GetPeFileHeader() const { return file_header_; }
  const std::optional<OptionalHeader>& GetPeOptionalHeader() const { return optional_header_; }
  bool IsPe32Plus() const { return optional_header_ && optional_header_->pe32_plus; }
  // File offset of the first section header (valid when the file header is there).
  std::uint64_t GetFirstSectionHeader() const { return first_section_; }
  // The section headers that lie wholly inside the file, in table order; the walk stops at the
  // first one that does not.
  const std::vector<SectionHeader>& Sections() const { return sections_; }
  // True when fewer headers than NumberOfSections could be read.
  bool SectionTableCut() const { return file_header_ && sections_.size() < file_header_->NumberOfSections; }

  // The file offset of an RVA: through the first section in table order whose
  // [VirtualAddress, VirtualAddress + SizeOfRawData) holds it; none when no section does. The
  // offset may lie at or past the end of the file: the reads below check that.
  std::optional<std::uint64_t> RvaToPointer(std::uint64_t rva) const;
  // The file offset of directory entry n's data; none when its address is 0 or maps nowhere.
  std::optional<std::uint64_t> GetDirectoryData(int n) const;
  DataDirectory Directory(int n) const;

  // Checked reads at file offsets: none unless the whole value lies inside the file.
  bool Has(std::uint64_t offset, std::uint64_t size) const;
  std::optional<std::uint16_t> U16(std::uint64_t offset) const;
  std::optional<std::uint32_t> U32(std::uint64_t offset) const;
  std::optional<std::uint64_t> U64(std::uint64_t offset) const;
  // The zero-terminated string at a file offset; one longer than kMaxStringLength is cut there.
  // None when the file ends before its zero byte.
  std::optional<std::string> String(std::uint64_t offset) const;
  // The same at an RVA; none when it maps nowhere or runs out of the file.
  std::optional<std::string> StringAtRva(std::uint64_t rva) const;

  std::uint64_t size() const { return bytes_.size(); }

  // Names longer than this are cut: real symbols, even decorated C++ ones, stay far below it as
  // a rule, and it bounds the report of a file whose many entries all point at one endless string.
  static constexpr std::size_t kMaxStringLength = 4096;

 private:
  void ReadHeaders();
  void ReadSections();
  void BuildRvaIndex();

  std::string_view bytes_;
  std::optional<std::uint64_t> nt_headers_;
  std::optional<FileHeader> file_header_;
  std::optional<OptionalHeader> optional_header_;
  std::uint64_t first_section_ = 0;
  std::vector<SectionHeader> sections_;
  // RVA index: segment k is [segment_start_[k], segment_start_[k + 1]) and belongs to section
  // segment_owner_[k] (kNoSection when none holds it). Built once, so that a file with tens of
  // thousands of sections still maps each RVA in logarithmic time.
  static constexpr std::uint32_t kNoSection = 0xFFFFFFFF;
  std::vector<std::uint64_t> segment_start_;
  std::vector<std::uint32_t> segment_owner_;
};

}  // namespace kavelin::pe

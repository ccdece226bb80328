// The ZIP records as they stand in the file (PKWARE's APPNOTE), with the component family's own
// signature variants. Every record is kept byte for byte, unaligned and little-endian, exactly as
// read; the accessors name the fields by their offsets, drawn once above each record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kavelin::archive {

// Little-endian numbers from bytes, for records and buffers alike.
inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t GetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetU32(p)) | static_cast<std::uint64_t>(GetU32(p + 4)) << 32;
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A record of N bytes as read from the file.
template <std::size_t N>
struct ZipRecord {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes{};

  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  void Clear() { bytes.fill(0); }
  // Copies the record from the start of `src`; false (record cleared) when `src` is too short.
  bool Assign(std::span<const std::uint8_t> src) {
    if (src.size() < N) {
      Clear();
      return false;
    }
    std::memcpy(bytes.data(), src.data(), N);
    return true;
  }
  std::uint32_t Signature() const { return GetU32(data()); }
  void SetSignature(std::uint32_t v) { PutU32(data(), v); }

 protected:
  std::uint16_t U16(std::size_t off) const { return GetU16(data() + off); }
  std::uint32_t U32(std::size_t off) const { return GetU32(data() + off); }
  std::uint64_t U64(std::size_t off) const { return GetU64(data() + off); }
};

// Signatures as little-endian words (the bytes 50 4B 03 04 read as 0x04034B50).
namespace zipsig {
inline constexpr std::uint32_t kLocal = 0x04034B50;           // 50 4B 03 04
inline constexpr std::uint32_t kLocalAlt = 0x04034D50;        // 50 4D 03 04
inline constexpr std::uint32_t kLocalCiphered = 0x04034C50;   // 50 4C 03 04
inline constexpr std::uint32_t kLocalCipheredAlt = 0x04034E50;  // 50 4E 03 04
inline constexpr std::uint32_t kCentral = 0x02014B50;
inline constexpr std::uint32_t kCentralAlt = 0x02014D50;
inline constexpr std::uint32_t kCentralCiphered = 0x02014C50;
inline constexpr std::uint32_t kCentralCipheredAlt = 0x02014E50;
inline constexpr std::uint32_t kEnding = 0x06054B50;          // 50 4B 05 06
inline constexpr std::uint32_t kEndingCiphered = 0x06054C50;  // 50 4C 05 06
inline constexpr std::uint32_t kQuarnEnd64 = 0x06055B50;      // 50 5B 05 06, the family's own
inline constexpr std::uint32_t kQuarnEnd64Ciphered = 0x06055C50;
inline constexpr std::uint32_t kZip64Ending = 0x06064B50;   // 50 4B 06 06
inline constexpr std::uint32_t kZip64Locator = 0x07064B50;  // 50 4B 06 07
inline constexpr std::uint32_t kDataDescriptor = 0x08074B50;  // 50 4B 07 08, also a split set's mark
inline constexpr std::uint32_t kDigitalSignature = 0x05054B50;  // 50 4B 05 05, ends a directory
}  // namespace zipsig

// Local file header, followed by the name and the extra field.
//  +0     +4       +6    +8      +10  +12  +14  +18         +22           +26      +28
//  | sig | needed | flag | method | time | date | crc | comp size | uncomp size | name len | extra len |
struct TLocal : ZipRecord<30> {
  static constexpr std::size_t kVersionNeeded = 4, kFlags = 6, kMethod = 8, kTime = 10, kDate = 12,
                               kCrc = 14, kCompressedSize = 18, kUncompressedSize = 22, kNameLength = 26,
                               kExtraLength = 28;
  std::uint16_t VersionNeeded() const { return U16(kVersionNeeded); }
  std::uint16_t Flags() const { return U16(kFlags); }
  std::uint16_t Method() const { return U16(kMethod); }
  std::uint32_t DosDateTime() const { return static_cast<std::uint32_t>(U16(kDate)) << 16 | U16(kTime); }
  std::uint32_t Crc() const { return U32(kCrc); }
  std::uint32_t CompressedSize() const { return U32(kCompressedSize); }
  std::uint32_t UncompressedSize() const { return U32(kUncompressedSize); }
  std::uint16_t NameLength() const { return U16(kNameLength); }
  std::uint16_t ExtraLength() const { return U16(kExtraLength); }
};

// Central directory header, followed by the name, the extra field and the comment.
//  +0  +4      +6      +8   +10    +12  +14  +16 +20   +24     +28  +30   +32     +34  +36   +38   +42
//  |sig|made by|needed |flag|method|time|date|crc|csize|ucsize |name|extra|comment|disk|int a|ext a|offset|
struct TCentral : ZipRecord<46> {
  static constexpr std::size_t kVersionMadeBy = 4, kVersionNeeded = 6, kFlags = 8, kMethod = 10, kTime = 12,
                               kDate = 14, kCrc = 16, kCompressedSize = 20, kUncompressedSize = 24,
                               kNameLength = 28, kExtraLength = 30, kCommentLength = 32, kDiskStart = 34,
                               kInternalAttr = 36, kExternalAttr = 38, kLocalHeaderOffset = 42;
  std::uint16_t VersionMadeBy() const { return U16(kVersionMadeBy); }
  std::uint16_t VersionNeeded() const { return U16(kVersionNeeded); }
  std::uint16_t Flags() const { return U16(kFlags); }
  std::uint16_t Method() const { return U16(kMethod); }
  std::uint32_t DosDateTime() const { return static_cast<std::uint32_t>(U16(kDate)) << 16 | U16(kTime); }
  std::uint32_t Crc() const { return U32(kCrc); }
  std::uint32_t CompressedSize() const { return U32(kCompressedSize); }
  std::uint32_t UncompressedSize() const { return U32(kUncompressedSize); }
  std::uint16_t NameLength() const { return U16(kNameLength); }
  std::uint16_t ExtraLength() const { return U16(kExtraLength); }
  std::uint16_t CommentLength() const { return U16(kCommentLength); }
  std::uint16_t DiskStart() const { return U16(kDiskStart); }
  std::uint16_t InternalAttr() const { return U16(kInternalAttr); }
  std::uint32_t ExternalAttr() const { return U32(kExternalAttr); }
  std::uint32_t LocalHeaderOffset() const { return U32(kLocalHeaderOffset); }
};

// Ending record, followed by the archive comment.
//  +0    +4        +6          +8           +10          +12       +16         +20
//  | sig | this disk | cd's disk | entries here | entries all | cd size | cd offset | comment len |
struct TEnd : ZipRecord<22> {
  static constexpr std::size_t kThisDisk = 4, kCentralDisk = 6, kEntriesHere = 8, kEntriesTotal = 10,
                               kCentralSize = 12, kCentralOffset = 16, kCommentLength = 20;
  std::uint16_t ThisDisk() const { return U16(kThisDisk); }
  std::uint16_t CentralDisk() const { return U16(kCentralDisk); }
  std::uint16_t EntriesHere() const { return U16(kEntriesHere); }
  std::uint16_t EntriesTotal() const { return U16(kEntriesTotal); }
  std::uint32_t CentralSize() const { return U32(kCentralSize); }
  std::uint32_t CentralOffset() const { return U32(kCentralOffset); }
  std::uint16_t CommentLength() const { return U16(kCommentLength); }
};

// The family's own 64-bit ending record, followed by the archive comment. Only the signature and
// the central directory's offset are read.
//  +0    +4            +16              +24
//  | sig | (12 bytes) | cd offset (8) | (2 bytes) |
struct TQuarn_End64 : ZipRecord<26> {
  static constexpr std::size_t kCentralOffset = 16;
  std::uint64_t CentralOffset() const { return U64(kCentralOffset); }
};

// ZIP64 ending record.
//  +0  +4          +12     +14    +16       +20      +24           +32          +40      +48
//  |sig|rest size 8|made by|needed|this disk|cd disk |entries here 8|entries all 8|cd size 8|cd offset 8|
struct TWZip_END64 : ZipRecord<56> {
  static constexpr std::size_t kRecordSize = 4, kVersionMadeBy = 12, kVersionNeeded = 14, kThisDisk = 16,
                               kCentralDisk = 20, kEntriesHere = 24, kEntriesTotal = 32, kCentralSize = 40,
                               kCentralOffset = 48;
  std::uint64_t RecordSize() const { return U64(kRecordSize); }
  std::uint32_t ThisDisk() const { return U32(kThisDisk); }
  std::uint32_t CentralDisk() const { return U32(kCentralDisk); }
  std::uint64_t EntriesHere() const { return U64(kEntriesHere); }
  std::uint64_t EntriesTotal() const { return U64(kEntriesTotal); }
  std::uint64_t CentralSize() const { return U64(kCentralSize); }
  std::uint64_t CentralOffset() const { return U64(kCentralOffset); }
};

// ZIP64 locator, right before the ending record.
//  +0    +4                  +8                     +16
//  | sig | disk of ZIP64 end | offset of ZIP64 end 8 | disks |
struct TWZipLocator : ZipRecord<20> {
  static constexpr std::size_t kEndDisk = 4, kEndOffset = 8, kDiskCount = 16;
  std::uint32_t EndDisk() const { return U32(kEndDisk); }
  std::uint64_t EndOffset() const { return U64(kEndOffset); }
  std::uint32_t DiskCount() const { return U32(kDiskCount); }
};

// Extra field ids the family reads.
namespace extra_id {
inline constexpr std::uint16_t kZip64 = 0x0001;
inline constexpr std::uint16_t kStrongEncryption = 0x0017;
inline constexpr std::uint16_t kQuarnHighWords = 0x0064;
inline constexpr std::uint16_t kUnicodePath = 0x7075;  // Info-ZIP's: the name in UTF-8
inline constexpr std::uint16_t kWinZipAes = 0x9901;
}  // namespace extra_id

// The high words of the 48-bit sizes and offset of one header (from a ZIP64 or 0x0064 field),
// with the id and size of the last field header read.
struct TCentral64Hdr {
  std::uint16_t HeaderId = 0;
  std::uint16_t DataSize = 0;
  std::uint16_t CompressedHigh = 0;
  std::uint16_t UncompressedHigh = 0;
  std::uint16_t OffsetHigh = 0;
};

// The WinZip AES field 0x9901 (data: vendor version, vendor id "AE", strength, actual method).
struct TAesHeader {
  static constexpr std::size_t kDataSize = 7;
  bool present = false;
  std::uint16_t VendorVersion = 0;  // 1 AE-1, 2 AE-2
  std::uint16_t VendorId = 0;       // the letters A E as a little-endian word: 0x4541
  std::uint8_t Strength = 0;        // 1, 2, 3: AES-128, -192, -256
  std::uint16_t Method = 0;         // the entry's real compression method
  static constexpr std::uint16_t kVendorAE = 0x4541;
};

// The strong-encryption field 0x0017, kept whole; only its presence matters to the readers.
struct TPkAesHeader {
  bool present = false;
  std::uint16_t HeaderId = 0;
  std::uint16_t DataSize = 0;
};

}  // namespace kavelin::archive

// The checksums of the archive formats: CRC-32 (the reflected standard one of ZIP, gzip, ARJ,
// RAR ...), CRC-16/ARC (LHA, ZOO, ARC) and Adler-32 (the zlib wrapper).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavelin::archive {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}
}  // namespace detail

// CRC-32, polynomial 0xEDB88320 reflected. Callers start from CRC_MASK and complement at the end.
inline constexpr std::array<std::uint32_t, 256> Crc32Table = detail::MakeCrc32Table();
// CRC-16/ARC, polynomial 0xA001 reflected; start 0, no final complement.
inline constexpr std::array<std::uint16_t, 256> CRC16Table = detail::MakeCrc16Table();

// One byte of each: crc := table[(crc xor byte) and 0xFF] xor (crc shr 8).
constexpr std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) {
  return Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
constexpr std::uint32_t Crc16Step(std::uint32_t crc, std::uint8_t byte) {
  return CRC16Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Update a running CRC over a buffer (no start value, no complement: the caller's business).
void Crc32_buf(const void* buf, std::size_t len, std::uint32_t& crc);
// The table path alone, which Crc32_buf takes where the processor cannot fold with carry-less
// multiplication (and for short tails).
void Crc32_buf_sliced(const void* buf, std::size_t len, std::uint32_t& crc);
void Crc16_buf(const void* buf, std::size_t len, std::uint32_t& crc);

// Adler-32 as RFC 1950; a null buffer gives 1.
std::uint32_t _adler(std::uint32_t adler, const void* buf, std::size_t len);

}  // namespace kavelin::archive

#include "archive/engine/qrn_crc.h"

#include <cstring>

namespace kavelin::archive {
namespace {

// Sixteen tables so that the hot loop folds sixteen bytes per step ("slicing by sixteen"); the
// result is the same as the byte-wise update.
constexpr std::array<std::array<std::uint32_t, 256>, 16> MakeSlices() {
  std::array<std::array<std::uint32_t, 256>, 16> t{};
  t[0] = Crc32Table;
  for (int k = 1; k < 16; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kSlices = MakeSlices();

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

}  // namespace

void Crc32_buf(const void* buf, std::size_t len, std::uint32_t& crc) {
  if (buf == nullptr) return;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::uint32_t c = crc;
  while (len >= 16) {
    const std::uint32_t w0 = LoadLe32(p) ^ c, w1 = LoadLe32(p + 4), w2 = LoadLe32(p + 8), w3 = LoadLe32(p + 12);
    c = kSlices[15][w0 & 0xFF] ^ kSlices[14][(w0 >> 8) & 0xFF] ^ kSlices[13][(w0 >> 16) & 0xFF] ^
        kSlices[12][w0 >> 24] ^ kSlices[11][w1 & 0xFF] ^ kSlices[10][(w1 >> 8) & 0xFF] ^
        kSlices[9][(w1 >> 16) & 0xFF] ^ kSlices[8][w1 >> 24] ^ kSlices[7][w2 & 0xFF] ^
        kSlices[6][(w2 >> 8) & 0xFF] ^ kSlices[5][(w2 >> 16) & 0xFF] ^ kSlices[4][w2 >> 24] ^
        kSlices[3][w3 & 0xFF] ^ kSlices[2][(w3 >> 8) & 0xFF] ^ kSlices[1][(w3 >> 16) & 0xFF] ^
        kSlices[0][w3 >> 24];
    p += 16;
    len -= 16;
  }
  while (len-- > 0) c = Crc32Step(c, *p++);
  crc = c;
}

void Crc16_buf(const void* buf, std::size_t len, std::uint32_t& crc) {
  if (buf == nullptr) return;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::uint32_t c = crc;
  while (len-- > 0) c = Crc16Step(c, *p++);
  crc = c;
}

std::uint32_t _adler(std::uint32_t adler, const void* buf, std::size_t len) {
  constexpr std::uint32_t kBase = 65521;
  // The largest run whose sums cannot overflow 32 bits before they are reduced.
  constexpr std::size_t kRun = 5552;
  if (buf == nullptr) return 1;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  while (len > 0) {
    std::size_t n = len < kRun ? len : kRun;
    len -= n;
    while (n-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return (s2 << 16) | s1;
}

}  // namespace kavelin::archive

#include "archive/engine/qrn_crc.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define QRN_CRC_FOLD 1
#endif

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

void Crc32Table16(const std::uint8_t* p, std::size_t len, std::uint32_t& crc);

#ifdef QRN_CRC_FOLD
// Carry-less multiplication folds 64 bytes per step into four 128-bit lanes, then one lane, then
// reduces it to the 32-bit register (Barrett). The constants are x^k mod P for the reflected
// polynomial 0xEDB88320 at the fold distances 512+64, 512, 128+64, 128 and 64 bits, and P and
// its Barrett quotient. `len` is at least 64 and a multiple of 16.
#define QRN_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
QRN_FOLD_TARGET inline __m128i Load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QRN_FOLD_TARGET inline __m128i Fold128(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

QRN_FOLD_TARGET std::uint32_t FoldCrc(const std::uint8_t* buf, std::size_t len,
                                                               std::uint32_t crc) {
  alignas(16) static const std::uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const std::uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const std::uint64_t k5k0[2] = {0x0163cd6124ull, 0x0000000000ull};
  alignas(16) static const std::uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};
  __m128i x1 = Load128(buf), x2 = Load128(buf + 16), x3 = Load128(buf + 32), x4 = Load128(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  len -= 64;
  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00), x6 = _mm_clmulepi64_si128(x2, x0, 0x00),
                  x7 = _mm_clmulepi64_si128(x3, x0, 0x00), x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), Load128(buf));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), Load128(buf + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), Load128(buf + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), Load128(buf + 48));
    buf += 64;
    len -= 64;
  }
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold128(x1, x2, x0);
  x1 = Fold128(x1, x3, x0);
  x1 = Fold128(x1, x4, x0);
  while (len >= 16) {
    x1 = Fold128(x1, Load128(buf), x0);
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64.
  __m128i x2b = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2b);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2b = _mm_and_si128(x1, mask32);
  x2b = _mm_clmulepi64_si128(x2b, x0, 0x10);
  x2b = _mm_and_si128(x2b, mask32);
  x2b = _mm_clmulepi64_si128(x2b, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// One CPUID leaf, asked the first time a buffer is folded (the compiler's feature probe asks
// a dozen leaves at every start, each a trip to the hypervisor on a virtual machine).
bool HaveFold() {
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
  }();
  return have;
}
#endif

}  // namespace

void Crc32_buf(const void* buf, std::size_t len, std::uint32_t& crc) {
  if (buf == nullptr) return;
  const auto* p = static_cast<const std::uint8_t*>(buf);
#ifdef QRN_CRC_FOLD
  if (len >= 64 && HaveFold()) {
    const std::size_t n = len & ~std::size_t{15};
    crc = FoldCrc(p, n, crc);
    p += n;
    len -= n;
  }
#endif
  Crc32Table16(p, len, crc);
}

void Crc32_buf_sliced(const void* buf, std::size_t len, std::uint32_t& crc) {
  if (buf != nullptr) Crc32Table16(static_cast<const std::uint8_t*>(buf), len, crc);
}

namespace {

void Crc32Table16(const std::uint8_t* p, std::size_t len, std::uint32_t& crc) {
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

}  // namespace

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

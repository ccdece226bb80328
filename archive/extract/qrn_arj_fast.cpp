/*
 * Decodes literals and back-references through one 32 KB buffer that serves as both the LZ77
 * history and the output buffer. PrefixValue reads the lengths and distances, and every decoded
 * byte passes through put, which writes the buffer out when it is full. A flush there only resets
 * the index, so older bytes stay in place for later matches. The final flush also writes what was
 * decoded before damage or a cancel.
 */
#include "archive/extract/qrn_arj_fast.h"

#include <vector>

#include "archive/extract/qrn_lzh_bits.h"

namespace kavelin::archive {
namespace {

constexpr std::size_t kWindow = 32768;

// A prefix code: one-bits widen the field from `first` up to `last` bits (a zero bit stops
// early); the value is the sum of the powers passed plus the field.
std::uint32_t PrefixValue(lzh::BitReader& in, int first, int last) {
  // With first 9 and last 13, the bits 1, 0 give plus 512 and a 10-bit field, so values 512 to
  // 1535.
  std::uint32_t plus = 0, power = 1u << first;
  int width = first;
  for (; width < last; ++width) {
    if (in.GetBits(1) == 0) break;
    plus += power;
    power <<= 1;
  }
  return plus + (width != 0 ? in.GetBits(width) : 0);
}

}  // namespace

TDecodeResult DecodeFast(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize) {
  if (UnpackedSize <= 0) return TDecodeResult::Ok;
  lzh::BitReader in(Io, PackedSize, kWindow);
  in.Start();
  std::vector<std::uint8_t> window(kWindow);
  std::size_t i = 0;
  bool cancelled = false;
  auto flush = [&] {
    if (i == 0) return true;
    const auto n = static_cast<std::uint32_t>(i);
    const bool ok = Io.Write(window.data(), n) == n;
    i = 0;
    if (Io.Progress) Io.Progress(in.BytesUsed(), PackedSize);
    if (Io.Cancelled && Io.Cancelled()) cancelled = true;
    return ok;
  };
  auto put = [&](std::uint8_t b) {
    window[i++] = b;
    return i < kWindow || flush();
  };

  std::int64_t produced = 0;
  TDecodeResult result = TDecodeResult::Ok;
  while (produced < UnpackedSize) {
    const std::uint32_t v = PrefixValue(in, 0, 7);
    if (v == 0) {
      const auto b = static_cast<std::uint8_t>(in.GetBits(8));
      if (in.Overrun()) {
        result = TDecodeResult::Damaged;
        break;
      }
      if (!put(b)) return TDecodeResult::WriteFailed;
      ++produced;
    } else {
      // A match is 3 to 256 bytes long, cut to what the entry still lacks.
      const std::int64_t length = std::min<std::int64_t>(v + 2, UnpackedSize - produced);
      const std::uint32_t distance = PrefixValue(in, 9, 13);
      if (in.Overrun() || distance + 1 > produced || distance + 1 > kWindow) {
        result = TDecodeResult::Damaged;
        break;
      }
      // Distance 0 is the previous byte: with i at 0 after a flush, src is 32767.
      std::size_t src = (i + kWindow - distance - 1) % kWindow;
      for (std::int64_t k = 0; k < length; ++k) {
        const std::uint8_t b = window[src];
        if (++src == kWindow) src = 0;
        if (!put(b)) return TDecodeResult::WriteFailed;
      }
      produced += length;
    }
    if (cancelled) {
      result = TDecodeResult::Cancelled;
      break;
    }
  }
  if (!flush()) return TDecodeResult::WriteFailed;
  return result;
}

}  // namespace kavelin::archive

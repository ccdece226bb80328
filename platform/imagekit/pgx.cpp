// PGX, the JPEG 2000 test suite's raw grey format: a one-line text header, then the samples.
//
//   "PG" <sp> "ML"|"LM" [<sp>] ["+"|"-"] [<sp>] depth <sp> width <sp> height <newline> samples
// ML = big-endian, LM = little-endian; "-" = signed samples (two's complement); depth 1..32 bits
// per sample, stored in 1 (depth <= 8), 2 (<= 16) or 4 bytes. Shown as grey: signed samples are
// shifted up by half their range, then every sample is scaled to 0..255.
#include <algorithm>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr int kMaxDepth = 32;
// The header is one short line; a file whose first line is longer is not PGX.
constexpr std::size_t kMaxHeaderLength = 256;

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

void SkipBlanks(ByteReader& in, Bytes data) {
  while (!in.AtEnd() && IsBlank(data[in.Pos()])) in.Skip(1);
}

bool ReadNumber(ByteReader& in, Bytes data, std::uint64_t& value) {
  SkipBlanks(in, data);
  value = 0;
  int digits = 0;
  while (!in.AtEnd() && data[in.Pos()] >= '0' && data[in.Pos()] <= '9') {
    value = value * 10 + (data[in.Pos()] - '0');
    in.Skip(1);
    if (++digits > 10) return false;
  }
  return digits > 0;
}

}  // namespace

bool DecodePgx(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  const Bytes head = data.first(std::min(data.size(), kMaxHeaderLength));
  ByteReader in(head);
  if (head.size() < 2 || head[0] != 'P' || head[1] != 'G') return Fail(error, "PGX: not a PGX file");
  in.Skip(2);
  SkipBlanks(in, head);
  if (in.Remaining() < 2) return Fail(error, "PGX: bad header");
  bool big_endian;
  if (head[in.Pos()] == 'M' && head[in.Pos() + 1] == 'L') {
    big_endian = true;
  } else if (head[in.Pos()] == 'L' && head[in.Pos() + 1] == 'M') {
    big_endian = false;
  } else {
    return Fail(error, "PGX: bad byte order");
  }
  in.Skip(2);
  SkipBlanks(in, head);
  bool is_signed = false;
  if (!in.AtEnd() && (head[in.Pos()] == '+' || head[in.Pos()] == '-')) {
    is_signed = head[in.Pos()] == '-';
    in.Skip(1);
  }
  std::uint64_t depth, width, height;
  if (!ReadNumber(in, head, depth) || !ReadNumber(in, head, width) || !ReadNumber(in, head, height))
    return Fail(error, "PGX: bad header");
  if (depth < 1 || depth > kMaxDepth) return Fail(error, "PGX: bad sample depth");
  SkipBlanks(in, head);
  // The header ends with one line break (CR LF is taken too).
  std::uint8_t c;
  if (!in.U8(c)) return Fail(error, "PGX: bad header");
  if (c == '\r' && !in.AtEnd() && head[in.Pos()] == '\n') in.Skip(1);
  else if (c != '\n') return Fail(error, "PGX: bad header");

  const std::size_t sample_bytes = depth <= 8 ? 1 : depth <= 16 ? 2 : 4;
  const std::size_t offset = in.Pos();
  if (!AllocatePicture(out, width, height, (data.size() - offset) / sample_bytes, error, Fill::WrittenByDecoder))
    return false;

  const std::uint64_t range = (std::uint64_t{1} << depth) - 1;
  const std::uint64_t half = std::uint64_t{1} << (depth - 1);
  const std::uint8_t* src = data.data() + offset;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    std::uint32_t* row = out.Row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t raw = 0;
      for (std::size_t k = 0; k < sample_bytes; ++k)
        raw |= std::uint32_t{src[big_endian ? k : sample_bytes - 1 - k]} << (8 * (sample_bytes - 1 - k));
      src += sample_bytes;
      std::int64_t value;
      if (is_signed) {
        // Sign-extend from the stored width, then shift into 0..range.
        const int shift = 64 - 8 * static_cast<int>(sample_bytes);
        value = (static_cast<std::int64_t>(std::uint64_t{raw} << shift) >> shift) + static_cast<std::int64_t>(half);
      } else {
        value = raw;
      }
      const std::uint64_t clamped = value < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(value), range);
      row[x] = Grey(static_cast<std::uint32_t>((clamped * 255 + range / 2) / range));
    }
  }
  return true;
}

}  // namespace kavelin::imagekit

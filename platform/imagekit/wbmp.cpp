// Wireless bitmap (WBMP type 0): one bit per pixel, 1 white, 0 black, rows padded to whole bytes.
//
//  type field (multi-byte integer, 0) | fixed header byte (0; bit 7 = extension headers follow)
//  [extension headers] | width (multi-byte integer) | height (multi-byte integer) | rows
// A multi-byte integer is big-endian groups of 7 bits, bit 7 set on every byte but the last.
// Extension headers (type 00) are bytes with bit 7 set on every byte but the last.
#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::uint8_t kMore = 0x80;
constexpr std::uint8_t kFixedHeaderExtension = 0x80;
constexpr std::uint8_t kFixedHeaderExtensionType = 0x60;  // bits 5-6: the extension header type
// Five groups of 7 bits hold every size up to the pixel cap; more cannot be a real size.
constexpr int kMaxIntegerBytes = 5;

bool ReadInteger(ByteReader& in, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < kMaxIntegerBytes; ++i) {
    std::uint8_t b;
    if (!in.U8(b)) return false;
    value = (value << 7) | (b & 0x7F);
    if ((b & kMore) == 0) return true;
  }
  return false;
}

struct Header {
  std::uint64_t width = 0, height = 0;
  std::size_t data_offset = 0;
};

bool ParseHeader(Bytes data, Header& h, std::string& error) {
  ByteReader in(data);
  std::uint64_t type;
  std::uint8_t fixed;
  if (!ReadInteger(in, type) || !in.U8(fixed)) return Fail(error, "WBMP: the file is shorter than its header");
  if (type != 0) return Fail(error, "WBMP: only type 0 is supported");
  if (fixed & kFixedHeaderExtension) {
    if ((fixed & kFixedHeaderExtensionType) != 0) return Fail(error, "WBMP: unsupported extension header");
    std::uint8_t b;
    do {
      if (!in.U8(b)) return Fail(error, "WBMP: the file ends in its extension header");
    } while (b & kMore);
  } else if (fixed != 0) {
    return Fail(error, "WBMP: bad fixed header");
  }
  if (!ReadInteger(in, h.width) || !ReadInteger(in, h.height)) return Fail(error, "WBMP: bad picture size");
  h.data_offset = in.Pos();
  return true;
}

std::uint64_t RowBytes(std::uint64_t width) { return (width + 7) / 8; }

}  // namespace

// WBMP has no signature: the header must be type 0 and the rest of the file exactly its rows.
bool LooksLikeWbmp(Bytes data) {
  Header h;
  std::string error;
  if (!ParseHeader(data, h, error) || h.width == 0 || h.height == 0) return false;
  if (h.width > kMaxImagePixels || h.height > kMaxImagePixels) return false;
  return RowBytes(h.width) * h.height == data.size() - h.data_offset;
}

bool DecodeWbmp(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  Header h;
  if (!ParseHeader(data, h, error)) return false;
  const std::uint64_t rest = data.size() - h.data_offset;
  const std::uint64_t row_bytes = RowBytes(h.width);
  const std::uint64_t rows_held = row_bytes == 0 ? 0 : rest / row_bytes;
  if (!AllocatePicture(out, h.width, h.height, rows_held * h.width, error, Fill::WrittenByDecoder)) return false;
  const std::uint8_t* src = data.data() + h.data_offset;
  for (std::uint32_t y = 0; y < out.height; ++y, src += row_bytes) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    std::uint32_t* row = out.Row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) row[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? Grey(255) : Grey(0);
  }
  return true;
}

}  // namespace kavelin::imagekit

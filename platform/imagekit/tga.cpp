// Truevision TGA: colour-mapped, true-colour and grey pictures, raw or run-length encoded.
//
// Header, 18 bytes, little-endian:
//  +0          +1          +2          +3              +5           +7
//  +-----------+-----------+-----------+---------------+------------+-----------+
//  | id length | map type  | image type| map first idx | map length | map bits  |
//  +-----------+-----------+-----------+---------------+------------+-----------+
//  +8          +10         +12         +14             +16          +17
//  +-----------+-----------+-----------+---------------+------------+
//  | x origin  | y origin  | width     | height        | pixel bits | descriptor|
//  +-----------+-----------+-----------+---------------+------------+
// then the id field, the colour map (map length entries of map bits), the pixels.
// Descriptor: bits 0-3 alpha bits per pixel, bit 4 right-to-left, bit 5 top-to-bottom, bits 6-7
// the obsolete interleaving (must be 0).
// Image types: 1 colour-mapped, 2 true colour, 3 grey; +8 run-length encoded.
// Run-length packets: a header byte, high bit set = one pixel repeated (low 7 bits + 1) times,
// clear = (low 7 bits + 1) literal pixels. Packets may run on across rows.
//
// An optional footer (TGA 2.0) ends the file: extension offset (4), developer offset (4),
// "TRUEVISION-XFILE." and a NUL. Byte 494 of the extension area says what the alpha bits mean.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr std::size_t kIdLengthOffset = 0;
constexpr std::size_t kMapTypeOffset = 1;
constexpr std::size_t kImageTypeOffset = 2;
constexpr std::size_t kMapFirstOffset = 3;
constexpr std::size_t kMapLengthOffset = 5;
constexpr std::size_t kMapBitsOffset = 7;
constexpr std::size_t kWidthOffset = 12;
constexpr std::size_t kHeightOffset = 14;
constexpr std::size_t kPixelBitsOffset = 16;
constexpr std::size_t kDescriptorOffset = 17;

constexpr std::uint8_t kDescriptorAlphaBits = 0x0F;
constexpr std::uint8_t kDescriptorRightToLeft = 0x10;
constexpr std::uint8_t kDescriptorTopToBottom = 0x20;
constexpr std::uint8_t kDescriptorInterleave = 0xC0;

constexpr std::size_t kFooterSize = 26;
constexpr std::size_t kFooterExtensionOffset = 0;
constexpr std::size_t kFooterSignatureOffset = 8;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // followed by a NUL
constexpr std::size_t kExtensionSize = 495;
constexpr std::size_t kExtensionAttributesOffset = 494;
// Values of the extension's attributes type.
constexpr std::uint8_t kAttributesAlpha = 3;
constexpr std::uint8_t kAttributesPremultiplied = 4;

enum ImageType : std::uint8_t { kColourMapped = 1, kTrueColour = 2, kGrey = 3 };
constexpr std::uint8_t kRleFlag = 8;

struct Header {
  std::uint8_t type = 0;  // without the RLE flag
  bool rle = false;
  std::uint32_t map_first = 0;
  std::uint32_t map_length = 0;
  std::uint32_t map_bits = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_bits = 0;
  std::uint32_t bytes_per_pixel = 0;
  std::uint8_t descriptor = 0;
  std::size_t map_offset = 0;
  std::size_t pixel_offset = 0;
};

bool ValidMapBits(std::uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Reads and checks the header; the checks are strict enough for content detection, as TGA has no
// signature.
bool ParseHeader(Bytes data, Header& h, std::string& error) {
  if (data.size() < kHeaderSize) return Fail(error, "TGA: the file is shorter than its header");
  const std::uint8_t* p = data.data();
  const std::uint8_t map_type = p[kMapTypeOffset];
  const std::uint8_t image_type = p[kImageTypeOffset];
  h.type = image_type & ~kRleFlag;
  h.rle = (image_type & kRleFlag) != 0;
  h.map_first = Le16(p + kMapFirstOffset);
  h.map_length = Le16(p + kMapLengthOffset);
  h.map_bits = p[kMapBitsOffset];
  h.width = Le16(p + kWidthOffset);
  h.height = Le16(p + kHeightOffset);
  h.pixel_bits = p[kPixelBitsOffset];
  h.descriptor = p[kDescriptorOffset];
  if (map_type > 1) return Fail(error, "TGA: unknown colour map type");
  if (image_type > 11 || h.type < kColourMapped || h.type > kGrey) return Fail(error, "TGA: unknown image type");
  if ((h.descriptor & kDescriptorInterleave) != 0) return Fail(error, "TGA: interleaved pictures are not supported");
  if ((h.descriptor & kDescriptorAlphaBits) > 8) return Fail(error, "TGA: bad alpha bit count");
  if (map_type == 1 && (h.map_length == 0 || !ValidMapBits(h.map_bits))) return Fail(error, "TGA: bad colour map");
  if (map_type == 0 && h.map_length != 0) return Fail(error, "TGA: colour map length without a colour map");
  switch (h.type) {
    case kColourMapped:
      if (map_type != 1) return Fail(error, "TGA: colour-mapped picture without a colour map");
      if (h.pixel_bits != 8 && h.pixel_bits != 16) return Fail(error, "TGA: bad index size");
      break;
    case kTrueColour:
      if (h.pixel_bits != 15 && h.pixel_bits != 16 && h.pixel_bits != 24 && h.pixel_bits != 32)
        return Fail(error, "TGA: bad pixel size");
      break;
    case kGrey:
      if (h.pixel_bits != 8 && h.pixel_bits != 16) return Fail(error, "TGA: bad grey pixel size");
      break;
  }
  h.bytes_per_pixel = (h.pixel_bits + 7) / 8;
  h.map_offset = kHeaderSize + p[kIdLengthOffset];
  const std::uint64_t map_bytes = map_type == 1 ? std::uint64_t{h.map_length} * ((h.map_bits + 7) / 8) : 0;
  if (h.map_offset + map_bytes > data.size()) return Fail(error, "TGA: the file ends inside the colour map");
  h.pixel_offset = h.map_offset + static_cast<std::size_t>(map_bytes);
  return true;
}

// The most pixels the bytes after the colour map can encode.
std::uint64_t PixelsHeld(const Header& h, std::size_t size) {
  const std::uint64_t rest = size - h.pixel_offset;
  if (!h.rle) return rest / h.bytes_per_pixel;
  return rest / (1 + h.bytes_per_pixel) * 128;  // a run packet: 1 + pixel bytes for up to 128 pixels
}

std::uint32_t Expand5(std::uint32_t v) { return ScaleTo8(v & 31, 31); }

// A 15- or 16-bit pixel: A RRRRR GGGGG BBBBB, little-endian.
std::uint32_t Pixel16(std::uint16_t v, bool alpha) {
  return Argb(Expand5(v >> 10), Expand5(v >> 5), Expand5(v), alpha ? ((v & 0x8000) ? 0xFF : 0) : 0xFF);
}

// True-colour or grey pixel from its bytes (no colour map).
std::uint32_t DirectPixel(const Header& h, const std::uint8_t* b, bool alpha) {
  if (h.type == kGrey) return h.pixel_bits == 8 ? Grey(b[0]) : (Grey(b[0]) & 0x00FFFFFF) | (std::uint32_t{alpha ? b[1] : 0xFFu} << 24);
  switch (h.pixel_bits) {
    case 15:
    case 16: return Pixel16(Le16(b), alpha && h.pixel_bits == 16);
    case 24: return Argb(b[2], b[1], b[0]);
    default: return Argb(b[2], b[1], b[0], alpha ? b[3] : 0xFF);
  }
}

// What the alpha bits mean: the descriptor must announce them and a TGA 2.0 extension, when there
// is one, must not say they are undefined.
enum class AlphaUse { kNone, kStraight, kPremultiplied };

AlphaUse AlphaMeaning(const Header& h, Bytes data) {
  const bool has_alpha_bits = (h.descriptor & kDescriptorAlphaBits) != 0;
  const bool carries_alpha = (h.type == kTrueColour && (h.pixel_bits == 32 || h.pixel_bits == 16)) ||
                             (h.type == kGrey && h.pixel_bits == 16) ||
                             (h.type == kColourMapped && (h.map_bits == 32 || h.map_bits == 16));
  if (!has_alpha_bits || !carries_alpha) return AlphaUse::kNone;
  if (data.size() < kHeaderSize + kFooterSize) return AlphaUse::kStraight;
  const std::uint8_t* footer = data.data() + data.size() - kFooterSize;
  if (std::memcmp(footer + kFooterSignatureOffset, kFooterSignature, sizeof kFooterSignature) != 0)
    return AlphaUse::kStraight;
  const std::uint32_t ext = Le32(footer + kFooterExtensionOffset);
  if (ext == 0 || ext < kHeaderSize || std::uint64_t{ext} + kExtensionSize > data.size() - kFooterSize)
    return AlphaUse::kStraight;
  const std::uint8_t attributes = data[ext + kExtensionAttributesOffset];
  if (attributes == kAttributesAlpha) return AlphaUse::kStraight;
  if (attributes == kAttributesPremultiplied) return AlphaUse::kPremultiplied;
  return AlphaUse::kNone;
}

}  // namespace

bool LooksLikeTga(Bytes data) {
  Header h;
  std::string error;
  if (!ParseHeader(data, h, error) || h.width == 0 || h.height == 0) return false;
  return std::uint64_t{h.width} * h.height <= PixelsHeld(h, data.size());
}

bool DecodeTga(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  Header h;
  if (!ParseHeader(data, h, error)) return false;
  const AlphaUse alpha = AlphaMeaning(h, data);
  const bool use_alpha = alpha != AlphaUse::kNone;

  // Colour map, converted once; an index outside it gives opaque black.
  std::vector<std::uint32_t> map;
  if (h.type == kColourMapped) {
    const std::size_t entry = (h.map_bits + 7) / 8;
    map.resize(h.map_length);
    for (std::uint32_t i = 0; i < h.map_length; ++i) {
      const std::uint8_t* b = data.data() + h.map_offset + i * entry;
      switch (h.map_bits) {
        case 15:
        case 16: map[i] = Pixel16(Le16(b), use_alpha && h.map_bits == 16); break;
        case 24: map[i] = Argb(b[2], b[1], b[0]); break;
        default: map[i] = Argb(b[2], b[1], b[0], use_alpha ? b[3] : 0xFF); break;
      }
    }
  }
  auto convert = [&](const std::uint8_t* b) -> std::uint32_t {
    if (h.type != kColourMapped) return DirectPixel(h, b, use_alpha);
    const std::uint32_t index = h.pixel_bits == 8 ? b[0] : Le16(b);
    if (index < h.map_first || index - h.map_first >= h.map_length) return Argb(0, 0, 0);
    return map[index - h.map_first];
  };

  // Every pixel is written below, or the decode fails.
  if (!AllocatePicture(out, h.width, h.height, PixelsHeld(h, data.size()), error, Fill::WrittenByDecoder)) return false;

  // The rows come in file order and go straight to where the origin puts them.
  const std::size_t bpp = h.bytes_per_pixel;
  const std::uint8_t* src = data.data() + h.pixel_offset;
  const std::uint8_t* const end = data.data() + data.size();
  const bool bottom_up = (h.descriptor & kDescriptorTopToBottom) == 0;
  // A run-length packet may run on into the next row: what is left of it.
  std::size_t run_left = 0;
  bool repeat = false;
  std::uint32_t repeated = 0;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    std::uint32_t* dst = out.Row(bottom_up ? out.height - 1 - y : y);
    if (!h.rle) {
      for (std::uint32_t x = 0; x < out.width; ++x, src += bpp) dst[x] = convert(src);
    } else {
      std::uint32_t x = 0;
      while (x < out.width) {
        if (run_left == 0) {
          if (src >= end) return Fail(error, "TGA: the run-length data ends early");
          const std::uint8_t packet = *src++;
          run_left = (packet & 0x7F) + 1;
          repeat = (packet & 0x80) != 0;
          if (repeat) {
            if (static_cast<std::size_t>(end - src) < bpp) return Fail(error, "TGA: the run-length data ends early");
            repeated = convert(src);
            src += bpp;
          }
        }
        const std::size_t count = std::min<std::size_t>(run_left, out.width - x);
        if (repeat) {
          std::fill_n(dst + x, count, repeated);
        } else {
          if (static_cast<std::size_t>(end - src) / bpp < count) return Fail(error, "TGA: the run-length data ends early");
          for (std::size_t k = 0; k < count; ++k, src += bpp) dst[x + k] = convert(src);
        }
        x += static_cast<std::uint32_t>(count);
        run_left -= count;
      }
    }
    if (h.descriptor & kDescriptorRightToLeft) std::reverse(dst, dst + out.width);
  }
  if (StopAsked(stop)) return Fail(error, kDecodeStopped);
  if (use_alpha && !OpaqueIfAllClear(out) && alpha == AlphaUse::kPremultiplied) Unpremultiply(out);
  return true;
}

}  // namespace kavelin::imagekit

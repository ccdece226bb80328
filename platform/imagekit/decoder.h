// What the kit's decoders share: the decoded picture, the size checks every decoder makes before it
// allocates, and a bounded reader over the file's bytes. Internal to the kit (and its tests and
// fuzz targets); the rest of the program sees only image_kit.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/decode_stop.h"
#include "platform/imagekit/image_kit.h"

namespace kavelin::imagekit {

using Bytes = std::span<const std::uint8_t>;

// Asked by every decoder at each row (and by a read of the file): once it says yes, the decode
// ends there as a failure (kDecodeStopped). Null: the decode runs to its end.
using StopFlag = const DecodeStop*;
inline bool StopAsked(StopFlag stop) { return stop && stop->Asked(); }

// A decoded picture in the kit's pixel layout (image_kit.h).
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;

  std::uint32_t* Row(std::uint32_t y) { return pixels.data() + std::size_t{y} * width; }
};

constexpr std::uint32_t Argb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 0xFF) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr std::uint32_t Grey(std::uint32_t v) { return Argb(v, v, v); }

// Every decoder ends in this one error state: the message is kept, the picture dropped.
inline bool Fail(std::string& error, std::string_view message) {
  error.assign(message);
  return false;
}

// Checks a size read from a file, in 64 bits: both sides non-zero, the pixel count within
// kMaxImagePixels, and the data able to hold it (`max_pixels_held`, from the decoder's own bound
// on how many pixels the bytes that remain can encode). Then allocates the picture: opaque black,
// or, for a decoder that writes every pixel of a picture it returns, left as zeros not yet
// touched (see PixelBuffer).
enum class Fill { OpaqueBlack, WrittenByDecoder };
bool AllocatePicture(Picture& picture, std::uint64_t width, std::uint64_t height,
                     std::uint64_t max_pixels_held, std::string& error, Fill fill = Fill::OpaqueBlack);

// Shrinks a picture that comes a row at a time, from the top, to a smaller size: each pixel the
// average of the source pixels it covers, their colours weighted by their alpha. It holds one row
// of sums, never the source.
class Shrinker {
 public:
  // Allocates the result, `width` x `height` (each side at least 1 and at most the source's).
  bool Start(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width, std::uint32_t height,
             std::string& error);
  // The next row of the source, `source_width` pixels in the kit's layout.
  void Row(const std::uint32_t* pixels);
  // The result, whole once every row of the source is in.
  Picture& Result() { return out_; }

 private:
  void Emit();
  struct Sum {
    std::uint64_t alpha = 0, red = 0, green = 0, blue = 0;  // the colours times their alpha
  };
  std::uint32_t source_width_ = 0, source_height_ = 0;
  std::uint32_t row_ = 0;        // of the source: the next to come
  std::uint32_t out_row_ = 0;    // of the result: the one being summed
  std::uint32_t rows_summed_ = 0;
  std::vector<Sum> sums_;
  std::vector<std::uint32_t> columns_;  // the source columns each column of the result covers
  Picture out_;
};

// Turns premultiplied colour back into straight colour (alpha 0 gives 0).
void Unpremultiply(Picture& picture);

// Formats whose fourth byte may be alpha or mere padding (TGA without a clear descriptor, 32-bit
// Sun raster, four-plane PCX) are often written with zeros there: a picture that would be wholly
// transparent is made opaque instead. True when it was.
bool OpaqueIfAllClear(Picture& picture);

// Reads little- and big-endian fields without ever reading past the end.
class ByteReader {
 public:
  explicit ByteReader(Bytes data, std::size_t pos = 0) : data_(data), pos_(pos <= data.size() ? pos : data.size()) {}
  std::size_t Pos() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  bool Skip(std::uint64_t n) {
    if (n > Remaining()) return false;
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool U8(std::uint8_t& v) {
    if (pos_ >= data_.size()) return false;
    v = data_[pos_++];
    return true;
  }
  bool Take(std::size_t n, Bytes& out) {
    if (n > Remaining()) return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  Bytes Rest() const { return data_.subspan(pos_); }

 private:
  Bytes data_;
  std::size_t pos_;
};

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Scales a sample of 0..maxval to 0..255, rounding to nearest.
constexpr std::uint32_t ScaleTo8(std::uint32_t value, std::uint32_t maxval) {
  if (value >= maxval) return 255;
  return static_cast<std::uint32_t>((std::uint64_t{value} * 255 + maxval / 2) / maxval);
}

// Our own decoders, one file each. Each takes the whole file, and asks `stop` before each row.
bool DecodeTga(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
bool DecodePcx(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
bool DecodeWbmp(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
bool DecodePgx(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
bool DecodePnm(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
bool DecodeRas(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);

// Decoders over the libraries, which stop where `stop` asks them to (JPEG 2000 only between the
// pieces OpenJPEG reads, see DecodeJpeg2000).
bool DecodePng(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
// A PNG shrunk to `width` x `height` as it is read (ImageKit::DecodePngShrunk).
bool DecodePngShrunk(Bytes data, std::uint32_t width, std::uint32_t height, std::uint64_t max_spare_pixels,
                     Picture& out, std::string& error);
bool DecodeJpeg(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);
// JP2 file or bare code stream. OpenJPEG decodes a tile whole, with no place to stop inside it:
// `stop` is asked at each piece of the file it reads (a tiled picture's next tile) and at each
// row of the picture made from what it decoded.
bool DecodeJpeg2000(Bytes data, Picture& out, std::string& error, StopFlag stop = nullptr);

// TIFF: the file is read page by page, from memory or from an open file descriptor. A decode from
// the file stops at its next read once `stop` asks it to (libtiff reads a strip or tile at a time).
struct TiffSource {
  Bytes memory;
  int fd = -1;  // used when >= 0
  StopFlag stop = nullptr;
};
// Decodes page `page` (from 0); `pages` gets the page count as soon as it is known (0 otherwise).
bool DecodeTiff(const TiffSource& source, int page, Picture& out, int& pages, std::string& error);
// Encodes a picture as a one-page TIFF file.
bool EncodeTiff(const Picture& picture, std::string& file, std::string& error);

// Content detection for the fallback: the format code whose signature the data starts with, or
// kImageKitUnknown. Formats without a signature (TGA, WBMP) answer only when their header is
// consistent with the data's size.
int DetectFormat(Bytes data);
bool LooksLikeTga(Bytes data);
bool LooksLikeWbmp(Bytes data);

}  // namespace kavelin::imagekit

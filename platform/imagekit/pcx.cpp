// ZSoft PCX: 1-bit to 8-bit planes, palette or true colour, run-length encoded (or raw).
//
// Header, 128 bytes, little-endian:
//  +0     manufacturer, 0x0A          +1  version (0, 2, 3, 4, 5)
//  +2     encoding (1 run-length, 0 raw) +3 bits per pixel in each plane (1, 2, 4, 8)
//  +4     xmin  +6 ymin  +8 xmax  +10 ymax (inclusive)
//  +12    horizontal dpi  +14 vertical dpi
//  +16    16-entry palette, 3 bytes each (R, G, B)
//  +64    reserved        +65 number of planes
//  +66    bytes per line in each plane (even)
//  +68    palette info    +70 screen width  +72 screen height  +74 filler to 128
// A scan line is the planes one after the other, each `bytes per line` long. Run-length coding: a
// byte with both top bits set is a count (low 6 bits) for the byte after it; any other byte is
// itself. Runs may run on across lines.
// An 8-bit one-plane picture keeps its 256-entry palette in the last 769 bytes: 0x0C, then 256 RGB.
#include <algorithm>
#include <array>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kManufacturerOffset = 0;
constexpr std::size_t kEncodingOffset = 2;
constexpr std::size_t kBitsOffset = 3;
constexpr std::size_t kXMinOffset = 4;
constexpr std::size_t kYMinOffset = 6;
constexpr std::size_t kXMaxOffset = 8;
constexpr std::size_t kYMaxOffset = 10;
constexpr std::size_t kPaletteOffset = 16;
constexpr std::size_t kPlanesOffset = 65;
constexpr std::size_t kBytesPerLineOffset = 66;

constexpr std::uint8_t kManufacturer = 0x0A;
constexpr std::uint8_t kEncodingRaw = 0;
constexpr std::uint8_t kEncodingRle = 1;
constexpr std::uint8_t kRunMark = 0xC0;
constexpr std::size_t kVgaPaletteSize = 769;
constexpr std::uint8_t kVgaPaletteMark = 0x0C;

// Feeds the decoded byte stream one scan line at a time. Its state (a run not yet finished) lasts
// from line to line, since many writers let runs cross line ends.
class LineReader {
 public:
  LineReader(Bytes data, bool rle) : data_(data), rle_(rle) {}

  bool Read(std::uint8_t* line, std::size_t length) {
    if (!rle_) {
      if (data_.size() - pos_ < length) return false;
      std::copy_n(data_.data() + pos_, length, line);
      pos_ += length;
      return true;
    }
    std::size_t done = 0;
    while (done < length) {
      if (run_ == 0) {
        if (pos_ >= data_.size()) return false;
        const std::uint8_t b = data_[pos_++];
        if ((b & kRunMark) == kRunMark) {
          if (pos_ >= data_.size()) return false;
          run_ = b & ~kRunMark;
          value_ = data_[pos_++];
          continue;  // a zero count is legal and emits nothing
        }
        line[done++] = b;
        continue;
      }
      const std::size_t n = std::min<std::size_t>(run_, length - done);
      std::fill_n(line + done, n, value_);
      done += n;
      run_ -= n;
    }
    return true;
  }

 private:
  Bytes data_;
  bool rle_;
  std::size_t pos_ = 0;
  std::size_t run_ = 0;
  std::uint8_t value_ = 0;
};

}  // namespace

bool DecodePcx(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  if (data.size() < kHeaderSize) return Fail(error, "PCX: the file is shorter than its header");
  const std::uint8_t* p = data.data();
  if (p[kManufacturerOffset] != kManufacturer) return Fail(error, "PCX: not a PCX file");
  const std::uint8_t encoding = p[kEncodingOffset];
  if (encoding != kEncodingRle && encoding != kEncodingRaw) return Fail(error, "PCX: unknown encoding");
  const std::uint32_t bits = p[kBitsOffset];
  const std::uint32_t planes = p[kPlanesOffset];
  const std::uint32_t xmin = Le16(p + kXMinOffset), ymin = Le16(p + kYMinOffset);
  const std::uint32_t xmax = Le16(p + kXMaxOffset), ymax = Le16(p + kYMaxOffset);
  const std::uint32_t bytes_per_line = Le16(p + kBytesPerLineOffset);
  if (xmax < xmin || ymax < ymin) return Fail(error, "PCX: bad picture window");
  const std::uint64_t width = std::uint64_t{xmax} - xmin + 1;
  const std::uint64_t height = std::uint64_t{ymax} - ymin + 1;

  enum class Layout { kPlanarIndex, kPackedIndex, kTrueColour } layout;
  if (bits == 1 && planes >= 1 && planes <= 4) {
    layout = Layout::kPlanarIndex;
  } else if ((bits == 2 || bits == 4 || bits == 8) && planes == 1) {
    layout = Layout::kPackedIndex;
  } else if (bits == 8 && (planes == 3 || planes == 4)) {
    layout = Layout::kTrueColour;
  } else {
    return Fail(error, "PCX: unsupported bits and planes");
  }
  if (std::uint64_t{bytes_per_line} * 8 < width * bits) return Fail(error, "PCX: lines shorter than the picture");

  // Palette: 256 colours from the file's end, or grey when an 8-bit file has none; 16 colours
  // from the header otherwise. A one-bit picture whose header palette is blank is black and white.
  std::array<std::uint32_t, 256> palette{};
  std::size_t image_end = data.size();
  if (layout == Layout::kPackedIndex && bits == 8) {
    if (data.size() >= kHeaderSize + kVgaPaletteSize && data[data.size() - kVgaPaletteSize] == kVgaPaletteMark) {
      const std::uint8_t* vga = data.data() + data.size() - kVgaPaletteSize + 1;
      for (std::size_t i = 0; i < 256; ++i) palette[i] = Argb(vga[3 * i], vga[3 * i + 1], vga[3 * i + 2]);
      image_end -= kVgaPaletteSize;
    } else {
      for (std::uint32_t i = 0; i < 256; ++i) palette[i] = Grey(i);
    }
  } else {
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t* c = p + kPaletteOffset + 3 * i;
      palette[i] = Argb(c[0], c[1], c[2]);
    }
    if (bits == 1 && planes == 1 && palette[0] == palette[1]) {
      palette[0] = Grey(0);
      palette[1] = Grey(255);
    }
  }

  const Bytes body = data.subspan(kHeaderSize, image_end - kHeaderSize);
  const std::uint64_t line_bytes = std::uint64_t{bytes_per_line} * planes;
  if (line_bytes == 0) return Fail(error, "PCX: empty lines");
  // Two bytes of run-length data make at most 63 bytes.
  const std::uint64_t bytes_held = encoding == kEncodingRle ? (body.size() + 1) / 2 * 63 : body.size();
  // Every pixel is written below, or the decode fails.
  if (!AllocatePicture(out, width, height, bytes_held / line_bytes * width, error, Fill::WrittenByDecoder)) return false;

  std::vector<std::uint8_t> line(static_cast<std::size_t>(line_bytes));
  LineReader reader(body, encoding == kEncodingRle);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    if (!reader.Read(line.data(), line.size())) return Fail(error, "PCX: the picture data ends early");
    std::uint32_t* row = out.Row(y);
    const std::uint8_t* plane0 = line.data();
    switch (layout) {
      case Layout::kPlanarIndex:
        for (std::uint32_t x = 0; x < out.width; ++x) {
          std::uint32_t index = 0;
          for (std::uint32_t k = 0; k < planes; ++k)
            index |= ((plane0[k * bytes_per_line + x / 8] >> (7 - x % 8)) & 1u) << k;
          row[x] = palette[index];
        }
        break;
      case Layout::kPackedIndex: {
        const std::uint32_t per_byte = 8 / bits, mask = (1u << bits) - 1;
        for (std::uint32_t x = 0; x < out.width; ++x) {
          const std::uint32_t shift = 8 - bits * (x % per_byte + 1);
          row[x] = palette[(plane0[x / per_byte] >> shift) & mask];
        }
        break;
      }
      case Layout::kTrueColour:
        for (std::uint32_t x = 0; x < out.width; ++x) {
          const std::uint32_t a = planes == 4 ? plane0[3 * bytes_per_line + x] : 0xFF;
          row[x] = Argb(plane0[x], plane0[bytes_per_line + x], plane0[2 * bytes_per_line + x], a);
        }
        break;
    }
  }
  if (layout == Layout::kTrueColour && planes == 4) OpaqueIfAllClear(out);
  return true;
}

}  // namespace kavelin::imagekit

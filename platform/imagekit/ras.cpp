// Sun raster: 1-, 8-, 24- and 32-bit pictures, raw or byte-run encoded.
//
// Header, 32 bytes, big-endian 32-bit fields:
//  +0 magic 0x59A66A95 | +4 width | +8 height | +12 depth | +16 data length | +20 type
//  +24 colour map type | +28 colour map length (bytes)
// then the colour map (all reds, all greens, all blues; length / 3 entries each), the rows.
// Rows are padded to 16 bits. 1-bit pixels are most significant first; without a map 1 is black.
// 8-bit pixels index the map, or are grey without one. 24-bit pixels are B G R and 32-bit ones
// X B G R, except in type 3 (R G B, X R G B). Writers that keep alpha put it in the X byte.
// Type 2 byte-run coding: 0x80 0x00 is one 0x80; 0x80 n v is n + 1 copies of v; any other byte is
// itself. The runs cover the padded rows.
#include <algorithm>
#include <array>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint32_t kMagic = 0x59A66A95;
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kWidthOffset = 4;
constexpr std::size_t kHeightOffset = 8;
constexpr std::size_t kDepthOffset = 12;
constexpr std::size_t kTypeOffset = 20;
constexpr std::size_t kMapTypeOffset = 24;
constexpr std::size_t kMapLengthOffset = 28;

enum Type : std::uint32_t { kOld = 0, kStandard = 1, kByteEncoded = 2, kRgb = 3 };
enum MapType : std::uint32_t { kNoMap = 0, kRgbMap = 1, kRawMap = 2 };
constexpr std::uint8_t kEscape = 0x80;

// Undoes the byte-run coding one row at a time; a run may continue into the next row.
class RunReader {
 public:
  RunReader(Bytes data, bool encoded) : data_(data), encoded_(encoded) {}

  bool Read(std::uint8_t* row, std::size_t length) {
    if (!encoded_) {
      if (data_.size() - pos_ < length) return false;
      std::copy_n(data_.data() + pos_, length, row);
      pos_ += length;
      return true;
    }
    std::size_t done = 0;
    while (done < length) {
      if (run_ > 0) {
        const std::size_t n = std::min(run_, length - done);
        std::fill_n(row + done, n, value_);
        done += n;
        run_ -= n;
        continue;
      }
      if (pos_ >= data_.size()) return false;
      const std::uint8_t b = data_[pos_++];
      if (b != kEscape) {
        row[done++] = b;
        continue;
      }
      if (pos_ >= data_.size()) return false;
      const std::uint8_t count = data_[pos_++];
      if (count == 0) {
        row[done++] = kEscape;
        continue;
      }
      if (pos_ >= data_.size()) return false;
      value_ = data_[pos_++];
      run_ = std::size_t{count} + 1;
    }
    return true;
  }

 private:
  Bytes data_;
  bool encoded_;
  std::size_t pos_ = 0;
  std::size_t run_ = 0;
  std::uint8_t value_ = 0;
};

}  // namespace

bool DecodeRas(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  if (data.size() < kHeaderSize) return Fail(error, "Sun raster: the file is shorter than its header");
  const std::uint8_t* p = data.data();
  if (Be32(p + kMagicOffset) != kMagic) return Fail(error, "Sun raster: not a Sun raster file");
  const std::uint64_t width = Be32(p + kWidthOffset), height = Be32(p + kHeightOffset);
  const std::uint32_t depth = Be32(p + kDepthOffset);
  const std::uint32_t type = Be32(p + kTypeOffset);
  const std::uint32_t map_type = Be32(p + kMapTypeOffset);
  const std::uint32_t map_length = Be32(p + kMapLengthOffset);
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return Fail(error, "Sun raster: unsupported depth");
  if (type != kOld && type != kStandard && type != kByteEncoded && type != kRgb)
    return Fail(error, "Sun raster: unsupported type");
  if (map_type > kRawMap) return Fail(error, "Sun raster: unknown colour map type");
  if (map_length > data.size() - kHeaderSize) return Fail(error, "Sun raster: the file ends inside the colour map");

  // The map, when there is one, gives the colours of 1- and 8-bit pixels; a raw map is not
  // colours, and deeper pictures ignore the map.
  std::array<std::uint32_t, 256> palette{};
  std::size_t entries = 0;
  if (map_type == kRgbMap && map_length > 0) {
    entries = std::min<std::size_t>(map_length / 3, 256);
    const std::size_t plane = map_length / 3;
    const std::uint8_t* m = p + kHeaderSize;
    for (std::size_t i = 0; i < entries; ++i) palette[i] = Argb(m[i], m[plane + i], m[2 * plane + i]);
  }
  if (entries == 0) {
    if (depth == 1) {
      palette[0] = Grey(255);
      palette[1] = Grey(0);
    } else {
      for (std::uint32_t i = 0; i < 256; ++i) palette[i] = Grey(i);
    }
    entries = depth == 1 ? 2 : 256;
  }

  const std::uint64_t row_bits = width * depth;
  const std::uint64_t row_bytes = (row_bits + 15) / 16 * 2;
  const Bytes body = data.subspan(kHeaderSize + map_length);
  const bool encoded = type == kByteEncoded;
  // Three bytes of byte-run data make at most 256 bytes.
  const std::uint64_t bytes_held = encoded ? (body.size() / 3 + 1) * 256 : body.size();
  if (width > kMaxImagePixels) return Fail(error, "Sun raster: the picture is larger than the pixel limit");
  const std::uint64_t rows_held = row_bytes == 0 ? 0 : bytes_held / row_bytes;
  // Every pixel is written below, or the decode fails.
  if (!AllocatePicture(out, width, height, rows_held * width, error, Fill::WrittenByDecoder)) return false;

  const bool rgb_order = type == kRgb;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
  RunReader reader(body, encoded);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    if (!reader.Read(row.data(), row.size())) return Fail(error, "Sun raster: the picture data ends early");
    std::uint32_t* dst = out.Row(y);
    const std::uint8_t* s = row.data();
    switch (depth) {
      case 1:
        for (std::uint32_t x = 0; x < out.width; ++x) dst[x] = palette[(s[x / 8] >> (7 - x % 8)) & 1];
        break;
      case 8:
        for (std::uint32_t x = 0; x < out.width; ++x) dst[x] = s[x] < entries ? palette[s[x]] : Grey(0);
        break;
      case 24:
        for (std::uint32_t x = 0; x < out.width; ++x, s += 3)
          dst[x] = rgb_order ? Argb(s[0], s[1], s[2]) : Argb(s[2], s[1], s[0]);
        break;
      default:  // the first byte of a 32-bit pixel is padding, which some writers use for alpha
        for (std::uint32_t x = 0; x < out.width; ++x, s += 4)
          dst[x] = rgb_order ? Argb(s[1], s[2], s[3], s[0]) : Argb(s[3], s[2], s[1], s[0]);
        break;
    }
  }
  if (depth == 32) OpaqueIfAllClear(out);
  return true;
}

}  // namespace kavelin::imagekit

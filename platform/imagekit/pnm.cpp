// Portable anymap (netpbm): P1 bitmap, P2 grey, P3 colour as text; P4, P5, P6 the same as binary.
//
//   "P" kind <ws> width <ws> height [<ws> maxval] <one ws> raster
// Header fields are decimal, separated by whitespace, and '#' starts a comment to the line's end.
// Bitmaps (P1, P4) have no maxval: 1 is black. Grey and colour samples run 0..maxval (1..65535);
// binary samples are one byte, or two big-endian bytes when maxval is above 255. Binary bitmap
// rows are padded to whole bytes. Only the first picture of a file is read.
#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::uint32_t kMaxMaxval = 65535;

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Reads text tokens: skips whitespace and comments, then reads one decimal number.
class TextReader {
 public:
  explicit TextReader(Bytes data, std::size_t pos) : data_(data), pos_(pos) {}
  std::size_t Pos() const { return pos_; }
  std::size_t Remaining() const { return data_.size() - pos_; }

  void SkipSpaceAndComments() {
    while (pos_ < data_.size()) {
      if (IsSpace(data_[pos_])) {
        ++pos_;
      } else if (data_[pos_] == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }
  // A number too large for 32 bits is refused rather than wrapped.
  bool Number(std::uint64_t& value) {
    SkipSpaceAndComments();
    value = 0;
    const std::size_t start = pos_;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      value = value * 10 + (data_[pos_++] - '0');
      if (value > 0xFFFFFFFFu) return false;
    }
    return pos_ > start;
  }
  // One bitmap digit of P1, which needs no whitespace between digits.
  bool Bit(std::uint8_t& bit) {
    SkipSpaceAndComments();
    if (pos_ >= data_.size() || (data_[pos_] != '0' && data_[pos_] != '1')) return false;
    bit = data_[pos_++] - '0';
    return true;
  }

 private:
  Bytes data_;
  std::size_t pos_;
};

}  // namespace

bool DecodePnm(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6') return Fail(error, "PNM: not a PNM file");
  const int kind = data[1] - '0';
  const bool bitmap = kind == 1 || kind == 4;
  const bool binary = kind >= 4;
  const std::uint32_t channels = (kind == 3 || kind == 6) ? 3 : 1;

  TextReader text(data, 2);
  std::uint64_t width, height, maxval = 1;
  if (!text.Number(width) || !text.Number(height)) return Fail(error, "PNM: bad picture size");
  if (!bitmap && (!text.Number(maxval) || maxval < 1 || maxval > kMaxMaxval)) return Fail(error, "PNM: bad maximum value");
  std::size_t raster = text.Pos();
  if (binary) {
    // Exactly one whitespace byte ends the header; the raster may begin with any byte.
    if (raster >= data.size() || !IsSpace(data[raster])) return Fail(error, "PNM: bad header end");
    ++raster;
  }
  const std::uint64_t rest = data.size() - raster;
  const std::uint64_t sample_bytes = maxval > 255 ? 2 : 1;

  std::uint64_t held;
  if (kind == 4) {
    const std::uint64_t row = (width + 7) / 8;
    held = row == 0 ? 0 : rest / row * width;
  } else if (binary) {
    held = rest / (channels * sample_bytes);
  } else if (kind == 1) {
    held = rest;  // at least one digit per pixel
  } else {
    held = (rest + 1) / 2 / channels;  // at least a digit and a separator per sample
  }
  // Every pixel is written below, or the decode fails.
  if (!AllocatePicture(out, width, height, held, error, Fill::WrittenByDecoder)) return false;

  const auto mv = static_cast<std::uint32_t>(maxval);
  std::vector<std::uint8_t> scale;
  if (mv <= 255) {
    scale.resize(mv + 1);
    for (std::uint32_t v = 0; v <= mv; ++v) scale[v] = static_cast<std::uint8_t>(ScaleTo8(v, mv));
  }
  // Samples above maxval are shown at full strength.
  auto level = [&](std::uint32_t v) -> std::uint32_t { return mv <= 255 ? (v >= mv ? 255u : scale[v]) : ScaleTo8(v, mv); };

  if (kind == 4) {
    const std::size_t row_bytes = (out.width + 7) / 8;
    const std::uint8_t* src = data.data() + raster;
    for (std::uint32_t y = 0; y < out.height; ++y, src += row_bytes) {
      if (StopAsked(stop)) return Fail(error, kDecodeStopped);
      std::uint32_t* row = out.Row(y);
      for (std::uint32_t x = 0; x < out.width; ++x) row[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? Grey(0) : Grey(255);
    }
    return true;
  }
  if (binary) {
    const std::uint8_t* src = data.data() + raster;
    auto sample = [&]() -> std::uint32_t {
      const std::uint32_t v = sample_bytes == 1 ? src[0] : Be16(src);
      src += sample_bytes;
      return level(v);
    };
    for (std::uint32_t y = 0; y < out.height; ++y) {
      if (StopAsked(stop)) return Fail(error, kDecodeStopped);
      std::uint32_t* row = out.Row(y);
      for (std::uint32_t x = 0; x < out.width; ++x) {
        if (channels == 1) {
          row[x] = Grey(sample());
        } else {
          const std::uint32_t r = sample(), g = sample(), b = sample();
          row[x] = Argb(r, g, b);
        }
      }
    }
    return true;
  }
  // Text rasters: every sample must be there.
  TextReader samples(data, raster);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (StopAsked(stop)) return Fail(error, kDecodeStopped);
    std::uint32_t* row = out.Row(y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      if (kind == 1) {
        std::uint8_t bit;
        if (!samples.Bit(bit)) return Fail(error, "PNM: the picture data ends early");
        row[x] = bit ? Grey(0) : Grey(255);
        continue;
      }
      std::uint64_t v[3] = {0, 0, 0};
      for (std::uint32_t c = 0; c < channels; ++c) {
        if (!samples.Number(v[c])) return Fail(error, "PNM: the picture data ends early or holds a bad number");
        if (v[c] > mv) v[c] = mv;
      }
      const auto r = level(static_cast<std::uint32_t>(v[0]));
      row[x] = channels == 1 ? Grey(r)
                             : Argb(r, level(static_cast<std::uint32_t>(v[1])), level(static_cast<std::uint32_t>(v[2])));
    }
  }
  return true;
}

}  // namespace kavelin::imagekit

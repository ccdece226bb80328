// PNG through libpng: every colour type and bit depth, interlaced or not, palette and tRNS
// transparency. 16-bit samples are rounded to 8 bits; no gamma correction is applied. A picture
// may be shrunk as it is read, a row at a time.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/imagekit/decoder.h"

namespace kavelin::imagekit {
namespace {

constexpr std::size_t kSignatureSize = 8;
// Deflate cannot expand data by more than this, so a PNG's pixels need at least
// size / kMaxInflateRatio bytes of compressed data.
constexpr std::uint64_t kMaxInflateRatio = 1032;

struct ReadState {
  Bytes data;
  std::size_t pos = 0;
  char message[256] = {};
};

// libpng reports errors here and must not return: the longjmp lands in ReadPicture.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (length > state->data.size() - state->pos) png_error(png, "the file ends early");
  std::memcpy(out, state->data.data() + state->pos, length);
  state->pos += length;
}

// How a picture is read: whole, or shrunk as it comes in (with at most `max_spare_pixels` held
// besides the result: the row being read, or an interlaced picture whole).
struct Reading {
  StopFlag stop = nullptr;
  Shrinker* shrinker = nullptr;
  std::uint32_t width = 0, height = 0;  // of the result, when shrunk
  std::uint64_t max_spare_pixels = 0;
  std::vector<std::uint32_t> row;
  Picture whole;  // an interlaced picture, before it is shrunk
};

// Holds no object with a destructor: libpng's error path longjmps over this frame.
bool ReadPicture(png_structp png, png_infop info, ReadState& state, Picture& out, Reading& reading,
                 std::vector<png_bytep>& rows, std::string& error) {
  if (setjmp(png_jmpbuf(png))) {
    error = std::string("PNG: ") + state.message;
    return false;
  }
  png_set_user_limits(png, static_cast<png_uint_32>(kMaxImagePixels), static_cast<png_uint_32>(kMaxImagePixels));
  png_set_read_fn(png, &state, OnRead);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  const std::uint64_t file_bits = std::uint64_t{static_cast<std::uint32_t>(bit_depth)} * png_get_channels(png, info);
  if (file_bits == 0) return Fail(error, "PNG: bad pixel format");
  const std::uint64_t held = std::uint64_t{state.data.size()} * kMaxInflateRatio * 8 / file_bits;

  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Memory order of 0xAARRGGBB: B G R A on little-endian machines, A R G B on big-endian ones.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  } else {
    png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    png_set_swap_alpha(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) return Fail(error, "PNG: unexpected row layout");

  Shrinker* shrinker = reading.shrinker;
  if (shrinker && interlace == PNG_INTERLACE_NONE) {
    // A row at a time into the shrinker.
    if (std::uint64_t{width} * height > kMaxImagePixels) return Fail(error, "the picture is larger than the pixel limit");
    if (std::uint64_t{width} * height > held) return Fail(error, "the file is too short for the picture's size");
    if (width > reading.max_spare_pixels) return Fail(error, "PNG: a row is wider than the memory allowed");
    if (!shrinker->Start(width, height, reading.width, reading.height, error)) return false;
    reading.row.resize(width);
    for (std::uint32_t y = 0; y < height; ++y) {
      if (StopAsked(reading.stop)) return Fail(error, kDecodeStopped);
      png_read_row(png, reinterpret_cast<png_bytep>(reading.row.data()), nullptr);
      shrinker->Row(reading.row.data());
    }
    out = std::move(shrinker->Result());
    return true;
  }
  // Interlaced rows come in seven passes: the picture is read whole first.
  if (shrinker && std::uint64_t{width} * height > reading.max_spare_pixels)
    return Fail(error, "PNG: an interlaced picture larger than the memory allowed");
  Picture& whole = shrinker ? reading.whole : out;
  if (!AllocatePicture(whole, width, height, held, error, Fill::WrittenByDecoder)) return false;
  rows.resize(whole.height);
  for (std::uint32_t y = 0; y < whole.height; ++y) rows[y] = reinterpret_cast<png_bytep>(whole.Row(y));
  // Row by row, as png_read_image reads (each pass over every row), so that a stop is seen.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < whole.height; ++y) {
      if (StopAsked(reading.stop)) return Fail(error, kDecodeStopped);
      png_read_row(png, rows[y], nullptr);
    }
  }
  if (!shrinker) return true;
  if (!shrinker->Start(width, height, reading.width, reading.height, error)) return false;
  for (std::uint32_t y = 0; y < height; ++y) shrinker->Row(whole.Row(y));
  whole = Picture{};
  out = std::move(shrinker->Result());
  return true;
}

bool Decode(Bytes data, Picture& out, Reading& reading, std::string& error) {
  if (data.size() < kSignatureSize || png_sig_cmp(data.data(), 0, kSignatureSize) != 0)
    return Fail(error, "PNG: not a PNG file");
  ReadState state;
  state.data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (!png) return Fail(error, "PNG: cannot set up the reader");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail(error, "PNG: cannot set up the reader");
  }
  std::vector<png_bytep> rows;
  const bool ok = ReadPicture(png, info, state, out, reading, rows, error);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) out = Picture{};
  return ok;
}

}  // namespace

bool DecodePng(Bytes data, Picture& out, std::string& error, StopFlag stop) {
  Reading whole;
  whole.stop = stop;
  return Decode(data, out, whole, error);
}

bool DecodePngShrunk(Bytes data, std::uint32_t width, std::uint32_t height, std::uint64_t max_spare_pixels,
                     Picture& out, std::string& error) {
  Shrinker shrinker;
  Reading reading;
  reading.shrinker = &shrinker;
  reading.width = width;
  reading.height = height;
  reading.max_spare_pixels = max_spare_pixels;
  return Decode(data, out, reading, error);
}

}  // namespace kavelin::imagekit

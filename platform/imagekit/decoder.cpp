/*
 * Holds steps the picture decoders have in common: checked allocation, shrinking by averaging, and
 * two passes over alpha. AllocatePicture vets a size before it asks for memory, and
 * Shrinker::Start uses it for its result too. A Shrinker needs Start first, then Row once for each
 * source row from the top; Row adds to one line of sums and calls Emit whenever the source moves
 * on to another result row. The two alpha functions work in place.
 */
#include "platform/imagekit/decoder.h"

#include <algorithm>
#include <new>

namespace kavelin::imagekit {

bool AllocatePicture(Picture& picture, std::uint64_t width, std::uint64_t height,
                     std::uint64_t max_pixels_held, std::string& error, Fill fill) {
  // Emptied before the checks, so a refused size leaves no old pixels behind and the resize below
  // starts from an empty buffer.
  picture = Picture{};
  if (width == 0 || height == 0) return Fail(error, "the picture has no pixels");
  // Each side is checked first so that the product cannot wrap.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels)
    return Fail(error, "the picture is larger than the pixel limit");
  if (width * height > max_pixels_held) return Fail(error, "the file is too short for the picture's size");
  try {
    if (fill == Fill::OpaqueBlack) {
      picture.pixels.assign(static_cast<std::size_t>(width * height), Argb(0, 0, 0));
    } else {
      picture.pixels.resize(static_cast<std::size_t>(width * height));  // from empty: calloc's zeros
    }
  } catch (const std::bad_alloc&) {
    return Fail(error, "not enough memory for the picture");
  }
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  return true;
}

bool Shrinker::Start(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width,
                     std::uint32_t height, std::string& error) {
  if (width == 0 || height == 0 || width > source_width || height > source_height)
    return Fail(error, "the size to shrink to is not within the picture's");
  if (!AllocatePicture(out_, width, height, kMaxImagePixels, error)) return false;
  source_width_ = source_width;
  source_height_ = source_height;
  row_ = out_row_ = rows_summed_ = 0;
  try {
    sums_.assign(width, Sum{});
    columns_.assign(width, 0);
  } catch (const std::bad_alloc&) {
    out_ = Picture{};
    return Fail(error, "not enough memory for the picture");
  }
  // Source column x goes to column x * width / source_width.
  for (std::uint32_t x = 0, to = 0; to < width; ++to) {
    // The end of the source columns that go to `to`, rounded up: 5 columns shrunk to 2 end at 3
    // and 5, so the first result column covers 3 and the second 2.
    const std::uint64_t end = (std::uint64_t{to} + 1) * source_width / width +
                              ((std::uint64_t{to} + 1) * source_width % width != 0);
    columns_[to] = static_cast<std::uint32_t>(end - x);
    x = static_cast<std::uint32_t>(end);
  }
  return true;
}

void Shrinker::Row(const std::uint32_t* pixels) {
  if (row_ >= source_height_) return;
  const auto out_row = static_cast<std::uint32_t>(std::uint64_t{row_} * out_.height / source_height_);
  // The result is no taller than the source, so out_row advances by at most one and no result row
  // is skipped.
  if (out_row != out_row_) {
    Emit();
    out_row_ = out_row;
  }
  const std::uint32_t* px = pixels;
  for (std::uint32_t to = 0; to < out_.width; ++to) {
    Sum& sum = sums_[to];
    for (const std::uint32_t* end = px + columns_[to]; px < end; ++px) {
      const std::uint32_t a = *px >> 24;
      sum.alpha += a;
      sum.red += std::uint64_t{(*px >> 16) & 0xFF} * a;
      sum.green += std::uint64_t{(*px >> 8) & 0xFF} * a;
      sum.blue += std::uint64_t{*px & 0xFF} * a;
    }
  }
  ++rows_summed_;
  // No later row will come to push out the last result row, so it is written here.
  if (++row_ == source_height_) Emit();
}

void Shrinker::Emit() {
  if (rows_summed_ == 0) return;
  std::uint32_t* out = out_.Row(out_row_);
  for (std::uint32_t to = 0; to < out_.width; ++to) {
    Sum& sum = sums_[to];
    const std::uint64_t n = std::uint64_t{columns_[to]} * rows_summed_;
    if (sum.alpha == 0) {
      out[to] = 0;
    } else {
      const std::uint64_t a = sum.alpha, half = a / 2;
      const auto mean = [&](std::uint64_t colour) { return static_cast<std::uint32_t>((colour + half) / a); };
      // Colours are divided by the alpha sum, alpha by the pixel count n: one opaque red and one
      // clear pixel give alpha (255 + 1) / 2 = 128 and red still 255.
      out[to] = Argb(mean(sum.red), mean(sum.green), mean(sum.blue), static_cast<std::uint32_t>((a + n / 2) / n));
    }
    sum = Sum{};
  }
  rows_summed_ = 0;
}

void Unpremultiply(Picture& picture) {
  for (std::uint32_t& px : picture.pixels) {
    const std::uint32_t a = px >> 24;
    if (a == 0xFF) continue;
    if (a == 0) {
      px = 0;
      continue;
    }
    // Capped because a colour above its alpha would pass 255; 64 under alpha 128 gives (16320 +
    // 64) / 128 = 128.
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
    px = Argb(un((px >> 16) & 0xFF), un((px >> 8) & 0xFF), un(px & 0xFF), a);
  }
}

bool OpaqueIfAllClear(Picture& picture) {
  for (const std::uint32_t px : picture.pixels)
    if ((px >> 24) != 0) return false;
  for (std::uint32_t& px : picture.pixels) px |= 0xFF000000u;
  return true;
}

}  // namespace kavelin::imagekit

/*
 * Turns a bitmap into the pixels and local colour table of one frame. ImportBitmap sizes the frame
 * first, then fills its rows in one of three ways: indices copied as given, indices made by colour
 * reduction, or colours looked up one by one through a small cache in front of AddUnique. The mask
 * comes last, because it renumbers pixels that must already be in place. Progress goes to the
 * frame's image when it has one, and a failure is reported there before it is passed on.
 */
#include "imaging/gif/gif_import.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/gif_reduce.h"

namespace kavelin::gif {

namespace {

// The last 8 colours met, so that runs of a colour skip the table search.
class ColourCache {
 public:
  // Searches from the newest entry back. A negative index marks a slot not filled yet, and as
  // slots fill in the order 1 to 7, then 0, the search can end there. With position_ 2 and k 3 the
  // slot is (2 - 3 + 8) % 8 = 7.
  int Find(TColor colour) const {
    for (int k = 0; k < 8; ++k) {
      const auto& e = entries_[static_cast<std::size_t>((position_ - k + 8) % 8)];
      if (e.second < 0) return -1;
      if (e.first == colour) return e.second;
    }
    return -1;
  }
  void Store(TColor colour, int index) {
    position_ = (position_ + 1) % 8;
    entries_[static_cast<std::size_t>(position_)] = {colour, index};
  }

 private:
  std::array<std::pair<TColor, int>, 8> entries_ = [] {
    std::array<std::pair<TColor, int>, 8> a{};
    for (auto& e : a) e = {0, -1};
    return a;
  }();
  int position_ = 0;
};

}  // namespace

void ApplyTransparencyMask(TGIFSubImage& frame, const std::vector<std::uint8_t>& mask) {
  if (frame.Empty()) return;
  frame.CompleteRows();
  if (mask.size() < frame.Data.size()) return;
  OptimizeLocalColorMap(frame);
  // A full table has no room for a transparent colour: the frame stays opaque.
  if (frame.ColorMap.Count() >= 256) return;
  // The count is below 256 here, so the new index fits a pixel byte.
  const int index = frame.ColorMap.Add(0);
  bool any = false;
  for (std::size_t i = 0; i < frame.Data.size(); ++i) {
    if (mask[i]) {
      frame.Data[i] = static_cast<std::uint8_t>(index);
      any = true;
    }
  }
  if (!any) {
    frame.ColorMap.Delete(index);
    return;
  }
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->TransparentIndex = static_cast<std::uint8_t>(index);
  gce->SetTransparent(true);
  frame.Extensions.push_back(std::move(gce));
}

void ImportBitmap(TGIFSubImage& frame, const TBitmapSource& source) {
  frame.Clear();
  if (source.width <= 0 || source.height <= 0) return;
  TGIFImageCore* image = frame.Image();
  if (image) image->Progress(psStarting, 0, sProgressConverting);
  try {
    // Clear kept the frame's position, so Left and Top still hold. The new size fills Data with 0,
    // which pixels missing from a short indexed source keep.
    frame.SetBounds(frame.Left(), frame.Top(), source.width, source.height);
    const auto w = static_cast<std::size_t>(source.width);
    const std::size_t n = frame.Data.size();
    // The pixels the rows are taken from: indices (one a pixel) or red, green, blue (three).
    const std::uint8_t* from = source.pixels.data();
    std::size_t available = source.pixels.size();
    TIndexedImage reduced;
    const bool indexed = source.bits <= 8;
    const bool reduce = !indexed && image && image->ColorReduction != rmNone;
    if (indexed) {
      frame.ColorMap.ImportColorMap(source.palette.data(), static_cast<int>(std::min<std::size_t>(source.palette.size(), 256)));
    } else if (reduce) {
      TRgbImage rgb{source.width, source.height, source.pixels};
      // Pads a short source with zero bytes, so that its missing pixels are reduced as black.
      rgb.rgb.resize(n * 3);
      reduced = ReduceColors(rgb, image->ColorReduction, image->DitherMode, nullptr, image->ReductionBits);
      if (reduced.Empty()) throw GIFException(sInvalidReduction);
      frame.ColorMap.ImportColorMap(reduced.palette.data(), static_cast<int>(reduced.palette.size()));
      from = reduced.indices.data();
      available = reduced.indices.size();
    }
    ColourCache cache;
    for (int y = 0; y < source.height; ++y) {
      if (y % 32 == 0 && image) {
        image->Progress(psRunning, static_cast<int>(std::lround(100.0 * y / source.height)), sProgressConverting);
      }
      std::uint8_t* row = frame.Data.data() + static_cast<std::size_t>(y) * w;
      const std::size_t first = static_cast<std::size_t>(y) * w;
      if (indexed || reduce) {
        if (first < available) std::copy_n(from + first, std::min(w, available - first), row);
        continue;
      }
      // A pixel needs all three of its bytes: with 10 available, pixel 2 ends at byte 8 and is
      // read, while pixel 3 would end at byte 11 and stops the row.
      for (std::size_t x = 0; x < w && (first + x) * 3 + 2 < available; ++x) {
        const std::uint8_t* p = from + (first + x) * 3;
        const TColor colour = TGIFColorMap::RGB2Color({p[0], p[1], p[2]});
        int index = cache.Find(colour);
        if (index < 0) {
          index = frame.ColorMap.AddUnique(colour);
          cache.Store(colour, index);
        }
        row[x] = static_cast<std::uint8_t>(index);
      }
    }
    if (!source.mask.empty()) ApplyTransparencyMask(frame, source.mask);
  } catch (...) {
    if (image) image->Progress(psEnding, 0, sProgressConverting);
    throw;
  }
  if (image) image->Progress(psEnding, 100, sProgressConverting);
}

}  // namespace kavelin::gif

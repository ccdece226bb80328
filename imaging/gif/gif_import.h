// Making a GIF frame from a bitmap: indexed bitmaps keep their palette as the frame's local
// table; true-colour ones go through the image's colour reduction (or, with rmNone, take their
// colours as they are, up to 256); a mask makes the masked pixels transparent.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/gif/gif_image.h"

namespace kavelin::gif {

struct TBitmapSource {
  int width = 0;
  int height = 0;
  int bits = 24;                      // 1, 4 or 8: palette indices; 24: red, green, blue
  std::vector<TGIFColor> palette;     // bits <= 8
  std::vector<std::uint8_t> pixels;   // one index a byte (bits <= 8), or 3 bytes a pixel
  std::vector<std::uint8_t> mask;     // empty, or a byte a pixel: not 0 = transparent
};

// Replaces the frame's contents with the bitmap (widening the image's screen when the frame
// exceeds it). Throws GIFException "Color table overflow" for more than 256 colours under rmNone.
void ImportBitmap(TGIFSubImage& frame, const TBitmapSource& source);

// Makes the pixels under the mask transparent: the table is reordered by use, an entry added for
// transparency (none when the table is full: the frame stays opaque), and a transparent control
// extension added when some pixel took it.
void ApplyTransparencyMask(TGIFSubImage& frame, const std::vector<std::uint8_t>& mask);

}  // namespace kavelin::gif

#include "platform/imagekit/decoder.h"

#include <algorithm>
#include <new>

namespace kavelin::imagekit {

bool AllocatePicture(Picture& picture, std::uint64_t width, std::uint64_t height,
                     std::uint64_t max_pixels_held, std::string& error) {
  picture = Picture{};
  if (width == 0 || height == 0) return Fail(error, "the picture has no pixels");
  // Each side is checked first so that the product cannot wrap.
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels)
    return Fail(error, "the picture is larger than the pixel limit");
  if (width * height > max_pixels_held) return Fail(error, "the file is too short for the picture's size");
  try {
    picture.pixels.assign(static_cast<std::size_t>(width * height), Argb(0, 0, 0));
  } catch (const std::bad_alloc&) {
    return Fail(error, "not enough memory for the picture");
  }
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  return true;
}

void Unpremultiply(Picture& picture) {
  for (std::uint32_t& px : picture.pixels) {
    const std::uint32_t a = px >> 24;
    if (a == 0xFF) continue;
    if (a == 0) {
      px = 0;
      continue;
    }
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

// The image kit's TIFF reader on arbitrary bytes from memory: libtiff's RGBA road and our own one
// for floating-point and 32-bit samples, on the first two pages, and the TIFF writer on what was
// read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imagekit/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::imagekit;
  TiffSource source;
  source.memory = Bytes(data, size);
  for (int page = 0; page < 2; ++page) {
    Picture picture;
    std::string error;
    int pages = 0;
    if (!DecodeTiff(source, page, picture, pages, error)) continue;
    // A decoded picture is whole: exactly width x height pixels.
    if (picture.pixels.size() != std::size_t{picture.width} * picture.height) __builtin_trap();
    if (picture.pixels.size() <= 4096) {
      std::string file;
      if (!EncodeTiff(picture, file, error)) __builtin_trap();
    }
  }
  return 0;
}

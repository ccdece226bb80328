// The image kit's PNG reader shrinking as it reads (`DecodePngShrunk`): the first four bytes choose
// the size to shrink to and the memory allowed besides, the rest is the file. A shrunk picture is
// whole and no larger than asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imagekit/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::imagekit;
  if (size < 4) return 0;
  const std::uint32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const std::uint64_t spare = std::uint64_t{1} << (data[2] % 24);
  Picture picture;
  std::string error;
  if (DecodePngShrunk(Bytes(data + 4, size - 4), width, height, spare, picture, error)) {
    if (picture.width != width || picture.height != height) __builtin_trap();
    if (picture.pixels.size() != std::size_t{width} * height) __builtin_trap();
  }
  return 0;
}

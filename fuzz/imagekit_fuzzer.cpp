// One of the image kit's own decoders on arbitrary bytes; KAVELIN_FUZZ_DECODER names it (the
// build makes one target per decoder). Content detection runs on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imagekit/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::imagekit;
  const Bytes bytes(data, size);
  Picture picture;
  std::string error;
  if (KAVELIN_FUZZ_DECODER(bytes, picture, error)) {
    // A decoded picture is whole: exactly width x height pixels.
    if (picture.pixels.size() != std::size_t{picture.width} * picture.height) __builtin_trap();
  }
  DetectFormat(bytes);
  return 0;
}

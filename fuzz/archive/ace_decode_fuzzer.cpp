// The ACE decoder on raw packed streams: the first byte picks the kind (ACE 1.0 LZ77 or ACE 2.0
// blocked) and the dictionary, the next two the declared size; the rest is the packed data. Two
// entries are decoded one after the other from the same data, the second going on from the first
// as in a solid archive. No more bytes than declared may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/extract/unace/ace_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive::ace;
  if (size < 3) return 0;
  const std::uint8_t type = (data[0] & 0x80) ? 2 : 1;
  const std::uint16_t param = data[0] & 0x0F;
  const std::int64_t want = (static_cast<std::int64_t>(data[1]) << 8 | data[2]) * 16;
  AceDecoder dec;
  for (int pass = 0; pass < 2; ++pass) {
    std::size_t at = 3;
    std::int64_t out = 0;
    const auto r = dec.Decode(
        [&](std::uint8_t* buf, std::size_t n) {
          n = std::min(n, size - at);
          std::memcpy(buf, data + at, n);
          at += n;
          return n;
        },
        [&](const std::uint8_t*, std::size_t n) {
          out += static_cast<std::int64_t>(n);
          return true;
        },
        type, param, want, pass == 1);
    if (out > want || (r == AceResult::Ok && out != want)) std::abort();
  }
  return 0;
}

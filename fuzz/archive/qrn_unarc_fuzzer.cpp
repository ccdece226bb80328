// One ARC decoder (chosen at build time by KAVELIN_FUZZ_ARC_DECODER: pack, squeeze, crunch or lzw)
// on any bytes: byte 0 picks the method among the decoder's and the read size, bytes 1-3 the
// declared size (at most 16 MB); the output is held to 256 KB (a write past it fails).
// The ZOO decoder is built from this file too (KAVELIN_FUZZ_ARC_DECODER zoo).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/extract/qrn_unarc.h"
#include "archive/extract/qrn_unzoo.h"
#include "fuzz/archive/decoder_fuzz_io.h"

#define KAVELIN_STR2(x) #x
#define KAVELIN_STR(x) KAVELIN_STR2(x)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 4) return 0;
  constexpr std::string_view decoder = KAVELIN_STR(KAVELIN_FUZZ_ARC_DECODER);
  const std::size_t chunk = 1 + (data[0] >> 2) * 257u;
  const std::int64_t unpacked = data[1] | (data[2] << 8) | (data[3] << 16);
  const std::uint8_t* in = data + 4;
  const std::size_t in_size = size - 4;
  fuzz::DecoderFuzzIo f(in, in_size, chunk);
  const TDecodeIo& io = f.io;
  const auto packed = static_cast<std::int64_t>(in_size);
  const int pick = data[0] & 3;
  if (decoder == "pack") ArcUnpack(io, 2 + (pick & 1), packed, unpacked);
  if (decoder == "squeeze") ArcUnsqueeze(io, packed, unpacked);
  if (decoder == "crunch") ArcUncrunch(io, 5 + pick % 3, packed, unpacked);
  if (decoder == "lzw") ArcDecompress(io, 8 + (pick & 1), packed, unpacked);
  if (decoder == "zoo") ZooLzd(io, packed, unpacked);
  f.Check();
  return 0;
}

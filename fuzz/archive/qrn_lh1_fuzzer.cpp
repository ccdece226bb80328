// The -lh1- decoder on any bytes. Byte 0 picks the read size, bytes 1-3 the unpacked size (at
// most 16 MB); the output is held to 256 KB (a write past it fails, which ends the decode).
#include <cstddef>
#include <cstdint>

#include "archive/extract/qrn_lha_pack.h"
#include "fuzz/archive/decoder_fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 4) return 0;
  const std::size_t chunk = 1 + data[0] * 131u;
  const std::int64_t unpacked = data[1] | (data[2] << 8) | (data[3] << 16);
  const std::uint8_t* in = data + 4;
  const std::size_t in_size = size - 4;
  fuzz::DecoderFuzzIo f(in, in_size, chunk);
  const TDecodeIo& io = f.io;
  LZHUnpack(io, static_cast<std::int64_t>(in_size), unpacked);
  f.Check();
  return 0;
}

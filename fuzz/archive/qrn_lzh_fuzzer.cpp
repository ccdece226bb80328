// The static-Huffman LZ decoder under every kind's parameters, and ARJ method 4, on any bytes.
// Byte 0 picks the decoder and the read size, bytes 1-3 the unpacked size (at most 16 MB); the
// output is held to 256 KB (a write past it fails, which ends the decode).
#include <cstddef>
#include <cstdint>

#include "archive/extract/qrn_arj_fast.h"
#include "archive/extract/qrn_lzh3.h"
#include "fuzz/archive/decoder_fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 4) return 0;
  const int kind = data[0] % 9;
  const std::size_t chunk = 1 + (data[0] / 9) * 331u;
  const std::int64_t unpacked = data[1] | (data[2] << 8) | (data[3] << 16);
  const std::uint8_t* in = data + 4;
  const std::size_t in_size = size - 4;
  fuzz::DecoderFuzzIo f(in, in_size, chunk);
  const TDecodeIo& io = f.io;
  static const TLzhParams params[] = {
      lzh_initialize(16, 12, 4, 3), lzh_initialize(16, 13, 4, 3), lzh_initialize(16, 15, 5, 5),
      lzh_initialize(16, 16, 5, 6), lzh_initialize(32, 16, 5, 0), lzh_initialize(16, 13, 4, 0),
      lzh_initialize(32, 13, 4, 0), lzh_initialize(32, 15, 5, 0),
  };
  if (kind == 8)
    DecodeFast(io, static_cast<std::int64_t>(in_size), unpacked);
  else
    lzh_decode(io, params[kind], static_cast<std::int64_t>(in_size), unpacked);
  f.Check();
  return 0;
}

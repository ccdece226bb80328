// The compress decoder on any bytes, read in pieces whose size the input picks, with the output
// held to 256 KB (a write past it fails, which ends the decode).
#include <cstddef>
#include <cstdint>

#include "archive/extract/qrn_delzw.h"
#include "fuzz/archive/decoder_fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] * 37u;
  const std::uint8_t* in = data + 1;
  const std::size_t in_size = size - 1;
  fuzz::DecoderFuzzIo f(in, in_size, chunk);
  const TDecodeIo& io = f.io;
  UnLzw(io, static_cast<std::int64_t>(in_size));
  f.Check();
  return 0;
}

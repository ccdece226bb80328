// The compress decoder on any bytes, read in pieces whose size the input picks, with the output
// held to 256 KB (a write past it fails, which ends the decode).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/extract/qrn_delzw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] * 37u;
  const std::uint8_t* in = data + 1;
  const std::size_t in_size = size - 1;
  std::size_t pos = 0, out = 0;
  TDecodeIo io;
  io.Read = [&](void* buf, std::uint32_t count) {
    const std::size_t n = std::min({static_cast<std::size_t>(count), chunk, in_size - pos});
    std::memcpy(buf, in + pos, n);
    pos += n;
    return static_cast<std::uint32_t>(n);
  };
  io.Write = [&](const void*, std::uint32_t count) {
    const std::size_t n = std::min<std::size_t>(count, (256u << 10) - std::min<std::size_t>(out, 256u << 10));
    out += n;
    return static_cast<std::uint32_t>(n);
  };
  UnLzw(io, static_cast<std::int64_t>(in_size));
  if (pos > in_size) __builtin_trap();
  return 0;
}

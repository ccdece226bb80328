// The callbacks a decoder fuzz target hands its decoder: packed bytes from the input in reads of
// at most `chunk` bytes, and a write that counts what it takes and refuses more than 256 KB (so
// that a decode ends there).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive::fuzz {

struct DecoderFuzzIo {
  DecoderFuzzIo(const std::uint8_t* in, std::size_t size, std::size_t chunk) : in(in), size(size), chunk(chunk) {
    io.Read = [this](void* buf, std::uint32_t count) {
      const std::size_t n = std::min({static_cast<std::size_t>(count), this->chunk, this->size - pos});
      std::memcpy(buf, this->in + pos, n);
      pos += n;
      return static_cast<std::uint32_t>(n);
    };
    io.Write = [this](const void*, std::uint32_t count) {
      constexpr std::size_t kCap = 256u << 10;
      const std::size_t n = std::min<std::size_t>(count, kCap - std::min(out, kCap));
      out += n;
      return static_cast<std::uint32_t>(n);
    };
  }
  // A read past the input would be the decoder's fault.
  void Check() const {
    if (pos > size) __builtin_trap();
  }

  const std::uint8_t* in;
  std::size_t size, chunk, pos = 0, out = 0;
  TDecodeIo io;
};

}  // namespace kavelin::archive::fuzz

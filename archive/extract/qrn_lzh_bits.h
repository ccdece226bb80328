// The bit reader of the static-Huffman LZ decoders: packed bytes through the read callback in
// fills of at most the window's size and never past the entry's packed size, taken most
// significant bit first into a 16-bit look-ahead word. Past the data it reads zero bits and
// counts them, so that a decoder can tell an entry whose data ran out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/extract/qrn_decode_io.h"
#include "archive/extract/qrn_packed_input.h"

namespace kavelin::archive::lzh {

class BitReader {
 public:
  BitReader(const TDecodeIo& io, std::int64_t packed, std::size_t fill_size)
      : in_(io, packed, fill_size) {}

  // Loads the first 16 bits: the first read of the entry.
  void Start() { FillBuf(16); }

  // The top 16 bits not yet used.
  std::uint32_t Peek() const { return bitbuf_; }
  // Uses n (0 to 16) bits.
  void FillBuf(int n) {
    used_ += static_cast<std::uint64_t>(n);
    bitbuf_ = (bitbuf_ << n) & 0xFFFF;
    while (n > bitcount_) {
      n -= bitcount_;
      bitbuf_ |= (subbitbuf_ << n) & 0xFFFF;
      subbitbuf_ = NextByte();
      bitcount_ = 8;
    }
    bitcount_ -= n;
    bitbuf_ |= subbitbuf_ >> bitcount_;
  }
  // The next n (1 to 16) bits.
  std::uint32_t GetBits(int n) {
    const std::uint32_t x = bitbuf_ >> (16 - n);
    FillBuf(n);
    return x;
  }
  // True once more bits were used than the packed data hold.
  bool Overrun() const { return used_ > 16 + fed_; }
  std::int64_t BytesUsed() const { return static_cast<std::int64_t>(std::min(used_ - std::min<std::uint64_t>(used_, 16), fed_) / 8); }

 private:
  std::uint32_t NextByte() {
    const int b = in_.Get();
    if (b < 0) return 0;  // past the data: zero bits
    fed_ += 8;
    return static_cast<std::uint32_t>(b);
  }

  TPackedInput in_;
  std::uint32_t bitbuf_ = 0, subbitbuf_ = 0;
  int bitcount_ = 0;
  std::uint64_t used_ = 0, fed_ = 0;
};

}  // namespace kavelin::archive::lzh

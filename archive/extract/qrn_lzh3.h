// The static-Huffman LZ77 decoder of LHA -lh4- to -lh7-, ARJ methods 1 to 3, ZOO method 2 and BH
// methods 1 and 3: blocks of Huffman-coded bytes, match lengths (3 to 256) and distances.
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// The parameters of one kind of entry (lzh_initialize).
struct TLzhParams {
  std::uint8_t CrcWidth = 16;  // the CRC kind its entries' write callback keeps (16 or 32)
  std::uint8_t DictBits = 13;  // distances up to 2^DictBits; DictBits + 1 position symbols
  std::uint8_t PosBits = 4;    // bits of the position-symbol count
  std::uint8_t Mode = 0;       // 1 BH enciphered, 2 ARJ garbled (the reads decipher); 5, 6 large window
  std::uint32_t WindowSize = 26624;
};

// Per kind of entry: ARJ 1-3 (32, 16, 5, 0 or 2), -lh4- (16, 12, 4, 3), -lh5- (16, 13, 4, 3),
// -lh6- (16, 15, 5, 5), -lh7- (16, 16, 5, 6), ZOO 2 (16, 13, 4, 0), BH 1 (32, 13, 4, 0 or 1),
// BH 3 (32, 15, 5, 0 or 1). The window is 26,624 bytes, or 65,536 for modes 5 and 6 and for 15
// dictionary bits (BH method 3 reaches that far too).
TLzhParams lzh_initialize(std::uint8_t CrcWidth, std::uint8_t DictBits, std::uint8_t PosBits, std::uint8_t Mode);

// Decodes one entry of `UnpackedSize` bytes from at most `PackedSize` packed bytes. Damaged when
// a block or its code tables are damaged (a block of 0 codes, a code length above 16, a zero run
// or count past its table, an incomplete code), a distance reaches before the data decoded, or
// the packed data end before the entry; what was decoded before is written.
TDecodeResult lzh_decode(const TDecodeIo& Io, const TLzhParams& Params, std::int64_t PackedSize,
                         std::int64_t UnpackedSize);

}  // namespace kavelin::archive

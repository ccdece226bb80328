// LHA method -lh1-: LZ77 in a 4,096-byte window with an adaptive Huffman code for bytes and
// match lengths (3 to 60) and a static code for the upper six bits of each match position.
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// Decodes one entry of `UnpackedSize` bytes from at most `PackedSize` packed bytes. Damaged when
// the packed data end before the entry (the bits past them would decode as zeros).
TDecodeResult LZHUnpack(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize);

// Encodes everything the read callback gives as one -lh1- stream through the write callback:
// at each byte the longest match of 3 to 60 bytes within the last 4,036 bytes (or the 60 blanks
// before the data), the nearest of equally long ones; else the byte itself.
TDecodeResult LzhPack(const TDecodeIo& Io);

}  // namespace kavelin::archive

// The decoder of ZOO method 1: LZW with codes of 9 to 13 bits (least significant bit first), 256
// clears the table and 257 ends the data.
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// Decodes one entry from at most `PackedSize` bytes, writing at most `UnpackedSize`. Damaged
// when the data end before the end code, a code lies beyond the next free one, a string is
// longer than the table, or the table would grow past 8,192 codes without a clear.
TDecodeResult ZooLzd(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize);

}  // namespace kavelin::archive

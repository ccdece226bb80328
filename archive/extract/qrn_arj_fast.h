// ARJ method 4 ("fastest"): LZ77 with prefix-coded lengths and distances in a 32 KB window.
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// Decodes one entry of `UnpackedSize` bytes from at most `PackedSize` packed bytes. Damaged when
// a distance reaches before the data decoded or the packed data end before the entry.
TDecodeResult DecodeFast(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize);

}  // namespace kavelin::archive

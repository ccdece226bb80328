// The decoders of ARC and PAK entries, by method: 2 stored, 3 packed (run-length), 4 squeezed
// (Huffman, then run-length), 5 to 7 crunched (hashed 12-bit LZW; 6 and 7 then run-length, 7
// with the newer hash), 8 crunched (dynamic LZW up to 12 bits, then run-length) and 9 squashed
// (dynamic LZW up to 13 bits). Each reads at most `PackedSize` bytes and writes at most
// `UnpackedSize` (the entry's declared size: more is damage).
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// A Damaged result names its kind in `*Damage` when given: the message id of a bad squeeze tree
// (msg::InvalidDecodeTree), a string longer than the decoder's stack (msg::StackOverflow), a
// method-8 entry of another code size than 12 bits (msg::IncorrectNumberOfBits), else of a bad
// block (msg::BadBlock).
// Methods 2 and 3.
TDecodeResult ArcUnpack(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize);
// Method 4. Damaged for a node count outside 0 to 256 or a tree whose walk leaves the nodes read
// or goes round (a bad tree), or data that end before the end symbol.
TDecodeResult ArcUnsqueeze(const TDecodeIo& Io, std::int64_t PackedSize, std::int64_t UnpackedSize,
                           int* Damage = nullptr);
// Methods 5, 6 and 7. Damaged when a string is longer than the 4,096-entry stack.
TDecodeResult ArcUncrunch(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize,
                          int* Damage = nullptr);
// Methods 8 and 9. Method 8's first byte must be 12 (its code size), else the entry is damaged
// and nothing is written; a code beyond the next free one is damage, a chain longer than the
// table a stack overflow.
TDecodeResult ArcDecompress(const TDecodeIo& Io, int Method, std::int64_t PackedSize, std::int64_t UnpackedSize,
                            int* Damage = nullptr);

}  // namespace kavelin::archive

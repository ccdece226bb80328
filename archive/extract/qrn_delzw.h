// The Unix compress decoder (".Z" data, magic 1F 9D): adaptive LZW whose codes grow from 9 bits
// to the stored maximum (at most 16), with a clear code in block mode.
#pragma once

#include <cstdint>

#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

// Decodes one compress stream, its three header bytes included, reading at most `PackedSize`
// bytes. Ok when the stream was decoded to its end; Damaged for a bad header (wrong magic,
// reserved flag bits, more than 16 bits: refused before any output), a first code that is no
// byte, or a code beyond the next free one (what was decoded before it is written).
TDecodeResult UnLzw(const TDecodeIo& Io, std::int64_t PackedSize);

}  // namespace kavelin::archive

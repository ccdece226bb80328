// One-call deflate routines: a buffer, a string, a stream or a file packed with raw deflate
// (zlib's, window bits -15, at the level of a TDeflateType), and a packed copy of a stream put on
// the clipboard under the family's own format. Their CRC results are CRC-32 register values of
// the input (started at CRC_MASK, not complemented), as the inflate routines compute them, but
// for qrnCompressStreamProc, which gives the finished CRC-32 that a ZIP header holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/engine/qrn_compress_stream.h"
#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_host.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

std::uint32_t qrnCompress_BufToBuf(const void* input, std::uint32_t length, std::vector<std::uint8_t>& output,
                                   TDeflateType type);
// Packs `count` bytes from the input's position (fewer when it ends first: only the bytes read)
// into the output, streaming; CRC_MASK for a count of 0.
std::uint32_t qrnCompress_StreamToStream(TStream32& input, TStream32& output, TDeflateType type, std::int64_t count);
// The file's first `count` bytes (0: all of it) at dtDeflateN; 0 without an output or when the
// file cannot be opened.
std::uint32_t qrnCompress_FileToStream(const std::string& file_name, TStream32* output, std::int64_t count);
// Puts a 13-byte header, the data (deflated, or stored for dtDeflateS) and a zero byte on the
// clipboard. CRC_MASK (and nothing put there) for a count of 0; 0 when the clipboard refused.
std::uint32_t qrnCompress_StreamToClipboard(ArchiveHost& host, TStream32& input, std::int64_t count,
                                            std::int64_t& compressed_size, TDeflateType type);
// Replace the string by its packed bytes; the CRC of the original.
std::uint32_t qrnCompress_String_Method1(std::string& text, std::uint32_t& length, TDeflateType type);
std::uint32_t qrnCompress_String_Method2(EngineContext& ctx, std::string& text, std::uint32_t& length,
                                         TDeflateType type);

// Packs the whole input from its position into the output through a TCompressStream (enciphered
// by plus.options' high byte); the output stays after the data, where an AES code follows. `crc`
// gets the finished CRC-32
// of the input (unless the data are enciphered). False when cancelled or the output failed.
bool qrnCompressStreamProc(EngineContext& ctx, TStream32& input, TStream32& output, qrn_stream_plus& plus,
                           int window_bits, const TStream32::Notify& progress, TDeflateType type,
                           std::uint32_t& crc);

}  // namespace kavelin::archive

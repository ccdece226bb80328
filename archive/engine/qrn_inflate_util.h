// One-call routines that undo the deflate convenience routines of the compressing side: raw
// deflate data (plain mode) from a stream, a buffer, a string or the clipboard. Their results
// are CRC-32 register values: started at CRC_MASK and updated over the output, not complemented.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_host.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

// The clipboard format of compressed data and its 13-byte header: magic 0x04034D50, a flag (0:
// stored), the uncompressed size (not read), the CRC register of the uncompressed data.
inline constexpr const char* kCompressedClipboardFormat = "Quarn_CompressedData";
inline constexpr std::uint32_t kCompressedClipboardMagic = 0x04034D50;

// Inflates the whole input into the output (32 KB at a time). A write error of the output
// passes on; the loop ends when a read produces nothing or fails.
std::uint32_t qrnDecompress_StreamToStream(EngineContext& ctx, TStream32& input, TStream32& output,
                                           std::uint32_t size = 0);
// Only when no file of that name exists: inflates the input and writes it to a new file. 0 when
// the file existed or could not be created.
std::uint32_t qrnDecompress_StreamToFile(EngineContext& ctx, TStream32& input, const std::string& file_name);
// The clipboard's compressed data into the output; CRC_MASK without (valid) data or when the
// CRC of the output differs from the header's.
std::uint32_t qrnDecompress_StreamFromClipboard(EngineContext& ctx, ArchiveHost& host, TStream32& output);
// Inflates a buffer; the output grows as needed (doubling, from the estimate or one step of the
// input's length rounded up to 256). What was decoded before a data error is kept.
std::uint32_t qrnDecompress_BufToBuf(const void* input, std::uint32_t length, std::vector<std::uint8_t>& output,
                                     std::uint32_t estimate = 0);
std::string qrnDecompress_String_Method1(const std::string& input);
// At most 32,768 bytes of output from the first `length` bytes of the input.
std::string qrnDecompress_String_Method2(EngineContext& ctx, const std::string& input, std::uint32_t length);

}  // namespace kavelin::archive

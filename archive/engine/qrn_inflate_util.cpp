/*
 * Inflates raw deflate data by two routes. StreamToStream pulls 32 KB pieces through a
 * TDecompressStream and carries the work of the file routine and of the clipboard routine's
 * compressed branch; BufToBuf drives _inflate itself over a growing buffer, and String_Method1
 * wraps it. String_Method2 makes a single stream read. The stream route keeps its checksum in
 * ctx.Crc32Val, so each run on a context replaces the value of the one before.
 */
#include "archive/engine/qrn_inflate_util.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_decompress_stream.h"
#include "archive/engine/qrn_inflate.h"
#include "archive/engine/qrn_zip_records.h"

namespace kavelin::archive {

std::uint32_t qrnDecompress_StreamToStream(EngineContext& ctx, TStream32& input, TStream32& output, std::uint32_t) {
  ctx.Crc32Val = CRC_MASK;
  TDecompressStream ds(input, ctx, emNone, -15, false);
  std::vector<std::uint8_t> buf(32768);
  // Output is measured by the growth of TotalOut, not by the result of Read, so bytes decoded
  // ahead of an error are still written and counted. If TotalOut goes from 32768 to 40000, n is
  // 7232 even when r is negative.
  std::uint64_t before = 0;
  int failed_passes = 0;
  for (;;) {
    std::int32_t r = 0;
    try {
      r = ds.Read(buf.data(), static_cast<std::int32_t>(buf.size()));
    } catch (const std::exception&) {
      // A failing source ends the loop after a few passes.
      if (++failed_passes >= 3) break;
      // The count covers the whole run; a good pass in between does not reset it.
      continue;
    }
    const auto n = static_cast<std::int32_t>(ds.TotalOut() - before);
    before = ds.TotalOut();
    if (n > 0) {
      output.WriteBuffer(buf.data(), n);  // a write error passes on
      Crc32_buf(buf.data(), static_cast<std::size_t>(n), ctx.Crc32Val);
    }
    // A result of -5 does not end the loop by itself, but a pass without output does, so the loop
    // cannot spin.
    if (n == 0 || ds.EndOfData() || (r != -5 && r < 1)) break;
  }
  return ctx.Crc32Val;
}

std::uint32_t qrnDecompress_StreamToFile(EngineContext& ctx, TStream32& input, const std::string& file_name) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link also counts as an existing file.
  if (::lstat(file_name.c_str(), &st) == 0) return 0;
  // Inflating to memory first means that input without output creates no file.
  TMemoryStream32 mem;
  const std::uint32_t crc = qrnDecompress_StreamToStream(ctx, input, mem);
  if (mem.Size() > 0) {
    TFileStream32 file(file_name, fmCreate);
    if (file.Handle() < 0) return 0;
    mem.SetPosition(0);
    mem.SaveToStream(file);
  }
  return crc;
}

std::uint32_t qrnDecompress_StreamFromClipboard(EngineContext& ctx, ArchiveHost& host, TStream32& output) {
  const auto data = host.ClipboardData(kCompressedClipboardFormat);
  // Shorter than the header: no compressed data.
  if (!data || data->size() < 13) return CRC_MASK;
  const auto* p = reinterpret_cast<const std::uint8_t*>(data->data());
  if (GetU32(p) != kCompressedClipboardMagic) return CRC_MASK;
  const std::uint32_t want = GetU32(p + 9);
  std::uint32_t crc = CRC_MASK;
  // With 20 bytes of clipboard data, 20 - 14 = 6 bytes are copied, from offset 13 on; 13 or 14
  // bytes give none.
  if (p[4] == 0) {
    // Stored: all but the zero byte the writer appends.
    std::size_t left = data->size() > 14 ? data->size() - 14 : 0;
    const std::uint8_t* q = p + 13;
    while (left > 0) {
      const std::size_t n = std::min<std::size_t>(left, 32768);
      output.WriteBuffer(q, static_cast<std::int32_t>(n));
      Crc32_buf(q, n, crc);
      q += n;
      left -= n;
    }
    output.SetPosition(0);
  } else {
    TCustomMemoryStream32 in;
    in.SetPointer(const_cast<std::uint8_t*>(p + 13), static_cast<std::int32_t>(data->size() - 13));
    crc = qrnDecompress_StreamToStream(ctx, in, output);
  }
  // The comparison comes after the writing, so output keeps its bytes on a mismatch.
  return crc == want ? crc : CRC_MASK;
}

std::uint32_t qrnDecompress_BufToBuf(const void* input, std::uint32_t length, std::vector<std::uint8_t>& output,
                                     std::uint32_t estimate) {
  // A length of 300 gives 512; a length of 0 still gives 256, so there is a buffer to double.
  const std::size_t step = std::max<std::size_t>(256, (static_cast<std::size_t>(length) + 255) & ~std::size_t{255});
  output.assign(estimate ? estimate : step, 0);
  qrn_stream s{};
  if (inflateInit_(&s, -15, sizeof(qrn_stream)) != QRN_Z_OK) {
    output.clear();
    return CRC_MASK;
  }
  s.next_in = static_cast<const std::uint8_t*>(input);
  s.avail_in = input ? length : 0;
  s.next_out = output.data();
  s.avail_out = static_cast<std::uint32_t>(output.size());
  for (;;) {
    const int r = _inflate(&s, QRN_Z_FINISH);
    // A buffer error with room left means that the input ran out, and ends the loop.
    if (r == QRN_Z_OK || (r == QRN_Z_BUF_ERROR && s.avail_out == 0)) {
      if (s.avail_out == 0) {
        // Doubling keeps the copying linear in the output.
        const std::size_t used = output.size();
        if (used >= (std::size_t{1} << 31)) break;
        output.resize(used * 2);
        // The resize may have moved the buffer, so the old pointer cannot be used.
        s.next_out = output.data() + used;
        s.avail_out = static_cast<std::uint32_t>(output.size() - used);
      }
      continue;
    }
    break;
  }
  // Cuts off the zero-filled tail before the CRC is taken.
  output.resize(static_cast<std::size_t>(s.total_out));
  inflateEnd(&s);
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(output.data(), output.size(), crc);
  return crc;
}

std::string qrnDecompress_String_Method1(const std::string& input) {
  std::vector<std::uint8_t> out;
  qrnDecompress_BufToBuf(input.data(), static_cast<std::uint32_t>(input.size()), out, 0);
  return std::string(out.begin(), out.end());
}

std::string qrnDecompress_String_Method2(EngineContext& ctx, const std::string& input, std::uint32_t length) {
  const std::size_t n = std::min<std::size_t>(length, input.size());
  if (n == 0) return {};
  TMemoryStream32 mem;
  mem.WriteBuffer(input.data(), static_cast<std::int32_t>(n));
  mem.SetPosition(0);
  TDecompressStream ds(mem, ctx, emNone, -15, false);
  std::string out(32768, '\0');
  ds.Read(out.data(), static_cast<std::int32_t>(out.size()));
  // TotalOut gives the length, capped at the buffer's size.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ds.TotalOut(), out.size())));
  return out;
}

}  // namespace kavelin::archive

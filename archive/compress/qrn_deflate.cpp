/*
 * Packs data with raw deflate, either by calling zlib directly or through a TCompressStream. On
 * the direct side a memory buffer is packed in one growing output, while streams, files and the
 * clipboard copy share one chunked loop that updates a CRC register and hands each produced block
 * to a sink. qrnCompressStreamProc takes the other way, which adds progress, cancelling and
 * enciphering. The direct routines return the raw CRC register, but qrnCompressStreamProc gives
 * its complement, so the two results for the same bytes differ.
 */
#include "archive/compress/qrn_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate_util.h"
#include "archive/engine/qrn_shell.h"

namespace kavelin::archive {
namespace {

constexpr std::int32_t kChunk = 32768;

// A type past the end of ZLevels gets the table's last level instead of reading outside it.
int Level(TDeflateType type) { return ZLevels[std::min<std::size_t>(type, ZLevels.size() - 1)]; }

// Streams `count` bytes (negative: to the end) of the input through raw deflate into `sink`;
// the CRC register of the bytes read. False when deflate or the sink failed.
bool Deflate(TStream32& input, std::int64_t count, TDeflateType type,
             const std::function<bool(const std::uint8_t*, std::size_t)>& sink, std::uint32_t& crc) {
  crc = CRC_MASK;
  z_stream z{};
  if (deflateInit2(&z, Level(type), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::vector<std::uint8_t> in(kChunk), out(kChunk * 2);
  bool ok = true, more = true;
  while (ok) {
    std::int32_t got = 0;
    if (more) {
      const auto want = static_cast<std::int32_t>(count < 0 ? kChunk : std::min<std::int64_t>(count, kChunk));
      got = want > 0 ? input.Read(in.data(), want) : 0;
      if (got < 0) got = 0;
      // A negative count must stay negative, since that is what marks reading to the end.
      if (count >= 0) count -= got;
      // Decides whether this chunk is the last. With a count of 40000 the first pass reads 32768
      // and leaves 7232; the second brings count to 0, so its bytes go in together with Z_FINISH.
      // An input that ends early gives got 0 and finishes the same way.
      more = got > 0 && count != 0;
      Crc32_buf(in.data(), static_cast<std::size_t>(got), crc);
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    const int flush = more ? Z_NO_FLUSH : Z_FINISH;
    int r = Z_OK;
    // A full output buffer may mean that deflate holds more, so it is called again until it leaves
    // room. When nothing was pending, the extra call produces no bytes and its Z_BUF_ERROR is
    // harmless: only Z_STREAM_ERROR counts as failure.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = deflate(&z, flush);
      if (r == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const std::size_t produced = out.size() - z.avail_out;
      if (produced > 0 && !sink(out.data(), produced)) ok = false;
    } while (ok && z.avail_out == 0);
    if (r == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return ok;
}

// Low byte first whatever the machine's byte order: 0x12345678 becomes 78 56 34 12.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t qrnCompress_BufToBuf(const void* input, std::uint32_t length, std::vector<std::uint8_t>& output,
                                   TDeflateType type) {
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(input, length, crc);
  z_stream z{};
  // A first guess of the input plus a tenth, in whole 256-byte blocks and never zero: 1000 bytes
  // give 1367 / 256 = 5 blocks, 1280 bytes; an empty input gets 256.
  output.assign(((static_cast<std::size_t>(length) / 10 + length + 267) / 256) * 256, 0);
  if (deflateInit2(&z, Level(type), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    output.clear();
    return crc;
  }
  z.next_in = static_cast<Bytef*>(const_cast<void*>(input));
  z.avail_in = length;
  z.next_out = output.data();
  z.avail_out = static_cast<uInt>(output.size());
  for (;;) {
    // The whole input is already in memory, so Z_FINISH is right from the first call; any result
    // but the two tested means the output ran full.
    const int r = deflate(&z, Z_FINISH);
    if (r == Z_STREAM_END || r == Z_STREAM_ERROR) break;
    // Stopped for room: 256 bytes more, at the same place of the moved buffer.
    const std::size_t used = output.size() - z.avail_out;
    output.resize(output.size() + 256);
    z.next_out = output.data() + used;
    z.avail_out = 256;
  }
  // Cuts the unused tail, so that the vector's size is the packed size.
  output.resize(z.total_out);
  deflateEnd(&z);
  return crc;
}

std::uint32_t qrnCompress_StreamToStream(TStream32& input, TStream32& output, TDeflateType type, std::int64_t count) {
  if (count <= 0) return CRC_MASK;
  std::uint32_t crc = CRC_MASK;
  Deflate(input, count, type,
          [&](const std::uint8_t* p, std::size_t n) {
            output.WriteBuffer(p, static_cast<std::int32_t>(n));
            return true;
          },
          crc);
  return crc;
}

std::uint32_t qrnCompress_FileToStream(const std::string& file_name, TStream32* output, std::int64_t count) {
  if (output == nullptr) return 0;
  TFileStream32 file(file_name, fmOpenRead | fmShareDenyNone);
  if (file.Handle() < 0) return 0;
  // A negative count also means the whole file. An empty file then returns CRC_MASK, which tells
  // it from the 0 of a failed open.
  if (count <= 0) count = file.GetSize();
  if (count <= 0) return CRC_MASK;
  return qrnCompress_StreamToStream(file, *output, dtDeflateN, count);
}

std::uint32_t qrnCompress_StreamToClipboard(ArchiveHost& host, TStream32& input, std::int64_t count,
                                            std::int64_t& compressed_size, TDeflateType type) {
  compressed_size = 0;
  if (count <= 0) return CRC_MASK;
  try {
    TMemoryStream32 block;
    // Layout: four fixed bytes, the method at offset 4, the count at 5 to 8 and the CRC at 9 to
    // 12. The CRC is still zero here because it is known only after the data; this first write
    // reserves the 13 bytes.
    std::uint8_t header[13] = {0x50, 0x4D, 0x03, 0x04, static_cast<std::uint8_t>(type)};
    PutLe32(header + 5, static_cast<std::uint32_t>(count));
    block.WriteBuffer(header, sizeof header);
    std::uint32_t crc = CRC_MASK;
    if (type == dtDeflateS) {
      // Stored: the bytes as they are, with their CRC.
      std::vector<std::uint8_t> buf(kChunk);
      while (count > 0) {
        const std::int32_t got = input.Read(buf.data(), static_cast<std::int32_t>(std::min<std::int64_t>(count, kChunk)));
        if (got <= 0) break;
        Crc32_buf(buf.data(), static_cast<std::size_t>(got), crc);
        block.WriteBuffer(buf.data(), got);
        count -= got;
      }
    } else {
      crc = qrnCompress_StreamToStream(input, block, type, count);
    }
    // Taken before the closing zero byte is added, so it covers the data alone, without header or
    // terminator.
    compressed_size = block.GetSize() - 13;
    // The method byte says how the data are held: 0 only over stored bytes, so a deflated form
    // of exactly the input's size is not taken for stored data when read back.
    const std::uint8_t zero = 0;
    block.WriteBuffer(&zero, 1);
    PutLe32(header + 9, crc);
    // Goes back over the reserved bytes with the same header, now holding the CRC; the data behind
    // it stay in place.
    block.SetPosition(0);
    block.WriteBuffer(header, sizeof header);
    // An unchanged register is taken to mean that no byte was read, and the clipboard is left
    // alone.
    if (crc == CRC_MASK) return crc;
    block.SetPosition(0);
    if (!CopyStreamToClipboard(host, block, static_cast<std::int32_t>(block.GetSize()))) return 0;
    return crc;
  } catch (const std::exception&) {
    // An exception while reading or building the block gives the same 0 as a refused clipboard.
    return 0;
  }
}

std::uint32_t qrnCompress_String_Method1(std::string& text, std::uint32_t& length, TDeflateType type) {
  std::vector<std::uint8_t> out;
  const std::uint32_t crc = qrnCompress_BufToBuf(text.data(), static_cast<std::uint32_t>(text.size()), out, type);
  text.assign(out.begin(), out.end());
  length = static_cast<std::uint32_t>(text.size());
  return crc;
}

std::uint32_t qrnCompress_String_Method2(EngineContext& ctx, std::string& text, std::uint32_t& length,
                                         TDeflateType type) {
  TMemoryStream32 in, out;
  in.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  in.SetPosition(0);
  qrn_stream_plus plus;
  std::uint32_t crc = 0;
  // The text is replaced only on success; after a failure both it and length keep their old
  // values. The CRC here is the complemented form, unlike Method1's register.
  if (qrnCompressStreamProc(ctx, in, out, plus, -15, {}, type, crc)) {
    text.assign(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.GetSize()));
    length = static_cast<std::uint32_t>(text.size());
  }
  return crc;
}

bool qrnCompressStreamProc(EngineContext& ctx, TStream32& input, TStream32& output, qrn_stream_plus& plus,
                           int window_bits, const TStream32::Notify& progress, TDeflateType type,
                           std::uint32_t& crc) {
  bool ok = true;
  bool empty = true;
  {
    TCompressStream z(output, ctx, type, window_bits);
    // The stream works on its own plus record, so the caller's settings are copied in and the CRC
    // is copied back at the end. The cancel pointer is replaced only when the caller supplies one.
    z.plus.options = plus.options;
    z.plus.bytes_left = plus.bytes_left;
    if (plus.cancel != nullptr) z.plus.cancel = plus.cancel;
    z.ProgressEvent = progress;
    z.ActiveProgress = progress;
    std::vector<std::uint8_t> buf(kChunk);
    for (;;) {
      // Checked once per chunk, so a cancel takes effect after at most 32768 further bytes have
      // been read.
      if (plus.cancel != nullptr && *plus.cancel) break;
      const std::int32_t got = input.Read(buf.data(), kChunk);
      if (got <= 0) break;
      empty = false;
      if (z.Write(buf.data(), got) != got) break;
    }
    // Runs after a cancel too; the return value below still reports that as false.
    ok = z.Finish();
    plus.crc = z.GetCrcValue();
    // The high byte of options selects the cipher. With one set, crc keeps the value the caller
    // passed in.
    if ((plus.options >> 8) == emNone) crc = ~plus.crc;
  }
  // With no input the register still holds its start value; the finished CRC-32 of zero bytes is
  // 0.
  if (empty && ctx.Crc32Val == CRC_MASK) ctx.Crc32Val = 0;
  return ok && !(plus.cancel != nullptr && *plus.cancel);
}

}  // namespace kavelin::archive

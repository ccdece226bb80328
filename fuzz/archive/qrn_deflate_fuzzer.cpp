// The compressing stream's round trip: the input, written in chunks of a size taken from it at
// a level taken from it, must come back whole from our inflate and from zlib's.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/compress/qrn_deflate.h"
#include "archive/engine/qrn_compress_stream.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate_util.h"

using namespace kavelin::archive;

// Compresses the payload in pieces, checks the stream's CRC, then unpacks the result with two
// separate inflaters and compares it with a one-shot compression. The first two bytes are
// settings; the payload after them may be empty. A mismatch aborts, which the fuzzer records as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto level = static_cast<TDeflateType>(data[0] % 4);
  // From 1 to 9436 bytes; the added 1 keeps the loop below advancing when the byte is 0.
  const std::size_t chunk = data[1] * 37u + 1;
  const std::uint8_t* in = data + 2;
  const std::size_t n = size - 2;
  EngineContext ctx;
  TMemoryStream32 out;
  {
    TCompressStream z(out, ctx, level, -15);
    for (std::size_t at = 0; at < n; at += chunk) {
      const auto piece = static_cast<std::int32_t>(std::min(chunk, n - at));
      if (z.Write(in + at, piece) != piece) std::abort();
    }
    if (!z.Finish()) std::abort();
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(in, n, crc);
    if (z.GetCrcValue() != crc) std::abort();
  }
  const auto* packed = static_cast<const std::uint8_t*>(out.Memory());
  const auto packed_size = static_cast<std::uint32_t>(out.GetSize());
  std::vector<std::uint8_t> back;
  qrnDecompress_BufToBuf(packed, packed_size, back);
  if (back.size() != n || (n > 0 && std::memcmp(back.data(), in, n) != 0)) std::abort();

  z_stream zs{};
  inflateInit2(&zs, -15);
  // The spare byte gives inflate somewhere to point when n is 0, and lets one byte too many show
  // in total_out.
  std::vector<std::uint8_t> zback(n + 1);
  zs.next_in = const_cast<std::uint8_t*>(packed);
  zs.avail_in = packed_size;
  zs.next_out = zback.data();
  zs.avail_out = static_cast<uInt>(zback.size());
  const int r = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  if (r != Z_STREAM_END || zs.total_out != n || (n > 0 && std::memcmp(zback.data(), in, n) != 0)) std::abort();

  // The one-call form gives the same bytes.
  std::vector<std::uint8_t> one;
  // No chunk size goes in here, so equal bytes also show that splitting the writes left the packed
  // data unchanged.
  qrnCompress_BufToBuf(in, static_cast<std::uint32_t>(n), one, level);
  if (one.size() != packed_size || (packed_size > 0 && std::memcmp(one.data(), packed, packed_size) != 0)) std::abort();
  return 0;
}

// Both deflate decoders on any bytes, fed in pieces the input chooses. In plain mode the stream
// decoder's output must equal zlib's wherever zlib accepts the data; in Deflate64 mode
// (QRN_FUZZ_DEFLATE64) nothing may crash, hang or read or write out of bounds.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_inflate.h"
#include "archive/engine/qrn_inflate64.h"
#include "fuzz/archive/qrn_memory_procs.h"

namespace {

using namespace kavelin::archive;

#ifdef QRN_FUZZ_DEFLATE64
// Decodes the same bytes up to three ways. Ours drives the stream decoder in small steps, Zlib
// supplies the reference in plain mode, and the callback decoder runs last with a declared size
// derived from the output of Ours. The mode is fixed at compile time, so each build exercises one
// of the two formats.
constexpr bool kDeflate64 = true;
#else
constexpr bool kDeflate64 = false;
#endif
// Tested before each decode call, so output may pass 4 MB by part of a buffer; results that reach
// it are not compared.
constexpr std::size_t kMaxOut = 1 << 22;

int Ours(const std::uint8_t* data, std::size_t size, std::size_t in_step, std::size_t out_step, bool wrapped,
         std::vector<std::uint8_t>& out) {
  qrn_stream s{};
  if (inflateInit_(&s, wrapped ? 15 : -15, sizeof(qrn_stream), kDeflate64) != QRN_Z_OK) return -99;
  std::vector<std::uint8_t> buf(out_step);
  std::size_t pos = 0;
  int r = QRN_Z_OK;
  while (out.size() < kMaxOut) {
    if (s.avail_in == 0 && pos < size) {
      s.next_in = data + pos;
      s.avail_in = static_cast<std::uint32_t>(std::min(in_step, size - pos));
      pos += s.avail_in;
    }
    s.next_out = buf.data();
    s.avail_out = static_cast<std::uint32_t>(buf.size());
    r = _inflate(&s, 0);
    out.insert(out.end(), buf.data(), s.next_out);
    if (r != QRN_Z_OK) break;
    // Input is spent and the call produced nothing, so a truncated stream ends here instead of
    // looping on QRN_Z_OK.
    if (s.avail_in == 0 && pos == size && s.next_out == buf.data()) break;
  }
  inflateEnd(&s);
  return r;
}

int Zlib(const std::uint8_t* data, std::size_t size, bool wrapped, std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, wrapped ? 15 : -15) != Z_OK) return -99;
  std::vector<std::uint8_t> buf(65536);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  int r = Z_OK;
  while (out.size() < kMaxOut) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), z.next_out);
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool wrapped = !kDeflate64 && (data[0] & 1);
  // Bit 0 is the wrapper choice, bits 1 to 6 the step and bit 7 the scale: 0x05 gives 3 bytes,
  // 0x85 gives 2001. The leading 1 rules out a step of zero.
  const std::size_t in_step = 1 + (data[0] >> 1) % 64 * ((data[0] & 0x80) ? 1000 : 1);
  const std::size_t out_step = 1 + data[1] * ((data[1] & 1) ? 300 : 1);
  data += 2;
  size -= 2;
  std::vector<std::uint8_t> ours;
  const int r = Ours(data, size, in_step, out_step, wrapped, ours);
  if (!kDeflate64 && ours.size() < kMaxOut) {
    std::vector<std::uint8_t> theirs;
    // Data zlib rejects or finds incomplete sets no expectation for our decoder.
    if (Zlib(data, size, wrapped, theirs) == Z_STREAM_END && theirs.size() < kMaxOut) {
      if (r != QRN_Z_STREAM_END || ours != theirs) std::abort();
    }
  }
  // The callback decoder over the same bytes, with the size zlib or we found declared.
  EngineContext ctx;
  TCustomMemoryStream32 in;
  in.SetPointer(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  TInflateRec rec;
  rec.PackedSize = static_cast<std::int64_t>(size);
  // An odd in_step declares one byte more than Ours produced, so both an exact and an overstated
  // size get tried.
  rec.UnpackedSize = static_cast<std::int64_t>(ours.size()) + (in_step & 1);
  std::int64_t written = 0;
  const TInflateProc procs = kavelin::archive::fuzz::CountingProcs(written);
  Inflate(ctx, in, nullptr, rec, kDeflate64, procs);
  if (written > rec.UnpackedSize) std::abort();
  return 0;
}

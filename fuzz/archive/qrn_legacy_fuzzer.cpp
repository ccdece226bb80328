// One of the old ZIP decoders (QRN_FUZZ_METHOD: 1 unshrink, 5 unreduce with the factor from the
// input, 6 explode with the flags from the input) on any bytes: nothing may crash, hang, or write
// past the declared size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/engine/qrn_inflate64.h"
#include "archive/extract/qrn_legacy_decoders.h"
#include "fuzz/archive/qrn_memory_procs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  if (size < 3) return 0;
  TInflateRec rec;
  rec.Flags = data[0] & 6;
  rec.UnpackedSize = (data[1] | (data[2] << 8)) * 4;
  data += 3;
  size -= 3;
  rec.PackedSize = static_cast<std::int64_t>(size);
  TCustomMemoryStream32 in;
  in.SetPointer(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  std::int64_t written = 0;
  const TInflateProc procs = kavelin::archive::fuzz::CountingProcs(written);
#if QRN_FUZZ_METHOD == 1
  Unshrink(in, nullptr, rec, procs);
#elif QRN_FUZZ_METHOD == 5
  Unreduce(in, nullptr, rec, procs, 1 + (rec.Flags >> 1));
#else
  Explode(in, nullptr, rec, procs);
#endif
  if (written > rec.UnpackedSize) std::abort();
  return 0;
}

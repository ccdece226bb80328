// The PSD reader on arbitrary bytes: every input loads or fails with a result code.
#include <cstddef>
#include <cstdint>

#include "imaging/psd/psd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavelin::psd::CPSD psd;
  if (psd.LoadFromMemory(data, size) == kavelin::psd::kPsdOk) {
    auto bitmap = psd.DetachBitmap();
    if (!bitmap || bitmap->bits.size() != static_cast<size_t>(bitmap->stride) * bitmap->height) __builtin_trap();
  }
  return 0;
}

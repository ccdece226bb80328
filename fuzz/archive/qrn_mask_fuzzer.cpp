// Wildcard masks: the text up to the first NUL is the mask, the rest the name. The matcher must
// stay fast for any number of stars.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive/engine/qrn_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  const std::string_view mask = all.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
  kavelin::archive::MatchesMask(name, mask);
  kavelin::archive::MatchesMask(mask, name);
  return 0;
}

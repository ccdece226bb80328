// The executable report on arbitrary bytes: it must end, stay inside the bytes and keep its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/pe/pe_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small limits so that a report of many thousands of lines is cut early and often.
  kavelin::PeReportLimits limits;
  limits.max_lines = 20000;
  limits.max_bytes = 1 << 20;
  std::vector<std::string> lines;
  kavelin::GetPeInfoFromBytes("fuzz.dll", std::string_view(reinterpret_cast<const char*>(data), size), lines, limits);
  if (lines.empty() || lines.size() > limits.max_lines + 1) std::abort();
  return 0;
}

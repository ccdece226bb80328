// The RTF reader on arbitrary bytes: it must end, stay inside the bytes and keep its limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/rtf/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kavelin::rtf::Document document =
      kavelin::rtf::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)kavelin::rtf::PlainText(document);
  return 0;
}

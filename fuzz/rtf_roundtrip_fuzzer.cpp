// Read, write, read: whatever the reader makes of the bytes, the writer writes RTF that reads back
// to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kavelin::rtf::Document first =
      kavelin::rtf::ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size));
  const kavelin::rtf::Document again = kavelin::rtf::ReadRtf(kavelin::rtf::WriteRtf(first));
  if (!kavelin::rtf::SameContent(first, again)) std::abort();
  return 0;
}

// The string-table reader of executables.
#include <cstddef>
#include <cstdint>

#include "archive/engine/qrn_pe_strings.h"
#include "archive/engine/qrn_source.h"

// The stream and source are built once over the input, so the lookups of ids 1 to 7 run in turn
// against the same source object.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  TCustomMemoryStream32 stream;
  stream.SetPointer(const_cast<std::uint8_t*>(data), static_cast<std::int32_t>(size));
  StreamSource src(stream);
  for (std::uint32_t id = 1; id <= 7; ++id) ReadPeString(src, id, 5);
  return 0;
}

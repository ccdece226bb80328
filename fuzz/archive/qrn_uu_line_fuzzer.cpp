// The text decoders' line decoding on any bytes: uu and xx lines by their alphabets and by a
// custom one taken from the input, and Base64 lines with a group left open between them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract/qrn_uudecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::archive;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  static const TUULineDecoder uu(kUUAlphabet), xx(kXXAlphabet);
  const TUULineDecoder custom(in.substr(0, 64));
  std::vector<std::uint8_t> out;
  std::string pending;
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t end = std::min(in.find('\n', at), in.size());
    const std::string_view line = in.substr(at, end - at);
    out.clear();
    for (const TUULineDecoder* d : {&uu, &xx, &custom}) {
      out.clear();
      if (d->DecodeLine(line, out) && !line.empty() && out.size() != static_cast<std::size_t>(d->Value(line[0])))
        __builtin_trap();  // a line gives exactly its count
    }
    DecodeBase64Line(line, out, pending);
    at = end + 1;
  }
  return 0;
}

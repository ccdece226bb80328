/*
 * Wraps one libemf2svg call: the EMF bytes go in as a private copy, and the SVG comes back in a
 * string the caller owns, or a fixed error text with ok left false.
 */
#include "platform/qt/metafile_svg.h"

#include <cstdlib>
#include <vector>

extern "C" {
#include <emf2svg.h>
}

namespace kavelin {

MetafileSvg EmfBytesToSvg(const uint8_t* data, size_t size, unsigned width, unsigned height) {
  MetafileSvg result;
  generatorOptions options{};
  options.nameSpace = const_cast<char*>("");
  options.verbose = false;
  options.emfplus = true;
  options.svgDelimiter = true;
  options.imgWidth = width;
  options.imgHeight = height;
  std::vector<char> copy(data, data + size);  // the library wants a writable buffer
  char* out = nullptr;
  size_t out_length = 0;
  const int ok = emf2svg(copy.data(), copy.size(), &out, &out_length, &options);
  if (!ok || !out) {
    std::free(out);
    result.error = "The metafile is damaged";
    return result;
  }
  // Copied by length before the library's malloc buffer is freed; nothing returned points into
  // that buffer.
  result.svg.assign(out, out_length);
  std::free(out);
  result.width = width;
  result.height = height;
  result.ok = true;
  return result;
}

}  // namespace kavelin

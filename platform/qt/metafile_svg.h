// The metafile libraries behind TMetafile: libwmf and libemf2svg turn a metafile into SVG. Kept
// apart from every Qt header, as libwmf's headers define names that clash with Qt's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavelin {

struct MetafileSvg {
  bool ok = false;
  std::string svg;
  unsigned width = 0;  // the size the SVG is drawn at
  unsigned height = 0;
  std::string error;
};

// A WMF (placeable or not) at `pixels_per_inch`; refused when its size is 0 or its area over
// `max_pixels`.
MetafileSvg WmfBytesToSvg(const uint8_t* data, size_t size, double pixels_per_inch, uint64_t max_pixels);
// An EMF drawn into `width` x `height`.
MetafileSvg EmfBytesToSvg(const uint8_t* data, size_t size, unsigned width, unsigned height);

}  // namespace kavelin

// The library behind TMetafile's EMF pictures: libemf2svg turns an EMF into SVG (WMF pictures
// are played by our own player, platform/qt/wmf_player.h).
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

// An EMF drawn into `width` x `height`.
MetafileSvg EmfBytesToSvg(const uint8_t* data, size_t size, unsigned width, unsigned height);

}  // namespace kavelin

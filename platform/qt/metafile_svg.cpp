#include "platform/qt/metafile_svg.h"

#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" {
#include <emf2svg.h>
}

namespace kavelin {

namespace {
// libwmf's API and its memory output stream live exactly as long as one conversion.
class WmfSession {
 public:
  WmfSession() {
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    // Errors come back through the API's state; nothing goes to the standard streams.
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api_, flags, &options) != wmf_E_None) api_ = nullptr;
  }
  ~WmfSession() {
    if (!api_) return;
    if (stream_) {
      char* buffer = nullptr;
      unsigned long length = 0;
      wmf_stream_destroy(api_, stream_, &buffer, &length);  // the API owns and frees the buffer
    }
    if (opened_) wmf_mem_close(api_);
    wmf_api_destroy(api_);
  }
  WmfSession(const WmfSession&) = delete;
  WmfSession& operator=(const WmfSession&) = delete;

  MetafileSvg Convert(const uint8_t* data, size_t size, double ppi, uint64_t max_pixels) {
    MetafileSvg result;
    auto fail = [&](const char* what) {
      result.error = what;
      return result;
    };
    if (!api_) return fail("The metafile library could not start");
    data_.assign(data, data + size);
    if (wmf_mem_open(api_, data_.data(), static_cast<long>(data_.size())) != wmf_E_None) {
      return fail("Not a valid metafile");
    }
    opened_ = true;
    wmfD_Rect bbox{};
    if (wmf_scan(api_, 0, &bbox) != wmf_E_None) return fail("Not a valid metafile");
    unsigned int width = 0;
    unsigned int height = 0;
    if (wmf_display_size(api_, &width, &height, ppi, ppi) != wmf_E_None) return fail("Not a valid metafile");
    if (width == 0 || height == 0 || uint64_t{width} * uint64_t{height} > max_pixels) {
      return fail("The metafile has no size, or is too large");
    }

    // libwmf draws in points and fits its picture to the box it is given: for a placeable file
    // that is the whole frame of the header (the picture keeps its margins), for a plain one the
    // box the drawing covers.
    if (size >= 4 && data[0] == 0xD7 && data[1] == 0xCD && data[2] == 0xC6 && data[3] == 0x9A) {
      bbox.TL.x = 0;
      bbox.TL.y = 0;
      bbox.BR.x = static_cast<float>(width * 72.0 / ppi);
      bbox.BR.y = static_cast<float>(height * 72.0 / ppi);
    }
    wmf_svg_t* device = WMF_SVG_GetData(api_);
    stream_ = wmf_stream_create(api_, nullptr);
    if (!stream_) return fail("The metafile library could not start");
    device->out = stream_;
    device->Description = const_cast<char*>("kavelin");
    device->bbox = bbox;
    device->width = width;
    device->height = height;
    // Raster pictures inside the metafile go into the SVG itself, never into files of their own.
    device->flags |= WMF_SVG_INLINE_IMAGES;
    if (wmf_play(api_, 0, &bbox) != wmf_E_None) return fail("The metafile is damaged");

    char* buffer = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api_, stream_, &buffer, &length);
    stream_ = nullptr;
    if (!buffer) return fail("The metafile library made no picture");
    result.svg.assign(buffer, length);  // the buffer is the API's, freed with it
    result.width = width;
    result.height = height;
    result.ok = true;
    return result;
  }

 private:
  wmfAPI* api_ = nullptr;
  wmfStream* stream_ = nullptr;
  bool opened_ = false;
  std::vector<unsigned char> data_;
};
}  // namespace

MetafileSvg WmfBytesToSvg(const uint8_t* data, size_t size, double pixels_per_inch, uint64_t max_pixels) {
  WmfSession session;
  return session.Convert(data, size, pixels_per_inch, max_pixels);
}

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
  result.svg.assign(out, out_length);
  std::free(out);
  result.width = width;
  result.height = height;
  result.ok = true;
  return result;
}

}  // namespace kavelin

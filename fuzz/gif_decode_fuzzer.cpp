// The GIF reader, LZW decoder and compositor on arbitrary bytes, with lowered caps: every input
// loads or fails with GIFException, and every frame composes (also on the dithering path) on a
// canvas no larger than the frames' data or the canvas limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"

using namespace kavelin::gif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TGIFImageCore image;
  image.Limits.max_frame_pixels = 1 << 20;
  image.Limits.max_frames = 64;
  image.Limits.max_total_pixels = 1 << 22;
  image.Limits.max_canvas_pixels = 1 << 16;
  image.OnWarning = [](const void*, TGIFSeverity, const std::string&) {};
  try {
    TMemoryStream stream(std::span<const std::uint8_t>(data, size));
    image.LoadFromStream(stream);
  } catch (const GIFException&) {
  }
  const bool dither = size > 0 && (data[size - 1] & 1);
  TGIFImageCore::DoAutoDither = dither;
  TGIFCompositor compositor(image, dither ? image.DrawOptions : image.DrawOptions & ~Opt(goTransparent));
  // The canvas costs what the frames' data hold, whatever screen the file asks for.
  std::uint64_t held = 0;
  for (const auto& frame : image.Images) held += frame->Data.size();
  const std::uint64_t canvas = static_cast<std::uint64_t>(compositor.Width()) * compositor.Height();
  if (canvas > std::max(held, image.Limits.max_canvas_pixels)) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < image.Images.size(); ++i) {
    const TGIFSubImage& frame = *image.Images[i];
    // Whole rows, never more than the frame holds (the rest is the fill).
    const std::size_t w = static_cast<std::size_t>(frame.Width());
    if (frame.Data.size() > w * static_cast<std::size_t>(frame.Height()) || (w != 0 && frame.Data.size() % w != 0)) {
      __builtin_trap();
    }
    compositor.PaintFrame(static_cast<int>(i), FrameDisposal(frame), i == 0);
  }
  return 0;
}

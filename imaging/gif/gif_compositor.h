// Composes an animation's frames at the logical screen's size, each after the previous frame's
// disposal, as the image panel shows them (and as `convert -coalesce` does).
//
// One canvas, the picture on show. A frame's disposal is applied when the next frame is painted:
// 0/1 keeps the frame, 2 restores its area to the background, 3 puts back what its area showed
// before it (kept aside, the frame's area only). Disposal values 4-7 act as 1. Frames are
// clipped to the screen.
//
// What a disposal restores: with goTransparent nothing (the picture shows through to whatever lies
// under it); without, the backdrop colour when one is set, else the screen's background colour, or
// the window's white when there is no global table.
//
// The canvas covers the screen, unless the screen is larger than the limit for it and than the
// pixels the frames hold (a few bytes of a file may ask for a 16,384 x 16,384 screen). It then
// covers the box the frames lie in: nothing ever paints outside it, so the picture is transparent
// there and needs no buffer. When even that box is too large for the data, the canvas covers only
// the rows the frames' data reached, frame by frame as far as the limit goes, and what lies
// outside it is left out (LeftOut).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/gif/gif_image.h"
#include "platform/zeroed_memory.h"

namespace kavelin::gif {

struct TGIFRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
};

// The disposal of a frame: its last control extension's (4-7 read as 1); 1 without one.
std::uint8_t FrameDisposal(const TGIFSubImage& frame);
// The frame's rectangle clipped to the logical screen.
TGIFRect FrameRect(const TGIFImageCore& image, const TGIFSubImage& frame);

// The frame's colours, one 0xAARRGGBB per index: an index past the table, or every index of a
// frame with no table at all, is opaque black; the transparent index has alpha 0 when
// `transparent` (goTransparent) is set and the frame is transparent.
void FramePalette(const TGIFSubImage& frame, bool transparent, std::uint32_t (&lut)[256]);

// No backdrop colour: a TColor outside the colour values.
inline constexpr TColor clNone = 0x1FFFFFFF;

class TGIFCompositor {
 public:
  // `backdrop`: a colour (0x00BBGGRR) or clNone.
  TGIFCompositor(const TGIFImageCore& image, TGIFDrawOptions options, TColor backdrop = clNone);

  // The canvas: Box() in screen coordinates, Width() x Height() pixels (the screen's size
  // unless the screen is too large for its data).
  const TGIFRect& Box() const { return box_; }
  int Width() const { return box_.right - box_.left; }
  int Height() const { return box_.bottom - box_.top; }
  // The box is smaller than what the frames paint: the rest of them is not shown.
  bool LeftOut() const { return left_out_; }
  TGIFDrawOptions Options() const { return options_; }
  TColor Backdrop() const { return backdrop_; }
  // Rows top-down without padding, 0xAARRGGBB not premultiplied (QImage::Format_ARGB32).
  const std::uint32_t* Pixels() const { return canvas_.data(); }
  // Back to the background (the start of a new play).
  void Reset();
  // Applies the previous frame's disposal, then paints frame `index`, whose `disposal`
  // (FrameDisposal) the next call applies. `clear_first`: restore the frame's area to the
  // background before drawing (goClearOnLoop).
  void PaintFrame(int index, std::uint8_t disposal, bool clear_first = false);

 private:
  void DrawFrame(const TGIFSubImage& frame);
  void Restore(const TGIFRect& rect);  // to the background
  void ApplyPendingDisposal();
  // The frame's rectangle clipped to the canvas.
  TGIFRect Clip(const TGIFSubImage& frame) const;
  std::uint32_t* At(int x, int y) {
    return canvas_.data() + static_cast<std::size_t>(y - box_.top) * static_cast<std::size_t>(Width()) + (x - box_.left);
  }

  const TGIFImageCore& image_;
  TGIFDrawOptions options_;
  TColor backdrop_;
  bool left_out_ = false;  // set by box_'s initialiser, so declared before it
  TGIFRect box_;
  std::uint32_t background_;
  // Transparent until painted: the kernel's zero pages, so that the first frame of a load is
  // painted a row at a time, each after the load's stop was asked, onto nothing filled before.
  ZeroedVector<std::uint32_t> canvas_;
  // The disposal still to apply, the area it applies to, and (disposal 3) what the area showed.
  std::uint8_t pending_ = dmNoDisposal;
  TGIFRect pending_rect_;
  std::vector<std::uint32_t> saved_;
};

// The dithering path for palette screens: the frame's colours through the 216-colour web
// palette with serpentine Floyd-Steinberg error diffusion; returns 0xAARRGGBB per pixel of `part`
// (frame coordinates; empty: the whole frame), rows top-down (transparent pixels alpha 0 when
// `transparent`). The rows above the part are diffused too, but not kept.
std::vector<std::uint32_t> DitherFrameToWebPalette(const TGIFSubImage& frame, bool transparent, TGIFRect part = {});

}  // namespace kavelin::gif

/*
 * Builds the picture of an animation on one ARGB canvas, frame by frame. The constructor fixes the
 * canvas box and the background colour; PaintFrame then carries out the disposal left by the
 * previous frame, keeps a copy of the area if this frame will need it back, draws, and notes its
 * own disposal for the next call. Frames therefore have to be painted in play order, with Reset
 * before a new play. Rectangles are in screen coordinates and must be clipped to the box before At
 * turns them into canvas positions. Drawing goes through a 256-entry colour table or, when
 * dithering, through the web palette.
 */
#include "imaging/gif/gif_compositor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

std::uint32_t Argb(const TGIFColor& c) {
  return 0xFF000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
}

TGIFRect Intersect(const TGIFRect& a, const TGIFRect& b) {
  TGIFRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that don't meet give the zero rectangle, so no negative width or height gets into
  // the size calculations.
  if (r.Empty()) return {};
  return r;
}

TGIFRect Union(const TGIFRect& a, const TGIFRect& b) {
  // An empty rectangle must be skipped: its zero corners would otherwise stretch the result to the
  // screen's origin.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

std::uint64_t Area(const TGIFRect& r) {
  // Each side is widened before multiplying, as 65,535 x 65,535 is 4,294,836,225 and would
  // overflow an int.
  return r.Empty() ? 0 : std::uint64_t(r.right - r.left) * std::uint64_t(r.bottom - r.top);
}

// The part of the screen the canvas covers (see the header); `left_out` when frames paint
// outside it.
TGIFRect CanvasBox(const TGIFImageCore& image, bool& left_out) {
  left_out = false;
  const TGIFRect screen{0, 0, image.Width(), image.Height()};
  std::uint64_t held = 0;  // the pixels the frames' data hold
  for (const auto& f : image.Images) held += f->Data.size();
  // Frames that already hold more pixels than the limit may have a canvas just as large, so the
  // limit only stops screens far bigger than their data.
  const std::uint64_t allowed = std::max(image.Limits.max_canvas_pixels, held);
  if (Area(screen) <= allowed) return screen;
  TGIFRect frames;  // nothing paints or restores outside it
  for (const auto& f : image.Images) frames = Union(frames, FrameRect(image, *f));
  if (Area(frames) <= allowed) return frames;
  // The frames' rectangles ask for more than their data hold: only the rows the data reached.
  left_out = true;
  TGIFRect box;
  for (const auto& f : image.Images) {
    if (f->Empty()) continue;
    TGIFRect reached = FrameRect(image, *f);
    reached.bottom = std::min(reached.bottom, f->Top() + f->RowsReached());
    if (reached.Empty()) continue;
    const TGIFRect grown = Union(box, reached);
    // A frame that would push the box past the limit is passed over, but the loop goes on, as a
    // later and smaller one may still fit.
    if (Area(grown) <= allowed) {
      box = grown;
    } else if (box.Empty()) {
      // One frame past the limit (an interlaced one whose data ended in an early pass): its top.
      const std::uint64_t rows = allowed / static_cast<std::uint64_t>(reached.right - reached.left);
      reached.bottom = static_cast<int>(std::min<std::uint64_t>(reached.bottom, reached.top + rows));
      box = reached;
    }
  }
  return box;
}

// Also checks that the control extension exists, which lets DrawFrame read its transparent index
// without another test.
bool Honours(TGIFDrawOptions options, const TGIFSubImage& frame) {
  return (options & Opt(goTransparent)) && frame.Transparent() && frame.GraphicControlExtension();
}

}  // namespace

std::uint8_t FrameDisposal(const TGIFSubImage& frame) {
  std::uint8_t disposal = dmNoDisposal;
  for (const auto& e : frame.Extensions) {
    if (auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(e.get())) disposal = gce->Disposal();
  }
  return disposal > dmPrevious ? std::uint8_t{dmNoDisposal} : disposal;
}

TGIFRect FrameRect(const TGIFImageCore& image, const TGIFSubImage& frame) {
  const TGIFRect screen{0, 0, image.Width(), image.Height()};
  return Intersect(screen, {frame.Left(), frame.Top(), frame.Left() + frame.Width(), frame.Top() + frame.Height()});
}

void FramePalette(const TGIFSubImage& frame, bool transparent, std::uint32_t (&lut)[256]) {
  const TGIFColorMap& map = frame.ActiveColorMap();
  const int count = std::min(map.Count(), 256);
  // All 256 entries are filled, so a pixel byte can index the table without a bounds check even
  // when the colour map is short.
  for (int i = 0; i < 256; ++i) lut[i] = i < count ? Argb(map[i]) : kOpaqueBlack;
  if (transparent && frame.Transparent() && frame.GraphicControlExtension()) {
    lut[frame.GraphicControlExtension()->TransparentIndex] = 0;
  }
}

TGIFCompositor::TGIFCompositor(const TGIFImageCore& image, TGIFDrawOptions options, TColor backdrop)
    : image_(image), options_(options), backdrop_(backdrop), box_(CanvasBox(image, left_out_)) {
  background_ = 0;
  if (!(options & Opt(goTransparent))) {
    const TGIFColorMap& global = image.Header.ColorMap;
    // White is the fallback; a backdrop colour comes first, then the global table, where a
    // background index past its end reads entry 0. With goTransparent the value stays 0.
    background_ = 0xFFFFFFFFu;
    if (backdrop <= 0xFFFFFF) {  // a colour value: not clNone
      background_ = Argb(TGIFColorMap::Color2RGB(backdrop));
    } else if (!global.Empty()) {
      const int i = image.Header.BackgroundIndex < global.Count() ? image.Header.BackgroundIndex : 0;
      background_ = Argb(global[i]);
    }
  }
  canvas_.resize(static_cast<std::size_t>(Area(box_)));  // from empty: calloc's zeros
  if (left_out_) {
    image.Warning(&image, gsWarning,
                  sCanvasLeftOut + std::to_string(Width()) + "x" + std::to_string(Height()) + "+" +
                      std::to_string(box_.left) + "+" + std::to_string(box_.top));
  }
}

TGIFRect TGIFCompositor::Clip(const TGIFSubImage& frame) const { return Intersect(box_, FrameRect(image_, frame)); }

// Returns to the transparent zeros the canvas began with; background_ appears only where Restore
// writes it. Dropping the pending disposal keeps the last frame of one play from altering the
// first of the next.
void TGIFCompositor::Reset() {
  std::fill(canvas_.begin(), canvas_.end(), 0u);
  pending_ = dmNoDisposal;
  saved_.clear();
}

void TGIFCompositor::Restore(const TGIFRect& rect) {
  for (int y = rect.top; y < rect.bottom; ++y) std::fill_n(At(rect.left, y), rect.right - rect.left, background_);
}

void TGIFCompositor::ApplyPendingDisposal() {
  // The rectangle PaintFrame stored is the one saved_ was sized for, so row y of the copy starts
  // at (y - top) * w. Clearing both afterwards makes a disposal apply once.
  const TGIFRect& r = pending_rect_;
  if (pending_ == dmBackground) {
    Restore(r);
  } else if (pending_ == dmPrevious && !saved_.empty()) {
    const auto w = static_cast<std::size_t>(r.right - r.left);
    for (int y = r.top; y < r.bottom; ++y) {
      std::memcpy(At(r.left, y), saved_.data() + static_cast<std::size_t>(y - r.top) * w, w * 4);
    }
  }
  pending_ = dmNoDisposal;
  saved_.clear();
}

void TGIFCompositor::DrawFrame(const TGIFSubImage& frame) {
  const TGIFRect rect = Clip(frame);
  if (rect.Empty() || frame.Empty()) return;
  const bool transparent = Honours(options_, frame);
  // Column and row, within the frame, of the first visible pixel: a frame at left 4 in a box that
  // starts at 10 begins with its column 6.
  const int dx = rect.left - frame.Left();
  const int dy = rect.top - frame.Top();
  const int w = rect.right - rect.left;
  if (image_.DoDither()) {
    // Asked once here, before the whole frame is diffused; the plain path below asks before each
    // row.
    image_.AskLoadStop();
    const std::vector<std::uint32_t> dithered =
        DitherFrameToWebPalette(frame, transparent, {dx, dy, dx + w, dy + rect.bottom - rect.top});
    for (int y = rect.top; y < rect.bottom; ++y) {
      const std::uint32_t* src = dithered.data() + static_cast<std::size_t>(y - rect.top) * static_cast<std::size_t>(w);
      std::uint32_t* dst = At(rect.left, y);
      for (int x = 0; x < w; ++x) {
        // Alpha 0 marks a transparent pixel, which leaves the earlier picture in place.
        if (src[x] >> 24) dst[x] = src[x];
      }
    }
    return;
  }
  std::uint32_t lut[256];
  FramePalette(frame, transparent, lut);
  for (int y = rect.top; y < rect.bottom; ++y) {
    image_.AskLoadStop();
    const std::uint8_t* src = frame.Row(y - rect.top + dy) + dx;
    std::uint32_t* dst = At(rect.left, y);
    if (!transparent) {
      for (int x = 0; x < w; ++x) dst[x] = lut[src[x]];
    } else {
      const std::uint8_t t = frame.GraphicControlExtension()->TransparentIndex;
      for (int x = 0; x < w; ++x) {
        // The index is compared, not the colour, so another entry with the same colour is still
        // painted.
        if (src[x] != t) dst[x] = lut[src[x]];
      }
    }
  }
}

void TGIFCompositor::PaintFrame(int index, std::uint8_t disposal, bool clear_first) {
  // A bad index or an empty canvas returns before the pending disposal is touched, so it still
  // waits for the next valid call.
  if (index < 0 || index >= static_cast<int>(image_.Images.size()) || canvas_.empty()) return;
  // Must come first: the copy taken below has to show the canvas after the previous frame was
  // disposed of. The optional clearing also precedes the copy, so a later restore brings back the
  // cleared area.
  ApplyPendingDisposal();
  const TGIFSubImage& frame = *image_.Images[static_cast<std::size_t>(index)];
  const TGIFRect rect = Clip(frame);
  if (clear_first) Restore(rect);
  if (disposal == dmPrevious && !rect.Empty()) {
    // What the frame's area shows now comes back when the next frame is painted.
    const auto w = static_cast<std::size_t>(rect.right - rect.left);
    saved_.resize(w * static_cast<std::size_t>(rect.bottom - rect.top));
    for (int y = rect.top; y < rect.bottom; ++y) {
      std::memcpy(saved_.data() + static_cast<std::size_t>(y - rect.top) * w, At(rect.left, y), w * 4);
    }
  }
  DrawFrame(frame);
  pending_ = disposal > dmPrevious ? std::uint8_t{dmNoDisposal} : disposal;
  pending_rect_ = rect;
}

// ---- the dithering path ----

namespace {

// The 216 web colours: index 36r + 6g + b is (51r, 51g, 51b).
int NetscapeLookup(int r, int g, int b, int& cr, int& cg, int& cb) {
  // Adding 3 moves the steps: 47 becomes 0, 48 to 98 become 51, and 252 or more becomes 255.
  // Inputs of 0 to 255 keep each level within 0 to 5.
  const int ri = (r + 3) / 51, gi = (g + 3) / 51, bi = (b + 3) / 51;
  cr = 51 * ri;
  cg = 51 * gi;
  cb = 51 * bi;
  return 36 * ri + 6 * gi + bi;
}

}  // namespace

std::vector<std::uint32_t> DitherFrameToWebPalette(const TGIFSubImage& frame, bool transparent, TGIFRect part) {
  const int w = frame.Width();
  if (part.Empty()) part = {0, 0, w, frame.Height()};
  part = Intersect(part, {0, 0, w, frame.Height()});
  const int h = part.bottom;  // the rows above the part carry their error into it
  const auto pw = static_cast<std::size_t>(part.right - part.left);
  std::vector<std::uint32_t> out(pw * static_cast<std::size_t>(part.bottom - part.top), 0);
  if (frame.Empty() || part.Empty()) return out;
  const TGIFColorMap& map = frame.ActiveColorMap();
  const int count = std::min(map.Count(), 256);
  const bool masked = transparent && frame.Transparent() && frame.GraphicControlExtension();
  // With no transparency t is -1, which no byte index equals, so the test in the loop needs no
  // second condition.
  const int t = masked ? frame.GraphicControlExtension()->TransparentIndex : -1;
  // Floyd-Steinberg in sixteenths, serpentine. Per channel an error row of w + 2 entries; the
  // corrected value is kept apart from the error carried to the right, so an exact web colour
  // passes no error on.
  std::vector<int> rows[3];
  for (auto& r : rows) r.assign(static_cast<std::size_t>(w) + 2, 0);
  int direction = 1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* line = frame.Row(y);
    int carry[3] = {0, 0, 0}, below[3] = {0, 0, 0}, below_prev[3] = {0, 0, 0};
    const int start = direction > 0 ? 0 : w - 1;
    // In both directions column x reads entry x + 1, which is next. The entry at ptr belongs to
    // the column just passed and has been read already, so it can take the error for the line
    // below; one buffer serves both lines.
    std::size_t ptr = direction > 0 ? 0 : static_cast<std::size_t>(w) + 1;
    // (the pointer walks the error row one entry behind the column, as the row has a guard each side)
    for (int x = start; x >= 0 && x < w; x += direction) {
      const std::uint8_t index = line[x];
      std::size_t next = direction > 0 ? ptr + 1 : ptr - 1;
      if (index == t) {
        for (int c = 0; c < 3; ++c) {
          // A transparent pixel stores the error already gathered for the line below, then adds
          // none of its own and stops the carry, so colour error doesn't cross the gap sideways.
          rows[c][ptr] = below_prev[c];
          below_prev[c] = below[c];
          below[c] = 0;
          carry[c] = 0;
        }
        ptr = next;
        continue;
      }
      const TGIFColor colour = index < count ? map[index] : TGIFColor{};
      const int in[3] = {colour.Red, colour.Green, colour.Blue};
      int corrected[3];
      for (int c = 0; c < 3; ++c) {
        // Errors are stored in sixteenths; adding 8 rounds, so a sum of 20 adds 1. The clamp keeps
        // the value in the range NetscapeLookup needs.
        corrected[c] = std::clamp(in[c] + (rows[c][next] + carry[c] + 8) / 16, 0, 255);
      }
      int chosen[3];
      NetscapeLookup(corrected[0], corrected[1], corrected[2], chosen[0], chosen[1], chosen[2]);
      // Pixels outside the part are computed for the error they pass on, but not stored.
      if (y >= part.top && x >= part.left && x < part.right) {
        out[static_cast<std::size_t>(y - part.top) * pw + static_cast<std::size_t>(x - part.left)] =
            0xFF000000u | (std::uint32_t(chosen[0]) << 16) | (std::uint32_t(chosen[1]) << 8) | std::uint32_t(chosen[2]);
      }
      for (int c = 0; c < 3; ++c) {
        // For 100 with no error received, the choice is 102 and err is -2: -14 goes to the next
        // pixel, -6 below and behind, -10 straight below, -2 below and ahead. That makes -32, the
        // whole error in sixteenths.
        const int err = corrected[c] - chosen[c];
        rows[c][ptr] = below_prev[c] + 3 * err;
        below_prev[c] = below[c] + 5 * err;
        below[c] = err;
        carry[c] = 7 * err;
      }
      ptr = next;
    }
    // The last column's share is still held in below_prev when the loop ends; without this store
    // the next line would read an old value there.
    for (int c = 0; c < 3; ++c) rows[c][ptr] = below_prev[c];
    direction = -direction;
  }
  return out;
}

}  // namespace kavelin::gif

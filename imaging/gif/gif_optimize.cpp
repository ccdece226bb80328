#include "imaging/gif/gif_optimize.h"

#include <algorithm>
#include <functional>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_messages.h"
#include "imaging/gif/gif_reduce.h"

namespace kavelin::gif {

namespace {

int Disposal(const TGIFSubImage& f) { return f.GraphicControlExtension() ? f.GraphicControlExtension()->Disposal() : 0; }

bool Overlap(const TGIFSubImage& a, const TGIFSubImage& b, int& l, int& t, int& r, int& bt) {
  l = std::max(a.Left(), b.Left());
  t = std::max(a.Top(), b.Top());
  r = std::min(a.Left() + a.Width(), b.Left() + b.Width());
  bt = std::min(a.Top() + a.Height(), b.Top() + b.Height());
  return r > l && bt > t;
}

// Frame i draws nothing: while it is on show, the screen shows what frame i - 1 left there. That
// is frame i - 1's own picture when it keeps its pixels as it goes (disposal 0 or 1), and frame i
// may then go, its time added to frame i - 1's, unless it carries more than its control extension
// (a looping extension, a comment) or waits for the user.
bool TimeCanGoToTheFrameBefore(const std::vector<std::unique_ptr<TGIFSubImage>>& frames, std::size_t i) {
  if (i == 0) return false;
  const TGIFSubImage& before = *frames[i - 1];
  if (before.Empty() || FrameDisposal(before) > dmNoDisposal) return false;
  for (const auto& e : frames[i]->Extensions) {
    const auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(e.get());
    if (!gce || gce->UserInput()) return false;
  }
  return true;
}

bool UsesTransparentIndex(const TGIFSubImage& f) {
  const auto* gce = f.GraphicControlExtension();
  return gce && std::find(f.Data.begin(), f.Data.end(), gce->TransparentIndex) != f.Data.end();
}

}  // namespace

void Pack(TGIFImageCore& image) {
  if (image.Header.ColorMap.Empty() && image.Images.size() == 1) {
    image.Header.ColorMap.Assign(image.Images[0]->ColorMap);
    image.Images[0]->ColorMap.Clear();
  }
}

namespace {

// The box of the pixels other than the transparent index, in frame coordinates; false when every
// pixel is transparent. Pixels past the largest screen a file can hold are never shown and count
// as transparent.
bool VisibleBox(TGIFSubImage& frame, int& left, int& top, int& right, int& bottom) {
  frame.CompleteRows();
  const int t = frame.GraphicControlExtension()->TransparentIndex;
  const int w = std::min(frame.Width(), 65535 - frame.Left());
  const int h = std::min(frame.Height(), 65535 - frame.Top());
  left = w;
  right = -1;
  top = h;
  bottom = -1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = frame.Data.data() + static_cast<std::size_t>(y) * frame.Width();
    for (int x = 0; x < w; ++x) {
      if (row[x] == t) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right >= 0;
}

bool Croppable(const TGIFSubImage& frame) {
  return !frame.Empty() && frame.Transparent() && frame.GraphicControlExtension();
}

}  // namespace

void Crop(TGIFSubImage& frame) {
  if (!Croppable(frame)) return;
  int left, top, right, bottom;
  if (!VisibleBox(frame, left, top, right, bottom)) {
    frame.KeepPart(0, 0, 0, 0);
    return;
  }
  frame.KeepPart(left, top, right - left + 1, bottom - top + 1);
}

void Merge(TGIFSubImage& frame, const TGIFSubImage& previous) {
  if (frame.Empty() || previous.Empty()) return;
  if (Disposal(previous) == dmBackground || Disposal(previous) == dmPrevious) return;
  int l, t, r, b;
  if (!Overlap(frame, previous, l, t, r, b)) return;
  frame.CompleteRows();
  TGIFImageCore* image = frame.Image();
  int index = frame.Transparent() && frame.GraphicControlExtension() ? frame.GraphicControlExtension()->TransparentIndex : -1;
  TGIFColorMap* table = nullptr;
  if (!frame.ColorMap.Empty()) {
    table = &frame.ColorMap;
  } else if (image) {
    table = &image->Header.ColorMap;
  }
  // A transparent index past the table (some encoders write one) cannot be saved in pixels: the
  // pixels merged, and those that had it, get one inside the table.
  int outside = -1;
  if (index >= 0 && table && !table->Empty() && index >= table->Count()) std::swap(index, outside);
  if (index < 0 && (!table || table->Empty() || table->Count() >= 256)) return;
  const TGIFColorMap& mine = frame.ActiveColorMap();
  const TGIFColorMap& theirs = previous.ActiveColorMap();
  const int their_t = previous.Transparent() && previous.GraphicControlExtension() ? previous.GraphicControlExtension()->TransparentIndex : -1;
  bool added = false;
  for (int y = t; y < b; ++y) {
    for (int x = l; x < r; ++x) {
      std::uint8_t& p = frame.Data[static_cast<std::size_t>(y - frame.Top()) * frame.Width() + (x - frame.Left())];
      const std::uint8_t q = previous.Row(y - previous.Top())[x - previous.Left()];
      if (p == index || q == their_t) continue;
      const bool same = (&mine == &theirs && p == q) ||
                        (p < mine.Count() && q < theirs.Count() && mine[p] == theirs[q]);
      if (!same) continue;
      if (index < 0) {
        index = table->Add(0);
        added = true;
      }
      p = static_cast<std::uint8_t>(index);
    }
  }
  if (outside >= 0 && std::find(frame.Data.begin(), frame.Data.end(), outside) != frame.Data.end()) {
    if (index < 0) {
      index = table->Add(0);
      added = true;
    }
    std::replace(frame.Data.begin(), frame.Data.end(), static_cast<std::uint8_t>(outside), static_cast<std::uint8_t>(index));
  }
  if (added) {
    TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    if (!gce) {
      auto made = std::make_unique<TGIFGraphicControlExtension>(frame);
      gce = made.get();
      frame.Extensions.insert(frame.Extensions.begin(), std::move(made));
    }
    gce->TransparentIndex = static_cast<std::uint8_t>(index);
    gce->SetTransparent(true);
  }
}

namespace {
void OptimizeSteps(TGIFImageCore& image, unsigned options, TColorReduction reduction, const std::function<void()>& step);
}  // namespace

void Optimize(TGIFImageCore& image, unsigned options, TColorReduction reduction, TDitherMode, int) {
  if (image.Images.empty()) return;
  // Progress in sixths, one for each step done; the last report says how it ended.
  int done = 0;
  const auto step = [&] { image.Progress(psRunning, ++done * 100 / 6, sProgressOptimizing); };
  image.Progress(psStarting, 0, sProgressOptimizing);
  try {
    OptimizeSteps(image, options, reduction, step);
  } catch (...) {
    image.Progress(psEnding, 0, sProgressOptimizing);
    throw;
  }
  image.Progress(psEnding, 100, sProgressOptimizing);
}

namespace {

void OptimizeSteps(TGIFImageCore& image, unsigned options, TColorReduction reduction, const std::function<void()>& step) {
  auto& frames = image.Images;
  for (auto& f : frames) f->CompleteRows();
  if (options & ooColorMap) {
    if (!image.Header.ColorMap.Empty()) OptimizeColorMapByUse(image, image.Header.ColorMap);
    for (auto& f : frames) {
      if (!f->ColorMap.Empty()) OptimizeColorMapByUse(image, f->ColorMap);
    }
  }
  step();
  if (options & ooCleanup) {
    for (auto& f : frames) {
      if (f->Transparent() && !UsesTransparentIndex(*f)) f->GraphicControlExtension()->SetTransparent(false);
    }
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      auto* gce = frames[i]->GraphicControlExtension();
      if (!gce || (gce->Disposal() != dmBackground && gce->Disposal() != dmPrevious) || frames[i + 1]->Transparent()) continue;
      // Disposing of a frame that the next, opaque frame covers wholly changes nothing, unless
      // that frame restores what was beneath it when it goes: that is the disposed area.
      if (Disposal(*frames[i + 1]) > dmNoDisposal) continue;
      int l, t, r, b;
      const TGIFSubImage& f = *frames[i];
      if (Overlap(f, *frames[i + 1], l, t, r, b) && l == f.Left() && t == f.Top() && r == f.Left() + f.Width() &&
          b == f.Top() + f.Height()) {
        gce->SetDisposal(dmNone);
      }
    }
  }
  step();
  if (options & ooMerge) {
    for (std::size_t i = frames.size() - 1; i >= 1; --i) {
      std::size_t j = i - 1;
      while (j > 0 && frames[j]->GraphicControlExtension() && Disposal(*frames[j]) == dmPrevious) --j;
      Merge(*frames[i], *frames[j]);
    }
  }
  step();
  if (options & ooCrop) {
    for (std::size_t i = frames.size(); i-- > 0;) {
      TGIFSubImage& f = *frames[i];
      // A frame that clears its area afterwards keeps its size: cropping would leave its
      // transparent border uncleared.
      if (!Croppable(f) || FrameDisposal(f) == dmBackground) continue;
      int left, top, right, bottom;
      if (VisibleBox(f, left, top, right, bottom)) {
        f.KeepPart(left, top, right - left + 1, bottom - top + 1);
      } else if (TimeCanGoToTheFrameBefore(frames, i)) {
        const int delay = f.GraphicControlExtension()->Delay;
        TGIFSubImage& before = *frames[i - 1];
        TGIFGraphicControlExtension* gce = before.GraphicControlExtension();
        if (!gce && delay) {
          auto made = std::make_unique<TGIFGraphicControlExtension>(before);
          gce = made.get();
          before.Extensions.push_back(std::move(made));
        }
        if (gce) gce->Delay = static_cast<std::uint16_t>(std::min(65535, gce->Delay + delay));
        frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        // Its time shows a picture of its own (the screen before the first frame, or what the
        // frame before left when it went): one transparent pixel keeps that time.
        f.KeepPart(0, 0, 1, 1);
      }
    }
  }
  step();
  if (options & ooCleanup) {
    const bool single = frames.size() == 1;
    for (std::size_t i = frames.size(); i-- > 0;) {
      TGIFSubImage& f = *frames[i];
      auto& ext = f.Extensions;
      for (std::size_t k = ext.size(); k-- > 0;) {
        TGIFExtension* e = ext[k].get();
        bool drop = dynamic_cast<TGIFCommentExtension*>(e) || dynamic_cast<TGIFTextExtension*>(e) ||
                    dynamic_cast<TGIFUnknownAppExtension*>(e);
        if (dynamic_cast<TGIFAppExtNSLoop*>(e)) drop = !(i == 0 && !single);
        if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(e)) {
          drop = !gce->Transparent() && !gce->UserInput() && (gce->Delay == 0 || single) &&
                 (gce->Disposal() <= dmNoDisposal || single);
        }
        if (drop) ext.erase(ext.begin() + static_cast<std::ptrdiff_t>(k));
      }
      if (f.Empty() && ext.empty() && frames.size() > 1) frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(i));
    }
  } else if ((options & ooReduceColors) && reduction == rmPalette) {
    throw GIFException(sInvalidReduction);
  }
  step();
}

}  // namespace

}  // namespace kavelin::gif

// Colour reduction for pictures of more than 256 colours: the palettes, the colour lookups, the
// error-diffusion ditherers, the octree quantiser that builds optimised palettes, and the
// reordering of a colour table by use. Used when a bitmap becomes a GIF frame (gif_import.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/gif/gif_image.h"

namespace kavelin::gif {

// A true-colour picture: 3 bytes a pixel (red, green, blue), rows top-down without padding.
struct TRgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A picture of palette indices.
struct TIndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;
  std::vector<TGIFColor> palette;
  bool Empty() const { return indices.empty(); }
};

class TColorLookup {
 public:
  virtual ~TColorLookup() = default;
  // The palette index for a colour, and the colour it stands for.
  virtual int Lookup(int r, int g, int b, int& cr, int& cg, int& cb) = 0;
  virtual int Colors() const = 0;
};

class TNetscapeColorLookup : public TColorLookup {
 public:
  int Lookup(int r, int g, int b, int& cr, int& cg, int& cb) override;
  int Colors() const override { return 216; }
};

class TGrayScaleLookup : public TColorLookup {
 public:
  int Lookup(int r, int g, int b, int& cr, int& cg, int& cb) override;
  int Colors() const override { return 256; }
};

class TMonochromeLookup : public TColorLookup {
 public:
  int Lookup(int r, int g, int b, int& cr, int& cg, int& cb) override;
  int Colors() const override { return 2; }
};

// The nearest entry of a palette (smallest |dR| + |dG| + |dB|, the lower index on a tie), cached
// in an inverse table of 32768 cells by the top five bits of each channel.
class TFastColorLookup : public TColorLookup {
 public:
  explicit TFastColorLookup(std::vector<TGIFColor> palette);
  int Lookup(int r, int g, int b, int& cr, int& cg, int& cb) override;
  int Colors() const override { return static_cast<int>(palette_.size()); }

 private:
  std::vector<TGIFColor> palette_;
  std::vector<std::uint16_t> cells_;
};

// Walks rows serpentine (left to right, then right to left, ...) and answers a palette index for
// each pixel; the error-diffusing kinds spread each pixel's error to the pixels not yet visited.
class TDitherEngine {
 public:
  TDitherEngine(TColorLookup& lookup, int width) : lookup_(lookup), width_(width) {}
  virtual ~TDitherEngine() = default;
  virtual int DitherPixel(int r, int g, int b);
  virtual void NextRow();
  int Direction() const { return direction_; }
  int Column() const { return column_; }

 protected:
  TColorLookup& lookup_;
  int width_;
  int direction_ = 1;
  int column_ = 0;
};

// The error-diffusion ditherers, by their weights (see gif_reduce.cpp).
std::unique_ptr<TDitherEngine> NewDitherer(TDitherMode mode, TColorLookup& lookup, int width);

// Octree quantisation: an optimised palette of at most `colors` entries (at least 1).
class TColorQuantizer {
 public:
  TColorQuantizer(int colors, int color_bits = 8);
  ~TColorQuantizer();
  void Add(const TRgbImage& image);
  std::vector<TGIFColor> Palette() const;

 private:
  struct Node;
  void AddColor(Node*& node, int r, int g, int b, int level);
  void Reduce();
  Node* root_ = nullptr;
  int leaves_ = 0;
  int max_colors_;
  int color_bits_;
  std::vector<Node*> reducible_[8];
};

// Palettes.
std::vector<TGIFColor> WebPalette();
std::vector<TGIFColor> GrayRampPalette();        // 256 greys
std::vector<TGIFColor> BlackWhitePalette();
std::vector<TGIFColor> FourGrayPalette();        // 0, 128, 192, 255
std::vector<TGIFColor> Windows20Palette();       // the 20 static colours
std::vector<TGIFColor> ScreenHalftonePalette();  // 256: the 20 static colours, the web cube, 20 greys
std::vector<TGIFColor> OptimizedPaletteFromImage(const TRgbImage& image, int colors, bool windows);
// One optimised palette for many pictures: every picture is added to the same octree (leaves at
// `color_bits` levels). With `windows`, 256 entries: the first and last 10 of the 20 Windows
// colours around 236 quantised ones; else `colors` entries. No picture (or a missing one) throws
// "Invalid bitmap list".
std::vector<TGIFColor> CreateOptimizedPaletteFromManyBitmaps(const std::vector<const TRgbImage*>& bitmaps, int colors,
                                                           int color_bits, bool windows);

// Reduces a true-colour picture to a palette; rmNone and unknown values give an empty result.
// `palette` is used by rmPalette; `bits` (3..8) by rmQuantize.
TIndexedImage ReduceColors(const TRgbImage& image, TColorReduction reduction, TDitherMode dither,
                           const std::vector<TGIFColor>* palette = nullptr, int bits = 8);

// Reorders a colour table by use, most used first, remapping the pixels (and transparent indices)
// of the frames that use it and cutting the colours no pixel uses, but for the transparent index
// of a transparent frame and, in the global table, the screen's background index, which move
// with the table. False for a table of one entry or none. The global table counts every frame
// without a local table.
bool OptimizeColorMapByUse(TGIFImageCore& image, TGIFColorMap& map);
// The same for a frame's local table, counting that frame (which need not be in an image's list).
bool OptimizeLocalColorMap(TGIFSubImage& frame);

// One global table for the whole image: the colours of every table counted by use, equal
// colours merged, the most used (at most 256, or 255 and a transparent entry) kept, the others
// mapped to the nearest kept colour; local tables are dropped and every frame remapped.
void OptimizeColorMap(TGIFImageCore& image);

}  // namespace kavelin::gif

/*
 * Turns RGB images into indexed ones and tightens the colour tables of GIF images. ReduceColors
 * picks a palette and a matching lookup, then passes pixels in row order through a ditherer, which
 * asks the lookup for an index. Palettes made from pictures come from an octree that collapses its
 * deepest nodes whenever it has too many leaves. The optimising functions at the end work on
 * existing frames: they count how often pixels use each entry, build a new table, then rewrite
 * pixels and transparent indices to match it.
 */
#include "imaging/gif/gif_reduce.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "imaging/gif/gif_messages.h"

namespace kavelin::gif {

// ---- lookups ----

int TNetscapeColorLookup::Lookup(int r, int g, int b, int& cr, int& cg, int& cb) {
  // Adding 3 before dividing lifts only values within 3 of the next cube step: 47 gives 50 / 51 =
  // 0, while 48 gives 51 / 51 = 1. For 255 it is 258 / 51 = 5, so the index stays within 0..215.
  const int ri = (r + 3) / 51, gi = (g + 3) / 51, bi = (b + 3) / 51;
  cr = 51 * ri;
  cg = 51 * gi;
  cb = 51 * bi;
  // Must follow the nesting order of the loops in WebPalette, red slowest and blue fastest.
  return 36 * ri + 6 * gi + bi;
}

int TGrayScaleLookup::Lookup(int r, int g, int b, int& cr, int& cg, int& cb) {
  // The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and the level doubles as the
  // index into GrayRampPalette.
  const int i = (77 * r + 150 * g + 29 * b) >> 8;
  cr = cg = cb = i;
  return i;
}

int TMonochromeLookup::Lookup(int r, int g, int b, int& cr, int& cg, int& cb) {
  // The weights add up to 256, so a grey of 127 gives 32512 and turns black, while 128 gives 32768
  // and turns white.
  if (77 * r + 150 * g + 29 * b < 32513) {
    cr = cg = cb = 0;
    return 0;
  }
  cr = cg = cb = 255;
  return 1;
}

// The table has one cell for each combination of the top five bits of the three channels, 32 * 32
// * 32 in all, and 0xFFFF marks a cell not yet decided. Palette colours claim their own cells up
// front.
TFastColorLookup::TFastColorLookup(std::vector<TGIFColor> palette)
    : palette_(std::move(palette)), cells_(32768, 0xFFFF) {
  for (std::size_t i = 0; i < palette_.size() && i < 256; ++i) {
    const TGIFColor& c = palette_[i];
    const int cell = (c.Red >> 3) + (c.Green >> 3) * 32 + (c.Blue >> 3) * 1024;
    // The first palette entry in a cell keeps it. Later entries in the same cell are reached only
    // through cells that the search in Lookup fills.
    if (cells_[static_cast<std::size_t>(cell)] == 0xFFFF) cells_[static_cast<std::size_t>(cell)] = static_cast<std::uint16_t>(i);
  }
}

// Answers from the cell and searches the palette only the first time a cell is met. The result is
// then shared by the whole cell: the first colour asked for decides it for others that differ only
// in their low three bits. The palette must not be empty.
int TFastColorLookup::Lookup(int r, int g, int b, int& cr, int& cg, int& cb) {
  const auto cell = static_cast<std::size_t>((r >> 3) + (g >> 3) * 32 + (b >> 3) * 1024);
  if (cells_[cell] == 0xFFFF) {
    // The start value lies above the largest possible distance, 3 * 255 = 765, so the first entry
    // is always taken; on a tie the lower index wins.
    int best = 196608, found = 0;
    for (std::size_t i = 0; i < palette_.size(); ++i) {
      const TGIFColor& c = palette_[i];
      const int d = std::abs(c.Red - r) + std::abs(c.Green - g) + std::abs(c.Blue - b);
      if (d < best) {
        best = d;
        found = static_cast<int>(i);
      }
    }
    cells_[cell] = static_cast<std::uint16_t>(found);
  }
  const TGIFColor& c = palette_[cells_[cell]];
  cr = c.Red;
  cg = c.Green;
  cb = c.Blue;
  return cells_[cell];
}

// ---- ditherers ----

int TDitherEngine::DitherPixel(int r, int g, int b) {
  int cr, cg, cb;
  const int i = lookup_.Lookup(r, g, b, cr, cg, cb);
  // The engine moves itself, so the caller must read the column before each call and ask for
  // exactly one pixel per position.
  column_ += direction_;
  return i;
}

// Rows alternate in direction. The new row starts at the end where the previous one finished: 0
// when moving right, width - 1 when moving left.
void TDitherEngine::NextRow() {
  direction_ = -direction_;
  column_ = direction_ > 0 ? 0 : width_ - 1;
}

namespace {

// Error diffusion by a kernel: the weights of the current row at +1, +2, +3 and of the following
// rows at -3 .. +3, offsets counted in the row's direction.
struct Kernel {
  // Equals the sum of all the weights, so the whole error is handed on; for kFloyd 7 + 3 + 5 + 1 =
  // 16.
  int divisor;
  // Half the divisor, which rounds positive sums to the nearest integer: with kFloyd a stored 70
  // gives (70 + 8) / 16 = 4.
  int offset;
  std::array<int, 3> current;
  std::vector<std::array<int, 7>> below;
};

// The kernels are static because the ditherer keeps only a reference to the one it is given. Modes
// without a case of their own get kFloyd.
const Kernel& KernelFor(TDitherMode mode) {
  static const Kernel kFloyd{16, 8, {7, 0, 0}, {{0, 0, 3, 5, 1, 0, 0}}};
  static const Kernel kStucki{42, 21, {8, 4, 0}, {{0, 2, 4, 8, 4, 2, 0}, {0, 1, 2, 4, 2, 1, 0}}};
  static const Kernel kSierra{32, 16, {5, 3, 0}, {{0, 2, 4, 5, 4, 2, 0}, {0, 0, 2, 3, 2, 0, 0}}};
  static const Kernel kJaJuNi{48, 24, {7, 5, 0}, {{0, 3, 5, 7, 5, 3, 0}, {0, 1, 3, 5, 3, 1, 0}}};
  static const Kernel kSteveArche{200, 100, {0, 32, 0},
                                  {{12, 0, 26, 0, 30, 0, 16}, {0, 12, 0, 26, 0, 12, 0}, {5, 0, 12, 0, 12, 0, 5}}};
  static const Kernel kBurkes{32, 16, {8, 4, 0}, {{0, 2, 4, 8, 4, 2, 0}}};
  switch (mode) {
    case dmStucki:
      return kStucki;
    case dmSierra:
      return kSierra;
    case dmJaJuNI:
      return kJaJuNi;
    case dmSteveArche:
      return kSteveArche;
    case dmBurkes:
      return kBurkes;
    default:
      return kFloyd;
  }
}

// Keeps one buffer of pending error per channel for the current row and for each row the kernel
// reaches below it. Sums are stored undivided, still multiplied by the weights, and are divided
// only when their pixel comes up.
class TErrorDiffusionDitherer : public TDitherEngine {
 public:
  TErrorDiffusionDitherer(const Kernel& kernel, TColorLookup& lookup, int width)
      : TDitherEngine(lookup, width), kernel_(kernel), rows_(kernel.below.size() + 1) {
    for (auto& row : rows_) {
      // Three spare cells at each end take the weights that fall outside the picture, so
      // DitherPixel needs no edge tests.
      for (auto& channel : row) channel.assign(static_cast<std::size_t>(width) + 6, 0);
    }
  }

  int DitherPixel(int r, int g, int b) override {
    // Shifts the column past the left margin; x - 3 and x + 3 are then valid for every column of
    // the row.
    const int x = column_ + 3;
    const int in[3] = {r, g, b};
    int corrected[3];
    for (int c = 0; c < 3; ++c) {
      // The clamp keeps the lookup's input within 0..255, and any excess beyond that range is
      // dropped instead of being passed on.
      corrected[c] = std::clamp(in[c] + (rows_[0][c][x] + kernel_.offset) / kernel_.divisor, 0, 255);
    }
    int chosen[3];
    const int index = lookup_.Lookup(corrected[0], corrected[1], corrected[2], chosen[0], chosen[1], chosen[2]);
    // The error of the corrected value, kept apart from it: an exact palette colour passes none on.
    for (int c = 0; c < 3; ++c) {
      const int e = corrected[c] - chosen[c];
      if (e == 0) continue;
      // Multiplying by direction_ mirrors the kernel on right-to-left rows, so the current row's
      // weights always land on pixels still to come.
      for (int k = 0; k < 3; ++k) rows_[0][c][x + (k + 1) * direction_] += e * kernel_.current[k];
      for (std::size_t row = 0; row < kernel_.below.size(); ++row) {
        for (int k = 0; k < 7; ++k) rows_[row + 1][c][x + (k - 3) * direction_] += e * kernel_.below[row][k];
      }
    }
    column_ += direction_;
    return index;
  }

  void NextRow() override {
    // Clear the finished row before rotating: it becomes the empty last row, and the row below,
    // with its gathered error, becomes current. Clearing after the rotation would wipe that error.
    for (auto& channel : rows_[0]) std::fill(channel.begin(), channel.end(), 0);
    std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
    TDitherEngine::NextRow();
  }

 private:
  const Kernel& kernel_;
  std::vector<std::array<std::vector<int>, 3>> rows_;  // current row first
};

}  // namespace

std::unique_ptr<TDitherEngine> NewDitherer(TDitherMode mode, TColorLookup& lookup, int width) {
  if (mode == dmNearest) return std::make_unique<TDitherEngine>(lookup, width);
  // Relies on dmNearest and dmBurkes being the lowest and highest modes; a mode added above
  // dmBurkes would be refused here. ReduceColors turns the null result into an empty image.
  if (mode < dmNearest || mode > dmBurkes) return nullptr;
  return std::make_unique<TErrorDiffusionDitherer>(KernelFor(mode), lookup, width);
}

// ---- octree ----

struct TColorQuantizer::Node {
  // Only leaves carry sums. An inner node is listed in reducible_ under its level until Reduce
  // makes it a leaf.
  bool leaf = false;
  std::uint64_t pixels = 0;
  std::uint64_t red = 0, green = 0, blue = 0;
  Node* children[8] = {};
  // A node owns its children, so deleting the root frees the whole tree.
  ~Node() {
    for (Node* c : children) delete c;
  }
};

// At least one colour and one bit are needed: the root is then an inner node that Reduce can
// always collapse to a single leaf.
TColorQuantizer::TColorQuantizer(int colors, int color_bits)
    : max_colors_(std::clamp(colors, 1, 256)), color_bits_(std::clamp(color_bits, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() { delete root_; }

// Walks down one bit per channel and level, creating nodes as needed, and stops at the first leaf.
// That can be above color_bits_ where Reduce has already merged a branch, so later pixels join the
// merged colour.
void TColorQuantizer::AddColor(Node*& node, int r, int g, int b, int level) {
  if (!node) {
    node = new Node;
    if (level == color_bits_) {
      node->leaf = true;
      ++leaves_;
    } else {
      reducible_[level].push_back(node);
    }
  }
  if (node->leaf) {
    ++node->pixels;
    node->red += static_cast<std::uint64_t>(r);
    node->green += static_cast<std::uint64_t>(g);
    node->blue += static_cast<std::uint64_t>(b);
    return;
  }
  const int shift = 7 - level;
  const int mask = 0x80 >> level;
  // Takes the same bit of each channel, highest first. For (200, 100, 50) level 0 reads bits 1, 0,
  // 0 and picks child 4; level 1 reads 1, 1, 0 and picks child 6.
  const int child = (((r & mask) >> shift) << 2) | (((g & mask) >> shift) << 1) | ((b & mask) >> shift);
  AddColor(node->children[child], r, g, b, level + 1);
}

// Folds the children of one node into it. Because the node is on the deepest level that still has
// inner nodes, its children are all leaves, so no deleted child is still listed in reducible_.
void TColorQuantizer::Reduce() {
  int level = color_bits_ - 1;
  while (level > 0 && reducible_[level].empty()) --level;
  if (reducible_[level].empty()) return;
  Node* node = reducible_[level].back();  // the most recently made node of the deepest level
  reducible_[level].pop_back();
  int children = 0;
  for (Node*& c : node->children) {
    if (!c) continue;
    node->red += c->red;
    node->green += c->green;
    node->blue += c->blue;
    node->pixels += c->pixels;
    ++children;
    delete c;
    c = nullptr;
  }
  node->leaf = true;
  // Several leaves go and one comes: five children lower the count by 4, a single child by 0. That
  // is why Add calls this in a loop.
  leaves_ -= children - 1;
}

// Can be called for several images in turn; they all feed the same tree. Reducing after each pixel
// keeps the tree small, and a buffer shorter than width * height stops the loop at its last full
// triple.
void TColorQuantizer::Add(const TRgbImage& image) {
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < n && i * 3 + 2 < image.rgb.size(); ++i) {
    AddColor(root_, image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2], 0);
    while (leaves_ > max_colors_) Reduce();
  }
}

// Each leaf gives the average of its pixels, rounded down: 200 and 207 in one leaf give 407 / 2 =
// 203. The result can hold fewer colours than the maximum and is empty if nothing was added, so
// callers that need a fixed size must pad it.
std::vector<TGIFColor> TColorQuantizer::Palette() const {
  std::vector<TGIFColor> out;
  const auto walk = [&](auto&& self, const Node* node) -> void {
    if (!node) return;
    if (node->leaf) {
      if (node->pixels == 0) {
        out.push_back({});
      } else {
        out.push_back({static_cast<std::uint8_t>(node->red / node->pixels), static_cast<std::uint8_t>(node->green / node->pixels),
                       static_cast<std::uint8_t>(node->blue / node->pixels)});
      }
      return;
    }
    for (const Node* c : node->children) self(self, c);
  };
  walk(walk, root_);
  if (out.size() > static_cast<std::size_t>(max_colors_)) out.resize(static_cast<std::size_t>(max_colors_));
  return out;
}

// ---- palettes ----

std::vector<TGIFColor> WebPalette() {
  std::vector<TGIFColor> p;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) p.push_back({std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b)});
    }
  }
  return p;
}

std::vector<TGIFColor> GrayRampPalette() {
  std::vector<TGIFColor> p;
  for (int i = 0; i < 256; ++i) p.push_back({std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
  return p;
}

// Black must come first, since TMonochromeLookup returns 0 for dark and 1 for light.
std::vector<TGIFColor> BlackWhitePalette() { return {{0, 0, 0}, {255, 255, 255}}; }

std::vector<TGIFColor> FourGrayPalette() { return {{0, 0, 0}, {128, 128, 128}, {192, 192, 192}, {255, 255, 255}}; }

std::vector<TGIFColor> Windows20Palette() {
  return {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
          {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
          {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
          {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

// Builds 256 entries: ten stock colours, the 216 of the cube, 20 greys, then the other ten stock
// colours.
std::vector<TGIFColor> ScreenHalftonePalette() {
  std::vector<TGIFColor> p = Windows20Palette();
  const auto web = WebPalette();
  p.insert(p.begin() + 10, web.begin(), web.end());
  for (int i = 1; i <= 20; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 12);  // greys between the cube's steps
    // Inserting before the last ten entries keeps the greys in ascending order. The position is
    // computed anew each time because the insertion invalidates iterators.
    p.insert(p.end() - 10, TGIFColor{v, v, v});
  }
  return p;
}

std::vector<TGIFColor> OptimizedPaletteFromImage(const TRgbImage& image, int colors, bool windows) {
  return CreateOptimizedPaletteFromManyBitmaps({&image}, colors, 8, windows);
}

// The size of the result is fixed whatever the images hold: 256 with `windows`, where `colors` is
// ignored, otherwise `colors` clamped to 1..256. An empty list or a null entry throws before any
// image is read.
std::vector<TGIFColor> CreateOptimizedPaletteFromManyBitmaps(const std::vector<const TRgbImage*>& bitmaps, int colors,
                                                           int color_bits, bool windows) {
  if (bitmaps.empty() || std::find(bitmaps.begin(), bitmaps.end(), nullptr) != bitmaps.end()) {
    throw GIFException(sInvalidBitmapList);
  }
  // With the Windows colours: their first 10 and last 10 around 236 quantised ones.
  TColorQuantizer q(windows ? 236 : colors, color_bits);
  for (const TRgbImage* image : bitmaps) q.Add(*image);
  std::vector<TGIFColor> quantised = q.Palette();
  if (!windows) {
    quantised.resize(static_cast<std::size_t>(std::clamp(colors, 1, 256)));
    return quantised;
  }
  // Padding to exactly 236 keeps the last ten stock colours at indices 246 to 255 even when the
  // images have few colours.
  quantised.resize(236);
  const auto stock = Windows20Palette();
  std::vector<TGIFColor> p(stock.begin(), stock.begin() + 10);
  p.insert(p.end(), quantised.begin(), quantised.end());
  p.insert(p.end(), stock.begin() + 10, stock.end());
  return p;
}

// An empty result means the request was refused: no reduction, a mode out of range, or a palette
// without colours. `palette` matters only for rmPalette and `bits` only for rmQuantize, where 4
// bits ask for 16 colours. The pixel buffer must hold width * height * 3 bytes.
TIndexedImage ReduceColors(const TRgbImage& image, TColorReduction reduction, TDitherMode dither,
                           const std::vector<TGIFColor>* palette, int bits) {
  TIndexedImage out;
  if (reduction == rmNone || reduction < rmNone || reduction > rmPalette) return out;
  std::unique_ptr<TColorLookup> lookup;
  switch (reduction) {
    case rmWindows20:
      out.palette = Windows20Palette();
      break;
    case rmWindows256:
      out.palette = ScreenHalftonePalette();
      break;
    case rmWindowsGray:
      out.palette = FourGrayPalette();
      break;
    case rmMonochrome:
      out.palette = BlackWhitePalette();
      lookup = std::make_unique<TMonochromeLookup>();
      break;
    case rmGrayScale:
      out.palette = GrayRampPalette();
      lookup = std::make_unique<TGrayScaleLookup>();
      break;
    case rmNetscape:
      out.palette = WebPalette();
      lookup = std::make_unique<TNetscapeColorLookup>();
      break;
    case rmQuantize:
      out.palette = OptimizedPaletteFromImage(image, 1 << std::clamp(bits, 1, 8), false);
      break;
    case rmQuantizeWindows:
      out.palette = OptimizedPaletteFromImage(image, 256, true);
      break;
    case rmPalette:
      // Indices are stored as bytes, so entries beyond the first 256 could not be addressed.
      if (palette) out.palette.assign(palette->begin(), palette->begin() + std::min<std::size_t>(palette->size(), 256));
      break;
    default:
      return {};
  }
  // Reductions that set no lookup of their own search their palette; the others compute an index
  // that already fits the palette's order.
  if (!lookup) lookup = std::make_unique<TFastColorLookup>(out.palette);
  if (lookup->Colors() == 0) return {};
  auto ditherer = NewDitherer(dither, *lookup, image.width);
  if (!ditherer) return {};
  out.width = image.width;
  out.height = image.height;
  out.indices.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 0);
  for (int y = 0; y < image.height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
    // The ditherer sets the order of the pixels. On a right-to-left row x runs from width - 1 down
    // to -1, which ends the loop.
    for (int x = ditherer->Column(); x >= 0 && x < image.width; x = ditherer->Column()) {
      const std::uint8_t* p = image.rgb.data() + (row + static_cast<std::size_t>(x)) * 3;
      out.indices[row + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(ditherer->DitherPixel(p[0], p[1], p[2]));
    }
    ditherer->NextRow();
  }
  return out;
}

// ---- reordering a table by use ----

namespace {

// `background`: the screen's background index, when the table is the global one.
bool ReorderByUse(TGIFColorMap& map, const std::vector<TGIFSubImage*>& frames, std::uint8_t* background = nullptr) {
  // Sorts the table by falling use, drops unneeded entries from its end and renumbers everything
  // that points into it. `frames` must list all frames that use this table, since others would
  // keep stale indices. False means the table was too small to reorder.
  if (map.Count() <= 1) return false;
  map.SetOptimized(true);
  for (TGIFSubImage* f : frames) f->CompleteRows();
  std::vector<std::uint64_t> uses(256, 0);
  // A transparent index stays in the table even when no pixel uses it: merging may write it.
  // The background index stays too: the screen shows its colour.
  std::vector<bool> kept(256, false);
  if (background) kept[*background] = true;
  for (TGIFSubImage* f : frames) {
    for (std::uint8_t p : f->Data) ++uses[p];
    if (f->Transparent() && f->GraphicControlExtension()) kept[f->GraphicControlExtension()->TransparentIndex] = true;
  }
  const auto needed = [&](int i) { return uses[static_cast<std::size_t>(i)] > 0 || kept[static_cast<std::size_t>(i)]; };
  std::vector<int> order(static_cast<std::size_t>(map.Count()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const auto ua = uses[static_cast<std::size_t>(a)], ub = uses[static_cast<std::size_t>(b)];
    // Among unused entries the kept ones go first, so all needed entries form one run at the
    // front. With uses 0, 5, 0, 9 and entry 2 kept, the order is 3, 1, 2, 0 and three entries
    // remain.
    return ua != ub ? ua > ub : needed(a) && !needed(b);
  });
  bool moved = false;
  for (std::size_t i = 0; i < order.size(); ++i) moved |= order[i] != static_cast<int>(i);
  int used = 0;
  while (used < map.Count() && needed(order[static_cast<std::size_t>(used)])) ++used;
  if (!moved && used == map.Count()) return true;
  std::array<std::uint8_t, 256> remap{};
  // Starting from the identity leaves pixel values beyond the end of the table unchanged.
  for (int i = 0; i < 256; ++i) remap[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::vector<TGIFColor> colours;
  for (std::size_t i = 0; i < order.size(); ++i) {
    remap[static_cast<std::size_t>(order[i])] = static_cast<std::uint8_t>(i);
    colours.push_back(map[order[i]]);
  }
  for (TGIFSubImage* f : frames) {
    for (std::uint8_t& p : f->Data) p = remap[p];
    if (auto* gce = f->GraphicControlExtension()) gce->TransparentIndex = remap[gce->TransparentIndex];
  }
  if (background) *background = remap[*background];
  // At least one entry remains, even when no pixel uses the table.
  colours.resize(static_cast<std::size_t>(std::max(used, 1)));
  map.ImportColorMap(colours.data(), static_cast<int>(colours.size()));
  map.SetOptimized(true);
  return true;
}

}  // namespace

bool OptimizeColorMapByUse(TGIFImageCore& image, TGIFColorMap& map) {
  // The table is recognised by its address, so `map` must be the image's own object and not a
  // copy. The global table serves the frames without a local one; a local table serves just its
  // own frame.
  const bool global = &map == &image.Header.ColorMap;
  if (global && image.Images.empty()) return false;
  std::vector<TGIFSubImage*> frames;
  for (auto& f : image.Images) {
    if (global ? f->ColorMap.Empty() : &f->ColorMap == &map) frames.push_back(f.get());
  }
  return ReorderByUse(map, frames, global ? &image.Header.BackgroundIndex : nullptr);
}

bool OptimizeLocalColorMap(TGIFSubImage& frame) { return ReorderByUse(frame.ColorMap, {&frame}); }

// ---- one table for the whole image ----

void OptimizeColorMap(TGIFImageCore& image) {
  // One used entry of one old table. Its position in `all` identifies it, so `all` must not be
  // reordered once same_as is set; the sorts work on lists of positions instead.
  struct Entry {
    std::uint64_t count = 0;
    int table = 0;       // which histogram
    int old_index = 0;
    TGIFColor colour;
    int number = -1;     // index in the new table
    int same_as = -1;    // a duplicate: the entry (in `all`) whose colour it shares
  };
  // One old table with the frames that draw from it: the global table may have many, a local one
  // has a single frame.
  struct Histogram {
    TGIFColorMap* map;
    std::vector<TGIFSubImage*> frames;
    std::vector<std::uint64_t> counts;
  };
  std::vector<Histogram> histograms;
  if (!image.Header.ColorMap.Empty()) {
    Histogram h{&image.Header.ColorMap, {}, {}};
    for (auto& f : image.Images) {
      if (!f->Empty() && f->ColorMap.Empty()) h.frames.push_back(f.get());
    }
    histograms.push_back(std::move(h));
  }
  for (auto& f : image.Images) {
    if (!f->Empty() && !f->ColorMap.Empty()) histograms.push_back({&f->ColorMap, {f.get()}, {}});
  }
  if (histograms.empty()) return;
  bool transparency = false;
  for (Histogram& h : histograms) {
    for (TGIFSubImage* f : h.frames) f->CompleteRows();
    h.counts.assign(static_cast<std::size_t>(h.map->Count()), 0);
    for (TGIFSubImage* f : h.frames) {
      TGIFGraphicControlExtension* gce = f->Transparent() ? f->GraphicControlExtension() : nullptr;
      bool seen = false;
      for (std::uint8_t& p : f->Data) {
        // Transparent pixels are not counted, so the colour behind the index takes no room in the
        // new table. Testing this first also spares them the range check below.
        if (gce && p == gce->TransparentIndex) {
          seen = true;
          continue;
        }
        if (p >= h.map->Count()) {
          image.Warning(f, gsWarning, sInvalidColor);
          p = 0;
        }
        ++h.counts[p];
      }
      // A frame that never uses its transparent index gives it up, so it does not cost the shared
      // table a slot.
      if (gce && !seen) {
        gce->SetTransparent(false);
        gce->TransparentIndex = 0;
      }
      transparency |= seen;
    }
  }
  std::vector<Entry> all;
  for (std::size_t t = 0; t < histograms.size(); ++t) {
    for (int i = 0; i < histograms[t].map->Count(); ++i) {
      if (histograms[t].counts[static_cast<std::size_t>(i)] == 0) continue;
      all.push_back({histograms[t].counts[static_cast<std::size_t>(i)], static_cast<int>(t), i, (*histograms[t].map)[i]});
    }
  }
  // Equal colours merge into the first of them.
  std::vector<std::size_t> by_colour(all.size());
  std::iota(by_colour.begin(), by_colour.end(), 0);
  const auto key = [&](std::size_t i) { return TGIFColorMap::RGB2Color(all[i].colour); };
  std::stable_sort(by_colour.begin(), by_colour.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  for (std::size_t k = 1; k < by_colour.size(); ++k) {
    // Following same_as makes every duplicate point straight at the first entry of its colour. If
    // entries 2, 5 and 9 match, 5 points to 2, and 9 finds 2 through 5, so all the counts gather
    // in entry 2.
    const std::size_t prev = all[by_colour[k - 1]].same_as >= 0 ? static_cast<std::size_t>(all[by_colour[k - 1]].same_as) : by_colour[k - 1];
    if (key(by_colour[k]) == key(prev)) {
      all[by_colour[k]].same_as = static_cast<int>(prev);
      all[prev].count += all[by_colour[k]].count;
    }
  }
  std::vector<std::size_t> by_count;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].same_as < 0) by_count.push_back(i);
  }
  std::stable_sort(by_count.begin(), by_count.end(), [&](std::size_t a, std::size_t b) { return all[a].count > all[b].count; });
  // One of the 256 slots is held back for the single transparent index shared by all frames.
  const std::size_t room = transparency ? 255 : 256;
  std::vector<TGIFColor> table;
  for (std::size_t k = 0; k < by_count.size() && k < room; ++k) {
    all[by_count[k]].number = static_cast<int>(k);
    table.push_back(all[by_count[k]].colour);
  }
  // A colour that did not fit goes to the nearest kept one (summed absolute channel differences).
  for (std::size_t k = room; k < by_count.size(); ++k) {
    Entry& e = all[by_count[k]];
    int best = 1 << 30;
    for (std::size_t n = 0; n < table.size(); ++n) {
      const int d = std::abs(table[n].Red - e.colour.Red) + std::abs(table[n].Green - e.colour.Green) +
                    std::abs(table[n].Blue - e.colour.Blue);
      // The table is ordered by use, so on a tie the more used colour wins.
      if (d < best) {
        best = d;
        e.number = static_cast<int>(n);
      }
    }
  }
  // Must follow the two loops above: only then does every first entry have its number, including
  // those that did not fit.
  for (Entry& e : all) {
    if (e.same_as >= 0) e.number = all[static_cast<std::size_t>(e.same_as)].number;
  }
  // The transparent entry goes last, after the nearest-colour search, so no real colour can be
  // mapped to it.
  const int transparent_index = transparency ? static_cast<int>(table.size()) : -1;
  if (transparency) table.push_back({0, 0, 0});
  std::vector<std::array<std::uint8_t, 256>> remap(histograms.size());
  for (auto& r : remap) r.fill(0);
  for (const Entry& e : all) {
    remap[static_cast<std::size_t>(e.table)][static_cast<std::size_t>(e.old_index)] = static_cast<std::uint8_t>(std::max(e.number, 0));
  }
  for (std::size_t t = 0; t < histograms.size(); ++t) {
    for (TGIFSubImage* f : histograms[t].frames) {
      TGIFGraphicControlExtension* gce = f->Transparent() ? f->GraphicControlExtension() : nullptr;
      for (std::uint8_t& p : f->Data) {
        p = gce && p == gce->TransparentIndex ? static_cast<std::uint8_t>(transparent_index) : remap[t][p];
      }
      // Update the index only after the frame's pixels, because the loop above still compares them
      // with the old one.
      if (gce) gce->TransparentIndex = static_cast<std::uint8_t>(transparent_index);
    }
  }
  // The colours were already copied into `table`, so the local tables can go; from here on the
  // frames rely on the global one.
  for (auto& f : image.Images) f->ColorMap.Clear();
  image.Header.ColorMap.ImportColorMap(table.data(), static_cast<int>(table.size()));
  image.Header.ColorMap.SetOptimized(true);
}

}  // namespace kavelin::gif

// Colour reduction: the lookups, the ditherers, the octree, reordering by use, and pictures
// reduced by every method and dither mode that encode (LZW and run-length) and decode back to
// exactly the reduced pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_import.h"
#include "imaging/gif/gif_messages.h"
#include "imaging/gif/gif_reduce.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin::gif {
namespace {

// Builds small pictures with known colours, runs them through the reduction code and compares
// palettes, indices and composed pixels with values worked out by hand or by a second route.
// True-colour input is a TRgbImage of three bytes a pixel, while indexed input is a TGIFSubImage
// that is filled first and then moved into its TGIFImageCore, so later steps reach it through
// Images[0]. In the round trip, one direct ReduceColors result is the reference for the imported
// frame and for the decoded file. The dithering switch on TGIFImageCore is static, so the test
// that turns it on also turns it off.
TRgbImage Gradient(int w, int h) {
  TRgbImage img{w, h, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.rgb.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1)));
      img.rgb.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1)));
      img.rgb.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) & 255));
    }
  }
  return img;
}

TEST(GifLookups, MonochromeGreyAndNearest) {
  int r, g, b;
  TMonochromeLookup mono;
  EXPECT_EQ(mono.Lookup(128, 128, 128, r, g, b), 1);  // 77*128 + 150*128 + 29*128 = 32768
  EXPECT_EQ(r, 255);
  EXPECT_EQ(mono.Lookup(127, 127, 127, r, g, b), 0);  // 32512
  TGrayScaleLookup grey;
  // Pure red weighs 77 as in the sum above: 77*255 = 19635, and 19635/256 cut to a whole number is
  // 76.
  EXPECT_EQ(grey.Lookup(255, 0, 0, r, g, b), 76);
  TFastColorLookup fast({{10, 10, 10}, {200, 0, 0}, {200, 0, 0}, {0, 0, 250}});
  EXPECT_EQ(fast.Lookup(190, 5, 5, r, g, b), 1);  // the lower of two equal entries
  EXPECT_EQ(fast.Lookup(201, 1, 0, r, g, b), 1);
  EXPECT_EQ(fast.Lookup(0, 0, 240, r, g, b), 3);
  TNetscapeColorLookup web;
  // Web colours are steps of 51, so 255, 102, 51 are steps 5, 2, 1 and the index is 180 + 12 + 1 =
  // 193.
  EXPECT_EQ(web.Lookup(255, 102, 51, r, g, b), 36 * 5 + 6 * 2 + 1);
  EXPECT_EQ(g, 102);
}

TEST(GifOctree, NoMoreColoursThanAskedAndAtLeastOne) {
  TRgbImage nine{9, 1, {}};
  const std::uint8_t pure[9][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255},
                                   {255, 0, 255}, {0, 0, 0}, {255, 255, 255}, {128, 128, 128}};
  for (const auto& p : pure) nine.rgb.insert(nine.rgb.end(), p, p + 3);
  // All three limits are below the nine colours present, so the quantizer has to merge. A limit of
  // 0 must still give one entry, hence the max with 1 in the upper bound.
  for (int colours : {8, 1, 0}) {
    TColorQuantizer q(colours);
    q.Add(nine);
    const auto palette = q.Palette();
    EXPECT_GE(palette.size(), 1u) << colours;
    EXPECT_LE(palette.size(), static_cast<std::size_t>(std::max(colours, 1))) << colours;
  }
  TColorQuantizer all(16);
  all.Add(nine);
  EXPECT_EQ(all.Palette().size(), 9u);  // room for all: each colour its own leaf
}

// One palette for several pictures holds the colours of all of them; none, or a missing one, is
// refused.
TEST(GifOctree, OnePaletteForManyBitmaps) {
  const TRgbImage a{2, 1, {255, 0, 0, 0, 255, 0}};
  const TRgbImage b{2, 1, {0, 0, 255, 255, 255, 0}};
  // The order of a quantised palette is not part of what is checked, so both sides are sorted by
  // packed colour before they are compared. The palette is taken by value, which leaves the
  // caller's copy in its own order.
  auto sorted = [](std::vector<TGIFColor> p) {
    std::sort(p.begin(), p.end(), [](const TGIFColor& x, const TGIFColor& y) {
      return TGIFColorMap::RGB2Color(x) < TGIFColorMap::RGB2Color(y);
    });
    return p;
  };
  const std::vector<TGIFColor> all = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  EXPECT_EQ(sorted(CreateOptimizedPaletteFromManyBitmaps({&a, &b}, 4, 8, false)), sorted(all));
  const auto only_a = CreateOptimizedPaletteFromManyBitmaps({&a}, 4, 8, false);
  EXPECT_EQ(std::count(only_a.begin(), only_a.end(), TGIFColor{0, 0, 255}), 0);
  // With the Windows colours: 10 of them, 236 quantised, the other 10.
  const auto windows = CreateOptimizedPaletteFromManyBitmaps({&a, &b}, 256, 8, true);
  const auto stock = Windows20Palette();
  // This has to stop the test on failure, because the iterators 10 from either end below would
  // leave a shorter palette.
  ASSERT_EQ(windows.size(), 256u);
  EXPECT_TRUE(std::equal(stock.begin(), stock.begin() + 10, windows.begin()));
  EXPECT_TRUE(std::equal(stock.begin() + 10, stock.end(), windows.end() - 10));
  // The pictures have four colours between them, so just the first four of the 236 middle entries
  // are compared, at positions 10 to 13.
  EXPECT_EQ(sorted({windows.begin() + 10, windows.begin() + 14}), sorted(all));
  // The second list puts the null after a valid picture, so a check of the first entry alone would
  // not pass.
  for (const std::vector<const TRgbImage*>& list : {std::vector<const TRgbImage*>{}, std::vector<const TRgbImage*>{&a, nullptr}}) {
    try {
      CreateOptimizedPaletteFromManyBitmaps(list, 4, 8, false);
      ADD_FAILURE() << "no error";
    } catch (const GIFException& e) {
      EXPECT_STREQ(e.what(), sInvalidBitmapList);
    }
  }
}

// Error diffusion keeps the mean: a flat 25 % grey on black and white comes out about a quarter
// white; nearest colour gives none.
TEST(GifDither, DiffusionKeepsTheMeanGrey) {
  TRgbImage grey{64, 64, std::vector<std::uint8_t>(64 * 64 * 3, 64)};
  for (TDitherMode mode : {dmFloydSteinberg, dmStucki, dmSierra, dmJaJuNI, dmSteveArche, dmBurkes, dmNearest}) {
    const TIndexedImage out = ReduceColors(grey, rmMonochrome, mode);
    ASSERT_EQ(out.indices.size(), 64u * 64u);
    double white = 0;
    // The indices are 0 for black and 1 for white, so their sum is the number of white pixels.
    for (auto i : out.indices) white += i;
    white /= out.indices.size();
    if (mode == dmNearest) {
      // Grey 64 lies below the monochrome threshold of 128, and with no error carried on each
      // pixel falls to black.
      EXPECT_EQ(white, 0) << mode;
    } else {
      // 64/255 is about 0.251, so with the tolerance between 906 and 1150 white pixels of the 4096
      // pass.
      EXPECT_NEAR(white, 64.0 / 255.0, 0.03) << mode;
    }
  }
}

// Web colours are in the palette: dithering them changes nothing, neither in the reduction nor in
// the panel's dithering path.
TEST(GifDither, WebColoursCarryNoError) {
  TRgbImage web{36, 6, {}};
  // Pixel i gets the colour of palette entry i, with red changing slowest. For i = 193: 193/36 =
  // 5, 193/6%6 = 2 and 193%6 = 1, which gives 255, 102, 51.
  for (int i = 0; i < 216; ++i) {
    web.rgb.push_back(static_cast<std::uint8_t>(51 * (i / 36)));
    web.rgb.push_back(static_cast<std::uint8_t>(51 * (i / 6 % 6)));
    web.rgb.push_back(static_cast<std::uint8_t>(51 * (i % 6)));
  }
  const TIndexedImage out = ReduceColors(web, rmNetscape, dmFloydSteinberg);
  for (int i = 0; i < 216; ++i) EXPECT_EQ(out.indices[static_cast<std::size_t>(i)], i);

  TGIFImageCore image;
  image.Header.Width = 36;
  image.Header.Height = 6;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  // The bounds come before the pixels: setting them gives Data its 36*6 = 216 bytes, which the
  // loop below writes by index.
  frame->SetBounds(0, 0, 36, 6);
  const auto palette = WebPalette();
  frame->ColorMap.ImportColorMap(palette.data(), 216);
  for (int i = 0; i < 216; ++i) frame->Data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  image.Images.push_back(std::move(frame));
  const auto dithered = DitherFrameToWebPalette(*image.Images[0], true);
  for (int i = 0; i < 216; ++i) {
    const TGIFColor c = palette[static_cast<std::size_t>(i)];
    // The dithered pixels are packed with alpha in the top byte, then red, green and blue, and
    // each one must be opaque.
    EXPECT_EQ(dithered[static_cast<std::size_t>(i)], 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue) << i;
  }
}

// A part of a frame (the part a canvas shows) dithers as that part of the whole frame: the error
// diffused into it from the rows above and the columns beside it is the same.
TEST(GifDither, APartOfAFrameDithersAsThatPartOfTheWhole) {
  TGIFImageCore image;
  image.Header.Width = 23;
  image.Header.Height = 17;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetBounds(0, 0, 23, 17);
  std::vector<TGIFColor> colours;
  for (int i = 0; i < 256; ++i) {
    // The products wrap at 256, for example i = 40 gives red 280 - 256 = 24. Most of these colours
    // lie off the web steps, so there is error to diffuse; exact web colours would make the
    // comparison pass trivially.
    colours.push_back(
        {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 13)});
  }
  frame->ColorMap.ImportColorMap(colours.data(), 256);
  // The remainder by 251 keeps the indices at 0 to 250, inside the table of 256.
  for (std::size_t i = 0; i < frame->Data.size(); ++i) frame->Data[i] = static_cast<std::uint8_t>(i * 31 % 251);
  image.Images.push_back(std::move(frame));
  const TGIFSubImage& f = *image.Images[0];
  const auto whole = DitherFrameToWebPalette(f, false);
  // Right and bottom are exclusive, so the part is 14 wide and 9 high. It starts away from the top
  // and left edges, so error from pixels outside it must reach it.
  const TGIFRect part{5, 6, 19, 15};
  const auto some = DitherFrameToWebPalette(f, false, part);
  ASSERT_EQ(some.size(), 14u * 9u);
  for (int y = part.top; y < part.bottom; ++y) {
    for (int x = part.left; x < part.right; ++x) {
      // Both results are row by row, but with different row lengths: the part's first pixel, x = 5
      // and y = 6, is some[0] and whole[6*23 + 5] = whole[143].
      EXPECT_EQ(some[static_cast<std::size_t>((y - part.top) * 14 + x - part.left)],
                whole[static_cast<std::size_t>(y * 23 + x)])
          << x << "," << y;
    }
  }
}

TEST(GifDither, ThePanelsDitheringPathOnAPaletteScreen) {
  const auto bytes = test::Bytes(test::ReadFile(test::Fixture("gif/pil_disposal.gif")));
  TGIFImageCore image;
  test::LoadBytes(image, bytes);
  const auto plain = test::ComposeAll(image);
  // The switch is shared by all images. It goes back off before the checks, because a failing
  // ASSERT leaves the test at once and would otherwise leave dithering on for later tests.
  TGIFImageCore::DoAutoDither = true;
  const auto dithered = test::ComposeAll(image);
  TGIFImageCore::DoAutoDither = false;
  ASSERT_EQ(plain.size(), dithered.size());
  for (std::size_t f = 0; f < plain.size(); ++f) {
    for (std::size_t p = 0; p < plain[f].pixels.size(); p += 4) {
      ASSERT_EQ(plain[f].pixels[p + 3], dithered[f].pixels[p + 3]);  // the same transparency
      // The web-step check covers transparent pixels too, while equality with the plain picture is
      // asked where alpha is not zero, since the colour under a transparent pixel is not seen.
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dithered[f].pixels[p + c] % 51, 0);  // only web colours
        // This picture's colours are web colours already.
        if (plain[f].pixels[p + 3]) {
          EXPECT_EQ(dithered[f].pixels[p + c], plain[f].pixels[p + c]);
        }
      }
    }
  }
}

TEST(GifReorder, ByUseRemapsPixelsAndCutsUnusedColours) {
  TGIFImageCore image;
  image.Header.Width = 4;
  image.Header.Height = 1;
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetBounds(0, 0, 4, 1);
  const TGIFColor colours[4] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  frame->ColorMap.ImportColorMap(colours, 4);
  // Index 2 is used three times, index 1 once, 0 and 3 not at all. Ordered by use, old 2 becomes
  // 0, old 1 stays 1, and the two unused colours are cut.
  frame->Data = {2, 2, 1, 2};
  image.Images.push_back(std::move(frame));
  TGIFSubImage& f = *image.Images[0];
  EXPECT_TRUE(OptimizeColorMapByUse(image, f.ColorMap));
  EXPECT_EQ(f.Data, (std::vector<std::uint8_t>{0, 0, 1, 0}));
  ASSERT_EQ(f.ColorMap.Count(), 2);
  EXPECT_EQ(f.ColorMap[0], (TGIFColor{3, 3, 3}));
  EXPECT_TRUE(f.ColorMap.Optimized());
  // Already in order: unchanged.
  EXPECT_TRUE(OptimizeColorMapByUse(image, f.ColorMap));
  EXPECT_EQ(f.Data, (std::vector<std::uint8_t>{0, 0, 1, 0}));
}

// A reduction with the largest palette it may return; the real palette may be smaller.
struct Method {
  TColorReduction reduction;
  int max_colours;
};

// Every reduction and dither mode: a true-colour bitmap imported into a frame holds the reduced
// pixels, which encode and decode back exactly.
TEST(GifReduceRoundTrip, EveryMethodAndDitherModeEncodesExactly) {
  // Red differs in each column and green in each row, so all 61*23 = 1403 pixels have distinct
  // colours and no palette of up to 256 can hold them exactly.
  const TRgbImage source = Gradient(61, 23);
  const Method methods[] = {{rmWindows20, 20},   {rmWindows256, 256}, {rmWindowsGray, 4}, {rmMonochrome, 2},
                            {rmGrayScale, 256},  {rmNetscape, 216},   {rmQuantize, 8},    {rmQuantizeWindows, 256}};
  for (const Method& m : methods) {
    for (TDitherMode d : {dmNearest, dmFloydSteinberg, dmStucki, dmSierra, dmJaJuNI, dmSteveArche, dmBurkes}) {
      // The last argument is the bit count for rmQuantize, whose limit is therefore 1 << 3 = 8
      // colours. It must equal ReductionBits below, or the import would reduce differently from
      // this reference.
      const TIndexedImage reduced = ReduceColors(source, m.reduction, d, nullptr, 3);
      ASSERT_EQ(reduced.indices.size(), 61u * 23u) << m.reduction << "/" << d;
      ASSERT_LE(reduced.palette.size(), static_cast<std::size_t>(m.max_colours));
      for (TGIFCompression c : {gcLZW, gcRLE}) {
        TGIFImageCore image;
        image.Compression = c;
        image.Header.Width = 61;
        image.Header.Height = 23;
        // ImportBitmap receives just the frame and the bitmap, so it takes the method, dither mode
        // and bits from the owning image. They must be set before the import.
        image.ColorReduction = m.reduction;
        image.DitherMode = d;
        image.ReductionBits = 3;
        auto frame = std::make_unique<TGIFSubImage>(&image);
        TBitmapSource bitmap;
        bitmap.width = 61;
        bitmap.height = 23;
        bitmap.pixels = source.rgb;
        // No SetBounds call is needed here, as the import gives the frame its size as well as its
        // pixels and colour table.
        ImportBitmap(*frame, bitmap);
        ASSERT_EQ(frame->Data, reduced.indices) << m.reduction << "/" << d;
        ASSERT_EQ(frame->ColorMap.Count(), static_cast<int>(reduced.palette.size()));
        image.Images.push_back(std::move(frame));
        TMemoryStream out;
        image.SaveToStream(out);
        // Decoding into a fresh image makes sure the pixels compared come from the saved bytes and
        // not from the image that wrote them.
        TGIFImageCore back;
        test::LoadBytes(back, out.Bytes());
        ASSERT_EQ(back.Images.size(), 1u);
        EXPECT_EQ(back.Images[0]->Data, reduced.indices) << m.reduction << "/" << d << "/" << c;
      }
    }
  }
}

}  // namespace
}  // namespace kavelin::gif

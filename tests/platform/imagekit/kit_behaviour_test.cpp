// What the image panel relies on: the format code chooses the decoder and content decides when it
// refuses; TIFF pages are counted and chosen; a page is saved as TIFF; failures leave nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "platform/imagekit/image_kit.h"
#include "tests/support/alloc_probe.h"
#include "tests/platform/imagekit/kit_test_support.h"

namespace kavelin {
namespace {

using test::KitFixture;
using test::KitFixtureBytes;
using test::KitReference;
using test::SamePixels;

struct Misnamed {
  const char* file;
  int code_passed;  // the code of the wrong extension
  int found;
};

std::ostream& operator<<(std::ostream& out, const Misnamed& m) { return out << m.file << " as " << m.code_passed; }

class ContentDecides : public ::testing::TestWithParam<Misnamed> {};

TEST_P(ContentDecides, AFileUnderAnotherFormatsNameLoads) {
  const Misnamed& m = GetParam();
  ImageKit kit;
  ASSERT_TRUE(kit.Load(KitFixture(m.file), m.code_passed)) << kit.LastError();
  EXPECT_EQ(kit.Format(), m.found);
  EXPECT_TRUE(SamePixels(kit, KitReference(m.file), m.found == kImageKitJpeg ? 2 : 0));
}

const Misnamed kMisnamed[] = {
    {"png_rgb8.png", kImageKitTga, kImageKitPng},      // a PNG named .tga
    {"png_rgba8.png", kImageKitBmp, kImageKitPng},     // codes the kit has no decoder for
    {"jpeg_rgb.jpg", kImageKitPng, kImageKitJpeg},
    {"tiff_deflate.tif", kImageKitPng, kImageKitTiff},
    {"jp2_rgb.jp2", kImageKitPcx, kImageKitJp2},
    {"j2k_rgb.j2k", kImageKitTga, kImageKitJpc},
    {"jp2_rgb.jp2", kImageKitJpc, kImageKitJpc},       // one decoder reads both, whatever the code
    {"tga_24_top.tga", kImageKitPng, kImageKitTga},    // TGA has no signature: its header must fit
    {"tga_8_mapped_rle_netpbm.tga", kImageKitPcx, kImageKitTga},
    {"wbmp_im.wbmp", kImageKitPnm, kImageKitWbmp},
    {"pcx_8.pcx", kImageKitRas, kImageKitPcx},
    {"ras_24.ras", kImageKitTga, kImageKitRas},
    {"pnm_p6.pnm", kImageKitPcx, kImageKitPnm},
    {"pnm_p1.pnm", kImageKitTiff, kImageKitPnm},
    {"pgx_8.pgx", kImageKitPnm, kImageKitPgx},
};
INSTANTIATE_TEST_SUITE_P(Misnamed, ContentDecides, ::testing::ValuesIn(kMisnamed));

TEST(ImageKit, WhatIsNoPictureIsRefusedAndClearsTheLastOne) {
  test::TempDir dir;
  test::WriteFile(dir / "notes.tga", "Not a picture at all, just some text that happens to be here.\n");
  ImageKit kit;
  ASSERT_TRUE(kit.Load(KitFixture("png_rgb8.png"), kImageKitPng));
  EXPECT_FALSE(kit.Load(dir / "notes.tga", kImageKitTga));
  EXPECT_FALSE(kit.IsValid());
  EXPECT_EQ(kit.Width(), 0);
  EXPECT_EQ(kit.Height(), 0);
  EXPECT_EQ(kit.NumFrames(), 0);
  EXPECT_EQ(kit.Format(), kImageKitUnknown);
  EXPECT_FALSE(kit.LastError().empty());
}

TEST(ImageKit, RefusesWhatIsNotAReadableRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  ImageKit kit;
  EXPECT_FALSE(kit.Load(dir / "pipe.png", kImageKitPng));  // must not block
  EXPECT_FALSE(kit.Load(dir.path(), kImageKitPng));
  EXPECT_FALSE(kit.Load(dir / "missing.png", kImageKitPng));
  EXPECT_FALSE(kit.LastError().empty());
}

TEST(ImageKit, CountsAndChoosesTiffPages) {
  ImageKit first;
  ASSERT_TRUE(first.Load(KitFixture("tiff_pages_none.tif"), kImageKitTiff));
  EXPECT_EQ(first.NumFrames(), 3);
  EXPECT_TRUE(SamePixels(first, KitReference("tiff_pages_none.tif", 0)));

  ImageKit page;
  page.SetFrame(1);
  ASSERT_TRUE(page.Load(KitFixture("tiff_pages_none.tif"), kImageKitTiff));
  EXPECT_TRUE(SamePixels(page, KitReference("tiff_pages_none.tif", 1)));

  // The same page from memory.
  const auto bytes = KitFixtureBytes("tiff_pages_lzw.tif");
  ASSERT_TRUE(page.Decode(bytes, kImageKitTiff));
  EXPECT_EQ(page.NumFrames(), 2);
  EXPECT_TRUE(SamePixels(page, KitReference("tiff_pages_lzw.tif", 1)));
}

TEST(ImageKit, APageBeyondTheLastFailsButKeepsTheCount) {
  // Saving the pages walks them until a load fails: it must fail right after the last one.
  ImageKit kit;
  int loaded = 0;
  for (int n = 0; n < 10; ++n) {
    kit.SetFrame(n);
    if (!kit.Load(KitFixture("tiff_pages_none.tif"), kImageKitTiff)) break;
    ++loaded;
  }
  EXPECT_EQ(loaded, 3);
  EXPECT_FALSE(kit.IsValid());
  EXPECT_EQ(kit.NumFrames(), 3);
  kit.SetFrame(-1);
  EXPECT_FALSE(kit.Load(KitFixture("tiff_pages_none.tif"), kImageKitTiff));

  // Formats of one picture have only page 0.
  kit.SetFrame(1);
  EXPECT_FALSE(kit.Load(KitFixture("png_rgb8.png"), kImageKitPng));
  EXPECT_EQ(kit.NumFrames(), 1);
  kit.SetFrame(0);
  EXPECT_TRUE(kit.Load(KitFixture("png_rgb8.png"), kImageKitPng));
  EXPECT_EQ(kit.NumFrames(), 1);
}

// A decode whose picture nobody wants any more is told to stop: the PNG, JPEG and TIFF decoders
// end at their next row (or read of the file) with no picture and say why; the flag cleared, the
// same kit decodes the file as one never told to stop.
TEST(ImageKit, ADecodeToldToStopEndsWithoutAPicture) {
  const struct {
    const char* file;
    int code;
    int page;
  } cases[] = {
      {"png_rgb8.png", kImageKitPng, 0},        {"png_rgba8_interlaced.png", kImageKitPng, 0},
      {"jpeg_rgb.jpg", kImageKitJpeg, 0},       {"jpeg_progressive.jpg", kImageKitJpeg, 0},
      {"jpeg_exif6.jpg", kImageKitJpeg, 0},     {"jpeg_cmyk.jpg", kImageKitJpeg, 0},
      {"tiff_deflate.tif", kImageKitTiff, 0},   {"tiff_rgba_pil.tif", kImageKitTiff, 0},
      {"tiff_double_grey_tiled.tif", kImageKitTiff, 0}, {"tiff_pages_lzw.tif", kImageKitTiff, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::atomic<bool> stop{true};
    ImageKit kit;
    kit.SetStop(&stop);
    kit.SetFrame(c.page);
    EXPECT_FALSE(kit.Load(KitFixture(c.file), c.code));
    EXPECT_EQ(kit.LastError(), kDecodeStopped);
    EXPECT_FALSE(kit.IsValid());
    EXPECT_EQ(kit.Width(), 0);
    stop = false;
    ASSERT_TRUE(kit.Load(KitFixture(c.file), c.code)) << kit.LastError();
    ImageKit plain;
    plain.SetFrame(c.page);
    ASSERT_TRUE(plain.Load(KitFixture(c.file), c.code));
    ASSERT_EQ(kit.Width(), plain.Width());
    ASSERT_EQ(kit.Height(), plain.Height());
    EXPECT_TRUE(std::equal(kit.Pixels(), kit.Pixels() + std::size_t(kit.Width()) * kit.Height(), plain.Pixels()));
  }
}

TEST(ImageKit, HandsThePixelsOver) {
  ImageKit kit;
  ASSERT_TRUE(kit.Load(KitFixture("png_rgba8.png"), kImageKitPng));
  const test::Reference ref = KitReference("png_rgba8.png");
  const PixelBuffer pixels = kit.TakePixels();
  EXPECT_EQ(std::vector<std::uint32_t>(pixels.begin(), pixels.end()), ref.pixels);
  EXPECT_FALSE(kit.IsValid());
  EXPECT_EQ(kit.Width(), 0);
}

// Save a page as TIFF: the file must read back as the same picture, in the kit and in ImageMagick.
class SavesAsTiff : public ::testing::TestWithParam<const char*> {};

TEST_P(SavesAsTiff, ReadsBackTheSame) {
  const std::string file = GetParam();
  test::TempDir dir;
  const auto target = dir / "saved.tif";
  ImageKit kit;
  ASSERT_TRUE(kit.Load(KitFixture(file), kImageKitUnknown));
  ASSERT_TRUE(kit.Save(target, kImageKitTiff)) << kit.LastError();

  ImageKit back;
  ASSERT_TRUE(back.Load(target, kImageKitTiff)) << back.LastError();
  EXPECT_EQ(back.NumFrames(), 1);
  const test::Reference ref = KitReference(file);
  EXPECT_TRUE(SamePixels(back, ref));

  KAVELIN_REQUIRE_TOOL("convert");
  const auto oracle = dir / "oracle.pam";
  const auto run = test::RunTool({"convert", target.string(), "-depth", "8", "pam:" + oracle.string()});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto seen = test::ReadPam(oracle);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pixels, ref.pixels);  // straight alpha is written exactly
}

// Bi-level, grey, colour and colour with alpha: the four layouts the kit writes.
INSTANTIATE_TEST_SUITE_P(Layouts, SavesAsTiff,
                         ::testing::Values("pnm_p4.pnm", "pnm_p5.pnm", "png_rgb8.png", "png_rgba8.png"));

TEST(ImageKit, SaveRefusesWithoutTouchingTheTarget) {
  test::TempDir dir;
  const auto target = dir / "old.tif";
  test::WriteFile(target, "old contents");
  ImageKit empty;
  EXPECT_FALSE(empty.Save(target, kImageKitTiff));
  EXPECT_EQ(test::ReadFile(target), "old contents");

  ImageKit kit;
  ASSERT_TRUE(kit.Load(KitFixture("png_rgb8.png"), kImageKitPng));
  EXPECT_FALSE(kit.Save(target, kImageKitPng));  // only TIFF is written
  EXPECT_EQ(test::ReadFile(target), "old contents");
  EXPECT_FALSE(kit.Save(target / "under-a-file.tif", kImageKitTiff));
  EXPECT_FALSE(kit.LastError().empty());
  EXPECT_TRUE(kit.IsValid());  // the picture itself is kept
}

// A PNG shrunk as it is read comes out, shrunk to its own size, as it does decoded whole (but for
// the colour of transparent pixels): every colour type, bit depth, transparency and interlacing
// goes through the row-by-row path.
class ShrunkAtOwnSize : public ::testing::TestWithParam<const char*> {};

TEST_P(ShrunkAtOwnSize, IsThePictureItself) {
  const std::vector<std::uint8_t> bytes = KitFixtureBytes(GetParam());
  ImageKit whole, shrunk;
  ASSERT_TRUE(whole.Decode(bytes, kImageKitPng)) << whole.LastError();
  ASSERT_TRUE(shrunk.DecodePngShrunk(bytes, whole.Width(), whole.Height(), std::uint64_t{1} << 20)) << shrunk.LastError();
  EXPECT_EQ(shrunk.Format(), kImageKitPng);
  EXPECT_TRUE(SamePixels(shrunk, KitReference(GetParam()), 0, test::kPremultiplied));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShrunkAtOwnSize,
                         ::testing::Values("png_grey1.png", "png_grey2.png", "png_grey4.png", "png_grey8.png",
                                           "png_grey16.png", "png_grey_trns.png", "png_greyalpha8.png",
                                           "png_greyalpha16.png", "png_pal1.png", "png_pal4.png", "png_pal8.png",
                                           "png_pal_trns.png", "png_rgb8.png", "png_rgb16.png", "png_rgb_trns.png",
                                           "png_rgba8.png", "png_rgba16.png", "png_grey2_interlaced.png",
                                           "png_rgb16_interlaced.png", "png_rgba8_interlaced.png"));

// Each pixel of a shrunk picture is the average of the pixels it covers: a picture that
// ImageMagick blew up three times (-scale repeats each pixel) shrinks back to itself, interlaced or
// not; the colour of a transparent pixel does not count.
TEST(ImageKit, ShrunkPngPixelsAverageWhatTheyCover) {
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  for (const char* file : {"png_rgba8.png", "png_pal8.png", "png_rgba8_interlaced.png"}) {
    SCOPED_TRACE(file);
    const auto big = dir / "big.png";
    const bool interlaced = std::string(file).find("interlaced") != std::string::npos;
    const auto run = test::RunTool({"convert", KitFixture(file).string(), "-scale", "300%", "-interlace",
                                    interlaced ? "PNG" : "None", big.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const test::Reference ref = KitReference(file);
    ImageKit kit;
    ASSERT_TRUE(kit.DecodePngShrunk(test::ToBytes(test::ReadFile(big)), ref.width, ref.height, std::uint64_t{1} << 20))
        << kit.LastError();
    EXPECT_TRUE(SamePixels(kit, ref, 0, test::kPremultiplied));
  }
  // Red beside fully transparent blue: red at half its alpha.
  const auto pair = dir / "pair.png";
  ASSERT_EQ(test::RunTool({"convert", "-size", "1x1", "xc:#FF0000FF", "xc:#0000FF00", "+append", "PNG32:" + pair.string()})
                .exit_code,
            0);
  ImageKit kit;
  ASSERT_TRUE(kit.DecodePngShrunk(test::ToBytes(test::ReadFile(pair)), 1, 1, 16)) << kit.LastError();
  EXPECT_EQ(kit.Pixel(0, 0), 0x80FF0000u);
}

// A large PNG shrunk as it is read is never held at its own size: only a row of it (the memory
// allowed besides the result must hold that), or an interlaced one whole, when it may.
TEST(ImageKit, LargePngShrinksWithoutBeingHeldWhole) {
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  const auto grey = dir / "grey.png", interlaced = dir / "interlaced.png";
  ASSERT_EQ(test::RunTool({"convert", "-size", "3000x2000", "gradient:", "-colorspace", "Gray", grey.string()}).exit_code, 0);
  ASSERT_EQ(test::RunTool({"convert", grey.string(), "-interlace", "PNG", interlaced.string()}).exit_code, 0);
  const std::vector<std::uint8_t> bytes = test::ToBytes(test::ReadFile(grey));
  ImageKit whole;
  ASSERT_TRUE(whole.Decode(bytes, kImageKitPng));
  ImageKit kit;
  test::ResetLargestAllocation();
  ASSERT_TRUE(kit.DecodePngShrunk(bytes, 30, 20, 3000)) << kit.LastError();
  EXPECT_LT(test::LargestAllocation(), std::size_t{64} << 10);
  ASSERT_EQ(kit.Width(), 30);
  ASSERT_EQ(kit.Height(), 20);
  // The gradient runs from white at the top to black at the bottom.
  EXPECT_GT(kit.Pixel(0, 0) & 0xFF, 240u);
  EXPECT_LT(kit.Pixel(29, 19) & 0xFF, 15u);
  EXPECT_EQ(kit.Pixel(7, 10), kit.Pixel(22, 10));
  int sum = 0;  // of the 100 x 100 pixels that one pixel of the result covers
  for (int y = 1000; y < 1100; ++y) {
    for (int x = 1500; x < 1600; ++x) sum += static_cast<int>(whole.Pixel(x, y) & 0xFF);
  }
  const int middle = (sum + 5000) / 10000;
  EXPECT_EQ(static_cast<int>(kit.Pixel(15, 10) & 0xFF), middle);
  EXPECT_FALSE(kit.DecodePngShrunk(bytes, 30, 20, 2999));  // a row is more than that
  EXPECT_FALSE(kit.DecodePngShrunk(bytes, 3001, 20, std::uint64_t{1} << 30));  // larger than the picture
  const std::vector<std::uint8_t> passes = test::ToBytes(test::ReadFile(interlaced));
  EXPECT_FALSE(kit.DecodePngShrunk(passes, 30, 20, 3000 * 2000 - 1));
  EXPECT_FALSE(kit.IsValid());
  ASSERT_TRUE(kit.DecodePngShrunk(passes, 30, 20, 3000 * 2000)) << kit.LastError();
  EXPECT_EQ(static_cast<int>(kit.Pixel(15, 10) & 0xFF), middle);
}

}  // namespace
}  // namespace kavelin

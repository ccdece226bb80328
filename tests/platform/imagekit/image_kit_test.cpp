// The image kit against an independent decoder: every fixture (made by ImageMagick, netpbm, PIL or
// OpenJPEG's tools, see tests/fixtures/imagekit/make.sh) must give the pixels ImageMagick gives.
#include "platform/imagekit/image_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/platform/imagekit/alloc_probe.h"
#include "tests/platform/imagekit/pam.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::Fixture;

std::filesystem::path KitFixture(const std::string& name) { return Fixture("imagekit/" + name); }

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> FixtureBytes(const std::string& name) { return Bytes(test::ReadFile(KitFixture(name))); }

// How a picture may differ from the oracle's.
enum Compare {
  kExact,
  kLossy,          // JPEG: the two decoders' rounding and colour conversion differ slightly
  kPremultiplied,  // alpha that went through libtiff's premultiplied RGBA: compare colour times alpha
};

struct OracleCase {
  const char* file;
  int format;
  int tolerance;  // per channel
  Compare compare = kExact;
  int page = 0;
};

std::ostream& operator<<(std::ostream& out, const OracleCase& c) { return out << c.file << " page " << c.page; }

// Compares the kit's picture with the reference; reports the first few differing pixels.
::testing::AssertionResult SamePixels(const ImageKit& kit, const test::Reference& ref, int tolerance, Compare compare) {
  if (kit.Width() != ref.width || kit.Height() != ref.height)
    return ::testing::AssertionFailure() << "size " << kit.Width() << "x" << kit.Height() << ", oracle "
                                         << ref.width << "x" << ref.height;
  int bad = 0;
  std::string report;
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const std::uint32_t got = kit.Pixel(x, y), want = ref.pixels[static_cast<std::size_t>(y) * ref.width + x];
      bool differs = false;
      for (int shift = 0; shift < 32; shift += 8) {
        int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (compare == kPremultiplied && shift < 24) {
          a = a * static_cast<int>(got >> 24) / 255;
          b = b * static_cast<int>(want >> 24) / 255;
        }
        differs |= std::abs(a - b) > tolerance;
      }
      if (differs && ++bad <= 5) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d,%d): kit %08X oracle %08X", x, y, got, want);
        report += line;
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ" << report;
}

class MatchesOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MatchesOracle, PixelForPixel) {
  const OracleCase& c = GetParam();
  const std::string name = c.file;
  std::string ref_name = name.substr(0, name.rfind('.'));
  if (c.format == kImageKitTiff && name.find("pages") != std::string::npos) ref_name += ".p" + std::to_string(c.page);
  const auto ref = test::ReadPam(KitFixture(ref_name + ".pam"));
  ASSERT_TRUE(ref) << "reference of " << name;

  ImageKit kit;
  kit.SetFrame(c.page);
  ASSERT_TRUE(kit.Load(KitFixture(name), c.format)) << kit.LastError();
  EXPECT_EQ(kit.Format(), c.format);
  EXPECT_TRUE(SamePixels(kit, *ref, c.tolerance, c.compare));
}

const OracleCase kPng[] = {
    {"png_grey1.png", kImageKitPng, 0},      {"png_grey2.png", kImageKitPng, 0},
    {"png_grey4.png", kImageKitPng, 0},      {"png_grey8.png", kImageKitPng, 0},
    {"png_grey16.png", kImageKitPng, 0},     {"png_grey2_interlaced.png", kImageKitPng, 0},
    {"png_grey_trns.png", kImageKitPng, 0},  {"png_greyalpha8.png", kImageKitPng, 0},
    {"png_greyalpha16.png", kImageKitPng, 0}, {"png_rgb8.png", kImageKitPng, 0},
    {"png_rgb16.png", kImageKitPng, 0},      {"png_rgb16_interlaced.png", kImageKitPng, 0},
    {"png_rgb_trns.png", kImageKitPng, 0},   {"png_rgba8.png", kImageKitPng, 0},
    {"png_rgba8_interlaced.png", kImageKitPng, 0}, {"png_rgba16.png", kImageKitPng, 0},
    {"png_pal1.png", kImageKitPng, 0},       {"png_pal2.png", kImageKitPng, 0},
    {"png_pal4.png", kImageKitPng, 0},       {"png_pal8.png", kImageKitPng, 0},
    {"png_pal_trns.png", kImageKitPng, 0},
};
INSTANTIATE_TEST_SUITE_P(Png, MatchesOracle, ::testing::ValuesIn(kPng));

const OracleCase kTiff[] = {
    {"tiff_pages_none.tif", kImageKitTiff, 0, kExact, 0},
    {"tiff_pages_none.tif", kImageKitTiff, 0, kExact, 1},
    {"tiff_pages_none.tif", kImageKitTiff, 1, kPremultiplied, 2},
    {"tiff_pages_lzw.tif", kImageKitTiff, 0, kExact, 0},
    {"tiff_pages_lzw.tif", kImageKitTiff, 0, kExact, 1},
    {"tiff_deflate.tif", kImageKitTiff, 0},
    {"tiff_packbits.tif", kImageKitTiff, 0},
    {"tiff_bilevel.tif", kImageKitTiff, 0},
    {"tiff_g4.tif", kImageKitTiff, 0},
    // libtiff takes the high byte of a 16-bit colour map entry (PIL writes 8-bit colours shifted up).
    {"tiff_palette.tif", kImageKitTiff, 1},
    {"tiff_rgba_pil.tif", kImageKitTiff, 1, kPremultiplied},
    {"tiff_rgb16.tif", kImageKitTiff, 1},
};
INSTANTIATE_TEST_SUITE_P(Tiff, MatchesOracle, ::testing::ValuesIn(kTiff));

const OracleCase kTga[] = {
    {"tga_8_grey.tga", kImageKitTga, 0},         {"tga_8_mapped.tga", kImageKitTga, 0},
    {"tga_8_mapped_rle_netpbm.tga", kImageKitTga, 0}, {"tga_8_map16_first4.tga", kImageKitTga, 0},
    {"tga_15.tga", kImageKitTga, 0},             {"tga_16.tga", kImageKitTga, 0},
    {"tga_16_alpha.tga", kImageKitTga, 0},       {"tga_16_greyalpha.tga", kImageKitTga, 0},
    {"tga_24_bottom.tga", kImageKitTga, 0},      {"tga_24_top.tga", kImageKitTga, 0},
    {"tga_24_netpbm.tga", kImageKitTga, 0},      {"tga_24_right_to_left.tga", kImageKitTga, 0},
    {"tga_24_rle_bottom.tga", kImageKitTga, 0},  {"tga_24_rle_top.tga", kImageKitTga, 0},
    {"tga_24_rle_netpbm.tga", kImageKitTga, 0},  {"tga_24_rle_across_rows.tga", kImageKitTga, 0},
    {"tga_32_bottom.tga", kImageKitTga, 0},      {"tga_32_rle_bottom.tga", kImageKitTga, 0},
    {"tga_32_rle_top.tga", kImageKitTga, 0},     {"tga_32_zero_alpha.tga", kImageKitTga, 0},
};
INSTANTIATE_TEST_SUITE_P(Tga, MatchesOracle, ::testing::ValuesIn(kTga));

const OracleCase kPcx[] = {
    {"pcx_1.pcx", kImageKitPcx, 0},          {"pcx_1_pil.pcx", kImageKitPcx, 0},
    {"pcx_4_planar.pcx", kImageKitPcx, 0},   {"pcx_4_packed.pcx", kImageKitPcx, 0},
    {"pcx_8.pcx", kImageKitPcx, 0},          {"pcx_8_netpbm.pcx", kImageKitPcx, 0},
    {"pcx_8_grey_pil.pcx", kImageKitPcx, 0}, {"pcx_24.pcx", kImageKitPcx, 0},
    {"pcx_24_netpbm.pcx", kImageKitPcx, 0},
};
INSTANTIATE_TEST_SUITE_P(Pcx, MatchesOracle, ::testing::ValuesIn(kPcx));

const OracleCase kOthers[] = {
    {"wbmp_im.wbmp", kImageKitWbmp, 0},
    {"wbmp_netpbm.wbmp", kImageKitWbmp, 0},
    {"jp2_rgb.jp2", kImageKitJp2, 0},
    {"jp2_rgba.jp2", kImageKitJp2, 0},
    {"jp2_grey12.jp2", kImageKitJp2, 0},
    {"jp2_rgb_lossy.jp2", kImageKitJp2, 0},
    {"j2k_rgb.j2k", kImageKitJp2, 0},  // the viewer passes the JP2 code for ".j2k"
    {"j2k_grey.j2k", kImageKitJp2, 0},
    {"jpc_rgb.jpc", kImageKitJpc, 0},
    {"pgx_8.pgx", kImageKitPgx, 0},
    {"pgx_12.pgx", kImageKitPgx, 0},
    {"pgx_im.pgx", kImageKitPgx, 0},
    {"pnm_p1.pnm", kImageKitPnm, 0},
    {"pnm_p2.pnm", kImageKitPnm, 0},
    {"pnm_p3.pnm", kImageKitPnm, 0},
    {"pnm_p3_im.pnm", kImageKitPnm, 0},
    {"pnm_p3_16.pnm", kImageKitPnm, 0},
    {"pnm_p4.pnm", kImageKitPnm, 0},
    {"pnm_p5.pnm", kImageKitPnm, 0},
    {"pnm_p5_16.pnm", kImageKitPnm, 0},
    {"pnm_p5_maxval100.pnm", kImageKitPnm, 0},
    {"pnm_p6.pnm", kImageKitPnm, 0},
    {"pnm_p6_16.pnm", kImageKitPnm, 0},
    {"pnm_p6_maxval1000.pnm", kImageKitPnm, 0},
    {"pnm_comments.pnm", kImageKitPnm, 0},
    {"ras_1.ras", kImageKitRas, 0},
    {"ras_1_rle.ras", kImageKitRas, 0},
    {"ras_8_grey.ras", kImageKitRas, 0},
    {"ras_8_nomap.ras", kImageKitRas, 0},
    {"ras_8_mapped.ras", kImageKitRas, 0},
    {"ras_8_mapped_rle.ras", kImageKitRas, 0},
    {"ras_24.ras", kImageKitRas, 0},
    {"ras_24_im.ras", kImageKitRas, 0},
    {"ras_24_rgb_type3.ras", kImageKitRas, 0},
    {"ras_24_rle.ras", kImageKitRas, 0},
    {"ras_32_alpha.ras", kImageKitRas, 0},
    {"ras_32_zero_pad.ras", kImageKitRas, 0},
    {"jpeg_rgb.jpg", kImageKitJpeg, 2, kLossy},
    {"jpeg_grey.jpg", kImageKitJpeg, 2, kLossy},
    {"jpeg_progressive.jpg", kImageKitJpeg, 2, kLossy},
    {"jpeg_cmyk.jpg", kImageKitJpeg, 3, kLossy},
    {"jpeg_exif3.jpg", kImageKitJpeg, 2, kLossy},
    {"jpeg_exif6.jpg", kImageKitJpeg, 2, kLossy},
    {"jpeg_exif8.jpg", kImageKitJpeg, 2, kLossy},
};
INSTANTIATE_TEST_SUITE_P(Others, MatchesOracle, ::testing::ValuesIn(kOthers));

}  // namespace
}  // namespace kavelin

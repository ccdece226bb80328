// The image kit against an independent decoder: every fixture (made by ImageMagick, netpbm, PIL or
// OpenJPEG's tools, see tests/fixtures/imagekit/make.sh) must give the pixels ImageMagick gives.
#include "platform/imagekit/image_kit.h"

#include <gtest/gtest.h>

#include "tests/platform/imagekit/kit_test_support.h"

namespace kavelin {
namespace {

using test::kExact;
using test::kLossy;
using test::kPremultiplied;
using test::Compare;

// One fixture and how near the kit must come to its reference. The fields are filled by position,
// so a row that names a page has to spell out the comparison too, even when it is kExact.
struct OracleCase {
  const char* file;
  int format;
  // Zero throughout the PNG, TGA and PCX tables. A few TIFF rows allow 1, and the JPEG rows 2 or
  // 3.
  int tolerance;  // per channel
  Compare compare = kExact;
  // Counted from 0. The default of -1 goes to KitReference unchanged, but the kit is given frame 0
  // for it.
  int page = -1;  // a page of a multi-page TIFF
};

// GoogleTest prints a parameter with this operator when a case fails; without it the output would
// be the raw bytes of the struct. The page is included because several rows can share one file.
std::ostream& operator<<(std::ostream& out, const OracleCase& c) { return out << c.file << " page " << c.page; }

// Holds nothing but the parameter. Each table below is tied to it by an INSTANTIATE_TEST_SUITE_P
// line, and a table without such a line would never run.
class MatchesOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MatchesOracle, PixelForPixel) {
  const OracleCase& c = GetParam();
  const test::Reference ref = test::KitReference(c.file, c.page);
  ImageKit kit;
  // The frame is chosen before the load, and each case has a fresh kit, so no frame or error
  // carries over from the row before.
  kit.SetFrame(c.page < 0 ? 0 : c.page);
  // Stops the case on failure, since there would be no picture to compare; LastError is only asked
  // for then.
  ASSERT_TRUE(kit.Load(test::KitFixture(c.file), c.format)) << kit.LastError();
  // The kit must report the code it was given, also for the ".j2k" rows, which are loaded under
  // the JP2 code. A mismatch here still lets the pixels be compared.
  EXPECT_EQ(kit.Format(), c.format);
  EXPECT_TRUE(test::SamePixels(kit, ref, c.tolerance, c.compare));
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
// The tests are named by position, as in Png/MatchesOracle.PixelForPixel/0. A row put in the
// middle renumbers those after it, which matters to anyone who filters by name.
INSTANTIATE_TEST_SUITE_P(Png, MatchesOracle, ::testing::ValuesIn(kPng));

// The rows with a page number run the same file once for each page listed, so a kit that kept
// giving the first page would fail on pages 1 and 2 if their pixels differ.
const OracleCase kTiff[] = {
    {"tiff_pages_none.tif", kImageKitTiff, 0, kExact, 0},
    {"tiff_pages_none.tif", kImageKitTiff, 0, kExact, 1},
    {"tiff_pages_none.tif", kImageKitTiff, 0, kExact, 2},
    {"tiff_pages_lzw.tif", kImageKitTiff, 0, kExact, 0},
    {"tiff_pages_lzw.tif", kImageKitTiff, 0, kExact, 1},
    {"tiff_deflate.tif", kImageKitTiff, 0},
    {"tiff_packbits.tif", kImageKitTiff, 0},
    {"tiff_bilevel.tif", kImageKitTiff, 0},
    {"tiff_g4.tif", kImageKitTiff, 0},
    // libtiff takes the high byte of a 16-bit colour map entry (PIL writes 8-bit colours shifted up).
    {"tiff_palette.tif", kImageKitTiff, 1},
    {"tiff_rgba_pil.tif", kImageKitTiff, 0},
    {"tiff_rgba_associated.tif", kImageKitTiff, 1, kPremultiplied},  // premultiplied in the file
    {"tiff_rgb16.tif", kImageKitTiff, 1},
    {"tiff_float32.tif", kImageKitTiff, 0},
    {"tiff_half_rgba_planar.tif", kImageKitTiff, 1},  // half floats: ImageMagick rounds some the other way
    {"tiff_double_grey_tiled.tif", kImageKitTiff, 0},
    {"tiff_uint32_msb.tif", kImageKitTiff, 0},
};
// ValuesIn copies the rows, but the file member stays a plain pointer. That works because the
// names are string literals, which last for the whole run.
INSTANTIATE_TEST_SUITE_P(Tiff, MatchesOracle, ::testing::ValuesIn(kTiff));

// TGA can store its rows from the bottom up and its pixels from right to left, and a run-length
// packet may cross the end of a row. A mistake in any of these moves pixels about, which shows in
// a position by position comparison.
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

// The index bits of a 16-colour PCX picture may lie in four separate planes or be packed together
// in one, so the two 4-bit rows take different ways through the format.
const OracleCase kPcx[] = {
    {"pcx_1.pcx", kImageKitPcx, 0},          {"pcx_1_pil.pcx", kImageKitPcx, 0},
    {"pcx_4_planar.pcx", kImageKitPcx, 0},   {"pcx_4_packed.pcx", kImageKitPcx, 0},
    {"pcx_8.pcx", kImageKitPcx, 0},          {"pcx_8_netpbm.pcx", kImageKitPcx, 0},
    {"pcx_8_grey_pil.pcx", kImageKitPcx, 0}, {"pcx_24.pcx", kImageKitPcx, 0},
    {"pcx_24_netpbm.pcx", kImageKitPcx, 0},   {"pcx_32_alpha.pcx", kImageKitPcx, 0},
};
INSTANTIATE_TEST_SUITE_P(Pcx, MatchesOracle, ::testing::ValuesIn(kPcx));

// Formats with few fixtures share this table, as each row brings its own format code. Only the
// JPEG rows use kLossy: two correct JPEG decoders may round the inverse transform and the colour
// conversion differently. PNM samples scale by their maxval: with a maxval of 100, a sample of 50
// is 127.5 on a scale to 255, so rounding can decide an exact match.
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
// A new row above needs no further registration, while a new table needs its own line with a
// prefix not yet used for this suite.
INSTANTIATE_TEST_SUITE_P(Others, MatchesOracle, ::testing::ValuesIn(kOthers));

}  // namespace
}  // namespace kavelin

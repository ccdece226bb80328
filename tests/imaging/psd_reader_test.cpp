/*
 * Checks the CPSD reader from two sides. Committed fixture files are loaded and their pixels
 * compared with ImageMagick's decoding or a committed reference picture; documents built in memory
 * then test one rule or one kind of damage at a time. For the second kind a test fills a Document,
 * turns it into a byte string with Bytes(), hands that to LoadBytes() and checks the result code.
 * The picture is fetched afterwards with DetachBitmap(), which gives it up only once, so tests
 * that need several pixels keep the returned bitmap. Pixels lie blue first in the bitmap but red
 * first in the references, hence the index 2 - ch in the comparisons.
 */
#include "imaging/psd/psd_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/imaging/pnm_oracle.h"
#include "tests/support/test_support.h"

namespace kavelin::psd {
namespace {

using test::Fixture;
using test::RgbPicture;

// --- a small writer of documents, for the cases no tool writes -------------------------------

void Put16(std::string& s, uint32_t v) {
  // High byte first, as the format stores its numbers. Bits above the 16th are dropped by the
  // cast: 1046 (0x0416) becomes 04 16.
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}
void Put32(std::string& s, uint32_t v) {
  // The upper half goes first, so 0x80000000 is written as 80 00 00 00.
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

// A resource block with an empty name; `declared` overrides the stored data size.
std::string Resource(uint16_t id, const std::string& data, int64_t declared = -1) {
  std::string s = "8BIM";
  Put16(s, id);
  s += std::string(2, '\0');  // empty name and its pad byte
  // `declared` changes the size field alone. The data and its padding follow the real length,
  // which lets a test write a block that claims more bytes than it has.
  Put32(s, declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared));
  s += data;
  // Blocks take an even number of bytes. The pad byte is not counted in the size field, so a
  // reader has to step over it by itself.
  if (data.size() % 2) s.push_back('\0');
  return s;
}

// A document in pieces, by default 2 x 2 pixels of 8-bit RGB with empty sections and no image
// data. The header takes 26 bytes and each of the three sections starts with a 4-byte length. With
// empty sections those lengths sit at offsets 26, 30 and 34, and the compression field at 38;
// DamageCases() relies on these offsets.
struct Document {
  uint32_t channels = 3;
  uint32_t rows = 2;
  uint32_t columns = 2;
  uint32_t depth = 8;
  uint32_t mode = kModeRgb;
  std::string colour_mode_data;
  std::string resources;
  std::string layers;
  uint32_t compression = 0;
  std::string image;  // what follows the compression field

  // Section lengths are taken from the strings, so the result agrees with itself. To get a wrong
  // length, a test edits the returned bytes or gives Resource() a false size. Without the image
  // the document ends right after the layer section, before the compression field.
  std::string Bytes(bool with_image = true) const {
    std::string s = "8BPS";
    Put16(s, 1);
    s += std::string(6, '\0');
    Put16(s, channels);
    Put32(s, rows);
    Put32(s, columns);
    Put16(s, depth);
    Put16(s, mode);
    Put32(s, static_cast<uint32_t>(colour_mode_data.size()));
    s += colour_mode_data;
    Put32(s, static_cast<uint32_t>(resources.size()));
    s += resources;
    Put32(s, static_cast<uint32_t>(layers.size()));
    s += layers;
    if (with_image) {
      Put16(s, compression);
      s += image;
    }
    return s;
  }
};

// Raw planes where every sample of channel c is samples[c] (8-bit).
std::string FlatPlanes(const Document& d, const std::vector<uint8_t>& samples) {
  std::string s;
  // Planes follow each other, one whole channel at a time. Geometry and depth are read here, so
  // they must be set on `d` before the call. At 16 bits both bytes of a sample get the same value;
  // at depth 1 the division gives 0 and the planes are empty.
  for (uint8_t v : samples) s += std::string(static_cast<size_t>(d.rows) * d.columns * (d.depth / 8), static_cast<char>(v));
  return s;
}

// Callers pass temporaries such as d.Bytes(), which live until the end of the statement, so the
// bytes are there for the whole call.
int LoadBytes(CPSD& psd, const std::string& bytes) {
  return psd.LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Members stand in the order of the bitmap's bytes, so expected values are written blue first:
// Bgr{30, 20, 10} is red 10, green 20, blue 30.
struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};
// Failure messages print red first, the reverse of the initialisers: Bgr{30, 20, 10} shows as
// (10,20,30).
std::ostream& operator<<(std::ostream& o, const Bgr& p) { return o << "(" << p.r << "," << p.g << "," << p.b << ")"; }
// Returns a copy, so it can be used on a bitmap that is itself a temporary, as in
// At(*psd.DetachBitmap(), 0, 0).
Bgr At(const Bitmap& bm, int x, int y) {
  const uint8_t* p = bm.Pixel(x, y);
  return {p[0], p[1], p[2]};
}

// --- real files against ImageMagick ----------------------------------------------------------

enum class Compare { Exact, UpperByte, Near };
// Exact wants equal 8-bit samples. UpperByte is for 16-bit files: the reference is taken at 16
// bits and only its high byte counts. Near allows each sample to differ by up to `tolerance`,
// which the other two ignore.
struct OracleCase {
  const char* file;
  Compare compare;
  int tolerance = 0;            // for Near
  const char* reference = nullptr;  // a committed picture in place of ImageMagick's decoding
};

class PsdOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(PsdOracleTest, MatchesAnIndependentDecoder) {
  const OracleCase& c = GetParam();
  // The tool is needed only where ImageMagick supplies the reference; cases with a committed
  // picture do without it.
  if (!c.reference) {
    KAVELIN_REQUIRE_TOOL("convert");
  }
  const auto path = Fixture(std::string("psd/") + c.file);
  CPSD psd;
  ASSERT_EQ(psd.Load(path.string()), kPsdOk) << c.file;
  const auto bitmap = psd.DetachBitmap();
  ASSERT_TRUE(bitmap);
  // UpperByte asks for 16 bits because a conversion to 8 bits may round: 0x12FF would turn into
  // 0x13, while the reader is expected to show 0x12.
  const auto oracle = c.reference ? test::ParsePnm(test::ReadFile(Fixture(std::string("psd/") + c.reference)))
                                  : test::DecodeWithConvert(path, c.compare == Compare::UpperByte ? 16 : 8);
  ASSERT_TRUE(oracle) << "no reference for " << c.file;
  ASSERT_EQ(bitmap->width, oracle->width);
  ASSERT_EQ(bitmap->height, oracle->height);
  // The header is checked as well as the bitmap, since callers can read the size from either; it
  // stays readable after the bitmap has been detached.
  EXPECT_EQ(psd.header_info.nWidth, oracle->width);
  EXPECT_EQ(psd.header_info.nHeight, oracle->height);
  int worst = 0;
  for (int y = 0; y < oracle->height; ++y) {
    for (int x = 0; x < oracle->width; ++x) {
      const uint8_t* px = bitmap->Pixel(x, y);
      for (int ch = 0; ch < 3; ++ch) {
        int want = oracle->At(x, y, ch);
        if (c.compare == Compare::UpperByte) want >>= 8;
        // The oracle counts channels red, green, blue; the bitmap's bytes run the other way, so
        // channel 0 is px[2].
        const int got = px[2 - ch];
        const int diff = std::abs(got - want);
        worst = std::max(worst, diff);
        // The assertion ends the test at the first wrong sample, so a bad picture gives one
        // message with its position instead of one for each sample. Near only collects the worst
        // difference here and judges it after the loops.
        if (c.compare != Compare::Near) {
          ASSERT_EQ(got, want) << c.file << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
  if (c.compare == Compare::Near) {
    EXPECT_LE(worst, c.tolerance) << c.file;
  }
}

// CMYK: the reader takes an ink as 1 - sample / 256, so paper white comes out as 253 where
// ImageMagick gives 255; the difference stays within a few levels everywhere. Where ImageMagick
// composites the layers or the alpha channel instead of showing the merged image, the reference
// is psd-tools' decoding of the merged planes (made by make.py).
INSTANTIATE_TEST_SUITE_P(
    Files, PsdOracleTest,
    ::testing::Values(OracleCase{"rgb8_raw.psd", Compare::Exact, 0}, OracleCase{"rgb8_rle.psd", Compare::Exact, 0},
                      OracleCase{"rgba8_rle.psd", Compare::Exact, 0, "rgba8_rle.reference.ppm"}, OracleCase{"gray8_raw.psd", Compare::Exact, 0},
                      OracleCase{"gray8_rle.psd", Compare::Exact, 0}, OracleCase{"duotone8_rle.psd", Compare::Exact, 0},
                      OracleCase{"rgb16_raw.psd", Compare::UpperByte, 0},
                      OracleCase{"rgb16_rle.psd", Compare::UpperByte, 0},
                      OracleCase{"gray16_rle.psd", Compare::UpperByte, 0},
                      OracleCase{"cmyk8_raw.psd", Compare::Near, 3}, OracleCase{"cmyk8_rle.psd", Compare::Near, 3},
                      OracleCase{"cmyk16_rle.psd", Compare::Near, 3},
                      OracleCase{"psd-tools/0layers.psd", Compare::Exact, 0},
                      OracleCase{"psd-tools/1layer.psd", Compare::Exact, 0},
                      OracleCase{"psd-tools/2layers.psd", Compare::Exact, 0},
                      OracleCase{"psd-tools/pixel-layer.psd", Compare::Exact, 0, "pixel-layer.reference.ppm"},
                      OracleCase{"psd-tools/north_america_newspaper.psd", Compare::Exact, 0},
                      OracleCase{"psd-tools/gray0.psd", Compare::Exact, 0},
                      OracleCase{"psd-tools/16bit5x5.psd", Compare::UpperByte, 0},
                      OracleCase{"psd-tools/4x4_8bit_index_color.psd", Compare::Exact, 0,
                                 "4x4_8bit_index_color.reference.ppm"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so
      // "psd-tools/0layers.psd" becomes "psd_tools_0layers_psd". Names must also be unique: two
      // files that differ only in punctuation would clash.
      std::string name = info.param.file;
      for (char& ch : name) {
        // The cast matters because std::isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Lab documents hold the CIE Lab values (D65 white) of pattern.png; the reference is the CIE
// formulas' sRGB for the stored values. The reader truncates L to whole units and scales by 256,
// which moves dark, saturated colours by several levels.
TEST(PsdReader, LabMatchesTheCieConversion) {
  const auto reference = test::ParsePnm(test::ReadFile(Fixture("psd/lab8.reference.ppm")));
  ASSERT_TRUE(reference);
  // Raw and run-length versions are held to the same reference.
  for (const char* file : {"psd/lab8_raw.psd", "psd/lab8_rle.psd"}) {
    CPSD psd;
    ASSERT_EQ(psd.Load(Fixture(file).string()), kPsdOk) << file;
    EXPECT_EQ(psd.header_info.nColourMode, kModeLab);
    const auto bitmap = psd.DetachBitmap();
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, reference->width);
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < reference->height; ++y) {
      for (int x = 0; x < reference->width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          const int diff = std::abs(bitmap->Pixel(x, y)[2 - ch] - reference->At(x, y, ch));
          worst = std::max(worst, diff);
          sum += diff;
        }
      }
    }
    // Two limits work together. Single samples may be off by 20, but the mean over all samples may
    // not pass 3, so a shift of 4 levels across the whole picture would meet the first limit and
    // still fail the second.
    EXPECT_LE(worst, 20) << file;
    EXPECT_LE(sum / (reference->width * reference->height * 3), 3.0) << file;
  }
}

// Multichannel with four planes is computed as CMYK.
TEST(PsdReader, MultichannelShowsLikeCmyk) {
  CPSD cmyk, multi;
  ASSERT_EQ(cmyk.Load(Fixture("psd/cmyk8_rle.psd").string()), kPsdOk);
  ASSERT_EQ(multi.Load(Fixture("psd/multichannel8_rle.psd").string()), kPsdOk);
  // Makes sure the second file really is multichannel; otherwise the comparison below could be
  // between two CMYK documents.
  EXPECT_EQ(multi.header_info.nColourMode, kModeMultichannel);
  EXPECT_EQ(cmyk.DetachBitmap()->bits, multi.DetachBitmap()->bits);
}

// A file and the result code that Load() must give for it.
struct CodeCase {
  const char* file;
  int code;
};
class PsdCodeTest : public ::testing::TestWithParam<CodeCase> {};
// A failed load must also leave nothing to detach, so a caller cannot pick up a half-filled
// picture.
TEST_P(PsdCodeTest, GivesItsResultAndNoBitmap) {
  CPSD psd;
  EXPECT_EQ(psd.Load(Fixture(GetParam().file).string()), GetParam().code);
  EXPECT_FALSE(psd.DetachBitmap());
}
// The last two cases are a missing file and a directory; both count as files that cannot be
// opened. The PNG does open and fails at the header.
INSTANTIATE_TEST_SUITE_P(Files, PsdCodeTest,
                         ::testing::Values(CodeCase{"psd/psd-tools/32bit5x5.psd", kPsdUnsupportedDepth},
                                           CodeCase{"psd/psd-tools/4x4_1bit_bitmap.psd", kPsdDepthOne},
                                           CodeCase{"psd/indexed_no_count.psd", kPsdBadImageData},
                                           CodeCase{"psd/pattern.png", kPsdBadHeader},
                                           CodeCase{"psd/no-such-file.psd", kPsdCannotOpen},
                                           CodeCase{"psd/psd-tools", kPsdCannotOpen}));

// Opening a FIFO for reading normally blocks until a writer appears, and here none ever does. A
// reader that simply opened the path would hang the test, not fail it. Mode 0600 lets the owner
// open it, so permissions are not the cause of the refusal.
TEST(PsdReader, FifoIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const auto fifo = dir / "pipe.psd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CPSD psd;
  EXPECT_EQ(psd.Load(fifo.string()), kPsdCannotOpen);
}

TEST(PsdReader, KeepsTheResourcesItReads) {
  CPSD psd;
  ASSERT_EQ(psd.Load(Fixture("psd/psd-tools/4x4_8bit_index_color.psd").string()), kPsdOk);
  EXPECT_EQ(psd.mnColourCount, 221);
  // With 221 colours the indices run from 0 to 220, so the transparent one is the last.
  EXPECT_EQ(psd.mnTransparentIndex, 220);
  EXPECT_EQ(psd.mnGlobalAngle, 90);
  EXPECT_TRUE(psd.mbThumbNailFilled);
  EXPECT_TRUE(psd.mbResolutionInfoFilled);
  // 256 entries of three bytes each.
  EXPECT_EQ(psd.colour_mode_data.nLength, 768);
  const auto bitmap = psd.DetachBitmap();
  ASSERT_TRUE(bitmap);
  // Dots per inch to dots per metre: one inch is 0.0254 m, so the factor is 10000 / 254. Integer
  // division drops the fraction: 72 dpi gives 2834.
  EXPECT_EQ(bitmap->x_pels_per_meter, psd.resolution_info.hRes * 10000 / 254);
}

// --- the rules, on documents written for one case each ---------------------------------------

TEST(PsdReader, ConstructedObjectHoldsNoValues) {
  // Before a load, -1 marks values not yet read. The global angle is different: it starts at 30,
  // so tests of that resource use other angles.
  CPSD psd;
  EXPECT_EQ(psd.header_info.nChannels, -1);
  EXPECT_EQ(psd.header_info.nWidth, -1);
  EXPECT_EQ(psd.colour_mode_data.nLength, -1);
  EXPECT_EQ(psd.mnColourCount, -1);
  EXPECT_EQ(psd.mnGlobalAngle, 30);
  EXPECT_FALSE(psd.DetachBitmap());
}

// A sample of 255 leaves an ink of 1/256. The colour ink and the black ink each let 255/256 of the
// light through: 255 * (255/256)^2 = 253.01, hence 253.
TEST(PsdReader, CmykWithoutInkIsNotQuiteWhite) {
  Document d;
  d.channels = 4;
  d.mode = kModeCmyk;
  d.image = FlatPlanes(d, {255, 255, 255, 255});
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  EXPECT_EQ(At(*psd.DetachBitmap(), 1, 1), (Bgr{253, 253, 253}));
}

// An a and b of 128 mean zero, so the three colours come out equal. L falls short of full because
// it is scaled by 256: 255 * 100 / 256 is about 99.6.
TEST(PsdReader, LabNearWhite) {
  Document d;
  d.mode = kModeLab;
  d.image = FlatPlanes(d, {255, 128, 128});
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  EXPECT_EQ(At(*psd.DetachBitmap(), 0, 0), (Bgr{253, 253, 253}));
}

TEST(PsdReader, SixteenBitGreyShowsUpperBytes) {
  Document d;
  d.channels = 1;
  d.depth = 16;
  d.mode = kModeGrayscale;
  d.rows = 1;
  d.columns = 3;
  // The samples are 0x12FF, 0xAB01 and 0x0080. Rounding would lift the first to 0x13, so this also
  // shows that low bytes are cut off. The explicit length keeps the zero byte from ending the
  // string.
  d.image = std::string("\x12\xFF\xAB\x01\x00\x80", 6);
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(At(*bm, 0, 0), (Bgr{0x12, 0x12, 0x12}));
  EXPECT_EQ(At(*bm, 1, 0), (Bgr{0xAB, 0xAB, 0xAB}));
  EXPECT_EQ(At(*bm, 2, 0), (Bgr{0, 0, 0}));
}

TEST(PsdReader, IndexedColourLooksUpTheTable) {
  Document d;
  d.channels = 1;
  d.mode = kModeIndexed;
  d.rows = 1;
  d.columns = 2;
  // The table is planar: 256 reds, then 256 greens, then 256 blues, 768 bytes in all.
  std::string table(768, '\0');
  table[5] = 10;         // red of index 5
  table[256 + 5] = 20;   // green
  table[512 + 5] = 30;   // blue
  table[200] = static_cast<char>(200);
  d.colour_mode_data = table;
  d.image = std::string("\x05\xC8", 2);
  std::string count;
  // 201 colours make index 200 (0xC8 in the image) the last valid one.
  Put16(count, 201);
  d.resources = Resource(1046, count);
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(At(*bm, 0, 0), (Bgr{30, 20, 10}));
  EXPECT_EQ(At(*bm, 1, 0), (Bgr{0, 0, 200}));

  // The same picture without its colour count, or with a table of the wrong size, is refused.
  Document no_count = d;
  // Only the resources change in this copy, so the missing count alone causes the refusal.
  no_count.resources.clear();
  CPSD a;
  EXPECT_EQ(LoadBytes(a, no_count.Bytes()), kPsdBadImageData);
  Document short_table = d;
  short_table.colour_mode_data.resize(767);
  CPSD b;
  EXPECT_EQ(LoadBytes(b, short_table.Bytes()), kPsdBadImageData);
}

// Two planes are too few for each of these modes. The data for both planes is complete, so the
// failure comes from the channel count and not from a short image.
TEST(PsdReader, ModesNeedTheirChannels) {
  for (uint32_t mode : {uint32_t{kModeRgb}, uint32_t{kModeCmyk}, uint32_t{kModeLab}, uint32_t{kModeMultichannel}}) {
    Document d;
    d.channels = 2;
    d.mode = mode;
    d.image = FlatPlanes(d, {1, 2});
    CPSD psd;
    EXPECT_EQ(LoadBytes(psd, d.Bytes()), kPsdBadImageData) << "mode " << mode;
    EXPECT_FALSE(psd.DetachBitmap());
  }
  // Multichannel with three planes has no black ink.
  Document d;
  d.mode = kModeMultichannel;
  d.image = FlatPlanes(d, {255, 0, 128});
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  // Inks 1/256, 1, 1/2: red 254 (floor(255 * 255/256 + .5)), green 0, blue 128.
  EXPECT_EQ(At(*psd.DetachBitmap(), 0, 0), (Bgr{128, 0, 254}));
}

TEST(PsdReader, OtherModesStayWhite) {
  Document d;
  d.channels = 1;
  d.mode = kModeBitmap;  // at 8 bits
  // Samples of 0 would be black if read as grey, so white shows that the planes were not
  // converted.
  d.image = FlatPlanes(d, {0});
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  EXPECT_EQ(At(*psd.DetachBitmap(), 1, 0), (Bgr{255, 255, 255}));
}

TEST(PsdReader, RunLengthRowsDecode) {
  Document d;
  d.channels = 1;
  d.mode = kModeGrayscale;
  d.rows = 2;
  d.columns = 4;
  d.compression = 1;
  std::string counts;
  Put16(counts, 3);
  Put16(counts, 2);
  // Row 0: literal 1, 2, 3 then... a run of 4 x 9 covering row 0's last byte and row 1 (runs of
  // the channel are decoded as one stream, whatever the row counts say); a 128 header is nothing.
  d.image = counts + std::string("\x02\x01\x02\x03\x80\xFC\x09", 7);
  // Header 0x02 copies 3 bytes. 0xFC is -4 as a signed byte and repeats the next byte 1 + 4 = 5
  // times. Three literals and five nines fill the 4 x 2 samples. The row counts add up to 5 while
  // the stream takes 7 bytes, so a decoder that trusted them would stop early.
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(At(*bm, 0, 0).g, 1);
  EXPECT_EQ(At(*bm, 2, 0).g, 3);
  EXPECT_EQ(At(*bm, 3, 0).g, 9);
  EXPECT_EQ(At(*bm, 3, 1).g, 9);
}

TEST(PsdReader, RunPastTheChannelEndIsCutThere) {
  Document d;
  d.channels = 3;
  d.rows = 1;
  d.columns = 2;
  d.compression = 1;
  std::string image(6, '\0');  // row counts
  // Red: a repeat of 5 (3 too many); green: a literal of 4 (2 too many); blue: 2 x 7.
  image += std::string("\xFC\x11", 2) + std::string("\x03\x21\x22\x23\x24", 5) + std::string("\xFF\x07", 2);
  d.image = image;
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  // Each channel holds two samples. The surplus literal bytes 0x23 and 0x24 must still be consumed
  // from the input; otherwise blue would start decoding at 0x23 and take it for a run header.
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(At(*bm, 0, 0), (Bgr{7, 0x21, 0x11}));
  EXPECT_EQ(At(*bm, 1, 0), (Bgr{7, 0x22, 0x11}));
}

// Damaged documents: each ends in its stage's result, with no bitmap.
struct DamageCase {
  // Printed when the case fails, to tell which one it was.
  const char* name;
  std::string bytes;
  int code;
};

// Builds on one sound document of 52 bytes: 26 of header, three empty sections of 4, 2 of
// compression and 12 of samples. Each case breaks one thing in it, so the code tells which stage
// refused it.
std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  Document good;
  good.image = FlatPlanes(good, {1, 2, 3});
  const std::string whole = good.Bytes();

  cases.push_back({"ends before the image data", good.Bytes(false), kPsdBadImageData});
  cases.push_back({"ends inside the compression field", good.Bytes(false) + '\0', kPsdBadImageData});
  cases.push_back({"raw planes cut short", whole.substr(0, whole.size() - 1), kPsdBadImageData});
  cases.push_back({"header cut short", whole.substr(0, 20), kPsdBadHeader});
  {
    std::string s = whole;
    s[4] = 0, s[5] = 2;  // version 2 (large document)
    cases.push_back({"other version", s, kPsdBadHeader});
    s = whole;
    // Offsets 6 to 11 are the reserved bytes, which must be zero.
    s[9] = 1;
    cases.push_back({"reserved byte set", s, kPsdBadHeader});
  }
  {
    Document d = good;
    d.channels = 0;
    d.image.clear();
    cases.push_back({"zero channels", d.Bytes(), kPsdBadHeader});
    d = good;
    // The image still holds 12 bytes; the header result shows that the size is refused before any
    // image data is looked at.
    d.rows = d.columns = 20000;  // 4e8 pixels, over the cap
    cases.push_back({"over the pixel cap", d.Bytes(), kPsdBadHeader});
    d = good;
    d.rows = 0x80000000u;
    d.columns = 1;
    cases.push_back({"rows beyond 31 bits", d.Bytes(), kPsdBadHeader});
  }
  {
    std::string s = good.Bytes().substr(0, 26);
    Put32(s, 1000);  // colour-mode data longer than the file
    s += "abc";
    cases.push_back({"colour-mode data past the end", s, kPsdBadColourModeData});
  }
  {
    Document d = good;
    d.resources = Resource(1005, std::string(16, '\0'));
    std::string s = d.Bytes();
    // Offset 33 is the low byte of the resource section's length, 28 for this one block: 12 bytes
    // of block header and 16 of data. It becomes 30.
    s[26 + 4 + 3] += 2;  // section length 2 more than its blocks
    cases.push_back({"resource section longer than its blocks", s, kPsdBadResources});
    d = good;
    std::string info(14, '\0');
    info[11] = 101;  // Opacity
    d.resources = Resource(1007, info);
    cases.push_back({"opacity over 100", d.Bytes(), kPsdBadResources});
    // Opacity goes back to a valid value first, so that the padding byte is the only thing wrong.
    info[11] = 50;
    info[13] = 1;  // padding
    d.resources = Resource(1007, info);
    cases.push_back({"display padding set", d.Bytes(), kPsdBadResources});
    d = good;
    d.resources = Resource(1234, "abcd", 6);  // data runs past the section
    cases.push_back({"block longer than the section", d.Bytes(), kPsdBadResources});
  }
  {
    // Keeps the header and the two empty sections before the layer section, 34 bytes.
    std::string s = good.Bytes().substr(0, 26 + 4 + 4);
    Put32(s, 500);  // layer section past the end of the file
    s += std::string(100, '\0');
    cases.push_back({"layer section past the end", s, kPsdBadLayerSection});
    cases.push_back({"ends before the layer section", good.Bytes().substr(0, 26 + 4 + 4), kPsdBadLayerSection});
  }
  {
    Document d = good;
    d.compression = 1;
    d.image = std::string(6, '\0') + std::string("\x01\x05", 2);  // one channel's run, cut
    cases.push_back({"run-length data cut short", d.Bytes(), kPsdBadImageData});
    // Three channels of two rows need 6 row counts, 12 bytes; only 3 bytes are there.
    d.image = std::string(3, '\0');
    cases.push_back({"row counts cut short", d.Bytes(), kPsdBadImageData});
    d.image = std::string(6, '\0') + std::string("\x7F", 1);  // a literal of 128 bytes that is not there
    cases.push_back({"literal run cut short", d.Bytes(), kPsdBadImageData});
  }
  // The image stays as raw planes, since these values are refused from the compression field
  // alone.
  for (auto [compression, code] : {std::pair{2, kPsdZipCompression}, std::pair{3, kPsdZipPredictionCompression},
                                   std::pair{4, kPsdUnknownCompression}}) {
    Document d = good;
    d.compression = static_cast<uint32_t>(compression);
    cases.push_back({"compression", d.Bytes(), code});
  }
  {
    Document d = good;
    d.depth = 32;
    // The planes are complete at 4 bytes a sample, so the depth is what gets refused.
    d.image = FlatPlanes(d, {0, 0, 0});
    cases.push_back({"depth 32", d.Bytes(), kPsdUnsupportedDepth});
    d.depth = 1;
    d.image.clear();
    cases.push_back({"depth 1", d.Bytes(), kPsdDepthOne});
    // Back to a supported depth, so that only the missing columns count. Zero columns get past the
    // header check, unlike zero channels, and end in their own result.
    d.depth = 8;
    d.columns = 0;
    d.image.clear();
    cases.push_back({"no columns", d.Bytes(), kPsdNoBitmap});
  }
  return cases;
}

TEST(PsdReader, DamagedDocumentsFailInTheirStage) {
  // A fresh reader for each case keeps one failure from affecting the next; the expectations do
  // not stop the loop, so one run reports all the cases that fail.
  for (const DamageCase& c : DamageCases()) {
    CPSD psd;
    EXPECT_EQ(LoadBytes(psd, c.bytes), c.code) << c.name;
    EXPECT_FALSE(psd.DetachBitmap()) << c.name;
  }
}

// Every prefix of a real document loads or fails cleanly (run under the sanitizers too).
TEST(PsdReader, EveryPrefixOfARealFileIsSafe) {
  const std::string whole = test::ReadFile(Fixture("psd/psd-tools/pixel-layer.psd"));
  // Tries lengths 0, 7, 14 and so on, always short of the whole file, to limit the number of
  // loads. Each prefix is a string of its own, which helps the sanitizers notice a read past its
  // end.
  for (size_t n = 0; n < whole.size(); n += 7) {
    CPSD psd;
    EXPECT_NE(LoadBytes(psd, whole.substr(0, n)), kPsdOk) << n;
  }
  // The complete file must load, or the failures above would prove nothing about truncation.
  CPSD psd;
  EXPECT_EQ(LoadBytes(psd, whole), kPsdOk);
}

// Taking the 28-byte header from a size of 10 gives -18, which as an unsigned length would be
// enormous. The reader must skip the block by its declared size instead.
TEST(PsdReader, ShortThumbnailBlockIsSkippedNotWrapped) {
  Document d;
  d.image = FlatPlanes(d, {1, 2, 3});
  std::string count;
  Put16(count, 9);
  // A thumbnail block of 10 bytes (its header needs 28), then a colour count that must be found
  // where the declared size puts it.
  d.resources = Resource(1036, std::string(10, '\x7F')) + Resource(1046, count);
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  EXPECT_FALSE(psd.mbThumbNailFilled);
  EXPECT_EQ(psd.mnColourCount, 9);
}

TEST(PsdReader, KnownBlocksEndWhereTheirSizeSays) {
  Document d;
  d.image = FlatPlanes(d, {1, 2, 3});
  std::string resolution(16, '\0');
  // Each resolution begins with a 16-bit whole number, high byte first, so the values go into
  // bytes 1 and 9.
  resolution[1] = 72;   // 72 dpi across
  resolution[9] = 100;  // 100 dpi down
  std::string angle;
  Put32(angle, 120);
  // Resolution with 6 bytes of trailing data, a global angle block after it.
  d.resources = Resource(1005, resolution + "extra!") + Resource(1037, angle);
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  // A reader that ignored the 6 extra bytes would look for the next block in the wrong place and
  // leave the angle at 30.
  EXPECT_EQ(psd.mnGlobalAngle, 120);
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(bm->x_pels_per_meter, 72 * 10000 / 254);
  EXPECT_EQ(bm->y_pels_per_meter, 100 * 10000 / 254);
}

TEST(PsdReader, StraySignatureCostsFourBytes) {
  Document d;
  d.image = FlatPlanes(d, {1, 2, 3});
  std::string angle;
  Put32(angle, 45);
  // Four bytes that are no signature are passed over and the search goes on behind them. The
  // section length includes them, as Bytes() measures the whole string.
  d.resources = std::string("junk") + Resource(1037, angle);
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  EXPECT_EQ(psd.mnGlobalAngle, 45);
}

TEST(PsdReader, DefaultResolutionWithoutResource) {
  Document d;
  d.image = FlatPlanes(d, {1, 2, 3});
  CPSD psd;
  ASSERT_EQ(LoadBytes(psd, d.Bytes()), kPsdOk);
  const auto bm = psd.DetachBitmap();
  EXPECT_EQ(bm->x_pels_per_meter, 3780);
  EXPECT_EQ(bm->y_pels_per_meter, 3780);
  EXPECT_EQ(bm->stride, 8u);  // 2 pixels of 3 bytes, padded to 4
}

TEST(PsdReader, DetachHandsTheBitmapOverOnce) {
  CPSD psd;
  ASSERT_EQ(psd.Load(Fixture("psd/rgb8_rle.psd").string()), kPsdOk);
  auto first = psd.DetachBitmap();
  EXPECT_TRUE(first);
  EXPECT_TRUE(psd.mbDetached);
  // The second call gives nothing, while `first` keeps the picture and stays usable below.
  EXPECT_FALSE(psd.DetachBitmap());
  EXPECT_EQ(first->width, 19);
  EXPECT_EQ(first->height, 13);
}

}  // namespace
}  // namespace kavelin::psd

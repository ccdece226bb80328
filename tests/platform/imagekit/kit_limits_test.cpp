// Hostile and damaged files: sizes over the pixel cap or beyond what the data holds are refused
// before the picture is allocated; cut-off files are refused or shown whole, never read past;
// the libraries' complaints never reach the standard streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/imagekit/image_kit.h"
#include "tests/support/alloc_probe.h"
#include "tests/platform/imagekit/kit_test_support.h"

namespace kavelin {
namespace {

using test::KitFixture;
using test::KitFixtureBytes;
using test::ToBytes;

std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
          static_cast<char>(v & 0xFF)};
}

std::string TgaHeader(int type, unsigned width, unsigned height, int bits, int descriptor) {
  return std::string{0, 0, static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0, 0, 0} + Le16(width) + Le16(height) +
         std::string{static_cast<char>(bits), static_cast<char>(descriptor)};
}

std::string PcxHeader(unsigned xmax, unsigned ymax, int bits, int planes, unsigned bytes_per_line) {
  std::string h(128, '\0');
  h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = static_cast<char>(bits);
  h.replace(8, 2, Le16(xmax));
  h.replace(10, 2, Le16(ymax));
  h[65] = static_cast<char>(planes);
  h.replace(66, 2, Le16(bytes_per_line));
  return h;
}

std::string RasHeader(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t type) {
  return Be32(0x59A66A95) + Be32(width) + Be32(height) + Be32(depth) + Be32(0) + Be32(type) + Be32(0) + Be32(0);
}

struct Hostile {
  const char* name;
  std::string bytes;  // empty: the fixture of that name
  int format;
  const char* why;    // what the refusal must say
};

std::ostream& operator<<(std::ostream& out, const Hostile& h) { return out << h.name; }

constexpr const char* kTooShort = "too short";
constexpr const char* kOverCap = "pixel limit";

// Each of these claims a picture of 2^27 pixels or more with a few bytes of data.
const Hostile kHostile[] = {
    {"tga raw", TgaHeader(2, 16000, 16000, 24, 0x20) + std::string(100, 'x'), kImageKitTga, kTooShort},
    {"tga run-length", TgaHeader(10, 16000, 16000, 24, 0x20) + std::string(100, '\xFF'), kImageKitTga, kTooShort},
    {"pcx", PcxHeader(15999, 15999, 8, 3, 16000) + std::string(200, '\xFF'), kImageKitPcx, kTooShort},
    {"wbmp", std::string{0, 0, '\xFD', '\x00', '\xFD', '\x00'} + std::string(64, 0), kImageKitWbmp, kTooShort},
    {"pgx", "PG ML + 8 16000 16000\n" + std::string(64, 0), kImageKitPgx, kTooShort},
    {"pnm binary", "P6\n16000 16000\n255\n" + std::string(64, 0), kImageKitPnm, kTooShort},
    {"pnm text", "P1\n16000 16000\n0 1 0 1\n", kImageKitPnm, kTooShort},
    {"pnm over cap", "P5 20000 20000 255\n" + std::string(64, 0), kImageKitPnm, kOverCap},
    {"pnm wide", "P4 4294967295 1\n", kImageKitPnm, kOverCap},
    {"ras", RasHeader(16000, 16000, 24, 1) + std::string(64, 0), kImageKitRas, kTooShort},
    {"ras run-length", RasHeader(16000, 16000, 8, 2) + std::string(64, '\x80'), kImageKitRas, kTooShort},
    {"ras wide", RasHeader(0x80000000u, 1, 32, 1), kImageKitRas, kOverCap},
    {"hostile_claim.png", "", kImageKitPng, kTooShort},
    {"hostile_over_cap.png", "", kImageKitPng, kOverCap},
    {"hostile_claim.jpg", "", kImageKitJpeg, kTooShort},
    {"hostile_over_cap.jpg", "", kImageKitJpeg, kOverCap},
    {"hostile_claim.tif", "", kImageKitTiff, kTooShort},
    {"hostile_scans.jpg", "", kImageKitJpeg, "more than 1000 scans"},  // a small picture, but endless work
    {"hostile_over_cap.j2k", "", kImageKitJpc, kOverCap},
};

class RefusedBeforeAllocation : public ::testing::TestWithParam<Hostile> {};

TEST_P(RefusedBeforeAllocation, HostileSize) {
  const Hostile& h = GetParam();
  const std::vector<std::uint8_t> data = h.bytes.empty() ? KitFixtureBytes(h.name) : ToBytes(h.bytes);
  ImageKit kit;
  test::ResetLargestAllocation();
  EXPECT_FALSE(kit.Decode(data, h.format));
  EXPECT_LT(test::LargestAllocation(), std::size_t{16} << 20) << "allocated before refusing";
  EXPECT_NE(kit.LastError().find(h.why), std::string::npos) << kit.LastError();
  EXPECT_FALSE(kit.IsValid());
}
INSTANTIATE_TEST_SUITE_P(Decoders, RefusedBeforeAllocation, ::testing::ValuesIn(kHostile));

// Every cut of a fixture of our own decoders: refused, or (where the cut falls in trailing data the
// picture does not need) the whole picture. Never a crash; the sanitizer build checks the reads.
class CutShort : public ::testing::TestWithParam<const char*> {};

TEST_P(CutShort, RefusedOrWhole) {
  const std::string file = GetParam();
  const std::vector<std::uint8_t> whole = KitFixtureBytes(file);
  ImageKit full;
  ASSERT_TRUE(full.Decode(whole, kImageKitUnknown)) << full.LastError();
  const int format = full.Format();
  const std::size_t step = std::max<std::size_t>(1, whole.size() / 97);
  for (std::size_t cut = 0; cut < whole.size(); cut += step) {
    ImageKit kit;
    const std::span<const std::uint8_t> part(whole.data(), cut);
    if (kit.Decode(part, format)) {
      EXPECT_EQ(kit.Width(), full.Width()) << "cut at " << cut;
      EXPECT_EQ(kit.Height(), full.Height()) << "cut at " << cut;
    } else {
      EXPECT_FALSE(kit.LastError().empty());
    }
  }
  // Cut inside the pixels, the picture is refused.
  ImageKit kit;
  EXPECT_FALSE(kit.Decode(std::span<const std::uint8_t>(whole.data(), whole.size() * 2 / 3), format)) << file;
}

INSTANTIATE_TEST_SUITE_P(OwnDecoders, CutShort,
                         ::testing::Values("tga_8_mapped.tga", "tga_24_rle_across_rows.tga", "tga_32_rle_top.tga",
                                           "tga_16.tga", "pcx_1.pcx", "pcx_4_planar.pcx", "pcx_24.pcx",
                                           "wbmp_netpbm.wbmp", "pgx_12.pgx", "pnm_p1.pnm", "pnm_p3_16.pnm",
                                           "pnm_p4.pnm", "pnm_p6_16.pnm", "ras_1_rle.ras", "ras_8_mapped.ras",
                                           "ras_24_rle.ras", "ras_32_alpha.ras"));

// Captures what is written to the standard error stream (fd 2) while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* f = std::tmpfile();
    file_ = f;
    ::dup2(::fileno(f), 2);
  }
  std::string Stop() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::string text;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    std::fclose(file_);
    return text;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// Damaged files for the libraries: each would print a complaint through the library's default
// handlers.
TEST(ImageKit, LibraryComplaintsStayQuiet) {
  struct Damage {
    const char* file;
    int format;
    std::size_t keep;   // bytes kept (0 = all)
    std::size_t flip;   // offset of a byte to change (0 = none)
  };
  const Damage damages[] = {
      {"png_rgb8.png", kImageKitPng, 0, 40},      // CRC of a chunk broken
      {"png_rgba16.png", kImageKitPng, 300, 0},   // cut inside the image data
      {"jpeg_rgb.jpg", kImageKitJpeg, 900, 0},    // cut in the scan: libjpeg warns
      {"jpeg_progressive.jpg", kImageKitJpeg, 0, 400},
      {"tiff_pages_lzw.tif", kImageKitTiff, 2000, 0},
      {"hostile_claim.tif", kImageKitTiff, 0, 0},  // a bogus strip size makes libtiff warn
      {"tiff_g4.tif", kImageKitTiff, 0, 20},
      {"jp2_rgb.jp2", kImageKitJp2, 600, 0},
      {"j2k_grey.j2k", kImageKitJpc, 0, 200},
  };
  for (const Damage& d : damages) {
    std::vector<std::uint8_t> data = KitFixtureBytes(d.file);
    if (d.keep) data.resize(std::min(d.keep, data.size()));
    if (d.flip && d.flip < data.size()) data[d.flip] ^= 0x5A;
    StderrCapture capture;
    ImageKit kit;
    kit.Decode(data, d.format);
    EXPECT_EQ(capture.Stop(), "") << d.file;
  }
}

// Signed PGX samples are shifted up by half their range: the lowest shows black, zero mid grey.
TEST(Pgx, SignedSamples) {
  ImageKit kit;
  ASSERT_TRUE(kit.Decode(ToBytes(std::string("PG ML - 8 3 1\n") + std::string("\x80\x00\x7F", 3)), kImageKitPgx)) << kit.LastError();
  EXPECT_EQ(kit.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(kit.Pixel(1, 0), 0xFF808080u);
  EXPECT_EQ(kit.Pixel(2, 0), 0xFFFFFFFFu);
  // 12 bits in two little-endian bytes, sign-extended from 16 bits.
  ASSERT_TRUE(kit.Decode(ToBytes(std::string("PG LM -12 3 1\n") + std::string("\x00\xF8\x00\x00\xFF\x07", 6)),
                         kImageKitPgx))
      << kit.LastError();
  EXPECT_EQ(kit.Pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(kit.Pixel(1, 0), 0xFF808080u);
  EXPECT_EQ(kit.Pixel(2, 0), 0xFFFFFFFFu);
}

// A TGA 2.0 extension area says what the alpha bits mean: none, or premultiplied colour.
TEST(Tga, ExtensionAreaDecidesAlpha) {
  auto file = [](int attributes) {
    // Two 32-bit pixels, top-down, 8 alpha bits: (R 100, G 50, B 20, A 128) twice.
    std::string data = TgaHeader(2, 2, 1, 32, 0x28) + std::string("\x14\x32\x64\x80\x14\x32\x64\x80", 8);
    const std::size_t extension = data.size();
    std::string area(495, '\0');
    area[0] = static_cast<char>(495 & 0xFF), area[1] = static_cast<char>(495 >> 8);
    area[494] = static_cast<char>(attributes);
    data += area;
    data += Le16(extension & 0xFFFF) + Le16(extension >> 16) + std::string(4, '\0');
    data += std::string("TRUEVISION-XFILE.") + '\0';
    return ToBytes(data);
  };
  ImageKit kit;
  ASSERT_TRUE(kit.Decode(file(3), kImageKitTga)) << kit.LastError();
  EXPECT_EQ(kit.Pixel(0, 0), 0x80643214u);  // straight alpha
  ASSERT_TRUE(kit.Decode(file(0), kImageKitTga));
  EXPECT_EQ(kit.Pixel(0, 0), 0xFF643214u);  // "no alpha": opaque
  ASSERT_TRUE(kit.Decode(file(4), kImageKitTga));
  EXPECT_EQ(kit.Pixel(1, 0), 0x80C76428u);  // premultiplied: colour divided by alpha
}

}  // namespace
}  // namespace kavelin

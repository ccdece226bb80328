#include "platform/qt/picture_classes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>

#include "platform/qt/graphics.h"
#include "tests/imaging/pnm_oracle.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::Fixture;

QString Pic(const char* name) { return QString::fromStdString(Fixture(std::string("pictures/") + name).string()); }

// The largest difference of any colour sample between our picture and the oracle's.
int WorstDifference(const QImage& ours, const test::RgbPicture& oracle) {
  if (ours.width() != oracle.width || ours.height() != oracle.height) return 1000;
  int worst = 0;
  for (int y = 0; y < oracle.height; ++y) {
    for (int x = 0; x < oracle.width; ++x) {
      const QRgb p = ours.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(p) - oracle.At(x, y, 0)), std::abs(qGreen(p) - oracle.At(x, y, 1)),
                        std::abs(qBlue(p) - oracle.At(x, y, 2))});
    }
  }
  return worst;
}

struct BmpCase {
  const char* file;
  TPixelFormat format;
  int red_bits = 8, green_bits = 8, blue_bits = 8;  // of a 16-bit file
};

// A 16-bit sample is widened the way the Windows GDI does it, by shifting (31 shows as 248);
// ImageMagick scales it to the full range (31 as 255). Both are the same file sample.
int GdiWidened(int oracle_value, int bits) {
  if (bits == 8) return oracle_value;
  const int max = (1 << bits) - 1;
  const int stored = (oracle_value * max + 127) / 255;
  return stored << (8 - bits);
}
class BitmapTest : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BitmapTest, MatchesImageMagickAndReportsTheFilesDepth) {
  KAVELIN_REQUIRE_TOOL("convert");
  TPicture picture;
  picture.LoadFromFile(Pic(GetParam().file));
  auto* bitmap = dynamic_cast<TBitmap*>(picture.Graphic());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat, GetParam().format);
  auto oracle = test::DecodeWithConvert(Fixture(std::string("pictures/") + GetParam().file));
  ASSERT_TRUE(oracle);
  const int bits[3] = {GetParam().red_bits, GetParam().green_bits, GetParam().blue_bits};
  for (size_t i = 0; i < oracle->samples.size(); ++i) {
    oracle->samples[i] = static_cast<uint16_t>(GdiWidened(oracle->samples[i], bits[i % 3]));
  }
  EXPECT_EQ(WorstDifference(bitmap->ToImage(), *oracle), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BitmapTest,
                         ::testing::Values(BmpCase{"bmp1.bmp", pf1bit}, BmpCase{"bmp4.bmp", pf4bit},
                                           BmpCase{"bmp4_rle.bmp", pf4bit}, BmpCase{"bmp8.bmp", pf8bit},
                                           BmpCase{"bmp8_rle.bmp", pf8bit}, BmpCase{"bmp16_565.bmp", pf16bit, 5, 6, 5},
                                           BmpCase{"bmp16_555.bmp", pf15bit, 5, 5, 5}, BmpCase{"bmp24.bmp", pf24bit},
                                           BmpCase{"bmp24_os2.bmp", pf24bit}, BmpCase{"bmp32.bmp", pf32bit}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

// Header bytes for the depth rules the files above do not reach.
QByteArray InfoHeader(uint16_t bits, uint32_t compression, uint32_t r = 0, uint32_t g = 0, uint32_t b = 0) {
  QByteArray d(70, '\0');
  d[0] = 'B';
  d[1] = 'M';
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(14, 40);
  d[28] = static_cast<char>(bits);
  put32(30, compression);
  put32(54, r);
  put32(58, g);
  put32(62, b);
  return d;
}

TEST(BmpPixelFormat, FollowsTheHeader) {
  EXPECT_EQ(BmpPixelFormat(InfoHeader(16, 0)), pf15bit);
  EXPECT_EQ(BmpPixelFormat(InfoHeader(16, 3, 0xF800, 0x7E0, 0x1F)), pf16bit);
  EXPECT_EQ(BmpPixelFormat(InfoHeader(16, 3, 0xF00, 0xF0, 0xF)), pfCustom);
  EXPECT_EQ(BmpPixelFormat(InfoHeader(32, 3, 0xFF0000, 0xFF00, 0xFF)), pf32bit);
  EXPECT_EQ(BmpPixelFormat(InfoHeader(32, 3, 0xFF, 0xFF00, 0xFF0000)), pfCustom);
  EXPECT_EQ(BmpPixelFormat(InfoHeader(24, 4)), pfCustom);  // JPEG inside
  EXPECT_EQ(BmpPixelFormat(InfoHeader(2, 0)), pfCustom);
  EXPECT_EQ(BmpPixelFormat(QByteArray("BM\0\0", 4)), pfCustom);
  EXPECT_EQ(PixelFormatText(pf16bit), "16bit");
  EXPECT_EQ(PixelFormatText(pfDevice), "Device");
  EXPECT_EQ(PixelFormatText(pfCustom), "Custom");
}

struct JpegCase {
  const char* file;
  int tolerance;
};
class JpegTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegTest, MatchesImageMagickClosely) {
  KAVELIN_REQUIRE_TOOL("convert");
  TPicture picture;
  picture.LoadFromFile(Pic(GetParam().file));
  ASSERT_NE(dynamic_cast<TJPEGImage*>(picture.Graphic()), nullptr);
  const auto oracle =
      test::DecodeWithConvert(Fixture(std::string("pictures/") + GetParam().file), 8, {}, {"-auto-orient"});
  ASSERT_TRUE(oracle);
  EXPECT_LE(WorstDifference(picture.Graphic()->ToImage(), *oracle), GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegTest,
                         ::testing::Values(JpegCase{"colour.jpg", 2}, JpegCase{"grey.jpg", 2}, JpegCase{"cmyk.jpg", 3},
                                           JpegCase{"oriented.jpg", 2}),
                         [](const auto& info) { return std::string(info.param.file).substr(0, std::string(info.param.file).find('.')); });

TEST(JpegImage, ShownInItsExifOrientation) {
  TPicture picture;
  picture.LoadFromFile(Pic("oriented.jpg"));
  EXPECT_EQ(picture.Width(), 17);  // stored 23 x 17, turned a quarter
  EXPECT_EQ(picture.Height(), 23);
}

TEST(Icon, ShowsTheLargestPicture) {
  KAVELIN_REQUIRE_TOOL("convert");
  TPicture picture;
  picture.LoadFromFile(Pic("three.ico"));
  ASSERT_NE(dynamic_cast<TIcon*>(picture.Graphic()), nullptr);
  EXPECT_EQ(picture.Width(), 32);
  const auto oracle = test::DecodeWithConvert(Fixture("pictures/three.ico"), 8, {}, {}, 2);
  ASSERT_TRUE(oracle);
  EXPECT_EQ(WorstDifference(picture.Graphic()->ToImage(), *oracle), 0);
}

// The metafile's SVG as the library's own tool writes it, drawn by QtSvg at our size.
QImage DrawToolSvg(const std::string& svg_path, QSize size) {
  QSvgRenderer renderer(QString::fromStdString(svg_path));
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

// The share of pixels that differ clearly (edges drawn a pixel apart count, so allow a few).
double MismatchShare(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1;
  int bad = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 64) ++bad;
    }
  }
  return static_cast<double>(bad) / (a.width() * a.height());
}

TEST(Metafile, WmfAtItsOwnSizeLikeWmf2svg) {
  TPicture picture;
  picture.LoadFromFile(Pic("shapes.wmf"));
  auto* metafile = dynamic_cast<TMetafile*>(picture.Graphic());
  ASSERT_NE(metafile, nullptr);
  EXPECT_FALSE(metafile->Enhanced);
  // 2 x 1 inches at 96 pixels per inch.
  ASSERT_EQ(picture.Width(), 192);
  ASSERT_EQ(picture.Height(), 96);
  const QImage image = metafile->ToImage();
  // The drawing keeps its place in the frame: the red square spans 1/12 to 5/6 of an inch.
  EXPECT_EQ(image.pixel(4, 4), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(44, 44), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(144, 50), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(120, 88), qRgb(0, 128, 0));
  EXPECT_EQ(image.pixel(190, 94), qRgb(255, 255, 255));

  KAVELIN_REQUIRE_TOOL("wmf2svg");
  test::TempDir dir;
  const auto svg = dir / "tool.svg";
  ASSERT_EQ(test::RunTool({"wmf2svg", "-o", svg.string(), Fixture("pictures/shapes.wmf").string()}).exit_code, 0);
  // wmf2svg fits the drawing to its own bounds, we keep the header's frame: compare the drawn
  // part, where the frame puts it: (8, 8) to (184, 93).
  const QImage tool = DrawToolSvg(svg.string(), QSize(176, 85));
  EXPECT_LE(MismatchShare(image.copy(8, 8, 176, 85), tool), 0.03);
}

TEST(Metafile, EmfAtItsOwnSizeLikeEmf2svg) {
  TPicture picture;
  picture.LoadFromFile(Pic("shapes.emf"));
  auto* metafile = dynamic_cast<TMetafile*>(picture.Graphic());
  ASSERT_NE(metafile, nullptr);
  EXPECT_TRUE(metafile->Enhanced);
  // A frame of 50 x 25 mm at 96 pixels per inch.
  ASSERT_EQ(picture.Width(), 189);
  ASSERT_EQ(picture.Height(), 94);
  const QImage image = metafile->ToImage();
  EXPECT_EQ(image.pixel(47, 47), qRgb(255, 255, 0));
  EXPECT_EQ(image.pixel(137, 33), qRgb(255, 0, 255));
  EXPECT_EQ(image.pixel(137, 85), qRgb(0, 255, 255));
  EXPECT_EQ(image.pixel(186, 5), qRgb(255, 255, 255));

  KAVELIN_REQUIRE_TOOL("emf2svg-conv");
  test::TempDir dir;
  const auto svg = dir / "tool.svg";
  ASSERT_EQ(test::RunTool({"emf2svg-conv", "-i", Fixture("pictures/shapes.emf").string(), "-o", svg.string()}).exit_code, 0);
  EXPECT_LE(MismatchShare(image, DrawToolSvg(svg.string(), image.size())), 0.03);
}

TEST(Registry, PicksTheClassByExtensionInAnyCase) {
  test::TempDir dir;
  const auto upper = dir / "PHOTO.JPG";
  std::filesystem::copy_file(Fixture("pictures/colour.jpg"), upper);
  TPicture picture;
  picture.LoadFromFile(QString::fromStdString(upper.string()));
  EXPECT_NE(dynamic_cast<TJPEGImage*>(picture.Graphic()), nullptr);
}

TEST(Registry, NeverGuessesTheFormat) {
  test::TempDir dir;
  // A JPEG named .bmp, a bitmap named .ico and a metafile named .jpg: each class reads only its own
  // format, whatever the content.
  for (auto [from, to] : {std::pair{"colour.jpg", "x.bmp"}, std::pair{"bmp24.bmp", "x.ico"}, std::pair{"shapes.wmf", "x.jpg"},
                          std::pair{"colour.jpg", "x.wmf"}}) {
    const auto target = dir / to;
    std::filesystem::copy_file(Fixture(std::string("pictures/") + from), target, std::filesystem::copy_options::overwrite_existing);
    TPicture picture;
    EXPECT_THROW(picture.LoadFromFile(QString::fromStdString(target.string())), EInvalidGraphic) << from << " as " << to;
    EXPECT_EQ(picture.Graphic(), nullptr);
  }
}

TEST(Registry, UnknownExtensionAndMissingFileFail) {
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(Pic("pattern.png")), EInvalidGraphic);  // no class for png
  EXPECT_THROW(picture.LoadFromFile(Pic("missing.bmp")), EInvalidGraphic);
}

// What the GIF unit does: register its class, and the registry hands it the files.
class FakeGif : public TGraphic {
 public:
  void LoadFromFile(const QString& path) override { loaded = path; }
  int Width() const override { return 7; }
  int Height() const override { return 5; }
  QImage ToImage() const override { return QImage(7, 5, QImage::Format_RGB32); }
  QString loaded;
};

TEST(Registry, NewClassesPlugIn) {
  TPicture::RegisterFileFormat(QStringLiteral("GIF"), QStringLiteral("GIF Image"), [] { return std::make_unique<FakeGif>(); });
  TPicture picture;
  picture.LoadFromFile(QStringLiteral("/some/where/anim.gif"));
  auto* gif = dynamic_cast<FakeGif*>(picture.Graphic());
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->loaded, QStringLiteral("/some/where/anim.gif"));
  EXPECT_EQ(picture.Width(), 7);
  TPicture::UnregisterFileFormat(QStringLiteral("gif"));
  EXPECT_THROW(picture.LoadFromFile(QStringLiteral("/some/where/anim.gif")), EInvalidGraphic);
}

TEST(Limits, OversizedBitmapIsRefusedBeforeDecoding) {
  // A 24-bit header claiming 30000 x 30000 pixels (9e8, over the 2^28 cap) and 10 bytes of pixels.
  QByteArray d = InfoHeader(24, 0).left(54);
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(10, 54);
  put32(18, 30000);
  put32(22, 30000);
  d[26] = 1;
  d += QByteArray(10, '\x55');
  put32(2, static_cast<uint32_t>(d.size()));
  test::TempDir dir;
  const auto path = dir / "huge.bmp";
  test::WriteFile(path, std::string(d.constData(), static_cast<size_t>(d.size())));
  TPicture picture;
  EXPECT_THROW(picture.LoadFromFile(QString::fromStdString(path.string())), EInvalidGraphic);
}

TEST(Limits, FifosAreRefusedWithoutWaiting) {
  test::TempDir dir;
  for (const char* name : {"pipe.bmp", "pipe.jpg", "pipe.ico", "pipe.wmf"}) {
    const auto fifo = dir / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TPicture picture;
    EXPECT_THROW(picture.LoadFromFile(QString::fromStdString(fifo.string())), EInvalidGraphic) << name;
  }
}

TEST(Limits, DamagedFilesFail) {
  test::TempDir dir;
  for (const char* name : {"bmp24.bmp", "colour.jpg", "three.ico", "shapes.wmf", "shapes.emf"}) {
    const std::string whole = test::ReadFile(Fixture(std::string("pictures/") + name));
    const auto path = dir / name;
    test::WriteFile(path, whole.substr(0, 30));
    TPicture picture;
    EXPECT_THROW(picture.LoadFromFile(QString::fromStdString(path.string())), EInvalidGraphic) << name;
  }
}

}  // namespace
}  // namespace kavelin

#include "platform/qt/picture_classes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdlib>

#include "platform/qt/graphics.h"
#include "platform/qt/wmf_player.h"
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

// Metafiles written by LibreOffice and Inkscape, against LibreOffice's rendering of each
// (tests/fixtures/pictures/office/make.sh). Where the reference is flat (a 5 x 5 square of one
// colour) ours has that colour exactly; the text is where the reference has it, about as much
// of it (the two draw glyph edges their own way).
TEST(Metafile, OfficeMetafilesLikeLibreOffice) {
  struct Case {
    const char* file;
    const char* reference;
    QRect text;  // the box that holds the reference's text and nothing else
  };
  for (const Case& c : {Case{"office/office.wmf", "office/office.png", QRect(QPoint(8, 112), QPoint(178, 148))},
                        Case{"office/office.emf", "office/office_emf.png", QRect(QPoint(8, 112), QPoint(178, 148))},
                        Case{"office/features.wmf", "office/features.png", QRect(QPoint(18, 122), QPoint(150, 178))},
                        Case{"office/inkscape.wmf", "office/inkscape.png", QRect(QPoint(165, 112), QPoint(270, 142))}}) {
    SCOPED_TRACE(c.file);
    TPicture picture;
    picture.LoadFromFile(Pic(c.file));
    const QImage ours = picture.Graphic()->ToImage().convertToFormat(QImage::Format_RGB32);
    const QImage reference = QImage(Pic(c.reference)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    ASSERT_EQ(ours.size(), reference.size());

    int flat = 0, wrong = 0;
    for (int y = 2; y < reference.height() - 2; ++y) {
      for (int x = 2; x < reference.width() - 2; ++x) {
        const QRgb colour = reference.pixel(x, y);
        bool uniform = true;
        for (int dy = -2; dy <= 2 && uniform; ++dy) {
          for (int dx = -2; dx <= 2 && uniform; ++dx) uniform = reference.pixel(x + dx, y + dy) == colour;
        }
        if (!uniform) continue;
        ++flat;
        if (ours.pixel(x, y) != colour) ++wrong;
      }
    }
    EXPECT_GT(flat, reference.width() * reference.height() / 2);
    EXPECT_LE(wrong, flat / 200) << wrong << " of " << flat << " flat pixels differ";

    // Ink: a pixel of the text box with a channel below 160 (the texts are dark on white).
    auto ink = [&](const QImage& image, int* count) {
      QRect box;
      *count = 0;
      for (int y = c.text.top(); y <= c.text.bottom(); ++y) {
        for (int x = c.text.left(); x <= c.text.right(); ++x) {
          const QRgb p = image.pixel(x, y);
          if (std::min({qRed(p), qGreen(p), qBlue(p)}) >= 160) continue;
          ++*count;
          box |= QRect(x, y, 1, 1);
        }
      }
      return box;
    };
    int ours_ink = 0, reference_ink = 0;
    const QRect ours_box = ink(ours, &ours_ink);
    const QRect reference_box = ink(reference, &reference_ink);
    ASSERT_GT(reference_ink, 200);
    EXPECT_GT(ours_ink, reference_ink * 3 / 4);
    EXPECT_LT(ours_ink, reference_ink * 4 / 3);
    EXPECT_LE(std::abs(ours_box.left() - reference_box.left()), 3);
    EXPECT_LE(std::abs(ours_box.right() - reference_box.right()), 3);
    EXPECT_LE(std::abs(ours_box.top() - reference_box.top()), 3);
    EXPECT_LE(std::abs(ours_box.bottom() - reference_box.bottom()), 3);
  }
}

// A WMF made record by record: plain (no placeable header, as RTF holds them) or behind a
// placeable header.
class WmfMaker {
 public:
  // A record of `function` with its parameters, 16-bit words in the record's order.
  WmfMaker& Add(quint16 function, const std::vector<int>& params) {
    dword(3 + static_cast<quint32>(params.size()));
    word(function);
    for (int p : params) word(static_cast<quint16>(p));
    return *this;
  }
  QByteArray Plain() const {
    WmfMaker whole;
    whole.word(1), whole.word(9), whole.word(0x300), whole.dword(0), whole.word(8), whole.dword(0), whole.word(0);  // memory, 9 words, 8 objects
    whole.bytes_ += bytes_;
    whole.Add(0x0000, {});  // the end record
    return whole.bytes_;
  }
  // With the placeable header of a frame (left, top, right, bottom) at `units_per_inch`.
  QByteArray Placeable(QRect frame, int units_per_inch) const {
    WmfMaker head;
    head.dword(0x9AC6CDD7), head.word(0);
    for (int v : {frame.left(), frame.top(), frame.right(), frame.bottom(), units_per_inch}) head.word(static_cast<quint16>(v));
    head.dword(0);
    quint16 checksum = 0;
    for (qsizetype i = 0; i < head.bytes_.size(); i += 2) checksum ^= qFromLittleEndian<quint16>(head.bytes_.constData() + i);
    head.word(checksum);
    return head.bytes_ + Plain();
  }

 private:
  void word(quint16 w) { bytes_.append(static_cast<char>(w & 0xFF)).append(static_cast<char>(w >> 8)); }
  void dword(quint32 v) { word(v & 0xFFFF), word(v >> 16); }
  QByteArray bytes_;
};

constexpr quint16 kSetMapMode = 0x0103, kSetWindowExt = 0x020C, kCreateBrush = 0x02FC, kSelectObject = 0x012D,
                  kSelectClipRegion = 0x012C, kCreateRegion = 0x06FF, kRectangle = 0x041B, kEllipse = 0x0418,
                  kPolygon = 0x0324, kPolyline = 0x0325, kMoveTo = 0x0214;
const QRgb kOrange = qRgb(0xFF, 0xC0, 0x00);

// A window of width x height and an orange brush (object 0), selected.
WmfMaker OrangeWindow(int width, int height) {
  WmfMaker wmf;
  wmf.Add(kSetWindowExt, {height, width}).Add(kCreateBrush, {0, 0xC0FF, 0x0000, 0}).Add(kSelectObject, {0});
  return wmf;
}

// A plain WMF of `records` copies of `record` (its function, then its parameters) after an
// orange window.
QByteArray PlainWmf(int width, int height, std::uint64_t records, const std::vector<int>& record) {
  WmfMaker wmf = OrangeWindow(width, height);
  const std::vector<int> params(record.begin() + 1, record.end());
  for (std::uint64_t i = 0; i < records; ++i) wmf.Add(static_cast<quint16>(record[0]), params);
  return wmf.Plain();
}

TEST(Metafile, PlainWmfTakesItsSizeFromItsWindow) {
  // As an RTF holds its metafiles: no placeable header. 1440 units a side (an inch, as a plain
  // file's anisotropic units are taken) filled by one rectangle.
  const QByteArray wmf = PlainWmf(1440, 720, 1, {kRectangle, 720, 1440, 0, 0});  // Rectangle(b, r, t, l)
  MetafileInfo info;
  QString error;
  ASSERT_TRUE(ReadMetafileInfo(wmf, &info, &error)) << error.toStdString();
  EXPECT_FALSE(info.enhanced);
  EXPECT_EQ(info.size, QSize(96, 48));
  EXPECT_EQ(info.records, 4u);
  const QImage image = DrawMetafile(wmf, QSize(200, 100), &error);
  ASSERT_EQ(image.size(), QSize(200, 100));
  EXPECT_EQ(image.pixel(100, 50), kOrange);
}

// A metafile's records cost what they draw, not their bytes: past the bound it is refused
// before it is drawn, with the reason, as a picture past the pixel cap is.
TEST(Metafile, RefusedPastTheRecordBound) {
  test::TempDir dir;
  const auto path = dir / "many.wmf";
  // MoveTo records: nothing to draw, so that the file under the bound is quick to play.
  const std::vector<int> move_to{kMoveTo, 10, 10};
  for (std::uint64_t records : {kMaxMetafileRecords - 3, kMaxMetafileRecords + 1}) {
    const QByteArray wmf = PlainWmf(100, 100, records, move_to);
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(wmf);
    file.close();
    TPicture picture;
    if (records <= kMaxMetafileRecords) {
      picture.LoadFromFile(QString::fromStdString(path.string()));
      EXPECT_EQ(picture.Width(), 7);  // 100 units at 1440 an inch
      continue;
    }
    try {
      picture.LoadFromFile(QString::fromStdString(path.string()));
      ADD_FAILURE() << "drawn";
    } catch (const EInvalidGraphic& e) {
      EXPECT_NE(std::string(e.what()).find("more than the 1000000 that are drawn"), std::string::npos) << e.what();
    }
  }

  // An EMF: the header and a copy of shapes.emf's drawing records over and over.
  QFile emf_file(Pic("shapes.emf"));
  ASSERT_TRUE(emf_file.open(QIODevice::ReadOnly));
  const QByteArray shapes = emf_file.readAll();
  const qint64 header = qFromLittleEndian<quint32>(shapes.constData() + 4);
  QByteArray emf = shapes.left(static_cast<qsizetype>(header));
  const QByteArray end_record = shapes.right(20);
  ASSERT_EQ(qFromLittleEndian<quint32>(end_record.constData()), 14u);  // EMR_EOF
  // EMR_SETPIXELV (15): x, y, colour; 20 bytes.
  QByteArray pixel(20, '\0');
  qToLittleEndian<quint32>(15, pixel.data());
  qToLittleEndian<quint32>(20, pixel.data() + 4);
  for (std::uint64_t i = 0; i < kMaxEnhancedMetafileRecords; ++i) emf.append(pixel);
  emf.append(end_record);
  MetafileInfo info;
  QString error;
  EXPECT_FALSE(ReadMetafileInfo(emf, &info, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("more than the 100000 that are drawn"))) << error.toStdString();
  EXPECT_TRUE(DrawMetafile(emf, QSize(100, 100), &error).isNull());
  // Two pixels fewer (the header and the end record count too) are at the bound.
  emf.remove(emf.size() - 20 - 40, 40);
  ASSERT_TRUE(ReadMetafileInfo(emf, &info, &error)) << error.toStdString();
  EXPECT_EQ(info.records, kMaxEnhancedMetafileRecords);
}

// Damaged WMFs, cut short anywhere or with bytes changed, are drawn as far as they go or
// refused, and never read past their data (the player checks every record size it reads).
TEST(Metafile, DamagedWmfsAreDrawnOrRefused) {
  for (const char* name : {"office/office.wmf", "office/features.wmf", "office/inkscape.wmf"}) {
    QFile file(Pic(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    std::vector<QByteArray> damaged;
    for (qsizetype cut = 0; cut < whole.size(); cut += 37) damaged.push_back(whole.left(cut));
    std::uint32_t seed = 12345;
    for (int i = 0; i < 300; ++i) {
      QByteArray d = whole;
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1103515245 + 12345;
        d[static_cast<qsizetype>(seed % static_cast<std::uint32_t>(d.size()))] = static_cast<char>(seed >> 24);
      }
      damaged.push_back(d);
    }
    for (const QByteArray& d : damaged) {
      QString error;
      const QImage image = DrawMetafile(d, QSize(), &error);
      EXPECT_TRUE(!image.isNull() || !error.isEmpty());
    }
  }
}

// The play stops at its deadline (the picture panel then says the metafile takes too long).
TEST(Metafile, WmfPlayStopsAtItsDeadline) {
  QFile file(Pic("office/features.wmf"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray wmf = file.readAll();
  WmfFrame frame;
  ASSERT_EQ(ReadWmfFrame(wmf, &frame, nullptr), WmfReadResult::Read);
  QImage image(302, 189, QImage::Format_RGB32);
  image.fill(Qt::white);
  EXPECT_EQ(PlayWmf(wmf, frame, image, QDeadlineTimer(0)), WmfPlayResult::OutOfTime);
  image.fill(Qt::white);
  EXPECT_EQ(PlayWmf(wmf, frame, image, QDeadlineTimer(QDeadlineTimer::Forever)), WmfPlayResult::Drawn);
}

// The clock is looked at after every record: a play past its deadline draws the record it is
// in and no other, and a plain file's measure stops there too.
TEST(Metafile, APlayPastItsDeadlineStopsAfterTheRecordItIsIn) {
  WmfMaker stripes;  // the first record draws: rectangles one under the other, outlined in black
  for (int i = 0; i < 100; ++i) stripes.Add(kRectangle, {10 * i + 8, 100, 10 * i, 0});
  const QByteArray wmf = stripes.Plain();
  WmfFrame frame;
  ASSERT_EQ(ReadWmfFrame(wmf, &frame, nullptr), WmfReadResult::Read);
  QImage image(frame.size, QImage::Format_RGB32);
  image.fill(Qt::white);
  EXPECT_EQ(PlayWmf(wmf, frame, image, QDeadlineTimer(0)), WmfPlayResult::OutOfTime);
  int drawn = 0;
  for (int i = 0; i < 100; ++i) drawn += image.pixel(50, 10 * i) != qRgb(255, 255, 255);  // the top edge of each
  EXPECT_LE(drawn, 1);
  EXPECT_EQ(ReadWmfFrame(wmf, &frame, nullptr, QDeadlineTimer(0)), WmfReadResult::OutOfTime);
}

// A shape of many points stops at the deadline inside its record: its fill is drawn a band of
// rows at a time and its outline an edge at a time, with the clock looked at between them. A
// zigzag of 1,000 points across a picture of 1,000 x 1,000 pixels (every row met by all its
// edges), the play's first record: the default white brush and black pen, on grey.
TEST(Metafile, AShapeOfManyPointsStopsAtTheDeadlineInsideItsRecord) {
  for (const quint16 function : {kPolygon, kPolyline}) {
    SCOPED_TRACE(function);
    std::vector<int> points{1000};
    for (int i = 0; i < 1000; ++i) points.insert(points.end(), {i, i % 2 ? 1000 : 0});
    WmfMaker zigzag;
    zigzag.Add(function, points);
    const QByteArray wmf = zigzag.Plain();
    WmfFrame frame;
    ASSERT_EQ(ReadWmfFrame(wmf, &frame, nullptr), WmfReadResult::Read);
    const auto drawn = [&](QDeadlineTimer deadline, WmfPlayResult expected) {
      const QRgb grey = qRgb(128, 128, 128);
      QImage image(frame.size, QImage::Format_RGB32);
      image.fill(grey);
      EXPECT_EQ(PlayWmf(wmf, frame, image, deadline), expected);
      qint64 pixels = 0;
      for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        pixels += image.width() - std::count(row, row + image.width(), grey);
      }
      return pixels;
    };
    const qint64 whole = drawn(QDeadlineTimer(QDeadlineTimer::Forever), WmfPlayResult::Drawn);
    EXPECT_GT(whole, 500000);
    EXPECT_LE(drawn(QDeadlineTimer(0), WmfPlayResult::OutOfTime), whole / 3);
  }
}

// A fill whose rows are each met by more edges than a play can draw in its time is refused at
// once, for its cost (not for a time it did not take): a polygon of 65,535 points scattered over
// its picture. The picture panel shows the reason.
TEST(Metafile, AFillOfTooManyEdgesInARowIsRefused) {
  std::uint32_t seed = 3;
  std::vector<int> points{65535};
  for (int i = 0; i < 2 * 65535; ++i) {
    seed = seed * 1103515245 + 12345;
    points.push_back(static_cast<int>((seed >> 8) % 600));
  }
  WmfMaker scattered = OrangeWindow(600, 600);
  scattered.Add(kPolygon, points);
  QImage image(600, 600, QImage::Format_RGB32);
  image.fill(Qt::white);
  const QByteArray wmf = scattered.Plain();
  WmfFrame frame;
  ASSERT_EQ(ReadWmfFrame(wmf, &frame, nullptr), WmfReadResult::Read);
  EXPECT_EQ(PlayWmf(wmf, frame, image, QDeadlineTimer(QDeadlineTimer::Forever)), WmfPlayResult::TooCostly);
  QString error;
  EXPECT_TRUE(DrawMetafile(wmf, QSize(), &error).isNull());
  EXPECT_EQ(error, QStringLiteral("The metafile holds a record too costly to draw"));
  test::TempDir dir;
  test::WriteFile(dir / "scattered.wmf", scattered.Placeable(QRect(0, 0, 600, 600), 96).toStdString());
  TPicture picture;
  try {
    picture.LoadFromFile(QString::fromStdString((dir / "scattered.wmf").string()));
    ADD_FAILURE() << "drawn";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "The metafile holds a record too costly to draw");
  }
}

// A play that its deadline ends names the time it was given: here less than the picture
// panel's five seconds, as rich text gives a picture what its document has left. (Its 100,000
// rectangles of a million pixels each are far more work than any machine does in that time.)
TEST(Metafile, APlayEndedByItsDeadlineNamesTheTimeItWasGiven) {
  WmfMaker fills;
  fills.Add(kCreateBrush, {0, 0xC0FF, 0x0000, 0}).Add(kSelectObject, {0});
  for (int i = 0; i < 100000; ++i) fills.Add(kRectangle, {1000 - i % 2, 1000, 0, 0});
  const QByteArray wmf = fills.Placeable(QRect(0, 0, 1000, 1000), 96);
  QString error;
  EXPECT_TRUE(DrawMetafile(wmf, QSize(), &error, QDeadlineTimer(300)).isNull());
  EXPECT_EQ(error, QStringLiteral("The metafile takes more than 0.3 seconds to draw"));
}

// Records whose work was long are drawn whole and right: a region of 2,000 scattered rectangles
// (made a rectangle at a time, it cost the square of their number: minutes) selected as the clip
// 500 times, and 200 ellipses 6.3 million pixels across. Their times are the bench's; the
// deadline here is one that no machine comes near (the work is a fraction of a second).
TEST(Metafile, CostlyRecordsAreDrawnWhole) {
  const QDeadlineTimer roomy(60'000);
  std::uint32_t seed = 7;
  const auto next = [&](int below) {
    seed = seed * 1103515245 + 12345;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(below));
  };
  // The region's scans, one rectangle each: nextInChain, type, count (2), size, scans, largest
  // scan, bounds (4), then each scan: 2 edges, top, bottom, left, right, 2.
  std::vector<int> region{0, 6, 0, 0, 0, 2000, 6, 0, 0, 1000, 1000};
  std::vector<bool> covered(1000 * 1000, false);
  for (int i = 0; i < 2000; ++i) {
    const QRect r(10 + next(970), 10 + next(970), 1 + next(12), 1 + next(12));
    region.insert(region.end(), {2, r.top(), r.bottom() + 1, r.left(), r.right() + 1, 2});
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) covered[static_cast<size_t>(y * 1000 + x)] = true;
    }
  }
  WmfMaker clipped = OrangeWindow(1000, 1000);
  clipped.Add(kCreateRegion, region).Add(kSelectClipRegion, {1});
  for (int i = 0; i < 500; ++i) clipped.Add(kSelectObject, {1}).Add(kRectangle, {1000, 1000, 0, 0});
  QString error;
  const QImage image = DrawMetafile(clipped.Plain(), QSize(1000, 1000), &error, roomy);
  ASSERT_FALSE(image.isNull()) << error.toStdString();
  int wrong = 0;
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; ++x) wrong += image.pixel(x, y) != (covered[static_cast<size_t>(y * 1000 + x)] ? kOrange : qRgb(255, 255, 255));
  }
  EXPECT_EQ(wrong, 0);

  // A window that makes the picture 960 pixels square, then one of 10 units: 96 pixels a unit.
  WmfMaker ellipses;
  ellipses.Add(kSetMapMode, {8}).Add(kSetWindowExt, {14400, 14400}).Add(kCreateBrush, {0, 0xC0FF, 0x0000, 0});
  ellipses.Add(kSelectObject, {0}).Add(kSetWindowExt, {10, 10});
  for (int i = 0; i < 200; ++i) ellipses.Add(kEllipse, {32767 - i, 32767 - i, -32767 + i, -32767 + i});
  const QImage covering = DrawMetafile(ellipses.Plain(), QSize(), &error, roomy);
  ASSERT_EQ(covering.size(), QSize(960, 960)) << error.toStdString();
  for (const QPoint at : {QPoint(0, 0), QPoint(480, 480), QPoint(959, 959)}) EXPECT_EQ(covering.pixel(at), kOrange);
}

// A placeable WMF of 32,767 x 16,383 units at 192 units per inch is 16,384 x 8,192 pixels at its
// own size (512 MiB as a bitmap, from a file of a hundred bytes): it is drawn no larger than
// the picture class's bound, or than the size its holder asks for, its proportions kept.
TEST(Metafile, AHugeFrameIsDrawnNoLargerThanAsked) {
  WmfMaker band;  // the middle half of its rows
  band.Add(kCreateBrush, {0, 0xC0FF, 0x0000, 0}).Add(kSelectObject, {0}).Add(kRectangle, {12288, 32767, 4096, 0});
  test::TempDir dir;
  const QString path = QString::fromStdString((dir / "huge.wmf").string());
  test::WriteFile(dir / "huge.wmf", band.Placeable(QRect(QPoint(0, 0), QPoint(32767, 16383)), 192).toStdString());
  TPicture picture;
  picture.LoadFromFile(path);
  ASSERT_EQ(QSize(picture.Width(), picture.Height()), QSize(kMaxMetafileBitmapSide, kMaxMetafileBitmapSide / 2));
  const QImage image = picture.Graphic()->ToImage();
  EXPECT_EQ(image.pixel(2048, 1024), kOrange);
  EXPECT_EQ(image.pixel(2048, 100), qRgb(255, 255, 255));
  TMetafile thumbnail;
  thumbnail.LargestSize = QSize(96, 96);
  thumbnail.LoadFromFile(path);
  EXPECT_EQ(QSize(thumbnail.Width(), thumbnail.Height()), QSize(96, 48));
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

// Frames made from pictures: indexed bitmaps keep their palette, true colour goes through the
// image's reduction, alpha and metafile backgrounds become transparency.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_messages.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "imaging/gif/qt/gif_import_qt.h"
#include "platform/qt/picture_classes.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin {
namespace {

using namespace gif;

// Each pixel gets its own red and green pair while neither side exceeds 255, so 20 by 15 gives 300
// distinct colours. With alpha set, the three left columns are fully transparent and the rest
// opaque.
QImage ManyColours(int w, int h, bool alpha = false) {
  QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, (x * y) & 255, alpha && x < 3 ? 0 : 255));
  }
  return img;
}

TEST(GifImport, TrueColourIsReducedOrOverflows) {
  const QImage picture = ManyColours(20, 15);  // 300 colours
  TGIFImage image;
  image.Header.Width = 20;
  image.Header.Height = 15;
  ASSERT_EQ(image.Add(picture), 0);  // rmNetscape by default
  const TGIFSubImage& frame = *image.Images[0];
  // Six levels per channel make 6 * 6 * 6 = 216 entries, with neighbouring levels 255 / 5 = 51
  // apart, the tolerance used for red below.
  EXPECT_LE(frame.ColorMap.Count(), 216);
  const QImage shown = image.ToImage();
  // Each pixel within one web step of its source.
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_LE(std::abs(qRed(shown.pixel(x, y)) - qRed(picture.pixel(x, y))), 51) << x << "," << y;
    }
  }
  // A GIF colour table holds at most 256 entries, so without reduction the 300 colours must be
  // refused. ADD_FAILURE covers an Add that returns normally, which the catch alone would let
  // pass.
  image.ColorReduction = rmNone;
  try {
    image.Add(picture);
    ADD_FAILURE() << "300 colours fitted a table";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), sTooManyColors);
  }
}

TEST(GifImport, IndexedBitmapsKeepTheirPalette) {
  QImage four(9, 4, QImage::Format_Indexed8);
  QList<QRgb> table;
  for (int i = 0; i < 16; ++i) table.push_back(qRgb(i * 16, 255 - i * 16, i * 5));
  four.setColorTable(table);
  // x + y reaches only 8 + 3 = 11, so entries 12 to 15 stay unused; the count of 16 below shows
  // that they are kept all the same.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) four.setPixel(x, y, static_cast<uint>((x + y) % 16));
  }
  TGIFImage image;
  image.Add(four);
  const TGIFSubImage& frame = *image.Images[0];
  ASSERT_EQ(frame.ColorMap.Count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(TGIFColorMap::RGB2Color(frame.ColorMap[i]), TGIFColorMap::RGB2Color({std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 5)}));
  // Row 1 starts at index 9: Data is packed by the width alone, without the padding to 12 bytes
  // that QImage gives these scan lines.
  EXPECT_EQ(frame.Data[10], 2);  // (1, 1)
  EXPECT_EQ(image.Width(), 9);   // the frame widened the empty screen
}

TEST(GifImport, AlphaBecomesTransparency) {
  struct Case {
    const char* name;
    QImage picture;
    bool transparent;
  };
  QImage opaque_alpha = ManyColours(10, 4, false).convertToFormat(QImage::Format_ARGB32);
  // Every one of the 256 entries is used by one pixel, and only entry 7 has alpha 0. With no index
  // free to mark transparency, the frame is expected to stay opaque.
  QImage full(16, 16, QImage::Format_Indexed8);
  QList<QRgb> table;
  for (int i = 0; i < 256; ++i) table.push_back(i == 7 ? qRgba(0, 0, 0, 0) : qRgb(i, i, 255 - i));
  full.setColorTable(table);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) full.setPixel(x, y, static_cast<uint>(y * 16 + x));
  }
  const Case cases[] = {
      {"alpha at the left edge", ManyColours(10, 4, true), true},
      {"an alpha channel, all opaque", opaque_alpha, false},
      {"a full table has no room for transparency", full, false},
  };
  for (const auto& c : cases) {
    TGIFImage image;
    image.ColorReduction = rmQuantize;
    image.Add(c.picture);
    const TGIFSubImage& frame = *image.Images[0];
    EXPECT_EQ(frame.Transparent(), c.transparent) << c.name;
    EXPECT_EQ(frame.GraphicControlExtension() != nullptr, c.transparent) << c.name;
    const QImage shown = image.ToImage();
    // Column 0 lies in the transparent strip of the first case, the last column (x = 9) outside
    // it.
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), c.transparent ? 0 : 255) << c.name;
    EXPECT_EQ(qAlpha(shown.pixel(shown.width() - 1, 0)), 255) << c.name;
    if (c.picture.format() == QImage::Format_Indexed8) {
      // No reduction: reordering the table by use moved the pixels along with their colours.
      for (int y = 0; y < 16; ++y) {
        // Masked to RGB because pixel (7, 0) has alpha 0 in the source while the frame has no
        // transparency.
        for (int x = 0; x < 16; ++x) EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, c.picture.pixel(x, y) & 0xFFFFFF);
      }
    }
  }
}

TEST(GifImport, IconsAndMetafiles) {
  RegisterGIFImage();
  for (const char* file : {"pictures/three.ico", "pictures/shapes.wmf"}) {
    TPicture picture;
    picture.LoadFromFile(QString::fromStdString(test::Fixture(file).string()));
    TGIFImage image;
    image.Add(*picture.Graphic());
    ASSERT_EQ(image.Images.size(), 1u) << file;
    const QImage source = picture.Graphic()->ToImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shown = image.ToImage();
    ASSERT_EQ(shown.size(), source.size()) << file;
    // Transparent exactly where the picture lets the background through.
    int differ = 0;
    for (int y = 0; y < source.height(); ++y) {
      // GIF transparency is on or off, so the source alpha is cut at 128: 127 counts as
      // transparent, 128 as opaque. Summing the mismatches gives one message per file.
      for (int x = 0; x < source.width(); ++x) differ += (qAlpha(source.pixel(x, y)) < 128) != (qAlpha(shown.pixel(x, y)) == 0);
    }
    EXPECT_EQ(differ, 0) << file;
  }
}

TEST(GifImport, ABitmapFromTheClipboard) {
  QMimeData data;
  // The picture is handed over in a local QMimeData, so the test itself puts nothing on the system
  // clipboard.
  data.setImageData(ManyColours(8, 8));
  TGIFImage image;
  image.LoadFromClipboardFormat(data);
  ASSERT_EQ(image.Images.size(), 1u);
  EXPECT_EQ(image.Width(), 8);
}

}  // namespace
}  // namespace kavelin

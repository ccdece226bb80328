/*
 * Turns Qt pictures into the plain pixel source that ImportBitmap makes a GIF frame from.
 * BitmapSourceFromImage does the conversion, and the two import functions go through it for
 * whatever they hand on. Its result holds tightly packed rows without Qt's scan line padding, and
 * a mask that is either empty or has one entry per pixel, 1 meaning transparent. A metafile is
 * rendered twice first, because its transparency has to be worked out from the drawn pixels.
 */
#include "imaging/gif/qt/gif_import_qt.h"

#include <QPainter>

#include "platform/qt/picture_classes.h"

namespace kavelin {

using namespace gif;

TBitmapSource BitmapSourceFromImage(const QImage& image) {
  TBitmapSource source;
  if (image.isNull()) return source;
  source.width = image.width();
  source.height = image.height();
  const std::size_t n = static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
  const bool indexed = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB ||
                       image.format() == QImage::Format_Indexed8;
  // An indexed image without a colour table falls through to the 24-bit path below.
  if (indexed && image.colorCount() > 0 && image.colorCount() <= 256) {
    // Widens 1-bit pixels to one byte each, so that the loop reads every indexed format alike;
    // bits still records the original depth.
    const QImage bytes = image.convertToFormat(QImage::Format_Indexed8, image.colorTable());
    source.bits = image.depth() == 1 ? 1 : 8;
    for (QRgb c : bytes.colorTable()) source.palette.push_back({std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    source.pixels.resize(n);
    bool masked = false;
    std::vector<std::uint8_t> mask(n, 0);
    for (int y = 0; y < source.height; ++y) {
      const uchar* row = bytes.constScanLine(y);
      for (int x = 0; x < source.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * source.width + x;
        source.pixels[i] = row[x];
        // Alpha 127 is masked, 128 is opaque. An index beyond the colour table has no alpha to
        // look up and stays opaque.
        if (row[x] < bytes.colorCount() && qAlpha(bytes.color(row[x])) < 128) {
          mask[i] = 1;
          masked = true;
        }
      }
    }
    if (masked) source.mask = std::move(mask);
    return source;
  }
  // ARGB32 is not premultiplied, so partly transparent pixels yield their full colour.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  source.bits = 24;
  source.pixels.resize(n * 3);
  std::vector<std::uint8_t> mask(n, 0);
  bool masked = false;
  for (int y = 0; y < source.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < source.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * source.width + x;
      // Three bytes per pixel, red first: in an image 10 wide, x=2, y=1 gives i=12 and bytes 36 to
      // 38.
      source.pixels[i * 3] = static_cast<std::uint8_t>(qRed(row[x]));
      source.pixels[i * 3 + 1] = static_cast<std::uint8_t>(qGreen(row[x]));
      source.pixels[i * 3 + 2] = static_cast<std::uint8_t>(qBlue(row[x]));
      if (qAlpha(row[x]) < 128) {
          mask[i] = 1;
          masked = true;
        }
    }
  }
  if (masked) source.mask = std::move(mask);
  return source;
}

void ImportImage(TGIFSubImage& frame, const QImage& image) { ImportBitmap(frame, BitmapSourceFromImage(image)); }

void ImportGraphic(TGIFSubImage& frame, const TGraphic& graphic) {
  if (graphic.Empty()) {
    frame.Clear();
    return;
  }
  if (dynamic_cast<const TMetafile*>(&graphic)) {
    // Drawn on white and on black: where the two differ, the background shows through.
    const QSize size(graphic.Width(), graphic.Height());
    QImage white(size, QImage::Format_RGB32);
    QImage black(size, QImage::Format_RGB32);
    white.fill(Qt::white);
    black.fill(Qt::black);
    for (QImage* canvas : {&white, &black}) {
      QPainter painter(canvas);
      graphic.Draw(painter, QRectF(0, 0, size.width(), size.height()));
    }
    TBitmapSource source = BitmapSourceFromImage(white);
    // The white canvas has no alpha, so the source arrives without a mask and needs one sized
    // here.
    source.mask.assign(static_cast<std::size_t>(size.width()) * size.height(), 0);
    bool masked = false;
    for (int y = 0; y < size.height(); ++y) {
      const auto* w = reinterpret_cast<const QRgb*>(white.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(black.constScanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        // Compares colour only, ignoring the top byte. An untouched pixel (FFFFFF against 000000)
        // differs, and so does a half-covered edge; solid red matches and stays opaque.
        if ((w[x] ^ b[x]) & 0xFFFFFF) {
          source.mask[static_cast<std::size_t>(y) * size.width() + x] = 1;
          masked = true;
        }
      }
    }
    if (!masked) source.mask.clear();
    ImportBitmap(frame, source);
    return;
  }
  // Icons and bitmaps: their alpha is their mask.
  ImportImage(frame, graphic.ToImage());
}

}  // namespace kavelin

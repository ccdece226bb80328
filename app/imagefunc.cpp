/*
 * Converts pictures into the forms that the screen, the desktop, TIFF files and the printer need.
 * SetWallpaper and PrintImage both pass their picture through Flattened, so neither the BMP writer
 * nor the printer meets alpha. The geometry is kept apart from the drawing: PanImage and
 * PrintedSize work on plain numbers, and PrintImage feeds the latter the printer's values. The
 * functions share no state, and a failure comes back as a null picture, an empty size, false or a
 * short page count.
 */
#include "app/imagefunc.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "platform/imagekit/image_kit.h"
#include "platform/program_home.h"
#include "platform/qt/save_file.h"

namespace kavelin {

QImage Flattened(QImage image) {
  if (!image.hasAlphaChannel()) return image;
  if (image.format() == QImage::Format_ARGB32) {
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      if (row == nullptr) return {};  // a shared picture that could not be copied
      for (int x = 0; x < image.width(); ++x) {
        const QRgb px = row[x];
        const int a = qAlpha(px);
        if (a == 255) continue;
        // Blends one channel with white; the 127 rounds to nearest in integer division. Black at
        // alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127.
        const auto over_white = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
        row[x] = qRgb(over_white(qRed(px)), over_white(qGreen(px)), over_white(qBlue(px)));
      }
    }
    // Every alpha byte is 0xFF now, which is what the opaque format keeps there.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
  }
  // Other formats with alpha, such as premultiplied ones, are left to the painter, which knows how
  // to blend each of them.
  QImage flat(image.size(), QImage::Format_RGB32);
  if (flat.isNull()) return {};
  flat.setDotsPerMeterX(image.dotsPerMeterX());
  flat.setDotsPerMeterY(image.dotsPerMeterY());
  // A new QImage holds undefined pixels, so the white must be there before the painter blends over
  // it.
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  return flat;
}

QImage DibToImage(int width, int height, int bitcount, const uint8_t* palette, int entries, const uint8_t* bits,
                  uint32_t stride, bool bottom_up) {
  if (width <= 0 || height <= 0) return {};
  // 32-bit pixels: what paints fastest, however many bits the file had.
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  QRgb table[256];
  for (int i = 0; i < 256; ++i) {
    // Indexes past the palette's end come out black, so every 8-bit pixel value has a defined
    // colour.
    table[i] = i < entries ? qRgb(palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]) : qRgb(0, 0, 0);
  }
  for (int y = 0; y < height; ++y) {
    // The cast widens the product to size_t, so big pictures do not wrap at 32 bits. With height 3
    // and bottom-up rows, y = 0 reads stored row 2.
    const uint8_t* row = bits + static_cast<size_t>(bottom_up ? height - 1 - y : y) * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    switch (bitcount) {
      case 1:
        // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
        for (int x = 0; x < width; ++x) out[x] = table[(row[x / 8] >> (7 - x % 8)) & 1];
        break;
      case 4:
        for (int x = 0; x < width; ++x) out[x] = table[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
        break;
      case 8:
        for (int x = 0; x < width; ++x) out[x] = table[row[x]];
        break;
      // Any other depth is read as three bytes a pixel, so callers must pass only 1, 4, 8 or 24.
      default:
        for (int x = 0; x < width; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        break;
    }
  }
  return image;
}

QString WallpaperFile() {
  return QDir(QString::fromStdString(DataHome().string())).filePath(QStringLiteral("wallpaperfromkavelin2.bmp"));
}

bool SetWallpaper(int style, const QImage& picture, QString* error) {
  if (picture.isNull()) return false;
  const QString file = WallpaperFile();
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
    if (error) *error = QStringLiteral("Cannot create the folder of %1").arg(file);
    return false;
  }
  SaveFile out(file);
  QImageWriter writer(&out, "bmp");
  // The order matters: commit() is reached only after the whole picture was encoded, so a failed
  // write is not committed.
  if (!out.open(QIODevice::WriteOnly) || !writer.write(Flattened(picture)) || !out.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(file, out.errorString());
    return false;
  }
  const WallpaperStyle how = style == 2 ? WallpaperStyle::Stretched : style == 3 ? WallpaperStyle::Tiled : WallpaperStyle::Centered;
  return DesktopServices::Instance().SetWallpaper(file, how, error);
}

// The travel is added to the control's present position and clamped. In a box 300 wide, a control
// 500 wide at x = -50 dragged by 80 would reach 30 and is held at 0; its lower limit is -200. The
// size test also keeps that lower limit below zero, as std::clamp requires.
QPoint PanImage(QPoint mouse, QPoint drag_start, QSize box, QRect control) {
  QPoint at = control.topLeft();
  const int dx = mouse.x() - drag_start.x();
  const int dy = mouse.y() - drag_start.y();
  if (dx != 0 && box.width() < control.width()) {
    at.setX(std::clamp(at.x() + dx, box.width() - control.width(), 0));
  }
  if (dy != 0 && box.height() < control.height()) {
    at.setY(std::clamp(at.y() + dy, box.height() - control.height(), 0));
  }
  return at;
}

QString TiffPageFileName(const QString& path, int n) {
  return QStringLiteral("%1_page_%2.tif").arg(QFileInfo(path).completeBaseName()).arg(n);
}

int SaveTiffPages(const QString& path, int page_count, const QString& folder, QString* error) {
  int n = 0;
  while (n < page_count) {
    ImageKit kit;
    kit.SetFrame(n);
    if (!kit.Load(path.toStdString(), kImageKitTiff)) {
      // The pages saved are not all the file was shown to have: said, not left to the count.
      if (error) {
        *error = QStringLiteral("Page %1 of %2 cannot be read (%3), so only %4 of its %5 pages were saved.")
                     .arg(n + 1)
                     .arg(path, QString::fromStdString(kit.LastError()))
                     .arg(n)
                     .arg(page_count);
      }
      break;
    }
    // Frames count from 0 but file names from 1, so n moves on between loading and naming. A
    // failed save therefore returns n - 1.
    ++n;
    const QString target = QDir(folder).filePath(TiffPageFileName(path, n));
    if (!kit.Save(target.toStdString(), kImageKitTiff)) {
      if (error) *error = QStringLiteral("Cannot write %1: %2").arg(target, QString::fromStdString(kit.LastError()));
      return n - 1;
    }
  }
  return n;
}

// Scales by printer dots per screen pixel, then shrinks both axes by one factor if needed. A 960 x
// 480 picture at 96 ppi and 600 dpi is 6000 x 3000 dots; on paper 4700 x 6600 with a printable
// corner at (100, 100), 4500 dots of width remain, so r = 0.75 and the result is 4500 x 2250.
QSize PrintedSize(QSize picture, double printer_dpi_x, double printer_dpi_y, double screen_ppi, QRect paper,
                  QRect printable) {
  if (picture.isEmpty() || screen_ppi <= 0) return {};
  const double sx = printer_dpi_x / screen_ppi;
  const double sy = printer_dpi_y / screen_ppi;
  const double natural_w = picture.width() * sx;
  const double natural_h = picture.height() * sy;
  const double offset_x = printable.left() - paper.left();
  const double offset_y = printable.top() - paper.top();
  const double available_w = paper.width() - offset_x - 100;
  const double available_h = paper.height() - offset_y - 100;
  double scale_x = sx;
  double scale_y = sy;
  if (natural_w > available_w || natural_h > available_h) {
    if (available_w <= 0 || available_h <= 0) return {};
    const double r = std::min(available_w / natural_w, available_h / natural_h);
    scale_x = sx * r;
    scale_y = sy * r;
  }
  return QSize(static_cast<int>(std::trunc(picture.width() * scale_x)), static_cast<int>(std::trunc(picture.height() * scale_y)));
}

bool PrintImage(QPrinter& printer, const QImage& picture, double screen_ppi) {
  if (picture.isNull()) return false;
  const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
  const QRect printable = printer.pageRect(QPrinter::DevicePixel).toRect();
  const QSize size = PrintedSize(picture.size(), printer.logicalDpiX(), printer.logicalDpiY(), screen_ppi, paper, printable);
  // Tested before begin(), so a picture with no printable size starts no print job.
  if (size.isEmpty()) return false;
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  painter.drawImage(QRect(QPoint(20, 20), size), Flattened(picture));
  return painter.end();
}

}  // namespace kavelin

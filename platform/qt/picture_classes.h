// The class library's own picture classes: bitmap, JPEG, icon and metafile. They are registered
// for "bmp", "jpg", "jpeg", "ico", "wmf" and "emf" before the first picture is loaded.
//
// Bitmaps, JPEG pictures and icons are read by QImageReader, always with the format named (Qt
// would otherwise guess by content, and it takes a raw TGA for an icon), with its allocation
// limit set from the pixel cap shared by every decoder of the program. Metafiles are turned into
// SVG by libwmf (WMF) or libemf2svg (EMF) and drawn by QtSvg into a bitmap of the metafile's own
// size.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include "platform/qt/graphics.h"

namespace kavelin {

// Opens a picture file for reading: a regular file only (a FIFO or device would block or never
// end). False with `error` set when it cannot.
bool OpenPictureFile(const QString& path, QFile& file, QString* error);

// Sets QImageReader's allocation limit from the shared pixel cap (once per process).
void LimitImageReaderAllocation();

// A picture held as a bitmap.
class TBitmapGraphic : public TGraphic {
 public:
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  QImage ToImage() const override { return image_; }
  void Draw(QPainter& painter, const QRectF& target) const override;

 protected:
  QImage image_;
};

// BMP. PixelFormat is the file's own colour depth (what the header says, RLE included), not the
// format Qt converted it to.
class TBitmap : public TBitmapGraphic {
 public:
  void LoadFromFile(const QString& path) override;
  TPixelFormat PixelFormat = pfDevice;
};

// The colour depth a BMP file's header declares; pfCustom for headers it does not describe.
TPixelFormat BmpPixelFormat(const QByteArray& file_start);

// JPEG, shown in its EXIF orientation (colour, grey and CMYK).
class TJPEGImage : public TBitmapGraphic {
 public:
  void LoadFromFile(const QString& path) override;
};

// ICO: the largest picture of the file (the most colours among equals), with its transparency.
class TIcon : public TBitmapGraphic {
 public:
  void LoadFromFile(const QString& path) override;
};

// WMF (placeable or not) and EMF, chosen by the file's signature; drawn on white at the
// metafile's own size (its frame at 96 pixels per inch).
class TMetafile : public TBitmapGraphic {
 public:
  void LoadFromFile(const QString& path) override;
  bool Enhanced = false;
  QByteArray Svg;  // what the metafile library made of it
};

// A metafile as SVG and its own size (its frame at 96 pixels per inch); false with `error` set
// when the library refused it. Any thread may call them. WmfToSvg and EmfToSvg are exposed for
// the tests, which compare with the libraries' own tools.
bool MetafileToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error);  // by signature
bool WmfToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error);
bool EmfToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error);
// SVG drawn on white into an image of `size`; null when the size is over the pixel cap or the SVG
// cannot be drawn.
QImage DrawSvg(const QByteArray& svg, QSize size);

// Registers the classes above (called by the registry itself before its first use).
void RegisterStandardGraphics();

}  // namespace kavelin

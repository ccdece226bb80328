// The class library's own picture classes: bitmap, JPEG, icon and metafile. They are registered
// for "bmp", "jpg", "jpeg", "ico", "wmf" and "emf" before the first picture is loaded.
//
// Bitmaps and icons are read by QImageReader, always with the format named (Qt would otherwise
// guess by content, and it takes a raw TGA for an icon), with its allocation limit set from the
// pixel cap shared by every decoder of the program, through reads that fail once the load's stop
// says so (Qt reads a bitmap a row at a time); JPEG pictures by the image kit, which can stop a
// decode midway. Metafiles are drawn into a
// bitmap of the metafile's own size, within a bound: a WMF by our own player, an EMF as the SVG
// libemf2svg makes of it, drawn by QtSvg.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdint>
#include <string_view>

#include "platform/qt/dib.h"
#include "platform/qt/graphics.h"
#include "platform/qt/wmf_player.h"

namespace kavelin {

class ImageKit;

// The kit's picture handed over to a QImage (Format_ARGB32) without a copy; the kit is left empty.
QImage TakeKitImage(ImageKit& kit);

// Opens a picture file for reading: a regular file only (a FIFO or device would block or never
// end). False with `error` set when it cannot.
bool OpenPictureFile(const QString& path, QFile& file, QString* error);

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

// The side of the largest bitmap a metafile is drawn into unless its holder asks for another:
// past a 4K screen's either way (64 MiB), where a frame of a few bytes can ask for 1 GiB.
inline constexpr int kMaxMetafileBitmapSide = 4096;

// WMF (placeable or not) and EMF, chosen by the file's signature; drawn on white at the
// metafile's own size (its frame at 96 pixels per inch), shrunk to fit LargestSize with its
// proportions kept when it is larger (set it before LoadFromFile).
class TMetafile : public TBitmapGraphic {
 public:
  void LoadFromFile(const QString& path) override;
  bool Enhanced = false;
  QSize LargestSize{kMaxMetafileBitmapSide, kMaxMetafileBitmapSide};
};

// A metafile costs what its records take to draw, which its size in bytes does not tell (a
// small file can hold a million tiny shapes): one with more records than these is refused
// before it is drawn, and a WMF that is not drawn within the time below is refused too (its
// records can each take long). Refused means: nothing shown but the reason. An EMF record
// costs about ten times a WMF one, made into SVG and drawn from it whole (a million take 18 s
// and 1.3 GB), where a million WMF records play in a second or two in a few megabytes.
inline constexpr std::uint64_t kMaxMetafileRecords = 1000000;
inline constexpr std::uint64_t kMaxEnhancedMetafileRecords = 100000;
inline constexpr int kMaxMetafileDrawMilliseconds = 5000;

struct MetafileInfo {
  bool enhanced = false;
  QSize size;                 // its own: the frame at 96 pixels per inch
  std::uint64_t records = 0;  // up to the end record
  std::uint64_t cost = 0;     // the records in WMF records' worth
  WmfFrame wmf;               // a WMF's frame, which its play starts from
  // The time its reading and drawing were given: what the read's deadline had left (-1: no
  // bound). A refusal for its time names it.
  qint64 time_given_ms = -1;
};

// What a metafile is, from its headers and a walk over its records (nothing is drawn; a plain
// WMF's are measured for its frame within `deadline`); false with `error` set when it is not
// one, has no size, holds more records than its kind's bound, or is not measured in time (or a
// record of it would take longer than any time it could be given).
bool ReadMetafileInfo(const QByteArray& data, MetafileInfo* info, QString* error,
                      QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
// The metafile drawn on white into an image of `size` (its own when empty); null with `error`
// set when it is refused, cannot be drawn, or (a WMF) is not read and drawn by `deadline`. Any
// thread may call it. The second form draws a metafile whose `info` was read already, under
// the deadline it was read with.
QImage DrawMetafile(const QByteArray& data, QSize size, QString* error,
                    QDeadlineTimer deadline = QDeadlineTimer(kMaxMetafileDrawMilliseconds));
QImage DrawMetafile(const QByteArray& data, const MetafileInfo& info, QSize size, QString* error, QDeadlineTimer deadline);

// Registers the classes above (called by the registry itself before its first use).
void RegisterStandardGraphics();

}  // namespace kavelin

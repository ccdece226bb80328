// WMF and EMF pictures: the metafile libraries make SVG of them, QtSvg draws it.
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cmath>
#include <mutex>

#include "platform/imagekit/image_kit.h"
#include "platform/qt/metafile_svg.h"
#include "platform/qt/picture_classes.h"

namespace kavelin {

namespace {
constexpr double kScreenPixelsPerInch = 96.0;
constexpr qint64 kMaxMetafileBytes = 256 * 1024 * 1024;

// EMF: the first record is the header record (type 1) with " EMF" at offset 40.
//   +0 type (4) | +4 size (4) | +8 bounds, device units (4 x 4) | +24 frame, 0.01 mm (4 x 4) |
//   +40 " EMF"
constexpr int kEmfFrameOffset = 24;
constexpr int kEmfSignatureOffset = 40;
// A placeable WMF begins with its key; a plain one with its type (1 memory, 2 disk) and header
// size 9 words.
constexpr quint32 kPlaceableKey = 0x9AC6CDD7;

bool IsEmf(const QByteArray& d) {
  return d.size() >= kEmfSignatureOffset + 4 && qFromLittleEndian<quint32>(d.constData()) == 1 &&
         d.mid(kEmfSignatureOffset, 4) == " EMF";
}

bool IsWmf(const QByteArray& d) {
  if (d.size() < 18) return false;
  if (qFromLittleEndian<quint32>(d.constData()) == kPlaceableKey) return true;
  const quint16 type = qFromLittleEndian<quint16>(d.constData());
  const quint16 header_words = qFromLittleEndian<quint16>(d.constData() + 2);
  return (type == 1 || type == 2) && header_words == 9;
}

bool SizeFits(QSize size) {
  return size.width() > 0 && size.height() > 0 &&
         static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) <= kMaxImagePixels;
}

// The metafile libraries keep state of their own: one conversion at a time in the process (the
// rich-text panel converts on a worker while the picture panel may on the GUI thread).
std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

QImage DrawSvg(const QByteArray& svg, QSize size) {
  if (!SizeFits(size)) return {};
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

bool MetafileToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error) {
  return IsEmf(data) ? EmfToSvg(data, svg, size, error) : WmfToSvg(data, svg, size, error);
}

bool WmfToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error) {
  if (!IsWmf(data)) {
    if (error) *error = QStringLiteral("Not a valid metafile");
    return false;
  }
  std::unique_lock lock(LibraryLock());
  MetafileSvg result = WmfBytesToSvg(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                                     kScreenPixelsPerInch, kMaxImagePixels);
  lock.unlock();
  if (!result.ok) {
    if (error) *error = QString::fromStdString(result.error);
    return false;
  }
  *svg = QByteArray::fromStdString(result.svg);
  *size = QSize(static_cast<int>(result.width), static_cast<int>(result.height));
  return true;
}

bool EmfToSvg(const QByteArray& data, QByteArray* svg, QSize* size, QString* error) {
  auto fail = [&](const char* what) {
    if (error) *error = QString::fromLatin1(what);
    return false;
  };
  if (!IsEmf(data) || data.size() < kEmfFrameOffset + 16) return fail("Not a valid metafile");
  // The frame is in hundredths of a millimetre.
  const auto frame = [&](int i) { return static_cast<qint32>(qFromLittleEndian<quint32>(data.constData() + kEmfFrameOffset + 4 * i)); };
  const double mm_w = (static_cast<double>(frame(2)) - frame(0)) / 100.0;
  const double mm_h = (static_cast<double>(frame(3)) - frame(1)) / 100.0;
  const double w = std::round(mm_w / 25.4 * kScreenPixelsPerInch);
  const double h = std::round(mm_h / 25.4 * kScreenPixelsPerInch);
  if (!(w >= 1 && h >= 1 && w <= (1 << 30) && h <= (1 << 30))) return fail("The metafile has no size, or is too large");
  const QSize drawn(static_cast<int>(w), static_cast<int>(h));
  if (!SizeFits(drawn)) return fail("The metafile has no size, or is too large");

  std::unique_lock lock(LibraryLock());
  MetafileSvg result = EmfBytesToSvg(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                                     static_cast<unsigned>(drawn.width()), static_cast<unsigned>(drawn.height()));
  lock.unlock();
  if (!result.ok) return fail(result.error.c_str());
  *svg = QByteArray::fromStdString(result.svg);
  *size = drawn;
  return true;
}

void TMetafile::LoadFromFile(const QString& path) {
  QFile file;
  QString open_error;
  if (!OpenPictureFile(path, file, &open_error)) throw EInvalidGraphic(open_error);
  if (file.size() > kMaxMetafileBytes) throw EInvalidGraphic(QStringLiteral("The metafile is too large"));
  const QByteArray data = file.readAll();
  QByteArray svg;
  QSize size;
  QString error;
  if (!MetafileToSvg(data, &svg, &size, &error)) throw EInvalidGraphic(error);
  QImage image = DrawSvg(svg, size);
  if (image.isNull()) throw EInvalidGraphic(QStringLiteral("The metafile could not be drawn"));
  Enhanced = IsEmf(data);
  Svg = std::move(svg);
  image_ = std::move(image);
}

}  // namespace kavelin

// WMF and EMF pictures: our player draws a WMF's records, libemf2svg makes SVG of an EMF and
// QtSvg draws that. Both are bounded before they are drawn: by their records, and a WMF also by
// the time it takes.
#include <QDeadlineTimer>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "platform/imagekit/image_kit.h"
#include "platform/qt/metafile_svg.h"
#include "platform/qt/picture_classes.h"
#include "platform/qt/wmf_player.h"

namespace kavelin {

namespace {
constexpr double kScreenPixelsPerInch = 96.0;
constexpr qint64 kMaxMetafileBytes = 256 * 1024 * 1024;

// EMF: records of +0 type (4) | +4 size in bytes, this head included (4); the first is the
// header record (type 1) with " EMF" at offset 40, the last the end record (type 14).
//   +8 bounds, device units (4 x 4) | +24 frame, 0.01 mm (4 x 4) | +40 " EMF"
constexpr int kEmfFrameOffset = 24;
constexpr int kEmfSignatureOffset = 40;
constexpr quint32 kEmfEof = 14;

bool IsEmf(const QByteArray& d) {
  return d.size() >= kEmfSignatureOffset + 4 && qFromLittleEndian<quint32>(d.constData()) == 1 &&
         d.mid(kEmfSignatureOffset, 4) == " EMF";
}

bool SizeFits(QSize size) {
  return size.width() > 0 && size.height() > 0 &&
         static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) <= kMaxImagePixels;
}

bool Fail(QString* error, const QString& what) {
  if (error) *error = what;
  return false;
}

// A play that its deadline ended: the time it was given, in seconds to a tenth.
QString TooSlow(qint64 given_ms) {
  return QStringLiteral("The metafile takes more than %1 seconds to draw")
      .arg(QString::number(std::round(static_cast<double>(std::max<qint64>(given_ms, 0)) / 100.0) / 10.0));
}

// A play that a record ended at once, which no time it could be given would draw.
QString TooCostly() { return QStringLiteral("The metafile holds a record too costly to draw"); }

// An EMF's own size (its frame, in hundredths of a millimetre, at 96 pixels per inch) and its
// records up to the end record or the first whose size does not fit.
bool ReadEmfInfo(const QByteArray& data, MetafileInfo* info, QString* error) {
  const auto frame = [&](int i) { return static_cast<qint32>(qFromLittleEndian<quint32>(data.constData() + kEmfFrameOffset + 4 * i)); };
  const double mm_w = (static_cast<double>(frame(2)) - frame(0)) / 100.0;
  const double mm_h = (static_cast<double>(frame(3)) - frame(1)) / 100.0;
  const double w = std::round(mm_w / 25.4 * kScreenPixelsPerInch);
  const double h = std::round(mm_h / 25.4 * kScreenPixelsPerInch);
  if (!(w >= 1 && h >= 1 && w <= (1 << 30) && h <= (1 << 30)) || !SizeFits(QSize(static_cast<int>(w), static_cast<int>(h)))) {
    return Fail(error, QStringLiteral("The metafile has no size, or is too large"));
  }
  info->size = QSize(static_cast<int>(w), static_cast<int>(h));
  std::uint64_t records = 0;
  for (qint64 at = 0; data.size() - at >= 8;) {
    const quint32 type = qFromLittleEndian<quint32>(data.constData() + at);
    const quint32 size = qFromLittleEndian<quint32>(data.constData() + at + 4);
    if (size < 8 || size > data.size() - at) break;
    ++records;
    if (type == kEmfEof) break;
    at += size;
  }
  info->records = records;
  return true;
}

// libemf2svg keeps state of its own: one conversion at a time in the process (the rich-text
// panel converts on a worker while the picture panel may on another).
std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

QImage WhiteImage(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  if (!image.isNull()) image.fill(Qt::white);
  return image;
}

QImage DrawEmf(const QByteArray& data, const MetafileInfo& info, QSize size, QString* error) {
  std::unique_lock lock(LibraryLock());
  MetafileSvg result = EmfBytesToSvg(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size()),
                                     static_cast<unsigned>(info.size.width()), static_cast<unsigned>(info.size.height()));
  lock.unlock();
  if (!result.ok) {
    Fail(error, QString::fromStdString(result.error));
    return {};
  }
  QSvgRenderer renderer(QByteArray::fromStdString(result.svg));
  QImage image = WhiteImage(size);
  if (!renderer.isValid() || image.isNull()) {
    Fail(error, QStringLiteral("The metafile could not be drawn"));
    return {};
  }
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}
}  // namespace

bool ReadMetafileInfo(const QByteArray& data, MetafileInfo* info, QString* error, QDeadlineTimer deadline) {
  *info = MetafileInfo();
  info->time_given_ms = deadline.remainingTime();
  if (IsEmf(data)) {
    info->enhanced = true;
    if (!ReadEmfInfo(data, info, error)) return false;
  } else {
    switch (ReadWmfFrame(data, &info->wmf, error, deadline)) {
      case WmfReadResult::Read: break;
      case WmfReadResult::Refused: return false;
      case WmfReadResult::OutOfTime: return Fail(error, TooSlow(info->time_given_ms));
      case WmfReadResult::TooCostly: return Fail(error, TooCostly());
    }
    info->size = info->wmf.size;
    info->records = info->wmf.records;
  }
  const std::uint64_t bound = info->enhanced ? kMaxEnhancedMetafileRecords : kMaxMetafileRecords;
  info->cost = info->records * (kMaxMetafileRecords / (info->enhanced ? kMaxEnhancedMetafileRecords : kMaxMetafileRecords));
  if (info->records > bound) {
    return Fail(error, QStringLiteral("The metafile holds %1 records, more than the %2 that are drawn").arg(info->records).arg(bound));
  }
  return true;
}

QImage DrawMetafile(const QByteArray& data, QSize size, QString* error, QDeadlineTimer deadline) {
  MetafileInfo info;
  if (!ReadMetafileInfo(data, &info, error, deadline)) return {};
  return DrawMetafile(data, info, size, error, deadline);
}

QImage DrawMetafile(const QByteArray& data, const MetafileInfo& info, QSize size, QString* error, QDeadlineTimer deadline) {
  const qint64 given_ms = info.time_given_ms >= 0 ? info.time_given_ms : deadline.remainingTime();
  if (size.isEmpty()) size = info.size;
  if (!SizeFits(size)) {
    Fail(error, QStringLiteral("The metafile has no size, or is too large"));
    return {};
  }
  if (info.enhanced) return DrawEmf(data, info, size, error);
  QImage image = WhiteImage(size);
  if (image.isNull()) {
    Fail(error, QStringLiteral("The metafile could not be drawn"));
    return {};
  }
  switch (PlayWmf(data, info.wmf, image, deadline)) {
    case WmfPlayResult::Drawn: return image;
    case WmfPlayResult::OutOfTime: Fail(error, TooSlow(given_ms)); break;
    case WmfPlayResult::TooCostly: Fail(error, TooCostly()); break;
  }
  return {};
}

void TMetafile::LoadFromFile(const QString& path) {
  QFile file;
  QString open_error;
  if (!OpenPictureFile(path, file, &open_error)) throw EInvalidGraphic(open_error);
  if (file.size() > kMaxMetafileBytes) throw EInvalidGraphic(QStringLiteral("The metafile is too large"));
  const QByteArray data = file.readAll();
  // Its reading and drawing cannot stop midway: they wait for their turn among such work,
  // holding about a bitmap of the largest size meanwhile, and their deadline starts once in.
  const std::optional<UnstoppableRoom::Turn> turn = Stop.WaitForTurn(
      std::uint64_t(std::max(LargestSize.width(), 1)) * std::uint64_t(std::max(LargestSize.height(), 1)) * 4 +
      std::uint64_t(data.size()));
  if (!turn) throw EInvalidGraphic(QString::fromLatin1(kDecodeStopped));
  QString error;
  const QDeadlineTimer deadline(kMaxMetafileDrawMilliseconds);
  MetafileInfo info;
  QImage image;
  if (ReadMetafileInfo(data, &info, &error, deadline)) {
    QSize size = info.size;
    if (size.width() > LargestSize.width() || size.height() > LargestSize.height()) {
      size = size.scaled(LargestSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    image = DrawMetafile(data, info, size, &error, deadline);
  }
  if (image.isNull()) throw EInvalidGraphic(error.isEmpty() ? QStringLiteral("Not a valid metafile") : error);
  Enhanced = IsEmf(data);
  image_ = std::move(image);
}

}  // namespace kavelin

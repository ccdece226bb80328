#include "platform/qt/picture_classes.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include "platform/imagekit/image_kit.h"
#include "platform/text_file.h"

namespace kavelin {

namespace {
constexpr int kScreenPixelsPerInch = 96;

// BMP: a 14-byte file header, then the bitmap header, whose first field is its own size.
//   +0 "BM" | +2 file size | +6 reserved | +10 pixel offset | +14 header size
//   core header (12 bytes):  +18 width (2) | +20 height (2) | +22 planes (2) | +24 bits (2)
//   info header (40 bytes and longer):  +18 width (4) | +22 height (4) | +26 planes (2) |
//                                       +28 bits (2) | +30 compression (4) | ...
//   bit-field masks (red, green, blue), after an info header or inside a longer one: +54 +58 +62
constexpr int kBmpHeaderSizeOffset = 14;
constexpr int kBmpCoreBitsOffset = 24;
constexpr int kBmpInfoBitsOffset = 28;
constexpr int kBmpCompressionOffset = 30;
constexpr int kBmpRedMaskOffset = 54;
constexpr uint32_t kBmpCoreHeaderSize = 12;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// ICO: a 6-byte header (reserved, type 1, count), then 16-byte entries:
//   +0 width (0 = 256) | +1 height (0 = 256) | +2 colours | +3 reserved | +4 planes (2) |
//   +6 bits per pixel (2) | +8 bytes (4) | +12 offset (4)
constexpr int kIcoHeaderSize = 6;
constexpr int kIcoEntrySize = 16;

uint16_t Le16(const QByteArray& d, int at) { return qFromLittleEndian<quint16>(d.constData() + at); }
uint32_t Le32(const QByteArray& d, int at) { return qFromLittleEndian<quint32>(d.constData() + at); }

QByteArray ReadStart(const QString& path, qint64 bytes) {
  QFile file;
  if (!OpenPictureFile(path, file, nullptr)) return {};
  return file.read(bytes);
}

// A picture file as QImageReader reads it, each read asking the load's stop first: once it says
// yes every read fails, and Qt's reader ends at the row it was reading. (Unbuffered, so that each
// read of the reader is one ask.)
class StoppableFile : public QIODevice {
 public:
  StoppableFile(QFile& file, const DecodeStop& stop) : file_(file), stop_(stop) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return file_.size(); }
  bool seek(qint64 pos) override { return QIODevice::seek(pos) && file_.seek(pos); }

 protected:
  qint64 readData(char* data, qint64 most) override {
    if (stop_.Asked()) return -1;
    return file_.read(data, most);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QFile& file_;
  const DecodeStop& stop_;
};

// Reads image `index` of `path` as `format` with the pixel cap checked before decoding. Qt's
// reader takes a read that fails for the end of its data and keeps the rows it read: a stopped
// load throws rather than give half a picture.
QImage ReadWithQt(const QString& path, const char* format, const DecodeStop& stop, int index = 0) {
  LimitImageReaderAllocation();
  QFile file;
  QString error;
  if (!OpenPictureFile(path, file, &error)) throw EInvalidGraphic(error);
  StoppableFile device(file, stop);
  QImageReader reader(&device, format);
  reader.setDecideFormatFromContent(false);
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(false);
  // A read that failed for the stop makes any step fail: that is the reason given.
  const auto refuse = [&](const QString& why) {
    throw EInvalidGraphic(stop.Asked() ? QString::fromLatin1(kDecodeStopped) : why);
  };
  if (!reader.canRead()) refuse(QStringLiteral("Not a valid %1 picture").arg(QString::fromLatin1(format)));
  if (index > 0 && !reader.jumpToImage(index)) refuse(reader.errorString());
  const QSize size = reader.size();
  if (size.isValid() && static_cast<uint64_t>(size.width()) * static_cast<uint64_t>(size.height()) > kMaxImagePixels) {
    throw EInvalidGraphic(QStringLiteral("The picture is too large"));
  }
  QImage image = reader.read();
  if (stop.Asked()) throw EInvalidGraphic(QString::fromLatin1(kDecodeStopped));
  if (image.isNull()) throw EInvalidGraphic(reader.errorString());
  return image;
}
}  // namespace

QImage TakeKitImage(ImageKit& kit) {
  const int width = kit.Width();
  const int height = kit.Height();
  const auto bytes_per_line = static_cast<qsizetype>(kit.BytesPerLine());
  auto* pixels = new PixelBuffer(kit.TakePixels());
  if (pixels->empty()) {
    delete pixels;
    return {};
  }
  return QImage(
      reinterpret_cast<uchar*>(pixels->data()), width, height, bytes_per_line, QImage::Format_ARGB32,
      [](void* info) { delete static_cast<PixelBuffer*>(info); }, pixels);
}

bool OpenPictureFile(const QString& path, QFile& file, QString* error) {
  std::string why;
  FileDescriptor fd = OpenRegularFile(path.toStdString(), nullptr, &why);
  if (fd.get() < 0 || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (error) *error = why.empty() ? file.errorString() : QString::fromStdString(why);
    return false;
  }
  fd.release();
  return true;
}

void TBitmapGraphic::Draw(QPainter& painter, const QRectF& target) const { painter.drawImage(target, image_); }

TPixelFormat BmpPixelFormat(const QByteArray& d) {
  if (d.size() < kBmpHeaderSizeOffset + 4 || !d.startsWith("BM")) return pfCustom;
  const uint32_t header = Le32(d, kBmpHeaderSizeOffset);
  uint16_t bits = 0;
  uint32_t compression = kBiRgb;
  if (header == kBmpCoreHeaderSize) {
    if (d.size() < kBmpCoreBitsOffset + 2) return pfCustom;
    bits = Le16(d, kBmpCoreBitsOffset);
  } else if (header >= kBmpInfoHeaderSize) {
    if (d.size() < kBmpCompressionOffset + 4) return pfCustom;
    bits = Le16(d, kBmpInfoBitsOffset);
    compression = Le32(d, kBmpCompressionOffset);
  } else {
    return pfCustom;
  }
  auto masks = [&](uint32_t r, uint32_t g, uint32_t b) {
    return d.size() >= kBmpRedMaskOffset + 12 && Le32(d, kBmpRedMaskOffset) == r && Le32(d, kBmpRedMaskOffset + 4) == g &&
           Le32(d, kBmpRedMaskOffset + 8) == b;
  };
  switch (bits) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    case 16:
      if (compression == kBiRgb) return pf15bit;
      if (compression != kBiBitfields) return pfCustom;
      if (masks(0x7C00, 0x03E0, 0x001F)) return pf15bit;
      if (masks(0xF800, 0x07E0, 0x001F)) return pf16bit;
      return pfCustom;
    case 24: return compression == kBiRgb ? pf24bit : pfCustom;
    case 32:
      if (compression == kBiRgb) return pf32bit;
      return compression == kBiBitfields && masks(0xFF0000, 0x00FF00, 0x0000FF) ? pf32bit : pfCustom;
    default: return pfCustom;
  }
}

void TBitmap::LoadFromFile(const QString& path) {
  // Held as 32-bit pixels (what paints fastest); the file's own depth is kept apart.
  QImage image = ReadWithQt(path, "bmp", Stop);
  image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  PixelFormat = BmpPixelFormat(ReadStart(path, kBmpRedMaskOffset + 12));
  image_ = std::move(image);
}

void TJPEGImage::LoadFromFile(const QString& path) {
  ImageKit kit;
  kit.SetStop(Stop);
  if (!kit.Load(path.toStdString(), kImageKitJpeg)) throw EInvalidGraphic(QString::fromStdString(kit.LastError()));
  // The kit reads by content what the name does not say; a JPEG picture is only a JPEG file.
  if (kit.Format() != kImageKitJpeg) throw EInvalidGraphic(QStringLiteral("Not a valid jpeg picture"));
  QImage image = TakeKitImage(kit);
  image.reinterpretAsFormat(QImage::Format_RGB32);  // every pixel of a JPEG picture is opaque
  image_ = std::move(image);
}

void TIcon::LoadFromFile(const QString& path) {
  // The directory says which picture is largest; Qt reads the pictures in its order.
  const QByteArray head = ReadStart(path, kIcoHeaderSize + 256 * kIcoEntrySize);
  int best = 0;
  if (head.size() >= kIcoHeaderSize) {
    const int count = Le16(head, 4);
    int64_t best_area = -1;
    int best_bits = -1;
    for (int i = 0; i < count && kIcoHeaderSize + (i + 1) * kIcoEntrySize <= head.size(); ++i) {
      const int at = kIcoHeaderSize + i * kIcoEntrySize;
      const int w = static_cast<uint8_t>(head[at]) ? static_cast<uint8_t>(head[at]) : 256;
      const int h = static_cast<uint8_t>(head[at + 1]) ? static_cast<uint8_t>(head[at + 1]) : 256;
      const int bits = Le16(head, at + 6);
      const int64_t area = int64_t{w} * h;
      if (area > best_area || (area == best_area && bits > best_bits)) {
        best = i;
        best_area = area;
        best_bits = bits;
      }
    }
  }
  image_ = ReadWithQt(path, "ico", Stop, best).convertToFormat(QImage::Format_ARGB32);
}

void RegisterStandardGraphics() {
  auto bitmap = [] { return std::make_unique<TBitmap>(); };
  auto jpeg = [] { return std::make_unique<TJPEGImage>(); };
  auto metafile = [] { return std::make_unique<TMetafile>(); };
  TPicture::RegisterFileFormat(QStringLiteral("bmp"), QStringLiteral("Bitmaps"), bitmap);
  TPicture::RegisterFileFormat(QStringLiteral("jpg"), QStringLiteral("JPEG Image File"), jpeg);
  TPicture::RegisterFileFormat(QStringLiteral("jpeg"), QStringLiteral("JPEG Image File"), jpeg);
  TPicture::RegisterFileFormat(QStringLiteral("ico"), QStringLiteral("Icons"), [] { return std::make_unique<TIcon>(); });
  TPicture::RegisterFileFormat(QStringLiteral("wmf"), QStringLiteral("Metafiles"), metafile);
  TPicture::RegisterFileFormat(QStringLiteral("emf"), QStringLiteral("Enhanced Metafiles"), metafile);
}

}  // namespace kavelin

#include "imaging/gif/qt/gif_graphic.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <new>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/qt/gif_import_qt.h"
#include "platform/qt/picture_classes.h"

namespace kavelin {

using namespace gif;

namespace {

std::int64_t SteadyMilliseconds() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

QImage WrapPixels(const TGIFCompositor& c) {
  return QImage(reinterpret_cast<const uchar*>(c.Pixels()), c.Width(), c.Height(), c.Width() * 4,
                QImage::Format_ARGB32);
}

}  // namespace

TGIFImage::TGIFImage() : Clock(SteadyMilliseconds), NewTimer(NewQtPainterTimer) {}

TGIFImage::~TGIFImage() {
  OnChange = nullptr;
  PaintStop();
  ended_.reset();
}

void TGIFImage::Clear() {
  PaintStop();
  ended_.reset();
  compositor_.reset();
  still_painted_ = false;
  played_ = false;
  TGIFImageCore::Clear();
}

void TGIFImage::LoadFromFile(const QString& path) {
  QFile file;
  QString error;
  if (!OpenPictureFile(path, file, &error)) throw EInvalidGraphic(error);
  try {
    TFileStream stream(file.handle());
    Clear();
    LoadFromStream(stream);
  } catch (const GIFException& e) {
    throw EInvalidGraphic(QString::fromUtf8(e.what()));
  } catch (const std::bad_alloc&) {
    throw EInvalidGraphic(QStringLiteral("Out of memory"));
  }
}

void TGIFImage::LoadFromBytes(const QByteArray& bytes) {
  TMemoryStream stream(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
  Clear();
  LoadFromStream(stream);
}

TGIFCompositor& TGIFImage::Compositor() const {
  if (!compositor_) compositor_ = std::make_unique<TGIFCompositor>(*this, DrawOptions);
  return *compositor_;
}

void TGIFImage::FramePainted() const {
  // A frame painted while Draw runs is drawn by that same call.
  if (!drawing_ && OnChange) OnChange();
}

void TGIFImage::PainterEnded(TGIFPainter* painter) {
  if (painter_.get() == painter) {
    played_ = true;
    ended_ = std::move(painter_);  // freed later: it is still on the call stack
  }
}

void TGIFImage::EnsureStill() const {
  if (still_painted_ || Images.empty()) return;
  still_painted_ = true;
  Compositor().PaintFrame(0, FrameDisposal(*Images[0]));
}

void TGIFImage::PaintStop() {
  if (painter_) {
    painter_->Stop();
    played_ = true;
    ended_ = std::move(painter_);
  }
}

void TGIFImage::PaintRestart() {
  PaintStop();
  played_ = false;
  if (compositor_) compositor_->Reset();
}

void TGIFImage::SetAnimationSpeed(int speed) {
  speed = std::clamp(speed, 0, 1000);
  if (speed == AnimationSpeed) return;
  AnimationSpeed = speed;
  if (painter_) painter_->SetAnimationSpeed(speed);
}

void TGIFImage::SetDrawOptions(TGIFDrawOptions options) {
  if (options == DrawOptions) return;
  PaintStop();
  DrawOptions = options;
  compositor_.reset();
  still_painted_ = false;
  played_ = false;
  if (OnChange) OnChange();
}

void TGIFImage::Draw(QPainter& painter, const QRectF& target) const {
  if (drawing_ || Images.empty() || Width() <= 0 || Height() <= 0 || target.isEmpty()) return;
  drawing_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{drawing_};
  try {
    const bool animated = Images.size() > 1 && (DrawOptions & Opt(goAnimate));
    if (!animated) {
      EnsureStill();
    } else if (!painter_ && !played_) {
      auto* self = const_cast<TGIFImage*>(this);
      self->ended_.reset();
      painter_ = std::make_unique<TGIFPainter>(*self, DrawOptions, Clock, NewTimer ? NewTimer() : nullptr);
      painter_->OnPaintBegin = OnPaintBegin;
      painter_->OnFramePaint = OnFramePaint;
      painter_->OnFramePainted = OnFramePainted;
      painter_->OnLoopStart = OnLoopStart;
      painter_->OnPaintEnd = OnPaintEnd;
      TGIFPainter* started = painter_.get();
      // Without goAsync this plays the whole animation here, as the caller asked.
      started->Start();
    }
  } catch (const std::exception& e) {
    Warning(this, gsError, e.what());
  }
  if (!compositor_) return;
  const QImage bitmap = WrapPixels(*compositor_);
  if (DrawOptions & Opt(goTile)) {
    for (double x = target.left(); x < target.right(); x += Width()) {
      for (double y = target.top(); y < target.bottom(); y += Height()) {
        painter.drawImage(QRectF(x, y, Width(), Height()), bitmap);
      }
    }
    return;
  }
  // Only the part the painter shows: a large picture at a high zoom needs no scaled copy.
  QRectF visible = target;
  if (painter.hasClipping()) visible = target.intersected(painter.clipBoundingRect());
  if (visible.isEmpty()) return;
  const double sx = bitmap.width() / target.width();
  const double sy = bitmap.height() / target.height();
  const QRectF source((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                      visible.width() * sx, visible.height() * sy);
  painter.drawImage(visible, bitmap, source);
}

QImage TGIFImage::ToImage() const {
  if (Images.empty() || Width() <= 0 || Height() <= 0) return {};
  if (!painter_ && !played_) EnsureStill();
  return WrapPixels(Compositor()).copy();
}

std::unique_ptr<QMimeData> TGIFImage::SaveToClipboardFormat() {
  if (Images.empty()) return nullptr;
  TMemoryStream stream;
  SaveToStream(stream);
  auto data = std::make_unique<QMimeData>();
  const auto& bytes = stream.Bytes();
  data->setData(QStringLiteral("image/gif"),
                QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  data->setImageData(ToImage());
  return data;
}

void TGIFImage::LoadFromClipboardFormat(const QMimeData& data) {
  if (data.hasFormat(QStringLiteral("image/gif"))) {
    LoadFromBytes(data.data(QStringLiteral("image/gif")));
    return;
  }
  if (!data.hasImage()) throw GIFException(sUnsupportedClipboard);
  Clear();
  Add(qvariant_cast<QImage>(data.imageData()));
}

namespace {
template <class Import>
int AddFrame(TGIFImage& image, Import&& import) {
  image.PaintStop();
  auto frame = std::make_unique<TGIFSubImage>(&image);
  import(*frame);
  image.Images.push_back(std::move(frame));
  return static_cast<int>(image.Images.size()) - 1;
}
}  // namespace

int TGIFImage::Add(const QImage& picture) {
  const int i = AddFrame(*this, [&](TGIFSubImage& frame) { ImportImage(frame, picture); });
  FramesChanged();
  return i;
}

int TGIFImage::Add(const TGraphic& graphic) {
  const int i = AddFrame(*this, [&](TGIFSubImage& frame) { ImportGraphic(frame, graphic); });
  FramesChanged();
  return i;
}

void TGIFImage::FramesChanged() {
  compositor_.reset();
  still_painted_ = false;
  if (OnChange) OnChange();
}

void RegisterGIFImage() {
  TPicture::RegisterFileFormat(QStringLiteral("gif"), QString::fromLatin1(sGIFImageFile),
                               [] { return std::make_unique<TGIFImage>(); });
  // A palette screen (256 colours or fewer) gets frames dithered through the web palette.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      TGIFImageCore::PaletteDevice = screen->depth() <= 8;
      TGIFImageCore::DoAutoDither = TGIFImageCore::PaletteDevice;
    }
  }
}

}  // namespace kavelin

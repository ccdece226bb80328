/*
 * Makes the GIF object model a Qt graphic that can be loaded, drawn, animated, edited and put on
 * the clipboard. Draw shows the bitmap of a compositor that is made on demand, and starts one
 * painter of its own when the picture is animated; Paint starts further painters on a widget or
 * bitmap. Live painters are owned by painters_, pass to ended_ when they end, and are freed once
 * none of their calls is running. painters_lock_ guards both lists and is taken again by nested
 * calls, so it has to be recursive. Code that changes frames stops the painters first and then
 * drops the compositor, usually through FramesChanged.
 */
#include "imaging/gif/qt/gif_graphic.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <new>
#include <string_view>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/gif_reduce.h"
#include "imaging/gif/qt/gif_import_qt.h"
#include "platform/qt/picture_classes.h"

namespace kavelin {

using namespace gif;

namespace {

std::int64_t SteadyMilliseconds() {
  // The clock starts at the first call and is shared by all images, so only the difference between
  // two readings means anything.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

TGIFImage::TGIFImage() : Clock(SteadyMilliseconds), NewTimer(NewQtPainterTimer) {}

TGIFImage::~TGIFImage() {
  // Cleared first, so that nothing the stop below sets off can call a change handler with a
  // half-destroyed image.
  OnChange = nullptr;
  PaintStop();
  std::lock_guard lock(painters_lock_);
  // A painter whose call is still on the stack (the image was freed from one of its events) is
  // cut loose and frees itself when that call returns.
  for (auto* list : {&painters_, &ended_}) {
    for (auto& p : *list) {
      p->image_ = nullptr;
      if (p->calls_ > 0) {
        p->orphaned_ = true;
        // Taken out of the list's ownership, or the clear below would delete the painter in the
        // middle of its call.
        p.release();
      }
    }
    list->clear();
  }
}

void TGIFImage::Clear() {
  // Painters go first, before the compositor and the frames they work on are destroyed.
  PaintStop();
  compositor_.reset();
  still_painted_ = false;
  played_ = false;
  TGIFImageCore::Clear();
}

void TGIFImage::LoadFromFile(const QString& path) {
  QFile file;
  QString error;
  if (!OpenPictureFile(path, file, &error)) throw EInvalidGraphic(error);
  // The holder's stop, for the length of the load: it may refer to a flag that ends with it.
  struct LoadStopGuard {
    TGIFImage& image;
    ~LoadStopGuard() { image.LoadStop = nullptr; }
  } guard{*this};
  LoadStop = &Stop;
  try {
    // The stream borrows the handle, so `file` has to outlive it. Clear comes after the stream is
    // made: a file that cannot be opened or measured leaves the old picture in place.
    TFileStream stream(file.handle());
    Clear();
    LoadFromStream(stream);
    EnsureStill();  // wherever the load runs, so that the first paint finds the picture made
  } catch (const GIFException& e) {
    // A load stopped midway leaves nothing half made to be drawn.
    if (std::string_view(e.what()) == sDecodeStopped) Clear();
    throw EInvalidGraphic(QString::fromUtf8(e.what()));
  } catch (const std::bad_alloc&) {
    throw EInvalidGraphic(QStringLiteral("Out of memory"));
  }
}

// Unlike LoadFromFile, this sets no LoadStop and lets a GIFException through; LoadFromResourceName
// turns it into EInvalidGraphic for its own callers.
void TGIFImage::LoadFromBytes(const QByteArray& bytes) {
  TMemoryStream stream(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
  Clear();
  LoadFromStream(stream);
  EnsureStill();
}

void TGIFImage::LoadFromResourceName(const QString& name) {
  QFile resource(QStringLiteral(":/") + name);
  if (!resource.open(QIODevice::ReadOnly)) throw EInvalidGraphic(QStringLiteral("Resource %1 not found").arg(name));
  try {
    LoadFromBytes(resource.readAll());
  } catch (const GIFException& e) {
    throw EInvalidGraphic(QString::fromUtf8(e.what()));
  }
}

// A screen size alone is not enough: frames may carry only extensions, so at least one must hold
// pixel data.
bool TGIFImage::HasPicture() const {
  if (Width() <= 0 || Height() <= 0) return false;
  for (const auto& frame : Images) {
    if (!frame->Empty()) return true;
  }
  return false;
}

// The reference is good only until the compositor is next reset, which a later call here may do
// itself. Don't keep it across changes to the options, the backdrop or the frames.
TGIFCompositor& TGIFImage::Compositor() const {
  // Options or backdrop set directly since the bitmap was made: it is made again for them.
  if (compositor_ && (compositor_->Options() != DrawOptions || compositor_->Backdrop() != BackdropColor)) {
    compositor_.reset();
    still_painted_ = false;
  }
  if (!compositor_) compositor_ = std::make_unique<TGIFCompositor>(*this, DrawOptions, BackdropColor);
  return *compositor_;
}

void TGIFImage::FramePainted() const {
  // A frame painted while Draw runs is drawn by that same call.
  if (!drawing_ && OnChange) OnChange();
}

// Takes an ended painter out of the live list. For the painter of Draw it also sets played_,
// without which the next Draw would start the animation over again.
void TGIFImage::PainterEnded(TGIFPainter* painter) {
  std::lock_guard lock(painters_lock_);
  if (draw_painter_ == painter) {
    draw_painter_ = nullptr;
    played_ = true;
  }
  // The holder's pointer is cleared only while it still names this painter; it may have been given
  // another one since.
  if (painter->reference_ && *painter->reference_ == painter) *painter->reference_ = nullptr;
  for (auto it = painters_.begin(); it != painters_.end(); ++it) {
    if (it->get() == painter) {
      ended_.push_back(std::move(*it));  // freed later: it may still be on the call stack
      painters_.erase(it);
      break;
    }
  }
}

void TGIFImage::FreeEnded() {
  std::lock_guard lock(painters_lock_);
  std::erase_if(ended_, [](const std::unique_ptr<TGIFPainter>& p) { return p->calls_ == 0; });
}

// Makes sure the compositor holds a picture before anything is drawn from it. If no frame has
// pixel data, the bitmap stays as the compositor made it.
void TGIFImage::EnsureStill() const {
  if (still_painted_ && compositor_) return;
  TGIFCompositor& compositor = Compositor();
  // Set after Compositor(), which may clear the flag, and before the painting, so that a frame
  // that throws is not tried again at every draw.
  still_painted_ = true;
  // The first frame that holds image data (the painter passes over the others too).
  for (std::size_t i = 0; i < Images.size(); ++i) {
    if (Images[i]->Empty()) continue;
    compositor.PaintFrame(static_cast<int>(i), FrameDisposal(*Images[i]));
    break;
  }
}

// Returns a copy, because a painter that ends during a caller's loop is erased from painters_ by
// PainterEnded. Hold painters_lock_ while using the pointers, as the list keeps the ownership.
std::vector<TGIFPainter*> TGIFImage::Painters() const {
  std::lock_guard lock(painters_lock_);
  std::vector<TGIFPainter*> out;
  for (const auto& p : painters_) out.push_back(p.get());
  return out;
}

// Creates a painter and adds it to painters_ without starting it; the caller gets a bare pointer.
// Without frames the result and the caller's reference are both null.
TGIFPainter* TGIFImage::NewPainter(TGIFPainter** reference, TGIFPaintTarget target, TGIFDrawOptions options) {
  std::lock_guard lock(painters_lock_);
  FreeEnded();
  if (Images.empty()) {
    if (reference) *reference = nullptr;
    return nullptr;
  }
  // A single frame needs neither a thread of its own nor an animation.
  if (Images.size() == 1) options &= ~(Opt(goAsync) | Opt(goAnimate));
  auto painter = std::make_unique<TGIFPainter>(*this, options, std::move(target), reference);
  TGIFPainter* p = painter.get();
  painters_.push_back(std::move(painter));
  // The handlers are copied now, so changing the image's events later does not reach a painter
  // that exists already.
  p->OnPaintBegin = OnPaintBegin;
  p->OnFramePaint = OnFramePaint;
  p->OnFramePainted = OnFramePainted;
  p->OnLoopStart = OnLoopStart;
  p->OnPaintEnd = OnPaintEnd;
  if (options & Opt(goAsync)) p->SetThreadPriority(ThreadPriority);
  return p;
}

// Returns a painter only for goAsync, and that one still has to be started. Without goAsync the
// painting is finished before the return, so null means either nothing to paint or already
// painted.
TGIFPainter* TGIFImage::InternalPaint(TGIFPainter** reference, TGIFPaintTarget target, TGIFDrawOptions options) {
  if (Images.empty() || target.rect.isEmpty() || (!target.widget && !target.bitmap)) {
    if (reference) *reference = nullptr;
    return nullptr;
  }
  TGIFPainter* p = NewPainter(reference, std::move(target), options);
  if (!p || (p->DrawOptions() & Opt(goAsync))) return p;
  RunInline(p);
  return nullptr;
}

// Runs a painter to its end on the calling thread. FreeEnded may delete it here, so the pointer
// must not be used afterwards.
void TGIFImage::RunInline(TGIFPainter* painter) {
  painter->Execute();
  painter->Stop();  // ended already, unless it failed before its end
  FreeEnded();
}

namespace {
// Accepts null, which InternalPaint returns for a painter that has already run as well as for
// nothing to paint.
TGIFPainter* Started(TGIFPainter* painter) {
  if (painter) painter->Start();
  return painter;
}
}  // namespace

TGIFPainter* TGIFImage::Paint(QWidget* widget, const QRect& rect, TGIFDrawOptions options) {
  return Started(InternalPaint(nullptr, {widget, nullptr, rect}, options));
}

TGIFPainter* TGIFImage::Paint(std::shared_ptr<QImage> bitmap, const QRect& rect, TGIFDrawOptions options) {
  return Started(InternalPaint(nullptr, {nullptr, std::move(bitmap), rect}, options));
}

void TGIFImage::PaintStart() {
  // Held for the whole loop, so that no other thread can end and free a painter between the copy
  // of the list and the call on it. Painters() takes the same lock again.
  std::lock_guard lock(painters_lock_);
  for (TGIFPainter* p : Painters()) p->Start();
}

void TGIFImage::PaintPause() {
  std::lock_guard lock(painters_lock_);
  for (TGIFPainter* p : Painters()) p->Suspend();
}

void TGIFImage::PaintResume() {
  std::lock_guard lock(painters_lock_);
  for (TGIFPainter* p : Painters()) p->Resume();
}

void TGIFImage::PaintRestart() {
  std::lock_guard lock(painters_lock_);
  for (TGIFPainter* p : Painters()) p->Restart();
}

void TGIFImage::PaintStop() {
  {
    std::lock_guard lock(painters_lock_);
    const std::vector<TGIFPainter*> painters = Painters();
    // Newest first. The painters are freed only after the loop, because `painters` holds bare
    // pointers to them.
    for (auto it = painters.rbegin(); it != painters.rend(); ++it) {
      if (*it == draw_painter_) played_ = true;
      (*it)->Stop();
    }
  }
  FreeEnded();
}

// Stops only the animation started by Draw; painters made through Paint go on.
void TGIFImage::StopDraw() {
  {
    std::lock_guard lock(painters_lock_);
    if (draw_painter_) {
      played_ = true;
      draw_painter_->Stop();
    }
  }
  FreeEnded();
}

// Goes through SetDrawOptions, so a real change also clears played_ and the next Draw can play the
// animation from the start.
void TGIFImage::SetAnimate(bool on) {
  SetDrawOptions(on ? DrawOptions | Opt(goAnimate) : DrawOptions & ~Opt(goAnimate));
}

void TGIFImage::SetAnimationSpeed(int speed) {
  // Clamped before the comparison: asking for 2000 when the speed is 1000 already changes nothing.
  // A running painter of Draw gets the new speed at once.
  speed = std::clamp(speed, 0, 1000);
  if (speed == AnimationSpeed) return;
  AnimationSpeed = speed;
  std::lock_guard lock(painters_lock_);
  if (draw_painter_) draw_painter_->SetAnimationSpeed(speed);
}

void TGIFImage::SetDrawOptions(TGIFDrawOptions options) {
  if (options == DrawOptions) return;
  // Has to come before the resets below, since stopping a running animation sets played_ to true.
  StopDraw();
  DrawOptions = options;
  compositor_.reset();
  still_painted_ = false;
  played_ = false;
  if (OnChange) OnChange();
}

// Draws the composed picture into the target, first making the still and starting the animation
// where one is due. While it runs, drawing_ makes a nested Draw return at once and keeps
// FramePainted from asking for another repaint.
void TGIFImage::Draw(QPainter& painter, const QRectF& target) const {
  if (drawing_ || Images.empty() || Width() <= 0 || Height() <= 0 || target.isEmpty()) return;
  drawing_ = true;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{drawing_};
  try {
    const bool animated = Images.size() > 1 && (DrawOptions & Opt(goAnimate));
    EnsureStill();
    // Starts the animation once: not while its painter is alive, nor after it has ended or been
    // stopped, until new frames or options clear played_.
    if (animated && !draw_painter_ && !played_) {
      auto* self = const_cast<TGIFImage*>(this);
      TGIFPainter* p = self->NewPainter(&draw_painter_, {}, DrawOptions);
      if (p && (p->DrawOptions() & Opt(goAsync))) {
        p->Start();
      } else if (p) {
        self->RunInline(p);  // without goAsync the whole animation plays here, as the caller asked
      }
    }
  } catch (const std::exception& e) {
    // An error in a frame becomes a warning instead of leaving a paint call as an exception, and
    // whatever has been composed so far is still drawn below.
    Warning(this, gsError, e.what());
  }
  if (compositor_) {
    DrawComposed(painter, ComposedImage(*compositor_), ComposedBox(*compositor_), QSize(Width(), Height()), target,
                 (DrawOptions & Opt(goTile)) != 0);
  }
}

// Wraps the compositor's pixels without copying them. The image is valid only as long as the
// compositor lives and shows whatever is painted into it later; copy it to keep it.
QImage ComposedImage(const TGIFCompositor& c) {
  return QImage(reinterpret_cast<const uchar*>(c.Pixels()), c.Width(), c.Height(), c.Width() * 4,
                QImage::Format_ARGB32);
}

QRect ComposedBox(const TGIFCompositor& c) { return QRect(c.Box().left, c.Box().top, c.Width(), c.Height()); }

void DrawComposed(QPainter& painter, const QImage& composed, const QRect& box, QSize screen, const QRectF& target,
                  bool tile) {
  if (composed.isNull() || box.isEmpty() || screen.isEmpty() || target.isEmpty()) return;
  if (tile) {
    // Tiles keep their natural size and step by the whole screen, not by the box. With a target
    // 250 wide from 0 and a screen of 100, they start at 0, 100 and 200, so the last one runs past
    // the target unless the painter clips.
    for (double x = target.left(); x < target.right(); x += screen.width()) {
      for (double y = target.top(); y < target.bottom(); y += screen.height()) {
        painter.drawImage(QPointF(x + box.left(), y + box.top()), composed);
      }
    }
    return;
  }
  // Where the box lies in the target.
  const double kx = target.width() / screen.width();
  const double ky = target.height() / screen.height();
  // For a 100x50 screen in a 200x100 target at the origin, both factors are 2, and a 50x20 box at
  // (10, 5) lands at (20, 10) with size 100x40.
  const QRectF placed(target.left() + box.left() * kx, target.top() + box.top() * ky, box.width() * kx,
                      box.height() * ky);
  // Only the part the painter shows: a large picture at a high zoom needs no scaled copy.
  QRectF visible = placed;
  if (painter.hasClipping()) visible = placed.intersected(painter.clipBoundingRect());
  if (visible.isEmpty()) return;
  const double sx = composed.width() / placed.width();
  const double sy = composed.height() / placed.height();
  // Maps the visible part back to bitmap pixels. In the example above sx is 50 / 100 = 0.5, so a
  // visible part starting at x = 60 reads from column (60 - 20) * 0.5 = 20.
  const QRectF source((visible.left() - placed.left()) * sx, (visible.top() - placed.top()) * sy,
                      visible.width() * sx, visible.height() * sy);
  painter.drawImage(visible, composed, source);
}

QImage TGIFImage::ToImage() const {
  if (Images.empty() || Width() <= 0 || Height() <= 0) return {};
  EnsureStill();
  // A deep copy, since the wrapped pixels belong to the compositor and change or vanish with it.
  return ComposedImage(*compositor_).copy();
}

// Offers the whole GIF stream, which keeps the animation, and a still image for receivers that
// don't know image/gif. Saving switches off interlacing in frames with a local colour table, so
// this can change the image.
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
  // Checked before Clear, so that data of an unsupported kind leaves the present picture
  // untouched.
  if (!data.hasImage()) throw GIFException(sUnsupportedClipboard);
  Clear();
  Add(qvariant_cast<QImage>(data.imageData()));
}

// The frame is filled before it joins the list, so an import that throws leaves the image as it
// was.
int TGIFImage::Add(const QImage& picture) {
  auto frame = std::make_unique<TGIFSubImage>(this);
  ImportImage(*frame, picture);
  return Add(std::move(frame));
}

int TGIFImage::Add(const TGraphic& graphic) {
  auto frame = std::make_unique<TGIFSubImage>(this);
  ImportGraphic(*frame, graphic);
  return Add(std::move(frame));
}

// Takes ownership and returns the new frame's index. The frame must have been created for this
// image; a null or foreign one is refused before any painter is stopped.
int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame) {
  if (!frame || frame->Image() != this) throw GIFException(sUnsupportedClass);
  // Needed before the push, which may move the storage of Images under a running painter.
  PaintStop();
  Images.push_back(std::move(frame));
  FramesChanged();
  return static_cast<int>(Images.size()) - 1;
}

void TGIFImage::Assign(const TGraphic& source) {
  if (&source == this) return;
  const auto* gif = dynamic_cast<const TGIFImage*>(&source);
  if (!gif) {
    // Any other graphic becomes a GIF of one frame. The old frames are gone by then, so an import
    // that throws leaves the image empty.
    Clear();
    Add(source);
    return;
  }
  // The source's progress and warning events report the copy. Afterwards the image keeps its own
  // progress event and takes the source's warning event, which is copied with the rest.
  const auto own_warning = OnWarning;
  const auto own_progress = OnProgress;
  OnWarning = gif->OnWarning;
  OnProgress = gif->OnProgress;
  PaintStop();
  try {
    TGIFImageCore::Assign(*gif);
  } catch (...) {
    // Sent while the source's progress handler is still set, so the listener that saw the copy
    // begin also sees it end; only then are the image's own handlers put back.
    Progress(psEnding, 0, sProgressCopying);
    OnWarning = own_warning;
    OnProgress = own_progress;
    throw;
  }
  OnProgress = own_progress;
  ThreadPriority = gif->ThreadPriority;
  BackdropColor = gif->BackdropColor;
  OnPaintBegin = gif->OnPaintBegin;
  OnFramePaint = gif->OnFramePaint;
  OnFramePainted = gif->OnFramePainted;
  OnLoopStart = gif->OnLoopStart;
  OnPaintEnd = gif->OnPaintEnd;
  FramesChanged();
}

void TGIFImage::Optimize(unsigned options, TColorReduction reduction, TDitherMode dither, int bits) {
  if (Images.empty()) return;
  PaintStop();
  {
    // Keeps other threads from adding painters while the frames are rewritten. It is released
    // before FramesChanged, so the change handler does not run under it.
    std::lock_guard lock(painters_lock_);
    gif::Optimize(*this, options, reduction, dither, bits);
  }
  FramesChanged();
}

void TGIFImage::OptimizeColorMap() {
  PaintStop();
  {
    std::lock_guard lock(painters_lock_);
    gif::OptimizeColorMap(*this);
  }
  FramesChanged();
}

// To be called after every change to the frames, with the painters already stopped. OnChange comes
// last, so a handler that redraws at once finds the old bitmap and flags gone.
void TGIFImage::FramesChanged() {
  compositor_.reset();
  still_painted_ = false;
  played_ = false;  // another picture: the next Draw plays it
  if (OnChange) OnChange();
}

// Call this once the application object exists: without a QGuiApplication there is no screen to
// ask, and the palette settings are left as they are.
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

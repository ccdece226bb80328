// The animation painter: waits each frame's delay, paints it through the image's compositor,
// loops as the file's looping extension says, and fires the painter events.
#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/qt/gif_graphic.h"

namespace kavelin {

using namespace gif;

namespace {

class QtPainterTimer : public TGIFPainterTimer {
 public:
  QtPainterTimer() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (OnTimeout) OnTimeout();
    });
  }
  void Start(int milliseconds) override { timer_.start(std::max(0, milliseconds)); }
  void Stop() override { timer_.stop(); }
  bool Active() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

// MulDiv: a * b / c rounded half away from zero.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  const std::int64_t p = a * b;
  const std::int64_t half = c / 2;
  return p >= 0 ? (p + half) / c : (p - half) / c;
}

// Handles the events waiting, as processEvents does, and answers false once the application has
// been told to quit. Qt keeps that state: every event loop of the thread has been ended and one
// entered afterwards returns -1 at once, so the loop below ends before its own call when the quit
// has come, and the application's loop still ends when the painter has returned to it.
bool PumpEvents() {
  QEventLoop loop;
  bool pumped = false;
  QMetaObject::invokeMethod(
      &loop,
      [&] {
        pumped = true;
        loop.quit();
      },
      Qt::QueuedConnection);
  loop.exec();
  return pumped;
}

}  // namespace

// A painter's frames on a widget: a child placed over the painter's rectangle, transparent where
// the frame is, so the widget shows through. It stays with the last frame when its painter ends,
// until the widget goes or another painter takes the same place.
class TGIFPaintSurface : public QWidget {
 public:
  explicit TGIFPaintSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void SetFrame(QImage frame, QRect box, QSize screen, bool tile) {
    frame_ = std::move(frame);
    box_ = box;
    screen_ = screen;
    tile_ = tile;
    update();
  }
  bool Left() const { return left_; }
  void Leave() { left_ = true; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (frame_.isNull()) return;
    QPainter painter(this);
    DrawComposed(painter, frame_, box_, screen_, QRectF(rect()), tile_);
  }

 private:
  QImage frame_;
  QRect box_;
  QSize screen_;
  bool tile_ = false;
  bool left_ = false;
};

std::unique_ptr<TGIFPainterTimer> NewQtPainterTimer() { return std::make_unique<QtPainterTimer>(); }

TGIFPainter::TGIFPainter(TGIFImage& image, TGIFDrawOptions options, TGIFPaintTarget target, TGIFPainter** reference)
    : image_(&image),
      options_(options),
      target_(std::move(target)),
      widget_target_(!target_.widget.isNull()),
      reference_(reference),
      clock_(image.Clock),
      timer_(image.NewTimer ? image.NewTimer() : nullptr),
      speed_(image.AnimationSpeed) {
  if (reference_) *reference_ = this;
  if (timer_) timer_->OnTimeout = [this] { OnTimer(); };
  Sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
  if (target_.bitmap) {
    // What the rectangle showed: transparent parts of the frames show it.
    background_ = target_.bitmap->copy(target_.rect);
  } else if (QWidget* widget = target_.widget) {
    for (auto* old : widget->findChildren<TGIFPaintSurface*>(Qt::FindDirectChildrenOnly)) {
      if (old->Left() && old->geometry() == target_.rect) delete old;
    }
    surface_ = new TGIFPaintSurface(widget);
    surface_->setGeometry(target_.rect);
    surface_->show();
  }
}

TGIFPainter::~TGIFPainter() {
  if (timer_) {
    timer_->Stop();
    timer_->OnTimeout = nullptr;
  }
  if (surface_) surface_->Leave();
}

void TGIFPainter::SetActiveImage(int index) {
  if (image_ && index >= 0 && index < static_cast<int>(image_->Images.size())) active_ = index;
}

void TGIFPainter::Start() {
  if (!Has(goAsync)) return;
  if (!began_) {
    Execute();
  } else {
    Resume();
  }
}

void TGIFPainter::Execute() {
  if (began_ || finished_) return;
  began_ = true;
  restart_ = true;
  state_ = State::BeginPass;
  Run();
}

void TGIFPainter::Stop() {
  terminated_ = true;
  priority_ = tpNormal;
  suspended_ = false;
  if (timer_) timer_->Stop();
  pending_wait_ = -1;
  // Inside its own call the painter ends when that call sees the flag.
  if (!running_) Finish();
}

void TGIFPainter::Restart() {
  restart_ = true;
  if (suspended_) Resume();
  if (Has(goAsync) && began_ && !running_ && !terminated_ && !finished_) Wake();
}

void TGIFPainter::Suspend() {
  if (suspended_ || finished_) return;
  suspended_ = true;
  remaining_ = -1;
  if (timer_ && timer_->Active()) {
    remaining_ = static_cast<int>(std::max<std::int64_t>(0, pending_wait_ - (clock_() - armed_at_)));
    timer_->Stop();
  }
}

void TGIFPainter::Resume() {
  if (!suspended_) return;
  suspended_ = false;
  if (finished_ || terminated_) return;
  if (wake_pending_) {
    wake_pending_ = false;
    Wake();
  } else if (remaining_ >= 0) {
    Arm(remaining_);
  }
  remaining_ = -1;
}

void TGIFPainter::SetAnimationSpeed(int speed) {
  speed = std::clamp(speed, 0, 1000);
  if (speed == speed_) return;
  speed_ = speed;
  // A painter waiting for its next frame wakes and goes on at once.
  if (Has(goAsync) && Has(goAnimate) && image_ && image_->Images.size() > 1) {
    if (!running_ && !terminated_ && !finished_ && state_ == State::AfterWait) Wake();
  } else {
    restart_ = true;
  }
}

void TGIFPainter::Arm(int milliseconds) {
  pending_wait_ = milliseconds;
  armed_at_ = clock_();
  if (milliseconds >= 0 && timer_) timer_->Start(milliseconds);
}

void TGIFPainter::Wake() {
  if (suspended_) {
    wake_pending_ = true;
    return;
  }
  if (timer_) timer_->Stop();
  pending_wait_ = -1;
  lag_ = 0;
  last_time_ = clock_();
  Run();
}

void TGIFPainter::OnTimer() {
  pending_wait_ = -1;
  Run();
}

void TGIFPainter::Fire(const Event& event) {
  if (event && !terminated_) event(*this);
}

std::int64_t TGIFPainter::ComputeWait() {
  const std::int64_t now = clock_();
  std::int64_t wait;
  if (speed_ > 0) {
    const std::int64_t elapsed = now - last_time_;
    bool overflow = elapsed < 0;  // a clock that went back
    std::int64_t w = 0;
    if (!overflow) {
      const std::int64_t v = delay_ * GIFDelayExp - (elapsed - lag_) / 2;
      w = MulDiv(v, 100, speed_);
      overflow = w > std::numeric_limits<std::int32_t>::max() || w < std::numeric_limits<std::int32_t>::min();
    }
    if (overflow) {
      wait = std::int64_t{GIFMaximumDelay} * GIFDelayExp;
      lag_ = 0;
    } else {
      wait = w;
      lag_ = w;
    }
  } else {
    wait = Has(goAsync) ? -1 : std::int64_t{GIFMaximumDelay} * GIFDelayExp;
  }
  last_time_ = now;
  return wait;
}

void TGIFPainter::TakeLoop(const TGIFSubImage& frame) {
  if (loop_seen_) return;
  for (const auto& e : frame.Extensions) {
    if (auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(e.get())) {
      loops_left_ = loop->Loops;
      if (Has(goAsync) && (loop->Loops == 0 || Has(goLoopContinously))) loops_left_ = -1;
      loop_start_ = active_;
      loop_seen_ = true;
      return;
    }
  }
}

TGIFCompositor& TGIFPainter::Compositor() {
  if (!target_.bitmap && !widget_target_) return image_->Compositor();
  if (!compositor_) compositor_ = std::make_unique<TGIFCompositor>(*image_, options_, image_->BackdropColor);
  return *compositor_;
}

bool TGIFPainter::Show() {
  const QImage composed = ComposedImage(*compositor_);
  const QRect box = ComposedBox(*compositor_);
  const QSize screen(image_->Width(), image_->Height());
  if (widget_target_) {
    if (!surface_) return false;  // the widget, and its surface with it, has gone
    surface_->SetFrame(composed.copy(), box, screen, Has(goTile));
    return true;
  }
  QPainter painter(target_.bitmap.get());
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(target_.rect.topLeft(), background_);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setClipRect(target_.rect);
  DrawComposed(painter, composed, box, screen, QRectF(target_.rect), Has(goTile));
  return true;
}

void TGIFPainter::PaintActive() {
  const TGIFSubImage& frame = *image_->Images[static_cast<std::size_t>(active_)];
  TakeLoop(frame);
  const std::uint8_t disposal = FrameDisposal(frame);  // values past 3 paint as "no disposal"
  const TGIFGraphicControlExtension* control = nullptr;  // the last one counts
  for (const auto& e : frame.Extensions) {
    if (auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(e.get())) control = gce;
  }
  Compositor().PaintFrame(active_, disposal, Has(goClearOnLoop) && active_ == 0);
  previous_disposal_ = disposal;
  started_ = true;
  painted_in_loop_ = true;
  if (compositor_) {
    if (!Show()) {
      terminated_ = true;
      return;
    }
  } else {
    image_->FramePainted();
  }
  delay_ = GIFDefaultDelay;
  if (control && control->Delay > 0) {
    delay_ = std::max<std::int64_t>(control->Delay, GIFMinimumDelay);
    if (!Has(goAsync)) delay_ = std::min<std::int64_t>(delay_, GIFMaximumDelay);
  }
}

void TGIFPainter::Finish() {
  if (finished_) return;
  state_ = State::Done;
  finished_ = true;
  if (timer_) timer_->Stop();
  if (image_) image_->PainterEnded(this);
}

void TGIFPainter::Run() {
  if (running_ || finished_) return;
  // Declared first, so that it runs last: a painter cut loose from its image frees itself here.
  struct Call {
    TGIFPainter* p;
    explicit Call(TGIFPainter* painter) : p(painter) { ++p->calls_; }
    ~Call() {
      if (--p->calls_ == 0 && p->orphaned_) delete p;
    }
  } call(this);
  running_ = true;
  bool painted = false;  // a frame was painted in this call: a zero wait yields to the event loop
  try {
    while (state_ != State::Done) {
      if (terminated_ || !image_) {
        // Stopped: no event follows.
        running_ = false;
        Finish();
        return;
      }
      const int count = static_cast<int>(image_->Images.size());
      switch (state_) {
        case State::BeginPass:
          if (!restart_) {
            state_ = State::PassEnd;
            break;
          }
          // A restart plays from a clean picture.
          if (started_) Compositor().Reset();
          active_ = 0;
          Fire(OnPaintBegin);
          started_ = false;
          restart_ = false;
          loops_left_ = 1;
          loop_start_ = 0;
          loop_seen_ = false;
          delay_ = Has(goAsync) ? 0 : 1;
          previous_disposal_ = dmNoDisposal;
          last_time_ = clock_();
          lag_ = 0;
          state_ = State::LoopStart;
          break;
        case State::LoopStart:
          if (!((loops_left_ != 0 || Has(goLoopContinously)) && !restart_)) {
            state_ = State::BeginPass;
            break;
          }
          active_ = loop_start_;
          painted_in_loop_ = false;
          if (started_) Fire(OnLoopStart);
          state_ = State::Frame;
          break;
        case State::Frame: {
          if (!(active_ < count && !restart_)) {
            state_ = State::LoopEnd;
            break;
          }
          if (const TGIFSubImage& frame = *image_->Images[static_cast<std::size_t>(active_)]; frame.Empty()) {
            // No image data (a stray byte after its extensions): passed over without a wait, as
            // other readers do; where the animation loops still counts.
            TakeLoop(frame);
            ++active_;
            break;
          }
          state_ = State::AfterWait;
          if (delay_ <= 0) break;
          std::int64_t wait = ComputeWait();
          if (Has(goAsync)) {
            if (wait > 0 || speed_ == 0) {
              Arm(static_cast<int>(wait));
              running_ = false;
              return;
            }
            if (painted && timer_) {
              Arm(0);
              running_ = false;
              return;
            }
          } else {
            wait = std::max<std::int64_t>(wait, 1);
            std::int64_t taken = clock_();
            while ((wait > 0 || suspended_) && !terminated_ && !restart_) {
              Sleep(static_cast<int>(std::min<std::int64_t>(wait > 0 ? wait : 10, 100)));
              const std::int64_t now = clock_();
              if (!suspended_) wait -= now - taken;
              taken = now;
              // The application quitting ends an inline painter: its loop would hold the caller
              // for ever.
              if (!PumpEvents()) terminated_ = true;
            }
          }
          break;
        }
        case State::AfterWait: {
          if (restart_) {
            state_ = State::Frame;  // a restart cut the wait short: no frame of the old pass
            break;
          }
          Fire(OnFramePaint);
          if (terminated_) break;
          PaintActive();
          painted = true;
          if (terminated_) break;
          const int noted = active_;
          Fire(OnFramePainted);
          if (terminated_) break;
          if (active_ == noted) ++active_;
          state_ = Has(goAnimate) ? State::Frame : State::LoopEnd;
          break;
        }
        case State::LoopEnd:
          if (loops_left_ > 0) --loops_left_;
          if (!painted_in_loop_ && !restart_) {
            // A whole loop showed nothing: looping again would spin without a wait.
            state_ = State::PassEnd;
            break;
          }
          state_ = Has(goAnimate) && Has(goLoop) ? State::LoopStart : State::BeginPass;
          break;
        case State::PassEnd:
          active_ = -1;
          Fire(OnPaintEnd);
          running_ = false;
          Finish();
          return;
        case State::Done:
          break;
      }
    }
  } catch (const std::exception& e) {
    // A failure ends the painter; it is reported, never thrown out of a timer.
    terminated_ = true;
    running_ = false;
    if (image_) image_->Warning(this, gsError, e.what());
    Finish();
    return;
  }
  running_ = false;
}

}  // namespace kavelin

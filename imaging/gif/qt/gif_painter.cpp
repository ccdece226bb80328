// The animation painter: waits each frame's delay, paints it through the image's compositor,
// loops as the file's looping extension says, and fires the painter events.
#include <QCoreApplication>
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

}  // namespace

std::unique_ptr<TGIFPainterTimer> NewQtPainterTimer() { return std::make_unique<QtPainterTimer>(); }

TGIFPainter::TGIFPainter(TGIFImage& image, TGIFDrawOptions options, TGIFClock clock,
                         std::unique_ptr<TGIFPainterTimer> timer)
    : image_(&image), options_(options), clock_(std::move(clock)), timer_(std::move(timer)), speed_(image.AnimationSpeed) {
  if (timer_) {
    timer_->OnTimeout = [this] { OnTimer(); };
  }
  Sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
}

TGIFPainter::~TGIFPainter() {
  if (timer_) {
    timer_->Stop();
    timer_->OnTimeout = nullptr;
  }
}

void TGIFPainter::SetActiveImage(int index) {
  if (image_ && index >= 0 && index < static_cast<int>(image_->Images.size())) active_ = index;
}

void TGIFPainter::Start() {
  restart_ = true;
  state_ = State::BeginPass;
  Run();
}

void TGIFPainter::Stop() {
  terminated_ = true;
  if (timer_) timer_->Stop();
  pending_wait_ = -1;
}

void TGIFPainter::Restart() {
  restart_ = true;
  if (Has(goAsync) && !running_ && !terminated_ && !finished_) Wake();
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

void TGIFPainter::Wake() {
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

void TGIFPainter::PaintActive() {
  const TGIFSubImage& frame = *image_->Images[static_cast<std::size_t>(active_)];
  std::uint8_t disposal = dmNoDisposal;
  const TGIFGraphicControlExtension* control = nullptr;
  for (const auto& e : frame.Extensions) {
    if (auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(e.get())) {
      if (!loop_seen_) {
        loops_left_ = loop->Loops;
        if (Has(goAsync) && (loop->Loops == 0 || Has(goLoopContinously))) loops_left_ = -1;
        loop_start_ = active_;
        loop_seen_ = true;
      }
    } else if (auto* gce = dynamic_cast<const TGIFGraphicControlExtension*>(e.get())) {
      disposal = gce->Disposal();
      control = gce;
    }
  }
  // Disposal values past 3 mean nothing; such frames paint as "no disposal".
  const std::uint8_t applied = disposal > dmPrevious ? std::uint8_t{dmNoDisposal} : disposal;
  image_->Compositor().PaintFrame(active_, applied, Has(goClearOnLoop) && active_ == 0);
  previous_disposal_ = applied;
  started_ = true;
  image_->FramePainted();
  delay_ = GIFDefaultDelay;
  if (control && control->Delay > 0) {
    delay_ = std::max<std::int64_t>(control->Delay, GIFMinimumDelay);
    if (!Has(goAsync)) delay_ = std::min<std::int64_t>(delay_, GIFMaximumDelay);
  }
}

void TGIFPainter::Finish() {
  state_ = State::Done;
  finished_ = true;
  if (timer_) timer_->Stop();
  if (image_) image_->PainterEnded(this);
}

void TGIFPainter::Run() {
  if (running_ || finished_) return;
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
          if (started_) Fire(OnLoopStart);
          state_ = State::Frame;
          break;
        case State::Frame: {
          if (!(active_ < count && !restart_) || image_->Images[static_cast<std::size_t>(active_)]->Empty()) {
            state_ = State::LoopEnd;
            break;
          }
          state_ = State::AfterWait;
          if (delay_ <= 0) break;
          std::int64_t wait = ComputeWait();
          if (Has(goAsync)) {
            if (wait > 0 || speed_ == 0) {
              pending_wait_ = static_cast<int>(wait);
              if (wait >= 0 && timer_) timer_->Start(static_cast<int>(wait));
              running_ = false;
              return;
            }
            if (painted && timer_) {
              pending_wait_ = 0;
              timer_->Start(0);
              running_ = false;
              return;
            }
          } else {
            wait = std::max<std::int64_t>(wait, 1);
            std::int64_t taken = clock_();
            while (wait > 0 && !terminated_ && !restart_) {
              Sleep(static_cast<int>(std::min<std::int64_t>(wait, 100)));
              const std::int64_t now = clock_();
              wait -= now - taken;
              taken = now;
              QCoreApplication::processEvents();
            }
          }
          break;
        }
        case State::AfterWait: {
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

// TGIFImage: the GIF picture class of the picture registry ("gif", "GIF Image"), and
// TGIFPainter, which plays an animation on the GUI thread.
//
// The image composes its frames at the logical screen's size into a bitmap of its own
// (transparent where no frame has painted); Draw stretches that bitmap into the target, painting
// only the part the painter's clip shows. An animated image starts one painter on its first Draw;
// zooming, fitting or resizing draws the same bitmap again and neither restarts the animation nor
// adds a painter. Every new frame reaches the picture's holder through OnChange.
#pragma once

#include <QImage>
#include <QMimeData>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"
#include "platform/qt/graphics.h"

namespace kavelin {

class TGIFImage;

// The painter's single-shot timer (a QTimer; tests give a fake one).
class TGIFPainterTimer {
 public:
  virtual ~TGIFPainterTimer() = default;
  virtual void Start(int milliseconds) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
  std::function<void()> OnTimeout;
};
std::unique_ptr<TGIFPainterTimer> NewQtPainterTimer();

// Milliseconds of a steady clock.
using TGIFClock = std::function<std::int64_t()>;

// Frame waits: units of 12 ms; frames without a delay wait 10 units, delays 1-2 are raised to 3.
inline constexpr int GIFDelayExp = 12;
inline constexpr int GIFDefaultDelay = 10;
inline constexpr int GIFMinimumDelay = 3;
inline constexpr int GIFMaximumDelay = 1000;

// Plays the frames of one image into the image's own bitmap. With goAsync it runs from a
// single-shot timer on the GUI thread; without, Execute runs the whole animation inline,
// pumping the event queue while it waits.
class TGIFPainter {
 public:
  using Event = std::function<void(TGIFPainter&)>;

  TGIFPainter(TGIFImage& image, gif::TGIFDrawOptions options, TGIFClock clock, std::unique_ptr<TGIFPainterTimer> timer);
  ~TGIFPainter();
  TGIFPainter(const TGIFPainter&) = delete;
  TGIFPainter& operator=(const TGIFPainter&) = delete;

  // With goAsync: paints the first frame now and arms the timer for the next; otherwise plays the
  // whole animation before it returns.
  void Start();
  // Ends the painting: no frame, event or OnChange follows.
  void Stop();
  void Restart();
  void SetAnimationSpeed(int speed);  // 0..1000 percent; 0 holds the frame on show
  int AnimationSpeed() const { return speed_; }
  int ActiveImage() const { return active_; }
  void SetActiveImage(int index);
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  bool Started() const { return started_; }
  gif::TGIFDrawOptions DrawOptions() const { return options_; }
  // The wait armed before the next frame, in milliseconds (-1: none, or the endless wait of speed 0).
  int PendingWait() const { return pending_wait_; }

  Event OnPaintBegin, OnFramePaint, OnFramePainted, OnLoopStart, OnPaintEnd;
  // How an inline painter sleeps (tests replace it); the event queue is pumped between sleeps.
  std::function<void(int milliseconds)> Sleep;

 private:
  enum class State { BeginPass, LoopStart, Frame, AfterWait, LoopEnd, PassEnd, Done };
  void Run();         // runs states until a wait or the end
  void Wake();        // the wake-up: stop the timer, step now
  void OnTimer();
  // Returns the wait before the next frame in ms; -1 for the endless wait of speed 0.
  std::int64_t ComputeWait();
  void PaintActive();
  void Fire(const Event& event);
  void Finish();
  bool Has(gif::TGIFDrawOption o) const { return (options_ & gif::Opt(o)) != 0; }

  TGIFImage* image_;
  gif::TGIFDrawOptions options_;
  TGIFClock clock_;
  std::unique_ptr<TGIFPainterTimer> timer_;
  int speed_;
  State state_ = State::BeginPass;
  int active_ = -1;
  bool restart_ = true;
  bool terminated_ = false;
  bool finished_ = false;
  bool started_ = false;
  bool running_ = false;  // inside Run (re-entry guard)
  int loops_left_ = 1;
  int loop_start_ = 0;
  bool loop_seen_ = false;
  std::int64_t delay_ = 0;
  std::uint8_t previous_disposal_ = gif::dmNoDisposal;
  std::int64_t last_time_ = 0;
  std::int64_t lag_ = 0;
  int pending_wait_ = -1;
};

class TGIFImage : public TGraphic, public gif::TGIFImageCore {
 public:
  TGIFImage();
  ~TGIFImage() override;

  // Regular files only; a file the reader refuses throws EInvalidGraphic with the reader's text.
  void LoadFromFile(const QString& path) override;
  void LoadFromBytes(const QByteArray& bytes);
  int Width() const override { return TGIFImageCore::Width(); }
  int Height() const override { return TGIFImageCore::Height(); }
  void Draw(QPainter& painter, const QRectF& target) const override;
  // The frame on show, at the logical screen's size (transparent where nothing was painted).
  QImage ToImage() const override;
  void StopAnimation() override { PaintStop(); }
  void Clear() override;
  void Changed() override {
    PaintStop();
    FramesChanged();
  }

  // Stops the painter started by Draw; a later Draw does not start another.
  void PaintStop();
  // Starts the animation again from its first frame.
  void PaintRestart();
  void SetAnimationSpeed(int speed);
  void SetDrawOptions(gif::TGIFDrawOptions options);
  TGIFPainter* DrawPainter() const { return painter_.get(); }

  // Appends a frame made from a picture (reduced by ColorReduction when it has more than 256
  // colours); returns its index.
  int Add(const QImage& picture);
  int Add(const TGraphic& graphic);

  // Clipboard: image/gif data and the frame on show as the MIME data's image.
  std::unique_ptr<QMimeData> SaveToClipboardFormat();
  // Reads image/gif data, else a bitmap as one frame; anything else throws "Unsupported
  // clipboard format".
  void LoadFromClipboardFormat(const QMimeData& data);

  // Injectable for tests: the painter's clock and timer.
  TGIFClock Clock;
  std::function<std::unique_ptr<TGIFPainterTimer>()> NewTimer;
  // Copied into each new painter.
  TGIFPainter::Event OnPaintBegin, OnFramePaint, OnFramePainted, OnLoopStart, OnPaintEnd;
  std::uint32_t BackdropColor = 0x1FFFFFFF;  // clNone

  // Used by the painter.
  gif::TGIFCompositor& Compositor() const;
  void FramePainted() const;
  void PainterEnded(TGIFPainter* painter);

 private:
  void EnsureStill() const;
  void FramesChanged();  // frames added: the composed picture is made again

  mutable std::unique_ptr<gif::TGIFCompositor> compositor_;
  mutable std::unique_ptr<TGIFPainter> painter_;
  mutable bool still_painted_ = false;
  mutable bool played_ = false;   // a painter has run: Draw does not start another
  mutable bool drawing_ = false;  // re-entry guard
  std::unique_ptr<TGIFPainter> ended_;  // a painter that ended inside its own call, freed later
};

// The unit start (program start-up, tests, bench): registers TGIFImage for "gif" ("GIF Image")
// and reads whether the screen is a palette device. Calling it again registers it again.
void RegisterGIFImage();

}  // namespace kavelin

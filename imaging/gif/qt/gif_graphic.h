// TGIFImage: the GIF picture class of the picture registry ("gif", "GIF Image"), and
// TGIFPainter, which plays an animation on the GUI thread.
//
// The image composes its frames at the logical screen's size into a bitmap of its own
// (transparent where no frame has painted); Draw stretches that bitmap into the target, painting
// only the part the painter's clip shows. An animated image starts one painter on its first Draw
// (the draw painter); zooming, fitting or resizing draws the same bitmap again and neither
// restarts the animation nor adds a painter. Every new frame reaches the picture's holder
// through OnChange. The bitmap and its first frame are made by the load, so that a picture
// loaded on a worker thread costs the GUI thread nothing at its first paint.
//
// Paint starts further painters, each with a target of its own: a widget (the frames show in a
// child widget placed over the rectangle, which keeps the last frame when the painter ends) or a
// bitmap (the painter draws each frame into the rectangle of a bitmap it shares with the caller,
// over what that rectangle showed when it started). All painters of an image sit in one locked
// list that PaintStart, PaintPause, PaintResume, PaintRestart and PaintStop walk.
#pragma once

#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"
#include "imaging/gif/gif_optimize.h"
#include "platform/qt/graphics.h"

namespace kavelin {

class TGIFImage;
class TGIFPaintSurface;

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

// The priority setting of asynchronous painters. Every painter runs on the GUI thread's event
// loop, so the value is kept and handed on (image to painter, copied by Assign) but changes no
// scheduling.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The unit setting a new image takes its painters' priority from.
inline TThreadPriority GIFImageDefaultThreadPriority = tpNormal;

// Where a painter shows its frames. Neither a widget nor a bitmap: the image's own bitmap (the
// draw painter).
struct TGIFPaintTarget {
  QPointer<QWidget> widget;
  std::shared_ptr<QImage> bitmap;
  QRect rect;
};

// Plays the frames of one image onto its target. With goAsync it runs from a single-shot timer on
// the GUI thread; without, Execute runs the whole animation inline, pumping the event queue while
// it waits, until its end or until the application is told to quit. Frames without image data are passed over (their looping extension still counts); a
// loop that paints nothing ends the play.
class TGIFPainter {
 public:
  using Event = std::function<void(TGIFPainter&)>;

  // `reference`, when given, points to this painter while it lives.
  TGIFPainter(TGIFImage& image, gif::TGIFDrawOptions options, TGIFPaintTarget target = {},
              TGIFPainter** reference = nullptr);
  ~TGIFPainter();
  TGIFPainter(const TGIFPainter&) = delete;
  TGIFPainter& operator=(const TGIFPainter&) = delete;

  // With goAsync: the first start paints the first frame now and arms the timer for the next; a
  // suspended painter resumes. Without goAsync nothing: the image runs it through Execute.
  void Start();
  // Plays from the first frame: with goAsync up to the first wait, without to the end.
  void Execute();
  // Ends the painting: no frame, event or OnChange follows.
  void Stop();
  void Restart();
  // Holds the painter where it is (the rest of a wait is kept) until Resume.
  void Suspend();
  void Resume();
  bool Suspended() const { return suspended_; }
  void SetAnimationSpeed(int speed);  // 0..1000 percent; 0 holds the frame on show
  int AnimationSpeed() const { return speed_; }
  TThreadPriority ThreadPriority() const { return priority_; }
  void SetThreadPriority(TThreadPriority priority) { priority_ = priority; }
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
  friend class TGIFImage;
  enum class State { BeginPass, LoopStart, Frame, AfterWait, LoopEnd, PassEnd, Done };
  void Run();   // runs states until a wait or the end
  void Wake();  // the wake-up: stop the timer, step now
  void OnTimer();
  void Arm(int milliseconds);
  // Returns the wait before the next frame in ms; -1 for the endless wait of speed 0.
  std::int64_t ComputeWait();
  // The looping extension of the active frame, when this pass has seen none yet.
  void TakeLoop(const gif::TGIFSubImage& frame);
  void PaintActive();
  // Shows the composed frame on a widget or bitmap target; false when the widget has gone.
  bool Show();
  gif::TGIFCompositor& Compositor();
  void Fire(const Event& event);
  void Finish();
  bool Has(gif::TGIFDrawOption o) const { return (options_ & gif::Opt(o)) != 0; }

  TGIFImage* image_;
  gif::TGIFDrawOptions options_;
  TGIFPaintTarget target_;
  bool widget_target_ = false;  // the target was a widget (which may have gone since)
  TGIFPainter** reference_;
  TGIFClock clock_;
  std::unique_ptr<TGIFPainterTimer> timer_;
  std::unique_ptr<gif::TGIFCompositor> compositor_;  // for a target of its own
  QImage background_;                                 // what the bitmap target showed under rect
  QPointer<TGIFPaintSurface> surface_;
  int speed_;
  TThreadPriority priority_ = tpNormal;
  State state_ = State::BeginPass;
  int active_ = -1;
  bool began_ = false;
  bool restart_ = true;
  bool terminated_ = false;
  bool finished_ = false;
  bool started_ = false;
  bool suspended_ = false;
  bool wake_pending_ = false;  // a wake-up that came while suspended
  bool running_ = false;       // inside Run (re-entry guard)
  int calls_ = 0;              // Run frames on the stack: the painter cannot be freed meanwhile
  bool orphaned_ = false;      // its image has gone: it frees itself when its last call returns
  int loops_left_ = 1;
  int loop_start_ = 0;
  bool loop_seen_ = false;
  bool painted_in_loop_ = false;
  std::int64_t delay_ = 0;
  std::uint8_t previous_disposal_ = gif::dmNoDisposal;
  std::int64_t last_time_ = 0;
  std::int64_t lag_ = 0;
  int pending_wait_ = -1;
  std::int64_t armed_at_ = 0;
  int remaining_ = -1;  // of a wait interrupted by Suspend
};

class TGIFImage : public TGraphic, public gif::TGIFImageCore {
 public:
  TGIFImage();
  ~TGIFImage() override;

  // Regular files only; a file the reader refuses throws EInvalidGraphic with the reader's text.
  void LoadFromFile(const QString& path) override;
  void LoadFromBytes(const QByteArray& bytes);
  // A picture among the program's resources (":/name"); a missing one throws EInvalidGraphic.
  void LoadFromResourceName(const QString& name);
  int Width() const override { return TGIFImageCore::Width(); }
  int Height() const override { return TGIFImageCore::Height(); }
  void Draw(QPainter& painter, const QRectF& target) const override;
  // The frame on show, at the logical screen's size (transparent where nothing was painted); of
  // a screen too large for its data, only the part its frames cover (gif::TGIFCompositor).
  QImage ToImage() const override;
  void StopAnimation() override { PaintStop(); }
  void Clear() override;
  void Changed() override {
    PaintStop();
    FramesChanged();
  }
  // Some frame holds image data: there is something to show.
  bool HasPicture() const;
  // The composed bitmap and its first frame are there (made by the load).
  bool CanvasReady() const { return compositor_ != nullptr && still_painted_; }

  // True only for this very object.
  bool Equals(const TGraphic& graphic) const { return &graphic == this; }
  gif::TGIFGlobalColorMap& GetColorMap() { return Header.ColorMap; }
  bool GetAnimate() const { return (DrawOptions & gif::Opt(gif::goAnimate)) != 0; }
  void SetAnimate(bool on);
  void SetAnimationSpeed(int speed);
  // A new set stops the draw painter; the next Draw plays with the new options.
  void SetDrawOptions(gif::TGIFDrawOptions options);

  // A painter on its own target: created, listed, given the image's painter events. With goAsync
  // it is returned not yet started; without, it plays to its end here and nullptr is returned.
  // Nothing (nullptr) for an empty image or an empty rectangle. `reference` is set to the painter
  // while it lives.
  TGIFPainter* InternalPaint(TGIFPainter** reference, TGIFPaintTarget target, gif::TGIFDrawOptions options);
  // InternalPaint, then starts the painter.
  TGIFPainter* Paint(QWidget* widget, const QRect& rect, gif::TGIFDrawOptions options);
  TGIFPainter* Paint(std::shared_ptr<QImage> bitmap, const QRect& rect, gif::TGIFDrawOptions options);
  void PaintStart();
  void PaintPause();
  void PaintResume();
  // Every painter plays again from its first frame.
  void PaintRestart();
  // Stops every painter; a later Draw does not start the animation again.
  void PaintStop();
  // Stops the draw painter only.
  void StopDraw();
  TGIFPainter* DrawPainter() const { return draw_painter_; }
  // The painters at work, in the order they were made.
  std::vector<TGIFPainter*> Painters() const;

  // Appends a frame made from a picture (reduced by ColorReduction when it has more than 256
  // colours), or a frame of this image itself; returns its index. A frame made for another image
  // throws "Object type not supported for operation".
  int Add(const QImage& picture);
  int Add(const TGraphic& graphic);
  int Add(std::unique_ptr<gif::TGIFSubImage> frame);
  // Becomes a copy: of another TGIFImage with its header, frames, options, thread priority,
  // backdrop colour and events (its progress and warning events report the copy); of any other
  // graphic as one frame.
  void Assign(const TGraphic& source);

  // Stop every painter first; Optimize reports "Optimizing..." progress.
  void Optimize(unsigned options, gif::TColorReduction reduction = gif::rmNone,
                gif::TDitherMode dither = gif::dmNearest, int bits = 8);
  void OptimizeColorMap();

  // Clipboard: image/gif data and the frame on show as the MIME data's image.
  std::unique_ptr<QMimeData> SaveToClipboardFormat();
  // Reads image/gif data, else a bitmap as one frame; anything else throws "Unsupported
  // clipboard format".
  void LoadFromClipboardFormat(const QMimeData& data);

  // Injectable for tests: the painters' clock and timer.
  TGIFClock Clock;
  std::function<std::unique_ptr<TGIFPainterTimer>()> NewTimer;
  // Copied into each new painter.
  TGIFPainter::Event OnPaintBegin, OnFramePaint, OnFramePainted, OnLoopStart, OnPaintEnd;
  // The colour a disposal restores when transparency is off (0x00BBGGRR), or clNone.
  gif::TColor BackdropColor = gif::clNone;
  TThreadPriority ThreadPriority = GIFImageDefaultThreadPriority;

  // Used by the painter.
  gif::TGIFCompositor& Compositor() const;
  void FramePainted() const;
  void PainterEnded(TGIFPainter* painter);

 private:
  // Makes the composed bitmap with the first frame that holds image data (the load does it).
  void EnsureStill() const;
  void FramesChanged();  // another picture: composed again, played again by the next Draw
  void FreeEnded();      // frees the painters that have ended and are off the stack
  void RunInline(TGIFPainter* painter);  // plays a painter without goAsync to its end, frees it
  TGIFPainter* NewPainter(TGIFPainter** reference, TGIFPaintTarget target, gif::TGIFDrawOptions options);

  mutable std::unique_ptr<gif::TGIFCompositor> compositor_;
  mutable bool still_painted_ = false;
  mutable bool played_ = false;   // the draw painter has run: Draw does not start another
  mutable bool drawing_ = false;  // re-entry guard
  // The painter list and its lock (re-entrant: a painter's end takes it inside a walk).
  mutable std::recursive_mutex painters_lock_;
  std::vector<std::unique_ptr<TGIFPainter>> painters_;
  mutable TGIFPainter* draw_painter_ = nullptr;
  std::vector<std::unique_ptr<TGIFPainter>> ended_;  // ended inside their own call, freed later
};

// The compositor's canvas as an image (its pixels, not a copy) and the part of the screen it covers.
QImage ComposedImage(const gif::TGIFCompositor& compositor);
QRect ComposedBox(const gif::TGIFCompositor& compositor);

// Draws a composed frame: `target` shows the logical screen (`screen`) stretched, or with `tile`
// unstretched from its top-left, stepping by the screen's size; `composed` covers `box` of the
// screen and the rest is transparent. Only the part inside the painter's clip is drawn.
void DrawComposed(QPainter& painter, const QImage& composed, const QRect& box, QSize screen, const QRectF& target,
                  bool tile);

// The unit start (program start-up, tests, bench): registers TGIFImage for "gif" ("GIF Image")
// and reads whether the screen is a palette device. Calling it again registers it again.
void RegisterGIFImage();

}  // namespace kavelin

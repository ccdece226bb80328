// The animation painter on a fake clock and timer: frame waits, speeds, loop counts, stopping,
// and TGIFImage as the picture registry's graphic for ".gif".
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <future>
#include <sys/stat.h>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/gif_optimize.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin {
namespace {

using namespace gif;
using test::GifBuilder;

std::vector<std::pair<int, int>> Plain(const std::vector<int>& pixels) { return test::PlainCodes(pixels); }

class FakeTimer;

// The timers made and the waits they were armed with. A timer leaves the list when its painter
// frees it, which may be after the rig has gone.
struct TimerLog {
  std::vector<int> waits;
  std::vector<FakeTimer*> timers;  // one per painter, in the order they were made; null once freed
  FakeTimer* last = nullptr;       // the last one made, while it lives
};

class FakeTimer : public TGIFPainterTimer {
 public:
  explicit FakeTimer(const std::shared_ptr<TimerLog>& log) : log_(log) {}
  ~FakeTimer() override {
    if (auto log = log_.lock()) {
      std::replace(log->timers.begin(), log->timers.end(), this, static_cast<FakeTimer*>(nullptr));
      if (log->last == this) log->last = nullptr;
    }
  }
  void Start(int ms) override {
    active_ = true;
    if (auto log = log_.lock()) log->waits.push_back(ms);
  }
  void Stop() override { active_ = false; }
  bool Active() const override { return active_; }
  void Fire() {
    active_ = false;
    if (OnTimeout) OnTimeout();
  }

 private:
  std::weak_ptr<TimerLog> log_;
  bool active_ = false;
};

// An image on a fake clock; every frame painted is noted by its index.
struct Rig {
  std::shared_ptr<TimerLog> log = std::make_shared<TimerLog>();
  std::int64_t now = 1000;
  std::vector<int>& waits = log->waits;
  FakeTimer*& timer = log->last;
  std::vector<FakeTimer*>& timers = log->timers;
  std::vector<int> painted;
  std::vector<std::string> events;
  std::vector<std::string> errors;
  TGIFImage image;  // the last member: it goes first, before what its painters report to

  explicit Rig(const std::vector<std::uint8_t>& bytes, TGIFDrawOptions options = kDefaultDrawOptions) {
    image.Clock = [this] { return now; };
    image.NewTimer = [this] {
      auto t = std::make_unique<FakeTimer>(log);
      timer = t.get();
      timers.push_back(timer);
      return t;
    };
    image.OnFramePainted = [this](TGIFPainter& p) { painted.push_back(p.ActiveImage()); };
    image.OnLoopStart = [this](TGIFPainter&) { events.push_back("loop"); };
    image.OnPaintEnd = [this](TGIFPainter&) { events.push_back("end"); };
    image.OnWarning = [this](const void*, TGIFSeverity s, const std::string& m) {
      if (s == gsError) errors.push_back(m);
    };
    image.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    image.DrawOptions = options;
  }
  void Draw(QRectF rect = QRectF(0, 0, 20, 10)) {
    QImage canvas(200, 100, QImage::Format_ARGB32);
    QPainter p(&canvas);
    image.Draw(p, rect);
  }
  // Lets the armed wait pass (plus `late` ms) and fires the timer.
  void Tick(int late = 0) {
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(timer->Active());
    now += waits.back() + late;
    timer->Fire();
  }
};

// Three frames with delays 10, 0 and 2 and a loop extension (count `loops`) on frame `loop_at`.
std::vector<std::uint8_t> ThreeFrames(int loops = 0, int loop_at = 0, bool with_loop = true) {
  GifBuilder b;
  b.Header(2, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  const int delays[] = {10, 0, 2};
  for (int i = 0; i < 3; ++i) {
    if (with_loop && i == loop_at) b.Loop(loops);
    b.Control(1, delays[i]).Image(0, 0, 2, 1, 2, Plain({i + 1, i + 1}));
  }
  b.Trailer();
  return b.Bytes();
}

TEST(GifPainter, WaitsOfTheDelaysWithTheOverrunHalved) {
  Rig r(ThreeFrames());
  r.Draw();
  ASSERT_NE(r.image.DrawPainter(), nullptr);
  EXPECT_EQ(r.painted, (std::vector<int>{0}));
  EXPECT_EQ(r.waits, (std::vector<int>{120}));
  r.Tick();
  EXPECT_EQ(r.waits.back(), 120);  // delay 0: the default 10 units
  r.Tick(20);                      // 20 ms late: the next wait is 10 ms shorter
  EXPECT_EQ(r.waits.back(), 36 - 10);
  r.Tick();
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(r.events, (std::vector<std::string>{"loop"}));
}

TEST(GifPainter, SpeedScalesTheWaitsAndZeroHoldsTheFrame) {
  Rig r(ThreeFrames());
  r.image.SetAnimationSpeed(200);
  r.Draw();
  r.Tick();
  r.Tick();
  EXPECT_EQ(r.waits, (std::vector<int>{60, 60, 18}));

  r.image.SetAnimationSpeed(0);  // wakes the painter: the next frame now, then no timer
  EXPECT_EQ(r.painted.back(), 0);
  EXPECT_FALSE(r.timer->Active());
  const std::size_t held = r.painted.size();
  r.now += 100000;
  EXPECT_EQ(r.painted.size(), held);
  r.image.SetAnimationSpeed(100);
  EXPECT_EQ(r.painted.size(), held + 1);
  EXPECT_TRUE(r.timer->Active());
}

TEST(GifPainter, SpeedIsClampedAndReductionBitsChecked) {
  Rig r(ThreeFrames());
  r.image.SetAnimationSpeed(-5);
  EXPECT_EQ(r.image.AnimationSpeed, 0);
  r.image.SetAnimationSpeed(5000);
  EXPECT_EQ(r.image.AnimationSpeed, 1000);
  EXPECT_THROW(r.image.SetReductionBits(2), GIFException);
  r.image.SetReductionBits(3);
  r.image.SetReductionBits(8);
  EXPECT_EQ(r.image.ReductionBits, 8);
}

struct LoopCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<int> painted;  // until the painter ends (or 12 frames)
  bool ends;
};

TEST(GifPainter, LoopCounts) {
  const LoopCase cases[] = {
      {"count 3 plays 3 times", ThreeFrames(3), {0, 1, 2, 0, 1, 2, 0, 1, 2}, true},
      {"no extension plays once", ThreeFrames(0, 0, false), {0, 1, 2}, true},
      {"count 0 plays for ever", ThreeFrames(0), {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, false},
      {"extension on frame 2 starts later loops there", ThreeFrames(0, 1), {0, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, false},
  };
  for (const auto& c : cases) {
    Rig r(c.bytes);
    r.Draw();
    while (r.painted.size() < 12 && r.timer && r.timer->Active()) r.Tick();
    EXPECT_EQ(r.painted, c.painted) << c.name;
    EXPECT_EQ(r.image.DrawPainter() == nullptr, c.ends) << c.name;
    if (c.ends) {
      EXPECT_EQ(r.events.back(), "end") << c.name;
      // The last frame stays on show; drawing again does not start the animation again.
      const QImage shown = r.image.ToImage();
      EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 255)) << c.name;
      r.Draw(QRectF(0, 0, 40, 20));
      EXPECT_EQ(r.image.DrawPainter(), nullptr) << c.name;
    }
  }
}

TEST(GifPainter, StopDuringAWaitEndsAtOnce) {
  Rig r(ThreeFrames());
  int changes = 0;
  r.image.OnChange = [&] { ++changes; };
  r.Draw();
  r.Tick();
  const int before = changes;
  r.image.StopAnimation();
  EXPECT_TRUE(r.timer == nullptr || !r.timer->Active());
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(r.events, std::vector<std::string>{});  // no end event after a stop
}

TEST(GifPainter, RedrawsNeitherRestartNorAddAPainter) {
  Rig r(ThreeFrames());
  r.Draw(QRectF(0, 0, 20, 10));
  TGIFPainter* painter = r.image.DrawPainter();
  r.Tick();
  r.Draw(QRectF(5, 5, 80, 40));  // zoomed
  r.Draw(QRectF(0, 0, 10, 5));   // fitted smaller
  EXPECT_EQ(r.image.DrawPainter(), painter);
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1}));
  r.Tick();
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1, 2}));
}

TEST(GifPainter, OneFrameIsDrawnWithoutAPainter) {
  GifBuilder b;
  b.Header(2, 1, {0, 0xFF0000, 0x00FF00, 0x0000FF}).Loop(0).Control(0, 10).Image(0, 0, 2, 1, 2, Plain({2, 3})).Trailer();
  Rig r(b.Bytes());
  r.Draw();
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
  EXPECT_EQ(r.image.ToImage().pixel(1, 0), qRgb(0, 0, 255));
}

TEST(GifPainter, AFailureEndsThePainterAndIsReported) {
  Rig r(ThreeFrames());
  r.image.OnFramePaint = [](TGIFPainter& p) {
    if (p.ActiveImage() == 1) throw std::runtime_error("handler failed");
  };
  r.Draw();
  r.Tick();  // must not throw out of the timer
  EXPECT_EQ(r.errors, std::vector<std::string>{"handler failed"});
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
}

TEST(GifPainter, InlinePainterPlaysOnceOnTheCallersThread) {
  // Without goAsync: a loop count of 0 plays once, each wait slept (on the fake clock).
  Rig r(ThreeFrames(0), kDefaultDrawOptions & ~Opt(goAsync));
  std::vector<int> slept;
  r.image.OnPaintBegin = [&](TGIFPainter& p) {
    p.Sleep = [&](int ms) {
      slept.push_back(ms);
      r.now += ms;
    };
  };
  r.Draw();
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.events, (std::vector<std::string>{"end"}));
  int total = 0;
  for (int s : slept) total += s;
  // An inline painter starts with a wait of one unit (12 ms), then 120 ms before frames 2 and 3.
  EXPECT_EQ(total, 12 + 120 + 120);
}

// The application told to quit (quit, or exit with a code) while an inline painter plays a
// looping animation (Draw without goAsync): the painter ends at its next wait, Draw returns and
// the application's loop ends with that code. A painter that missed the quit is stopped after many
// more frames, so that the test ends either way.
TEST(GifPainter, AnInlinePainterEndsWhenTheApplicationQuits) {
  for (const int code : {0, 3}) {
    Rig r(ThreeFrames(0), (kDefaultDrawOptions & ~Opt(goAsync)) | Opt(goLoopContinously));
    r.image.OnPaintBegin = [&](TGIFPainter& p) { p.Sleep = [&](int ms) { r.now += ms; }; };
    int painted = 0;
    int after_quit = 0;
    r.image.OnFramePainted = [&](TGIFPainter& p) {
      if (++painted == 4) {
        if (code == 0) {
          QCoreApplication::quit();
        } else {
          QCoreApplication::exit(code);
        }
      }
      if (painted > 4 && ++after_quit == 100) p.Stop();
    };
    bool drawn = false;
    QTimer::singleShot(0, [&] {
      r.Draw();
      drawn = true;
    });
    EXPECT_EQ(QCoreApplication::exec(), code);
    EXPECT_TRUE(drawn);
    EXPECT_EQ(after_quit, 0) << "frames painted after the quit";
    EXPECT_EQ(r.image.DrawPainter(), nullptr);
  }
  // The next play is not cut short: the quit was for that loop.
  Rig again(ThreeFrames(0), kDefaultDrawOptions & ~Opt(goAsync));
  again.image.OnPaintBegin = [&](TGIFPainter& p) { p.Sleep = [&](int ms) { again.now += ms; }; };
  again.Draw();
  EXPECT_EQ(again.painted, (std::vector<int>{0, 1, 2}));
}

TEST(GifImage, ThroughThePictureRegistry) {
  RegisterGIFImage();
  test::TempDir dir;
  const auto path = dir / "three.gif";
  const auto bytes = ThreeFrames();
  test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  TPicture picture;
  picture.LoadFromFile(QString::fromStdString(path.string()));
  ASSERT_NE(dynamic_cast<TGIFImage*>(picture.Graphic()), nullptr);
  EXPECT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Height(), 1);

  // Damaged files, folders and FIFOs: EInvalidGraphic, with the reader's own text.
  const auto cut = dir / "cut.gif";
  test::WriteFile(cut, std::string(bytes.begin(), bytes.begin() + 20));
  try {
    picture.LoadFromFile(QString::fromStdString(cut.string()));
    ADD_FAILURE() << "a cut header loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), sOutOfData);
  }
  const auto fifo = dir / "pipe.gif";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(picture.LoadFromFile(QString::fromStdString(fifo.string())), EInvalidGraphic);
  std::filesystem::create_directory(dir / "folder.gif");
  EXPECT_THROW(picture.LoadFromFile(QString::fromStdString((dir / "folder.gif").string())), EInvalidGraphic);
}

TEST(GifImage, Clipboard) {
  Rig r(ThreeFrames(3));
  const auto data = r.image.SaveToClipboardFormat();
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("image/gif"));
  EXPECT_TRUE(data->hasImage());
  TGIFImage copy;
  copy.LoadFromClipboardFormat(*data);
  ASSERT_EQ(copy.Images.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.Images[i]->Data, r.image.Images[i]->Data);

  QMimeData text;
  text.setText("not a picture");
  try {
    copy.LoadFromClipboardFormat(text);
    ADD_FAILURE() << "text pasted";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), sUnsupportedClipboard);
  }
}

// Runs `work` on a thread of its own; one still running after `limit` has hung, which ends the
// test program (such a thread cannot be stopped).
void WithinTimeLimit(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "hung: still running after %lld s\n", static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

// Frames holding only extensions: a zero byte stands where each one's image data would start.
std::vector<std::uint8_t> NoImageData() {
  GifBuilder b;
  b.Header(2, 1, {0x000000, 0xFF0000});
  b.Loop(0).Control(1, 10).Raw({0});
  b.Control(1, 10).Raw({0});
  b.Trailer();
  return b.Bytes();
}

// The first frame holds no image data; two pictures follow.
std::vector<std::uint8_t> EmptyFirstFrame() {
  GifBuilder b;
  b.Header(2, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  b.Loop(0).Control(1, 10).Raw({0});
  b.Control(1, 10).Image(0, 0, 2, 1, 2, Plain({1, 1}));
  b.Control(1, 10).Image(0, 0, 2, 1, 2, Plain({2, 2}));
  b.Trailer();
  return b.Bytes();
}

TEST(GifPainter, ALoopThatPaintsNothingEndsInsteadOfSpinning) {
  const TGIFDrawOptions endless = kDefaultDrawOptions | Opt(goLoopContinously);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TGIFDrawOptions options;
    std::vector<int> painted;
    bool ends;
  } cases[] = {
      {"no frame holds image data", NoImageData(), endless, {}, true},
      {"no frame holds image data, inline", NoImageData(), endless & ~Opt(goAsync), {}, true},
      {"the frame the loop starts at holds none", EmptyFirstFrame(), endless, {1, 2, 1, 2, 1, 2}, false},
  };
  for (const auto& c : cases) {
    Rig r(c.bytes, c.options);
    WithinTimeLimit([&] {
      r.Draw();
      while (r.painted.size() < 6 && r.timer && r.timer->Active()) r.Tick();
    });
    EXPECT_EQ(r.painted, c.painted) << c.name;
    EXPECT_EQ(r.image.DrawPainter() == nullptr, c.ends) << c.name;
    if (c.ends) {
      EXPECT_EQ(r.events, std::vector<std::string>{"end"}) << c.name;
    }
  }
}

test::Rgba ToRgba(const QImage& image) {
  test::Rgba out{image.width(), image.height(), {}};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      out.pixels.insert(out.pixels.end(), {static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                           static_cast<std::uint8_t>(qBlue(p)), static_cast<std::uint8_t>(qAlpha(p))});
    }
  }
  return out;
}

TEST(GifPainter, AFrameWithoutImageDataIsPassedOverAsConvertDoes) {
  KAVELIN_REQUIRE_TOOL("convert");
  test::TempDir dir;
  const auto damaged = test::WithStrayByte(test::Bytes(test::ReadFile(test::Fixture("gif/pil_loop3.gif"))), 2);
  const auto path = dir / "stray.gif";
  test::WriteFile(path, std::string(damaged.begin(), damaged.end()));
  const auto im = test::ImageMagickFrames(path);
  ASSERT_EQ(im.size(), 5u) << "convert steps over the stray byte";

  Rig r(damaged);
  ASSERT_EQ(r.image.Images.size(), 6u);
  EXPECT_TRUE(r.image.Images[2]->Empty());
  std::vector<QImage> shown;
  r.image.OnFramePainted = [&](TGIFPainter& p) {
    r.painted.push_back(p.ActiveImage());
    shown.push_back(r.image.ToImage());
  };
  r.Draw();
  while (r.painted.size() < 6 && r.timer && r.timer->Active()) r.Tick();
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1, 3, 4, 5, 0}));
  for (std::size_t i = 0; i < std::min<std::size_t>(5, shown.size()); ++i) {
    EXPECT_EQ(test::Differences(ToRgba(shown[i]), im[i]), 0u) << "frame " << i << " against convert -coalesce";
  }
}

// A screen of 2 x 1 pixels: a red frame over both (disposal 2, so its area goes back to what
// lay beneath), then a green one over the right pixel only.
std::vector<std::uint8_t> RedThenGreenOnTheRight() {
  GifBuilder b;
  b.Header(2, 1, {0x112233, 0xFF0000, 0x00FF00, 0x0000FF}).Loop(0);
  b.Control(2, 10).Image(0, 0, 2, 1, 2, Plain({1, 1}));
  b.Control(1, 10).Image(1, 0, 1, 1, 2, Plain({2}));
  b.Trailer();
  return b.Bytes();
}

TEST(GifPainters, OnAWidgetOrABitmapEachFrameShowsOverWhatTheRectangleShowed) {
  const QRgb grey = qRgb(128, 128, 128);
  for (const bool on_widget : {false, true}) {
    Rig r(RedThenGreenOnTheRight());
    QWidget widget;
    widget.resize(40, 20);
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(grey));
    widget.setPalette(palette);
    widget.show();
    auto bitmap = std::make_shared<QImage>(40, 20, QImage::Format_ARGB32);
    bitmap->fill(grey);
    const QRect rect(10, 5, 20, 10);  // each pixel of the picture is 10 x 10
    TGIFPainter* p = on_widget ? r.image.Paint(&widget, rect, kDefaultDrawOptions)
                               : r.image.Paint(bitmap, rect, kDefaultDrawOptions);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(r.image.DrawPainter(), nullptr) << "Paint is not Draw";
    const auto shown = [&] { return on_widget ? widget.grab().toImage().convertToFormat(QImage::Format_ARGB32) : *bitmap; };
    const char* name = on_widget ? "widget" : "bitmap";
    EXPECT_EQ(shown().pixel(12, 7), qRgb(255, 0, 0)) << name;
    EXPECT_EQ(shown().pixel(25, 12), qRgb(255, 0, 0)) << name;
    EXPECT_EQ(shown().pixel(5, 7), grey) << name;
    r.Tick();
    EXPECT_EQ(shown().pixel(12, 7), grey) << name << ": the disposed area shows what lay beneath";
    EXPECT_EQ(shown().pixel(25, 12), qRgb(0, 255, 0)) << name;
    EXPECT_EQ(shown().pixel(35, 7), grey) << name;
    EXPECT_EQ(r.painted, (std::vector<int>{0, 1})) << name;
  }
}

// A screen far larger than its frames (8,192 x 4,096) is composed over the frames only; every
// target shows them where the screen has them: red at (4,000, 2,000), green beside it.
TEST(GifPainters, AScreenFarLargerThanItsFramesShowsThemInPlaceOnEveryTarget) {
  GifBuilder b;
  b.Header(8192, 4096, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}).Loop(0);
  b.Control(1, 10).Image(4000, 2000, 100, 100, 2, Plain(std::vector<int>(10000, 1)));
  b.Control(1, 10).Image(4100, 2000, 100, 100, 2, Plain(std::vector<int>(10000, 2)));
  b.Trailer();
  const QRgb grey = qRgb(128, 128, 128);
  const QRect rect(0, 0, 819, 410);  // a tenth of the screen
  for (const char* target : {"draw", "bitmap", "widget"}) {
    Rig r(b.Bytes());
    EXPECT_EQ(r.image.Compositor().Width(), 200) << target;
    EXPECT_EQ(r.image.Compositor().Height(), 100) << target;
    QWidget widget;
    widget.resize(rect.size());
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor(grey));
    widget.setPalette(palette);
    widget.show();
    auto bitmap = std::make_shared<QImage>(rect.size(), QImage::Format_ARGB32);
    bitmap->fill(grey);
    const std::string name = target;
    if (name == "bitmap") {
      ASSERT_NE(r.image.Paint(bitmap, rect, kDefaultDrawOptions), nullptr);
    } else if (name == "widget") {
      ASSERT_NE(r.image.Paint(&widget, rect, kDefaultDrawOptions), nullptr);
    }
    const auto shown = [&] {
      if (name == "widget") return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
      if (name == "bitmap") return *bitmap;
      QPainter painter(bitmap.get());
      r.image.Draw(painter, QRectF(rect));
      return *bitmap;
    };
    EXPECT_EQ(shown().pixel(405, 205), qRgb(255, 0, 0)) << target;
    EXPECT_EQ(shown().pixel(100, 100), grey) << target;
    EXPECT_EQ(shown().pixel(415, 205), grey) << target;  // the green frame is still to come
  }
}

TEST(GifPainters, AWidgetThatGoesEndsItsPainter) {
  Rig r(ThreeFrames());
  auto widget = std::make_unique<QWidget>();
  widget->resize(20, 10);
  TGIFPainter* p = r.image.Paint(widget.get(), QRect(0, 0, 20, 10), kDefaultDrawOptions);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.image.Painters(), std::vector<TGIFPainter*>{p});
  widget.reset();
  r.Tick();
  EXPECT_TRUE(r.image.Painters().empty());
  EXPECT_EQ(r.painted, std::vector<int>{0});
}

TEST(GifPainters, TheListIsPausedResumedRestartedAndStoppedWhole) {
  Rig r(ThreeFrames());
  auto bitmap = std::make_shared<QImage>(20, 10, QImage::Format_ARGB32);
  bitmap->fill(Qt::white);
  QWidget widget;
  widget.resize(20, 10);
  r.Draw();
  TGIFPainter* drawn = r.image.DrawPainter();
  TGIFPainter* a = r.image.Paint(bitmap, QRect(0, 0, 20, 10), kDefaultDrawOptions);
  TGIFPainter* b = r.image.Paint(&widget, QRect(0, 0, 20, 10), kDefaultDrawOptions);
  ASSERT_EQ(r.timers.size(), 3u);
  EXPECT_EQ(r.image.Painters(), (std::vector<TGIFPainter*>{drawn, a, b}));
  EXPECT_EQ(r.painted, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(r.waits, (std::vector<int>{120, 120, 120}));

  // Paused 50 ms into the wait: nothing moves, however long; resumed, the rest of the wait.
  r.now += 50;
  r.image.PaintPause();
  for (TGIFPainter* p : r.image.Painters()) EXPECT_TRUE(p->Suspended());
  for (FakeTimer* t : r.timers) EXPECT_FALSE(t->Active());
  r.now += 10000;
  r.image.SetAnimationSpeed(50);  // wakes the draw painter, but only once it resumes
  EXPECT_EQ(r.painted.size(), 3u);
  r.image.PaintResume();
  EXPECT_EQ(r.painted, (std::vector<int>{0, 0, 0, 1}));  // the draw painter's wake-up came now
  // Its next wait at half speed; the others go on with the rest of theirs.
  EXPECT_EQ(std::vector<int>(r.waits.end() - 3, r.waits.end()), (std::vector<int>{240, 70, 70}));
  for (FakeTimer* t : r.timers) EXPECT_TRUE(t->Active());

  // Restarted: each plays from its first frame at once.
  r.image.PaintRestart();
  EXPECT_EQ(std::vector<int>(r.painted.end() - 3, r.painted.end()), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(r.image.Painters().size(), 3u);

  // Stopped: the list empties, no painter wakes again.
  r.image.PaintStop();
  EXPECT_TRUE(r.image.Painters().empty());
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
  for (FakeTimer* t : r.timers) EXPECT_TRUE(t == nullptr || !t->Active());
  r.Draw();
  EXPECT_EQ(r.image.DrawPainter(), nullptr) << "a stopped animation is not started again by a redraw";
}

TEST(GifPainters, AnImageFreedByItsOwnPaintersEventLeavesNothingBehind) {
  auto rig = std::make_unique<Rig>(ThreeFrames());
  auto bitmap = std::make_shared<QImage>(20, 10, QImage::Format_ARGB32);
  bitmap->fill(Qt::white);
  rig->Draw();
  TGIFPainter* other = rig->image.Paint(bitmap, QRect(0, 0, 20, 10), kDefaultDrawOptions);
  ASSERT_NE(other, nullptr);
  FakeTimer* timer = rig->timers.back();
  int painted = 0;
  rig->image.OnFramePainted = nullptr;
  other->OnFramePainted = [&](TGIFPainter&) {
    ++painted;
    rig.reset();  // the image and its painters go while this painter is in its own call
  };
  rig->now += 200;
  timer->Fire();
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(rig, nullptr);
  EXPECT_EQ(bitmap->pixel(15, 5), qRgb(0, 255, 0)) << "the frame painted before stays";
}

TEST(GifPainters, AnInlinePainterPlaysToTheEndAndLeavesTheLastFrame) {
  Rig r(ThreeFrames(0));
  r.image.OnPaintBegin = [&](TGIFPainter& p) { p.Sleep = [&](int ms) { r.now += ms; }; };
  auto bitmap = std::make_shared<QImage>(20, 10, QImage::Format_ARGB32);
  bitmap->fill(Qt::white);
  EXPECT_EQ(r.image.Paint(bitmap, QRect(0, 0, 20, 10), kDefaultDrawOptions & ~Opt(goAsync)), nullptr);
  EXPECT_EQ(r.painted, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(bitmap->pixel(15, 5), qRgb(0, 0, 255));
  EXPECT_TRUE(r.image.Painters().empty());
  // Nothing to paint: no painter.
  EXPECT_EQ(r.image.Paint(bitmap, QRect(), kDefaultDrawOptions), nullptr);
}

TEST(GifPainters, ThreadPriorityIsHandedToAsynchronousPainters) {
  EXPECT_EQ(TGIFImage().ThreadPriority, GIFImageDefaultThreadPriority);
  Rig r(ThreeFrames());
  r.image.ThreadPriority = tpLower;
  r.Draw();
  ASSERT_NE(r.image.DrawPainter(), nullptr);
  EXPECT_EQ(r.image.DrawPainter()->ThreadPriority(), tpLower);
}

TEST(GifImage, TheBackdropColourIsWhatADisposalRestoresWithoutTransparency) {
  const TGIFDrawOptions opaque = kDefaultDrawOptions & ~Opt(goTransparent);
  const struct {
    const char* name;
    TGIFDrawOptions options;
    TColor backdrop;
    QRgb left;  // the left pixel once frame 1 is on show
  } cases[] = {
      {"no backdrop: the screen's background colour", opaque, clNone, qRgb(0x11, 0x22, 0x33)},
      {"a backdrop (0x00BBGGRR)", opaque, 0x00FF8000, qRgb(0x00, 0x80, 0xFF)},
      {"with transparency the picture shows through", kDefaultDrawOptions, 0x00FF8000, qRgba(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    Rig r(RedThenGreenOnTheRight(), c.options);
    r.image.BackdropColor = c.backdrop;
    r.Draw();
    EXPECT_EQ(r.image.ToImage().pixel(0, 0), qRgb(255, 0, 0)) << c.name;
    r.Tick();
    EXPECT_EQ(r.image.ToImage().pixel(0, 0), c.left) << c.name;
    EXPECT_EQ(r.image.ToImage().pixel(1, 0), qRgb(0, 255, 0)) << c.name;
  }
}

class GreenGraphic : public TGraphic {
 public:
  void LoadFromFile(const QString&) override {}
  int Width() const override { return 3; }
  int Height() const override { return 2; }
  QImage ToImage() const override {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
  }
};

TEST(GifImage, AssignCopiesAnotherImageWithItsSettingsAndEvents) {
  Rig r(ThreeFrames(3));
  r.image.BackdropColor = 0x00FF00;
  r.image.ThreadPriority = tpHigher;
  r.image.DrawOptions = kDefaultDrawOptions | Opt(goClearOnLoop);
  std::vector<std::string> source_progress;
  r.image.OnProgress = [&](TProgressStage, int percent, const std::string& m) {
    source_progress.push_back(m + std::to_string(percent));
  };
  TGIFImage copy;
  std::vector<std::string> own_progress;
  copy.OnProgress = [&](TProgressStage, int, const std::string& m) { own_progress.push_back(m); };
  copy.Clock = r.image.Clock;
  copy.NewTimer = r.image.NewTimer;
  copy.Assign(r.image);

  ASSERT_EQ(copy.Images.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.Images[i]->Data, r.image.Images[i]->Data);
  EXPECT_EQ(copy.BackdropColor, 0x00FF00u);
  EXPECT_EQ(copy.ThreadPriority, tpHigher);
  EXPECT_EQ(copy.DrawOptions, r.image.DrawOptions);
  EXPECT_EQ(source_progress.front(), "Copying...0");
  EXPECT_EQ(source_progress.back(), "Copying...100");
  EXPECT_TRUE(own_progress.empty());
  copy.Progress(psStarting, 0, "after");
  EXPECT_EQ(own_progress, std::vector<std::string>{"after"}) << "the copy's own progress event is back";
  copy.Warning(&copy, gsError, "copied");
  EXPECT_EQ(r.errors, std::vector<std::string>{"copied"}) << "the warning event is copied";
  // The painter events came along: the copy's painter reports to the source's handlers.
  QImage canvas(10, 10, QImage::Format_ARGB32);
  QPainter painter(&canvas);
  copy.Draw(painter, QRectF(0, 0, 2, 1));
  EXPECT_EQ(r.painted, std::vector<int>{0});

  copy.Assign(copy);
  EXPECT_EQ(copy.Images.size(), 3u);
  // Any other graphic becomes one frame.
  copy.Assign(GreenGraphic());
  ASSERT_EQ(copy.Images.size(), 1u);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.ToImage().pixel(2, 1), qRgb(0, 255, 0));
}

TEST(GifImage, EqualsColorMapAnimateAndAddingFrames) {
  Rig r(ThreeFrames());
  TGIFImage other;
  EXPECT_TRUE(r.image.Equals(r.image));
  EXPECT_FALSE(r.image.Equals(other));
  EXPECT_EQ(&r.image.GetColorMap(), &r.image.Header.ColorMap);
  EXPECT_EQ(r.image.GetColorMap().Count(), 4);

  r.image.SetAnimate(false);
  EXPECT_FALSE(r.image.GetAnimate());
  r.Draw();
  EXPECT_EQ(r.image.DrawPainter(), nullptr) << "a still picture has no painter";
  EXPECT_EQ(r.image.ToImage().pixel(0, 0), qRgb(255, 0, 0));
  r.image.SetAnimate(true);
  r.Draw();
  EXPECT_NE(r.image.DrawPainter(), nullptr);

  auto frame = std::make_unique<TGIFSubImage>(&r.image);
  frame->SetBounds(0, 0, 2, 1);
  frame->Data = {3, 3};
  EXPECT_EQ(r.image.Add(std::move(frame)), 3);
  EXPECT_EQ(r.image.DrawPainter(), nullptr) << "adding a frame stops the painting";
  try {
    r.image.Add(std::make_unique<TGIFSubImage>(&other));
    ADD_FAILURE() << "a frame of another image was added";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), sUnsupportedClass);
  }
  EXPECT_EQ(r.image.Images.size(), 4u);
}

TEST(GifImage, OptimizingStopsThePaintingAndReportsProgress) {
  Rig r(ThreeFrames());
  std::vector<std::pair<TProgressStage, int>> progress;
  r.image.OnProgress = [&](TProgressStage stage, int percent, const std::string& m) {
    EXPECT_EQ(m, sProgressOptimizing);
    progress.emplace_back(stage, percent);
  };
  r.Draw();
  ASSERT_NE(r.image.DrawPainter(), nullptr);
  r.image.Optimize(ooCrop | ooMerge | ooCleanup | ooColorMap);
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(psStarting, 0));
  EXPECT_EQ(progress.back(), std::make_pair(psEnding, 100));
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].first, psRunning);
    EXPECT_GE(progress[i].second, progress[i - 1].second);
  }
  // A failing optimisation ends its report at 0 %.
  progress.clear();
  EXPECT_THROW(r.image.Optimize(ooReduceColors, rmPalette), GIFException);
  EXPECT_EQ(progress.back(), std::make_pair(psEnding, 0));

  r.Draw();
  ASSERT_NE(r.image.DrawPainter(), nullptr);
  r.image.OptimizeColorMap();
  EXPECT_EQ(r.image.DrawPainter(), nullptr);
}

TEST(GifImage, LoadsFromTheProgramsResources) {
  TGIFImage image;
  image.LoadFromResourceName(QStringLiteral("pil_loop3.gif"));
  EXPECT_EQ(image.Images.size(), 5u);
  EXPECT_EQ(image.Width(), 40);
  try {
    image.LoadFromResourceName(QStringLiteral("missing.gif"));
    ADD_FAILURE() << "a missing resource loaded";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Resource missing.gif not found");
  }
}

}  // namespace
}  // namespace kavelin

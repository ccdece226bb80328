// The animation painter on a fake clock and timer: frame waits, speeds, loop counts, stopping,
// and TGIFImage as the picture registry's graphic for ".gif".
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <sys/stat.h>

#include "imaging/gif/gif_messages.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "tests/imaging/gif/gif_test_support.h"

namespace kavelin {
namespace {

using namespace gif;
using test::GifBuilder;

std::vector<std::pair<int, int>> Plain(const std::vector<int>& pixels) { return test::PlainCodes(pixels); }

class FakeTimer : public TGIFPainterTimer {
 public:
  explicit FakeTimer(std::vector<int>& starts) : starts_(starts) {}
  void Start(int ms) override {
    active_ = true;
    starts_.push_back(ms);
  }
  void Stop() override { active_ = false; }
  bool Active() const override { return active_; }
  void Fire() {
    active_ = false;
    if (OnTimeout) OnTimeout();
  }

 private:
  std::vector<int>& starts_;
  bool active_ = false;
};

// An image on a fake clock; every frame painted is noted by its index.
struct Rig {
  TGIFImage image;
  std::int64_t now = 1000;
  std::vector<int> waits;
  FakeTimer* timer = nullptr;
  std::vector<int> painted;
  std::vector<std::string> events;
  std::vector<std::string> errors;

  explicit Rig(const std::vector<std::uint8_t>& bytes, TGIFDrawOptions options = kDefaultDrawOptions) {
    image.Clock = [this] { return now; };
    image.NewTimer = [this] {
      auto t = std::make_unique<FakeTimer>(waits);
      timer = t.get();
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
  FakeTimer* timer = r.timer;
  r.image.StopAnimation();
  EXPECT_FALSE(timer->Active());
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

}  // namespace
}  // namespace kavelin

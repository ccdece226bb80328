// GIF pictures in the main window: still and animated ones shown, fitted, zoomed, printed, with
// the commands that do not apply to a GIF disabled; an animation keeps playing through zoom and
// fit and stops when the next file is shown. With KAVELIN_SHOTS set to a folder, each step leaves
// a screenshot of the screen there (run under Xvfb with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <thread>

#include "app/image_viewer.h"
#include "app/picture_load.h"
#include "app/unit1.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "tests/imaging/gif/gif_test_support.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

class Shots {
 public:
  void Take(const char* name) {
    QApplication::processEvents();
    const char* folder = std::getenv("KAVELIN_SHOTS");
    if (!folder) return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      screen->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/gif-" + QString::number(++n_).rightJustified(2, '0') +
                                 "-" + name + ".png");
    }
  }

 private:
  int n_ = 0;
};

QString At(const char* fixture) { return QString::fromStdString(test::Fixture(fixture).string()); }

// Runs the event loop until `done` or `ms` have passed.
template <class Pred>
bool WaitFor(Pred done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(5);
  return done();
}

TEST(GifWindow, StillAndAnimatedGifsInThePanel) {
  RegisterGIFImage();
  Shots shots;
  TForm1 form;
  form.resize(1100, 760);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  ASSERT_NE(viewer, nullptr);

  // A still picture: its size in the status bar, the turning and saving commands disabled.
  form.GoToFile(At("gif/pil_8bit.gif"));
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(form.StatusPanelText(4), "17x13");
  EXPECT_FALSE(viewer->RotateEnabled());
  EXPECT_FALSE(viewer->Action(QStringLiteral("Set WallPaper"))->isEnabled());
  EXPECT_FALSE(viewer->Action(QStringLiteral("Save as a JPEG..."))->isEnabled());
  EXPECT_FALSE(viewer->Action(QStringLiteral("Save as a BMP..."))->isEnabled());
  EXPECT_TRUE(viewer->Action(QStringLiteral("Print..."))->isEnabled());
  for (int i = 0; i < 6; ++i) viewer->zoominClick();
  shots.Take("still-zoomed");

  // An animation plays: frames change under an unchanged painter through zoom and fit.
  form.GoToFile(At("gif/pil_ball.gif"));
  EXPECT_EQ(form.StatusPanelText(4), "120x80");
  QApplication::processEvents();
  const QImage first = viewer->PictureImage();
  ASSERT_FALSE(first.isNull());
  shots.Take("animation-fitted");
  EXPECT_TRUE(WaitFor([&] { return viewer->PictureImage() != first; }, 2000)) << "the animation does not move";
  viewer->zoominClick();
  viewer->zoominClick();
  shots.Take("animation-zoomed");
  const QImage after_zoom = viewer->PictureImage();
  EXPECT_TRUE(WaitFor([&] { return viewer->PictureImage() != after_zoom; }, 2000)) << "zoom stopped the animation";
  QTest::qWait(300);
  shots.Take("animation-later");

  // Fit and actual size place the same animation again: it goes on from the frame on show.
  for (auto click : {&TImageViewer::ActualSize1Click, &TImageViewer::AutoBestfit1Click}) {
    ASSERT_TRUE(WaitFor([&] { return viewer->PictureImage() != first; }, 2000));
    const QImage before = viewer->PictureImage();
    (viewer->*click)();
    EXPECT_EQ(viewer->PictureImage(), before) << "the animation started again";
    EXPECT_EQ(form.StatusPanelText(5), QString::number(static_cast<int>(viewer->ZoomFactor * 100)) + "%");
  }
  shots.Take("animation-refitted");

  // Print takes the frame on show.
  test::TempDir dir;
  viewer->AskPrinter = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((dir / "gif.pdf").string()));
    return true;
  };
  viewer->Print2Click();
  EXPECT_GT(std::filesystem::file_size(dir / "gif.pdf"), 500u);

  // Another panel in front ends the animation: the frame on show stays.
  form.GoToFile(At("gif/make_fixtures.py"));
  EXPECT_NE(form.FrontPanel(), viewer->Panel());
  const QImage left = viewer->PictureImage();
  QTest::qWait(300);
  EXPECT_EQ(viewer->PictureImage(), left) << "the animation plays behind another panel";

  // The next file ends the animation: no frame arrives afterwards.
  form.GoToFile(At("gif/pil_1bit.gif"));
  EXPECT_EQ(form.StatusPanelText(4), "17x13");
  QTest::qWait(300);
  shots.Take("next-still");
}

// A slide show over animated and still GIFs: each replaces the last (its painter ends with it),
// and the window closes while an animation plays.
TEST(GifWindow, SlideShowOverGifsAndClosingMidAnimation) {
  RegisterGIFImage();
  auto form = std::make_unique<TForm1>();
  form->resize(900, 700);
  form->show();
  QApplication::processEvents();
  form->GoToFile(At("gif/gs_interlaced.gif"));
  QStringList seen;
  form->SlideShowTimer()->setInterval(60);
  form->findChild<QAction*>("SlideShow1")->trigger();
  ASSERT_TRUE(form->SlideShowTimer()->isActive());
  WaitFor([&] {
    const QString name = QFileInfo(form->CurrentPath()).fileName();
    if (seen.isEmpty() || seen.back() != name) seen.push_back(name);
    return seen.size() >= 8;
  }, 5000);
  form->findChild<QAction*>("SlideShow1")->trigger();
  EXPECT_GE(seen.size(), 8) << seen.join(' ').toStdString();

  form->GoToFile(At("gif/pil_ball.gif"));
  auto* viewer = static_cast<TImageViewer*>(form->Viewer(ViewerSlot::Image));
  const QImage first = viewer->PictureImage();
  EXPECT_TRUE(WaitFor([&] { return viewer->PictureImage() != first; }, 2000));
  form->close();
  form.reset();  // mid-animation: nothing may tick afterwards
  QTest::qWait(200);
}

// A screen far larger than its frames (16,384 x 16,384: a canvas of 1 GiB) shows at its own size,
// fitted and zoomed as any picture, while its canvas covers only what the frames paint.
TEST(GifWindow, AScreenFarLargerThanItsFramesShowsAtItsSizeComposedOverTheFrames) {
  RegisterGIFImage();
  Shots shots;
  TForm1 form;
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  test::TempDir dir;
  test::GifBuilder one_pixel;  // 34 bytes
  one_pixel.Header(16384, 16384).Image(0, 0, 1, 1, 1, test::PlainCodes({1}, 1)).Trailer();
  test::GifBuilder no_data;  // frames of the screen's size holding only an end code
  no_data.Header(16384, 16384);
  for (int i = 0; i < 9; ++i) no_data.Image(0, 0, 16384, 16384, 2, test::Codes({5}, 3));
  no_data.Trailer();
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    QSize canvas;
  } cases[] = {{"gif/im_big_screen.gif", {}, QSize(600, 600)},
               {"one-pixel.gif", one_pixel.Bytes(), QSize(1, 1)},
               {"no-data.gif", no_data.Bytes(), QSize(0, 0)}};
  for (const auto& c : cases) {
    QString path = At(c.name);
    if (!c.bytes.empty()) {
      test::WriteFile(dir / c.name, std::string(c.bytes.begin(), c.bytes.end()));
      path = QString::fromStdString((dir / c.name).string());
    }
    form.GoToFile(path);
    ASSERT_EQ(form.FrontPanel(), viewer->Panel()) << c.name;
    EXPECT_EQ(form.StatusPanelText(4), "16384x16384") << c.name;
    EXPECT_EQ(viewer->PictureImage().size(), c.canvas) << c.name;
    const QRect fitted = viewer->ImageBox()->PictureRect();
    EXPECT_EQ(fitted.width(), fitted.height()) << c.name;
    EXPECT_EQ(form.StatusPanelText(5), QString::number(static_cast<int>(viewer->ZoomFactor * 100)) + "%") << c.name;
  }

  // The frame lies where the screen has it: near the middle, with white (transparency) around.
  form.GoToFile(At("gif/im_big_screen.gif"));
  shots.Take("big-screen-fitted");
  QImage shown = viewer->ImageBox()->grab().toImage();
  const QRect fitted = viewer->ImageBox()->PictureRect();
  EXPECT_EQ(shown.pixel(fitted.center()), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(fitted.topLeft() + QPoint(2, 2)), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(fitted.bottomRight() - QPoint(2, 2)), qRgb(255, 255, 255));
  // At its own size, the box's middle shows the screen's middle: inside the frame.
  viewer->ActualSize1Click();
  EXPECT_EQ(form.StatusPanelText(5), "100%");
  shots.Take("big-screen-actual-size");
  shown = viewer->ImageBox()->grab().toImage();
  EXPECT_EQ(shown.pixel(viewer->ImageBox()->rect().center()), qRgb(255, 0, 0));
  viewer->AutoBestfit1Click();
}

// A frame without image data (here the first, where the loop starts) is passed over: the panel
// shows the pictures after it and keeps animating them.
TEST(GifWindow, AFrameWithoutImageDataNeitherBlanksNorStopsTheAnimation) {
  RegisterGIFImage();
  TForm1 form;
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  test::GifBuilder b;
  b.Header(2, 1, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
  b.Loop(0).Control(1, 5).Raw({0});  // a stray byte where the first frame's image data would start
  b.Control(1, 5).Image(0, 0, 2, 1, 2, test::PlainCodes({1, 1}));
  b.Control(1, 5).Image(0, 0, 2, 1, 2, test::PlainCodes({2, 2}));
  b.Trailer();
  test::TempDir dir;
  const auto path = dir / "stray.gif";
  test::WriteFile(path, std::string(b.Bytes().begin(), b.Bytes().end()));
  form.GoToFile(QString::fromStdString(path.string()));
  ASSERT_EQ(form.FrontPanel(), viewer->Panel());
  const auto left_pixel = [&] { return viewer->PictureImage().pixel(0, 0); };
  EXPECT_TRUE(WaitFor([&] { return left_pixel() == qRgb(255, 0, 0); }, 2000)) << "the first picture never showed";
  EXPECT_TRUE(WaitFor([&] { return left_pixel() == qRgb(0, 255, 0); }, 2000)) << "the second never followed";
  EXPECT_TRUE(WaitFor([&] { return left_pixel() == qRgb(255, 0, 0); }, 2000)) << "the animation did not loop";
}

// A .gif that holds no picture at all says so in the pane, as every other picture that cannot be
// read does; the picture shown before does not stay under its name.
TEST(GifWindow, AGifWithoutAPictureShowsTheError) {
  RegisterGIFImage();
  TForm1 form;
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  test::TempDir dir;
  std::string noise(3000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  // A header and two control extensions, each ended by a stray byte instead of image data.
  const std::string no_frames("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                              "!\xf9\x04\x04\x0a\x00\x00\x00\x00!\xf9\x04\x04\x0a\x00\x00\x00\x00;",
                              38);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty.gif", ""}, {"random.gif", noise}, {"no-image-data.gif", no_frames}};
  for (const auto& c : cases) {
    form.GoToFile(At("gif/pil_8bit.gif"));
    ASSERT_EQ(form.FrontPanel(), viewer->Panel());
    const auto path = dir / c.name;
    test::WriteFile(path, c.bytes);
    form.GoToFile(QString::fromStdString(path.string()));
    QTest::qWait(50);
    EXPECT_NE(form.FrontPanel(), viewer->Panel()) << c.name;
    EXPECT_TRUE(form.BlankCaption().startsWith("This file cannot be shown: ")) << c.name << ": " << form.BlankCaption().toStdString();
  }
}

// The panel loads a picture on a worker thread: a GIF's composed bitmap and first frame are made
// there too, so its first paint on the GUI thread allocates and composes nothing.
TEST(GifWindow, TheLoadMakesTheFirstFrameOffTheGuiThread) {
  RegisterGIFImage();
  for (const char* file : {"gif/pil_ball.gif", "gif/pil_8bit.gif", "gif/im_huge_screen.gif"}) {
    LoadedPicture loaded;
    std::thread worker([&] { loaded = LoadPicture(At(file), kKindGif, 0, 0); });
    worker.join();
    auto* gif = dynamic_cast<TGIFImage*>(loaded.graphic.get());
    ASSERT_NE(gif, nullptr) << file;
    EXPECT_TRUE(gif->CanvasReady()) << file;
    // The frame made there is the first frame, as a paint shows it.
    QImage shown(gif->Width(), gif->Height(), QImage::Format_ARGB32);
    shown.fill(Qt::transparent);
    gif->StopAnimation();
    QPainter painter(&shown);
    gif->Draw(painter, QRectF(0, 0, gif->Width(), gif->Height()));
    painter.end();
    TGIFImage again;
    again.LoadFromFile(At(file));
    EXPECT_EQ(shown, again.ToImage()) << file;
  }
}

}  // namespace
}  // namespace kavelin

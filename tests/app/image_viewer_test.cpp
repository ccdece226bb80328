/*
 * Drives a TImageViewer through the click handlers a user would trigger and reads back what it
 * did. Panel ties the viewer to a FakeHost. Its Show sets the host's path, stores the callback the
 * dispatch would run, and calls ShowImage, whose results appear in the host's status slots, the
 * viewer's zoom, page and size fields, and the box's rectangles. Dialogs and messages are function
 * members of the viewer, so a test replaces those it expects and the answers come at once. The
 * wallpaper tests also swap the process-wide DesktopServices instance and put it back at their
 * end. PanImage, Flattened and PrintedSize are tested directly, without a viewer.
 */
#include "app/image_viewer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTest>
#include <QTimer>
#include <array>
#include <tuple>
#include <cstdlib>

#include "app/imagefunc.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/desktop_services.h"
#include "platform/qt/graphics.h"
#include "tests/imaging/pnm_oracle.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::Fixture;

// Stands in for the main window: each thing the viewer reports is kept in a public field for the
// test to compare, except error codes, which are dropped.
class FakeHost : public ViewerHost {
 public:
  QString CurrentPath() const override { return path; }
  void SetCurrentPath(const QString& p) override { path = p; }
  // A new path also empties slots 3 to 5, so depth, size and zoom of the file before cannot be
  // mistaken for those of the new one. The other slots keep their text.
  void ShowFileStatus(const QString& p) override {
    status[0] = p;
    for (int i = 3; i <= 5; ++i) status[i].clear();
  }
  void SetStatusPanel(int index, const QString& text) override { status[index] = text; }
  void ShowErrorCode(int) override {}
  void BringToFront(QWidget* panel) override { front = panel; }
  void SetShownPanel(int code) override { shown = code; }
  int ShownPanel() const override { return shown; }
  QWidget* MainWindow() override { return &window; }
  void ViewCurrentFile() override {
    ++views;
    // An empty std::function throws when called, so a host that has had no Show yet only counts
    // the request.
    if (view) view();
  }

  QString path;
  std::function<void()> view;  // what the dispatch runs for the current file
  int views = 0;
  // The tests read slot 0 for the path, 3 for the colour depth or the loading notice, 4 for the
  // size and 5 for the zoom. The index is not checked, so it has to stay below 8.
  std::array<QString, 8> status;
  QWidget* front = nullptr;
  // -1 until the viewer reports a panel, so a test can tell "not yet shown" from a real code.
  int shown = -1;
  QWidget window;
};

// A viewer whose picture box is exactly `box` pixels, and whose dialogs fail the test unless a
// test replaces them.
struct Panel {
  // The fixed box size is what the expected factors and rectangles are worked out from: in the
  // default box of 500, a picture 2000 wide is fitted at 500 / 2000 = 0.25.
  explicit Panel(QSize box = QSize(500, 500)) : viewer(host, nullptr) {
    viewer.ImageBox()->setFixedSize(box);
    viewer.Panel()->resize(box.width(), box.height() + 40);
    viewer.Panel()->show();
    viewer.AskSaveFile = [](const QString&, const QString&, const QString&) {
      ADD_FAILURE() << "save dialog";
      return QString();
    };
    viewer.AskFolder = [](const QString&) {
      ADD_FAILURE() << "folder dialog";
      return QString();
    };
    viewer.AskPrinter = [](QPrinter&) {
      ADD_FAILURE() << "print dialog";
      return false;
    };
    // Messages are collected in order, not displayed. AskYesNo is not replaced here: a test that
    // leads to a yes/no question has to set it itself.
    viewer.ShowMessage = [this](const QString&, const QString& text) { messages.push_back(text); };
  }
  // A destructor's body runs before the members are destroyed, so the widget is deleted while the
  // viewer and the host still exist.
  ~Panel() { delete viewer.Panel(); }

  // An exception from ShowImage goes on to the caller; the tests of damaged files count on that.
  // By then the host already has the new path and callback.
  void Show(const QString& path, int kind, int page = 0, int code = 0) {
    host.path = path;
    // The dispatch shows a file again from its first page.
    host.view = [this, kind, code] { viewer.ShowImage(kind, 0, code); };
    viewer.ShowImage(kind, page, code);
  }

  // Must stay declared before the viewer, which is constructed with it: members are built in this
  // order and destroyed in reverse, so the host outlives the viewer.
  FakeHost host;
  TImageViewer viewer;
  std::vector<QString> messages;
};

// A picture file of the given size with a known pattern (a bitmap, written by Qt).
QString MakeBitmap(const test::TempDir& dir, const char* name, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  }
  const QString path = QString::fromStdString((dir / name).string());
  EXPECT_TRUE(image.save(path, "BMP"));
  return path;
}

QString Pic(const char* name) { return QString::fromStdString(Fixture(std::string("pictures/") + name).string()); }

// The width decides the fit: 500 / 2000 = 0.25 is less than 500 / 1000 = 0.5. As 0.25 lies between
// two zoom steps, zooming in goes up to 0.3 and zooming out goes down to 0.2.
TEST(ImagePanel, LargePictureIsFittedAndZoomsFromTheFittedFactor) {
  test::TempDir dir;
  const QString big = MakeBitmap(dir, "big.bmp", 2000, 1000);
  Panel p;
  p.Show(big, 3);
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 0.25);
  EXPECT_EQ(p.host.status[4], "2000x1000");
  EXPECT_EQ(p.host.status[5], "25%");
  EXPECT_EQ(p.host.status[3], "24bit");
  EXPECT_EQ(p.host.front, p.viewer.Panel());
  EXPECT_EQ(p.host.shown, 3);
  // 2000 x 0.25 fills the width of 500. The height is 1000 x 0.25 = 250, which leaves (500 - 250)
  // / 2 = 125 above and below.
  EXPECT_EQ(p.viewer.ImageBox()->PictureRect(), QRect(0, 125, 500, 250));
  p.viewer.zoominClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 0.3);
  EXPECT_EQ(p.host.status[5], "30%");
  // At 0.3 the control is wider than the box, so centring gives it a negative left edge: -50.
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect(), QRect((500 - 600) / 2, (500 - 300) / 2, 600, 300));

  p.Show(big, 3);  // a new load starts from the fitted factor again
  p.viewer.zoomoutClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 0.2);
  EXPECT_EQ(p.host.status[5], "20%");
}

// A picture smaller than the box is not enlarged to fill it: the factor stays 1 and the picture is
// centred, at (500 - 120) / 2 = 190 and (500 - 80) / 2 = 210.
TEST(ImagePanel, SmallPictureShowsAtFullSize) {
  test::TempDir dir;
  const QString small = MakeBitmap(dir, "small.bmp", 120, 80);
  Panel p;
  p.Show(small, 3);
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 1);
  EXPECT_EQ(p.host.status[5], "100%");
  EXPECT_EQ(p.viewer.ImageBox()->PictureRect(), QRect(190, 210, 120, 80));
  p.viewer.zoominClick();
  EXPECT_EQ(p.host.status[5], "120%");
  p.Show(small, 3);
  p.viewer.zoomoutClick();
  EXPECT_EQ(p.host.status[5], "70%");  // a 32-bit float would say 69%
}

// The fitted factor equals a step: zooming goes to the neighbouring steps, not to the same one.
TEST(ImagePanel, FittedFactorOnAStepZoomsToItsNeighbours) {
  // The height of 10 does not limit the fit, so the factor is 300 / width: 0.5 for 600, between
  // the steps 0.3 and 0.7, and 0.3 for 1000, between 0.2 and 0.5.
  struct Case {
    int width;  // in a 300-pixel box
    double in, out;
  };
  for (const Case c : {Case{600, 0.7, 0.3}, Case{1000, 0.5, 0.2}}) {  // fitted to 0.5 and to 0.3
    test::TempDir dir;
    const QString path = MakeBitmap(dir, "p.bmp", c.width, 10);
    Panel p(QSize(300, 300));
    p.Show(path, 3);
    // Kept for the failure text, since the click overwrites ZoomFactor.
    const double fitted = p.viewer.ZoomFactor;
    p.viewer.zoominClick();
    EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, c.in) << "from " << fitted;
    // Loading again brings back the fitted factor; without it the zoom out would start from the
    // step just reached.
    p.Show(path, 3);
    p.viewer.zoomoutClick();
    EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, c.out) << "from " << fitted;
  }
  // Fitted to 0.7 exactly (700 pixels in a 490-pixel box).
  test::TempDir dir;
  const QString path = MakeBitmap(dir, "p.bmp", 700, 10);
  Panel p(QSize(490, 490));
  p.Show(path, 3);
  EXPECT_EQ(p.host.status[5], "70%");
  p.viewer.zoominClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 1);
  p.Show(path, 3);
  p.viewer.zoomoutClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 0.5);
}

TEST(ImagePanel, ZoomStopsAtBothEnds) {
  test::TempDir dir;
  const QString path = MakeBitmap(dir, "p.bmp", 40, 30);
  Panel p;
  p.Show(path, 3);
  // From 100%, at index 9 of the 20 steps, ten clicks reach the last one at index 19. The other
  // fifteen must change nothing and must not run past the table.
  for (int i = 0; i < 25; ++i) p.viewer.zoominClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 50);
  EXPECT_EQ(p.viewer.ZoomIndex, 19);
  EXPECT_EQ(p.host.status[5], "5000%");
  // Nineteen clicks lead from the top step to the bottom one; the rest must leave it there.
  for (int i = 0; i < 25; ++i) p.viewer.zoomoutClick();
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 0.02);
  EXPECT_EQ(p.host.status[5], "2%");
  // Both sides come to less than one pixel, 0.8 and 0.6, so the control is empty. The viewer has
  // to bear a rectangle of no size.
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect().size(), QSize(0, 0));  // trunc(40 x 0.02)
}

// Every step shows its whole percentage.
TEST(ImagePanel, StepPercentages) {
  test::TempDir dir;
  const QString path = MakeBitmap(dir, "p.bmp", 10, 10);
  Panel p;
  p.Show(path, 3);
  // The picture starts at 100%, nine steps above the lowest, so twenty clicks are sure to end at
  // 2% whatever the start.
  for (int i = 0; i < 20; ++i) p.viewer.zoomoutClick();
  const char* want[] = {"2%",   "5%",   "7%",   "10%",  "15%",  "20%",  "30%",   "50%",   "70%",   "100%",
                        "120%", "150%", "200%", "300%", "500%", "700%", "1000%", "2000%", "3000%", "5000%"};
  // The text is compared before each click, so the first round checks the lowest step. The click
  // of the last round is made at the top and has no effect.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(p.host.status[5], want[i]);
    p.viewer.zoominClick();
  }
}

// The picture is wider than the box but lower, so both cases of centring appear at factor 1: left
// is (500 - 800) / 2 = -150 and top is (500 - 300) / 2 = 100. The open hand shows that there is
// something to drag.
TEST(ImagePanel, ActualSizeCentresAndLetsBigPicturesPan) {
  test::TempDir dir;
  const QString big = MakeBitmap(dir, "big.bmp", 800, 300);
  Panel p;
  p.Show(big, 3);
  p.viewer.ActualSize1Click();
  EXPECT_FALSE(p.viewer.BestFit());
  EXPECT_DOUBLE_EQ(p.viewer.ZoomFactor, 1);
  EXPECT_EQ(p.host.status[5], "100%");
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect(), QRect(-150, 100, 800, 300));
  EXPECT_EQ(p.viewer.ImageBox()->cursor().shape(), Qt::OpenHandCursor);

  // Dragging moves the picture along x only (it is lower than the box), never past an edge.
  QWidget* box = p.viewer.ImageBox();
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(250, 250));
  // Built by hand so that it says the left button is held: the button that caused the event is
  // NoButton, as a move presses nothing, while the set of buttons down holds LeftButton.
  QMouseEvent move(QEvent::MouseMove, QPointF(290, 200), box->mapToGlobal(QPointF(290, 200)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &move);
  // The mouse went 290 - 250 = 40 to the right, so the left edge goes from -150 to -110. The 50
  // pixels it went up are ignored.
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect().topLeft(), QPoint(-110, 100));
  QMouseEvent far(QEvent::MouseMove, QPointF(490, 100), box->mapToGlobal(QPointF(490, 100)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(box, &far);
  // Following the mouse would put the left edge inside the box and open a gap beside the picture,
  // so it stops at 0.
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect().topLeft(), QPoint(0, 100));

  p.viewer.AutoBestfit1Click();
  EXPECT_TRUE(p.viewer.BestFit());
  EXPECT_TRUE(p.viewer.ImageBox()->Fitted());
}

// A press on the black band above a wide picture is not on the picture: dragging from there must
// not move it by the distance from the last press that was.
TEST(ImagePanel, DragFromBesideThePictureDoesNotPan) {
  test::TempDir dir;
  Panel p;
  p.Show(MakeBitmap(dir, "wide.bmp", 800, 300), 3);
  p.viewer.ActualSize1Click();
  QWidget* box = p.viewer.ImageBox();
  ASSERT_EQ(p.viewer.ImageBox()->ControlRect(), QRect(-150, 100, 800, 300));
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(250, 250));  // on the picture
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(250, 250));
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(100, 30));  // above it
  QMouseEvent move(QEvent::MouseMove, QPointF(140, 30), box->mapToGlobal(QPointF(140, 30)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &move);
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect().topLeft(), QPoint(-150, 100));
}

// The arguments are the mouse position, the position of the press, the box size and the picture's
// present rectangle; the result is its new top-left corner.
TEST(PanImage, MovesOnlyAlongAxesWhereThePictureIsLarger) {
  const QSize box(500, 500);
  // The mouse moved by (10, 20), so -100 becomes -90 and -80.
  EXPECT_EQ(PanImage({60, 70}, {50, 50}, box, QRect(-100, -100, 900, 900)), QPoint(-90, -80));
  EXPECT_EQ(PanImage({60, 70}, {50, 50}, box, QRect(100, -100, 300, 900)), QPoint(100, -80));  // narrower: y only
  // Following the mouse would give 400 on both axes; the corner stops at 0, where the picture's
  // left and top edges meet the box's.
  EXPECT_EQ(PanImage({500, 500}, {0, 0}, box, QRect(-100, -100, 900, 900)), QPoint(0, 0));
  // The other limit is box less picture, 500 - 900 = -400, where the right and bottom edges meet
  // the box's.
  EXPECT_EQ(PanImage({-900, -900}, {0, 0}, box, QRect(-100, -100, 900, 900)), QPoint(-400, -400));
}

// Brings pictures to one pixel format before they are compared, since equality of two QImages
// takes the format into account as well as the colours.
QImage Shown(const TImageViewer& v) { return v.PictureImage().convertToFormat(QImage::Format_RGB32); }

TEST(ImagePanel, TurnsAndMirrors) {
  test::TempDir dir;
  // The sides differ, so a turn that failed to swap width and height would show in the size.
  const QString path = MakeBitmap(dir, "p.bmp", 300, 200);
  Panel p;
  p.Show(path, 3);
  const QImage original = Shown(p.viewer);
  p.viewer.rotateleftClick();
  EXPECT_EQ(p.viewer.PictureWidth, 200);
  EXPECT_EQ(p.viewer.PictureHeight, 300);
  EXPECT_EQ(p.host.status[4], "300x200");  // turning does not rewrite the status
  QImage turned = Shown(p.viewer);
  ASSERT_EQ(turned.size(), QSize(200, 300));
  // A quarter turn left: the top-right corner comes to the top-left.
  EXPECT_EQ(turned.pixel(0, 0), original.pixel(299, 0));
  // The opposite corner as well: the bottom-left comes to the bottom-right, which a mirrored turn
  // would get wrong.
  EXPECT_EQ(turned.pixel(199, 299), original.pixel(0, 199));
  // Three more make four quarter turns, which must give back the same pixels, with no loss on the
  // way.
  p.viewer.rotateleftClick();
  p.viewer.rotateleftClick();
  p.viewer.rotateleftClick();
  EXPECT_EQ(Shown(p.viewer), original);

  p.viewer.rorateClick();
  turned = Shown(p.viewer);
  EXPECT_EQ(turned.pixel(0, 0), original.pixel(0, 199));  // right: bottom-left to top-left
  // Undoes the turn to the right, so the mirror checks start from the original picture.
  p.viewer.rotateleftClick();

  p.viewer.leftrightmirrorClick();
  EXPECT_EQ(Shown(p.viewer).pixel(0, 5), original.pixel(299, 5));
  // A second mirroring cancels the first, so the up-down check sees one change only.
  p.viewer.leftrightmirrorClick();
  p.viewer.updownmirrorClick();
  EXPECT_EQ(Shown(p.viewer).pixel(7, 0), original.pixel(7, 199));
  EXPECT_EQ(p.viewer.PictureWidth, 300);
  // Turning ends best fit: the picture is placed at the zoom factor.
  EXPECT_FALSE(p.viewer.ImageBox()->Fitted());
}

// A graphic with a fixed size and colour. Loading does nothing, so the path given to Show need not
// exist and the test depends on no GIF decoder.
class FakeGif : public TGraphic {
 public:
  void LoadFromFile(const QString&) override {}
  int Width() const override { return 30; }
  int Height() const override { return 20; }
  QImage ToImage() const override {
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    return image;
  }
};

TEST(ImagePanel, GifComesThroughTheRegistryAndCannotBeTurned) {
  // Must come before Show, which looks up the class for the gif extension in the registry.
  TPicture::RegisterFileFormat(QStringLiteral("gif"), QStringLiteral("GIF Image"), [] { return std::make_unique<FakeGif>(); });
  Panel p;
  p.Show(QStringLiteral("/x/anim.gif"), 1);
  EXPECT_EQ(p.host.status[4], "30x20");
  // No depth is reported for a picture of this class.
  EXPECT_TRUE(p.host.status[3].isEmpty());
  EXPECT_FALSE(p.viewer.RotateEnabled());
  EXPECT_FALSE(p.viewer.Action(QStringLiteral("Set WallPaper"))->isEnabled());
  EXPECT_FALSE(p.viewer.Action(QStringLiteral("Save as a JPEG..."))->isEnabled());
  EXPECT_FALSE(p.viewer.Action(QStringLiteral("Save as a BMP..."))->isEnabled());
  EXPECT_TRUE(p.viewer.Action(QStringLiteral("Print..."))->isEnabled());
  EXPECT_EQ(Shown(p.viewer).pixel(3, 3), qRgb(0, 255, 0));
  // The registry is static, so the fake would otherwise stay registered for the tests that follow
  // in the same process.
  TPicture::UnregisterFileFormat(QStringLiteral("gif"));

  // A bitmap after the GIF: the actions it switched off must come on again, not stay off for the
  // viewer's life.
  p.Show(Pic("bmp8.bmp"), 3);
  EXPECT_TRUE(p.viewer.RotateEnabled());
  EXPECT_TRUE(p.viewer.Action(QStringLiteral("Save as a BMP..."))->isEnabled());
}

// One picture and what the status bar should say of it. A null file stands for a fixture outside
// the pictures folder: the PSD for kind 10, the TGA otherwise. An empty size or depth means an
// empty status text, except in the TGA row, where neither is compared.
struct KindCase {
  const char* file;
  int kind;
  int code;
  const char* size;
  const char* depth;
};

TEST(ImagePanel, EveryKindShowsItsSizeAndDepth) {
  const std::string psd = Fixture("psd/rgb8_rle.psd").string();
  const std::string tga = Fixture("imagekit/tga_16.tga").string();
  for (const KindCase c : {KindCase{"bmp4.bmp", 3, 0, "23x17", "4bit"}, KindCase{"bmp16_565.bmp", 3, 0, "23x17", "16bit"},
                           KindCase{"bmp32.bmp", 3, 0, "23x17", "32bit"}, KindCase{"colour.jpg", 2, 0, "23x17", "24bit"},
                           KindCase{"oriented.jpg", 2, 0, "17x23", "24bit"}, KindCase{"three.ico", 5, 0, "32x32", ""},
                           KindCase{"shapes.wmf", 6, 0, "192x96", ""}, KindCase{"shapes.emf", 6, 0, "189x94", ""},
                           KindCase{"rgb8.png", 9, 4, "23x17", ""}, KindCase{"grey2.png", 4, 0, "23x17", ""},
                           KindCase{nullptr, 10, 0, "19x13", ""}, KindCase{nullptr, 9, 7, "", ""}}) {
    Panel p;
    const QString path = c.file ? Pic(c.file) : QString::fromStdString(c.kind == 10 ? psd : tga);
    p.Show(path, c.kind, 0, c.code);
    const QString label = path + " kind " + QString::number(c.kind);
    // This row checks just that a picture arrived, and leaves before the comparisons of size and
    // depth.
    if (c.kind == 9 && c.code == 7) {
      EXPECT_TRUE(p.viewer.HasPicture()) << label.toStdString();
      continue;
    }
    EXPECT_EQ(p.host.status[4], c.size) << label.toStdString();
    EXPECT_EQ(p.host.status[3], c.depth) << label.toStdString();
    EXPECT_EQ(p.host.status[0], path);
    EXPECT_TRUE(p.viewer.HasPicture());
  }
}

// Transparency shows over white whichever road the picture took: a bitmap with an alpha mask as a
// PNG with alpha, both as ImageMagick flattens them.
TEST(ImagePanel, TransparentPartsShowOverWhite) {
  KAVELIN_REQUIRE_TOOL("convert");
  for (const auto& [file, kind, code] : {std::tuple{"bmp32_alpha.bmp", 3, 0}, std::tuple{"rgba8.png", 9, 4}}) {
    Panel p;
    p.Show(Pic(file), kind, 0, code);
    const QImage shown = p.viewer.PictureImage();
    EXPECT_FALSE(shown.hasAlphaChannel()) << file;
    const auto oracle = test::DecodeWithConvert(Fixture(std::string("pictures/") + file), 8, {},
                                                {"-background", "white", "-alpha", "remove"});
    ASSERT_TRUE(oracle) << file;
    // Fatal, because the loops below read the shown picture at the oracle's coordinates.
    ASSERT_EQ(shown.size(), QSize(oracle->width, oracle->height)) << file;
    // The largest difference in any channel of any pixel, so that a failure prints one number, not
    // one line per pixel.
    int worst = 0;
    for (int y = 0; y < oracle->height; ++y) {
      for (int x = 0; x < oracle->width; ++x) {
        const QRgb px = shown.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(px) - oracle->At(x, y, 0)), std::abs(qGreen(px) - oracle->At(x, y, 1)),
                          std::abs(qBlue(px) - oracle->At(x, y, 2))});
      }
    }
    // One level is allowed for, as two programs may round the same blend differently.
    EXPECT_LE(worst, 1) << file;
  }
}

// A large picture must not need a second buffer of its size to lose its alpha channel; one that
// is shared keeps its own pixels.
TEST(Flattened, WorksInTheUnsharedPicturesOwnPixels) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(10, 20, 30, 255));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));
  image.setPixel(2, 0, qRgba(0, 100, 200, 128));
  // A deep copy with pixels of its own, which the next line then shares. With two holders of one
  // buffer, Flattened must not write into it.
  const QImage kept = image.copy();
  const QImage shared = kept;
  const QImage from_shared = Flattened(shared);
  EXPECT_EQ(shared.pixel(1, 0), qRgba(0, 0, 0, 0));  // the holder's own picture is left alone

  // constBits, as bits could detach the image and give the address of a new copy.
  const uchar* pixels = image.constBits();
  // Moving hands over the only reference to the pixels, which is what lets them be changed in
  // place. The equal address below proves that no second buffer was made.
  const QImage flat = Flattened(std::move(image));
  EXPECT_EQ(flat.constBits(), pixels);
  EXPECT_FALSE(flat.hasAlphaChannel());
  EXPECT_EQ(flat.pixel(0, 0), qRgb(10, 20, 30));
  // Fully transparent, so the black stored under it does not count and the result is pure white.
  EXPECT_EQ(flat.pixel(1, 0), qRgb(255, 255, 255));
  // Each channel is c x 128/255 + 255 x 127/255: 0 gives 127, 100 gives 50.2 + 127 = 177 and 200
  // gives 100.4 + 127 = 227.
  EXPECT_EQ(flat.pixel(2, 0), qRgb(127, 177, 227));  // half over white, rounded
  EXPECT_EQ(from_shared, flat);
}

// The same PNG goes through two loaders, chosen by kind 4 and by kind 9 with code 4, and must give
// the same pixels.
TEST(ImagePanel, PictureOfTheProgramsPngLoaderMatchesTheKits) {
  Panel own, kit;
  own.Show(Pic("palette4.png"), 4);
  kit.Show(Pic("palette4.png"), 9, 0, 4);
  EXPECT_EQ(Shown(own.viewer), Shown(kit.viewer));
}

TEST(ImagePanel, FailedPsdClearsThePreviousPicture) {
  test::TempDir dir;
  // Only the first 200 bytes are kept, so the decode starts on a real PSD and runs out of data.
  const std::string cut = test::ReadFile(Fixture("psd/rgb8_raw.psd")).substr(0, 200);
  test::WriteFile(dir / "cut.psd", cut);
  Panel p;
  p.Show(Pic("bmp24.bmp"), 3);
  // Without a picture on show beforehand, the check that it was cleared would pass for nothing.
  ASSERT_TRUE(p.viewer.HasPicture());
  // The failure goes to the dispatch, which shows why in the pane (see the window's tests).
  EXPECT_THROW(p.Show(QString::fromStdString((dir / "cut.psd").string()), 10), EInvalidGraphic);
  EXPECT_FALSE(p.viewer.HasPicture());
  EXPECT_EQ(p.viewer.PictureWidth, 0);
}

// Unlike the cut PSD above, a bitmap that fails to load leaves the earlier picture in place. The
// file starts with the letters BM that mark a bitmap, so it fails on what follows them.
TEST(ImagePanel, DamagedClassPictureLeavesThePanelAsItWas) {
  test::TempDir dir;
  test::WriteFile(dir / "bad.bmp", "BM not really");
  Panel p;
  p.Show(Pic("bmp24.bmp"), 3);
  // Forgets that the first load raised the panel, so a BringToFront made by the failing load would
  // be seen.
  p.host.front = nullptr;
  EXPECT_THROW(p.Show(QString::fromStdString((dir / "bad.bmp").string()), 3), EInvalidGraphic);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);  // the hourglass of the load is gone
  EXPECT_EQ(p.host.front, nullptr);
  // The status bar names the file asked for (as soon as its decode starts), not the one before.
  EXPECT_EQ(p.host.status[0], QString::fromStdString((dir / "bad.bmp").string()));
  EXPECT_EQ(p.host.status[4], "");
  EXPECT_TRUE(p.viewer.HasPicture());
}

// While a large picture decodes the status bar says that the file asked for is loading (the one
// before stays in the pane meanwhile); once it is there, its own fields.
TEST(ImagePanel, ALongDecodeSaysThatTheFileIsLoading) {
  test::TempDir dir;
  QImage large(6000, 4000, QImage::Format_RGB32);  // 96 MB of pixels: the decode outlasts a turn of the loop
  large.fill(qRgb(10, 200, 30));
  const QString path = QString::fromStdString((dir / "large.bmp").string());
  ASSERT_TRUE(large.save(path, "BMP"));
  Panel p;
  p.Show(Pic("bmp24.bmp"), 3);
  QString during;
  bool had_picture = false;
  // A timer of 0 ms fires at the next turn of the event loop. The test does not turn the loop
  // itself, so the callback sees the state during the load only if ShowImage lets events through
  // while it decodes.
  QTimer::singleShot(0, [&] {
    during = p.host.status[3];
    had_picture = p.viewer.HasPicture();
  });
  p.Show(path, 3);
  EXPECT_EQ(during, "Loading...");
  EXPECT_TRUE(had_picture);
  EXPECT_EQ(p.host.status[0], path);
  // The slot that held the loading notice now has the depth: the two share it, so the notice must
  // be replaced at the end.
  EXPECT_EQ(p.host.status[3], "24bit");
  EXPECT_EQ(p.host.status[4], "6000x4000");
  // A picture that fails to load leaves no "Loading..." behind.
  test::WriteFile(dir / "bad.bmp", "BM not really");
  EXPECT_THROW(p.Show(QString::fromStdString((dir / "bad.bmp").string()), 3), EInvalidGraphic);
  EXPECT_EQ(p.host.status[3], "");
}

// TiffPage counts from 0 and the page text from 1, so page 1 reads "2 / 2". ToolButton35 goes
// forward and ToolButton36 back.
TEST(ImagePanel, TiffPagesTurnAndStopAtTheLast) {
  const QString tiff = QString::fromStdString(Fixture("imagekit/tiff_pages_lzw.tif").string());
  Panel p;
  p.Show(tiff, 8, 0, 6);
  EXPECT_TRUE(p.viewer.PageControlsVisible());
  EXPECT_EQ(p.viewer.TiffPageCount, 2);
  EXPECT_EQ(p.viewer.PageText(), "1 / 2");
  const QImage first = Shown(p.viewer);
  p.viewer.ToolButton35Click();
  EXPECT_EQ(p.viewer.TiffPage, 1);
  EXPECT_EQ(p.viewer.PageText(), "2 / 2");
  // Shows that the picture itself changed and not just the page number.
  EXPECT_NE(Shown(p.viewer), first);
  p.viewer.ToolButton35Click();  // on the last page: nothing
  EXPECT_EQ(p.viewer.TiffPage, 1);
  EXPECT_EQ(p.viewer.PageText(), "2 / 2");
  p.viewer.ToolButton36Click();
  EXPECT_EQ(p.viewer.PageText(), "1 / 2");
  EXPECT_EQ(Shown(p.viewer), first);

  // A file without pages takes the controls away again.
  p.Show(Pic("bmp24.bmp"), 3);
  EXPECT_FALSE(p.viewer.PageControlsVisible());
}

// A page that can no longer be read (the file changed or went since the first page was shown)
// is a message, not an error out of the button: the page number stays the one on show.
TEST(ImagePanel, APageThatCannotBeReadSaysSo) {
  // Read once and written anew for every run, since each run damages its copy.
  const std::string source = test::ReadFile(Fixture("imagekit/tiff_pages_none.tif"));
  // The damage is done after a page is on show and before the click, so the first load succeeds
  // and only the turn fails.
  struct Row {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
  };
  const std::vector<Row> rows = {
      {"deleted", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
      {"cut short", [&](const std::filesystem::path& p) { test::WriteFile(p, source.substr(0, 64)); }},
  };
  for (const Row& row : rows) {
    // Next starts on the first of the three pages and Prev on the second, so each click has a page
    // to go to and really tries to read it.
    for (const bool next : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (next ? ", Next page" : ", Prev page"));
      test::TempDir dir;
      const std::filesystem::path file = dir / "pages.tif";
      test::WriteFile(file, source);
      Panel p;
      p.Show(QString::fromStdString(file.string()), 8, next ? 0 : 1, 6);
      ASSERT_EQ(p.viewer.PageText(), next ? "1 / 3" : "2 / 3");
      row.damage(file);
      EXPECT_NO_THROW(next ? p.viewer.ToolButton35Click() : p.viewer.ToolButton36Click());
      EXPECT_EQ(p.viewer.TiffPage, next ? 0 : 1);
      // Fatal, as the next check reads the first message.
      ASSERT_EQ(p.messages.size(), 1u);
      // The message names the page that was asked for, counted from 1: Next from page 1 names 2,
      // Prev from page 2 names 1.
      EXPECT_TRUE(p.messages[0].startsWith(QString("Page %1 of %2 cannot be shown: ").arg(next ? 2 : 1).arg(QString::fromStdString(file.string()))))
          << p.messages[0].toStdString();
      // The page number stays, but the picture no longer counts as current.
      EXPECT_FALSE(p.viewer.PictureCurrent());
    }
  }
}

TEST(ImagePanel, SavesTiffPagesAsSeparateFiles) {
  const QString tiff = QString::fromStdString(Fixture("imagekit/tiff_pages_none.tif").string());
  test::TempDir out;
  Panel p;
  p.Show(tiff, 8, 0, 6);
  p.viewer.AskFolder = [&](const QString& caption) {
    EXPECT_EQ(caption, "Select a directory to save the files:");
    return QString::fromStdString(out.path().string());
  };
  p.viewer.ToolButton39Click();
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0], "3 files saved!");
  // File names count pages from 1: the source's name without its extension, then _page_ and the
  // number.
  for (int n = 1; n <= 3; ++n) {
    const auto page = out / ("tiff_pages_none_page_" + std::to_string(n) + ".tif");
    ASSERT_TRUE(std::filesystem::exists(page)) << page;
    ImageKit saved, source;
    ASSERT_TRUE(saved.Load(page, kImageKitTiff));
    EXPECT_EQ(saved.NumFrames(), 1);
    // Frames count from 0, and the frame is chosen before Load, which then decodes that one.
    source.SetFrame(n - 1);
    ASSERT_TRUE(source.Load(tiff.toStdString(), kImageKitTiff));
    // Pixels are compared, not file bytes, so the saved file may be laid out differently from the
    // source.
    EXPECT_EQ(saved.TakePixels(), source.TakePixels()) << "page " << n;
  }
  EXPECT_FALSE(std::filesystem::exists(out / "tiff_pages_none_page_4.tif"));
}

// The pages saved are reported with the page that could not be read when the file no longer has
// all the pages shown (another program replaced or deleted it meanwhile): a count alone would
// read as the whole file saved.
TEST(ImagePanel, SavingPagesSaysWhichPageCouldNotBeRead) {
  KAVELIN_REQUIRE_TOOL("convert");
  // The saved count also gives the page at fault: with one page saved, page 2 is the first that
  // cannot be read.
  struct Row {
    const char* what;
    bool one_page;  // replaced by a file of one page; else deleted
    int saved;
  };
  for (const Row& row : {Row{"deleted", false, 0}, Row{"replaced by a one-page file", true, 1}}) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    const std::filesystem::path file = dir / "pages.tif";
    std::filesystem::copy_file(Fixture("imagekit/tiff_pages_none.tif"), file);
    test::TempDir out;
    Panel p;
    p.Show(QString::fromStdString(file.string()), 8, 0, 6);
    ASSERT_EQ(p.viewer.TiffPageCount, 3);
    // Done after Show, so the viewer still holds the count of 3 while the file has fewer pages or
    // is gone.
    std::filesystem::remove(file);
    if (row.one_page) {
      ASSERT_EQ(test::RunTool({"convert", "-size", "8x8", "xc:red", "-compress", "none", file.string()}).exit_code, 0);
    }
    p.viewer.AskFolder = [&](const QString&) { return QString::fromStdString(out.path().string()); };
    p.viewer.ToolButton39Click();
    // Two messages are due: first which page failed, then how many files were written.
    EXPECT_EQ(p.messages.size(), 2u);
    EXPECT_TRUE(p.messages.front().startsWith(
        QStringLiteral("Page %1 of %2 cannot be read").arg(row.saved + 1).arg(QString::fromStdString(file.string()))))
        << p.messages.front().toStdString();
    EXPECT_TRUE(p.messages.front().endsWith(QStringLiteral("so only %1 of its 3 pages were saved.").arg(row.saved)))
        << p.messages.front().toStdString();
    EXPECT_EQ(p.messages.back(), QStringLiteral("%1 files saved!").arg(row.saved));
    // Pages before the failing one are kept on disk, and no file is left for those from it on.
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(std::filesystem::exists(out / ("pages_page_" + std::to_string(n) + ".tif")), n <= row.saved) << n;
    }
  }
}

// Pages saved into a folder that already holds files of their names replace them only when the
// user says so; No saves nothing.
TEST(ImagePanel, SavingPagesAsksBeforeReplacingFilesOfTheirNames) {
  const QString tiff = QString::fromStdString(Fixture("imagekit/tiff_pages_none.tif").string());
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    test::TempDir out;
    // Pages 2 and 3 are there beforehand and page 1 is not, so the question must list just the two
    // that would be lost.
    test::WriteFile(out / "tiff_pages_none_page_2.tif", "the user's own file");
    test::WriteFile(out / "tiff_pages_none_page_3.tif", "another of the user's files");
    Panel p;
    p.Show(tiff, 8, 0, 6);
    p.viewer.AskFolder = [&](const QString&) { return QString::fromStdString(out.path().string()); };
    QStringList asked;
    p.viewer.AskYesNo = [&](const QString&, const QString& question) {
      asked << question;
      return yes;
    };
    p.viewer.ToolButton39Click();
    // A list of one: the user is asked once for all the files, not once per page.
    EXPECT_EQ(asked, QStringList{QString::fromStdString(out.path().string()) +
                                 " already holds tiff_pages_none_page_2.tif, tiff_pages_none_page_3.tif.\n"
                                 "Do you want to replace them?"});
    EXPECT_EQ(p.messages, yes ? std::vector<QString>{"3 files saved!"} : std::vector<QString>{});
    // Page 1 clashes with nothing, yet No must keep it from being written too.
    EXPECT_EQ(std::filesystem::exists(out / "tiff_pages_none_page_1.tif"), yes);
    EXPECT_EQ(test::ReadFile(out / "tiff_pages_none_page_2.tif") == "the user's own file", !yes);
    EXPECT_EQ(test::ReadFile(out / "tiff_pages_none_page_3.tif") == "another of the user's files", !yes);
  }
}

TEST(ImagePanel, SavesAsJpegAndBmp) {
  test::TempDir out;
  Panel p;
  p.Show(Pic("bmp24.bmp"), 3);
  const QImage shown = Shown(p.viewer);
  QString asked_title;
  p.viewer.AskSaveFile = [&](const QString& title, const QString& folder, const QString&) {
    asked_title = title;
    EXPECT_EQ(folder, QString::fromStdString(Fixture("pictures").string()));
    // The JPEG name is given without an extension and the BMP name with one, so both the added and
    // the kept extension are covered.
    return QString::fromStdString((out / (title.endsWith("JPEG") ? "copy" : "copy.bmp")).string());
  };
  p.viewer.SaveasaJPEG1Click();
  EXPECT_EQ(asked_title, "Save as a JPEG");
  p.viewer.SaveasaBMP1Click();
  EXPECT_EQ(asked_title, "Save as a BMP");
  EXPECT_TRUE(p.messages.empty());

  const QImage bmp(QString::fromStdString((out / "copy.bmp").string()), "BMP");
  // A bitmap loses nothing, so every pixel must be equal.
  EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), shown);
  const QImage jpeg(QString::fromStdString((out / "copy.jpg").string()), "JPEG");  // extension added
  ASSERT_EQ(jpeg.size(), shown.size());
  int worst = 0;
  for (int y = 0; y < jpeg.height(); ++y) {
    for (int x = 0; x < jpeg.width(); ++x) {
      worst = std::max(worst, std::abs(qGreen(jpeg.pixel(x, y)) - qGreen(shown.pixel(x, y))));
    }
  }
  // JPEG is lossy, so the green channel may be off by up to 40 levels.
  EXPECT_LE(worst, 40);

  // A folder that cannot be written: a message, and no file reported as saved.
  p.viewer.AskSaveFile = [](const QString&, const QString&, const QString&) { return QStringLiteral("/proc/no/such/x.bmp"); };
  p.viewer.SaveasaBMP1Click();
  EXPECT_EQ(p.messages.size(), 1u);
}

// A name given without its extension is saved with it: a file of that fuller name, which the
// dialog did not ask about, is replaced only when the user says so.
TEST(ImagePanel, SaveAsAsksBeforeReplacingTheFileTheExtensionNames) {
  for (const bool jpeg : {true, false}) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(jpeg ? "JPEG" : "BMP") + (yes ? ", Yes" : ", No"));
      test::TempDir out;
      // The name once the extension is added. The dialog below answers with the bare "copy", so
      // only the viewer can notice this file.
      const std::filesystem::path there = out / (jpeg ? "copy.jpg" : "copy.bmp");
      test::WriteFile(there, "the user's own file");
      Panel p;
      p.Show(Pic("bmp24.bmp"), 3);
      p.viewer.AskSaveFile = [&](const QString&, const QString&, const QString&) {
        return QString::fromStdString((out / "copy").string());
      };
      QStringList asked;
      p.viewer.AskYesNo = [&](const QString&, const QString& question) {
        asked << question;
        return yes;
      };
      jpeg ? p.viewer.SaveasaJPEG1Click() : p.viewer.SaveasaBMP1Click();
      EXPECT_EQ(asked, QStringList{QString::fromStdString(there.string()) + " already exists.\nDo you want to replace it?"});
      if (yes) {
        // The text put there cannot be read as a picture, so a matching size means that the file
        // was replaced.
        EXPECT_EQ(QImage(QString::fromStdString(there.string())).size(), QImage(Pic("bmp24.bmp")).size());
      } else {
        EXPECT_EQ(test::ReadFile(there), "the user's own file");
      }
      // Whatever the answer, nothing may be written under the bare name.
      EXPECT_FALSE(std::filesystem::exists(out / "copy"));
      EXPECT_TRUE(p.messages.empty());
    }
  }
}

// Records each wallpaper request and changes nothing on the real desktop. With answer set to false
// it fails and fills in the error text, if the caller gave a place for it.
class RecordingDesktop : public DesktopServices {
 public:
  bool OpenUrl(const QUrl&) override { return true; }
  bool MoveToTrash(const QString&, QString*) override { return true; }
  bool SetWallpaper(const QString& bitmap, WallpaperStyle style, QString* error) override {
    calls.push_back({bitmap, style});
    if (!answer && error) *error = QStringLiteral("No desktop answered.");
    return answer;
  }
  std::vector<std::pair<QString, WallpaperStyle>> calls;
  bool answer = true;
};

TEST(ImagePanel, SetsTheWallpaper) {
  // Becomes the XDG data folder through the environment, so the wallpaper bitmap is written here
  // and not among the user's own files.
  test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  RecordingDesktop desktop;
  DesktopServices::SetInstance(&desktop);
  Panel p;
  p.Show(Pic("colour.jpg"), 2);
  p.viewer.Centered1Click();
  p.viewer.Streched1Click();
  p.viewer.Tiled1Click();
  ASSERT_EQ(desktop.calls.size(), 3u);
  const QString file = QString::fromStdString((data / "kavelin" / "wallpaperfromkavelin2.bmp").string());
  EXPECT_EQ(desktop.calls[0].first, file);
  EXPECT_EQ(desktop.calls[0].second, WallpaperStyle::Centered);
  EXPECT_EQ(desktop.calls[1].second, WallpaperStyle::Stretched);
  EXPECT_EQ(desktop.calls[2].second, WallpaperStyle::Tiled);
  // The source was a JPEG, but the file handed to the desktop is a bitmap of the same size.
  EXPECT_EQ(QImage(file, "BMP").size(), QSize(23, 17));
  EXPECT_TRUE(p.messages.empty());

  // When the desktop refuses, the viewer must show the error text it was given.
  desktop.answer = false;
  p.viewer.Centered1Click();
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0], "No desktop answered.");
  // The instance is a plain pointer to a local object, so it is taken back before that object
  // ends.
  DesktopServices::SetInstance(nullptr);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ImagePanel, WithoutAPictureNothingIsPrintedSavedOrSet) {
  test::TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  RecordingDesktop desktop;
  DesktopServices::SetInstance(&desktop);
  Panel p;  // its dialogs fail the test when asked
  p.viewer.Print2Click();
  p.viewer.ToolButton101Click();
  p.viewer.SaveasaJPEG1Click();
  p.viewer.SaveasaBMP1Click();
  p.viewer.Centered1Click();
  p.viewer.Tiled1Click();
  // Turning and zooming have no result to compare here: with no picture they just have to return.
  p.viewer.rotateleftClick();
  p.viewer.zoominClick();
  EXPECT_TRUE(desktop.calls.empty());
  // Not even the folder is made, so the check for a picture comes before any work on disk.
  EXPECT_FALSE(std::filesystem::exists(data / "kavelin"));
  EXPECT_TRUE(p.messages.empty());
  QPrinter printer;
  EXPECT_FALSE(PrintImage(printer, QImage(), 96));
  DesktopServices::SetInstance(nullptr);
  ::unsetenv("XDG_DATA_HOME");
}

// PrintedSize takes the picture size, the printer's resolution across and down, the screen's
// resolution, the page and its printable part. Pixels become dots by printer over screen
// resolution, here 600 / 96 = 6.25, and shrinking keeps the proportions: 3000 x 4760 / 6000 =
// 2380.
TEST(PrintImage, ScalesFromScreenToPrinterAndShrinksToThePage) {
  const QRect a4(0, 0, 4960, 7016);
  const QRect printable(100, 100, 4760, 6816);
  // 96 x 48 screen pixels at 600 dpi: 600 x 300 dots, fits.
  EXPECT_EQ(PrintedSize(QSize(96, 48), 600, 600, 96, a4, printable), QSize(600, 300));
  // 960 x 480: 6000 x 3000 dots, wider than the 4760 available: shrunk by 4760 / 6000.
  EXPECT_EQ(PrintedSize(QSize(960, 480), 600, 600, 96, a4, printable), QSize(4760, 2380));
  EXPECT_EQ(PrintedSize(QSize(0, 0), 600, 600, 96, a4, printable), QSize());
  // On a page of 50 x 50 dots there is no usable room for the picture, and the answer is an empty
  // size.
  EXPECT_EQ(PrintedSize(QSize(10, 10), 600, 600, 96, QRect(0, 0, 50, 50), QRect(0, 0, 50, 50)), QSize());
}

TEST(PrintImage, PrintsToPdf) {
  test::TempDir out;
  Panel p;
  p.Show(Pic("bmp24.bmp"), 3);
  const QString pdf = QString::fromStdString((out / "picture.pdf").string());
  // The viewer passes in the printer it is about to use, so sending it to a file here redirects
  // the whole job. Returning true lets printing go ahead.
  p.viewer.AskPrinter = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  };
  p.viewer.Print2Click();
  EXPECT_TRUE(p.messages.empty());
  const std::string bytes = test::ReadFile(out / "picture.pdf");
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // A picture in a PDF is an object of subtype Image, so this tells a page with the picture from a
  // blank one.
  EXPECT_NE(bytes.find("/Image"), std::string::npos);

  // The checks above have already run, so without the tool only the look of the page goes
  // untested.
  if (!test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  ASSERT_EQ(test::RunTool({"pdftoppm", "-r", "96", "-png", "-singlefile", (out / "picture.pdf").string(), (out / "page").string()})
                .exit_code,
            0);
  const QImage page(QString::fromStdString((out / "page.png").string()));
  ASSERT_FALSE(page.isNull());
  // At (20, 20) dots inside the printable area the picture begins: not white there.
  bool inked = false;
  // Searches the top-left part, a quarter of each side, and both loops stop at the first pixel
  // that is not white.
  for (int y = 0; y < page.height() / 4 && !inked; ++y) {
    for (int x = 0; x < page.width() / 4 && !inked; ++x) inked = page.pixel(x, y) != qRgb(255, 255, 255);
  }
  EXPECT_TRUE(inked);
}

// A picture 20,000 pixels wide at the highest zoom: the control would be a million pixels wide,
// and only the visible part is drawn.
TEST(ImagePanel, HugeZoomPaintsTheVisiblePartOnly) {
  QImage wide(20000, 40, QImage::Format_RGB32);
  for (int x = 0; x < wide.width(); ++x) {
    for (int y = 0; y < wide.height(); ++y) wide.setPixel(x, y, qRgb(x * 255 / 19999, y * 6, 77));
  }
  test::TempDir dir;
  const QString path = QString::fromStdString((dir / "wide.bmp").string());
  ASSERT_TRUE(wide.save(path, "BMP"));
  Panel p;
  p.Show(path, 3);
  // The fitted factor is 500 / 20000 = 0.025, so nineteen clicks lead from there to the top step,
  // and the twentieth changes nothing.
  for (int i = 0; i < 20; ++i) p.viewer.zoominClick();
  ASSERT_DOUBLE_EQ(p.viewer.ZoomFactor, 50);
  EXPECT_EQ(p.viewer.ImageBox()->ControlRect().width(), 1000000);
  // Only as large as the box, whatever the zoom.
  QImage screen(p.viewer.ImageBox()->size(), QImage::Format_RGB32);
  p.viewer.ImageBox()->render(&screen);
  // The box's centre shows the picture's centre pixel (10000, 20).
  EXPECT_EQ(screen.pixel(250, 250), wide.pixel(10000, 20));
}

}  // namespace
}  // namespace kavelin

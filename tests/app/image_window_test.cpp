// The picture panel inside the main window: the dispatch brings it to the front and the status
// bar carries its fields. With KAVELIN_SHOTS set to a folder, each step also leaves a screenshot
// of the whole screen there (run under Xvfb with QT_QPA_PLATFORM=xcb to see the real window).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPrinter>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "app/image_viewer.h"
#include "app/unit1.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

class Shots {
 public:
  void Take(const char* name) {
    QApplication::processEvents();
    const char* folder = std::getenv("KAVELIN_SHOTS");
    if (!folder) return;
    QTest::qWait(150);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      screen->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/" + QString::number(++n_).rightJustified(2, '0') + "-" +
                                 name + ".png");
    }
  }

 private:
  int n_ = 0;
};

QString At(const char* fixture) { return QString::fromStdString(test::Fixture(fixture).string()); }

TEST(ImageWindow, PicturesThroughTheMainWindow) {
  Shots shots;
  TForm1 form;
  form.resize(1300, 850);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  ASSERT_NE(viewer, nullptr);

  form.GoToFile(At("psd/psd-tools/0layers.psd"));  // 1600 x 1200: fitted
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(form.StatusPanelText(4), "1600x1200");
  EXPECT_LT(viewer->ZoomFactor, 1);
  EXPECT_EQ(form.StatusPanelText(5), QString::number(static_cast<int>(viewer->ZoomFactor * 100)) + "%");
  EXPECT_TRUE(form.windowTitle().endsWith("0layers.psd"));
  shots.Take("psd-fitted");

  viewer->zoominClick();
  viewer->zoominClick();
  shots.Take("psd-zoomed-in");
  for (int i = 0; i < 4; ++i) viewer->zoomoutClick();
  shots.Take("psd-zoomed-out");
  viewer->rotateleftClick();
  shots.Take("psd-turned-left");
  viewer->leftrightmirrorClick();
  shots.Take("psd-mirrored");

  viewer->ActualSize1Click();
  EXPECT_EQ(form.StatusPanelText(5), "100%");
  shots.Take("psd-actual-size");
  viewer->AutoBestfit1Click();

  form.GoToFile(At("imagekit/tiff_pages_none.tif"));
  EXPECT_TRUE(viewer->PageControlsVisible());
  EXPECT_EQ(viewer->PageText(), "1 / 3");
  shots.Take("tiff-page-1");
  viewer->ToolButton35Click();
  EXPECT_EQ(viewer->PageText(), "2 / 3");
  shots.Take("tiff-page-2");

  form.GoToFile(At("pictures/bmp8_rle.bmp"));
  EXPECT_EQ(form.StatusPanelText(3), "8bit");
  EXPECT_FALSE(viewer->PageControlsVisible());
  for (int i = 0; i < 6; ++i) viewer->zoominClick();
  shots.Take("bmp-zoomed");

  form.GoToFile(At("pictures/shapes.emf"));
  shots.Take("emf-fitted");
  form.GoToFile(At("pictures/oriented.jpg"));
  EXPECT_EQ(form.StatusPanelText(4), "17x23");
  EXPECT_EQ(form.StatusPanelText(3), "24bit");

  test::TempDir out;
  viewer->AskPrinter = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((out / "printed.pdf").string()));
    return true;
  };
  viewer->AskSaveFile = [&](const QString& title, const QString&, const QString&) {
    return QString::fromStdString((out / (title.endsWith("JPEG") ? "saved.jpg" : "saved.bmp")).string());
  };
  viewer->Print2Click();
  viewer->SaveasaJPEG1Click();
  viewer->SaveasaBMP1Click();
  EXPECT_GT(std::filesystem::file_size(out / "printed.pdf"), 500u);
  EXPECT_EQ(QImage(QString::fromStdString((out / "saved.bmp").string())).size(), QSize(17, 23));
  EXPECT_EQ(QImage(QString::fromStdString((out / "saved.jpg").string())).size(), QSize(17, 23));
  if (const char* folder = std::getenv("KAVELIN_SHOTS")) {
    std::filesystem::copy_file(out / "printed.pdf", std::filesystem::path(folder) / "printed.pdf",
                               std::filesystem::copy_options::overwrite_existing);
  }

  // A damaged PSD after a picture: no picture stays, the pane says why, and the caption and
  // status bar name the damaged file.
  test::WriteFile(out / "cut.psd", test::ReadFile(test::Fixture("psd/rgb8_raw.psd")).substr(0, 300));
  const QString cut = QString::fromStdString((out / "cut.psd").string());
  form.GoToFile(cut);
  EXPECT_FALSE(viewer->HasPicture());
  EXPECT_EQ(form.FrontPanel()->objectName(), "PanelBlank");
  EXPECT_TRUE(form.BlankCaption().startsWith("This file cannot be shown: ")) << form.BlankCaption().toStdString();
  EXPECT_EQ(form.StatusPanelText(0), cut);
  EXPECT_EQ(form.StatusPanelText(4), "");
  EXPECT_TRUE(form.windowTitle().endsWith(" - " + cut));
  shots.Take("psd-damaged");
}

// "Best fit" and "Actual Size" show the file again as the dispatch does: a TIFF from its first
// page, and nothing at all while preview is off.
TEST(ImageWindow, FitChoicesShowTheCurrentFileAgain) {
  test::TempDir dir;
  test::WriteFile(dir / "notes.TXT", "plain words");
  const QString notes = QString::fromStdString((dir / "notes.TXT").string());
  TForm1 form;
  form.SetExitAnimationMs(0);
  form.resize(1000, 700);
  form.show();
  QApplication::processEvents();
  auto* viewer = static_cast<TImageViewer*>(form.Viewer(ViewerSlot::Image));
  ASSERT_NE(viewer, nullptr);
  const auto shown = [&] { return viewer->PictureImage().convertToFormat(QImage::Format_RGB32); };

  form.GoToFile(At("imagekit/tiff_pages_none.tif"));
  const QImage first_page = shown();
  for (auto choose : {&TImageViewer::AutoBestfit1Click, &TImageViewer::ActualSize1Click}) {
    viewer->ToolButton35Click();
    ASSERT_EQ(viewer->PageText(), "2 / 3");
    ASSERT_NE(shown(), first_page);
    (viewer->*choose)();
    EXPECT_EQ(viewer->TiffPage, 0);
    EXPECT_EQ(viewer->PageText(), "1 / 3");
    EXPECT_EQ(shown(), first_page);
  }
  EXPECT_FALSE(viewer->BestFit());

  // Preview off: another file becomes current but is not shown, and a fit choice shows nothing.
  form.GoToFile(At("pictures/bmp24.bmp"));
  const QImage bmp = shown();
  form.EnablePreview(false);
  form.GoToFile(notes);
  EXPECT_NO_THROW(viewer->AutoBestfit1Click());
  EXPECT_TRUE(viewer->BestFit());
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(shown(), bmp);
  EXPECT_TRUE(form.StatusPanelText(0).endsWith("bmp24.bmp"));
  form.EnablePreview(true);
  EXPECT_NE(form.FrontPanel(), viewer->Panel());  // the text file, as text
  EXPECT_EQ(form.StatusPanelText(0), notes);
}

}  // namespace
}  // namespace kavelin

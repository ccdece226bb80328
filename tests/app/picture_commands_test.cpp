// The picture panel's commands act on the picture of the file the window names, and on nothing
// else: while that file's picture still loads (the old one still in the pane, dimmed), and after
// it failed to load, every command that reads the picture does nothing and its control is
// disabled; once the picture is there, they act on it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPrinter>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/image_viewer.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// How a command is reached.
enum class Reach {
  Toolbar,  // a button of the picture toolbar
  Menu,     // an item of the picture menu (or of its submenu)
  Handler,  // no control: only its handler
  Window,   // a command of the main window that refits the picture on show (its object name)
};

struct PictureCommand {
  const char* what;  // the control's caption
  Reach reach;
  void (TImageViewer::*handler)();  // what the control runs; a shortcut bound to it runs the same
};

// Every command that reads the picture on show.
const PictureCommand kPictureCommands[] = {
    {"Actual Size", Reach::Menu, &TImageViewer::ActualSize1Click},
    {"Best fit", Reach::Menu, &TImageViewer::AutoBestfit1Click},
    {"Centered", Reach::Menu, &TImageViewer::Centered1Click},
    {"Tiled", Reach::Menu, &TImageViewer::Tiled1Click},
    {"Streched", Reach::Menu, &TImageViewer::Streched1Click},
    {"Save as a JPEG...", Reach::Menu, &TImageViewer::SaveasaJPEG1Click},
    {"Save as a BMP...", Reach::Menu, &TImageViewer::SaveasaBMP1Click},
    {"Print...", Reach::Menu, &TImageViewer::Print2Click},
    {"Print...", Reach::Toolbar, &TImageViewer::ToolButton101Click},
    {"left-right mirror", Reach::Toolbar, &TImageViewer::leftrightmirrorClick},
    {"up-down mirror", Reach::Toolbar, &TImageViewer::updownmirrorClick},
    {"Image Rotate to Left", Reach::Toolbar, &TImageViewer::rotateleftClick},
    {"Image Rotate to Right", Reach::Toolbar, &TImageViewer::rorateClick},
    {"Rotate1", Reach::Handler, &TImageViewer::Rotate1Click},
    {"Zoom in", Reach::Toolbar, &TImageViewer::zoominClick},
    {"Zoom out", Reach::Toolbar, &TImageViewer::zoomoutClick},
    {"Save pages to  files", Reach::Toolbar, &TImageViewer::ToolButton39Click},
    {"Next page", Reach::Toolbar, &TImageViewer::ToolButton35Click},
    {"Prev page", Reach::Toolbar, &TImageViewer::ToolButton36Click},
    {"FullScreen1", Reach::Window, nullptr},
};

QAction* FindAction(const QList<QAction*>& actions, const QString& text) {
  for (QAction* a : actions) {
    if (a->menu()) {
      if (QAction* inner = FindAction(a->menu()->actions(), text)) return inner;
    } else if (a->text() == text) {
      return a;
    }
  }
  return nullptr;
}

class PictureCommandsTest : public test::FormTest {
 protected:
  // What a command could change, read on the window's thread.
  struct State {
    QImage picture;
    int width = 0, height = 0;
    double zoom = 0;
    int zoom_index = 0, page = 0;
    QString page_text, status3, status4, status5, title, path;
    int decodes = 0, dialogs = 0, wallpapers = 0, messages = 0;
    bool best_fit = false, fitted = false;
    QRect control;
    bool operator==(const State&) const = default;
  };

  void SetUp() override {
    FormTest::SetUp();
    data_before_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    old_path = MakeTiff("a05.tif", "900x600");
    new_path = MakeTiff("a01.tif", "960x720");
    std::filesystem::create_directories(work / "pages");
    form = Start();
    form->resize(1000, 700);
    viewer = static_cast<TImageViewer*>(form->Viewer(ViewerSlot::Image));
    viewer->AskSaveFile = [this](const QString& title, const QString&, const QString&) {
      ++dialogs;
      return QString::fromStdString((work / (title.endsWith("JPEG") ? "saved.jpg" : "saved.bmp")).string());
    };
    viewer->AskFolder = [this](const QString&) {
      ++dialogs;
      return QString::fromStdString((work / "pages").string());
    };
    viewer->AskPrinter = [this](QPrinter&) {
      ++dialogs;
      return false;
    };
    viewer->ShowMessage = [this](const QString&, const QString&) { ++shown_messages; };
    viewer->BeforeDecode = [this](const QString& path, const std::atomic<bool>&) {
      ++decodes;
      if (path != new_path || !hold.exchange(false)) return;
      QMetaObject::invokeMethod(form.get(), [this] {
        if (meanwhile) meanwhile();
        release.release();
      }, Qt::QueuedConnection);
      release.tryAcquire(1, 10000);  // ten seconds at most, so that a program that waits fails
    };
  }
  void TearDown() override {
    release.release(4);
    EXPECT_TRUE(WaitForPictureDecodes(std::chrono::seconds(30)));
    if (form) viewer->BeforeDecode = nullptr;
    form.reset();
    if (data_before_) {
      ::setenv("XDG_DATA_HOME", data_before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    FormTest::TearDown();
  }

  // Three pages, marked at a corner so that every turn and mirror shows.
  QString MakeTiff(const char* name, const char* size) const {
    const std::string path = (work / name).string();
    const auto made = test::RunTool({"convert", "-size", size, "gradient:yellow-red", "gradient:white-green",
                                     "gradient:cyan-blue", "-fill", "black", "-draw", "rectangle 0,0 99,59",
                                     "-compress", "lzw", path});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return QString::fromStdString(path);
  }

  State Now() const {
    return {viewer->PictureImage(),
            viewer->PictureWidth,
            viewer->PictureHeight,
            viewer->ZoomFactor,
            viewer->ZoomIndex,
            viewer->TiffPage,
            viewer->PageText(),
            form->StatusPanelText(3),
            form->StatusPanelText(4),
            form->StatusPanelText(5),
            form->windowTitle(),
            form->CurrentPath(),
            decodes.load(),
            dialogs,
            static_cast<int>(desktop.wallpapers.size()),
            shown_messages,
            viewer->BestFit(),
            viewer->ImageBox()->Fitted(),
            // (A fitted picture's control is the whole pane, whatever its size.)
            viewer->ImageBox()->Fitted() ? QRect() : viewer->ImageBox()->ControlRect()};
  }
  static void ExpectSame(const State& was, const State& is) {
    EXPECT_TRUE(is.picture == was.picture) << "the picture changed";
    EXPECT_EQ(is.width, was.width);
    EXPECT_EQ(is.height, was.height);
    EXPECT_EQ(is.zoom, was.zoom);
    EXPECT_EQ(is.zoom_index, was.zoom_index);
    EXPECT_EQ(is.page, was.page);
    EXPECT_EQ(is.page_text, was.page_text);
    EXPECT_EQ(is.status3, was.status3);
    EXPECT_EQ(is.status4, was.status4);
    EXPECT_EQ(is.status5, was.status5);
    EXPECT_EQ(is.title, was.title);
    EXPECT_EQ(is.path, was.path);
    EXPECT_EQ(is.decodes, was.decodes) << "a picture was loaded";
    EXPECT_EQ(is.dialogs, was.dialogs) << "a dialog was asked";
    EXPECT_EQ(is.wallpapers, was.wallpapers) << "a wallpaper was set";
    EXPECT_EQ(is.messages, was.messages);
    EXPECT_EQ(is.best_fit, was.best_fit);
    EXPECT_EQ(is.fitted, was.fitted);
    EXPECT_EQ(is.control, was.control);
  }

  QAction* Control(const PictureCommand& c) const {
    switch (c.reach) {
      case Reach::Toolbar: return FindAction(viewer->ToolBar()->actions(), c.what);
      case Reach::Menu: return FindAction(viewer->Action(QStringLiteral("Menu"))->menu()->actions(), c.what);
      case Reach::Window: return form->findChild<QAction*>(c.what);
      case Reach::Handler: return nullptr;
    }
    return nullptr;
  }
  // Runs the command through its control, and through its handler too when `both`.
  void Run(const PictureCommand& c, bool both) {
    QAction* control = Control(c);
    if (control) control->trigger();
    QCoreApplication::processEvents();
    if (c.handler && (both || !control)) {
      (viewer->*c.handler)();
      QCoreApplication::processEvents();
    }
  }
  // The old picture on show at its second page, fitted.
  void ShowOld() {
    form->GoToFile(old_path);
    ASSERT_EQ(viewer->PictureWidth, 900);
    if (!viewer->BestFit()) viewer->AutoBestfit1Click();
    viewer->ToolButton35Click();
    ASSERT_EQ(viewer->PageText(), "2 / 3");
    ASSERT_TRUE(viewer->BestFit());
  }

  std::unique_ptr<TForm1> form;
  TImageViewer* viewer = nullptr;
  QString old_path, new_path;
  std::atomic<int> decodes{0};
  std::atomic<bool> hold{false};
  std::function<void()> meanwhile;  // run on the window's thread while the new picture is held
  QSemaphore release;
  int dialogs = 0;
  int shown_messages = 0;

 private:
  std::optional<std::string> data_before_;
};

// a05.tif on show, then a01.tif chosen, whose decode is held: meanwhile every command through its
// control and through its handler does nothing, its control is disabled, and the old picture
// shows dimmed; once a01's picture is there, the control is enabled and the command acts on it.
TEST_F(PictureCommandsTest, WhileThePictureLoadsItsCommandsWaitForIt) {
  for (const PictureCommand& c : kPictureCommands) {
    SCOPED_TRACE(std::string(c.what) + (c.reach == Reach::Menu ? " (menu)" : ""));
    ShowOld();
    const bool window = c.reach == Reach::Window;
    bool ran = false;
    meanwhile = [&] {
      ran = true;
      QAction* control = Control(c);
      if (c.reach != Reach::Handler) {
        ASSERT_NE(control, nullptr);
        if (!window) EXPECT_FALSE(control->isEnabled());
      }
      const State before = Now();
      EXPECT_EQ(before.status3, "Loading...");
      EXPECT_EQ(before.path, new_path);
      const QSize box = viewer->ImageBox()->size();
      Run(c, true);
      ExpectSame(before, Now());
      if (window) {
        EXPECT_NE(viewer->ImageBox()->size(), box) << "the pane kept its size";
        control->trigger();  // back
        QCoreApplication::processEvents();
        ExpectSame(before, Now());
      }
    };
    hold = true;
    form->GoToFile(new_path);
    meanwhile = nullptr;
    EXPECT_TRUE(ran);
    ASSERT_EQ(viewer->PictureWidth, 960);

    viewer->ToolButton35Click();
    ASSERT_EQ(viewer->PageText(), "2 / 3");
    QAction* control = Control(c);
    if (control) EXPECT_TRUE(control->isEnabled());
    const State before = Now();
    if (window) {
      control->trigger();
      QCoreApplication::processEvents();
      const QSize box = viewer->ImageBox()->size();
      const double fit = std::min({1.0, box.width() / 960.0, box.height() / 720.0});
      EXPECT_EQ(form->StatusPanelText(5), QStringLiteral("%1%").arg(static_cast<int>(std::trunc(fit * 100))));
      control->trigger();
      QCoreApplication::processEvents();
    } else {
      Run(c, false);
      EXPECT_FALSE(Now() == before) << "the command did nothing once the picture was there";
    }
  }
  // What the commands saved, set or wrote came from the new picture.
  for (const char* name : {"saved.jpg", "saved.bmp", "data/kavelin/wallpaperfromkavelin2.bmp"}) {
    EXPECT_EQ(QImage(QString::fromStdString((work / name).string())).size(), QSize(960, 720)) << name;
  }
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(std::filesystem::exists(work / "pages" / ("a01_page_" + std::to_string(n) + ".tif")));
  EXPECT_FALSE(std::filesystem::exists(work / "pages" / "a05_page_1.tif"));
}

// The old picture shows dimmed while the new one loads, and as before once the new one is there.
TEST_F(PictureCommandsTest, TheOldPictureShowsDimmedWhileTheNewOneLoads) {
  ShowOld();
  const auto spot = [&] {
    const QRect at = viewer->ImageBox()->PictureRect();
    return viewer->ImageBox()->grab().toImage().pixel(at.left() + at.width() * 3 / 4, at.top() + at.height() * 3 / 4);
  };
  const QRgb shown = spot();
  std::optional<QRgb> meanwhile_seen;
  meanwhile = [&] { meanwhile_seen = spot(); };
  hold = true;
  form->GoToFile(new_path);
  ASSERT_TRUE(meanwhile_seen);
  EXPECT_LT(qGray(*meanwhile_seen) + 40, qGray(shown));
  ShowOld();
  EXPECT_EQ(spot(), shown);
}

// A picture that fails to load leaves every command unavailable, also through its handler.
TEST_F(PictureCommandsTest, AFailedLoadLeavesThemUnavailable) {
  test::WriteFile(work / "a09.jp2", "not a JPEG 2000 picture");
  const QString damaged = Path("a09.jp2");
  for (const PictureCommand& c : kPictureCommands) {
    if (c.reach == Reach::Window) continue;
    SCOPED_TRACE(std::string(c.what) + (c.reach == Reach::Menu ? " (menu)" : ""));
    ShowOld();
    form->GoToFile(damaged);
    ASSERT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
    if (QAction* control = Control(c)) EXPECT_FALSE(control->isEnabled());
    const State before = Now();
    Run(c, true);
    ExpectSame(before, Now());
  }
}

}  // namespace
}  // namespace kavelin

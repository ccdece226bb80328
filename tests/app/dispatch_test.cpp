// From a selected file to its viewer: the extension table, the size rule of the fallback, files
// that must not be opened, the status bar and caption, next/previous, slide show, display mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QApplication>
#include <QImage>
#include <QWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolBar>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/rich_text_viewer.h"
#include "app/text_viewer.h"
#include "app/unit1.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

TEST(Dispatch, ExtensionOfTheFileNameItself) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/a/b/report.TXT", ".txt"},  {"/a/b/PHOTO.JPG", ".jpg"}, {"/x/a.tar.gz", ".gz"},
      {"/home/u/.htaccess", ".htaccess"}, {"/x/README", ""},   {"/a.dir/file", ""},
      {"/x/name.", "."},            {"relative.Rtf", ".rtf"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerExtension(c.path), c.ext) << c.path;
}

TEST(Dispatch, TableChoosesTheViewer) {
  struct Case {
    const char* ext;
    ViewerSlot slot;
    int kind, code;
  } cases[] = {
      {".jpg", ViewerSlot::Image, 2, 0},    {".jpeg", ViewerSlot::Image, 2, 0}, {".gif", ViewerSlot::Image, 1, 0},
      {".bmp", ViewerSlot::Image, 3, 0},    {".ico", ViewerSlot::Image, 5, 0},  {".emf", ViewerSlot::Image, 6, 0},
      {".tif", ViewerSlot::Image, 8, 6},    {".png", ViewerSlot::Image, 9, 4},  {".tga", ViewerSlot::Image, 9, 7},
      {".pcx", ViewerSlot::Image, 9, 8},    {".wbmp", ViewerSlot::Image, 9, 9}, {".jp2", ViewerSlot::Image, 9, 11},
      {".j2k", ViewerSlot::Image, 9, 11},   {".jpc", ViewerSlot::Image, 9, 12}, {".pgx", ViewerSlot::Image, 9, 13},
      {".pnm", ViewerSlot::Image, 9, 14},   {".ras", ViewerSlot::Image, 9, 15}, {".psd", ViewerSlot::Image, 10, 0},
      {".mht", ViewerSlot::WebPage, 0, 0},  {".shtml", ViewerSlot::WebPage, 0, 0},
      {".dll", ViewerSlot::PeReport, 0, 0}, {".ax", ViewerSlot::PeReport, 0, 0},
      {".z", ViewerSlot::Archive, 0, 0},    {".gz", ViewerSlot::Archive, 0, 0}, {".sfx", ViewerSlot::Archive, 0, 0},
      {".qt", ViewerSlot::Media, 0, 0},     {".dvr-ms", ViewerSlot::Media, 0, 0}, {".rmvb", ViewerSlot::Media, 0, 0},
      {".rtf", ViewerSlot::RichText, 0, 0},
  };
  for (const auto& c : cases) {
    auto target = TargetForExtension(c.ext);
    ASSERT_TRUE(target) << c.ext;
    EXPECT_EQ(target->slot, c.slot) << c.ext;
    EXPECT_EQ(target->image.kind, c.kind) << c.ext;
    EXPECT_EQ(target->image.code, c.code) << c.ext;
  }
  for (const char* ext : {".txt", "", ".htaccess", ".", ".JPG", ".ogg", ".7z"}) EXPECT_FALSE(TargetForExtension(ext)) << ext;
}

// The README names the extensions that the archive panel lists, and those that open as text
// instead, as the dispatch has them.
TEST(ExtensionTable, TheReadmeNamesTheArchivePanelsExtensions) {
  const std::string readme = test::ReadFile(test::SourceDir() / "README.md");
  const std::string head = "**Archives**: a file with an archive extension (";
  const std::size_t at = readme.find(head);
  ASSERT_NE(at, std::string::npos) << "the README's archive line names no extensions";
  const std::size_t end = readme.find(')', at);
  QString list = QString::fromStdString(readme.substr(at + head.size(), end - at - head.size())).simplified();
  const QStringList parts = list.split(';');
  ASSERT_EQ(parts.size(), 2) << list.toStdString();
  const QStringList archives = parts[0].split(',', Qt::SkipEmptyParts);
  EXPECT_GE(archives.size(), 10);
  for (const QString& name : archives) {
    const auto target = TargetForExtension('.' + name.trimmed());
    EXPECT_TRUE(target && target->slot == ViewerSlot::Archive) << name.toStdString();
  }
  for (const char* text : {".uue", ".b64"}) {
    EXPECT_TRUE(parts[1].contains(QString::fromLatin1(text))) << parts[1].toStdString();
    EXPECT_FALSE(TargetForExtension(QString::fromLatin1(text))) << text;
  }
}

class DispatchTest : public test::FormTest {
 protected:
  void SetUp() override {
    test::FormTest::SetUp();
    form = Start();
  }
  void TearDown() override {
    form.reset();
    test::FormTest::TearDown();
  }
  TextViewer* Text() const { return static_cast<TextViewer*>(form->Viewer(ViewerSlot::Text)); }
  // Lists the work folder and waits for its entries, sorted (`first` is the first of them).
  void ListWork(int expected, const QString& first = {}) {
    ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
    ASSERT_TRUE(WaitFor([&] {
      return form->List()->ItemCount() == expected &&
             (first.isEmpty() || QFileInfo(form->List()->ItemPath(0)).fileName() == first);
    }));
  }

  std::unique_ptr<TForm1> form;
};

TEST_F(DispatchTest, BigUnknownFileShowsErrorOneAndASmallerOneShowsAsText) {
  // Lines of 100 bytes: the text pane lays them out quickly.
  std::string lines;
  for (int i = 0; i < 50000; ++i) lines += std::string(99, 'b') + '\n';
  test::WriteFile(work / "big.unknownext", lines);
  lines.pop_back();
  test::WriteFile(work / "small.unknownext", lines);

  form->GoToFile(Path("big.unknownext"));
  EXPECT_EQ(form->BlankCaption(), "ErrorCode=1:Unknown file type and file size is big!");
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
  EXPECT_EQ(form->StatusPanelText(0), Path("big.unknownext"));
  EXPECT_EQ(form->StatusPanelText(1), "5000000Bytes");
  EXPECT_FALSE(form->StatusPanelText(2).isEmpty());
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + Path("big.unknownext"));

  form->GoToFile(Path("small.unknownext"));
  EXPECT_EQ(form->FrontPanel(), Text()->Panel());
  ASSERT_TRUE(WaitFor([&] { return !Text()->Loading(); }));  // large text comes in piece by piece
  EXPECT_EQ(Text()->Editor()->toPlainText().size(), 4999999);
  EXPECT_EQ(form->StatusPanelText(1), "4999999Bytes");
}

// A large text or a rich text comes in while the event loop runs on: when another file was
// chosen meanwhile (here one the pane shows at once, an error text), the load's end changes
// neither the pane in front nor the caption, the status bar or the panel on show.
TEST_F(DispatchTest, ALoadThatAnotherFileOvertookShowsNothingWhenItEnds) {
  std::string lines;
  for (int i = 0; i < 30000; ++i) lines += std::string(99, 't') + '\n';
  test::WriteFile(work / "long.txt", lines);
  test::WriteFile(work / "doc.rtf", test::ReadFile(test::Fixture("rtf/french.rtf")));
  test::WriteFile(work / "big.unknownext", std::string(5000000, 'b'));
  const QString big = Path("big.unknownext");
  const struct {
    const char* name;
    ViewerSlot slot;
  } cases[] = {{"long.txt", ViewerSlot::Text}, {"doc.rtf", ViewerSlot::RichText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContentViewer* viewer = form->Viewer(c.slot);
    const auto loading = [&] {
      return c.slot == ViewerSlot::Text ? static_cast<TextViewer*>(viewer)->Loading()
                                        : static_cast<RichTextViewer*>(viewer)->Loading();
    };
    form->GoToFile(Path(c.name));
    ASSERT_TRUE(loading());
    form->GoToFile(big);
    ASSERT_EQ(form->BlankCaption(), "ErrorCode=1:Unknown file type and file size is big!");
    ASSERT_TRUE(WaitFor([&] { return !loading(); }));
    QTest::qWait(50);
    EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
    EXPECT_EQ(form->BlankCaption(), "ErrorCode=1:Unknown file type and file size is big!");
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + big);
    EXPECT_EQ(form->StatusPanelText(0), big);
    EXPECT_EQ(form->StatusPanelText(1), "5000000Bytes");
    EXPECT_NE(form->ShownPanel(), c.slot == ViewerSlot::Text ? 1 : 12);
    EXPECT_TRUE(viewer->UnsavedEditsPath().isEmpty());
    // The file chosen again loads whole.
    form->GoToFile(Path(c.name));
    ASSERT_TRUE(WaitFor([&] { return !loading(); }));
    EXPECT_EQ(form->FrontPanel(), viewer->Panel());
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + Path(c.name));
    EXPECT_EQ(form->ShownPanel(), c.slot == ViewerSlot::Text ? 1 : 12);
  }
}

TEST_F(DispatchTest, UpperCaseAndDottedNamesGoWhereTheirExtensionSays) {
  test::WriteFile(work / "report.TXT", "report text");
  test::WriteFile(work / ".htaccess", "Deny from all");
  test::WriteFile(work / "README", "read me");
  for (const char* name : {"report.TXT", ".htaccess", "README"}) {
    form->GoToFile(Path(name));
    EXPECT_EQ(form->FrontPanel(), Text()->Panel()) << name;
    EXPECT_EQ(Text()->Editor()->toPlainText().toStdString(), test::ReadFile(work / name)) << name;
  }
}

TEST_F(DispatchTest, AsciiModeShowsAnyFileAsText) {
  test::WriteFile(work / "photo.jpg", "not really a picture");
  form->findChild<QAction*>("menuAscii")->trigger();
  EXPECT_EQ(form->DisplayMode(), 1);
  form->GoToFile(Path("photo.jpg"));
  EXPECT_EQ(form->FrontPanel(), Text()->Panel());
  EXPECT_EQ(Text()->Editor()->toPlainText(), "not really a picture");
}

TEST_F(DispatchTest, DisplayModeButtonsAndMenuAgree) {
  for (int mode : {2, 0, 1}) {
    const char* buttons[] = {"bnormal", "bascii", "bhex"};
    form->findChild<QAction*>(buttons[mode])->trigger();
    EXPECT_EQ(form->DisplayMode(), mode);
    const char* items[] = {"menuNormal", "menuAscii", "menuHex"};
    for (int m = 0; m < 3; ++m) {
      EXPECT_EQ(form->findChild<QAction*>(items[m])->isChecked(), m == mode);
      EXPECT_EQ(form->findChild<QAction*>(buttons[m])->isChecked(), m == mode);
    }
  }
  // With no current file the switch shows nothing.
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
  EXPECT_TRUE(form->StatusPanelText(0).isEmpty());
}

TEST_F(DispatchTest, AFifoIsNeverOpened) {
  const std::string fifo = (work / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  for (int mode : {0, 1, 2}) {
    form->SetDisplayMode(mode);
    form->GoToFile(QString::fromStdString(fifo));
    EXPECT_EQ(form->BlankCaption(), mode == 2 ? "ErrorCode=9:Failed to open this file. Not a regular file (a FIFO)."
                                              : "ErrorCode=8:Failed to open this file. Not a regular file (a FIFO).");
    EXPECT_EQ(form->StatusPanelText(0).toStdString(), fifo);
  }
  // Also when picked in the list.
  form->SetDisplayMode(0);
  ListWork(1);
  form->List()->SelectItem(0);
  EXPECT_EQ(form->CurrentPath().toStdString(), fifo);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DispatchTest, UnreadableOrVanishedFileShowsTheTextError) {
  form->GoToFile(Path("gone.txt"));
  EXPECT_EQ(form->BlankCaption(), "ErrorCode=8:Failed to open this file. No such file.");
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
}

// "Failed to open this file." says why the file could not be opened, after the error text as it
// stands, in the text, hex and rich-text panels alike. Run as a user who is not the superuser,
// for whom a file's permissions hold.
TEST_F(DispatchTest, FailedToOpenSaysWhy) {
  KAVELIN_RUN_AS_ANOTHER_USER();
  for (const char* name : {"locked.txt", "locked.rtf"}) {
    test::WriteFile(work / name, "secret");
    std::filesystem::permissions(work / name, std::filesystem::perms::none);
  }
  ASSERT_EQ(::mkfifo((work / "pipe.rtf").c_str(), 0600), 0);
  std::filesystem::create_symlink(work / "missing.txt", work / "dangling.txt");
  test::WriteFile(work / "fine.txt", "fine");
  const QString dangling = "The link points to " + Path("missing.txt") + ", which does not exist.";
  const struct {
    const char* name;
    int mode;
    QString caption;
  } cases[] = {
      {"locked.txt", 0, "ErrorCode=8:Failed to open this file. Permission denied."},
      {"locked.txt", 1, "ErrorCode=8:Failed to open this file. Permission denied."},
      {"locked.txt", 2, "ErrorCode=9:Failed to open this file. Permission denied."},
      {"locked.rtf", 0, "ErrorCode=11:Failed to open this file. Permission denied."},
      {"pipe.rtf", 1, "ErrorCode=8:Failed to open this file. Not a regular file (a FIFO)."},
      {"pipe.rtf", 2, "ErrorCode=9:Failed to open this file. Not a regular file (a FIFO)."},
      {"dangling.txt", 0, "ErrorCode=8:Failed to open this file. " + dangling},
      {"dangling.txt", 2, "ErrorCode=9:Failed to open this file. " + dangling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(c.mode));
    form->SetDisplayMode(0);
    form->GoToFile(Path("fine.txt"));
    ASSERT_TRUE(WaitFor([&] { return form->FrontPanel()->objectName() != "PanelBlank"; }));
    form->SetDisplayMode(c.mode);
    form->GoToFile(Path(c.name));
    EXPECT_TRUE(WaitFor([&] { return form->BlankCaption() == c.caption; })) << form->BlankCaption().toStdString();
    EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
    EXPECT_EQ(form->StatusPanelText(0), Path(c.name));
  }
}

TEST_F(DispatchTest, StatusDateUsesShortDateAndLongTime) {
  // The tests run with TZ=UTC and the en_US locale.
  test::WriteFile(work / "noon.txt", "a");
  test::WriteFile(work / "midnight.txt", "b");
  const struct {
    const char* name;
    time_t when;
    const char* text;
  } cases[] = {
      {"noon.txt", 1615813323, "3/15/21 1:02:03 PM"},  // 2021-03-15 13:02:03
      {"midnight.txt", 1615766400, "3/15/21"},         // 2021-03-15 00:00:00: the date alone
  };
  for (const auto& c : cases) {
    const struct timeval times[2] = {{c.when, 0}, {c.when, 0}};
    ASSERT_EQ(::utimes((work / c.name).c_str(), times), 0);
    form->GoToFile(Path(c.name));
    EXPECT_EQ(form->StatusPanelText(2), c.text) << c.name;
    EXPECT_EQ(form->StatusPanelText(1), "1Bytes");
  }
  // A panel is as wide as its text and 20 pixels.
  const int width = form->StatusPanelWidth(1);
  form->SetStatusPanel(1, "12345678901234567890Bytes");
  EXPECT_GT(form->StatusPanelWidth(1), width);
}

TEST_F(DispatchTest, NextAndPreviousWrapAround) {
  for (const char* name : {"c.txt", "b.txt", "a.txt"}) test::WriteFile(work / name, name);
  ListWork(3, "a.txt");
  const auto current = [&] { return QFileInfo(form->CurrentPath()).fileName(); };
  form->bnextClick();  // nothing selected: the first
  EXPECT_EQ(current(), "a.txt");
  form->bprevClick();  // the first: the last
  EXPECT_EQ(current(), "c.txt");
  form->bnextClick();  // the last: the first
  EXPECT_EQ(current(), "a.txt");
  form->bnextClick();
  EXPECT_EQ(current(), "b.txt");
  form->List()->ClearSelection();
  form->bprevClick();  // nothing selected: the last
  EXPECT_EQ(current(), "c.txt");
  EXPECT_EQ(Text()->Editor()->toPlainText(), "c.txt");
  EXPECT_TRUE(WaitFor([&] { return form->StatusPanelText(6) == "3Files"; }));
}

TEST_F(DispatchTest, SelectingAFolderShowsNothing) {
  std::filesystem::create_directories(work / "folder");
  test::WriteFile(work / "z.txt", "z");
  ListWork(2, "folder");
  form->List()->SelectItem(0);  // folders come first
  EXPECT_TRUE(form->CurrentPath().isEmpty());
  form->bnextClick();
  EXPECT_EQ(QFileInfo(form->CurrentPath()).fileName(), "z.txt");
}

TEST_F(DispatchTest, PreviewOffKeepsThePathAndShowsNothingUntilOn) {
  test::WriteFile(work / "one.txt", "one");
  test::WriteFile(work / "two.txt", "two");
  form->GoToFile(Path("one.txt"));
  form->findChild<QAction*>("EnablePreview1")->trigger();
  EXPECT_FALSE(form->PreviewEnabled());
  form->GoToFile(Path("two.txt"));
  EXPECT_EQ(form->CurrentPath(), Path("two.txt"));
  EXPECT_EQ(Text()->Editor()->toPlainText(), "one");
  form->findChild<QAction*>("EnablePreview1")->trigger();
  EXPECT_EQ(Text()->Editor()->toPlainText(), "two");
}

TEST_F(DispatchTest, SlideShowStepsThroughTheList) {
  for (const char* name : {"a.txt", "b.txt"}) test::WriteFile(work / name, name);
  ListWork(2, "a.txt");
  form->SlideShowTimer()->setInterval(10);
  form->findChild<QAction*>("SlideShow1")->trigger();
  EXPECT_TRUE(form->SlideShowTimer()->isActive());
  EXPECT_TRUE(WaitFor([&] { return QFileInfo(form->CurrentPath()).fileName() == "b.txt"; }));
  form->findChild<QAction*>("SlideShow1")->trigger();
  EXPECT_FALSE(form->SlideShowTimer()->isActive());
}

// Closing during a slide show: the show stops before the settings are written, and no later
// tick shows another file.
TEST_F(DispatchTest, ClosingStopsTheSlideShowFirst) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(work / name, name);
  ListWork(3, "a.txt");
  form->SlideShowTimer()->setInterval(5);
  form->findChild<QAction*>("SlideShow1")->trigger();
  ASSERT_TRUE(WaitFor([&] { return !form->CurrentPath().isEmpty(); }));
  form->close();
  EXPECT_FALSE(form->SlideShowTimer()->isActive());
  const QString last = form->CurrentPath();
  const QString shown = Text()->Editor()->toPlainText();
  QTest::qWait(60);  // a dozen ticks, had the timer kept running
  EXPECT_EQ(form->CurrentPath(), last);
  EXPECT_EQ(Text()->Editor()->toPlainText(), shown);
  // Nor does a selection in the list show anything any more.
  form->List()->ClearSelection();
  form->List()->SelectItem(2);
  EXPECT_EQ(form->CurrentPath(), last);
  // And the folder is no longer watched: a new file does not come into the list.
  test::WriteFile(work / "d.txt", "d");
  QTest::qWait(300);
  EXPECT_EQ(form->List()->ItemCount(), 3);
}

// A path wider than the window: the path panel gives way and its text is cut, the other panels
// keep their places and widths; names are plain text, and "[*]" stays in the title.
TEST_F(DispatchTest, StatusBarAndCaptionShowAnyNameAsItIs) {
  form->showNormal();
  form->resize(640, 400);
  const std::string long_name = std::string(150, 'n') + ".txt";
  test::WriteFile(work / long_name, "x");
  form->GoToFile(Path(long_name));
  QApplication::processEvents();
  QList<QWidget*> panels;
  for (int i = 0; i < 8; ++i) panels << form->findChild<QWidget*>(QStringLiteral("StatusPanel%1").arg(i));
  for (QWidget* panel : panels) ASSERT_NE(panel, nullptr);
  EXPECT_EQ(form->StatusPanelText(0), Path(long_name));
  EXPECT_LT(panels[0]->width(), panels[0]->fontMetrics().horizontalAdvance(Path(long_name)));
  for (int i = 0; i + 1 < 8; ++i) {
    EXPECT_LE(panels[i]->geometry().right(), panels[i + 1]->geometry().left()) << "panels " << i << " and " << i + 1;
  }
  EXPECT_EQ(form->StatusPanelWidth(1), panels[1]->fontMetrics().horizontalAdvance(form->StatusPanelText(1)) + 20);
  EXPECT_LE(panels[7]->geometry().right(), form->width());
  // Wide again: the whole path fits and is shown whole.
  form->resize(2400, 400);
  QApplication::processEvents();
  EXPECT_GE(panels[0]->width(), panels[0]->fontMetrics().horizontalAdvance(Path(long_name)));

  // A name that looks like markup is drawn letter for letter: far wider than the one letter that
  // markup would leave.
  const auto inked_width = [](QWidget* panel) {
    const QImage image = panel->grab().toImage();
    int left = image.width(), right = -1;
    const QColor background = image.pixelColor(image.width() - 3, image.height() / 2);
    for (int y = 2; y < image.height() - 2; ++y) {
      for (int x = 2; x < image.width() - 2; ++x) {
        if (image.pixelColor(x, y) != background) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return right - left;
  };
  form->SetStatusPanel(0, QStringLiteral("<b>W</b>"));
  QApplication::processEvents();
  EXPECT_GT(inked_width(panels[0]), 4 * panels[0]->fontMetrics().horizontalAdvance(QStringLiteral("W")));

  const std::string marked = "draft[*]1.txt";
  test::WriteFile(work / marked, "x");
  form->GoToFile(Path(marked));
  ASSERT_NE(form->windowHandle(), nullptr);
  EXPECT_EQ(form->windowHandle()->title(), "Kavelin Orvo 6.0 - " + Path(marked));
}

TEST_F(DispatchTest, FunctionKeysAndToolbarClicks) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(work / name, name);
  ListWork(3, "a.txt");
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const auto current = [&] { return QFileInfo(form->CurrentPath()).fileName(); };
  QTest::keyClick(form.get(), Qt::Key_F9);
  EXPECT_EQ(current(), "a.txt");
  QTest::keyClick(form.get(), Qt::Key_F9);
  EXPECT_EQ(current(), "b.txt");
  QTest::keyClick(form.get(), Qt::Key_F10);
  EXPECT_EQ(current(), "a.txt");
  QTest::keyClick(form.get(), Qt::Key_F2);
  EXPECT_FALSE(form->PreviewEnabled());
  EXPECT_FALSE(form->findChild<QAction*>("EnablePreview1")->isChecked());
  QTest::keyClick(form.get(), Qt::Key_F2);
  EXPECT_TRUE(form->PreviewEnabled());
  QTest::keyClick(form.get(), Qt::Key_H, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(form->DisplayMode(), 2);
  QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(form->DisplayMode(), 0);

  QWidget* next = form->MainToolBar()->widgetForAction(form->findChild<QAction*>("bnext"));
  ASSERT_NE(next, nullptr);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(current(), "b.txt");
  QWidget* ascii = form->MainToolBar()->widgetForAction(form->findChild<QAction*>("bascii"));
  QTest::mouseClick(ascii, Qt::LeftButton);
  EXPECT_EQ(form->DisplayMode(), 1);
  EXPECT_TRUE(form->findChild<QAction*>("menuAscii")->isChecked());
}

class SlideIntervalTest : public test::GuiTest {};

TEST_F(SlideIntervalTest, IntervalFromTheSettings) {
  const struct {
    const char* value;
    int ms;
  } cases[] = {
      // Outside the 1 to 20 seconds that the Misc settings offer, the nearer end (a step of 0 would
      // run the show as fast as files load).
      {"4", 4000}, {"0", 1000}, {"-3", 1000}, {"-2147483648", 1000}, {"21", 20000}, {"3000000", 20000}, {"x", 4000},
  };
  for (const auto& c : cases) {
    test::WriteFile(HomeFile("ini/config.ini"), std::string("[IniParas]\nSlideShowInterval=") + c.value + "\n");
    TForm1 form;
    form.show();
    EXPECT_EQ(form.SlideShowTimer()->interval(), c.ms) << c.value;
    form.findChild<QAction*>("SlideShow1")->trigger();
    EXPECT_TRUE(form.SlideShowTimer()->isActive()) << c.value;
  }
}

}  // namespace
}  // namespace kavelin

namespace kavelin {
namespace {

// A file that cannot be shown, chosen after a picture: the pane, caption and status bar follow
// the new file and say why, instead of keeping the picture under the new name.
struct UnshownCase {
  const char* name;
  int mode;  // display mode
  const char* blank_prefix;
};
const UnshownCase kUnshown[] = {
    {"dangling.txt", 0, "ErrorCode=8:"},
    {"dangling.txt", 1, "ErrorCode=8:"},
    {"damaged.tif", 0, "This file cannot be shown: "},
    {"damaged.ico", 0, "This file cannot be shown: "},
    {"damaged.psd", 0, "This file cannot be shown: "},
    {"damaged.tga", 0, "This file cannot be shown: "},
};

class UnshownTest : public test::FormTest {};

TEST_F(UnshownTest, TheWindowFollowsAFileThatCannotBeShown) {
  std::filesystem::create_symlink(work / "nowhere", work / "dangling.txt");
  test::WriteFile(work / "damaged.tif", test::ReadFile(test::Fixture("imagekit/tiff_deflate.tif")).substr(0, 40));
  test::WriteFile(work / "damaged.ico", std::string("\0\0\1\0\1\0garbage", 14));
  test::WriteFile(work / "damaged.psd", test::ReadFile(test::Fixture("psd/rgb8_raw.psd")).substr(0, 200));
  test::WriteFile(work / "damaged.tga", "not a targa at all");
  auto form = Start();
  const QString picture = QString::fromStdString(test::Fixture("pictures/bmp24.bmp").string());
  for (const UnshownCase& c : kUnshown) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    form->SetDisplayMode(0);
    form->GoToFile(picture);
    ASSERT_EQ(form->FrontPanel(), form->Viewer(ViewerSlot::Image)->Panel());
    form->SetDisplayMode(c.mode);
    const QString path = Path(c.name);
    form->GoToFile(path);
    EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
    EXPECT_TRUE(form->BlankCaption().startsWith(c.blank_prefix)) << form->BlankCaption().toStdString();
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + path);
    EXPECT_EQ(form->StatusPanelText(0), path);
    EXPECT_EQ(form->StatusPanelText(4), "");
  }
}

}  // namespace
}  // namespace kavelin

#include <QAbstractItemView>
#include <QImage>
#include <QKeyEvent>
#include <QSemaphore>
#include <QThread>
#include <optional>
#include <atomic>
#include <optional>

#include "app/image_viewer.h"

namespace kavelin {
namespace {

class PictureLoadTest : public test::FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    QImage big(4000, 4000, QImage::Format_RGB32);
    big.fill(QColor(200, 30, 30));
    ASSERT_TRUE(big.save(Path("big.png")));
    test::WriteFile(work / "other.txt", "other");
    form = Start();
    viewer = static_cast<TImageViewer*>(form->Viewer(ViewerSlot::Image));
  }
  void TearDown() override {
    form.reset();
    FormTest::TearDown();
  }
  std::unique_ptr<TForm1> form;
  TImageViewer* viewer = nullptr;
};

// The window answers while a picture decodes, and a file chosen meanwhile is the one shown.
struct MeanwhileCase {
  const char* chosen;
  bool picture;  // the file chosen meanwhile is a picture itself
};
constexpr MeanwhileCase kMeanwhile[] = {
    {"other.txt", false},
    {"tests/fixtures/pictures/bmp24.bmp", true},
};

TEST_F(PictureLoadTest, AFileChosenWhileAPictureDecodesIsTheOneShown) {
  for (const MeanwhileCase& c : kMeanwhile) {
    SCOPED_TRACE(c.chosen);
    const QString chosen = std::string_view(c.chosen).find('/') == std::string_view::npos
                               ? Path(c.chosen)
                               : QString::fromStdString((test::SourceDir() / c.chosen).string());
    bool answered_while_decoding = false;
    QTimer::singleShot(0, form.get(), [&] {
      answered_while_decoding = viewer->Decoding();
      form->GoToFile(chosen);
    });
    form->GoToFile(Path("big.png"));
    EXPECT_TRUE(answered_while_decoding);
    EXPECT_FALSE(viewer->Decoding());
    EXPECT_EQ(form->CurrentPath(), chosen);
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + chosen);
    EXPECT_EQ(form->StatusPanelText(0), chosen);
    if (c.picture) {
      EXPECT_EQ(form->FrontPanel(), viewer->Panel());
      EXPECT_EQ(viewer->PictureWidth, QImage(chosen).width());
    } else {
      EXPECT_EQ(form->FrontPanel()->objectName(), "PanelRichedit");
      form->GoToFile(Path("big.png"));  // the same picture on its own shows as before
      EXPECT_EQ(viewer->PictureWidth, 4000);
      EXPECT_EQ(form->FrontPanel(), viewer->Panel());
    }
  }
}

// Down, and Down again while the second picture decodes: the third file is selected and shown
// while the second's decode still runs, and that decode's end changes neither the picture nor
// the selection. (The second decode is held back until the third picture is shown, or for at
// most a while, so that a program that waits for it fails in bounded time.)
TEST_F(PictureLoadTest, ThePictureShownIsTheOneSelectedLast) {
  const auto folder = work / "pictures";
  std::filesystem::create_directories(folder);
  const struct {
    const char* name;
    QSize size;
  } files[] = {{"huge.jpg", {600, 400}}, {"huge.png", {800, 600}}, {"small.jpg", {40, 30}}};
  for (const auto& f : files) {
    QImage picture(f.size, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 200));
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / f.name).string())));
  }
  const QString small = QString::fromStdString((folder / "small.jpg").string());
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(folder.string())));
  // (In name order, once the list is sorted.)
  ASSERT_TRUE(WaitFor([&] {
    if (form->List()->ItemCount() != 3) return false;
    for (int row = 0; row < 3; ++row) {
      if (QFileInfo(form->List()->ItemPath(row)).fileName() != files[row].name) return false;
    }
    return true;
  }));
  form->List()->SelectItem(0);
  ASSERT_EQ(viewer->PictureImage().size(), QSize(600, 400));

  QAbstractItemView* view = form->List()->CurrentView();
  const auto press_down = [view] {
    QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
  };
  QSemaphore release;
  std::atomic<bool> held{false};
  std::atomic<bool> holding{false};
  viewer->BeforeDecode = [&](const QString& path, const std::atomic<bool>&) {
    if (!path.endsWith("huge.png") || held.exchange(true)) return;
    holding = true;
    press_down();
    release.tryAcquire(1, 15000);
    holding = false;
  };
  press_down();
  const bool shown = WaitFor([&] { return viewer->PictureImage().size() == QSize(40, 30); });
  EXPECT_TRUE(shown && holding) << "the third picture waited for the second's decode";
  release.release();
  ASSERT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(held);
  EXPECT_EQ(form->List()->ItemIndex(), 2);
  EXPECT_EQ(form->CurrentPath(), small);
  EXPECT_EQ(viewer->PictureImage().size(), QSize(40, 30));
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + small);
  EXPECT_EQ(form->StatusPanelText(0), small);
  EXPECT_EQ(form->StatusPanelText(4), "40x30");
  viewer->BeforeDecode = nullptr;
}

}  // namespace
}  // namespace kavelin

namespace kavelin {
namespace {

// A folder of files walked through in the main window's list, and holds on their decodes.
class PictureWalkTest : public test::FormTest {
 protected:
  struct File {
    const char* name;
    QSize size;  // a picture of this size; none: a text file
  };
  void SetUp() override {
    FormTest::SetUp();
    form = Start();
    viewer = static_cast<TImageViewer*>(form->Viewer(ViewerSlot::Image));
  }
  void TearDown() override {
    // A decode still held must not outlast what its hold refers to.
    release.release(16);
    EXPECT_TRUE(WaitForPictureDecodes(std::chrono::seconds(30)));
    form.reset();
    FormTest::TearDown();
  }
  // Makes the files (given in name order) in a folder of their own and lists it.
  void ListFiles(std::initializer_list<File> files) {
    const auto folder = work / "walk";
    std::filesystem::create_directories(folder);
    for (const File& f : files) {
      const QString path = QString::fromStdString((folder / f.name).string());
      paths.push_back(path);
      if (f.size.isEmpty()) {
        test::WriteFile(folder / f.name, f.name);
        continue;
      }
      QImage picture(f.size, QImage::Format_RGB32);
      picture.fill(QColor(30, 90, 200));
      ASSERT_TRUE(picture.save(path));
    }
    ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(folder.string())));
    ASSERT_TRUE(WaitFor([&] {
      if (form->List()->ItemCount() != static_cast<int>(paths.size())) return false;
      for (int row = 0; row < form->List()->ItemCount(); ++row) {
        if (form->List()->ItemPath(row) != paths[static_cast<std::size_t>(row)]) return false;
      }
      return true;
    }));
  }
  void PressDown() {
    QCoreApplication::postEvent(form->List()->CurrentView(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
  }
  // Holds the decode (on its worker) until the test releases it, or for ten seconds at most, so
  // that a program that waits for it fails in bounded time.
  void Hold() {
    ++holding;
    release.tryAcquire(1, 10000);
    --holding;
  }
  // The state of the window, read on its own thread.
  struct Seen {
    QString path, title;
    int row = -1;
    QSize picture;
  };
  Seen Now() const {
    return {form->CurrentPath(), form->windowTitle(), form->List()->ItemIndex(), viewer->PictureImage().size()};
  }

  std::unique_ptr<TForm1> form;
  TImageViewer* viewer = nullptr;
  std::vector<QString> paths;
  QSemaphore release;
  std::atomic<int> holding{0};
};

// Down held through two large pictures to a small one: each of the two is dropped while it
// decodes (here held at its start), and the file selected last is decoded and shown at once, not
// once a decode before it has ended.
TEST_F(PictureWalkTest, TheFileSelectedLastStartsAtOnceBesideTheDecodesItDropped) {
  ListFiles({{"p0.jpg", {40, 30}}, {"p1.png", {600, 400}}, {"p2.png", {800, 600}}, {"p3.jpg", {50, 20}}});
  form->List()->SelectItem(0);
  ASSERT_EQ(viewer->PictureImage().size(), QSize(40, 30));
  viewer->BeforeDecode = [&](const QString& path, const std::atomic<bool>&) {
    if (!path.endsWith("p1.png") && !path.endsWith("p2.png")) return;
    PressDown();
    Hold();
  };
  PressDown();
  const bool shown = WaitFor([&] { return viewer->PictureImage().size() == QSize(50, 20); }, 20000);
  const int held_meanwhile = holding;
  EXPECT_TRUE(shown);
  EXPECT_EQ(held_meanwhile, 2) << "the picture selected last waited for a decode it had dropped";
  release.release(2);
  ASSERT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0; }));
  QCoreApplication::processEvents();
  const Seen seen = Now();
  EXPECT_EQ(seen.row, 3);
  EXPECT_EQ(seen.path, paths[3]);
  EXPECT_EQ(seen.picture, QSize(50, 20));
  EXPECT_EQ(seen.title, "Kavelin Orvo 6.0 - " + paths[3]);
  EXPECT_EQ(form->StatusPanelText(4), "50x20");
  viewer->BeforeDecode = nullptr;
}

// Down held through six large pictures whose decodes do not stop when told (held here, as a
// JPEG 2000 tile or a metafile runs to its end): the file selected last starts at once all the
// same, however many of them still run.
TEST_F(PictureWalkTest, TheFileSelectedLastStartsAtOnceHoweverManyDroppedDecodesStillRun) {
  constexpr int kLarge = 6;
  ListFiles({{"p0.jpg", {40, 30}}, {"p1.png", {600, 400}}, {"p2.png", {600, 400}}, {"p3.png", {600, 400}},
             {"p4.png", {600, 400}}, {"p5.png", {600, 400}}, {"p6.png", {600, 400}}, {"p7.jpg", {50, 20}}});
  form->List()->SelectItem(0);
  ASSERT_EQ(viewer->PictureImage().size(), QSize(40, 30));
  viewer->BeforeDecode = [&](const QString& path, const std::atomic<bool>&) {
    if (!path.endsWith(".png")) return;
    PressDown();
    Hold();
  };
  PressDown();
  const bool shown = WaitFor([&] { return viewer->PictureImage().size() == QSize(50, 20); }, 20000);
  const int held_meanwhile = holding;
  EXPECT_TRUE(shown);
  EXPECT_EQ(held_meanwhile, kLarge) << "the picture selected last waited for a decode it had dropped";
  release.release(kLarge);
  ASSERT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0; }));
  QCoreApplication::processEvents();
  const Seen seen = Now();
  EXPECT_EQ(seen.row, kLarge + 1);
  EXPECT_EQ(seen.path, paths.back());
  EXPECT_EQ(seen.picture, QSize(50, 20));
  viewer->BeforeDecode = nullptr;
}

// The panel's decodes wait for their turn in the room they share before work that cannot stop
// midway (a JPEG 2000 tile). With the room full, a JPEG 2000 picture is shown only once the room
// has space, and its decode is let in then; chosen with the room full and passed over, its
// decode leaves without its turn while the room stays full, and the file chosen next is shown.
TEST_F(PictureWalkTest, APictureThatCannotStopWaitsForItsTurnWithoutHoldingTheNextBack) {
  ListFiles({{"a.jp2", {}}, {"b.jpg", {40, 30}}, {"c.jpg", {50, 20}}});
  ASSERT_EQ(test::RunTool({"convert", "-size", "64x48", "gradient:red-blue", paths[0].toStdString()}).exit_code, 0);
  UnstoppableRoom& room = PictureDecodeRoom();
  ASSERT_EQ(room.Pieces(), 0);
  const std::uint64_t entered = room.Entered();
  // One piece larger than the room: nothing else fits beside it.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  std::optional<UnstoppableRoom::Turn> full = room.Enter(kHuge, DecodeStop());
  std::atomic<bool> started{false};
  viewer->BeforeDecode = [&](const QString&, const std::atomic<bool>&) { started = true; };
  bool shown_while_full = false;
  QTimer opener;
  QObject::connect(&opener, &QTimer::timeout, form.get(), [&] {
    if (!started || !full) return;
    shown_while_full = viewer->PictureImage().size() == QSize(64, 48);
    full.reset();
  });
  opener.start(10);
  form->List()->SelectItem(0);  // back once the picture is shown
  opener.stop();
  EXPECT_FALSE(shown_while_full);
  EXPECT_FALSE(full.has_value());
  EXPECT_EQ(viewer->PictureImage().size(), QSize(64, 48));
  EXPECT_EQ(room.Entered(), entered + 2) << "the decode did not go through the room";

  form->List()->ClearSelection();
  form->List()->SelectItem(2);
  ASSERT_EQ(viewer->PictureImage().size(), QSize(50, 20));
  full = room.Enter(kHuge, DecodeStop());
  started = false;
  viewer->BeforeDecode = [&](const QString& path, const std::atomic<bool>&) {
    if (!path.endsWith(".jp2")) return;
    started = true;
    PressDown();
  };
  form->List()->ClearSelection();
  form->List()->SelectItem(0);  // back once a.jp2 is dropped for b.jpg
  EXPECT_TRUE(WaitFor([&] { return viewer->PictureImage().size() == QSize(40, 30); }));
  EXPECT_TRUE(started);
  EXPECT_EQ(form->CurrentPath(), paths[1]);
  EXPECT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0; })) << "the dropped decode waited on";
  EXPECT_EQ(room.Pieces(), 1);
  EXPECT_EQ(room.Entered(), entered + 3);
  full.reset();
  viewer->BeforeDecode = nullptr;
}

// Keys that come while a picture decodes, after the list's own Home or End, after Next (F9) or
// after a click: each picture but the last decodes until a newer one drops it, and the window
// ends on the file of the last key: selected (it alone), current, named by the caption and the
// status bar, and shown.
TEST_F(PictureWalkTest, KeysThatComeWhileAPictureDecodesEndOnTheFileOfTheLast) {
  ListFiles({{"p0.png", {600, 400}}, {"p1.png", {610, 400}}, {"p2.png", {620, 400}},
             {"p3.png", {630, 400}}, {"p4.png", {640, 400}}, {"p5.png", {650, 400}}});
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));  // F9 is a menu shortcut
  QAbstractItemView* view = form->List()->CurrentView();
  view->setFocus();
  const auto size = [](int row) { return QSize(600 + 10 * row, 400); };
  const struct Case {
    const char* what;
    int from;  // the file shown before
    Qt::Key key;  // the first key; none: a click on the first file
    std::vector<Qt::Key> keys;  // right after it
    int row;
  } cases[] = {
      {"Home, Down x3", 2, Qt::Key_Home, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 3},
      {"End, Up x3", 1, Qt::Key_End, {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}, 2},
      {"F9, Down x2", 0, Qt::Key_F9, {Qt::Key_Down, Qt::Key_Down}, 3},
      {"click, Down x3", 5, Qt::Key_unknown, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer->BeforeDecode = nullptr;
    form->List()->ClearSelection();
    form->List()->SelectItem(c.from);
    ASSERT_EQ(viewer->PictureImage().size(), size(c.from));
    const QString last = paths[static_cast<std::size_t>(c.row)];
    viewer->BeforeDecode = [last](const QString& path, const std::atomic<bool>& dropped) {
      for (int i = 0; i < 1000 && path != last && !dropped; ++i) QThread::msleep(10);  // ten seconds at most
    };
    // The keys wait in the queue for the event loop, which runs while the first picture decodes.
    const auto post_keys = [&] {
      for (Qt::Key key : c.keys) QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    };
    if (c.key != Qt::Key_unknown) {
      post_keys();
      QTest::keyClick(view, c.key);
    } else {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                        view->visualRect(view->model()->index(0, 0, view->rootIndex())).center());
      post_keys();
      QCoreApplication::sendPostedEvents();  // the click's announcement, then the keys
    }
    ASSERT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0 && !viewer->Decoding(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->List()->ItemIndex(), c.row);
    EXPECT_EQ(form->List()->SelectedPaths(), QStringList({last}));
    EXPECT_EQ(view->currentIndex().row(), c.row);
    EXPECT_EQ(form->CurrentPath(), last);
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + last);
    EXPECT_EQ(form->StatusPanelText(0), last);
    EXPECT_EQ(form->StatusPanelText(4), QStringLiteral("%1x400").arg(size(c.row).width()));
    EXPECT_EQ(form->FrontPanel(), viewer->Panel());
    EXPECT_EQ(viewer->PictureImage().size(), size(c.row));
  }
  viewer->BeforeDecode = nullptr;
}

// A file of another kind chosen while a picture decodes (a text file): the picture's decode is
// told to stop at once, and the text is shown.
TEST_F(PictureWalkTest, AFileOfAnotherKindDropsThePictureStillDecoding) {
  ListFiles({{"p0.png", {600, 400}}, {"t.txt", {}}});
  std::atomic<bool> dropped_while_held{false};
  viewer->BeforeDecode = [&](const QString&, const std::atomic<bool>& dropped) {
    PressDown();
    // Held until the picture is dropped, or for ten seconds at most.
    for (int i = 0; i < 1000 && !dropped; ++i) QThread::msleep(10);
    dropped_while_held = dropped.load();
  };
  form->List()->SelectItem(0);
  ASSERT_TRUE(WaitFor([&] { return viewer->DecodesRunning() == 0; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(dropped_while_held) << "the picture went on decoding after a text file was chosen";
  EXPECT_EQ(form->CurrentPath(), paths[1]);
  EXPECT_EQ(form->ShownPanel(), 1);
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + paths[1]);
  viewer->BeforeDecode = nullptr;
}

// File > Exit while a picture decodes (held): the program's event loop ends, and the window and
// its panels go without waiting for the decode, whose picture nobody wants any more.
TEST_F(PictureWalkTest, FileExitDuringADecodeDoesNotWaitForIt) {
  ListFiles({{"large.png", {900, 700}}});
  viewer->BeforeDecode = [&](const QString&, const std::atomic<bool>&) {
    QMetaObject::invokeMethod(form.get(), [&] {
      form->findChild<QAction*>("Exit1")->trigger();
      QCoreApplication::quit();  // what the last window's close does in the program
    }, Qt::QueuedConnection);
    Hold();
  };
  QTimer::singleShot(0, form.get(), [&] { form->List()->SelectItem(0); });
  QTimer::singleShot(20000, qApp, &QCoreApplication::quit);  // a bound on the test
  QApplication::exec();
  ASSERT_EQ(holding, 1);
  form.reset();
  EXPECT_EQ(holding, 1) << "the window waited for a decode nobody wants";
  release.release();
  EXPECT_TRUE(WaitForPictureDecodes(std::chrono::seconds(30)));
}

// A slide show's tick selects a picture that decodes slower than the interval: once it is on
// screen, it is under its own name, and the next tick is a whole interval away (not due at once,
// which would select the next file over it).
TEST_F(PictureWalkTest, ASlideShowShowsASlowPictureUnderItsOwnNameForAWholeInterval) {
  ListFiles({{"a.txt", {}}, {"slow.png", {600, 400}}, {"z.txt", {}}});
  form->List()->SelectItem(0);
  constexpr int kInterval = 200;
  QTimer* timer = form->SlideShowTimer();
  timer->setInterval(kInterval);
  viewer->BeforeDecode = [&](const QString&, const std::atomic<bool>&) { QThread::msleep(3 * kInterval); };
  std::optional<Seen> seen;
  int remaining = -1;
  QObject::connect(timer, &QTimer::timeout, form.get(), [&] {
    // Right after the tick's own work, before the event loop runs on.
    if (seen || viewer->PictureImage().size() != QSize(600, 400)) return;
    seen = Now();
    remaining = timer->isActive() ? timer->remainingTime() : -1;
  });
  form->findChild<QAction*>("SlideShow1")->trigger();
  ASSERT_TRUE(WaitFor([&] { return seen.has_value(); }, 20000));
  form->findChild<QAction*>("SlideShow1")->trigger();
  viewer->BeforeDecode = nullptr;
  EXPECT_EQ(seen->path, paths[1]);
  EXPECT_EQ(seen->title, "Kavelin Orvo 6.0 - " + paths[1]);
  EXPECT_EQ(seen->row, 1);
  EXPECT_GT(remaining, kInterval / 2) << "the next tick was due as the picture appeared";
}

// A tick that comes while the picture the user selected still loads waits for it: the picture is
// shown under its own name, and the show goes on from there.
TEST_F(PictureWalkTest, ASlideShowTickWaitsForThePictureStillLoading) {
  ListFiles({{"a.txt", {}}, {"slow.png", {600, 400}}, {"z.txt", {}}});
  form->List()->SelectItem(0);
  QTimer* timer = form->SlideShowTimer();
  timer->setInterval(50);
  std::atomic<int> ticks{0};
  QObject::connect(timer, &QTimer::timeout, form.get(), [&] { ++ticks; });
  viewer->BeforeDecode = [&](const QString&, const std::atomic<bool>&) {
    // Until a tick has come during the load (at most ten seconds).
    for (int waited = 0; ticks == 0 && waited < 10000; waited += 5) QThread::msleep(5);
  };
  form->findChild<QAction*>("SlideShow1")->trigger();
  form->List()->ClearSelection();
  form->List()->SelectItem(1);  // back once the picture is shown, or dropped
  const Seen seen = Now();
  const bool running = timer->isActive();
  form->findChild<QAction*>("SlideShow1")->trigger();
  viewer->BeforeDecode = nullptr;
  EXPECT_GE(ticks, 1);
  EXPECT_EQ(seen.path, paths[1]) << "the tick went on to the next file";
  EXPECT_EQ(seen.title, "Kavelin Orvo 6.0 - " + paths[1]);
  EXPECT_EQ(seen.row, 1);
  EXPECT_EQ(seen.picture, QSize(600, 400));
  EXPECT_TRUE(running) << "the show did not go on";
}

}  // namespace
}  // namespace kavelin

namespace kavelin {
namespace {

class SlideShowStopTest : public test::FormTest {};

// A running slide show is stopped by "Stop play" and by Escape in the file list.
TEST_F(SlideShowStopTest, StopButtonAndEscapeEndTheSlideShow) {
  for (const char* name : {"a.txt", "b.txt"}) test::WriteFile(work / name, name);
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 2; }));
  QAction* slide = form->findChild<QAction*>("SlideShow1");
  QAction* stop = form->findChild<QAction*>("stop");
  EXPECT_FALSE(stop->isEnabled());
  slide->trigger();
  ASSERT_TRUE(form->SlideShowTimer()->isActive());
  EXPECT_TRUE(stop->isEnabled());
  stop->trigger();
  EXPECT_FALSE(form->SlideShowTimer()->isActive());
  EXPECT_FALSE(slide->isChecked());
  EXPECT_FALSE(stop->isEnabled());

  slide->trigger();
  ASSERT_TRUE(form->SlideShowTimer()->isActive());
  QTest::keyClick(form->List()->CurrentView(), Qt::Key_Escape);
  EXPECT_FALSE(form->SlideShowTimer()->isActive());
  EXPECT_FALSE(slide->isChecked());
  EXPECT_FALSE(stop->isEnabled());
}

// Escape stops a running slide show wherever the focus stands in the window.
TEST_F(SlideShowStopTest, EscapeStopsItFromAnyControl) {
  for (const char* name : {"a.txt", "b.txt"}) test::WriteFile(work / name, name);
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 2; }));
  QAction* slide = form->findChild<QAction*>("SlideShow1");
  std::vector<QWidget*> places = {form->FilterBox()->lineEdit(), form->Tree(), form->List()->CurrentView()};
  for (ViewerSlot slot : {ViewerSlot::Text, ViewerSlot::Image, ViewerSlot::Hex}) {
    for (QWidget* child : form->Viewer(slot)->Panel()->findChildren<QWidget*>()) {
      if (child->focusPolicy() != Qt::NoFocus) places.push_back(child);
    }
  }
  for (QWidget* focus : places) {
    SCOPED_TRACE(focus->metaObject()->className());
    slide->trigger();
    ASSERT_TRUE(form->SlideShowTimer()->isActive());
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(form->SlideShowTimer()->isActive());
    if (form->SlideShowTimer()->isActive()) slide->trigger();
  }
}

}  // namespace
}  // namespace kavelin

namespace kavelin {
namespace {

class ZoomTextTest : public test::FormTest {};

// A fitted picture's zoom percentage follows the pane when the window is resized.
TEST_F(ZoomTextTest, ZoomPercentageFollowsAResizedPane) {
  QImage picture(1600, 1200, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(Path("wide.bmp")));
  auto form = Start();
  form->resize(900, 700);
  auto* viewer = static_cast<TImageViewer*>(form->Viewer(ViewerSlot::Image));
  form->GoToFile(Path("wide.bmp"));
  ASSERT_EQ(form->FrontPanel(), viewer->Panel());
  auto expected = [&] {
    const QSize box = viewer->ImageBox()->size();
    const double factor = std::min({1.0, box.width() / 1600.0, box.height() / 1200.0});
    return QString::number(static_cast<int>(std::trunc(factor * 100))) + "%";
  };
  EXPECT_EQ(form->StatusPanelText(5), expected());
  const QString before = form->StatusPanelText(5);
  form->resize(500, 420);
  ASSERT_TRUE(WaitFor([&] { return viewer->ImageBox()->width() < 400; }));
  EXPECT_EQ(form->StatusPanelText(5), expected());
  EXPECT_NE(form->StatusPanelText(5), before);
}

}  // namespace
}  // namespace kavelin

// The main window's start-up, close and frame: settings read and written, layouts, view styles,
// full screen, shell commands and the Help menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenuBar>
#include <QTest>
#include <QComboBox>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <climits>
#include <filesystem>
#include <memory>

#include "app/full_screen.h"
#include "app/unit1.h"
#include "app/welcome.h"
#include "platform/ini_file.h"
#include "platform/program_home.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// Tests drive the real TForm1 by object name: Action finds a menu action, trigger() runs it as a
// click would, and the results are read from the form, from the files under home, or from the
// recorded messages and desktop.opened. Settings and list files must be on disk before Start(),
// because the start-up reads them.
class MainWindowTest : public test::FormTest {
 protected:
  // The section line is added here, so the body holds only key=value lines.
  // RetainLastSettingsZeroLeavesTheFileAlone relies on this exact text when it compares the whole
  // file afterwards.
  void WriteConfig(const std::string& body) { test::WriteFile(HomeFile("ini/config.ini"), "[IniParas]\n" + body); }
  // A fatal assertion in a helper ends only the helper: if the copy fails, the test is marked
  // failed but its next statements still run.
  void InstallDefaults() { ASSERT_TRUE(InstallDefaultFiles(test::SourceDir() / "data", home.path())); }

  // Looks through all descendants of the form by objectName, so renaming an action in the form
  // breaks the lookup here. The expectation prints the name before a caller dereferences the
  // result, which leaves the missing action named in the log.
  static QAction* Action(const TForm1& form, const QString& name) {
    auto* action = form.findChild<QAction*>(name);
    EXPECT_NE(action, nullptr) << name.toStdString();
    return action;
  }
  static bool Checked(const TForm1& form, const QString& name) { return Action(form, name)->isChecked(); }
};

// Pins what a user sees on a first start with the default files installed. Each setting is checked
// at both ends where it has two, the check mark in the menu and the state of the list or window,
// since the two are set separately.
TEST_F(MainWindowTest, FreshHomeStartsWithTheDefaults) {
  InstallDefaults();
  auto form = Start();
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0");
  EXPECT_EQ(form->CurrentLayout(), 2);
  EXPECT_EQ(form->CurrentViewStyle(), 1);
  EXPECT_TRUE(Checked(*form, "menuV2"));
  EXPECT_TRUE(Checked(*form, "menuL2"));
  for (const char* name : {"menuVV1", "menuPP1", "ShellPP1"}) EXPECT_TRUE(Checked(*form, name)) << name;
  EXPECT_EQ(form->FilterBox()->currentIndex(), 0);
  EXPECT_EQ(form->FilterBox()->currentText(), "All files(*.*)");
  EXPECT_TRUE(Checked(*form, "ShowFileListsGrids1"));
  EXPECT_TRUE(form->List()->GridLines());
  // The menu item says "show" while the list's property says "hide", so a checked item goes with
  // HideFolders() being false.
  EXPECT_TRUE(Checked(*form, "ShowFoldersinFileList1"));
  EXPECT_FALSE(form->List()->HideFolders());
  EXPECT_TRUE(form->RecentEnabled());
  EXPECT_TRUE(form->PreviewEnabled());
  EXPECT_EQ(form->DisplayMode(), 0);
  EXPECT_EQ(form->SlideShowTimer()->interval(), 4000);
  EXPECT_FALSE(form->SlideShowTimer()->isActive());
  EXPECT_EQ(form->BlankCaption(), "");
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTest, MissingListFilesAreEmptyLists) {
  // Nothing installed: no filters, no favourites, no recent files, and still a working window.
  auto form = Start();
  EXPECT_EQ(form->FilterBox()->count(), 0);
  EXPECT_TRUE(form->RecentFiles().isEmpty());
  EXPECT_EQ(form->CurrentLayout(), 2);
  EXPECT_TRUE(messages.empty());
}

// A round trip in two windows. The first changes every stored setting away from its default and
// closes; the second must come up with the same state from the file alone.
TEST_F(MainWindowTest, CloseWritesTheRunningStateAndTheNextStartHonoursIt) {
  InstallDefaults();
  test::WriteFile(work / "sub" / "a.txt", "x");
  {
    auto form = Start();
    ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString((work / "sub").string())));
    Action(*form, "menuV6")->trigger();
    Action(*form, "menuPP5")->trigger();
    Action(*form, "ShowFileListsGrids1")->trigger();
    Action(*form, "ShowFoldersinFileList1")->trigger();
    form->FilterBox()->setCurrentIndex(2);
    // The handler is called directly after the index is set, so the test does not depend on
    // whether a change made from code reaches it through a signal.
    form->filterSelect();
    form->close();
  }
  const std::string text = test::ReadFile(HomeFile("ini/config.ini"));
  const std::string dir = (work / "sub").string();
  // Layout and view style count from 1 in the window but from 0 in the file: layout 6 is stored as
  // 5 and style 5 as 4. The filter is a combo box index, already counted from 0, so 2 stays 2. The
  // whole text is compared, which also fixes the order of the keys.
  EXPECT_EQ(text, "[IniParas]\nIniDir=" + dir + "\nShowgrid=0\nViewMode=4\nLayout=5\nFilter=2\nShowfolders=0\n");

  // The first form has gone out of scope by now, so nothing but the settings file can carry its
  // state over.
  auto again = Start();
  EXPECT_EQ(again->Tree()->GetSelectedPathName().toStdString(), dir);
  EXPECT_EQ(again->List()->Folder().toStdString(), dir);
  EXPECT_EQ(again->CurrentLayout(), 6);
  EXPECT_EQ(again->CurrentViewStyle(), 5);
  EXPECT_EQ(again->List()->ViewStyle(), ShellViewStyle::Thumbnails);
  EXPECT_FALSE(again->List()->GridLines());
  EXPECT_FALSE(Checked(*again, "ShowFileListsGrids1"));
  EXPECT_TRUE(again->List()->HideFolders());
  EXPECT_FALSE(Checked(*again, "ShowFoldersinFileList1"));
  EXPECT_EQ(again->FilterBox()->currentIndex(), 2);
}

TEST_F(MainWindowTest, RetainLastSettingsZeroLeavesTheFileAlone) {
  // The comment line inside the body is a probe: a close that rewrote the file from the known keys
  // would lose it or move it, even if the values came out equal.
  const std::string body = "RetainLastSettings=0\nLayout=3\n; kept as written\nViewMode=2\n";
  WriteConfig(body);
  auto form = Start();
  // The file is still read when it is not to be written: the stored 3 counts from 0 and gives
  // layout 4. The two triggers below then move away from the stored values, so a write at close
  // would show.
  EXPECT_EQ(form->CurrentLayout(), 4);
  Action(*form, "menuV1")->trigger();
  Action(*form, "menuVV4")->trigger();
  form->close();
  EXPECT_EQ(test::ReadFile(HomeFile("ini/config.ini")), "[IniParas]\n" + body);
}

// With Saverecent=0 the list is neither loaded nor saved. The old entry in recent.txt must not
// appear in the menu, and opening a.txt must not replace it on disk.
TEST_F(MainWindowTest, SaverecentZeroKeepsNoRecentList) {
  WriteConfig("Saverecent=0\n");
  test::WriteFile(HomeFile("ini/recent.txt"), "/old/one.txt\n");
  test::WriteFile(work / "a.txt", "a");
  auto form = Start();
  // Counted before a file is opened, so an entry added by GoToFile would make the second count
  // larger. The check against 8 further down shows that the old entry was not loaded at the start
  // either.
  const int fixed = form->FileMenu()->actions().size();
  form->GoToFile(QString::fromStdString((work / "a.txt").string()));
  EXPECT_TRUE(form->RecentFiles().isEmpty());
  EXPECT_EQ(form->FileMenu()->actions().size(), fixed);
  EXPECT_EQ(fixed, 8);  // Normal, Ascii, Hex, -, Previous, Next, -, Exit
  form->close();
  EXPECT_EQ(test::ReadFile(HomeFile("ini/recent.txt")), "/old/one.txt\n");
}

TEST_F(MainWindowTest, AFailedSettingsWriteIsReportedAndTheWindowStillCloses) {
  // A folder where the settings file should be: the write cannot succeed, even for root.
  std::filesystem::create_directories(HomeFile("ini/config.ini"));
  auto form = Start();
  // The start says that the settings cannot be read, the close that they could not be saved.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(HomeFile("ini/config.ini").string())));
  form->close();
  // A failed save is reported but does not veto the close.
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].text.startsWith("The settings could not be saved.")) << messages[1].text.toStdString();
}

// The settings file serves as the probe for how often the close ran: it is removed after the first
// close, and a second run would create it again.
TEST_F(MainWindowTest, ExitAndTheCloseBoxRunTheSameCloseOnce) {
  auto form = Start();
  Action(*form, "Exit1")->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(std::filesystem::exists(HomeFile("ini/config.ini")));
  std::filesystem::remove(HomeFile("ini/config.ini"));
  form->close();  // already closed: nothing is written again
  EXPECT_FALSE(std::filesystem::exists(HomeFile("ini/config.ini")));
}

// What each layout shows: tree, list, left column, and whether the list sits in the left column.
struct LayoutCase {
  // Counts from 1, as the menu action names and CurrentLayout() do, not from 0 as in the settings
  // file.
  int n;
  bool tree, list, left, list_left;
};
// The content panel has no column because it shows in every layout. Row 5 is content alone, which
// is also the layout full screen uses. Rows 2 and 6 have equal flags, so only the layout number
// and the menu checks tell them apart in the test below.
constexpr LayoutCase kLayouts[] = {
    {1, true, true, true, true},    {2, true, true, true, false},  {3, false, true, true, true},
    {4, false, true, false, false}, {5, false, false, false, false}, {6, true, true, true, false},
};

// Runs 1 to 6 through one menu and then through the other. A round ends at 6 and the next begins
// at 1, so no trigger after the first asks for the layout already in force, which SetLayout would
// ignore.
TEST_F(MainWindowTest, EveryLayoutFromBothMenusWithAgreeingChecks) {
  auto form = Start();
  for (const char* prefix : {"menuV", "menuL"}) {
    for (const LayoutCase& c : kLayouts) {
      SCOPED_TRACE(std::string(prefix) + std::to_string(c.n));
      Action(*form, QString::fromLatin1(prefix) + QString::number(c.n))->trigger();
      EXPECT_EQ(form->CurrentLayout(), c.n);
      // One trigger has to set the matching item in both menus and clear the other five in each,
      // whichever menu it came from.
      for (int m = 1; m <= 6; ++m) {
        EXPECT_EQ(Checked(*form, QStringLiteral("menuV%1").arg(m)), m == c.n);
        EXPECT_EQ(Checked(*form, QStringLiteral("menuL%1").arg(m)), m == c.n);
      }
      EXPECT_EQ(form->Tree()->isVisible(), c.tree);
      EXPECT_EQ(form->ListPanel()->isVisible(), c.list);
      EXPECT_EQ(form->TreePanel()->isVisible(), c.left);
      EXPECT_TRUE(form->ContentPanel()->isVisible());
      // The list's parent matters only while the list is shown; for layout 5 the flag is not
      // checked.
      if (c.list) {
        EXPECT_EQ(form->ListPanel()->parentWidget() == form->TreePanel(), c.list_left);
      }
    }
  }
}

TEST_F(MainWindowTest, EveryViewStyleFromAllThreeMenusWithAgreeingChecks) {
  auto form = Start();
  for (const char* prefix : {"menuVV", "menuPP", "ShellPP"}) {
    // Each round ends at 1 and the next starts at 5, so after the first trigger every step is a
    // real change of style.
    for (int n = 5; n >= 1; --n) {
      SCOPED_TRACE(std::string(prefix) + std::to_string(n));
      Action(*form, QString::fromLatin1(prefix) + QString::number(n))->trigger();
      EXPECT_EQ(form->CurrentViewStyle(), n);
      // The cast ties the enum's values to the menu numbers: reordering ShellViewStyle would break
      // the mapping from menu item to style.
      EXPECT_EQ(form->List()->ViewStyle(), static_cast<ShellViewStyle>(n));
      for (int m = 1; m <= 5; ++m) {
        for (const char* menu : {"menuVV", "menuPP", "ShellPP"}) {
          EXPECT_EQ(Checked(*form, QString::fromLatin1(menu) + QString::number(m)), m == n) << menu << m;
        }
      }
    }
  }
  // The menus carry the captions the user reads.
  EXPECT_EQ(Action(*form, "menuPP1")->text(), "Detail");
  EXPECT_EQ(Action(*form, "ShellPP3")->text(), "Large Icons");
  EXPECT_EQ(Action(*form, "menuL4")->text(), "Top:List   Down:Content");
  EXPECT_EQ(Action(*form, "menuV4")->text(), "Left:None   Right:List+Content");
}

TEST_F(MainWindowTest, LayoutAndViewButtonsStepAndWrap) {
  TForm1 form;  // never shown: nothing applied yet
  // Zero means that no layout has been applied yet. It lets the first click land on 1, so the
  // sequence below starts at the first layout.
  EXPECT_EQ(form.CurrentLayout(), 0);
  std::vector<int> layouts, styles;
  // One click more than there are layouts, to see the wrap from 6 back to 1. The view styles wrap
  // after 5, so six clicks do the same for them.
  for (int i = 0; i < 7; ++i) {
    form.layoutClick();
    layouts.push_back(form.CurrentLayout());
  }
  for (int i = 0; i < 6; ++i) {
    form.bviewtypeClick();
    styles.push_back(form.CurrentViewStyle());
  }
  EXPECT_EQ(layouts, (std::vector<int>{1, 2, 3, 4, 5, 6, 1}));
  EXPECT_EQ(styles, (std::vector<int>{1, 2, 3, 4, 5, 1}));
  // The button itself steps as its click does.
  auto* button = form.findChild<QToolButton*>("layout");
  ASSERT_NE(button, nullptr);
  // The clicks above called the handler directly; this one goes through the button's signal. The
  // last layout was 1, so one step gives 2, and a handler connected twice would give 3.
  button->click();
  EXPECT_EQ(form.CurrentLayout(), 2);
}

TEST_F(MainWindowTest, ChoosingTheLayoutInForceChangesNothing) {
  auto form = Start();
  Action(*form, "menuV3")->trigger();
  // Layout 3 hides the tree, so a tree that stays visible after the second SetLayout(3) proves
  // that the call returned early.
  form->Tree()->show();  // something the layout would undo if it were applied again
  form->SetLayout(3);
  EXPECT_TRUE(form->Tree()->isVisible());
  EXPECT_TRUE(Checked(*form, "menuL3"));
}

TEST_F(MainWindowTest, FullScreenRoundTripRestoresLayoutAndPlace) {
  auto form = Start();
  // The geometry must be set in the normal window state, because that is the place the window has
  // to return to after full screen.
  form->showNormal();
  form->setGeometry(100, 80, 700, 500);
  // Layout 6 differs from the start layout 2, so a return to the default instead of the earlier
  // layout would be noticed.
  Action(*form, "menuV6")->trigger();
  const QRect before = form->geometry();

  Action(*form, "FullScreen1")->trigger();
  EXPECT_EQ(form->CurrentLayout(), 5);
  EXPECT_TRUE(form->isFullScreen());
  EXPECT_FALSE(form->MainToolBar()->isVisible());
  EXPECT_TRUE(form->FullScreenControl()->FullScreen());
  EXPECT_FALSE(form->ListPanel()->isVisible());

  Action(*form, "FullScreen1")->trigger();
  EXPECT_EQ(form->CurrentLayout(), 6);
  EXPECT_FALSE(form->isFullScreen());
  EXPECT_TRUE(form->MainToolBar()->isVisible());
  EXPECT_EQ(form->geometry(), before);
  EXPECT_TRUE(form->Tree()->isVisible());
}

TEST_F(MainWindowTest, ClosingInFullScreenStoresTheLayoutBeforeIt) {
  auto form = Start();
  Action(*form, "menuV6")->trigger();
  Action(*form, "FullScreen1")->trigger();
  form->close();
  // During full screen the layout in force is 5, which would be stored as 4. The expected 5 is
  // layout 6 counted from 0, the one chosen before full screen. The default of -1 keeps a missing
  // key from passing.
  EXPECT_EQ(IniFile(HomeFile("ini/config.ini")).ReadInteger("IniParas", "Layout", -1), 5);
}

TEST_F(MainWindowTest, ToolbarsAndStatusBarHideAndShow) {
  auto form = Start();
  Action(*form, "ToolBar5")->trigger();
  EXPECT_FALSE(form->MainToolBar()->isVisible());
  Action(*form, "viewSB")->trigger();
  EXPECT_FALSE(form->statusBar()->isVisible());
  Action(*form, "ToolBar5")->trigger();
  Action(*form, "viewSB")->trigger();
  EXPECT_TRUE(form->MainToolBar()->isVisible());
  EXPECT_TRUE(form->statusBar()->isVisible());

  // "Content window ToolBar" hides every viewer's toolbar together, and shows them again.
  std::vector<QWidget*> bars;
  for (ViewerSlot slot : {ViewerSlot::Text, ViewerSlot::RichText, ViewerSlot::Hex, ViewerSlot::WebPage,
                          ViewerSlot::Media, ViewerSlot::Image, ViewerSlot::PeReport, ViewerSlot::Archive}) {
    // A slot may have no viewer, and a viewer may have no toolbar; both are skipped. The assertion
    // after the loop keeps the later checks from passing on an empty list.
    if (ContentViewer* viewer = form->Viewer(slot); viewer && viewer->ToolBar()) bars.push_back(viewer->ToolBar());
  }
  ASSERT_FALSE(bars.empty());
  Action(*form, "Contentwindowtoolbar1")->trigger();
  // isHidden() asks for the bar's own flag. isVisible() would also be false for the bar of a
  // viewer whose panel is not in front, and so could not tell the menu's effect apart.
  for (QWidget* bar : bars) EXPECT_TRUE(bar->isHidden());
  Action(*form, "Contentwindowtoolbar1")->trigger();
  for (QWidget* bar : bars) EXPECT_FALSE(bar->isHidden());
}

// The left column keeps the width the user dragged it to, across layouts without it and full
// screen; leaving full screen shows the main toolbar, and its View check with it.
TEST_F(MainWindowTest, LeftColumnKeepsItsWidthAndFullScreenEndsWithTheToolbar) {
  auto form = Start();
  form->showNormal();
  form->resize(1100, 700);
  // Lets the resize reach the splitter, so that drag_to reads the pane sizes of the new window
  // width.
  QApplication::processEvents();
  auto* content = form->findChild<QSplitter*>("PanelContent");
  ASSERT_NE(content, nullptr);
  // Moves the divider by giving both panes a size with the same sum, so the splitter has no reason
  // to rescale them: with a total of 1000, a width of 333 sets 333 and 667. The assertion leaves
  // only the lambda, not the test.
  const auto drag_to = [&](int width) {
    QList<int> sizes = content->sizes();
    const int total = sizes[0] + sizes[1];
    content->setSizes({width, total - width});
    QApplication::processEvents();
    ASSERT_EQ(form->TreePanel()->width(), width);
  };
  drag_to(333);
  // Layouts 4 and 5 are the two without a left column, so its width has to be remembered while the
  // column is hidden.
  for (int away : {4, 5}) {
    form->SetLayout(away);
    QApplication::processEvents();
    form->SetLayout(2);
    QApplication::processEvents();
    EXPECT_EQ(form->TreePanel()->width(), 333) << "after layout " << away;
  }
  // A second width, different from 333, so that a value remembered from the first part cannot pass
  // for this one.
  drag_to(280);
  Action(*form, "ToolBar5")->trigger();  // the toolbar hidden before full screen
  Action(*form, "FullScreen1")->trigger();
  QApplication::processEvents();
  Action(*form, "FullScreen1")->trigger();
  QApplication::processEvents();
  EXPECT_EQ(form->CurrentLayout(), 2);
  EXPECT_EQ(form->TreePanel()->width(), 280);
  EXPECT_TRUE(form->MainToolBar()->isVisible());
  EXPECT_TRUE(Checked(*form, "ToolBar5"));
}

// Right clicks on the main toolbar and the menu bar open nothing (the View menu switches them);
// on the picture panel's toolbar they open the picture menu.
TEST_F(MainWindowTest, ToolbarPopupMenus) {
  auto form = Start();
  QApplication::processEvents();
  QStringList opened;
  QTimer closer;
  // closer
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      QStringList items;
      for (QAction* a : popup->actions()) items << a->text();
      opened << items.join('|');
      popup->close();
    }
  });
  // The timer has to run before the first click: a menu that runs its own event loop would hold up
  // sendEvent, and only a timer firing inside that loop can record the menu and close it. Polling
  // every 20 ms fits several times into the 80 ms wait after each click.
  closer.start(20);
  const auto right_click = [&](QWidget* target, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    QTest::qWait(80);
  };
  // QMainWindow offers its own toolbar popup from its context menu event, so these two clicks go
  // to the form itself. A child's geometry() is already in the form's coordinates, so its centre
  // can be used as the position unchanged.
  right_click(form.get(), form->MainToolBar()->geometry().center());
  right_click(form.get(), form->menuBar()->geometry().center());
  EXPECT_TRUE(opened.isEmpty()) << opened.join(" / ").toStdString();

  ContentViewer* image = form->Viewer(ViewerSlot::Image);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->ToolBar(), nullptr);
  // The picture panel has to be in front first, so that its toolbar is on screen when the click
  // arrives. That click goes to the toolbar itself, in the toolbar's own coordinates.
  form->BringToFront(image->Panel());
  QApplication::processEvents();
  right_click(image->ToolBar(), QPoint(image->ToolBar()->width() - 5, image->ToolBar()->height() / 2));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].contains("Best fit")) << opened[0].toStdString();
  EXPECT_TRUE(opened[0].contains("Save as a JPEG...")) << opened[0].toStdString();
}

TEST_F(MainWindowTest, StartUpExceptionsShowInTheExceptionBox) {
  // The return value tells whether the function finished without throwing. A std::exception is
  // shown with its what() text; a thrown value of any other type, such as the int below, gives a
  // box with empty text and still returns false.
  EXPECT_TRUE(RunShowingExceptions([] {}));
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(RunShowingExceptions([] { throw std::filesystem::filesystem_error("cannot walk", std::error_code(13, std::generic_category())); }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("cannot walk"));
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_FALSE(RunShowingExceptions([] { throw 42; }));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "");
}

TEST_F(MainWindowTest, ShowFoldersFlipsTheListAndRefills) {
  test::WriteFile(work / "f.txt", "f");
  std::filesystem::create_directories(work / "d1");
  std::filesystem::create_directories(work / "d2");
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  // Two folders and one file. The list may fill after the call returns, so the counts are waited
  // for instead of read at once.
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 3; }));
  Action(*form, "ShowFoldersinFileList1")->trigger();
  // The status panel counts list rows, not only files: without folders it says "1Files", and with
  // the two folders back it says "3Files".
  EXPECT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 1 && form->StatusPanelText(6) == "1Files"; }));
  Action(*form, "ShowFoldersinFileList1")->trigger();
  EXPECT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 3 && form->StatusPanelText(6) == "3Files"; }));
}

// The number is the first gap, not the highest plus one: with 1 and 3 taken the first call makes
// 2, and with 1 to 3 taken the second makes 4. The "keep" texts prove that no existing file was
// overwritten.
TEST_F(MainWindowTest, NewTextDocumentTakesTheFirstFreeNumber) {
  test::WriteFile(work / "NewTextDocument1.txt", "keep");
  test::WriteFile(work / "NewTextDocument3.txt", "keep");
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  form->CreateNewTextDocument1Click();
  ASSERT_TRUE(std::filesystem::exists(work / "NewTextDocument2.txt"));
  EXPECT_EQ(std::filesystem::file_size(work / "NewTextDocument2.txt"), 0u);
  form->CreateNewTextDocument1Click();
  EXPECT_TRUE(std::filesystem::exists(work / "NewTextDocument4.txt"));
  EXPECT_EQ(test::ReadFile(work / "NewTextDocument1.txt"), "keep");
  EXPECT_EQ(test::ReadFile(work / "NewTextDocument3.txt"), "keep");
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTest, NewTextDocumentWithNoFolderSelectedCreatesNothing) {
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  // A folder is selected first and then cleared, so the work folder would be the likely target if
  // an old path were still used. One message and an empty folder are expected instead.
  form->Tree()->ClearSelectedPath();
  form->CreateNewTextDocument1Click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST_F(MainWindowTest, NewFolderOpensItsNameForEditing) {
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  form->Createnewfolder1Click();
  EXPECT_TRUE(std::filesystem::is_directory(work / "New Folder"));
  // The name editor may open after the handler returns, hence the wait. A focus widget inside the
  // list's view stands for the open editor, and the single selected path shows that one item is
  // chosen.
  EXPECT_TRUE(WaitFor([&] { return form->List()->CurrentView()->focusWidget() != nullptr &&
                                   form->List()->SelectedPaths().size() == 1; }));
}

TEST_F(MainWindowTest, GoUpListsTheParentAndTheTreeFollows) {
  std::filesystem::create_directories(work / "a" / "b");
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString((work / "a" / "b").string())));
  form->ToolButton3Click();
  EXPECT_EQ(form->List()->Folder().toStdString(), (work / "a").string());
  EXPECT_EQ(form->Tree()->GetSelectedPathName().toStdString(), (work / "a").string());
}

TEST_F(MainWindowTest, HelpOpensTheShippedPageWithTheDefaultApplication) {
  InstallDefaults();
  auto form = Start();
  Action(*form, "Userguide1")->trigger();
  ASSERT_EQ(desktop.opened.size(), 1u);
  // The address must point at the copy in the program home, not at the source data folder it was
  // installed from.
  EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(QString::fromStdString(HomeFile("help/help.html").string())));
  EXPECT_NE(test::ReadFile(HomeFile("help/help.html")).find("<h1>Kavelin Orvo 6.0</h1>"), std::string::npos);

  Action(*form, "Emailtome1")->trigger();
  ASSERT_EQ(desktop.opened.size(), 2u);
  // Only the scheme is checked, so the address can change without touching this test.
  EXPECT_EQ(desktop.opened[1].scheme(), "mailto");
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTest, HelpWithoutItsPageSaysSo) {
  // The default files are left out on purpose, so the help page does not exist. The handler has to
  // notice that before it asks the desktop to open anything, and its message must name the file.
  auto form = Start();
  Action(*form, "Userguide1")->trigger();
  EXPECT_TRUE(desktop.opened.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("help.html"));
}

TEST_F(MainWindowTest, MenusCarryTheirShortcuts) {
  // The form is only constructed, not started: shortcuts and captions must be in place before any
  // settings are read.
  TForm1 form;
  const std::pair<const char*, QKeySequence> cases[] = {
      {"menuNormal", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)},
      {"menuAscii", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)},
      {"menuHex", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H)},
      {"Previousfile1", QKeySequence(Qt::Key_F10)},
      {"Nextfile1", QKeySequence(Qt::Key_F9)},
      {"Exit1", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X)},
      {"EnablePreview1", QKeySequence(Qt::Key_F2)},
      {"SlideShow1", QKeySequence(Qt::Key_F5)},
      {"FullScreen1", QKeySequence(Qt::Key_F11)},
      {"Userguide1", QKeySequence(Qt::Key_F1)},
  };
  for (const auto& [name, keys] : cases) EXPECT_EQ(Action(form, name)->shortcut(), keys) << name;
  // The captions are compared exactly, including the trailing space here and the double space in
  // the next one, so tidying them in the form makes this test fail.
  EXPECT_EQ(Action(form, "ShowFileListsGrids1")->text(), "Show FileList grid ");
  EXPECT_EQ(Action(form, "ShowFoldersinFileList1")->text(), "Show Folders  in FileList");
}

}  // namespace
}  // namespace kavelin

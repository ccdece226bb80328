// The settings, favourites and filter dialogs driven through their widgets, with what they leave
// on disk and what a restarted main window makes of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <map>
#include <memory>

#include "app/commonfunc.h"
#include "app/favorites_dialogs.h"
#include "app/filter_dialogs.h"
#include "app/settings_dialogs.h"
#include "app/unit1.h"
#include "platform/qt/input_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// Each dialog test writes the stored files first, starts a main window that reads them, drives the
// dialogs through their buttons, and then compares the messages, the files on disk, and the menus
// and rows. The fixture stands in for the text and folder prompts: a test queues the answers
// before the click that asks, and reads back what was asked. Where a setting has to survive a
// restart, the first window is closed and destroyed before a second one starts on the same files.
// Failures come from a file size limit on the process or from files that cannot be read. The last
// test uses the row routines on a bare tree widget, without a window.
constexpr char kSaved[] = "Setting is saved! All settings will validate in next running.";

// Every file write of this process fails while one of these lives (the file size limit is one
// byte), as on a full disk. SIGXFSZ is ignored, as the program's own start does
// (program_start_test.cpp tries that start).
class WritesFail {
 public:
  // The old limit is read first and copied, so just the soft limit changes. The hard limit stays
  // as it was, and that is what lets the destructor raise the soft limit again without privileges.
  WritesFail() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Ignored before the limit drops: by default this signal ends the process, while with it
    // ignored the write comes back with EFBIG and the program can report it.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // A file can still take one byte; what goes past it fails. Code that emptied a file and wrote
    // it in place would therefore leave a stub, which the whole-file comparisons of the tests
    // would show.
    limit.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit goes back up while the signal is still ignored, so there is
  // no moment with a low limit and a deadly signal. Both belong to the whole process, so an object
  // of this class should live just around the one action that has to fail.
  ~WritesFail() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  // Soft and hard limit as they were before the constructor, needed unchanged for the way back.
  rlimit old_{};
  sighandler_t old_handler_;
};

// Fixture with scripted prompts. A test fills `answers` or `folder_answer` before it clicks, since
// the handlers read them at the moment the program asks, and afterwards it finds the prompt texts
// in `asked`.
class DialogsTest : public test::FormTest {
 protected:
  // The handlers are in place before a test body can start a window, so no prompt waits for a
  // user. They capture this fixture and must be taken out again in TearDown.
  void SetUp() override {
    FormTest::SetUp();
    // Each question is noted as caption|prompt|preset, even when it is then cancelled. One answer
    // is used up per question; with the queue empty the result is nullopt, the same as a cancelled
    // box.
    SetInputHandler([this](const QString& caption, const QString& prompt, const QString& preset) -> std::optional<QString> {
      asked.push_back(caption + '|' + prompt + '|' + preset);
      if (answers.empty()) return std::nullopt;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    });
    // Notes the caption alone, and returns the same folder at each call until the test sets
    // another one.
    SetFolderHandler([this](const QString& caption) {
      asked.push_back(caption);
      return folder_answer;
    });
  }
  // The handlers go first, because they point into this fixture and must not be called once it is
  // gone.
  void TearDown() override {
    SetInputHandler({});
    SetFolderHandler({});
    FormTest::TearDown();
  }
  // Puts the section line in front, so a body holds just key lines: "Filter=1\n" gives a file of
  // two lines.
  void WriteConfig(const std::string& body) { test::WriteFile(HomeFile("ini/config.ini"), "[IniParas]\n" + body); }
  std::string Config() const { return test::ReadFile(HomeFile("ini/config.ini")); }
  QString Dir() const { return QString::fromStdString(work.path().string()); }
  // With no message yet this is an empty string, so a comparison fails cleanly instead of reading
  // the back of an empty list.
  QString LastMessage() const { return messages.empty() ? QString() : messages.back().text; }

  // The first two columns of each top-level row joined with a bar, so one list comparison covers
  // order, number and text: a favourite reads "2:Two|/2", a filter "Text|*.txt".
  static QStringList Rows(const QTreeWidget* view) {
    QStringList rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      rows << view->topLevelItem(i)->text(0) + '|' + view->topLevelItem(i)->text(1);
    }
    return rows;
  }
  static QStringList Entries(const QMenu* menu) { return test::FavoriteEntries(menu); }
  // Compares the whole caption, including any & in it. The result is null when no entry has it, so
  // a caller that triggers the result at once relies on the entry being there.
  static QAction* Entry(const QMenu* menu, const QString& caption) {
    for (QAction* item : menu->actions()) {
      if (item->text() == caption) return item;
    }
    return nullptr;
  }

  // Answers in the order they are asked for. A nullopt is a cancelled box, while an empty string
  // is an OK with nothing typed; the dialogs treat the two differently.
  std::deque<std::optional<QString>> answers;
  QString folder_answer;
  // Questions of both handlers in one list, the latest last.
  std::vector<QString> asked;
};

// ---- Options menu ----

TEST_F(DialogsTest, OptionsMenuAndFavouritesMenusHeadedByTheirCommands) {
  auto form = Start();
  QStringList menus;
  for (QAction* item : form->menuBar()->actions()) menus << item->text();
  EXPECT_EQ(menus, QStringList({"&File", "&View", "&Options", "FavoriteFol&ders", "FavoriteF&iles", "&Help"}));
  auto captions = [](const QMenu* menu) {
    QStringList out;
    for (QAction* item : menu->actions()) out << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return out;
  };
  // Taken by position: index 2 is "&Options" in the order compared just above.
  const QMenu* options = form->menuBar()->actions()[2]->menu();
  EXPECT_EQ(captions(options),
            QStringList({"&General setting...", "Misc settings...", "-", "File filter box setting..."}));
  // With no favourites stored, the menu ends at its separator; stored entries come after the two
  // commands.
  EXPECT_EQ(captions(form->FavoriteFoldersMenu()),
            QStringList({"Add current folder to FavoriteFolders", "Organize FavoriteFolders", "-"}));
  // The two spaces before "to" belong to the caption.
  EXPECT_EQ(captions(form->FavoriteFilesMenu()),
            QStringList({"Add current file  to FavoriteFiles", "Organize FavoriteFiles", "-"}));
  EXPECT_EQ(form->FavoriteFilesMenu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
}

// ---- General settings ----

TEST_F(DialogsTest, GeneralSettingsFollowedPersistAcrossARestart) {
  // Has to exist on disk, as the second window is expected to open in it.
  std::filesystem::create_directories(work / "start");
  // A filter takes two lines, the mask and then its description. The box joins them the other way
  // round: "*.jpg" and "Pictures" show as "Pictures(*.jpg)".
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n*.txt\nText\n*.jpg\nPictures\n");
  auto form = Start();
  TForm3* dialog = form->Form3();
  dialog->open();
  EXPECT_EQ(dialog->windowTitle(), "General settings");
  EXPECT_EQ(dialog->RadioGroup1->ItemIndex(), 1);  // defaults
  EXPECT_FALSE(dialog->Edit1->isEnabled());
  ASSERT_EQ(dialog->filter->count(), 3);
  EXPECT_EQ(dialog->filter->itemText(2), "Pictures(*.jpg)");

  // Choice 0 follows the settings of this dialog, choice 1 the last running state. The path and
  // the radio groups can be edited under choice 0 alone, so this click comes before the others.
  dialog->RadioGroup1->Click(0);
  EXPECT_TRUE(dialog->Edit1->isEnabled());
  EXPECT_TRUE(dialog->viewmode->isEnabled());
  folder_answer = QString::fromStdString((work / "start").string());
  dialog->Button1->click();
  EXPECT_EQ(asked.back(), "Please select directory");
  // The dialog adds a slash to the picked folder, and it is stored that way. The tree of the
  // restarted window reports the same folder without it.
  EXPECT_EQ(dialog->Edit1->text(), folder_answer + '/');
  dialog->filter->setCurrentIndex(2);
  dialog->ShowGrid->setChecked(false);
  dialog->ShowFolders->setChecked(false);
  // The groups count from 0 and the window from 1: index 5 here comes back as layout 6, and index
  // 2 of the view group as view style 3.
  dialog->layout->Click(5);
  dialog->viewmode->Click(2);
  dialog->Button2->click();
  EXPECT_EQ(LastMessage(), kSaved);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(form->RetainSettingsOnExit());  // at once
  form->close();  // followed settings: the close writes nothing over them
  // The first window is destroyed before the next one starts, since both work on the same files.
  form.reset();

  auto again = Start();
  EXPECT_EQ(again->CurrentLayout(), 6);
  EXPECT_EQ(again->CurrentViewStyle(), 3);
  EXPECT_FALSE(again->List()->GridLines());
  EXPECT_TRUE(again->List()->HideFolders());
  EXPECT_EQ(again->FilterBox()->currentIndex(), 2);
  EXPECT_EQ(again->Tree()->GetSelectedPathName(), folder_answer);
  // Opening the dialog again reads the stored values back into the controls, so this checks the
  // stored form and not just its effect on the window.
  again->Form3()->open();
  EXPECT_EQ(again->Form3()->RadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(again->Form3()->Edit1->text(), folder_answer + '/');
  EXPECT_EQ(again->Form3()->layout->ItemIndex(), 5);
  EXPECT_EQ(again->Form3()->viewmode->ItemIndex(), 2);
  EXPECT_EQ(again->Form3()->filter->currentIndex(), 2);
  EXPECT_FALSE(again->Form3()->ShowGrid->isChecked());
  EXPECT_FALSE(again->Form3()->ShowFolders->isChecked());
}

TEST_F(DialogsTest, GeneralSettingsLastRunningWritesOnlyItsChoiceAndTheCloseKeepsTheRunningState) {
  // Layout and view mode are stored with values of their own, so a write of anything but the
  // choice would change the text compared below.
  WriteConfig("RetainLastSettings=0\nLayout=2\nViewMode=1\n");
  auto form = Start();
  EXPECT_FALSE(form->RetainSettingsOnExit());
  form->Form3()->open();
  form->Form3()->RadioGroup1->Click(1);
  EXPECT_FALSE(form->Form3()->layout->isEnabled());
  form->Form3()->layout->SetItemIndex(0);  // disabled controls are not written
  form->Form3()->Button2->click();
  // The whole file is compared: the choice turns from 0 to 1 in its place, and the other keys keep
  // their values and order. Had the disabled group been written, Layout=0 would stand here.
  EXPECT_EQ(Config(), "[IniParas]\nRetainLastSettings=1\nLayout=2\nViewMode=1\n");
  EXPECT_TRUE(form->RetainSettingsOnExit());
  // The choice saved above already holds for this window, so its close stores the running layout
  // and view, and the restart shows these instead of the 2 and 1 from the file.
  form->SetLayout(4);
  form->SetViewStyle(5);
  form->close();
  form.reset();
  auto again = Start();
  EXPECT_EQ(again->CurrentLayout(), 4);
  EXPECT_EQ(again->CurrentViewStyle(), 5);
}

// One stored config and what the General settings dialog makes of it: the index each group shows
// on opening, with -1 for no button chosen.
struct RadioCase {
  const char* body;
  int view_index;
  int layout_index;
  int retain_index;
  // Null where the last running state is chosen, because the view mode is then not written.
  const char* stored_view;  // after OK with followed settings
};
// Row one: the last view index is 3 and the last layout index 5, so 4 and 9 end there. Row two: -2
// becomes -1, and OK stores the -1. Row three: 7 ends at the last choice, 1; "x" gives the default
// view 0, and the missing layout gives its default 1.
constexpr RadioCase kRadioCases[] = {
    {"RetainLastSettings=0\nViewMode=4\nLayout=9\n", 3, 5, 0, "ViewMode=3"},  // beyond the last: the last
    {"RetainLastSettings=0\nViewMode=-2\nLayout=1\n", -1, 1, 0, "ViewMode=-1"},  // below 0: none
    {"RetainLastSettings=7\nViewMode=x\n", 0, 1, 1, nullptr},                   // not a number: default
};

TEST_F(DialogsTest, StoredRadioValuesOutsideTheirGroups) {
  auto form = Start();
  // One window serves all cases, because the dialog reads the config each time it opens. The file
  // must be written before open().
  for (const RadioCase& c : kRadioCases) {
    SCOPED_TRACE(c.body);
    WriteConfig(c.body);
    form->Form3()->open();
    EXPECT_EQ(form->Form3()->viewmode->ItemIndex(), c.view_index);
    EXPECT_EQ(form->Form3()->layout->ItemIndex(), c.layout_index);
    EXPECT_EQ(form->Form3()->RadioGroup1->ItemIndex(), c.retain_index);
    // OK also closes the dialog, so the next round opens it afresh.
    form->Form3()->Button2->click();
    // The line breaks on both sides make this a whole-line match: "ViewMode=3" is not found inside
    // "ViewMode=30".
    if (c.stored_view) EXPECT_NE(Config().find(std::string("\n") + c.stored_view + "\n"), std::string::npos) << Config();
  }
}

TEST_F(DialogsTest, GeneralSettingsWithoutAFilterFileAndCancel) {
  // The stored index points at a second filter, but there is no filter file: the box stays empty
  // and has no current item instead of keeping index 1.
  WriteConfig("Filter=1\n");
  auto form = Start();
  form->Form3()->open();
  EXPECT_EQ(form->Form3()->filter->count(), 0);
  EXPECT_EQ(form->Form3()->filter->currentIndex(), -1);
  // An unsaved change for Cancel to drop. The config then still holds its one key, so opening the
  // dialog adds no defaults to the file either.
  form->Form3()->RadioGroup1->Click(0);
  form->Form3()->Button3->click();
  EXPECT_FALSE(form->Form3()->isVisible());
  EXPECT_EQ(Config(), "[IniParas]\nFilter=1\n");
  // A missing filter file is not an error: neither the start nor the dialog shows a message for
  // it.
  EXPECT_TRUE(messages.empty());
}

// ---- Misc settings ----

struct IntervalCase {
  // Text after the equals sign; the empty one leaves a key without a value.
  const char* stored;
  int shown;
};
// The range is 1 to 20 and the default 4. A number outside goes to the nearer end, so 50 shows as
// 20 and -3 as 1; text that is no number gives the default, not an end of the range.
constexpr IntervalCase kIntervals[] = {{"7", 7}, {"50", 20}, {"0", 1}, {"-3", 1}, {"abc", 4}, {"", 4}};

TEST_F(DialogsTest, MiscSettingsShowTheIntervalInItsRange) {
  auto form = Start();
  for (const IntervalCase& c : kIntervals) {
    SCOPED_TRACE(c.stored);
    // All three keys are written anew for each case, before the dialog opens and reads them.
    WriteConfig(std::string("SlideShowInterval=") + c.stored + "\nSaverecent=0\nEnableAnimate=3\n");
    form->frmMisc()->open();
    EXPECT_EQ(form->frmMisc()->Interval->value(), c.shown);
    EXPECT_FALSE(form->frmMisc()->SaveHistory->isChecked());
    EXPECT_FALSE(form->frmMisc()->Animate->isChecked());  // only 1 is on
    form->frmMisc()->Button2->click();
  }
}

TEST_F(DialogsTest, MiscSettingsPersistAcrossARestart) {
  // Saverecent is left out on purpose of the check below: without the key, recent files are kept.
  WriteConfig("SlideShowInterval=abc\n");
  auto form = Start();
  EXPECT_TRUE(form->RecentEnabled());
  form->frmMisc()->open();
  EXPECT_EQ(form->frmMisc()->windowTitle(), "Misc settings");
  EXPECT_TRUE(form->frmMisc()->SaveHistory->isChecked());
  form->frmMisc()->SaveHistory->setChecked(false);
  form->frmMisc()->Animate->setChecked(false);
  form->frmMisc()->Interval->stepBy(5);  // 4 + 5
  // Button1 is the OK button here, while in General settings it is Button2 and Button1 picks the
  // folder.
  form->frmMisc()->Button1->click();
  EXPECT_EQ(LastMessage(), kSaved);
  EXPECT_FALSE(form->frmMisc()->isVisible());
  // One write of all three: the value that was no number is replaced with the others.
  EXPECT_EQ(Config(), "[IniParas]\nSlideShowInterval=9\nSaverecent=0\nEnableAnimate=0\n");
  form->close();
  form.reset();
  auto again = Start();
  EXPECT_FALSE(again->RecentEnabled());
  // The setting is in seconds and the timer in milliseconds, so 9 becomes 9000.
  EXPECT_EQ(again->SlideShowTimer()->interval(), 9000);
  again->frmMisc()->open();
  EXPECT_FALSE(again->frmMisc()->SaveHistory->isChecked());
  EXPECT_FALSE(again->frmMisc()->Animate->isChecked());
  EXPECT_EQ(again->frmMisc()->Interval->value(), 9);
}

// ---- Failed writes ----

TEST_F(DialogsTest, AFailedWriteLeavesEveryFileWholeAndTheDialogOpen) {
  // The files are complete and valid, so the start reads them without a message, and any later
  // difference comes from a command that failed.
  const std::string config = "[IniParas]\nRetainLastSettings=1\nSaverecent=1\nSlideShowInterval=4\n";
  const std::string filters = "*.*\nAll files\n*.txt\nText\n";
  const std::string folders = "One\n" + work.path().string() + "\nTwo\n" + work.path().string() + "\n";
  test::WriteFile(HomeFile("ini/config.ini"), config);
  test::WriteFile(HomeFile("ini/filefilter.txt"), filters);
  test::WriteFile(HomeFile("ffolders/folders.txt"), folders);
  test::WriteFile(HomeFile("ffolders/files.txt"), folders);
  test::WriteFile(HomeFile("ini/recent.txt"), (work / "old.txt").string() + "\n");
  auto form = Start();
  // Taken before the first failure: a favourite that could not be stored must not turn up in the
  // menu either.
  const QStringList menu_before = Entries(form->FavoriteFoldersMenu());

  // One command that writes a file. Its dialog, if it has one, must still be open after the
  // failure so that nothing typed is lost.
  struct Step {
    const char* what;
    QDialog* dialog;  // stays open; null for a menu command
    std::function<void()> act;
  };
  // These dialogs stay open through all the steps. The two not opened here, General and Misc
  // settings, are opened by their own steps.
  form->frmFilter()->open();
  form->Form5()->open();
  form->Form7()->open();
  form->Form6()->open();
  form->Form6()->Edit1->setText("Three");
  form->Form6()->Edit2->setText(Dir());
  // Each step ends with the click that saves. Where the command asks for a description, the answer
  // is queued before that click, because the question comes up inside it.
  const Step steps[] = {
      {"general", form->Form3(), [&] { form->Form3()->open(); form->Form3()->RadioGroup1->Click(0); form->Form3()->Button2->click(); }},
      {"misc", form->frmMisc(), [&] { form->frmMisc()->open(); form->frmMisc()->Button1->click(); }},
      {"filters", form->frmFilter(), [&] { form->frmFilter()->Button1->click(); }},
      {"remove folder", form->Form5(), [&] { form->Form5()->ListView1->topLevelItem(0)->setSelected(true); form->Form5()->bRemove->click(); }},
      {"modify file", form->Form7(), [&] { form->Form7()->ListView1->topLevelItem(1)->setSelected(true); answers = {QString("New")}; form->Form7()->bModify->click(); }},
      {"add folder", form->Form6(), [&] { form->Form6()->Button2->click(); }},
      {"add current folder", nullptr, [&] { answers = {QString("Here")}; form->findChild<QAction*>("Addcurrentfoldertofolderlist1")->trigger(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = messages.size();
    {
      // The limit covers the command alone. It holds for this whole process, so a failed check
      // printed to a redirected log would be cut off as well.
      WritesFail fail;
      step.act();
    }
    // One failure gives exactly one message. This stops the test if there is none, as the next
    // line reads the last one.
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_TRUE(messages.back().text.startsWith("The file could not be saved")) << messages.back().text.toStdString();
    if (step.dialog) EXPECT_TRUE(step.dialog->isVisible());
    // All the files are compared after each step, not just the one the command writes, so a stray
    // write to another file shows under the step that made it.
    EXPECT_EQ(test::ReadFile(HomeFile("ini/config.ini")), config);
    EXPECT_EQ(test::ReadFile(HomeFile("ini/filefilter.txt")), filters);
    EXPECT_EQ(test::ReadFile(HomeFile("ffolders/folders.txt")), folders);
    EXPECT_EQ(test::ReadFile(HomeFile("ffolders/files.txt")), folders);
    EXPECT_EQ(Entries(form->FavoriteFoldersMenu()), menu_before);
  }
  EXPECT_TRUE(form->RetainSettingsOnExit());  // the failed General settings OK changed nothing
  // The rows follow the file and not the attempt: the removal left both rows, and the rename left
  // "2:Two" instead of "2:New".
  EXPECT_EQ(form->Form5()->ListView1->topLevelItemCount(), 2);
  EXPECT_EQ(form->Form7()->ListView1->topLevelItem(1)->text(0), "2:Two");

  // The close writes the running settings and the recent files: both fail, both files stay.
  test::WriteFile(work / "seen.txt", "seen");
  // Read before the file is opened, since opening it changes the list of recent files that the
  // close then tries to store.
  const std::string recent = test::ReadFile(HomeFile("ini/recent.txt"));
  form->GoToFile(Path("seen.txt"));
  const std::size_t before = messages.size();
  {
    WritesFail fail;
    form->close();
  }
  // One message for the settings and one for the recent files: the first failure does not keep the
  // close from trying the second write.
  EXPECT_EQ(messages.size(), before + 2);
  EXPECT_EQ(test::ReadFile(HomeFile("ini/config.ini")), config);
  EXPECT_EQ(test::ReadFile(HomeFile("ini/recent.txt")), recent);
}

// A settings or list file that is there but cannot be read is not taken for an empty one: the
// start says which, and no command writes over it (each that would says why it did not).
TEST_F(DialogsTest, AFileThatCannotBeReadIsReportedAndNeverWrittenOver) {
  // Files that the start reads and the commands below could write; each round spoils all five in
  // the same way.
  const char* const kFiles[] = {"ini/config.ini", "ini/filefilter.txt", "ini/recent.txt", "ffolders/folders.txt",
                                "ffolders/files.txt"};
  // Ways for a path to exist and still give no usable text. The FIFO matters most to the reader: a
  // plain open for reading would wait for a writer and hang the start.
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } ways[] = {
      {"larger than the cap",
       [](const std::filesystem::path& p) {
         test::WriteFile(p, "[IniParas]\nSaverecent=1\n*.*\nAll\n");
         // 64 << 20 is 67108864 bytes, and this is one byte more. The size goes with the cap of
         // the program's reader and has to follow if that cap grows.
         std::filesystem::resize_file(p, (64u << 20) + 1);  // sparse: no disk space
       }},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inside"); }},
      {"without read permission",
       [](const std::filesystem::path& p) {
         test::WriteFile(p, "[IniParas]\nSaverecent=1\n*.*\nAll\n");
         // Writing is still allowed, so a command that wrote without having read the file would
         // succeed and be caught by the comparison.
         std::filesystem::permissions(p, std::filesystem::perms::owner_write);
       }},
  };
  // What a file is, enough to see that nothing replaced or changed it.
  const auto state = [](const std::filesystem::path& p) {
    // Asks for the type of the entry without opening it, which would block on the FIFO.
    const auto st = std::filesystem::symlink_status(p);
    std::string s = std::to_string(static_cast<int>(st.type()));
    // Size and write time tell a rewritten file from an untouched one without reading it, which
    // the missing permission would prevent. For a FIFO or a folder the type is enough: a file put
    // in its place has another type.
    if (st.type() == std::filesystem::file_type::regular) {
      s += " " + std::to_string(std::filesystem::file_size(p)) + " " +
           std::to_string(std::filesystem::last_write_time(p).time_since_epoch().count());
    }
    return s;
  };
  test::WriteFile(work / "seen.txt", "seen");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    if (std::string(way.what) == "without read permission" && ::geteuid() == 0) continue;  // root reads anyway
    for (const char* file : kFiles) {
      // The round before may have left a folder with content here, which a plain remove would not
      // take away.
      std::filesystem::remove_all(HomeFile(file));
      std::filesystem::create_directories(HomeFile(file).parent_path());
      way.make(HomeFile(file));
    }
    // Taken before the start, so a write made by the start itself would show too.
    std::map<std::string, std::string> before;
    for (const char* file : kFiles) before[file] = state(HomeFile(file));
    // The counts below, 1 after the start and 9 at the end, hold for one round, so the messages of
    // the round before are dropped.
    messages.clear();
    auto form = Start();
    // A single message names all five files, instead of one message for each.
    ASSERT_EQ(messages.size(), 1u);
    for (const char* file : kFiles) {
      EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(HomeFile(file).string()))) << file << "\n"
                                                                                             << messages[0].text.toStdString();
    }
    // In the window an unreadable list looks like an empty one; the difference shows when a
    // command wants to store it and is refused.
    EXPECT_TRUE(form->RecentFiles().isEmpty());
    EXPECT_EQ(form->FilterBox()->count(), 0);

    // The two commands that add the current folder and file need a folder selected and a file
    // open. Without the file the answer would be "No file is opened." and not the refusal checked
    // here.
    ASSERT_TRUE(form->Tree()->SetSelectedPathName(Dir()));
    form->GoToFile(Path("seen.txt"));
    form->Form6()->open();
    form->Form6()->Edit1->setText("Three");
    form->Form6()->Edit2->setText(Dir());
    // Commands that would store something, with the close last because it ends the window. The Add
    // dialog was opened and filled above, so its step is a single click.
    const std::pair<const char*, std::function<void()>> writers[] = {
        {"general", [&] { form->Form3()->open(); form->Form3()->RadioGroup1->Click(0); form->Form3()->Button2->click(); }},
        {"misc", [&] { form->frmMisc()->open(); form->frmMisc()->Button1->click(); }},
        {"filters", [&] { form->frmFilter()->open(); form->frmFilter()->Button1->click(); }},
        {"add folder", [&] { form->Form6()->Button2->click(); }},
        {"add current folder", [&] { answers = {QString("Here")}; form->findChild<QAction*>("Addcurrentfoldertofolderlist1")->trigger(); }},
        {"add current file", [&] { answers = {QString("Seen")}; form->findChild<QAction*>("AddtoFavoriteFiles1")->trigger(); }},
        {"close", [&] { form->close(); }},
    };
    for (const auto& [what, act] : writers) {
      SCOPED_TRACE(what);
      const std::size_t shown = messages.size();
      act();
      // More than before, and not exactly one more, since the close shows two messages.
      ASSERT_GT(messages.size(), shown);
      EXPECT_TRUE(messages.back().text.contains("not known")) << messages.back().text.toStdString();
      for (const char* file : kFiles) EXPECT_EQ(state(HomeFile(file)), before[file]) << file;
    }
    EXPECT_EQ(messages.size(), 9u);  // the start, six commands, and the close for the settings and the recent files
    // The window goes before the next round replaces the files it was started on.
    form.reset();
    for (const char* file : kFiles) {
      std::error_code ec;
      std::filesystem::permissions(HomeFile(file), std::filesystem::perms::owner_all, ec);
    }
  }
}

// ---- Line breaks ----

TEST_F(DialogsTest, ALineBreakIsRefusedWhereverItWouldSplitAnEntry) {
  test::WriteFile(HomeFile("ffolders/folders.txt"), "One\n" + work.path().string() + "\n");
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n");
  auto form = Start();
  // Read back once the window runs, as the text the refused commands must leave alone.
  const std::string folders = test::ReadFile(HomeFile("ffolders/folders.txt"));
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // Each text would read back as something else. The path would add a Layout=3 line to the
  // settings; the description "a\nb" would make "a" an entry that leads to "b" and shift the lines
  // after it. The filter mask has its break at the very end, which is refused as well.
  const Step steps[] = {
      {"default path", [&] { form->Form3()->open(); form->Form3()->RadioGroup1->Click(0); form->Form3()->Edit1->setText(Dir() + "\nLayout=3"); form->Form3()->Button2->click(); }},
      {"add folder", [&] { form->Form6()->open(); form->Form6()->Edit1->setText("a\nb"); form->Form6()->Edit2->setText(Dir()); form->Form6()->Button2->click(); }},
      {"modify", [&] { form->Form5()->open(); form->Form5()->ListView1->topLevelItem(0)->setSelected(true); answers = {QString("x\r\ny")}; form->Form5()->bModify->click(); }},
      {"add current folder", [&] { answers = {QString("two\nlines")}; form->findChild<QAction*>("Addcurrentfoldertofolderlist1")->trigger(); }},
      {"new filter", [&] { form->frmFilter()->open(); form->frmAddFilter()->open(); form->frmAddFilter()->Edit1->setText("Text"); form->frmAddFilter()->Edit2->setText("*.txt\n"); form->frmAddFilter()->Button1->click(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = messages.size();
    step.act();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_TRUE(messages.back().text.contains("line break"));
  }
  // The dialogs keep the refused text on screen, so it can be corrected.
  EXPECT_TRUE(form->Form3()->isVisible());
  EXPECT_TRUE(form->frmAddFilter()->isVisible());
  EXPECT_EQ(form->frmFilter()->ListView1->topLevelItemCount(), 1);
  // There was no config file at the start and there is none now: the refused path kept the other
  // General settings from being written too.
  EXPECT_FALSE(std::filesystem::exists(HomeFile("ini/config.ini")));
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/folders.txt")), folders);

  // A recent path with a line break is not kept: it would be two entries when read back.
  test::WriteFile(work / "odd\nname.txt", "x");
  form->GoToFile(QString::fromStdString((work / "odd\nname.txt").string()));
  EXPECT_TRUE(form->RecentFiles().isEmpty());
}

// ---- Favourites ----

TEST_F(DialogsTest, AddingToAnOddLineFileKeepsTheLoneLineLast) {
  // The Add dialog refuses a folder that does not exist. The entries already in the file are not
  // checked like that: /a and /b are listed without being there.
  std::filesystem::create_directories(work / "c");
  // Five lines make two pairs and one left over, which gives no menu entry.
  test::WriteFile(HomeFile("ffolders/folders.txt"), "A\n/a\nB\n/b\nlone\n");
  auto form = Start();
  EXPECT_EQ(Entries(form->FavoriteFoldersMenu()), QStringList({"A", "B"}));
  form->Form5()->open();
  form->Form5()->ShowAddDialog = [&] { form->Form6()->open(); };  // not waiting for it to close
  form->Form5()->Button1->click();
  ASSERT_TRUE(form->Form6()->isVisible());
  EXPECT_EQ(form->Form6()->windowTitle(), "Add to folderlist");
  form->Form6()->Edit1->setText("C");
  form->Form6()->Edit2->setText(QString::fromStdString((work / "c").string()));
  form->Form6()->Button2->click();
  EXPECT_TRUE(form->Form6()->isVisible());  // stays open for the next one
  // The new pair goes in before the left-over line. Put after it, "lone" would pair with "C", and
  // the path would become the line without a partner.
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/folders.txt")), "A\n/a\nB\n/b\nC\n" + (work / "c").string() + "\nlone\n");
  EXPECT_EQ(Entries(form->FavoriteFoldersMenu()), QStringList({"A", "B", "C"}));
  // The Organize dialog behind is refreshed by the add; the 3 is the row's position and is not
  // stored in the file.
  EXPECT_EQ(Rows(form->Form5()->ListView1).last(), "3:C|" + QString::fromStdString((work / "c").string()));

  form->Form6()->Edit2->setText(Dir() + "/missing");
  form->Form6()->Button2->click();
  EXPECT_EQ(LastMessage(), "Path is invalid.");
  form->Form6()->Edit1->clear();
  const std::size_t before = messages.size();
  form->Form6()->Button2->click();  // an empty description: nothing
  EXPECT_EQ(messages.size(), before);
  folder_answer = Dir();
  form->Form6()->Button1->click();
  EXPECT_EQ(asked.back(), "Select Path to search");
  EXPECT_EQ(form->Form6()->Edit2->text(), Dir() + '/');
}

TEST_F(DialogsTest, OrganizeRemovesAndRenamesOneEntryAtATime) {
  test::WriteFile(HomeFile("ffolders/files.txt"), "One\n/1\nTwo\n/2\nThree\n/3\n");
  auto form = Start();
  TForm7* dialog = form->Form7();
  dialog->open();
  EXPECT_EQ(dialog->windowTitle(), "Edit FilesList");
  // The number in front comes from the dialog, so it changes when a row above goes: "3:Three" is
  // "2:Three" after the removal.
  EXPECT_EQ(Rows(dialog->ListView1), QStringList({"1:One|/1", "2:Two|/2", "3:Three|/3"}));
  EXPECT_FALSE(dialog->bRemove->isEnabled());
  dialog->ListView1->topLevelItem(1)->setSelected(true);
  EXPECT_TRUE(dialog->bRemove->isEnabled());
  EXPECT_TRUE(dialog->bModify->isEnabled());
  dialog->bRemove->click();
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/files.txt")), "One\n/1\nThree\n/3\n");
  EXPECT_EQ(Rows(dialog->ListView1), QStringList({"1:One|/1", "2:Three|/3"}));
  EXPECT_FALSE(dialog->bRemove->isEnabled());  // the refill leaves no row selected
  EXPECT_EQ(Entries(form->FavoriteFilesMenu()), QStringList({"One", "Three"}));

  dialog->ListView1->topLevelItem(1)->setSelected(true);
  answers = {QString()};  // an empty answer changes nothing
  dialog->bModify->click();
  // The preset is this fixed text and not the old description.
  EXPECT_EQ(asked.back(), "Modify Description|Please input a new Description:|New Description");
  answers = {std::nullopt};  // cancelled: the menu is rebuilt from the file, nothing else
  // The file changes behind the open dialog. The cancelled rename brings the new entry into the
  // menu, while the dialog keeps its two rows and its selection.
  test::WriteFile(HomeFile("ffolders/files.txt"), "One\n/1\nThree\n/3\nFour\n/4\n");
  dialog->bModify->click();
  EXPECT_EQ(Entries(form->FavoriteFilesMenu()), QStringList({"One", "Three", "Four"}));
  EXPECT_EQ(Rows(dialog->ListView1).size(), 2);
  answers = {QString("Third")};
  // The second row is still selected, and the rename works on the file as it is now, not on the
  // rows shown: "Four" survives, and the refill then shows it.
  dialog->bModify->click();
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/files.txt")), "One\n/1\nThird\n/3\nFour\n/4\n");
  EXPECT_EQ(Rows(dialog->ListView1), QStringList({"1:One|/1", "2:Third|/3", "3:Four|/4"}));

  // The file lost the selected entry meanwhile: only the list and the menu catch up.
  dialog->ListView1->topLevelItem(2)->setSelected(true);
  test::WriteFile(HomeFile("ffolders/files.txt"), "One\n/1\n");
  // The selected third row has no entry left in the file, so nothing is removed in its stead.
  dialog->bRemove->click();
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/files.txt")), "One\n/1\n");
  EXPECT_EQ(Rows(dialog->ListView1), QStringList({"1:One|/1"}));
  EXPECT_EQ(Entries(form->FavoriteFilesMenu()), QStringList({"One"}));
}

TEST_F(DialogsTest, AMenuEntryGoneFromTheFileOnlyRebuildsTheMenu) {
  std::filesystem::create_directories(work / "a");
  std::filesystem::create_directories(work / "b");
  test::WriteFile(HomeFile("ffolders/folders.txt"),
                  "A\n" + (work / "a").string() + "\nB\n" + (work / "b").string() + "\n");
  auto form = Start();
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString((work / "a").string())));
  // The menu still holds "B" while the file has lost it. The folder itself remains on disk, so a
  // jump to it would work and show up in the tree.
  test::WriteFile(HomeFile("ffolders/folders.txt"), "A\n" + (work / "a").string() + "\n");
  // The entry is looked up in the file when it is clicked. It is not there, so the tree stays on
  // the first folder and the menu is rebuilt without it.
  Entry(form->FavoriteFoldersMenu(), "B")->trigger();
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), QString::fromStdString((work / "a").string()));
  EXPECT_EQ(Entries(form->FavoriteFoldersMenu()), QStringList({"A"}));
}

TEST_F(DialogsTest, AddCurrentFolderAndFile) {
  test::WriteFile(work / "notes.txt", "n");
  auto form = Start();
  // Without an open file the command stops before it asks for a description, and no favourites
  // file is created.
  form->findChild<QAction*>("AddtoFavoriteFiles1")->trigger();
  EXPECT_EQ(LastMessage(), "No file is opened.");
  EXPECT_FALSE(std::filesystem::exists(HomeFile("ffolders/files.txt")));

  ASSERT_TRUE(form->Tree()->SetSelectedPathName(Dir()));
  answers = {QString("Work")};
  form->findChild<QAction*>("Addcurrentfoldertofolderlist1")->trigger();
  // The full path of the folder is offered as the description.
  EXPECT_EQ(asked.back(), "Description|Description of the folder:|" + Dir());
  EXPECT_EQ(Entries(form->FavoriteFoldersMenu()), QStringList({"Work"}));

  form->GoToFile(Path("notes.txt"));
  answers = {QString("Notes & more")};
  form->findChild<QAction*>("AddtoFavoriteFiles1")->trigger();
  EXPECT_EQ(asked.back(), "Description|Description of the file:|" + Path("notes.txt"));
  EXPECT_EQ(test::ReadFile(HomeFile("ffolders/files.txt")), "Notes & more\n" + (work / "notes.txt").string() + "\n");
  // In a menu a single & marks the shortcut letter, so the entry doubles it. The file keeps the
  // text as typed, with one.
  EXPECT_EQ(Entries(form->FavoriteFilesMenu()), QStringList({"Notes && more"}));
  answers = {std::nullopt};  // cancelled: nothing added
  form->findChild<QAction*>("AddtoFavoriteFiles1")->trigger();
  EXPECT_EQ(Entries(form->FavoriteFilesMenu()).size(), 1);
}

// ---- Filters ----

TEST_F(DialogsTest, FilterDialogEditsRowsAndWritesTheFileOnOk) {
  // Lines ending in CR LF are read without the CR, and OK writes the file back with plain LF.
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\r\nAll files\r\n*.txt\r\nText\r\n*.jpg\r\nPictures\r\n*.png\r\nPNG\r\n");
  auto form = Start();
  TfrmFilter* dialog = form->frmFilter();
  dialog->open();
  EXPECT_EQ(dialog->windowTitle(), "Filter setting");
  QTreeWidget* view = dialog->ListView1;
  // The file has the mask first, the rows have the description first.
  EXPECT_EQ(Rows(view), QStringList({"All files|*.*", "Text|*.txt", "Pictures|*.jpg", "PNG|*.png"}));
  EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);

  view->topLevelItem(0)->setSelected(true);
  dialog->Button6->click();  // the first row up: nothing
  EXPECT_EQ(Rows(view).first(), "All files|*.*");
  dialog->Button7->click();
  EXPECT_EQ(Rows(view).mid(0, 2), QStringList({"Text|*.txt", "All files|*.*"}));
  // The selection moves with the row, so pressing the button again would move the same filter on.
  EXPECT_TRUE(view->topLevelItem(1)->isSelected());
  EXPECT_FALSE(view->topLevelItem(0)->isSelected());
  // setSelected adds to the selection in this mode, so the row moved before has to be let go
  // first.
  view->clearSelection();
  view->topLevelItem(3)->setSelected(true);
  dialog->Button7->click();  // the last row down: nothing
  EXPECT_EQ(Rows(view).last(), "PNG|*.png");

  dialog->ShowAddDialog = [&] { form->frmAddFilter()->open(); };  // not waiting for it to close
  dialog->Button4->click();
  ASSERT_TRUE(form->frmAddFilter()->isVisible());
  EXPECT_EQ(form->frmAddFilter()->windowTitle(), "Add new filter");
  form->frmAddFilter()->Edit1->setText("Logs");
  form->frmAddFilter()->Edit2->setText("*.log");
  form->frmAddFilter()->Button1->click();
  EXPECT_FALSE(form->frmAddFilter()->isVisible());
  EXPECT_EQ(form->frmAddFilter()->Edit1->text(), "Logs");  // kept for the next use
  EXPECT_EQ(Rows(view).last(), "Logs|*.log");

  view->clearSelection();
  // The rows are now Text, All files, Pictures, PNG and Logs, so Text and Logs remain. With
  // neighbours selected, a loop that deletes while counting up would skip one.
  for (int i : {1, 2, 3}) view->topLevelItem(i)->setSelected(true);  // three adjacent rows
  dialog->Button5->click();
  EXPECT_EQ(Rows(view), QStringList({"Text|*.txt", "Logs|*.log"}));
  dialog->Button1->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(test::ReadFile(HomeFile("ini/filefilter.txt")), "*.txt\nText\n*.log\nLogs\n");
  EXPECT_EQ(form->FilterBox()->count(), 4);  // the box keeps its items until the next start

  dialog->open();  // read anew at each show; Cancel writes nothing
  EXPECT_EQ(Rows(view), QStringList({"Text|*.txt", "Logs|*.log"}));
  // With the rows emptied, a write by Cancel would leave an empty file, which the next line would
  // notice.
  dialog->ListView1->clear();
  dialog->Button2->click();
  EXPECT_EQ(test::ReadFile(HomeFile("ini/filefilter.txt")), "*.txt\nText\n*.log\nLogs\n");
  form->close();
  form.reset();
  // The new window is a temporary that lives until this check is done.
  EXPECT_EQ(Start()->FilterBox()->itemText(1), "Logs(*.log)");
}

// A selected row keeps its text readable: its cells are painted, not only its highlight.
TEST_F(DialogsTest, FilterDialogPaintsTheTextOfTheSelectedRow) {
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n*.txt\nText\n");
  auto form = Start();
  TfrmFilter* dialog = form->frmFilter();
  dialog->open();
  QTreeWidget* view = dialog->ListView1;
  // Making a row current also selects it in this view, which the next line confirms.
  view->setCurrentItem(view->topLevelItem(1));
  ASSERT_TRUE(view->topLevelItem(1)->isSelected());
  // The picture is rendered from the widget and does not depend on what covers it on the screen.
  // Cell positions are used as pixel positions below, which holds for a device pixel ratio of 1.
  const QImage shot = view->viewport()->grab().toImage();
  // Pixels unlike the row's background (its corner pixel) are the glyphs of its cells.
  auto glyph_pixels = [&](int row, int column) {
    // Two pixels are left off on each side, so lines along the edge of a cell do not count as
    // text.
    const QRect cell = view->visualRect(view->model()->index(row, column)).adjusted(2, 2, -2, -2);
    const QRgb background = shot.pixel(cell.topLeft());
    int count = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      // The comparison adds 1 for each pixel that differs from the background.
      for (int x = cell.left(); x <= cell.right(); ++x) count += shot.pixel(x, y) != background;
    }
    return count;
  };
  for (int column : {0, 1}) {
    // The unselected row is the control: it shows that the count finds text at all, so a zero in
    // the selected row means its text is missing.
    EXPECT_GT(glyph_pixels(0, column), 0) << "unselected row, column " << column;
    EXPECT_GT(glyph_pixels(1, column), 0) << "selected row, column " << column;
  }
}

// A filter wider than the box shows from its description: the start of the text is in view.
TEST_F(DialogsTest, FilterBoxShowsTheStartOfALongFilter) {
  const QString masks = "*.jpg;*.jpeg;*.gif;*.bmp;*.png;*.tif;*.tiff;*.ico;*.psd;*.tga;*.pcx;*.jp2";
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n" + masks.toStdString() + "\nPictures\n");
  // Makes the long filter, the second one, the current one from the start.
  WriteConfig("Filter=1\n");
  auto form = Start();
  QComboBox* box = form->FilterBox();
  ASSERT_EQ(box->currentText(), "Pictures(" + masks + ")");
  // A line edit scrolls to its cursor, and setting its text puts the cursor at the end. At 0 the
  // description is in view.
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 0);
  // Away and back, because setting the index that is already current changes nothing and would not
  // test the pick.
  box->setCurrentIndex(0);
  box->setCurrentIndex(1);  // as a pick from the list sets it
  EXPECT_EQ(box->lineEdit()->cursorPosition(), 0);
}

// ---- Recent files ----

TEST_F(DialogsTest, ARecentEntryRebuildsTheMenuFromItsOwnClick) {
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n");
  test::WriteFile(work / "one.txt", "1");
  test::WriteFile(work / "two.txt", "2");
  auto form = Start();
  // The latest file comes first, so after both are opened this one has number 2.
  form->GoToFile(Path("one.txt"));
  form->GoToFile(Path("two.txt"));
  QAction* second = nullptr;
  for (QAction* item : form->FileMenu()->actions()) {
    if (item->text() == "&2:" + Path("one.txt")) second = item;
  }
  ASSERT_NE(second, nullptr);
  // The handler rebuilds the menu while the clicked item's signal runs; the item must outlive it.
  // Clicked in the open menu, as the user does.
  QMenu* menu = form->FileMenu();
  // popup returns at once, while exec would wait here for the menu to close.
  menu->popup(QPoint(0, 0));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(second).center());
  // Carries out the deletions that the rebuild put off until after the click, so the menu read
  // below no longer has the old items.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(form->CurrentPath(), Path("one.txt"));
  // The opened file moves to the front and is not listed twice.
  EXPECT_EQ(form->RecentFiles(), QStringList({Path("one.txt"), Path("two.txt")}));
  QStringList captions;
  for (QAction* item : form->FileMenu()->actions()) captions << item->text();
  EXPECT_TRUE(captions.contains("&1:" + Path("one.txt")));
  // Exactly one: the items from before the rebuild are gone and do not stand beside the new ones.
  EXPECT_EQ(captions.count("&2:" + Path("two.txt")), 1);
}

// ---- Row routines ----

TEST(RowRoutines, AddMoveAndDeleteRows) {
  QTreeWidget view;
  view.setColumnCount(3);
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  AddListRow(&view, {"a", "1", "x"});
  AddListRow(&view, {"b", "2", "y"});
  AddListRow(&view, {"c", "3", "z"});
  ASSERT_EQ(view.topLevelItemCount(), 3);
  EXPECT_EQ(view.topLevelItem(2)->text(2), "z");
  MoveListRow(&view, 1);  // no row selected: nothing
  EXPECT_EQ(view.topLevelItem(0)->text(0), "a");
  view.topLevelItem(2)->setSelected(true);
  // 0 moves the selected row up and 1 moves it down. The third row goes to the second place and
  // takes all its columns along: a, c, b.
  MoveListRow(&view, 0);
  EXPECT_EQ(view.topLevelItem(1)->text(0) + view.topLevelItem(1)->text(1) + view.topLevelItem(1)->text(2), "c3z");
  EXPECT_EQ(view.topLevelItem(2)->text(0) + view.topLevelItem(2)->text(1) + view.topLevelItem(2)->text(2), "b2y");
  EXPECT_TRUE(view.topLevelItem(1)->isSelected());
  view.topLevelItem(0)->setSelected(true);
  view.topLevelItem(2)->setSelected(true);
  // The move left this row selected, so it is released here. Deleting the first and the last row,
  // with a gap between them, leaves "c".
  view.topLevelItem(1)->setSelected(false);
  DeleteSelectedRows(&view);
  ASSERT_EQ(view.topLevelItemCount(), 1);
  EXPECT_EQ(view.topLevelItem(0)->text(0), "c");
}

}  // namespace
}  // namespace kavelin

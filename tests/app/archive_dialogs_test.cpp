// The extract and overwrite dialogs alone: their texts, their defaults and their answers; the
// password box as the real prompts ask it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <string>

#include "app/prompts.h"
#include "app/zipextract.h"
#include "app/zipoverwrite.h"
#include "tests/app/archive_prompts.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh dialog, driven through its own widgets and handlers. The temporary folder
// `work`, the scripted `prompts` and the recorded `messages` are not declared here, so they come
// from the base fixture.
class ExtractDialogTest : public test::PromptedTest {
 protected:
  // Turns a name below the temporary folder into the QString the dialog compares with; without a
  // name it gives the temporary folder itself.
  QString Work(std::string_view name = {}) const {
    return QString::fromStdString((name.empty() ? work.path() : work / name).string());
  }

  // Stands in for the number of rows selected in the archive list. The dialog's callback captures
  // `this` and reads the field at each call, so a test changes the selection by assigning here. It
  // is declared before `dialog` so that it is already initialised while the dialog is built.
  int selected_rows = 0;
  TfrmExtract dialog{[this] { return selected_rows; }};
};

TEST_F(ExtractDialogTest, StartsWithTheFormsTextsAndDefaults) {
  EXPECT_EQ(dialog.windowTitle(), "Extract");
  QStringList labels;
  for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains("Extract &To:"));
  EXPECT_TRUE(labels.contains("Select Folder:"));
  EXPECT_TRUE(labels.contains("DateAttribute:"));
  auto* extract = dialog.findChild<QPushButton*>("BitBtn1");
  // An assertion rather than an expectation, as the next lines dereference the pointer.
  ASSERT_NE(extract, nullptr);
  EXPECT_EQ(extract->text(), "&Extract");
  EXPECT_TRUE(extract->isDefault());
  EXPECT_EQ(dialog.findChild<QPushButton*>("BitBtn2")->text(), "Cancel");
  auto* new_folder = dialog.findChild<QPushButton*>("Button3");
  EXPECT_EQ(new_folder->text(), "&New Folder");
  EXPECT_EQ(new_folder->toolTip(), "Create new folder");
  EXPECT_EQ(dialog.SelectedFilesButton()->text(), "&Selected Files");
  EXPECT_EQ(dialog.AllFilesButton()->text(), "&All Files");
  // The choice starts at "Selected Files" although no row is selected: it is FormActivate, not
  // called here, that adapts it to the selection.
  EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::SelectedFiles);
  EXPECT_EQ(dialog.CheckBox1()->text(), "&Restore Original Folders");
  EXPECT_EQ(dialog.CheckBox2()->text(), "&Confirm file overwrites");
  EXPECT_TRUE(dialog.RestoreOriginalFolders());
  EXPECT_TRUE(dialog.ConfirmOverwrites());
  ASSERT_EQ(dialog.ComboBox1()->count(), 3);
  EXPECT_EQ(dialog.ComboBox1()->itemText(0), "FileDate");
  EXPECT_EQ(dialog.ComboBox1()->itemText(1), "SystemDate");
  EXPECT_EQ(dialog.ComboBox1()->itemText(2), "MaxFileDate");
  EXPECT_EQ(dialog.DateAttributeIndex(), 0);
  // The drive box lists the roots of the folder tree, the home folder first.
  ASSERT_GT(dialog.DriveComboBox1()->count(), 0);
  EXPECT_EQ(dialog.DriveComboBox1()->itemData(0).toString(), QDir::homePath());
}

TEST_F(ExtractDialogTest, TheChoiceFollowsTheArchiveListsSelection) {
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work()));
  selected_rows = 0;
  // Sets the choice that does not suit an empty selection, so that the change to "All Files" can
  // only come from FormActivate.
  dialog.SetRadioGroup1Index(TfrmExtract::SelectedFiles);
  dialog.FormActivate();
  EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::AllFiles);
  EXPECT_EQ(dialog.Edit1()->text(), Work());
  // The whole path is selected, so typing replaces it.
  EXPECT_EQ(dialog.Edit1()->selectedText(), Work());
  // A click on "Selected Files" with nothing selected goes back to "All Files".
  dialog.SelectedFilesButton()->click();
  EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::AllFiles);

  // The choice stands at "All Files" from the steps above; with a row selected, activation moves
  // it back to "Selected Files".
  selected_rows = 1;
  dialog.FormActivate();
  EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::SelectedFiles);
  // Leaves "Selected Files" first, so that the click after it is a real change, which this time
  // has to hold because one row is selected.
  dialog.AllFilesButton()->click();
  dialog.SelectedFilesButton()->click();
  EXPECT_EQ(dialog.RadioGroup1Index(), TfrmExtract::SelectedFiles);
}

TEST_F(ExtractDialogTest, TheFolderListShowsItsFolderAndTheFilesInIt) {
  fs::create_directories(work / "out" / "inner");
  // Written in the reverse of the expected order, so a list in order of creation would fail. The
  // count of 2 below also shows that the folder "inner" is kept out of the file list.
  test::WriteFile(work / "out" / "b.txt", "b");
  test::WriteFile(work / "out" / "a.txt", "a");
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work("out")));
  EXPECT_EQ(dialog.Edit1()->text(), Work("out"));
  ASSERT_EQ(dialog.FileListBox1()->count(), 2);
  EXPECT_EQ(dialog.FileListBox1()->item(0)->text(), "a.txt");
  EXPECT_EQ(dialog.FileListBox1()->item(1)->text(), "b.txt");
  // The folder list ends with the current folder's sub-folders; activating one moves there.
  auto* list = dialog.DirectoryListBox1();
  QListWidgetItem* last = list->item(list->count() - 1);
  EXPECT_EQ(last->text().trimmed(), "inner");
  // Emits the list's signal directly, which runs what is connected to it without a shown window or
  // simulated mouse events.
  emit list->itemActivated(last);
  EXPECT_EQ(list->Directory(), Work("out/inner"));
  EXPECT_EQ(dialog.Edit1()->text(), Work("out/inner"));
  EXPECT_EQ(dialog.FileListBox1()->count(), 0);
  // A failed SetDirectory reports false and leaves the list on the folder it had.
  EXPECT_FALSE(list->SetDirectory(Work("missing")));
  EXPECT_EQ(list->Directory(), Work("out/inner"));
}

TEST_F(ExtractDialogTest, ExtractAcceptsOnlyAnExistingFolder) {
  fs::create_directories(work / "target");
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work()));
  // The dialog has to be visible first, since the checks below tell a refused folder from an
  // accepted one by whether it is still open.
  dialog.show();

  // An empty field is refused silently: the dialog stays open and no message is recorded.
  dialog.Edit1()->clear();
  dialog.BitBtn1Click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(messages.empty());

  // A missing folder is refused with one message and is not created. The count of 1 holds only
  // because the empty field before it added none.
  dialog.Edit1()->setText(Work("nowhere"));
  dialog.BitBtn1Click();
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, Work("nowhere") + "...not found.");
  EXPECT_FALSE(fs::exists(work / "nowhere"));

  dialog.Edit1()->setText(Work("target"));
  dialog.BitBtn1Click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The next showing starts on the folder chosen.
  EXPECT_EQ(dialog.DirectoryListBox1()->Directory(), Work("target"));
}

// A folder typed without its path is a folder of the one listed, never of the program's working
// folder: the dialog hands on the whole path.
TEST_F(ExtractDialogTest, ARelativeNameIsTakenInTheListedFolder) {
  fs::create_directories(work / "listed" / "target");
  // A second "target" below the folder that becomes the working folder. A name resolved there
  // would also exist and be accepted, so only the full path compared at the end reveals the
  // mistake.
  fs::create_directories(work / "elsewhere" / "target");
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work("listed")));
  const fs::path before = fs::current_path();
  fs::current_path(work / "elsewhere");
  dialog.show();
  dialog.Edit1()->setText("target");
  dialog.BitBtn1Click();
  // The working folder belongs to the whole process, so it is put back before the checks and later
  // tests do not inherit it.
  fs::current_path(before);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Edit1()->text(), Work("listed/target"));
  EXPECT_EQ(dialog.DirectoryListBox1()->Directory(), Work("listed/target"));
}

TEST_F(ExtractDialogTest, CancelClosesWithCancel) {
  dialog.show();
  dialog.findChild<QPushButton*>("BitBtn2")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(ExtractDialogTest, NewFolderSkipsEveryExistingName) {
  // The typed name is taken by a folder and the name with 1 by a file, so the search goes
  // NewFolder, NewFolder1, NewFolder2 and creates the third, which then becomes the listed folder.
  fs::create_directories(work / "NewFolder");
  test::WriteFile(work / "NewFolder1", "a file takes the name as well");
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work()));
  prompts.input_answers = {QStringLiteral("NewFolder")};
  dialog.Button3Click();
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].caption, "Create New Folder");
  EXPECT_EQ(prompts.asked[0].text, "New folder name:|NewFolder");
  EXPECT_TRUE(fs::is_directory(work / "NewFolder2"));
  EXPECT_EQ(dialog.DirectoryListBox1()->Directory(), Work("NewFolder2"));
  EXPECT_EQ(dialog.Edit1()->text(), Work("NewFolder2"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ExtractDialogTest, NewFolderRefusesNamesThatAreNoFolderName) {
  ASSERT_TRUE(dialog.DirectoryListBox1()->SetDirectory(Work()));
  struct Case {
    // The optional keeps a cancelled prompt (no value) apart from one confirmed with an empty
    // text; both must end without a message.
    std::optional<QString> answer;
    bool message;
  };
  const Case cases[] = {
      {std::nullopt, false},      // Cancel
      {QString(), false},         // empty
      {QStringLiteral("/"), true},
      {QStringLiteral("."), true},
      {QStringLiteral(".."), true},
      {QStringLiteral("../up"), true},
      {QString(300, 'n'), true},  // longer than a name may be: mkdir fails and says so
  };
  for (const Case& c : cases) {
    // Messages gather over the whole test, so they are cleared for each case to be judged alone.
    // The dialog is shared too, and its listed folder must be the same after every refusal.
    messages.clear();
    prompts.input_answers = {c.answer};
    dialog.Button3Click();
    EXPECT_EQ(!messages.empty(), c.message) << (c.answer ? c.answer->toStdString() : "cancel");
    EXPECT_EQ(dialog.DirectoryListBox1()->Directory(), Work());
  }
  EXPECT_TRUE(fs::is_empty(work.path()));
  // "../up" would land beside the temporary folder, where the emptiness check above cannot see it.
  EXPECT_FALSE(fs::exists(work.path().parent_path() / "up"));
}

class OverwriteDialogTest : public test::GuiTest {
 protected:
  TfrmOverwrite dialog;
};

TEST_F(OverwriteDialogTest, TextsAndAnswers) {
  EXPECT_EQ(dialog.windowTitle(), "Confirm file overwrite...");
  EXPECT_EQ(dialog.YesButton()->text(), "&Yes");
  EXPECT_EQ(dialog.NoButton()->text(), "&No");
  EXPECT_EQ(dialog.CheckBox1()->text(), "Don't ask again");
  EXPECT_TRUE(dialog.Label1()->wordWrap());

  struct Case {
    QPushButton* button;  // null: the window is closed
    int result;
  };
  const Case cases[] = {{dialog.YesButton(), TfrmOverwrite::Yes},
                        {dialog.NoButton(), TfrmOverwrite::No},
                        {nullptr, QDialog::Rejected}};
  for (const Case& c : cases) {
    // Ticked before each showing; otherwise the box would already be clear and the check after
    // show() would prove nothing.
    dialog.CheckBox1()->setChecked(true);
    dialog.show();
    // "Don't ask again" is cleared every time the dialog is shown.
    EXPECT_FALSE(dialog.CheckBox1()->isChecked());
    if (c.button) {
      c.button->click();
    } else {
      // Closing the window without an answer has to end in QDialog::Rejected, the result the third
      // case expects.
      dialog.close();
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.result);
  }
}

// The password question as the real box asks it: its caption, its prompt, the typed characters
// masked, and a box wide enough for its title bar to show the caption whole beside the window's
// buttons (a short prompt alone would make it narrower).
TEST(PasswordBox, MasksAndFitsItsTitle) {
  const QString caption = QStringLiteral("Encrypted file...");
  int width = 0;
  QString title, label;
  // Starts as the opposite of what is expected, like the zero width and the empty texts, so the
  // checks fail if the timer's function never reaches the box.
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  // Queued before the prompt opens, because Input blocks until the box is answered; the function
  // then runs in the box's own event loop, where the box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The properties are copied out while the box is open, because the checks run only after Input
    // has returned.
    width = dialog->width();
    title = dialog->windowTitle();
    label = dialog->labelText();
    echo = dialog->textEchoMode();
    dialog->setTextValue(QStringLiteral("secret"));
    dialog->accept();
  });
  const auto answer = CurrentPrompts().Input(nullptr, caption, QStringLiteral("Enter password"), QString(), true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "secret");
  EXPECT_EQ(title, caption);
  EXPECT_EQ(label, "Enter password");
  EXPECT_EQ(echo, QLineEdit::Password);
  // Measured in the system's title font, since the caption is drawn in the title bar. The
  // allowance is 3 * 32 = 96 pixels, so a caption 120 pixels wide needs a box of at least 216.
  const int title_text = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).horizontalAdvance(caption);
  EXPECT_GE(width, title_text + 3 * 32) << "the title bar's buttons take about 32 pixels each";
}

}  // namespace
}  // namespace kavelin

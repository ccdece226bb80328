// The main window's file commands and the file list as a user meets them: delete, copy and move
// of the selected files, drops onto the list, the folder combo, Home and End, a rename or a trash
// of the shown file, and sizes that follow the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <memory>

#include "app/hex_viewer.h"
#include "hexedit/widget/hex_editor_ex.h"
#include "app/rich_text_viewer.h"
#include "app/text_viewer.h"
#include "app/unit1.h"
#include "platform/qt/input_box.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "platform/qt/thumbnails.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// Every test runs against its own form, built in SetUp over the scratch folder `work`. Message
// texts, question boxes and trash requests are recorded rather than shown, so a test sets
// `box_answer` or `folder_answer` first, runs the command, then compares the records with what is
// on disk.
class FileCommandsTest : public test::FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // Answers a command's folder question without a dialog: the caption goes into `asked` and
    // `folder_answer` comes back. The lambda captures the fixture, so it must not stay installed
    // after the test.
    SetFolderHandler([this](const QString& caption) {
      asked.push_back(caption);
      return folder_answer;
    });
    form = Start();
  }
  // Undoes SetUp in reverse. The form goes first, while the handler and the base fixture it may
  // still use exist; then the handler that captured this fixture is replaced by an empty one.
  void TearDown() override {
    form.reset();
    SetFolderHandler({});
    FormTest::TearDown();
  }
  // With no `sub` the folder's own path is returned unjoined, because std::filesystem adds a
  // trailing slash when an empty path is appended, and the tests compare paths as exact strings.
  QString Dir(std::string_view sub = {}) const {
    return QString::fromStdString(sub.empty() ? work.path().string() : (work / sub).string());
  }
  // Lists a folder and waits for its entries, sorted (the model sorts a moment after it read
  // them) and counted.
  void List(const QString& folder, int expected) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the first failure
    // reported is the one to read.
    ASSERT_TRUE(form->Tree()->SetSelectedPathName(folder));
    ASSERT_TRUE(WaitFor([&] {
      if (form->List()->ItemCount() != expected) return false;
      // The count and the word stand together without a space: three files and folders give
      // "3Files". The panel counts folders too, as the tests that list subfolders rely on.
      if (form->StatusPanelText(6) != QString::number(expected) + "Files") return false;
      // Neighbours are compared by full path only when both are folders or both are files, so the
      // step from one group to the other passes. For sub, a.txt, b.txt only the last pair is
      // compared. Names used in tests must sort the same way in the model as in QString's
      // comparison, or this wait runs out.
      for (int i = 1; i < expected; ++i) {
        const QString a = form->List()->ItemPath(i - 1), b = form->List()->ItemPath(i);
        if (form->List()->ItemIsFolder(i - 1) == form->List()->ItemIsFolder(i) && a > b) return false;
      }
      return true;
    }));
  }
  // Looks the name up afresh on each call, since rows shift as files come, go or are renamed.
  // Gives -1 for a name that is not listed.
  int Row(const QString& name) const {
    for (int i = 0; i < form->List()->ItemCount(); ++i) {
      if (QFileInfo(form->List()->ItemPath(i)).fileName() == name) return i;
    }
    return -1;
  }
  // Leaves exactly `names` selected. They must be listed already, because Row's -1 leads to no
  // entry.
  void Select(std::initializer_list<const char*> names) {
    QItemSelectionModel* selection = form->List()->CurrentView()->selectionModel();
    selection->clearSelection();
    for (const char* name : names) {
      // Rows count from the view's root, the listed folder, so that root has to be the parent for
      // the list's item numbers to match the model's.
      const QModelIndex index = form->List()->Model()->index(Row(name), 0, form->List()->CurrentView()->rootIndex());
      // Select without Clear adds to the names chosen before it, and Rows takes in the other
      // columns as well.
      selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Selected as a view selects, which the list announces once the event loop runs.
    QCoreApplication::processEvents();
  }
  QStringList Texts() const {
    QStringList out;
    for (const auto& m : messages) out << m.text;
    return out;
  }
  // Drops `paths` at `pos` of the current view.
  void Drop(const QStringList& paths, QPoint pos, Qt::KeyboardModifiers modifiers) {
    // Both events only point at this data, so it has to outlive them. sendEvent delivers at once,
    // which lets the tests look at the disk as soon as Drop returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QWidget* viewport = form->List()->CurrentView()->viewport();
    // A drag enters before it drops, and the list has to accept the enter event first. Both
    // actions are offered, so the choice between copy and move is left to the list.
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(viewport, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(viewport, &drop);
    // Shift asks for a move and its absence for a copy. The list has to report that same action
    // back in the event.
    EXPECT_EQ(drop.dropAction(), modifiers & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction);
  }

  std::unique_ptr<TForm1> form;
  // What the next folder question returns; empty, as it starts out, means the user cancelled.
  QString folder_answer;
  std::vector<QString> asked;
};

// One refused file does not stop the rest. Of the three selected entries the folder is left out,
// a.txt is refused because its name is taken, and b.txt is copied, hence a count of 1.
TEST_F(FileCommandsTest, CopyNeverOverwritesAndCountsWhatItCopied) {
  std::filesystem::create_directories(work / "src");
  std::filesystem::create_directories(work / "dst");
  std::filesystem::create_directories(work / "src" / "sub");
  test::WriteFile(work / "src" / "a.txt", "new a");
  test::WriteFile(work / "src" / "b.txt", "b");
  test::WriteFile(work / "dst" / "a.txt", "old a");
  List(Dir("src"), 3);
  Select({"a.txt", "b.txt", "sub"});
  EXPECT_EQ(form->GetSelectedFiles(), QStringList({Dir("src/a.txt"), Dir("src/b.txt")}));  // no folders
  folder_answer = Dir("dst");
  form->ToolButton28Click();
  EXPECT_EQ(asked.back(), "Select a folder to copy the files:");
  const QString said = "\"a.txt\" could not be copied into " + Dir("dst") + ": an entry of that name is already there";
  // The failure is told as it happens and the count comes last. The wording does not bend for a
  // single file: "1 files copied."
  EXPECT_EQ(Texts(), QStringList({"Failed to copy the file:\n" + Dir("src/a.txt") + "\n" + said, "1 files copied."}));
  EXPECT_EQ(test::ReadFile(work / "dst" / "a.txt"), "old a");
  EXPECT_EQ(test::ReadFile(work / "dst" / "b.txt"), "b");
  // The source is still there, which is what sets this command apart from the move.
  EXPECT_EQ(test::ReadFile(work / "src" / "b.txt"), "b");

  messages.clear();
  folder_answer.clear();  // cancelled: nothing
  form->ToolButton28Click();
  EXPECT_TRUE(messages.empty());
}

TEST_F(FileCommandsTest, MoveNeverOverwritesAndTheShownFileGoesWithIt) {
  std::filesystem::create_directories(work / "src");
  std::filesystem::create_directories(work / "dst");
  test::WriteFile(work / "src" / "a.txt", "a");
  test::WriteFile(work / "src" / "b.txt", "new b");
  test::WriteFile(work / "dst" / "b.txt", "old b");
  List(Dir("src"), 2);
  Select({"a.txt", "b.txt"});
  // The first selected file is the one shown, and it is also the one whose move succeeds, so the
  // checks on the emptied pane below depend on it.
  ASSERT_EQ(form->CurrentPath(), Dir("src/a.txt"));
  // The answer ends in a slash, yet the message expected below names the folder without one.
  folder_answer = Dir("dst") + '/';
  form->ToolButton29Click();
  EXPECT_EQ(asked.back(), "Select a folder to move the files:");
  const QString said = "\"b.txt\" could not be moved into " + Dir("dst") + ": an entry of that name is already there";
  EXPECT_EQ(Texts(), QStringList({"Failed to move the file:\n" + Dir("src/b.txt") + "\n" + said, "1 files moved."}));
  EXPECT_EQ(test::ReadFile(work / "dst" / "b.txt"), "old b");
  EXPECT_EQ(test::ReadFile(work / "src" / "b.txt"), "new b");
  EXPECT_EQ(test::ReadFile(work / "dst" / "a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(work / "src" / "a.txt"));
  // The preview is still switched on, so the blank panel checked next comes from the file's going
  // and not from a disabled preview.
  EXPECT_TRUE(form->PreviewEnabled());
  // The shown file went: nothing of it stays in the pane, the caption or the status bar.
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
  EXPECT_EQ(form->BlankCaption(), "");
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0");
  EXPECT_EQ(form->StatusPanelText(0), "");
}

TEST_F(FileCommandsTest, DeleteMovesTheSelectedFilesToTheTrash) {
  test::WriteFile(work / "a.txt", "a");
  test::WriteFile(work / "b.txt", "b");
  std::filesystem::create_directories(work / "sub");
  List(Dir(), 3);
  // Selecting a.txt alone makes it the shown file; the wider selection that follows leaves it so,
  // as the check after the first question confirms.
  Select({"a.txt"});
  ASSERT_EQ(form->CurrentPath(), Dir("a.txt"));
  Select({"a.txt", "b.txt", "sub"});
  // Asked first, of the files alone (the command leaves folders be); No does nothing.
  form->ToolButton7Click();
  ASSERT_EQ(boxes.size(), 1u);
  // Three entries are selected but two are counted, since "sub" is a folder.
  EXPECT_EQ(boxes[0].text, "Move 2 files to the trash?");
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  // With No as the default button, a stray Enter deletes nothing.
  EXPECT_EQ(boxes[0].default_button, QMessageBox::No);
  EXPECT_TRUE(desktop.trashed.empty());
  EXPECT_EQ(form->CurrentPath(), Dir("a.txt"));

  box_answer = QMessageBox::Yes;
  desktop.trash_result = false;  // the trash refuses: the user is told, the file stays shown
  form->ToolButton7Click();
  // `trashed` records requests, not successes: b.txt is still tried after a.txt was refused, and
  // the two refusals share one message.
  EXPECT_EQ(desktop.trashed, std::vector<QString>({Dir("a.txt"), Dir("b.txt")}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains('"' + Dir("a.txt") + "\" no trash here")) << messages[0].text.toStdString();
  EXPECT_EQ(form->CurrentPath(), Dir("a.txt"));
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
}

// Ctrl+A and Delete in a folder ask before anything goes: No keeps every entry; Yes moves them to
// the real trash, all but the folder that holds the trash itself, which is named with its reason.
TEST_F(FileCommandsTest, SelectAllThenDeleteAsksAndNoKeepsEverything) {
  // Four entries lie directly in this folder: two files, one of them a dotfile, and two folders,
  // one of them hidden. List has to count all four, so hidden entries are listed too.
  const std::filesystem::path home = work / "home";
  test::WriteFile(home / ".profile", "dotfile");
  test::WriteFile(home / "notes.txt", "notes");
  std::filesystem::create_directories(home / "Documents" / "letters");
  std::filesystem::create_directories(home / ".local" / "share");
  // The data folder is placed inside the listed one, so the trash ends up below .local, one of the
  // entries about to be deleted.
  const QString data = Dir("home/.local/share");
  const char* data_before = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may go stale once setenv changes the
  // variable. Afterwards `data_before` is used only to tell whether it was set at all.
  const std::string kept_data = data_before ? data_before : "";
  ::setenv("XDG_DATA_HOME", data.toUtf8().constData(), 1);
  DesktopServices::SetInstance(nullptr);
  List(Dir("home"), 4);
  form->activateWindow();
  // Key presses reach the view as a user's would only once its window is active and it has the
  // focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QAbstractItemView* view = form->List()->CurrentView();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(form->List()->SelectedPaths().size(), 4);
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_EQ(boxes.size(), 1u);
  // The Delete key takes folders along and counts them apart, unlike ToolButton7Click, which asks
  // about files alone.
  EXPECT_EQ(boxes[0].text, "Move 2 files and 2 folders to the trash?");
  EXPECT_EQ(boxes[0].default_button, QMessageBox::No);
  // Nested paths are checked where there are folders: if "Documents/letters" exists, neither it
  // nor its parent has moved.
  for (const char* name : {".profile", "notes.txt", "Documents/letters", ".local/share"}) {
    EXPECT_TRUE(std::filesystem::exists(home / name)) << name;
  }

  box_answer = QMessageBox::Yes;
  // The refused question left the selection as it was, so the same key asks about the same four
  // entries again.
  QTest::keyClick(view, Qt::Key_Delete);
  // Trashed entries lie in the "files" folder of the trash directory, under XDG_DATA_HOME, as the
  // freedesktop trash layout has it.
  const std::filesystem::path trash = home / ".local" / "share" / "Trash" / "files";
  EXPECT_EQ(test::ReadFile(trash / ".profile"), "dotfile");
  EXPECT_EQ(test::ReadFile(trash / "notes.txt"), "notes");
  EXPECT_TRUE(std::filesystem::is_directory(trash / "Documents" / "letters"));
  EXPECT_TRUE(std::filesystem::is_directory(home / ".local" / "share"));
  ASSERT_EQ(messages.size(), 1u);
  // The refusal names .local, the selected entry, although the trash lies two levels further down.
  EXPECT_EQ(messages[0].text, "This entry could not be moved to the trash:\n\n\"" + Dir("home/.local") +
                                  "\" holds the trash itself, so it cannot go into the trash");
  // The environment belongs to the whole process, so later tests would see the change. An unset
  // variable and an empty one both give an empty `kept_data`; only the pointer tells them apart.
  if (data_before) {
    ::setenv("XDG_DATA_HOME", kept_data.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(FileCommandsTest, DropsCopyOrMoveIntoTheListedFolderOrTheFolderUnderThem) {
  std::filesystem::create_directories(work / "list" / "inner");
  std::filesystem::create_directories(work / "outside");
  test::WriteFile(work / "outside" / "x.txt", "x");
  test::WriteFile(work / "outside" / "y.txt", "y");
  test::WriteFile(work / "list" / "x.txt", "taken");
  // Opening a FIFO for reading blocks until something writes to it, so a copy that tried to read
  // this one would hang the test.
  ASSERT_EQ(::mkfifo((work / "outside" / "pipe").c_str(), 0600), 0);
  List(Dir("list"), 2);
  QAbstractItemView* view = form->List()->CurrentView();
  // Two pixels above the bottom edge, halfway across: below the two listed items, as the next
  // check makes sure. A drop there goes into the listed folder itself.
  const QPoint blank(view->viewport()->width() / 2, view->viewport()->height() - 2);
  ASSERT_FALSE(view->indexAt(blank).isValid());

  // A copy onto blank space: never over a name, a FIFO is not read.
  Drop({Dir("outside/x.txt"), Dir("outside/pipe")}, blank, Qt::NoModifier);
  EXPECT_EQ(test::ReadFile(work / "list" / "x.txt"), "taken");
  // A drop whose name is taken finds a free one, x.txt becoming "x (2).txt", where the copy
  // command refuses the file instead.
  EXPECT_EQ(test::ReadFile(work / "list" / "x (2).txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(work / "list" / "pipe"));
  EXPECT_TRUE(std::filesystem::exists(work / "outside" / "x.txt"));
  // Only the pipe is reported; the renamed copy of x.txt brings no message.
  EXPECT_EQ(Texts(), QStringList({"\"pipe\" could not be copied: " + Dir("outside/pipe") +
                                  " is a named pipe, not a file or a folder"}));

  // With Shift onto the folder item: moved into that folder.
  ASSERT_TRUE(WaitFor([&] { return Row("inner") >= 0; }));
  // Measured after the first drop, since the new file may have shifted the items. The same
  // rectangle serves the two drops of "list" further down.
  const QRect inner = view->visualRect(form->List()->Model()->index(Dir("list/inner")));
  Drop({Dir("outside/y.txt")}, inner.center(), Qt::ShiftModifier);
  EXPECT_EQ(test::ReadFile(work / "list" / "inner" / "y.txt"), "y");
  EXPECT_FALSE(std::filesystem::exists(work / "outside" / "y.txt"));

  // A folder dropped into itself goes nowhere.
  messages.clear();
  // Both ways are tried because each could do harm: a copy into itself could go on without end,
  // and a move would cut the folder off from its own parent.
  for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    SCOPED_TRACE(modifiers == Qt::ShiftModifier ? "moved" : "copied");
    Drop({Dir("list")}, inner.center(), modifiers);
    EXPECT_FALSE(std::filesystem::exists(work / "list" / "inner" / "list"));
    EXPECT_TRUE(std::filesystem::exists(work / "list" / "inner" / "y.txt"));
  }
  const QString into_itself =
      " into " + Dir("list/inner") + ": a folder cannot go into itself or into a folder inside it";
  // One message per drop, in the order of the loop: the copy's first, then the move's.
  EXPECT_EQ(Texts(),
            QStringList({"\"list\" could not be copied" + into_itself, "\"list\" could not be moved" + into_itself}));
}

TEST_F(FileCommandsTest, FolderComboListsTheRootsAndTheFoldersAboveTheCurrentOne) {
  std::filesystem::create_directories(work / "one" / "two");
  const QString deep = Dir("one/two");
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(deep));
  QComboBox* combo = form->FolderCombo();
  // The edit line shows the full path, while the matching item's text is just the indented folder
  // name and its data holds the path.
  EXPECT_EQ(combo->currentText(), deep);
  ASSERT_GE(combo->currentIndex(), 0);
  EXPECT_EQ(combo->itemData(combo->currentIndex()).toString(), deep);
  EXPECT_EQ(combo->itemText(combo->currentIndex()).trimmed(), "two");
  // Folders are listed from the top down, so the parent stands directly above the current folder.
  const int parent = combo->currentIndex() - 1;
  EXPECT_EQ(combo->itemData(parent).toString(), Dir("one"));
  // The indent is the whitespace that trimming removes; it has to be smaller for "one" than for
  // "two".
  EXPECT_LT(combo->itemText(parent).size() - combo->itemText(parent).trimmed().size(),
            combo->itemText(combo->currentIndex()).size() - combo->itemText(combo->currentIndex()).trimmed().size());
  QStringList roots;
  // Roots come from the tree's own model, so the test holds whatever drives or places the machine
  // has.
  for (int r = 0; r < form->Tree()->Model()->RootCount(); ++r) roots << form->Tree()->Model()->Root(r).path;
  for (const QString& root : roots) EXPECT_GE(combo->findData(root), 0) << root.toStdString();

  // Choosing the parent selects it in the tree, and the combo follows.
  emit combo->activated(parent);
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), Dir("one"));
  EXPECT_EQ(combo->currentText(), Dir("one"));
  // Below the current folder nothing is listed: once "one" is current, "two" drops out and
  // findData gives -1.
  EXPECT_EQ(combo->findData(deep), -1);
  // A typed folder.
  combo->lineEdit()->setText(deep + '/');
  // Stands for pressing Enter in the edit line. The typed path ends in a slash; the tree reports
  // the folder without it.
  emit combo->lineEdit()->returnPressed();
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), deep);
}

TEST_F(FileCommandsTest, HomeAndEndGoToTheFirstAndLastFile) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) test::WriteFile(work / name, name);
  List(Dir(), 4);
  form->activateWindow();
  QAbstractItemView* view = form->List()->CurrentView();
  view->setFocus();
  // Starting on the second of four files means that both keys have to move: End from 1 to 3, Home
  // from 3 to 0.
  form->List()->SelectItem(1);
  ASSERT_EQ(form->CurrentPath(), Dir("b.txt"));
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(form->CurrentPath(), Dir("d.txt"));
  EXPECT_EQ(form->List()->ItemIndex(), 3);
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(form->CurrentPath(), Dir("a.txt"));
  EXPECT_EQ(form->List()->ItemIndex(), 0);
}

TEST_F(FileCommandsTest, RenameAndTrashOfTheShownFileAreFollowed) {
  test::WriteFile(work / "old.txt", "text");
  test::WriteFile(work / "other.txt", "other");
  List(Dir(), 2);
  Select({"old.txt"});
  ASSERT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + Dir("old.txt"));
  // An index found by path, not by row, so it does not depend on where the file is sorted.
  const QModelIndex index = form->List()->Model()->index(Dir("old.txt"));
  ASSERT_TRUE(form->List()->Model()->setData(index, "new.txt"));  // as an edit in place does
  EXPECT_EQ(form->CurrentPath(), Dir("new.txt"));
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + Dir("new.txt"));
  EXPECT_EQ(form->StatusPanelText(0), Dir("new.txt"));

  // The form follows the rename at once, but the list may take a moment, and Select needs the new
  // row to be there.
  ASSERT_TRUE(WaitFor([&] { return Row("new.txt") >= 0; }));
  Select({"new.txt"});
  box_answer = QMessageBox::Yes;
  // Trashes through the list itself rather than the form's button; the form still has to notice
  // that its shown file is gone.
  form->List()->TrashSelected();
  EXPECT_EQ(desktop.trashed, std::vector<QString>({Dir("new.txt")}));
  EXPECT_EQ(form->CurrentPath(), "");
  EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0");
  EXPECT_EQ(form->StatusPanelText(0), "");
  EXPECT_EQ(form->FrontPanel()->objectName(), "PanelBlank");
}

// A rename of the shown file with unsaved edits keeps them with the file under its new name: no
// question, the file is not read again over them, and a save writes them there (not back under
// the old name, where nothing is any more).
TEST_F(FileCommandsTest, ARenameOfTheEditedFileTakesItsEditsAlong) {
  // One case for each panel that can edit. Inside this test the name hides the fixture's Row
  // method, which List and Select do not mind.
  struct Row {
    const char* what;
    const char* old_name;
    const char* new_name;
    std::string bytes;
    int mode;  // display mode
    ViewerSlot slot;  // the panel that shows it
    // Changes the shown file through the panel's own widget, so it may run only once that panel
    // has loaded the file.
    std::function<void()> edit;
    std::function<bool(const std::string&)> saved;  // the new file's bytes after the save
  };
  // Each helper asks the form for the viewer and casts it unchecked, so the slot and the class
  // named must belong together.
  const auto text = [this] { return static_cast<TextViewer*>(form->Viewer(ViewerSlot::Text)); };
  const auto rich = [this] { return static_cast<RichTextViewer*>(form->Viewer(ViewerSlot::RichText)); };
  const auto hex = [this] { return static_cast<HexViewer*>(form->Viewer(ViewerSlot::Hex)); };
  const std::vector<Row> rows = {
      {"text panel", "old.txt", "new.txt", "text", 0, ViewerSlot::Text,
       [&] {
         // The cursor goes to the end first, so "text" becomes "text!".
         text()->Editor()->moveCursor(QTextCursor::End);
         text()->Editor()->insertPlainText("!");
       },
       [](const std::string& b) { return b == "text!"; }},
      {"rich-text panel", "old.rtf", "new.rtf", "{\\rtf1 text\\par}", 0, ViewerSlot::RichText,
       [&] {
         // A new cursor starts at position 0, so the mark lands in front: "!text". The check
         // searches for that piece because the saved RTF need not match the original markup.
         QTextCursor cursor(rich()->RichEditRtf()->document());
         cursor.insertText("!");
       },
       [](const std::string& b) { return b.find("!text") != std::string::npos; }},
      {"hex panel", "old.bin", "new.bin", "text", 2, ViewerSlot::Hex,
       [&] {
         hex()->hexedit()->setFocus();
         // Two hex digits overwrite the first byte: "t" becomes 0x41, which is "A", and the length
         // stays at four bytes.
         QTest::keyClicks(hex()->hexedit(), "41");
       },
       [](const std::string& b) { return b == "Aext"; }},
  };
  // A question no test expects fails it (a modal one would wait for ever).
  const auto unexpected = [](const QString& question) {
    ADD_FAILURE() << "asked: " << question.toStdString();
    return false;
  };
  text()->AskYesNo = rich()->AskYesNo = hex()->AskYesNo = unexpected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::WriteFile(work / row.old_name, row.bytes);
    form->SetDisplayMode(row.mode);
    // Files renamed in earlier rounds stay in the folder, so the expected count is read from the
    // disk: 1, then 2, then 3.
    List(Dir(), static_cast<int>(std::distance(std::filesystem::directory_iterator(work.path()), {})));
    Select({row.old_name});
    ASSERT_EQ(form->CurrentPath(), Dir(row.old_name));
    // Rich text is still loading after the selection; an edit made before that ends would not be
    // made to the loaded text.
    if (row.slot == ViewerSlot::RichText) {
      ASSERT_TRUE(WaitFor([&] { return !rich()->Loading(); }));
    }
    row.edit();
    // Hides the fixture's `asked`. It has to stay empty, since a rename must not raise the
    // question of saving.
    QStringList asked;
    form->AskSaveChanges = [&](const QString& path) {
      asked << path;
      return QMessageBox::Cancel;
    };
    const QModelIndex index = form->List()->Model()->index(Dir(row.old_name));
    ASSERT_TRUE(form->List()->Model()->setData(index, row.new_name));  // as an edit in place does
    EXPECT_EQ(form->CurrentPath(), Dir(row.new_name));
    EXPECT_EQ(form->windowTitle(), "Kavelin Orvo 6.0 - " + Dir(row.new_name));
    EXPECT_TRUE(asked.isEmpty()) << asked.join(", ").toStdString();
    ContentViewer* viewer = form->Viewer(row.slot);
    // The unsaved edits now belong to the new path; after SaveEdits this path is empty, meaning
    // nothing is left to save.
    EXPECT_EQ(viewer->UnsavedEditsPath(), Dir(row.new_name));
    EXPECT_TRUE(viewer->SaveEdits());
    EXPECT_TRUE(row.saved(test::ReadFile(work / row.new_name))) << test::ReadFile(work / row.new_name);
    EXPECT_FALSE(std::filesystem::exists(work / row.old_name));
    EXPECT_TRUE(viewer->UnsavedEditsPath().isEmpty());
    EXPECT_TRUE(messages.empty());
    // Replaces the handler that refers to this round's `asked` before that list goes out of scope,
    // and lets the next round change files without a question.
    form->AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
  }
}

// A new name that is taken (by a file, a folder or a link) or that no file can have is refused
// with a message saying why; nothing on disk changes.
TEST_F(FileCommandsTest, ARenameThatCannotBeDoneSaysWhy) {
  test::WriteFile(work / "old.txt", "old");
  test::WriteFile(work / "taken.txt", "taken");
  std::filesystem::create_directory(work / "folder");
  // The link's target does not exist, so a check that follows links would take the name for free.
  // It has to count as taken all the same.
  std::filesystem::create_symlink(work / "nowhere", work / "dangling");
  List(Dir(), 4);
  ShellFileModel* model = form->List()->Model();
  // One index serves every case, because a refused rename leaves the entry where it was.
  const QModelIndex index = model->index(Dir("old.txt"));
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {"taken.txt", "A file named \"taken.txt\" is already there."},
      {"folder", "A folder named \"folder\" is already there."},
      {"dangling", "A file named \"dangling\" is already there."},
      {"a/b", "cannot be empty"},
      {"", "cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    EXPECT_FALSE(model->setData(index, QString::fromUtf8(c.name)));  // as an edit in place does
    // setData returns false at once while the message comes later through the event loop, so it
    // has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0].caption, "Rename");
    EXPECT_TRUE(messages[0].text.startsWith("\"old.txt\" cannot be renamed to \"" + QString::fromUtf8(c.name) + "\"."))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QString::fromUtf8(c.why))) << messages[0].text.toStdString();
  }
  EXPECT_EQ(test::ReadFile(work / "old.txt"), "old");
  EXPECT_EQ(test::ReadFile(work / "taken.txt"), "taken");
  EXPECT_TRUE(std::filesystem::is_directory(work / "folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(work / "dangling"));
  // A name that is free is taken without a word.
  messages.clear();
  EXPECT_TRUE(model->setData(index, "free.txt"));
  // Messages arrive late, so a short wait gives an unwanted one time to appear before the check.
  QTest::qWait(50);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(test::ReadFile(work / "free.txt"), "old");
}

TEST_F(FileCommandsTest, SizesFollowTheFilesAndSpecialEntriesShowNone) {
  test::WriteFile(work / "grows.txt", "1234");
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(work / "missing", work / "dangling");
  std::filesystem::create_symlink(work / "grows.txt", work / "link.txt");
  List(Dir(), 4);
  ShellFileModel* model = form->List()->Model();
  // Column 1 holds the size. The index is looked up by path on each call, so the text is always
  // the current one.
  auto size_text = [&](const char* name) { return model->index(Dir(name)).siblingAtColumn(1).data().toString(); };
  EXPECT_EQ(size_text("pipe"), "");
  EXPECT_EQ(size_text("dangling"), "");
  EXPECT_EQ(size_text("grows.txt"), QLocale::system().formattedDataSize(4));
  // The link shows the size of the file it leads to, 4 bytes, not the length of the link itself.
  EXPECT_EQ(size_text("link.txt"), QLocale::system().formattedDataSize(4));

  int changes = 0;
  // Connected before the file is written, so no change is missed. Only a change whose first row is
  // grows.txt counts, which keeps news of the other entries out.
  QObject::connect(model, &QAbstractItemModel::dataChanged, form.get(), [&](const QModelIndex& top) {
    if (top.data().toString() == "grows.txt") ++changes;
  });
  test::WriteFile(work / "grows.txt", std::string(5000, 'x'));
  // Nothing lists the folder again: the model has to notice by itself that the file grew from 4 to
  // 5000 bytes.
  EXPECT_TRUE(WaitFor([&] { return changes > 0; }));
  EXPECT_EQ(size_text("grows.txt"), QLocale::system().formattedDataSize(5000));
}

}  // namespace
}  // namespace kavelin

namespace kavelin {
namespace {

// Thumbnails come from the picture panel's own code, so every format it shows has one.
TEST_F(FileCommandsTest, ThumbnailsOfThePanelsOwnFormats) {
  const char* const names[] = {"tga_24_rle_top.tga", "pcx_24.pcx", "ras_24.ras", "j2k_rgb.j2k", "pgx_8.pgx"};
  for (const char* name : names) std::filesystem::copy_file(test::Fixture(std::string("imagekit/") + name), work / name);
  std::filesystem::copy_file(test::Fixture("psd/rgb8_rle.psd"), work / "rgb8_rle.psd");
  // Begins with the PSD signature but has no header after it, so it passes for a PSD by its start
  // and cannot be decoded.
  test::WriteFile(work / "broken.psd", "8BPS and nothing else");
  List(Dir(), 7);
  form->SetViewStyle(5);
  ShellFileModel* model = form->List()->Model();
  auto thumbnail = [&](const std::string& name) {
    return model->index(Dir(name)).data(Qt::DecorationRole);
  };
  // The results are dropped here: asking for the decoration is what starts the work, and the wait
  // below lets it finish.
  for (int i = 0; i < 7; ++i) thumbnail(QFileInfo(form->List()->ItemPath(i)).fileName().toStdString());  // asks for them
  ASSERT_TRUE(WaitFor([&] { return !model->ThumbnailsPending(); }));
  std::vector<std::string> all(std::begin(names), std::end(names));
  all.push_back("rgb8_rle.psd");
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    const QVariant icon = thumbnail(name);
    // A finished thumbnail arrives as a QPixmap; the type alone tells it from the decoration of a
    // file that has none, as broken.psd shows at the end.
    ASSERT_EQ(icon.typeId(), QMetaType::QPixmap);
    // The tile holds the picture: not only the frame's button-face colour.
    const QImage tile = icon.value<QPixmap>().toImage();
    // One sample from near the corner gives the frame's face colour and pixel (0, 0) its edge. A
    // single pixel that differs from both is enough to prove a picture, and the loops stop there.
    const QRgb face = tile.pixel(2, 2);
    bool picture = false;
    for (int y = 0; y < tile.height() && !picture; ++y) {
      for (int x = 0; x < tile.width() && !picture; ++x) picture = tile.pixel(x, y) != face && tile.pixel(x, y) != tile.pixel(0, 0);
    }
    EXPECT_TRUE(picture);
  }
  EXPECT_NE(thumbnail("broken.psd").typeId(), QMetaType::QPixmap);
}

}  // namespace
}  // namespace kavelin

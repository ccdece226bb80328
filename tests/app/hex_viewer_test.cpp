// The main window's hex mode: showing, editing, undoing, bookmarking, translating, the clipboard
// with the format dialog, saving with a backup, and the hex dump (checked against od).
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/hex_viewer.h"
#include "platform/qt/shell_list.h"
#include "app/unit1.h"
#include "hexedit/widget/clipboard_mime.h"
#include "hexedit/widget/format_sel_dialog.h"
#include "hexedit/widget/hex_editor_ex.h"
#include "tests/app/disk_changes.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class HexPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    form.resize(1000, 700);
    form.show();
    viewer = static_cast<HexViewer*>(form.Viewer(ViewerSlot::Hex));
    ASSERT_NE(viewer, nullptr);
    viewer->ShowMessage = [this](const QString& text) { messages << text; };
    // A question no test expects fails it (a modal one would wait for ever).
    viewer->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
    TCustomHexEditor::ErrorHandler() = [this](QWidget*, const QString& text) { errors << text; };
    form.SetDisplayMode(2);
  }
  void Show(const std::filesystem::path& path) {
    form.GoToFile(QString::fromStdString(path.string()));
    hexedit()->setFocus();
    QApplication::processEvents();
  }
  THexEditorEx* hexedit() { return viewer->hexedit(); }
  hex::HexEditorExCore& core() { return hexedit()->Ex(); }
  void Go(std::int32_t pos, bool in_char = false) {
    const hex::GridCoord c = core().GetCursorAtPos(pos, in_char);
    core().MoveColRow(c.X, c.Y);
  }
  // Characters QTest cannot name as keys arrive as text only.
  void TypeText(const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(hexedit(), &press);
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(hexedit(), static_cast<Qt::Key>(key), mods); }
  void ExpectFailedSaveLeavesNothing(const std::filesystem::path& folder, std::size_t size, std::size_t grown,
                                     bool backup_fits, const std::function<void()>& cut,
                                     const std::function<void()>& uncut);

  TForm1 form;
  HexViewer* viewer = nullptr;
  QStringList messages, errors;
  TempDir dir;
};

TEST_F(HexPanel, ShowsAnyFile) {
  WriteFile(dir / "a.exe", std::string("MZ\x90\0", 4));
  Show(dir / "a.exe");
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(form.ShownPanel(), 0);
  EXPECT_EQ(core().GetAsText(), std::string("MZ\x90\0", 4));
  EXPECT_EQ(form.StatusPanelText(1), "4Bytes");
  EXPECT_EQ(core().GetOffsetString(16), "00000010");
  EXPECT_TRUE(core().ShowRuler());
}

TEST_F(HexPanel, FailureShowsErrorTextNine) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* caption;
  } cases[] = {
      {"missing.bin", "ErrorCode=9:Failed to open this file. No such file."},
      {"pipe", "ErrorCode=9:Failed to open this file. Not a regular file (a FIFO)."},
  };
  for (const auto& c : cases) {
    Show(dir / c.name);
    EXPECT_EQ(form.FrontPanel() == viewer->Panel(), false) << c.name;
    EXPECT_EQ(form.BlankCaption(), c.caption) << c.name;
  }
}

TEST_F(HexPanel, EditsBothFieldsUndoRedoAndSavesWithBackup) {
  KAVELIN_REQUIRE_TOOL("cmp");
  WriteFile(dir / "doc.bin", "0123456789abcdef");
  Show(dir / "doc.bin");
  Go(0);
  QTest::keyClicks(hexedit(), "41");           // hex field: byte 0 := 0x41
  Key(Qt::Key_Tab);                           // to the character field, same byte
  QTest::keyClicks(hexedit(), "Z");           // byte 1 := 'Z'
  EXPECT_EQ(core().GetAsText(), "AZ23456789abcdef");
  Key(Qt::Key_Insert);
  ASSERT_TRUE(core().GetInsertMode());
  QTest::keyClicks(hexedit(), "!!");          // inserted before byte 2
  EXPECT_EQ(core().GetAsText(), "AZ!!23456789abcdef");
  viewer->ToolButton69Click();                // Undo
  EXPECT_EQ(core().GetAsText(), "AZ!23456789abcdef");
  viewer->ToolButton73Click();                // Redo
  EXPECT_EQ(core().GetAsText(), "AZ!!23456789abcdef");
  Key(Qt::Key_Z, Qt::ControlModifier);
  Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(core().GetAsText(), "AZ!!23456789abcdef");

  viewer->Save4Click();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  WriteFile(dir / "expected", "AZ!!23456789abcdef");
  EXPECT_EQ(test::RunTool({"cmp", (dir / "doc.bin").string(), (dir / "expected").string()}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "doc.bin.bak"), "0123456789abcdef");

  // Reloaded from the file, byte for byte.
  Show(dir / "doc.bin");
  EXPECT_EQ(core().GetAsText(), "AZ!!23456789abcdef");
}

// The status bar shows the file as a save left it, not as it was read: its size and date after
// Save and after Save As.
TEST_F(HexPanel, StatusBarShowsTheFileAsSaved) {
  constexpr std::int64_t kOld = 1615813323;  // 2021-03-15 13:02:03
  WriteFile(dir / "s.bin", "0123456789");
  test::SetModificationTime(dir / "s.bin", kOld);
  Show(dir / "s.bin");
  EXPECT_EQ(form.StatusPanelText(1), "10Bytes");
  const QString old_date = form.StatusPanelText(2);
  const auto shown_as_saved = [&](const std::filesystem::path& path, const char* size) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(form.StatusPanelText(0).toStdString(), path.string());
    EXPECT_EQ(form.StatusPanelText(1), size);
    const QString date = form.StatusPanelText(2);
    EXPECT_NE(date, old_date);
    form.ShowFileStatus(QString::fromStdString(path.string()));  // as the status bar shows the file on the disk
    EXPECT_EQ(form.StatusPanelText(2), date);
  };
  Go(0);
  Key(Qt::Key_Insert);
  ASSERT_TRUE(core().GetInsertMode());
  QTest::keyClicks(hexedit(), "4142");
  viewer->Save4Click();
  ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  ASSERT_EQ(ReadFile(dir / "s.bin"), "AB0123456789");
  shown_as_saved(dir / "s.bin", "12Bytes");

  test::SetModificationTime(dir / "s.bin", kOld);
  Show(dir / "s.bin");
  viewer->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
    return QString::fromStdString((dir / "copy.bin").string());
  };
  Go(0);
  if (core().GetInsertMode()) Key(Qt::Key_Insert);
  QTest::keyClicks(hexedit(), "43");
  viewer->SaveAs4Click();
  ASSERT_EQ(ReadFile(dir / "copy.bin"), "CB0123456789");
  shown_as_saved(dir / "copy.bin", "12Bytes");
}

TEST_F(HexPanel, TenBookmarks) {
  WriteFile(dir / "b.bin", std::string(400, 'b'));
  Show(dir / "b.bin");
  for (int n = 0; n < 10; ++n) {
    Go(n * 40, n % 2 == 1);
    Key(Qt::Key_0 + n, Qt::ControlModifier | Qt::ShiftModifier);
  }
  Go(399);
  for (int n = 9; n >= 0; --n) {
    Key(Qt::Key_0 + n, Qt::ControlModifier);
    EXPECT_EQ(core().GetCursorPos(), n * 40) << n;
    EXPECT_EQ(core().GetInCharField(), n % 2 == 1) << n;
  }
}

// The toolbar holds its six commands and nothing else; the translation is the control's own
// setting (its property, also through the settings string), shown and typed through.
TEST_F(HexPanel, ToolbarAndTranslationsAsTheControlSetsThem) {
  auto* toolbar = qobject_cast<QToolBar*>(viewer->ToolBar());
  ASSERT_NE(toolbar, nullptr);
  QStringList texts;
  for (QAction* action : toolbar->actions()) {
    const auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
    texts << (button ? button->text() : action->text());
  }
  EXPECT_EQ(texts, QStringList({"Menu", "Cut", "Copy", "Paste", "Undo", "Redo"}));

  WriteFile(dir / "t.bin", "\xC1\xC2\x84\x41");
  Show(dir / "t.bin");
  core().SetPropertiesAsString("Translation=tkBCD\r\n");
  EXPECT_EQ(core().Translation(), hex::tkBCD);
  EXPECT_EQ(core().TranslateToAnsiChar(0xC1), 'A');
  core().SetTranslation(hex::tkDos8);
  EXPECT_EQ(core().TranslateToAnsiChar(0x84), 0xE4);
  Go(3, true);
  TypeText(QString::fromUtf8("\xC3\xA4"));  // a-umlaut typed in the OEM code page
  EXPECT_EQ(core().GetAsText()[3], '\x84');
  core().SetTranslation(hex::tkAsIs);
  core().SetBytesPerColumn(2);
  core().SetPropertiesAsString("UnicodeChars=True\r\nUnicodeBigEndian=True\r\n");
  ASSERT_TRUE(core().UnicodeChars());
  Go(0, true);
  TypeText(QString::fromUtf8("\xE2\x82\xAC"));  // the euro sign
  EXPECT_EQ(core().GetAsText().substr(0, 2), "\x20\xAC");
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(HexPanel, CopyCutPasteThroughTheClipboard) {
  WriteFile(dir / "c.bin", std::string("\x41\x42\x00\x43", 4));
  Show(dir / "c.bin");
  core().NewSelection(0, 2);
  viewer->ToolButton64Click();  // Copy
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), "414200");  // the panel copies text as hex text
  EXPECT_EQ(mime->data(kHexClipboardMimeType), QByteArray("HXCB\x01\x00\x01\x00\x03\x00\x00\x00\x41\x42\x00", 15));
  EXPECT_TRUE(hexedit()->OwnsClipBoard());
  Go(3);
  viewer->ToolButton68Click();  // Paste: the control's own block, no question asked
  EXPECT_EQ(core().GetAsText(), std::string("\x41\x42\x00\x41\x42\x00\x43", 7));
  core().NewSelection(0, 1);
  viewer->ToolButton56Click();  // Cut
  EXPECT_EQ(core().GetAsText(), std::string("\x00\x41\x42\x00\x43", 5));
  EXPECT_EQ(core().GetUndoDescription(), "Cut to Clipboard");
  EXPECT_EQ(QApplication::clipboard()->text(), "4142");
}

TEST_F(HexPanel, PastedTextAsksWhichFormat) {
  WriteFile(dir / "p.bin", "....");
  Show(dir / "p.bin");
  QApplication::clipboard()->setText(QStringLiteral("4A4B"));
  std::vector<hex::THexClipFormat> offered;
  hexedit()->ChooseFormat = [&](const std::vector<hex::THexClipFormat>& formats, bool& hex_text,
                                hex::THexClipFormat& chosen) {
    offered = formats;
    EXPECT_TRUE(hex_text);
    chosen = hex::THexClipFormat::Text;
    return true;
  };
  Go(0);
  ASSERT_TRUE(hexedit()->CanPaste());
  viewer->ToolButton68Click();
  EXPECT_EQ(offered, (std::vector<hex::THexClipFormat>{hex::THexClipFormat::Text, hex::THexClipFormat::UnicodeText}));
  EXPECT_EQ(core().GetAsText(), "JK....");
  // Files copied in a file manager paste the content of the first one.
  WriteFile(dir / "first.txt", "FIRST");
  WriteFile(dir / "second.txt", "SECOND");
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "first.txt").string())),
                  QUrl::fromLocalFile(QString::fromStdString((dir / "second.txt").string()))});
  QApplication::clipboard()->setMimeData(files);
  Go(0);
  viewer->ToolButton68Click();
  EXPECT_EQ(core().GetAsText(), "FIRSTJK....");
}

TEST_F(HexPanel, FormatDialogRunsModally) {
  WriteFile(dir / "p.bin", "....");
  Show(dir / "p.bin");
  hexedit()->ChooseFormat = [this](const std::vector<hex::THexClipFormat>& formats, bool& hex_text,
                                   hex::THexClipFormat& chosen) {
    return TFormatSelDialog::Choose(hexedit(), formats, hex_text, chosen);
  };
  QApplication::clipboard()->setText(QStringLiteral("AB"));
  QTimer::singleShot(50, [] {
    auto* dialog = qobject_cast<TFormatSelDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->List()->setCurrentRow(1);  // "Unicode Text"
    dialog->accept();
  });
  Go(0);
  viewer->ToolButton68Click();
  EXPECT_EQ(core().GetAsText(), std::string("\0A\0B....", 8));  // the panel reads Unicode big-endian
}

TEST_F(HexPanel, SaveAsAndHexDump) {
  KAVELIN_REQUIRE_TOOL("od");
  std::string bytes;
  for (int i = 0; i < 33; ++i) bytes.push_back(static_cast<char>(i * 9));
  WriteFile(dir / "d.bin", bytes);
  Show(dir / "d.bin");
  viewer->AskSaveName = [this](const QString& title, const QString&, const QString&, const QString& suffix) {
    EXPECT_EQ(title, "Save as In hex mode");
    EXPECT_EQ(suffix, "txt");
    return QString::fromStdString((dir / "dump.txt").string());
  };
  viewer->SaveafileasHEXmode1Click();
  ASSERT_EQ(messages.back(), "Successful saved.");
  const std::string dump = ReadFile(dir / "dump.txt");
  const auto lines = QString::fromStdString(dump).split("\r\n");
  ASSERT_EQ(lines.size(), 4);  // three rows and what follows the last CR LF
  EXPECT_EQ(lines[0].size(), 48);
  EXPECT_EQ(lines[1].size(), 48);
  EXPECT_EQ(lines[2], "20 ");
  // od prints the same bytes as lower-case pairs with a leading blank.
  const auto od = test::RunTool({"od", "-An", "-v", "-tx1", "-w16", (dir / "d.bin").string()});
  ASSERT_EQ(od.exit_code, 0);
  QStringList od_rows = QString::fromStdString(od.output).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(od_rows.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].trimmed(), od_rows[i].trimmed().toUpper()) << i;

  viewer->AskSaveName = [this](const QString& title, const QString&, const QString&, const QString&) {
    EXPECT_EQ(title, "Save as");
    return QString::fromStdString((dir / "copy.bin").string());
  };
  Go(0);
  QTest::keyClicks(hexedit(), "FF");
  viewer->SaveAs4Click();
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "copy.bin").string());
  EXPECT_EQ(ReadFile(dir / "copy.bin"), "\xFF" + bytes.substr(1));
  EXPECT_EQ(ReadFile(dir / "d.bin"), bytes);
  EXPECT_EQ(core().GetAsText(), "\xFF" + bytes.substr(1));  // reloaded from the new name
  EXPECT_TRUE(errors.isEmpty());
}

// A hex dump runs off the window's thread: the window answers while it runs, its progress box
// cancels it, and a cancelled dump leaves no file and says so.
TEST_F(HexPanel, HexDumpCanBeCancelledAndLeavesNothing) {
  WriteFile(dir / "big.bin", std::string(8 << 20, '\x5A'));
  Show(dir / "big.bin");
  viewer->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
    return QString::fromStdString((dir / "dump.txt").string());
  };
  // Cancels the dump's progress box as soon as the window's thread is free to do so.
  // (Timers tied to `context` go with it, whatever the dump did.)
  QObject context;
  bool cancelled = false;
  std::function<void()> cancel = [&] {
    auto* box = form.findChild<QProgressDialog*>();
    if (auto* button = box ? box->findChild<QPushButton*>() : nullptr) {
      button->click();
      cancelled = true;
      return;
    }
    if (viewer->SaveRunning()) QTimer::singleShot(0, &context, cancel);
  };
  QTimer::singleShot(0, &context, cancel);
  viewer->SaveafileasHEXmode1Click();
  EXPECT_TRUE(cancelled);
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.back(), "Operation Cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir / "dump.txt"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>{"big.bin"});
  EXPECT_FALSE(viewer->SaveRunning());
}

// A Save As that cannot write leaves the current file and the edits as they were.
TEST_F(HexPanel, FailedSaveAsKeepsTheCurrentFile) {
  WriteFile(dir / "e.bin", "abcd");
  Show(dir / "e.bin");
  viewer->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
    return QString::fromStdString((dir / "e.bin" / "below-a-file.bin").string());
  };
  Go(0);
  QTest::keyClicks(hexedit(), "FF");
  viewer->SaveAs4Click();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "e.bin").string());
  EXPECT_EQ(core().GetAsText(), "\xFF" "bcd");
  EXPECT_TRUE(core().GetModified());
  EXPECT_EQ(ReadFile(dir / "e.bin"), "abcd");
}

// A load or save lets the event loop run for its progress; a timer there (the slide show) may ask
// for the next file. That file is shown once the operation is over, never read into the data the
// operation still fills or writes.
TEST_F(HexPanel, FileAskedForDuringALoadIsShownAfterIt) {
  const std::string first(1 << 20, 'a'), second(300000, 'b');
  WriteFile(dir / "first.bin", first);
  WriteFile(dir / "second.bin", second);
  bool fired = false;
  QTimer::singleShot(0, &form, [&] {
    fired = true;
    form.GoToFile(QString::fromStdString((dir / "second.bin").string()));
  });
  Show(dir / "first.bin");
  ASSERT_TRUE(fired);
  QApplication::processEvents();
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "second.bin").string());
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(core().GetAsText(), second);
  EXPECT_EQ(core().FileName(), (dir / "second.bin").string());
  EXPECT_EQ(form.StatusPanelText(0).toStdString(), (dir / "second.bin").string());
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(HexPanel, FileAskedForDuringASaveIsShownAfterIt) {
  std::string edited(1 << 20, 'c');
  WriteFile(dir / "big.bin", edited);
  WriteFile(dir / "next.bin", "next");
  Show(dir / "big.bin");
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  edited[0] = 'A';
  bool fired = false;
  QTimer::singleShot(0, &form, [&] {
    fired = true;
    form.GoToFile(QString::fromStdString((dir / "next.bin").string()));
  });
  viewer->Save4Click();
  ASSERT_TRUE(fired);
  QApplication::processEvents();
  EXPECT_TRUE(ReadFile(dir / "big.bin") == edited);
  EXPECT_EQ(core().GetAsText(), "next");
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "next.bin").string());
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// Whether the backup's copy of `folder`/`name` is being made: its temporary file is there, and the
// new file's is not yet.
bool CopyingBackup(const std::filesystem::path& folder, const std::string& name) {
  bool copy = false, write = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    copy |= file.rfind(".backup.", 0) == 0;
    write |= file.rfind("." + name + ".", 0) == 0;
  }
  return copy && !write;
}

// The backup of a large file is copied within the save, under its progress box: the window's
// event loop runs while the copy is made, and the box's Cancel stops the copy, leaving the file,
// the older backup and the edits as they were and nothing of the save's own.
TEST_F(HexPanel, BackupCopyRunsUnderTheSavesProgressBoxAndItsCancel) {
  const std::string original(4 << 20, 'o');
  WriteFile(dir / "big.bin", original);
  WriteFile(dir / "big.bin.bak", "older");
  Show(dir / "big.bin");
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  const std::string edited = "A" + original.substr(1);
  int ticks_while_copying = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!CopyingBackup(dir.path(), "big.bin")) return;
    // Mid-copy: Cancel in the save's progress box.
    if (++ticks_while_copying != 2) return;
    const QList<QProgressDialog*> boxes = form.findChildren<QProgressDialog*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->labelText().contains("big.bin")) << boxes[0]->labelText().toStdString();
    boxes[0]->cancel();
  });
  ticker.start();
  viewer->Save4Click();
  ticker.stop();
  EXPECT_GE(ticks_while_copying, 2);
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  EXPECT_TRUE((files == std::map<std::string, std::string>{{"big.bin", original}, {"big.bin.bak", "older"}}));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(core().GetModified());
  EXPECT_TRUE(core().GetAsText() == edited);
  EXPECT_EQ(errors, QStringList{"Operation Cancelled"});
  EXPECT_TRUE(form.findChildren<QProgressDialog*>().isEmpty());
}

// A save that fails part way (here at the process's file-size limit) keeps the edits on screen:
// the file the slide show asked for meanwhile is not loaded over them.
TEST_F(HexPanel, FailedSaveKeepsItsEditsOverAFileAskedForMeanwhile) {
  std::string edited(1 << 20, 'd');
  WriteFile(dir / "big.bin", edited);
  WriteFile(dir / "next.bin", "next");
  Show(dir / "big.bin");
  core().CreateBackup = false;  // (the backup, a copy, would meet the limit before the save does)
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  bool fired = false;
  QTimer::singleShot(0, &form, [&] {
    fired = true;
    form.GoToFile(QString::fromStdString((dir / "next.bin").string()));
  });
  // SIGXFSZ ignored, as the program's own start does (program_start_test.cpp tries that start).
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 300000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  viewer->Save4Click();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(fired);
  QApplication::processEvents();
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(ReadFile(dir / "big.bin"), std::string(1 << 20, 'd'));
  EXPECT_EQ(core().GetAsText().substr(0, 2), "Ad");
  EXPECT_TRUE(core().GetModified());
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "big.bin").string());
  // The status bar and the caption name the file shown, not the one asked for; choosing another
  // file in the list asks about the edits, and Cancel stays with the file they belong to.
  EXPECT_EQ(form.StatusPanelText(0).toStdString(), (dir / "big.bin").string());
  EXPECT_TRUE(form.windowTitle().endsWith(QString::fromStdString((dir / "big.bin").string())))
      << form.windowTitle().toStdString();
  ShellList* list = form.List();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->ItemCount() == 2; }, 30000));
  const int next_row = list->ItemPath(0).endsWith("next.bin") ? 0 : 1;
  int asked = 0;
  form.AskSaveChanges = [&](const QString&) {
    ++asked;
    return QMessageBox::Cancel;
  };
  list->SelectItem(next_row);
  QApplication::processEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "big.bin").string());
  EXPECT_EQ(list->ItemIndex(), 1 - next_row);
  EXPECT_EQ(core().GetAsText().substr(0, 2), "Ad");
}

// A close that reaches the window (its close() or Exit) while a save runs waits for the save, its
// progress box still there: the window closes once the edits are in the file, and stays with them,
// the file as it was and nothing of the save's own, when the save fails or its Cancel is pressed.
// (Qt itself drops the close box's request while the modal progress box is shown.)
TEST_F(HexPanel, ClosingDuringASaveWaitsForIt) {
  namespace fs = std::filesystem;
  enum Outcome { kSaved, kFailed, kCancelled };
  const struct {
    const char* what;
    bool exit;  // File > Exit, else the window's close()
    Outcome outcome;
  } cases[] = {
      {"close, saved", false, kSaved},          {"Exit, saved", true, kSaved},
      {"close, save failed", false, kFailed},   {"Exit, save failed", true, kFailed},
      {"close, save cancelled", false, kCancelled}, {"Exit, save cancelled", true, kCancelled},
  };
  const std::string original(1 << 20, 'o');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / "close";
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteFile(folder / "n.bin", original);
    TForm1 window;
    window.resize(1000, 700);
    window.show();
    auto* hex = static_cast<HexViewer*>(window.Viewer(ViewerSlot::Hex));
    hex->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
    QStringList asked;
    window.AskSaveChanges = [&](const QString& path) {
      asked << path;
      return QMessageBox::Cancel;
    };
    window.SetDisplayMode(2);
    window.GoToFile(QString::fromStdString((folder / "n.bin").string()));
    hex::HexEditorExCore& ex = hex->hexedit()->Ex();
    ex.AppendBuffer(std::string(1 << 20, 'g').data(), 1 << 20);
    const std::string edited = original + std::string(1 << 20, 'g');
    bool asked_to_close = false;
    QTimer::singleShot(0, &window, [&] {
      asked_to_close = true;
      if (c.exit) {
        window.findChild<QAction*>(QStringLiteral("Exit1"))->trigger();
      } else {
        window.close();
      }
      EXPECT_TRUE(window.isVisible());
      const QList<QProgressDialog*> boxes = window.findChildren<QProgressDialog*>();
      ASSERT_EQ(boxes.size(), 1);
      if (c.outcome == kCancelled) boxes[0]->cancel();
    });
    errors.clear();
    // At the process's file-size limit the backup's copy fits and the new file does not.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    if (c.outcome == kFailed) {
      rlimit small = old_limit;
      small.rlim_cur = 3 << 19;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    hex->Save4Click();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    QApplication::processEvents();
    EXPECT_TRUE(asked_to_close);
    EXPECT_TRUE(asked.isEmpty()) << asked.join("; ").toStdString();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = ReadFile(entry.path());
    if (c.outcome == kSaved) {
      EXPECT_FALSE(window.isVisible());
      EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
      EXPECT_TRUE((files == std::map<std::string, std::string>{{"n.bin", edited}, {"n.bin.bak", original}}));
    } else {
      EXPECT_TRUE(window.isVisible());
      EXPECT_EQ(errors.size(), 1);
      EXPECT_TRUE(ex.GetModified());
      EXPECT_TRUE(ex.GetAsText() == edited);
      EXPECT_TRUE((files == std::map<std::string, std::string>{{"n.bin", original}}));
      // The next close asks about the edits as ever.
      EXPECT_FALSE(window.close());
      EXPECT_EQ(asked, QStringList{QString::fromStdString((folder / "n.bin").string())});
      EXPECT_TRUE(window.isVisible());
      window.AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
    }
    EXPECT_EQ(files.size(), c.outcome == kSaved ? 2u : 1u);
  }
}

// Another program's change to the file since it was shown is not written over unasked: Save and
// Save As over the file ask, No keeps both the file as the other program left it and the edits
// (and makes no backup); Yes writes them, and the next save asks no more. Save As to another file
// asks nothing.
TEST_F(HexPanel, SaveOverAChangeOnDiskAsksFirst) {
  const std::string shown = "Shown bytes\n";
  const auto path = [this](const char* name) { return QString::fromStdString((dir / name).string()); };
  form.AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };  // the edits No kept
  for (const test::DiskChange& change : test::OtherProgramsChanges()) {
    for (const bool save_as : {false, true}) {
      for (const bool yes : {false, true}) {
        SCOPED_TRACE(std::string(change.what) + (save_as ? ", Save As" : ", Save") + (yes ? ", Yes" : ", No"));
        std::filesystem::remove(dir / "n.bin.bak");
        WriteFile(dir / "n.bin", shown);
        test::SetModificationTime(dir / "n.bin", test::kShownTime);
        Show(dir / "n.bin");
        Go(0);
        QTest::keyClicks(hexedit(), "41");
        change.make(dir / "n.bin");
        const std::optional<std::string> changed = test::BytesOf(dir / "n.bin");
        QStringList asked;
        viewer->AskYesNo = [&](const QString& question) {
          asked << question;
          return yes;
        };
        viewer->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) {
          return path("n.bin");
        };
        if (save_as) {
          viewer->SaveAs4Click();
        } else {
          viewer->Save4Click();
        }
        EXPECT_EQ(asked, QStringList{path("n.bin") + change.question});
        if (yes) {
          EXPECT_EQ(test::BytesOf(dir / "n.bin"), "A" + shown.substr(1));
          // The backup is of the file the save replaced: the other program's.
          if (!save_as) EXPECT_EQ(test::BytesOf(dir / "n.bin.bak"), changed);
          EXPECT_FALSE(core().GetModified());
          Go(1);
          QTest::keyClicks(hexedit(), "42");
          asked.clear();
          viewer->Save4Click();
          EXPECT_TRUE(asked.isEmpty());
          EXPECT_EQ(test::BytesOf(dir / "n.bin"), "AB" + shown.substr(2));
        } else {
          EXPECT_EQ(test::BytesOf(dir / "n.bin"), change.after(shown));
          EXPECT_FALSE(std::filesystem::exists(dir / "n.bin.bak"));
          EXPECT_TRUE(core().GetModified());
          EXPECT_EQ(core().GetAsText(), "A" + shown.substr(1));
          EXPECT_EQ(form.CurrentPath(), path("n.bin"));
        }
      }
    }
    // Save As to another file writes the edits there and leaves the changed file as it is.
    SCOPED_TRACE(std::string(change.what) + ", Save As to another file");
    std::filesystem::remove(dir / "other.bin");
    WriteFile(dir / "n.bin", shown);
    test::SetModificationTime(dir / "n.bin", test::kShownTime);
    Show(dir / "n.bin");
    Go(0);
    QTest::keyClicks(hexedit(), "41");
    change.make(dir / "n.bin");
    viewer->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
    viewer->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) {
      return path("other.bin");
    };
    viewer->SaveAs4Click();
    EXPECT_EQ(test::BytesOf(dir / "other.bin"), "A" + shown.substr(1));
    EXPECT_EQ(test::BytesOf(dir / "n.bin"), change.after(shown));
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// A save that cannot be whole, whether the backup fits and the new file does not or not even the
// backup fits: its message comes once the progress box is gone (a box under it took no key), and
// it leaves nothing of its own: the file, the user's older backup and the edits as they were, no
// copy or part of a file beside them. With room again the same save goes through. `cut` takes the
// room away (`backup_fits` saying how much is left), `uncut` gives it back.
void HexPanel::ExpectFailedSaveLeavesNothing(const std::filesystem::path& folder, std::size_t size,
                                             std::size_t grown, bool backup_fits, const std::function<void()>& cut,
                                             const std::function<void()>& uncut) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(backup_fits ? "the backup fits, the file does not" : "not even the backup fits");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string original(size, 'o');
  WriteFile(folder / "n.bin", original);
  WriteFile(folder / "n.bin.bak", "an older backup\n");
  Show(folder / "n.bin");
  core().AppendBuffer(std::string(grown, 'g').data(), static_cast<std::int32_t>(grown));
  const std::string edited = original + std::string(grown, 'g');
  ASSERT_TRUE(core().GetModified());
  std::vector<bool> progress_box_there;
  TCustomHexEditor::ErrorHandler() = [&](QWidget*, const QString& text) {
    errors << text;
    progress_box_there.push_back(!form.findChildren<QProgressDialog*>().isEmpty());
  };
  const auto restore = qScopeGuard([this] {
    TCustomHexEditor::ErrorHandler() = [this](QWidget*, const QString& text) { errors << text; };
  });
  cut();
  viewer->Save4Click();
  uncut();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith(backup_fits ? "Cannot create file " : "Cannot create backup ")) << errors[0].toStdString();
  EXPECT_EQ(progress_box_there, std::vector<bool>{false});
  EXPECT_TRUE(form.findChildren<QProgressDialog*>().isEmpty());
  const auto files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found[entry.path().filename().string()] = ReadFile(entry.path());
    return found;
  };
  EXPECT_TRUE((files() == std::map<std::string, std::string>{{"n.bin", original}, {"n.bin.bak", "an older backup\n"}}))
      << [&] {
           std::string names;
           for (const auto& [name, bytes] : files()) names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
           return names;
         }();
  EXPECT_TRUE(core().GetModified());
  EXPECT_TRUE(core().GetAsText() == edited);
  errors.clear();
  viewer->Save4Click();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  EXPECT_TRUE((files() == std::map<std::string, std::string>{{"n.bin", edited}, {"n.bin.bak", original}}));
}

// At the process's file-size limit (SIGXFSZ ignored, as the program's own start does).
TEST_F(HexPanel, AFailedSaveAtTheFileSizeLimitLeavesNothingOfItsOwn) {
  for (const bool backup_fits : {true, false}) {
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    ExpectFailedSaveLeavesNothing(
        dir / "limit", 200000, 100000, backup_fits,
        [&] {
          rlimit small = old_limit;
          small.rlim_cur = backup_fits ? 250000 : 100000;
          ::setrlimit(RLIMIT_FSIZE, &small);
        },
        [&] { ::setrlimit(RLIMIT_FSIZE, &old_limit); });
    ::signal(SIGXFSZ, old_handler);
  }
}

// On a nearly full disk: a small one of its own, mounted in a mount namespace of the test's own
// (inside a user namespace too when not the superuser).
TEST_F(HexPanel, AFailedSaveOnANearlyFullDiskLeavesNothingOfItsOwn) {
  constexpr char kInside[] = "KAVELIN_HEX_FULL_DISK";
  namespace fs = std::filesystem;
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(dir.path(), kInside);
  constexpr std::size_t kPage = 4096;
  for (const bool backup_fits : {true, false}) {
    const fs::path disk = dir / (backup_fits ? "fits" : "not");
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    struct Unmount {
      fs::path disk;
      ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    // The file takes 10 pages, the edited one 11: the backup's copy fits in 12 free pages, and then
    // the new file does not; in 8 not even the copy fits.
    const auto free_bytes = [&] {
      struct statvfs st {};
      ::statvfs(disk.c_str(), &st);
      return static_cast<std::size_t>(st.f_bavail) * static_cast<std::size_t>(st.f_frsize);
    };
    ExpectFailedSaveLeavesNothing(
        disk / "doc", 10 * kPage, kPage, backup_fits,
        [&] {
          const std::size_t room = (backup_fits ? 12 : 8) * kPage;
          ASSERT_GE(free_bytes(), room);
          WriteFile(disk / "filler", std::string(free_bytes() - room, '\0'));
          ASSERT_EQ(free_bytes(), room);
        },
        [&] { fs::remove(disk / "filler"); });
  }
}

TEST_F(HexPanel, RefusedEditShowsAnErrorAndGoesOn) {
  WriteFile(dir / "f.bin", "abcd");
  Show(dir / "f.bin");
  core().SetFixedFileSize(true);
  Go(1);
  Key(Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "Cannot update undo storage");
  EXPECT_EQ(core().GetAsText(), "abcd");
  QTest::keyClicks(hexedit(), "7");
  EXPECT_EQ(core().GetAsText()[1], '\x72');
}

// Edits are never dropped without a word: another file asks Save / Discard / Cancel first.
TEST_F(HexPanel, AnotherFileAsksBeforeUnsavedEditsGo) {
  KAVELIN_REQUIRE_TOOL("cmp");
  const auto same = [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return test::RunTool({"cmp", a.string(), b.string()}).exit_code == 0;
  };
  WriteFile(dir / "original", "abcd");
  WriteFile(dir / "edited", "Abcd");
  for (const auto answer : {QMessageBox::Cancel, QMessageBox::Discard, QMessageBox::Save}) {
    SCOPED_TRACE(answer);
    std::filesystem::remove(dir / "doc.bin.bak");
    WriteFile(dir / "doc.bin", "abcd");
    WriteFile(dir / "other.bin", "other");
    Show(dir / "doc.bin");
    Go(0);
    QTest::keyClicks(hexedit(), "41");
    QStringList asked;
    form.AskSaveChanges = [&](const QString& path) {
      asked << path;
      return answer;
    };
    Show(dir / "other.bin");
    EXPECT_EQ(asked, QStringList{QString::fromStdString((dir / "doc.bin").string())});
    if (answer == QMessageBox::Cancel) {
      EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "doc.bin").string());
      EXPECT_EQ(core().GetAsText(), "Abcd");
      EXPECT_TRUE(core().GetModified());
      EXPECT_TRUE(same(dir / "doc.bin", dir / "original"));
      // Asked again next time, and Discard lets the file go.
      form.AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
      Show(dir / "other.bin");
    }
    EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "other.bin").string());
    EXPECT_EQ(core().GetAsText(), "other");
    EXPECT_TRUE(same(dir / "doc.bin", answer == QMessageBox::Save ? dir / "edited" : dir / "original"));
    EXPECT_EQ(std::filesystem::exists(dir / "doc.bin.bak"), answer == QMessageBox::Save);
    // The file now shown holds no edits: nothing is asked.
    asked.clear();
    Show(dir / "doc.bin");
    EXPECT_TRUE(asked.isEmpty());
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

// Another display mode would show the file again: asked too, and Cancel keeps the mode.
TEST_F(HexPanel, DisplayModeSwitchAsksAndCancelKeepsTheMode) {
  WriteFile(dir / "m.bin", "mmmm");
  Show(dir / "m.bin");
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  int asked = 0;
  form.AskSaveChanges = [&](const QString&) {
    ++asked;
    return QMessageBox::Cancel;
  };
  form.findChild<QAction*>(QStringLiteral("bnormal"))->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form.DisplayMode(), 2);
  EXPECT_TRUE(form.findChild<QAction*>(QStringLiteral("bhex"))->isChecked());
  EXPECT_EQ(form.FrontPanel(), viewer->Panel());
  EXPECT_EQ(core().GetAsText(), "Ammm");
}

// The slide show's next step asks too; Cancel keeps the file, puts the list back on it and stops
// the show (else it would ask again at every step).
TEST_F(HexPanel, SlideShowStepAsksAndCancelStopsTheShow) {
  WriteFile(dir / "a.bin", "aaaa");
  WriteFile(dir / "b.bin", "bbbb");
  Show(dir / "a.bin");
  ShellList* list = form.List();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->ItemCount() == 2; }, 30000));
  list->SelectItem(0);
  QApplication::processEvents();
  ASSERT_EQ(form.CurrentPath().toStdString(), (dir / "a.bin").string());
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  auto* slide_show = form.findChild<QAction*>(QStringLiteral("SlideShow1"));
  ASSERT_NE(slide_show, nullptr);
  slide_show->trigger();
  ASSERT_TRUE(form.SlideShowTimer()->isActive());
  int asked = 0;
  form.AskSaveChanges = [&](const QString&) {
    ++asked;
    return QMessageBox::Cancel;
  };
  form.Timer2Timer();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form.CurrentPath().toStdString(), (dir / "a.bin").string());
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(core().GetAsText(), "Aaaa");
  EXPECT_FALSE(form.SlideShowTimer()->isActive());
  EXPECT_FALSE(slide_show->isChecked());
}

// Closing the window asks through the real question box; Cancel keeps the window, Save writes
// the edits with the panel's own save before the window goes.
TEST_F(HexPanel, ClosingAsksThroughTheQuestionBox) {
  WriteFile(dir / "c.bin", "cccc");
  Show(dir / "c.bin");
  Go(0);
  QTest::keyClicks(hexedit(), "41");
  QMessageBox::StandardButton dialog_default = QMessageBox::NoButton;
  const auto answer_with = [&](QMessageBox::StandardButton button) {
    QTimer::singleShot(0, [&dialog_default, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      dialog_default = box->standardButton(box->defaultButton());
      box->button(button)->click();
    });
  };
  answer_with(QMessageBox::Cancel);
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(dialog_default, QMessageBox::Save);
  EXPECT_EQ(ReadFile(dir / "c.bin"), "cccc");
  answer_with(QMessageBox::Save);
  EXPECT_TRUE(form.close());
  EXPECT_EQ(ReadFile(dir / "c.bin"), "Accc");
  EXPECT_EQ(ReadFile(dir / "c.bin.bak"), "cccc");
}

}  // namespace
}  // namespace kavelin

// The plain-text panel: the byte-order rule of ReadTextFile, the "Encode With UTF-8" rule, the
// caret's row and column in the status bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/commonfunc.h"
#include "app/find_dialog.h"
#include "app/text_viewer.h"
#include "app/unit1.h"
#include "tests/app/disk_changes.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

class ReadTextFileTest : public test::GuiTest {
 protected:
  QString Read(const std::string& bytes, bool* ok = nullptr) {
    test::WriteFile(work / "t.bin", bytes);
    return ReadTextFile(QString::fromStdString((work / "t.bin").string()), ok);
  }
};

TEST_F(ReadTextFileTest, ByteOrderMarkAndZeroRules) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    QString text;
  } cases[] = {
      {"plain bytes", "hello\r\nworld", "hello\r\nworld"},
      {"zero byte at offset 10", "0123456789\0tail"s, "0123456789"},
      {"Windows-1252 bytes", "caf\xe9 \x80 \x93q\x94", QString::fromUtf8("café € “q”")},
      {"valid UTF-8 reads as UTF-8", "caf\xc3\xa9 \xe2\x82\xac", QString::fromUtf8("café €")},
      {"invalid UTF-8 is Windows-1252", "\xe9t\xe9 \xc3", QString::fromUtf8("été Ã")},
      {"UTF-8 up to the zero byte", "\xc3\xa9\0\xff"s, QString::fromUtf8("é")},
      {"a UTF-8 byte-order mark stays a character", "\xef\xbb\xbf" "caf\xc3\xa9", QChar(0xFEFF) + QString::fromUtf8("café")},
      {"UTF-16 LE after FF FE", "\xff\xfeh\0i\0"s, "hi"},
      {"odd last byte dropped", "\xff\xfeh\0i\0!"s, "hi"},
      {"zero unit ends the text", "\xff\xfe" "a\0\0\0b\0"s, "a"},
      {"UTF-16 beyond Latin", "\xff\xfe\xac\x20\x3a\x04"s, QString::fromUtf8("€к")},
      {"big-endian mark is just bytes", "\xfe\xff\0h"s, QString::fromUtf8("þÿ")},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(Read(c.bytes, &ok), c.text) << c.what;
    EXPECT_TRUE(ok) << c.what;
  }
}

TEST_F(ReadTextFileTest, UnreadableFilesAreFailuresNotEmptyText) {
  bool ok = true;
  EXPECT_TRUE(ReadTextFile(QString::fromStdString((work / "missing").string()), &ok).isEmpty());
  EXPECT_FALSE(ok);
  ok = true;
  ReadTextFile(QString::fromStdString(work.path().string()), &ok);  // a folder
  EXPECT_FALSE(ok);
}

TEST_F(ReadTextFileTest, Utf8LinesEndAtAnyBreakAndTheFirstZero) {
  using namespace std::string_literals;
  test::WriteFile(work / "u.txt", "caf\xc3\xa9\r\nl2\rl3\nl4\0after"s);
  bool ok = false;
  EXPECT_EQ(ReadUtf8TextLines(QString::fromStdString((work / "u.txt").string()), &ok),
            QString::fromUtf8("café\r\nl2\rl3\nl4\n"));
  EXPECT_TRUE(ok);
  test::WriteFile(work / "bad.txt", "a\xff" "b");
  EXPECT_EQ(ReadUtf8TextLines(QString::fromStdString((work / "bad.txt").string())), QString::fromUtf8("a\uFFFDb\n"));
}

class TextPanelTest : public test::GuiTest {
 protected:
  void SetUp() override {
    test::GuiTest::SetUp();
    form = std::make_unique<TForm1>();
    form->show();
    text = static_cast<TextViewer*>(form->Viewer(ViewerSlot::Text));
    // Edits a test leaves unsaved go when it shows the next file (no modal question).
    form->AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
    // A question no test expects fails it (a modal one would wait for ever).
    text->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
  }
  void TearDown() override {
    form.reset();
    test::GuiTest::TearDown();
  }
  void Show(std::string_view name) { form->GoToFile(Path(name)); }
  QString Path(std::string_view name) const { return QString::fromStdString((work / name).string()); }
  bool Same(std::string_view a, const std::string& expected) {
    test::WriteFile(work / "expected", expected);
    return test::RunTool({"cmp", (work / a).string(), (work / "expected").string()}).exit_code == 0;
  }
  void Type(const QString& keys) {
    text->Editor()->moveCursor(QTextCursor::End);
    // Characters QTest cannot name as keys arrive as text only; "\r" is the Return key.
    for (const QChar c : keys) {
      QKeyEvent press(QEvent::KeyPress, c == '\r' ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(text->Editor(), &press);
    }
  }
  std::unique_ptr<TForm1> form;
  TextViewer* text = nullptr;
};

TEST_F(TextPanelTest, EncodeWithUtf8ReloadsTheFile) {
  test::WriteFile(work / "u.txt", "na\xc3\xafve");
  form->GoToFile(QString::fromStdString((work / "u.txt").string()));
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naïve"));
  text->Utf8Button()->trigger();
  EXPECT_TRUE(text->Utf8Button()->isChecked());
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naïve\n"));
  EXPECT_EQ(form->ShownPanel(), 1);
  EXPECT_FALSE(text->Editor()->document()->isModified());
  text->Utf8Button()->trigger();
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naïve"));
}

TEST_F(TextPanelTest, CaretRowAndColumnGoToTheStatusBar) {
  test::WriteFile(work / "rows.txt", "first\r\nsecond line\nthird");
  form->GoToFile(QString::fromStdString((work / "rows.txt").string()));
  EXPECT_EQ(form->StatusPanelText(4), "");
  EXPECT_EQ(form->StatusPanelText(5), "");
  QTextCursor caret(text->Editor()->document()->findBlockByNumber(1));
  caret.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 7);
  text->Editor()->setTextCursor(caret);
  EXPECT_EQ(form->StatusPanelText(4), "ROW:1");
  EXPECT_EQ(form->StatusPanelText(5), "COL:7");
  text->Editor()->moveCursor(QTextCursor::Start);
  EXPECT_EQ(form->StatusPanelText(4), "ROW:0");
  EXPECT_EQ(form->StatusPanelText(5), "COL:0");
}

TEST_F(TextPanelTest, FindRunsForwardFromTheSelectionWithItsOptions) {
  test::WriteFile(work / "f.txt", "alpha beta\nAlpha alphabet\nalpha");
  Show("f.txt");
  // "Find Again" before any search opens the dialog.
  text->FindAgain2Click();
  TFindDialog* dialog = text->FindDialog();
  ASSERT_TRUE(dialog->isVisible());
  dialog->TextEdit()->setText("alpha");
  dialog->MatchCase()->setChecked(true);
  dialog->WholeWord()->setChecked(true);
  struct Step {
    int start, length;  // the hit selected, -1 for "No found!"
  };
  // Whole word and case: "Alpha" and "alphabet" are passed over.
  for (const Step step : {Step{0, 5}, Step{26, 5}, Step{-1, 0}}) {
    text->Find2Click();
    dialog->FindButton()->click();
    EXPECT_FALSE(dialog->isVisible());  // closed after each search
    const QTextCursor caret = text->Editor()->textCursor();
    if (step.start < 0) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, "No found!");
      EXPECT_EQ(messages[0].caption, "Find");
      EXPECT_EQ(messages[0].icon, MessageIcon::Information);
    } else {
      EXPECT_EQ(caret.selectionStart(), step.start);
      EXPECT_EQ(caret.selectedText().size(), step.length);
    }
  }
  // Without the options the next hits come in order, from the caret on.
  dialog->MatchCase()->setChecked(false);
  dialog->WholeWord()->setChecked(false);
  text->Editor()->moveCursor(QTextCursor::Start);
  std::vector<int> hits;
  for (int i = 0; i < 4; ++i) {
    text->FindAgain2Click();
    hits.push_back(text->Editor()->textCursor().selectionStart());
  }
  EXPECT_EQ(hits, (std::vector<int>{0, 11, 17, 26}));
}

// The keys of the pane run a command each: Ctrl+F stays the main menu's (add the file to the
// favourites, which asks for a description), F3 runs "Find Again" (the dialog, before any search).
TEST_F(TextPanelTest, KeysInThePaneEachRunOneCommand) {
  test::WriteFile(work / "k.txt", "some text");
  Show("k.txt");
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  text->Editor()->setFocus();
  QString asked;
  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      asked = modal->windowTitle();
      modal->close();
    }
  });
  QTest::keyClick(text->Editor(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(asked, "Description");
  EXPECT_FALSE(text->FindDialog() && text->FindDialog()->isVisible());
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  text->Editor()->setFocus();
  QTest::keyClick(text->Editor(), Qt::Key_F3);
  ASSERT_NE(text->FindDialog(), nullptr);
  EXPECT_TRUE(text->FindDialog()->isVisible());
}

// Save writes the pane's lines with the line ends and in the encoding the file was read in.
TEST_F(TextPanelTest, SaveKeepsTheEncodingItRead) {
  KAVELIN_REQUIRE_TOOL("cmp");
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    QString typed;
    std::string saved;
  } cases[] = {
      {"Windows-1252", "caf\xe9\r\nline", QString::fromUtf8("€"), "caf\xe9\r\nline\x80"},
      // What every other tool here reads: plain ASCII is UTF-8 too.
      {"plain ASCII takes UTF-8", "plain\r\n", QString::fromUtf8("ü€"), "plain\r\n\xc3\xbc\xe2\x82\xac"},
      {"an empty file takes UTF-8", "", QString::fromUtf8("ü"), "\xc3\xbc"},
      {"UTF-8 without a mark", "caf\xc3\xa9\r\n", QString::fromUtf8("к"), "caf\xc3\xa9\r\n\xd0\xba"},
      {"UTF-16 LE with its mark", "\xff\xfe" "a\0\r\0\n\0"s, QString::fromUtf8("к"), "\xff\xfe" "a\0\r\0\n\0\x3a\x04"s},
      {"lines typed take the usual end", "a\r\nb\r\nc\n", "d\re", "a\r\nb\r\nc\nd\r\ne"},
      {"a no-break space stays one", "a\xa0" "b\n", "c", "a\xa0" "b\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(work / "s.txt", c.bytes);
    Show("s.txt");
    Type(c.typed);
    ASSERT_EQ(text->UnsavedEditsPath(), Path("s.txt"));
    ASSERT_TRUE(text->Save1Click());
    EXPECT_TRUE(Same("s.txt", c.saved)) << test::ReadFile(work / "s.txt");
    EXPECT_TRUE(text->UnsavedEditsPath().isEmpty());
  }
  EXPECT_TRUE(messages.empty());
}

// Another program's change to the file since it was shown (a line appended, bytes rewritten, a file
// renamed over it, the file deleted) is not written over unasked: Save and Save As over the file
// ask, No keeps both the file as the other program left it and the edits; Yes writes them, and
// the next save asks no more. Save As to another file asks nothing.
TEST_F(TextPanelTest, SaveOverAChangeOnDiskAsksFirst) {
  const std::string shown = "Shown text\n";
  for (const test::DiskChange& change : test::OtherProgramsChanges()) {
    for (const bool save_as : {false, true}) {
      for (const bool yes : {false, true}) {
        SCOPED_TRACE(std::string(change.what) + (save_as ? ", Save As" : ", Save") + (yes ? ", Yes" : ", No"));
        test::WriteFile(work / "n.txt", shown);
        test::SetModificationTime(work / "n.txt", test::kShownTime);
        Show("n.txt");
        Type("!");
        change.make(work / "n.txt");
        QStringList asked;
        text->AskYesNo = [&](const QString& question) {
          asked << question;
          return yes;
        };
        text->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
          return Path("n.txt");
        };
        EXPECT_EQ(save_as ? text->SaveAS1Click() : text->Save1Click(), yes);
        EXPECT_EQ(asked, QStringList{Path("n.txt") + change.question});
        if (yes) {
          EXPECT_EQ(test::BytesOf(work / "n.txt"), shown + "!");
          EXPECT_TRUE(text->UnsavedEditsPath().isEmpty());
          Type("?");
          asked.clear();
          EXPECT_TRUE(text->Save1Click());
          EXPECT_TRUE(asked.isEmpty());
          EXPECT_EQ(test::BytesOf(work / "n.txt"), shown + "!?");
        } else {
          EXPECT_EQ(test::BytesOf(work / "n.txt"), change.after(shown));
          EXPECT_EQ(text->UnsavedEditsPath(), Path("n.txt"));
          EXPECT_EQ(text->Editor()->toPlainText(), "Shown text\n!");
        }
      }
    }
    // Save As to another file writes the edits there and leaves the changed file as it is.
    SCOPED_TRACE(std::string(change.what) + ", Save As to another file");
    std::filesystem::remove(work / "other.txt");
    test::WriteFile(work / "n.txt", shown);
    test::SetModificationTime(work / "n.txt", test::kShownTime);
    Show("n.txt");
    Type("!");
    change.make(work / "n.txt");
    text->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
    text->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
      return Path("other.txt");
    };
    EXPECT_TRUE(text->SaveAS1Click());
    EXPECT_EQ(test::BytesOf(work / "other.txt"), shown + "!");
    EXPECT_EQ(test::BytesOf(work / "n.txt"), change.after(shown));
  }
}

// A file another program changes while one of the save's own questions is open is not written
// over unasked either: its question comes before the write, and No keeps both.
TEST_F(TextPanelTest, AChangeWhileTheSaveAsksIsAskedAboutToo) {
  using namespace std::string_literals;
  struct Row {
    const char* what;
    std::string bytes;          // the file as shown
    QString typed;              // the edit
    std::function<void()> before;  // what happens before the save
    std::string saved;          // the file after a save that goes on
  };
  const std::vector<Row> rows = {
      {"the cut file's question", "head\0tail"s, "X", [] {}, "headX"},
      {"the Windows-1252 question", "caf\xe9", QString::fromUtf8("к"), [] {}, "caf\xc3\xa9\xd0\xba"},
      {"the changed file's own question", "Shown text\n", "!",
       [this] {
         test::WriteFile(work / "c.txt", "Shown text, changed\n");
         test::SetModificationTime(work / "c.txt", test::kShownTime + 30);
       },
       "Shown text\n!"},
  };
  for (const Row& row : rows) {
    for (const test::DiskChange& change : test::OtherProgramsChanges()) {
      for (const bool yes : {false, true}) {
        SCOPED_TRACE(std::string(row.what) + ", " + change.what + (yes ? ", Yes" : ", No"));
        test::WriteFile(work / "c.txt", row.bytes);
        test::SetModificationTime(work / "c.txt", test::kShownTime);
        Show("c.txt");
        Type(row.typed);
        row.before();
        const std::string before_change = test::ReadFile(work / "c.txt");
        QStringList asked;
        text->AskYesNo = [&](const QString& question) {
          asked << question;
          if (asked.size() == 1) {
            change.make(work / "c.txt");  // while the first question is open
            return true;
          }
          return yes;
        };
        EXPECT_EQ(text->Save1Click(), yes);
        EXPECT_EQ(asked.size(), 2);
        EXPECT_EQ(asked.value(1), Path("c.txt") + change.question);
        EXPECT_EQ(test::BytesOf(work / "c.txt"), yes ? std::optional<std::string>(row.saved) : change.after(before_change));
        EXPECT_EQ(text->UnsavedEditsPath().isEmpty(), yes);
      }
    }
  }
}

// A character Windows-1252 cannot hold is never written as "?": Save offers UTF-8 or stops.
TEST_F(TextPanelTest, SaveOffersUtf8ForWhatWindows1252CannotHold) {
  KAVELIN_REQUIRE_TOOL("cmp");
  for (const bool yes : {false, true}) {
    test::WriteFile(work / "a.txt", "caf\xe9");
    Show("a.txt");
    Type(QString::fromUtf8("к"));
    QStringList asked;
    text->AskYesNo = [&](const QString& question) {
      asked << question;
      return yes;
    };
    EXPECT_EQ(text->Save1Click(), yes);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(Same("a.txt", yes ? "caf\xc3\xa9\xd0\xba" : "caf\xe9")) << yes;
  }
}

// A file shown only up to a zero byte or unit loses its rest when saved: asked first, No stops.
TEST_F(TextPanelTest, SaveOverACutFileAsksFirst) {
  KAVELIN_REQUIRE_TOOL("cmp");
  using namespace std::string_literals;
  for (const std::string bytes : {"head\0tail"s, "\xff\xfeh\0\0\0t\0"s, "\xff\xfeh\0!"s}) {
    for (const bool yes : {false, true}) {
      test::WriteFile(work / "z.bin", bytes);
      Show("z.bin");
      Type("X");
      int asked = 0;
      text->AskYesNo = [&](const QString&) {
        ++asked;
        return yes;
      };
      EXPECT_EQ(text->Save1Click(), yes);
      EXPECT_EQ(asked, 1);
      if (!yes) EXPECT_TRUE(Same("z.bin", bytes));
      EXPECT_EQ(test::ReadFile(work / "z.bin") != bytes, yes);
    }
  }
  // Save As to another file loses nothing there: no question.
  test::WriteFile(work / "z.bin", "head\0tail"s);
  Show("z.bin");
  text->AskYesNo = [](const QString&) -> bool { ADD_FAILURE() << "asked"; return false; };
  text->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) { return Path("head.txt"); };
  EXPECT_TRUE(text->SaveAS1Click());
  EXPECT_TRUE(Same("head.txt", "head"));
  EXPECT_TRUE(Same("z.bin", "head\0tail"s));
}

// The cut file's question is asked where the save would write that file, by another of its names
// too (a symbolic or a hard link), and not for a new file after the shown one went: two missing
// files are not one file.
TEST_F(TextPanelTest, SaveAsAsksAboutTheCutFileOnlyWhereItWouldWriteThatFile) {
  namespace fs = std::filesystem;
  using namespace std::string_literals;
  const std::string bytes = "head\0tail"s;
  const struct {
    const char* what;
    std::function<QString()> target;  // changes the folder, gives the name Save As is given
    bool asked;
  } cases[] = {
      {"the shown file deleted, a new file", [this] { fs::remove(work / "z.bin"); return Path("new.txt"); }, false},
      {"the shown file moved away, a new file",
       [this] {
         fs::rename(work / "z.bin", work / "moved.bin");
         return Path("new.txt");
       },
       false},
      {"a hard link to the shown file",
       [this] {
         fs::create_hard_link(work / "z.bin", work / "hard.bin");
         return Path("hard.bin");
       },
       true},
      {"a symbolic link to the shown file",
       [this] {
         fs::create_symlink(work / "z.bin", work / "soft.bin");
         return Path("soft.bin");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"new.txt", "moved.bin", "hard.bin", "soft.bin"}) fs::remove(work / name);
    test::WriteFile(work / "z.bin", bytes);
    Show("z.bin");
    Type("X");
    const QString target = c.target();
    QStringList asked;
    text->AskYesNo = [&](const QString& question) {
      asked << question;
      return false;
    };
    text->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) { return target; };
    EXPECT_EQ(text->SaveAS1Click(), !c.asked);
    if (c.asked) {
      ASSERT_EQ(asked.size(), 1);
      EXPECT_TRUE(asked[0].startsWith("Only the start of ")) << asked[0].toStdString();
      EXPECT_EQ(test::BytesOf(work / "z.bin"), bytes);  // No keeps the file whole
    } else {
      EXPECT_TRUE(asked.isEmpty()) << asked.join("; ").toStdString();
      EXPECT_EQ(test::BytesOf(work / "new.txt"), "headX");
    }
  }
}

TEST_F(TextPanelTest, SaveAsWritesTheNewFileAndShowsIt) {
  KAVELIN_REQUIRE_TOOL("cmp");
  test::WriteFile(work / "orig.txt", "one\r\ntwo");
  std::filesystem::create_directory(work / "sub");
  std::filesystem::create_symlink("../orig.txt", work / "sub/link.txt");
  Show("orig.txt");
  Type("!");
  QString title, folder, name, filter;
  text->AskSaveName = [&](const QString& t, const QString& f, const QString& n, const QString& fl) {
    title = t, folder = f, name = n, filter = fl;
    return Path("copy.txt");
  };
  ASSERT_TRUE(text->SaveAS1Click());
  EXPECT_EQ(title, "Save as");
  EXPECT_EQ(folder, QString::fromStdString(work.path().string()));
  EXPECT_EQ(name, Path("orig.txt"));
  EXPECT_EQ(filter, "All(*.*) (*)");  // every file, with or without a dot
  EXPECT_TRUE(Same("copy.txt", "one\r\ntwo!"));
  EXPECT_TRUE(Same("orig.txt", "one\r\ntwo"));
  EXPECT_EQ(form->CurrentPath(), Path("copy.txt"));
  EXPECT_EQ(text->Editor()->toPlainText(), "one\ntwo!");  // shown again from the new file
  EXPECT_EQ(form->StatusPanelText(0), Path("copy.txt"));

  // A failed write shows a message and changes nothing; through a link the link stays.
  text->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) {
    return Path("copy.txt/below-a-file");
  };
  Type("?");
  EXPECT_FALSE(text->SaveAS1Click());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(form->CurrentPath(), Path("copy.txt"));
  EXPECT_TRUE(Same("copy.txt", "one\r\ntwo!"));
  EXPECT_EQ(text->UnsavedEditsPath(), Path("copy.txt"));
  text->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) {
    return Path("sub/link.txt");
  };
  ASSERT_TRUE(text->SaveAS1Click());
  EXPECT_TRUE(std::filesystem::is_symlink(work / "sub/link.txt"));
  EXPECT_TRUE(Same("orig.txt", "one\r\ntwo!?"));
}

// The status bar shows the file as a save left it, not as it was read: its size and date after
// Save (the caret's row and column stay, for the caret has not moved) and after Save As.
TEST_F(TextPanelTest, StatusBarShowsTheFileAsSaved) {
  std::string bytes = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n";
  while (bytes.size() < 87) bytes += "line\n";
  bytes.resize(87);
  test::WriteFile(work / "utf8.txt", bytes);
  test::SetModificationTime(work / "utf8.txt", 1615813323);  // 2021-03-15 13:02:03
  Show("utf8.txt");
  EXPECT_EQ(form->StatusPanelText(1), "87Bytes");
  EXPECT_EQ(form->StatusPanelText(2), "3/15/21 1:02:03 PM");
  Type("0123456789");
  const QString row = form->StatusPanelText(4), column = form->StatusPanelText(5);
  ASSERT_TRUE(row.startsWith("ROW:"));
  ASSERT_TRUE(text->Save1Click());
  ASSERT_EQ(std::filesystem::file_size(work / "utf8.txt"), 97u);
  EXPECT_EQ(form->StatusPanelText(0), Path("utf8.txt"));
  EXPECT_EQ(form->StatusPanelText(1), "97Bytes");
  const QString saved = form->StatusPanelText(2);
  EXPECT_NE(saved, "3/15/21 1:02:03 PM");
  EXPECT_EQ(form->StatusPanelText(4), row);
  EXPECT_EQ(form->StatusPanelText(5), column);
  form->ShowFileStatus(Path("utf8.txt"));  // as the status bar shows the file on the disk
  EXPECT_EQ(form->StatusPanelText(2), saved);

  // Save As over the file itself, and to another one. (The time set back is another program's
  // change to the file shown: Save As over it asks first.)
  for (const char* name : {"utf8.txt", "copy.txt"}) {
    SCOPED_TRACE(name);
    test::SetModificationTime(work / "utf8.txt", 1615813323);
    Type("!");
    text->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) { return Path(name); };
    int asked = 0;
    text->AskYesNo = [&](const QString&) {
      ++asked;
      return true;
    };
    ASSERT_TRUE(text->SaveAS1Click());
    EXPECT_EQ(asked, std::string_view(name) == "utf8.txt" ? 1 : 0);
    ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }));
    const auto size = std::filesystem::file_size(work / name);
    EXPECT_EQ(form->StatusPanelText(0), Path(name));
    EXPECT_EQ(form->StatusPanelText(1), QString::number(size) + "Bytes");
    EXPECT_NE(form->StatusPanelText(2), "3/15/21 1:02:03 PM");
  }
}

// Printed with the file's path as title; a line wider than the page wraps instead of being cut.
TEST_F(TextPanelTest, PrintsToPdfWithLinesWrapped) {
  KAVELIN_REQUIRE_TOOL("pdftotext");
  KAVELIN_REQUIRE_TOOL("pdfinfo");
  std::string line;
  for (int i = 0; i < 60; ++i) line += "word" + std::to_string(i) + " ";
  test::WriteFile(work / "p.txt", "first line\n" + line + "lastword\n");
  Show("p.txt");
  text->Wrap2Click();  // the pane does not wrap; the page still does
  ASSERT_EQ(text->Editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
  const std::string pdf = (work / "p.pdf").string();
  text->AskPrint = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  text->Print3Click();
  const auto out = test::RunTool({"pdftotext", pdf, "-"});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  EXPECT_NE(out.output.find("first line"), std::string::npos);
  EXPECT_NE(out.output.find("word59"), std::string::npos);
  EXPECT_NE(out.output.find("lastword"), std::string::npos);
  const auto info = test::RunTool({"pdfinfo", pdf});
  EXPECT_NE(info.output.find((work / "p.txt").string()), std::string::npos) << info.output;
}

TEST_F(TextPanelTest, PopupMenuAndToolbarHoldTheCommands) {
  QStringList items;
  for (QAction* action : text->PopupMenu()->actions()) items << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items, (QStringList{"Save", "Save AS...", "-", "Font...", "-", "Wrap", "-", "Find...", "Find Again", "-",
                                "Select All", "-", "Print..."}));
  EXPECT_TRUE(text->PopupMenu()->actions()[5]->isChecked());
  test::WriteFile(work / "w.txt", "x");
  Show("w.txt");
  text->PopupMenu()->actions()[5]->trigger();
  EXPECT_FALSE(text->PopupMenu()->actions()[5]->isChecked());
  EXPECT_EQ(text->Editor()->lineWrapMode(), QPlainTextEdit::NoWrap);
  text->AskFont = [](QFont& font) {
    font.setPointSize(17);
    return true;
  };
  text->PopupMenu()->actions()[3]->trigger();
  EXPECT_EQ(text->Editor()->font().pointSize(), 17);
}

// Unsaved text edits are asked about before another file replaces them; Save writes them.
TEST_F(TextPanelTest, AnotherFileAsksBeforeUnsavedTextGoes) {
  KAVELIN_REQUIRE_TOOL("cmp");
  test::WriteFile(work / "e.txt", "edit me");
  test::WriteFile(work / "next.txt", "next");
  Show("e.txt");
  Type(" now");
  QStringList asked;
  form->AskSaveChanges = [&](const QString& path) {
    asked << path;
    return asked.size() == 1 ? QMessageBox::Cancel : QMessageBox::Save;
  };
  Show("next.txt");
  EXPECT_EQ(text->Editor()->toPlainText(), "edit me now");
  EXPECT_EQ(form->CurrentPath(), Path("e.txt"));
  Show("next.txt");
  EXPECT_EQ(asked, (QStringList{Path("e.txt"), Path("e.txt")}));
  EXPECT_TRUE(Same("e.txt", "edit me now"));
  EXPECT_EQ(text->Editor()->toPlainText(), "next");
}

// A save without edits writes the file back byte for byte, whatever its encoding and line ends:
// files made by iconv and sed from the fixtures' texts, and bytes that try the pane's own line
// and paragraph separators.
TEST_F(TextPanelTest, SaveWithoutEditsKeepsTheFileByteIdentical) {
  KAVELIN_REQUIRE_TOOL("cmp");
  KAVELIN_REQUIRE_TOOL("iconv");
  using namespace std::string_literals;
  const auto shell = [&](const std::string& command) {
    const auto run = test::RunTool({"sh", "-c", command}, work.path());
    ASSERT_EQ(run.exit_code, 0) << command << ": " << run.output;
  };
  std::filesystem::copy_file(test::Fixture("rtf/ansicpg1250.txt"), work / "polish.txt");
  std::filesystem::copy_file(test::Fixture("rtf/french.txt"), work / "french.txt");
  shell("sed 's/$/\r/' polish.txt > polish-crlf.txt");
  shell("{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE polish-crlf.txt; } > polish-utf16.txt");
  shell("iconv -f UTF-8 -t WINDOWS-1252 french.txt > french-1252.txt");
  shell("sed 's/$/\r/' french-1252.txt > french-1252-crlf.txt");
  std::string all_bytes;
  for (int b = 1; b < 256; ++b) all_bytes += static_cast<char>(b);
  test::WriteFile(work / "all-bytes.txt", all_bytes + "\r\n" + all_bytes);
  test::WriteFile(work / "mac.txt", "old\rmac\r\rlines");
  test::WriteFile(work / "mixed.txt", "crlf\r\nlf\ncr\rcrlf\r\n\r\nlast\n");
  test::WriteFile(work / "separators.txt",
                  "\xef\xbb\xbfline\xe2\x80\xa8" "separator\xe2\x80\xa9paragraph\r\nframe\xef\xb7\x90" "a\xef\xb7\x91" "b\r\nend");
  test::WriteFile(work / "bom-lf.txt", "\xef\xbb\xbf" "caf\xc3\xa9\nno final line end");
  shell("{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE separators.txt; } > separators-utf16.txt");
  test::WriteFile(work / "crlf-no-final.txt", "one\r\ntwo\r\n\r\nthree");
  std::string large_crlf, large_mixed, many_crlf, many_mixed;
  for (int i = 0; large_crlf.size() < (3u << 20); ++i) {
    large_crlf += "line " + std::to_string(i) + " caf\xc3\xa9\r\n";
    large_mixed += "line " + std::to_string(i) + (i % 3 ? "\r\n" : i % 2 ? "\n" : "\xe2\x80\xa8 and \r");
  }
  // Small files of many lines, which go into the pane piece by piece too.
  for (int i = 0; i < 60000; ++i) {
    many_crlf += std::to_string(i) + "\r\n";
    many_mixed += std::to_string(i) + (i % 3 ? "\r\n" : i % 2 ? "\n" : "\xe2\x80\xa8\r");
  }
  test::WriteFile(work / "many-crlf.txt", many_crlf + "no final line end");
  test::WriteFile(work / "many-mixed.txt", many_mixed);
  test::WriteFile(work / "large-crlf.txt", large_crlf);
  test::WriteFile(work / "large-mixed.txt", large_mixed);
  struct Case {
    const char* file;
    bool utf8_button;
  } cases[] = {
      {"polish.txt", false},        {"polish-crlf.txt", false},     {"polish-utf16.txt", false},
      {"french-1252.txt", false},   {"french-1252-crlf.txt", false},
      {"all-bytes.txt", false},     {"mac.txt", false},             {"mixed.txt", false},
      {"separators.txt", false},    {"large-crlf.txt", false},      {"large-mixed.txt", false},
      {"polish.txt", true},         {"polish-crlf.txt", true},      {"mixed.txt", true},
      {"separators.txt", true},     {"bom-lf.txt", false},          {"bom-lf.txt", true},
      {"separators-utf16.txt", false}, {"crlf-no-final.txt", false}, {"crlf-no-final.txt", true},
      {"many-crlf.txt", false},     {"many-crlf.txt", true},        {"many-mixed.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.utf8_button ? " with Encode With UTF-8" : ""));
    const std::string bytes = test::ReadFile(work / c.file);
    text->Utf8Button()->setChecked(c.utf8_button);
    Show(c.file);
    ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }, 60000));
    text->AskYesNo = [](const QString& question) -> bool {
      ADD_FAILURE() << question.toStdString();
      return false;
    };
    ASSERT_TRUE(text->Save1Click());
    const std::string saved = test::ReadFile(work / c.file);
    std::size_t differ = 0;
    while (differ < saved.size() && differ < bytes.size() && saved[differ] == bytes[differ]) ++differ;
    EXPECT_TRUE(Same(c.file, bytes)) << "saved " << saved.size() << " bytes of " << bytes.size() << ", first difference at "
                                     << differ << ": "
                                     << QByteArray::fromStdString(saved.substr(differ > 20 ? differ - 20 : 0, 40)).toHex().toStdString()
                                     << " for "
                                     << QByteArray::fromStdString(bytes.substr(differ > 20 ? differ - 20 : 0, 40)).toHex().toStdString();
  }
  text->Utf8Button()->setChecked(false);
}

// With "Encode With UTF-8" down, a file of bytes that are not UTF-8 (Windows-1252, by iconv)
// shows them as replacement marks; a save asks before it writes those marks in their place, to
// the file or to another, and asks nothing once no mark is left.
TEST_F(TextPanelTest, ReplacementMarksAreNotSavedUnasked) {
  KAVELIN_REQUIRE_TOOL("iconv");
  std::filesystem::copy_file(test::Fixture("rtf/french.txt"), work / "french.txt");
  ASSERT_EQ(test::RunTool({"sh", "-c", "iconv -f UTF-8 -t WINDOWS-1252 french.txt > w.txt"}, work.path()).exit_code, 0);
  const std::string bytes = test::ReadFile(work / "w.txt");
  text->Utf8Button()->setChecked(true);
  for (const bool yes : {false, true}) {
    test::WriteFile(work / "w.txt", bytes);
    Show("w.txt");
    ASSERT_TRUE(text->Editor()->toPlainText().contains(QChar(QChar::ReplacementCharacter)));
    QStringList asked;
    text->AskYesNo = [&](const QString& question) {
      asked << question;
      return yes;
    };
    EXPECT_EQ(text->Save1Click(), yes);
    EXPECT_EQ(asked.size(), 1);
    const std::string saved = test::ReadFile(work / "w.txt");
    EXPECT_EQ(saved == bytes, !yes);
    EXPECT_EQ(saved.find("\xef\xbf\xbd") != std::string::npos, yes);
  }
  // Save As to another file asks too.
  test::WriteFile(work / "w.txt", bytes);
  Show("w.txt");
  int asked = 0;
  text->AskYesNo = [&](const QString&) {
    ++asked;
    return false;
  };
  text->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) { return Path("other.txt"); };
  EXPECT_FALSE(text->SaveAS1Click());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(std::filesystem::exists(work / "other.txt"));
  // Text without marks (the user replaced them) is written without a question.
  text->Editor()->setPlainText("clean\n");
  EXPECT_TRUE(text->Save1Click());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Same("w.txt", "clean\n"));
  text->Utf8Button()->setChecked(false);
}

// "Encode With UTF-8" reads the file again: unsaved edits are asked about first. Cancel keeps
// them and the button as it was, Discard drops them, Save writes them (in the encoding they were
// read in) before the file is read the other way.
TEST_F(TextPanelTest, EncodeWithUtf8AsksBeforeEditsGo) {
  KAVELIN_REQUIRE_TOOL("cmp");
  test::WriteFile(work / "e.txt", "caf\xe9\n");
  for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Discard, QMessageBox::Save}) {
    SCOPED_TRACE(answer);
    test::WriteFile(work / "e.txt", "caf\xe9\n");
    text->Utf8Button()->setChecked(false);
    Show("e.txt");
    Type("!");
    QStringList asked;
    form->AskSaveChanges = [&](const QString& path) {
      asked << path;
      return answer;
    };
    text->Utf8Button()->trigger();
    EXPECT_EQ(asked, QStringList{Path("e.txt")});
    if (answer == QMessageBox::Cancel) {
      EXPECT_FALSE(text->Utf8Button()->isChecked());
      EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("café\n!"));
      EXPECT_EQ(text->UnsavedEditsPath(), Path("e.txt"));
      text->DiscardEdits();
    } else {
      EXPECT_TRUE(text->Utf8Button()->isChecked());
      EXPECT_TRUE(text->UnsavedEditsPath().isEmpty());
      EXPECT_TRUE(Same("e.txt", answer == QMessageBox::Save ? "caf\xe9\n!" : "caf\xe9\n"));
      EXPECT_TRUE(text->Editor()->toPlainText().startsWith("caf\uFFFD"));
    }
  }
  form->AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
  text->Utf8Button()->setChecked(false);
}

// A large file is read off the GUI thread and put in piece by piece: the event loop runs while it
// comes in, and the pane ends up with all of it.
TEST_F(TextPanelTest, LargeFileLoadsWithoutFreezingTheWindow) {
  std::string bytes;
  std::string expected_utf8;
  for (int i = 0; bytes.size() < (6u << 20); ++i) {
    const std::string line = "line " + std::to_string(i) + " caf\xe9\r\n";
    bytes += line;
  }
  test::WriteFile(work / "big.log", bytes);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  form->SetDisplayMode(1);  // Ascii: any file as text, whatever its size
  Show("big.log");
  EXPECT_TRUE(text->Loading());
  ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }, 60000));
  EXPECT_GT(ticks, 0);
  const QString shown = text->Editor()->toPlainText();
  QString expected = ReadTextFile(Path("big.log"));
  expected.replace("\r\n", "\n");
  EXPECT_TRUE(shown == expected) << shown.size() << " vs " << expected.size();
  EXPECT_EQ(form->ShownPanel(), 1);
  EXPECT_EQ(form->StatusPanelText(0), Path("big.log"));
  EXPECT_FALSE(text->Editor()->document()->isModified());
  EXPECT_FALSE(text->Editor()->isReadOnly());
  // Another file asked for while one comes in replaces it, and asks nothing: no edits yet.
  test::WriteFile(work / "small.txt", "small");
  form->AskSaveChanges = [](const QString& path) {
    ADD_FAILURE() << "asked about " << path.toStdString();
    return QMessageBox::Cancel;
  };
  Show("big.log");
  QTest::qWait(100);
  Show("small.txt");
  EXPECT_FALSE(text->Loading());
  QTest::qWait(100);
  EXPECT_EQ(text->Editor()->toPlainText(), "small");
}

// A file under the size read on a worker but of many short lines (a million lines in 1.4 MB held
// the window for 5 s) goes into the pane piece by piece as well, the event loop running, and
// comes out of a save as it was.
TEST_F(TextPanelTest, SmallFileOfManyLinesLoadsWithoutFreezingTheWindow) {
  KAVELIN_REQUIRE_TOOL("cmp");
  std::string bytes;
  for (int i = 0; i < 950000; ++i) bytes += i % 2 ? "a\n" : "\n";
  bytes += "end";
  ASSERT_LT(bytes.size(), 2u << 20);
  test::WriteFile(work / "many.txt", bytes);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  Show("many.txt");
  EXPECT_TRUE(text->Loading());
  ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }, 60000));
  EXPECT_GT(ticks, 0);
  EXPECT_TRUE(text->Editor()->toPlainText() == QString::fromStdString(bytes));
  EXPECT_FALSE(text->Editor()->document()->isUndoAvailable());
  EXPECT_FALSE(text->Editor()->document()->isModified());
  ASSERT_TRUE(text->Save1Click());
  EXPECT_TRUE(Same("many.txt", bytes));
}

// In a text of mixed line ends put in piece by piece, an edit in its middle changes only that line
// (a line typed takes the usual end), every other line keeping the end it was read with.
TEST_F(TextPanelTest, AnEditAmongMixedLineEndsChangesOnlyThatLine) {
  KAVELIN_REQUIRE_TOOL("cmp");
  std::vector<std::string> lines, ends;
  for (int i = 0; i < 60000; ++i) {
    lines.push_back(std::to_string(i));
    ends.push_back(i % 3 ? "\r\n" : i % 2 ? "\n" : "\r");
  }
  const auto join = [&] {
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) all += lines[i] + ends[i];
    return all;
  };
  test::WriteFile(work / "mixed.txt", join());
  Show("mixed.txt");
  ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }, 60000));
  QTextCursor at(text->Editor()->document()->findBlockByNumber(30001));
  at.movePosition(QTextCursor::EndOfBlock);
  text->Editor()->setTextCursor(at);
  for (const QChar c : QStringLiteral("x\ry")) {
    QKeyEvent press(QEvent::KeyPress, c == '\r' ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(text->Editor(), &press);
  }
  lines[30001] += "x";
  lines.insert(lines.begin() + 30002, "y");
  ends.insert(ends.begin() + 30001, "\r\n");
  ASSERT_TRUE(text->Save1Click());
  EXPECT_TRUE(Same("mixed.txt", join()));
}

// A large file's lines share the pane's paragraphs: the status bar, Find, edits and Save still
// see every line as its own.
TEST_F(TextPanelTest, LargeFileKeepsItsLinesForTheCaretFindAndSave) {
  KAVELIN_REQUIRE_TOOL("cmp");
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 0; bytes.size() < (3u << 20); ++i) {
    // Every 50th line long: paragraphs of the pane end early after them.
    lines.push_back("row " + std::to_string(i) + (i % 3 ? " plain" : " \xa0spaced") + std::string(i % 50 == 25 ? 5000 : 0, 'x'));
    bytes += lines.back() + "\r\n";
  }
  test::WriteFile(work / "rows.log", bytes);
  form->SetDisplayMode(1);
  Show("rows.log");
  ASSERT_TRUE(WaitFor([&] { return !text->Loading(); }, 60000));
  struct Case {
    int line;
    const char* word;
  } cases[] = {{0, "row 0 "}, {63, "row 63 "}, {64, "row 64 "}, {20000, "row 20000 "}, {1000, "row 1000 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    text->Editor()->moveCursor(QTextCursor::Start);
    text->FindDialog()->SetFindText(QString::fromLatin1(c.word));
    text->FindDialog1Find();
    ASSERT_TRUE(text->Editor()->textCursor().hasSelection());
    EXPECT_EQ(form->StatusPanelText(4), "ROW:" + QString::number(c.line));
    EXPECT_EQ(form->StatusPanelText(5), "COL:" + QString::number(std::strlen(c.word)));
  }
  // A new line typed at the end of line 1000 moves the rows after it.
  text->Editor()->moveCursor(QTextCursor::EndOfLine);
  for (const QChar c : QStringLiteral("\rnew")) {
    QKeyEvent press(QEvent::KeyPress, c == '\r' ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(text->Editor(), &press);
  }
  EXPECT_EQ(form->StatusPanelText(4), "ROW:1001");
  EXPECT_EQ(form->StatusPanelText(5), "COL:3");
  text->FindDialog()->SetFindText(QStringLiteral("row 1001 "));
  text->FindDialog1Find();
  EXPECT_EQ(form->StatusPanelText(4), "ROW:1002");
  lines.insert(lines.begin() + 1001, "new");
  std::string saved;
  for (const std::string& line : lines) saved += line + "\r\n";
  ASSERT_TRUE(text->Save1Click());
  EXPECT_TRUE(Same("rows.log", saved));
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace kavelin

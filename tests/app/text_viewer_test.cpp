// The plain-text panel: the byte-order rule of ReadTextFile, the "Encode With UTF-8" rule, the
// caret's row and column in the status bar.
#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <memory>

#include "app/commonfunc.h"
#include "app/text_viewer.h"
#include "app/unit1.h"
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
      {"UTF-8 shows byte for byte", "\xc3\xa9", QString::fromUtf8("Ã©")},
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
            QString::fromUtf8("café\nl2\nl3\nl4\n"));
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
  }
  void TearDown() override {
    form.reset();
    test::GuiTest::TearDown();
  }
  std::unique_ptr<TForm1> form;
  TextViewer* text = nullptr;
};

TEST_F(TextPanelTest, EncodeWithUtf8ReloadsTheFile) {
  test::WriteFile(work / "u.txt", "na\xc3\xafve");
  form->GoToFile(QString::fromStdString((work / "u.txt").string()));
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naÃ¯ve"));
  text->Utf8Button()->trigger();
  EXPECT_TRUE(text->Utf8Button()->isChecked());
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naïve\n"));
  EXPECT_EQ(form->ShownPanel(), 1);
  EXPECT_FALSE(text->Editor()->document()->isModified());
  text->Utf8Button()->trigger();
  EXPECT_EQ(text->Editor()->toPlainText(), QString::fromUtf8("naÃ¯ve"));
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

}  // namespace
}  // namespace kavelin

// The PE panel: the report in its pane, copy, save as text and print to PDF, and the main
// window's dispatch of executables to it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QSet>
#include <QTextCursor>

#include "app/pe/pe_info.h"
#include "app/pe_viewer.h"
#include "app/unit1.h"
#include "platform/text_file.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

class FakeHost : public ViewerHost {
 public:
  QString CurrentPath() const override { return path; }
  void SetCurrentPath(const QString& p) override { path = p; }
  void ShowFileStatus(const QString& p) override { status = p; }
  void SetStatusPanel(int, const QString&) override {}
  void ShowErrorCode(int n) override { error = n; }
  void BringToFront(QWidget* panel) override { front = panel; }
  void SetShownPanel(int code) override { shown = code; }
  int ShownPanel() const override { return shown; }
  QWidget* MainWindow() override { return nullptr; }

  QString path, status;
  QWidget* front = nullptr;
  int shown = -1, error = 0;
};

// The panel with its dialogs answered by the test.
class TestPeViewer : public PeViewer {
 public:
  using PeViewer::PeViewer;
  QString save_name;
  QString suggested;
  QString pdf;
  QString error;
  QString print_title;

 protected:
  QString AskSaveFileName(const QString& s) override {
    suggested = s;
    return save_name;
  }
  bool AskPrint(QPrinter& printer) override {
    if (pdf.isEmpty()) return false;
    print_title = printer.docName();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  }
  void ShowSaveError(const QString& text) override { error = text; }
};

QString FixturePath(const char* name) { return QString::fromStdString(test::Fixture(std::string("pe/") + name).string()); }

// The lines as a saved report has them: each followed by "\n".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A panel on a fake host.
class PeViewerTest : public ::testing::Test {
 protected:
  void Show(const char* fixture) {
    host.path = FixturePath(fixture);
    viewer.View({});
  }
  FakeHost host;
  QWidget parent;
  TestPeViewer viewer{host, &parent};
  test::TempDir dir;
};

TEST_F(PeViewerTest, ShowsTheReportOfTheCurrentFile) {
  Show("peflib64.dll");
  std::vector<std::string> expected;
  GetPeFileInfo(host.path.toStdString(), expected);
  const std::string text = Joined(expected);
  EXPECT_EQ(viewer.RichEditPe()->toPlainText().toStdString(), text.substr(0, text.size() - 1));
  EXPECT_EQ(viewer.Lines(), expected);
  EXPECT_EQ(host.front, viewer.Panel());
  EXPECT_EQ(host.shown, 11);
  EXPECT_EQ(host.status, host.path);
  EXPECT_TRUE(viewer.RichEditPe()->isReadOnly());
  EXPECT_EQ(viewer.RichEditPe()->lineWrapMode(), QPlainTextEdit::NoWrap);

  // A failure is the report's only line, shown the same way.
  Show("src/peflib.def");
  EXPECT_EQ(viewer.RichEditPe()->toPlainText(), "The file is not a PE file!");
  EXPECT_EQ(host.shown, 11);
}

TEST_F(PeViewerTest, SavesTheLinesWithLineFeeds) {
  Show("pefapp32.exe");

  viewer.save_name = QString::fromStdString((dir / "report.txt").string());
  viewer.ToolButton58Click();
  EXPECT_EQ(viewer.suggested, host.path + ".txt");
  const std::string saved = test::ReadFile(dir / "report.txt");
  EXPECT_EQ(saved, Joined(viewer.Lines()));
  EXPECT_EQ(saved.find('\r'), std::string::npos);
  // Apart from the title, what is saved is the golden report.
  const std::string golden = test::ReadFile(test::Fixture("pe/pefapp32.exe.report"));
  EXPECT_EQ(saved.substr(saved.find('\n')), golden.substr(golden.find('\n')));

  // Cancelled: nothing written. Unwritable: an error, not silence.
  viewer.save_name.clear();
  viewer.ToolButton58Click();
  EXPECT_TRUE(viewer.error.isEmpty());
  viewer.save_name = QString::fromStdString((dir / "report.txt" / "below-a-file.txt").string());
  viewer.ToolButton58Click();
  EXPECT_TRUE(viewer.error.startsWith("Failed to save ")) << viewer.error.toStdString();
}

TEST_F(PeViewerTest, CopiesTheSelection) {
  Show("peflib32.dll");
  QTextCursor cursor = viewer.RichEditPe()->textCursor();
  cursor.movePosition(QTextCursor::Start);
  cursor.movePosition(QTextCursor::Down);
  cursor.movePosition(QTextCursor::Down);
  cursor.movePosition(QTextCursor::Down);
  cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
  viewer.RichEditPe()->setTextCursor(cursor);
  QApplication::clipboard()->clear();
  viewer.ToolButton59Click();
  EXPECT_EQ(QApplication::clipboard()->text(), "FileHeaderInfo");
}

TEST_F(PeViewerTest, PrintsToPdfTitledWithThePath) {
  Show("peflib32.dll");
  viewer.pdf = QString::fromStdString((dir / "report.pdf").string());
  viewer.ToolButton98Click();
  EXPECT_EQ(viewer.print_title, "peflib32.dll");  // what the dialog names its default PDF file after
  const std::string pdf = test::ReadFile(dir / "report.pdf");
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  // The job is titled with the path: the PDF's document information holds it as UTF-16BE.
  std::string title = "\xFE\xFF";
  for (QChar ch : host.path) {
    title += static_cast<char>(ch.unicode() >> 8);
    title += static_cast<char>(ch.unicode() & 0xFF);
  }
  EXPECT_NE(pdf.find(title), std::string::npos);

  // Cancelled: nothing printed.
  viewer.pdf.clear();
  viewer.ToolButton98Click();
}

// The data directory's lines are wider than a page: on paper they wrap, the last columns are not
// cut off.
TEST_F(PeViewerTest, PrintedLinesWiderThanThePageWrap) {
  KAVELIN_REQUIRE_TOOL("pdftotext");
  Show("peflib32.dll");
  viewer.pdf = QString::fromStdString((dir / "report.pdf").string());
  viewer.ToolButton98Click();
  const auto text_path = dir / "report.txt";
  ASSERT_EQ(test::RunTool({"pdftotext", (dir / "report.pdf").string(), text_path.string()}).exit_code, 0);
  const std::string text = test::ReadFile(text_path);
  for (const char* field : {"NoUse", "000080D4", "00000084", "Loadconfig"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field;
  }
}

// The printed font shrinks so that the report's tables stay one line each on the page: the section
// table and every line up to 120 columns (the data directory's lines of 170 would need a font too
// small to read, and wrap as the test above shows).
TEST_F(PeViewerTest, PrintedTablesKeepTheirLinesWhole) {
  KAVELIN_REQUIRE_TOOL("pdftotext");
  Show("peflib32.dll");
  viewer.pdf = QString::fromStdString((dir / "report.pdf").string());
  viewer.ToolButton98Click();
  const auto text_path = dir / "report.txt";
  ASSERT_EQ(test::RunTool({"pdftotext", "-layout", (dir / "report.pdf").string(), text_path.string()}).exit_code, 0);
  QSet<QString> printed;
  for (const QString& line : QString::fromStdString(test::ReadFile(text_path)).split('\n')) printed.insert(line.simplified());
  int checked = 0;
  for (const std::string& line : viewer.Lines()) {
    const QString want = QString::fromStdString(line).simplified();
    int columns = 0;
    for (char c : line) columns = c == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
    if (want.isEmpty() || columns > 120) continue;
    EXPECT_TRUE(printed.contains(want)) << line;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(PeViewer, MainWindowShowsExecutablesInThePePanel) {
  test::TempDir dir;
  TForm1 form;
  for (const char* name : {"x.exe", "x.DLL", "x.ocx", "x.ax"}) {
    const auto path = dir / name;
    std::filesystem::copy_file(test::Fixture("pe/peflib32.dll"), path);
    form.GoToFile(QString::fromStdString(path.string()));
    auto* pe = static_cast<PeViewer*>(form.Viewer(ViewerSlot::PeReport));
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(form.FrontPanel(), pe->Panel()) << name;
    EXPECT_EQ(form.ShownPanel(), 11);
    EXPECT_EQ(pe->RichEditPe()->toPlainText().section('\n', 0, 0), "PE FORMAT FILE INFOMATION OF " + QString::fromStdString(path.string()));
    EXPECT_EQ(form.StatusPanelText(0), QString::fromStdString(path.string()));
    EXPECT_EQ(form.StatusPanelText(1), "14336Bytes");
  }
}

}  // namespace
}  // namespace kavelin

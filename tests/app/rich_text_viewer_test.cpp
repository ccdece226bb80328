// The rich-text panel: RTF files shown through our reader, saved through our writer (read back
// to the same document), the question before content the reader left out is lost, plain text in
// a .rtf file, and the unsaved-edits question.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QRawFont>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>
#include <QTextEdit>
#include <QTextTable>
#include <QTimer>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "app/rich_text_viewer.h"
#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "app/rtf_qt.h"
#include "app/unit1.h"
#include "platform/qt/picture_classes.h"
#include "tests/app/disk_changes.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

class RichTextPanelTest : public test::GuiTest {
 protected:
  void SetUp() override {
    test::GuiTest::SetUp();
    form = std::make_unique<TForm1>();
    form->show();
    rich = static_cast<RichTextViewer*>(form->Viewer(ViewerSlot::RichText));
    ASSERT_NE(rich, nullptr);
    form->AskSaveChanges = [](const QString&) { return QMessageBox::Discard; };
    // (Files of word processors hold styles and lists a save drops: those saves ask.)
    rich->AskYesNo = [this](const QString& text) {
      questions.push_back(text);
      return true;
    };
  }
  void TearDown() override {
    form.reset();
    test::GuiTest::TearDown();
  }
  QString Path(std::string_view name) const { return QString::fromStdString((work / name).string()); }
  // Shows a file and waits until the pane has it (the load runs on a worker).
  void Show(std::string_view name) {
    form->GoToFile(Path(name));
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
  }
  // A writable copy of an RTF fixture in the work folder.
  void CopyFixture(const std::string& fixture, std::string_view name) {
    std::filesystem::copy_file(test::Fixture("rtf/" + fixture), work / name,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(work / name, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  void TypeAtEnd(const QString& text) {
    rich->RichEditRtf()->moveCursor(QTextCursor::End);
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(rich->RichEditRtf(), &press);
    }
  }
  std::unique_ptr<TForm1> form;
  RichTextViewer* rich = nullptr;
  QStringList questions;  // asked before saves
};

TEST_F(RichTextPanelTest, ShowsRtfWithTablesAndSavesWhatReadsBackTheSame) {
  for (const char* name :
       {"nested_table.rtf", "pandoc/sample.rtf", "ansicpg1250.rtf", "TX_RTF32_18.0.541.501.rtf", "office/kept.rtf"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(test::Fixture(std::string("rtf/") + name), work / "doc.rtf",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(work / "doc.rtf", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    Show("doc.rtf");
    EXPECT_EQ(form->FrontPanel(), rich->Panel());
    EXPECT_EQ(form->ShownPanel(), 12);
    EXPECT_FALSE(rich->RichEditRtf()->document()->isModified());
    const rtf::Document read = rtf::ReadRtf(test::ReadFile(work / "doc.rtf"));
    // The pane shows the reader's text (QTextDocument's own text: paragraphs and cells as lines).
    const QString pane = rich->RichEditRtf()->toPlainText();
    // (A cell's text joins the rows of a table nested in it with blanks: words are looked for.)
    for (const QString& line : QString::fromStdString(rtf::PlainText(read)).split('\n', Qt::SkipEmptyParts)) {
      for (const QString& word : line.split(QRegularExpression(QStringLiteral("\\s")), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(pane.contains(word)) << word.toStdString();
      }
    }
    const rtf::Document shown = FromTextDocument(*rich->RichEditRtf()->document());
    rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
    ASSERT_TRUE(rich->Save3Click());
    Show("doc.rtf");
    EXPECT_TRUE(rtf::SameContent(shown, FromTextDocument(*rich->RichEditRtf()->document())));
    // The same characters (the pane fills short table rows with empty cells).
    const auto squeezed = [](const rtf::Document& d) {
      return QString::fromStdString(rtf::PlainText(d)).remove(QRegularExpression(QStringLiteral("\\s")));
    };
    EXPECT_EQ(squeezed(shown), squeezed(read));
    if (std::string_view(name) == "nested_table.rtf") {
      const auto tables = rich->RichEditRtf()->document()->rootFrame()->childFrames();
      ASSERT_FALSE(tables.isEmpty());
      EXPECT_NE(qobject_cast<QTextTable*>(tables.front()), nullptr);
    }
  }
}

// A table's columns are as wide as its cell edges say, on screen and in what a save writes.
TEST_F(RichTextPanelTest, TableColumnsKeepTheirCellEdges) {
  for (const char* name : {"pandoc/sample.rtf", "nested_table.rtf", "minimal_table.rtf"}) {
    SCOPED_TRACE(name);
    const rtf::Document read = rtf::ReadRtf(test::ReadFile(test::Fixture(std::string("rtf/") + name)));
    const rtf::Table* table = nullptr;
    for (const rtf::Block& block : read.blocks)
      if (block.IsTable() && !table) table = &block.table.front();
    ASSERT_NE(table, nullptr);
    std::vector<int> edges;
    for (const rtf::Cell& cell : table->rows.front().cells) edges.push_back(cell.right_edge);
    QTextDocument document;
    FillTextDocument(read, document);
    const auto frames = document.rootFrame()->childFrames();
    ASSERT_FALSE(frames.isEmpty());
    auto* shown = qobject_cast<QTextTable*>(frames.front());
    ASSERT_NE(shown, nullptr);
    // On screen: fixed widths of the edges' distances, at 15 twips a pixel.
    const QList<QTextLength> widths = shown->format().columnWidthConstraints();
    ASSERT_EQ(widths.size(), static_cast<qsizetype>(edges.size()));
    for (std::size_t c = 0; c < edges.size(); ++c) {
      EXPECT_EQ(widths[static_cast<qsizetype>(c)].type(), QTextLength::FixedLength);
      EXPECT_NEAR(widths[static_cast<qsizetype>(c)].rawValue() * 15, edges[c] - (c ? edges[c - 1] : 0), 1) << c;
    }
    // Saved: the same edges.
    const rtf::Document back = FromTextDocument(document);
    const rtf::Table* saved = nullptr;
    for (const rtf::Block& block : back.blocks)
      if (block.IsTable() && !saved) saved = &block.table.front();
    ASSERT_NE(saved, nullptr);
    for (std::size_t c = 0; c < edges.size(); ++c) EXPECT_EQ(saved->rows.front().cells[c].right_edge, edges[c]) << c;
  }
}

// A table's columns are as wide as its \cellx edges say (in the file itself), and a save writes
// the same edges back.
TEST_F(RichTextPanelTest, TableColumnsTakeTheirWidthsFromTheCellEdges) {
  struct Case {
    const char* file;
    bool last;                // the document's last table, else its first
    std::vector<int> edges;   // as the file gives them, in twips
  } cases[] = {
      {"minimal_table.rtf", false, {1000, 2000, 3000}},
      {"nested_table.rtf", false, {6547, 8940}},
      {"nested_table.rtf", true, {2190, 5580}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CopyFixture(c.file, "t.rtf");
    for (int pass = 0; pass < 2; ++pass) {  // as read, then as saved and read again
      Show("t.rtf");
      const auto frames = rich->RichEditRtf()->document()->rootFrame()->childFrames();
      ASSERT_FALSE(frames.isEmpty());
      auto* table = qobject_cast<QTextTable*>(c.last ? frames.back() : frames.front());
      ASSERT_NE(table, nullptr);
      const QList<QTextLength> widths = table->format().columnWidthConstraints();
      ASSERT_EQ(widths.size(), static_cast<qsizetype>(c.edges.size()));
      for (std::size_t i = 0; i < c.edges.size(); ++i) {
        EXPECT_EQ(widths[i].type(), QTextLength::FixedLength);
        EXPECT_NEAR(widths[i].rawValue() * 15, c.edges[i] - (i ? c.edges[i - 1] : 0), 1e-6) << i;
      }
      if (pass == 0) {
        rich->RichEditRtf()->document()->setModified(true);
        ASSERT_TRUE(rich->Save3Click());
        const std::string saved = test::ReadFile(work / "t.rtf");
        for (const int edge : c.edges) EXPECT_NE(saved.find("\\cellx" + std::to_string(edge)), std::string::npos) << edge;
      }
    }
  }
}

// The first table of a document in the pane.
QTextTable* FirstTable(const QTextDocument& document) {
  const auto frames = document.rootFrame()->childFrames();
  return frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.front());
}

// The pane draws a table's cells with the borders their rows' definitions give them (each side of
// its width, kind and colour; none where none is given, and no grid of its own), their shading,
// and their row's gap at their sides; where two cells meet, one of them draws the border.
TEST_F(RichTextPanelTest, TableCellsShowTheirOwnBordersGapAndShading) {
  using F = QTextTableCellFormat;
  // A cell's borders as the pane has them: width (0 for none), style and colour, top, left, bottom, right.
  struct Shown {
    qreal width;
    QTextFrameFormat::BorderStyle style;
    QColor color;
    bool operator==(const Shown&) const = default;
  };
  const auto borders = [](const QTextTable& table, int r, int c) {
    const F f = table.cellAt(r, c).format().toTableCellFormat();
    return std::array<Shown, 4>{Shown{f.topBorder(), f.topBorderStyle(), f.topBorderBrush().color()},
                                Shown{f.leftBorder(), f.leftBorderStyle(), f.leftBorderBrush().color()},
                                Shown{f.bottomBorder(), f.bottomBorderStyle(), f.bottomBorderBrush().color()},
                                Shown{f.rightBorder(), f.rightBorderStyle(), f.rightBorderBrush().color()}};
  };
  const auto fill = [](const char* fixture, QTextDocument& document) {
    FillTextDocument(rtf::ReadRtf(test::ReadFile(test::Fixture(std::string("rtf/") + fixture))), document);
    return FirstTable(document);
  };
  using Style = QTextFrameFormat::BorderStyle;
  const auto is_none = [&](const Shown& side) { return side.width == 0; };
  {
    SCOPED_TRACE("pandoc: a rule under the header row, a gap of 120 twips");
    QTextDocument document;
    QTextTable* table = fill("pandoc/tables.rtf", document);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->format().border(), 0);
    ASSERT_EQ(table->rows(), 3);
    ASSERT_EQ(table->columns(), 2);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        const auto shown = borders(*table, r, c);
        EXPECT_TRUE(is_none(shown[0]) && is_none(shown[1]) && is_none(shown[3]));
        if (r == 0) {
          EXPECT_EQ(shown[2], (Shown{1, Style::BorderStyle_Solid, QColor(Qt::black)}));
        } else {
          EXPECT_TRUE(is_none(shown[2]));
        }
        const F f = table->cellAt(r, c).format().toTableCellFormat();
        EXPECT_EQ(f.leftPadding(), 8);
        EXPECT_EQ(f.rightPadding(), 8);
        EXPECT_FALSE(f.hasProperty(QTextFormat::BackgroundBrush));
      }
    }
  }
  {
    SCOPED_TRACE("LibreOffice: shading, borders of their widths, kinds and colours");
    QTextDocument document;
    QTextTable* table = fill("office/tables.rtf", document);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rows(), 3);
    const QColor red(0xc0, 0, 0), blue(0, 0, 0xff);
    for (int c = 0; c < 2; ++c) {
      const auto head = borders(*table, 0, c);
      EXPECT_EQ(head[2], (Shown{34 / 15.0, Style::BorderStyle_Solid, red}));
      EXPECT_TRUE(is_none(head[0]) && is_none(head[1]) && is_none(head[3]));
      EXPECT_EQ(table->cellAt(0, c).format().background().color(), QColor(0xff, 0xcc, 0));
    }
    for (int r = 1; r < 3; ++r) {
      SCOPED_TRACE(r);
      const auto boxed = borders(*table, r, 0);
      const Shown hairline{1, Style::BorderStyle_Solid, blue};
      EXPECT_EQ(boxed[0], hairline);
      EXPECT_EQ(boxed[1], hairline);
      EXPECT_EQ(boxed[3], hairline);  // (the cell to its right has no left border)
      // Above the cell below of the same edges, which draws its own top border.
      if (r == 1) {
        EXPECT_TRUE(is_none(boxed[2]));
      } else {
        EXPECT_EQ(boxed[2], hairline);
      }
      EXPECT_EQ(borders(*table, r, 1)[2], (Shown{3 * 28 / 15.0, Style::BorderStyle_Double, QColor(Qt::black)}));
      EXPECT_EQ(table->cellAt(r, 2).format().background().color(), QColor(0xe0, 0xf0, 0xe0));
      EXPECT_TRUE(std::ranges::all_of(borders(*table, r, 2), is_none));
    }
  }
  for (const char* fixture : {"minimal_table.rtf", "nested_table.rtf"}) {
    SCOPED_TRACE(std::string(fixture) + ": none given (or none, or the table style's)");
    QTextDocument document;
    QTextTable* table = fill(fixture, document);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->format().border(), 0);
    EXPECT_TRUE(std::ranges::all_of(borders(*table, 0, 0), is_none));
  }
}

// Where two cells meet, the pane draws the stronger of their borders once (a red double line over a
// dotted hairline), as LibreOffice does, whichever of the two cells has it; of two alike, one.
TEST_F(RichTextPanelTest, WhereTwoCellsMeetTheStrongerBorderIsDrawn) {
  using F = QTextTableCellFormat;
  using Style = QTextFrameFormat::BorderStyle;
  const std::string strong = "\\brdrdb\\brdrw10\\brdrcf1", weak = "\\brdrdot";
  struct Case {
    const char* name;
    std::string rtf;  // a table of two cells side by side (`across`), else one above the other
    bool across;
    Style style;      // what is drawn where they meet
    QColor color;
  } cases[] = {
      {"double on the left, dotted on the right", "\\trowd\\clbrdrr" + strong + "\\cellx2000\\clbrdrl" + weak +
                                                      "\\cellx4000\\pard\\intbl A\\cell B\\cell\\row", true,
       Style::BorderStyle_Double, QColor(255, 0, 0)},
      {"dotted on the left, double on the right", "\\trowd\\clbrdrr" + weak + "\\cellx2000\\clbrdrl" + strong +
                                                      "\\cellx4000\\pard\\intbl A\\cell B\\cell\\row", true,
       Style::BorderStyle_Double, QColor(255, 0, 0)},
      {"double above, dotted below", "\\trowd\\clbrdrb" + strong + "\\cellx2000\\pard\\intbl A\\cell\\row\\trowd\\clbrdrt" +
                                         weak + "\\cellx2000\\pard\\intbl B\\cell\\row", false,
       Style::BorderStyle_Double, QColor(255, 0, 0)},
      {"dotted above, double below", "\\trowd\\clbrdrb" + weak + "\\cellx2000\\pard\\intbl A\\cell\\row\\trowd\\clbrdrt" +
                                         strong + "\\cellx2000\\pard\\intbl B\\cell\\row", false,
       Style::BorderStyle_Double, QColor(255, 0, 0)},
      {"solid over dotted, as wide", "\\trowd\\clbrdrr\\brdrdot\\cellx2000\\clbrdrl\\brdrs\\cellx4000"
                                     "\\pard\\intbl A\\cell B\\cell\\row", true, Style::BorderStyle_Solid, QColor(Qt::black)},
      {"two alike", "\\trowd\\clbrdrr\\brdrs\\cellx2000\\clbrdrl\\brdrs\\cellx4000\\pard\\intbl A\\cell B\\cell\\row", true,
       Style::BorderStyle_Solid, QColor(Qt::black)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument document;
    FillTextDocument(rtf::ReadRtf("{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}" + c.rtf + "\\pard\\par}"), document);
    QTextTable* table = FirstTable(document);
    ASSERT_NE(table, nullptr);
    const F first = table->cellAt(0, 0).format().toTableCellFormat();
    const F second = (c.across ? table->cellAt(0, 1) : table->cellAt(1, 0)).format().toTableCellFormat();
    // The first cell's right (bottom) border and the second's left (top) one: one of them drawn.
    const qreal widths[] = {c.across ? first.rightBorder() : first.bottomBorder(),
                            c.across ? second.leftBorder() : second.topBorder()};
    ASSERT_TRUE((widths[0] > 0) != (widths[1] > 0)) << widths[0] << " " << widths[1];
    const bool by_first = widths[0] > 0;
    const Style style = c.across ? (by_first ? first.rightBorderStyle() : second.leftBorderStyle())
                                 : (by_first ? first.bottomBorderStyle() : second.topBorderStyle());
    const QBrush brush = c.across ? (by_first ? first.rightBorderBrush() : second.leftBorderBrush())
                                  : (by_first ? first.bottomBorderBrush() : second.topBorderBrush());
    EXPECT_EQ(style, c.style);
    EXPECT_EQ(brush.color(), c.color);
  }
}

// An edited save of LibreOffice's file keeps its tracked changes (a deletion stays one), its
// bookmark, the word its character background was given by, its language, its section of two
// columns and its user property, and asks nothing: pandoc reads the save as it reads the file. The
// pane shows the deletion struck through and the insertion underlined.
TEST_F(RichTextPanelTest, AnEditedSaveKeepsTrackedChangesBookmarksAndSections) {
  KAVELIN_REQUIRE_TOOL("pandoc");
  CopyFixture("office/kept.rtf", "kept.rtf");
  Show("kept.rtf");
  const QTextDocument& pane = *rich->RichEditRtf()->document();
  const QTextCursor gone = pane.find(QStringLiteral("GONE"));
  ASSERT_FALSE(gone.isNull());
  EXPECT_TRUE(gone.charFormat().fontStrikeOut());
  const QTextCursor inserted = pane.find(QStringLiteral("NEW"));
  ASSERT_FALSE(inserted.isNull());
  EXPECT_TRUE(inserted.charFormat().fontUnderline());
  EXPECT_FALSE(pane.find(QStringLiteral("Kept")).charFormat().fontStrikeOut());
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
  const std::string saved = test::ReadFile(work / "kept.rtf");
  for (const char* part : {"{\\*\\revtbl {Unknown;}{Alice Author;}}", "\\deleted\\revauthdel1\\revdttmdel1203835520 GONE }",
                           "\\revised\\revauth1\\revdttm1203835525 NEW }", "{\\*\\bkmkstart Intro}",
                           "\\lang1031 deutscher Text}", "{\\*\\userprops{\\propname Reviewed}", "\\revisions",
                           "\\nowidctlpar\\hyphpar0", "\\cols2\\colsx284\\ltrsect\\sbknone"}) {
    EXPECT_NE(saved.find(part), std::string::npos) << part;
  }
  // (The colour's number is of the save's table.)
  EXPECT_TRUE(QString::fromStdString(saved).contains(QRegularExpression(R"(\\chcbpat\d+[^ ]* highlighted\})")));
  EXPECT_EQ(test::CountOf(saved, "\\sect\\sectd"), 1u);
  EXPECT_EQ(test::CountOf(saved, "\\strike"), 0u);
  EXPECT_EQ(test::CountOf(saved, "\\ul"), 0u);
  const auto native = [](const std::filesystem::path& file) {
    std::string line;
    for (const char c : test::RunTool({"pandoc", "-f", "rtf", "-t", "native", file.string()}).output) {
      if (c != '\n' && !(c == ' ' && !line.empty() && line.back() == ' ')) line += c;
    }
    return line;
  };
  std::string before = native(test::Fixture("rtf/office/kept.rtf"));
  const std::size_t end = before.find("Str \"landscape.\"");
  ASSERT_NE(end, std::string::npos) << before;
  before.replace(end, 16, "Str \"landscape.!\"");
  EXPECT_EQ(native(work / "kept.rtf"), before);
}

// The panel does not track changes: what the user types or pastes in a document of tracked changes
// is live text of the format around it, inside a deletion or an insertion, at the end of its text or
// right after it (where the pane gives typed text the format of the character before), and so is a
// paragraph that Return starts there. The pane shows it neither struck through nor underlined, and a
// save keeps the changes as they were: pandoc reads the save as it reads the file with the user's
// words put in by hand (a deletion struck through, the words plain), and our reader finds the
// changes' words on the changes' text alone.
TEST_F(RichTextPanelTest, TextTypedOrPastedAtTrackedChangesIsPlainText) {
  KAVELIN_REQUIRE_TOOL("pandoc");
  enum Input { kTyped, kPastedText, kPastedCopy, kComposed };
  struct Case {
    const char* name;
    const char* at;  // the text the cursor goes into, at `offset`
    int offset, selected;
    Input input;
    const char* text;  // typed ('\n' is Return), pasted, composed, or (kPastedCopy) the pane's text copied
    const char* before;  // of the file, and what the user's words make of it
    const char* after;
  };
  const char* deleted = "\\deleted\\revauthdel1\\revdttmdel1203835520 ";
  const char* inserted = "\\revised\\revauth1\\revdttm1203835525 ";
  const std::string del = deleted, ins = inserted;
  const std::string cases_after[] = {
      "\\loch\nGO}{\\loch one}{" + del + "\\loch\nNE }",
      "\\loch\nGONE}{\\loch two}{" + del + " }",
      "GONE }{\\loch\nthreetext }",
      "\\loch\nN}{\\loch four}{" + ins + "\\loch\nEW }",
      "\\loch\nNEW}{\\loch five}{" + ins + " }",
      "NEW }{\\loch\nsixend.}",
      "GONE }\\par {\\loch\nseventext }",
      "\\loch\nGON}{\\loch eight}{" + del + "\\loch\nE }",
      "\\loch\nend.GONE}",
      "\\loch\nG}{\\loch ten}{" + del + "\\loch\nE }",
      "\\loch\nNE}{\\loch eleven}{" + ins + "\\loch\nW }",
      "\\loch\nN}\\par {\\loch twelve}{" + ins + " }",
  };
  const Case cases[] = {
      {"typed inside the deletion", "GONE", 2, 0, kTyped, "one", "\\loch\nGONE }", cases_after[0].c_str()},
      {"typed at the end of the deletion's text", "GONE", 4, 0, kTyped, "two", "\\loch\nGONE }", cases_after[1].c_str()},
      {"typed right after the deletion", "GONE", 5, 0, kTyped, "three", "GONE }{\\loch\ntext }", cases_after[2].c_str()},
      {"typed inside the insertion", "NEW", 1, 0, kTyped, "four", "\\loch\nNEW }", cases_after[3].c_str()},
      {"typed at the end of the insertion's text", "NEW", 3, 0, kTyped, "five", "\\loch\nNEW }", cases_after[4].c_str()},
      {"typed right after the insertion", "NEW", 4, 0, kTyped, "six", "NEW }{\\loch\nend.}", cases_after[5].c_str()},
      {"Return and words right after the deletion", "GONE", 5, 0, kTyped, "\nseven", "GONE }{\\loch\ntext }",
       cases_after[6].c_str()},
      {"text pasted inside the deletion", "GONE", 3, 0, kPastedText, "eight", "\\loch\nGONE }", cases_after[7].c_str()},
      {"the deletion copied and pasted", "end.", 4, 0, kPastedCopy, "GONE", "\\loch\nend.}", cases_after[8].c_str()},
      {"typed over a selection in the deletion", "GONE", 1, 2, kTyped, "ten", "\\loch\nGONE }", cases_after[9].c_str()},
      {"composed inside the insertion", "NEW", 2, 0, kComposed, "eleven", "\\loch\nNEW }", cases_after[10].c_str()},
      {"Return over a selection in the insertion, and words", "NEW", 1, 2, kTyped, "\ntwelve", "\\loch\nNEW }",
       cases_after[11].c_str()},
  };
  const auto native = [](const std::filesystem::path& file) {
    std::string line;
    for (const char c : test::RunTool({"pandoc", "-f", "rtf", "-t", "native", file.string()}).output) {
      if (c != '\n' && !(c == ' ' && !line.empty() && line.back() == ' ')) line += c;
    }
    return line;
  };
  // The first paragraphs' text, each character marked by the change it is of ('-' deleted, '+' inserted).
  const auto changes = [](const rtf::Document& document) {
    std::u32string text, marks;
    for (std::size_t b = 0; b < 2 && b < document.blocks.size(); ++b) {
      for (const rtf::Run& run : document.blocks[b].paragraph.runs) {
        const bool d = rtf::HasWord(run.format.words, "deleted"), i = rtf::HasWord(run.format.words, "revised");
        text += run.text;
        marks += std::u32string(run.text.size(), d ? U'-' : i ? U'+' : U' ');
      }
      text += U'|';
      marks += rtf::HasWord(document.blocks[b].paragraph.format->mark.words, "deleted") ? U'-' : U'|';
    }
    return QString::fromStdU32String(text) + "\n" + QString::fromStdU32String(marks);
  };
  const std::string original = test::ReadFile(test::Fixture("rtf/office/kept.rtf"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyFixture("office/kept.rtf", "kept.rtf");
    Show("kept.rtf");
    QTextEdit& edit = *rich->RichEditRtf();
    const rtf::Document unedited = FromTextDocument(*edit.document());
    const QTextCursor found = edit.document()->find(QString::fromLatin1(c.at));
    ASSERT_FALSE(found.isNull());
    const QString text = QString::fromLatin1(c.text);
    if (c.input == kPastedCopy) {
      QTextCursor copied = edit.document()->find(text);
      edit.setTextCursor(copied);
      edit.copy();
    } else if (c.input == kPastedText) {
      QApplication::clipboard()->setText(text);
    }
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(found.selectionStart() + c.offset);
    cursor.setPosition(found.selectionStart() + c.offset + c.selected, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    if (c.input == kTyped) {
      for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, ch == '\n' ? Qt::Key_Return : Qt::Key_unknown, Qt::NoModifier,
                        ch == '\n' ? QString() : QString(ch));
        QApplication::sendEvent(&edit, &press);
      }
    } else if (c.input == kComposed) {
      QInputMethodEvent composed;
      composed.setCommitString(text);
      QApplication::sendEvent(&edit, &composed);
    } else {
      edit.paste();
    }
    const QString words = c.input == kPastedCopy ? QStringLiteral("end.GONE") : text.trimmed();
    const QTextCursor shown = edit.document()->find(words);
    ASSERT_FALSE(shown.isNull());
    for (QTextCursor at(shown.block()); at.position() < shown.selectionEnd(); at.movePosition(QTextCursor::NextCharacter)) {
      if (at.position() < shown.selectionStart() + (c.input == kPastedCopy ? 5 : 1)) continue;
      EXPECT_FALSE(at.charFormat().fontStrikeOut()) << at.position();
      EXPECT_FALSE(at.charFormat().fontUnderline()) << at.position();
    }
    ASSERT_TRUE(rich->Save3Click());
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    std::string expected = original;
    const std::size_t at = expected.find(c.before);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, std::strlen(c.before), c.after);
    test::WriteFile(work / "expected.rtf", expected);
    EXPECT_EQ(native(work / "kept.rtf"), native(work / "expected.rtf"));
    EXPECT_EQ(changes(rtf::ReadRtf(test::ReadFile(work / "kept.rtf"))), changes(rtf::ReadRtf(expected)));
    // A step to undo takes back the words (and one more the paragraph Return began), changes as they were.
    for (int step = 0; step < (text.contains('\n') ? 2 : 1); ++step) edit.undo();
    EXPECT_TRUE(rtf::SameContent(FromTextDocument(*edit.document()), unedited));
  }
}

// A tracked change of the format of characters and of a paragraph (the format before it names a
// font and a colour) is kept by an edited save as it was written, numbered by the save's tables, and
// the save asks nothing; words typed right after the changed characters take their format but not
// the change. Tracked changes of a section's or a table row's format, and revisions of paragraphs'
// numbers, which the panel does not keep, are named in the save's question.
TEST_F(RichTextPanelTest, AnEditedSaveKeepsTrackedFormatChangesOrNamesThem) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f7\\fswiss Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;}{\\*\\revtbl {Unknown;}{Alice Author;}{Bob Builder;}}\n"
      "\\pard\\plain Plain {\\b\\cf2\\crauth1\\crdate1203835520{\\*\\oldcprops \\plain\\f7\\cf1}bold red} end.\\par\n"
      "\\pard\\plain\\qc\\prauth2\\prdate1203835525{\\*\\oldpprops \\pard\\plain\\ql\\li720}Centred.\\par}";
  test::WriteFile(work / "f.rtf", rtf);
  Show("f.rtf");
  QTextEdit& edit = *rich->RichEditRtf();
  QTextCursor cursor = edit.document()->find(QStringLiteral("bold red"));
  ASSERT_FALSE(cursor.isNull());
  cursor.setPosition(cursor.selectionEnd());
  edit.setTextCursor(cursor);
  for (const QChar c : QStringLiteral(" too")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(&edit, &press);
  }
  ASSERT_TRUE(rich->Save3Click());
  EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
  const std::string saved = test::ReadFile(work / "f.rtf");
  const rtf::Document before = rtf::ReadRtf(rtf), after = rtf::ReadRtf(saved);
  ASSERT_EQ(after.blocks.size(), 2u) << saved;
  const auto run = [](const rtf::Document& document, std::u32string_view text) -> const rtf::Run* {
    for (const rtf::Run& r : document.blocks.front().paragraph.runs) {
      if (r.text == text) return &r;
    }
    return nullptr;
  };
  const rtf::Run* changed = run(after, U"bold red");
  const rtf::Run* typed = run(after, U" too");
  ASSERT_TRUE(changed && typed) << saved;
  const rtf::CharFormat& was = run(before, U"bold red")->format;
  ASSERT_TRUE(was.old);
  EXPECT_EQ(was.old->fonts, (std::vector<rtf::Font>{{"Arial", 0, rtf::FontClass::Swiss}}));
  EXPECT_EQ(was.old->colors, (std::vector<rtf::Color>{{0, 0, 0}}));
  ASSERT_TRUE(changed->format.old) << saved;
  EXPECT_EQ(*changed->format.old, *was.old) << saved;
  EXPECT_EQ(changed->format.words, "\\crauth1\\crdate1203835520");
  EXPECT_TRUE(typed->format.bold);
  EXPECT_EQ(typed->format.color, changed->format.color);
  EXPECT_EQ(typed->format.words, "");
  EXPECT_FALSE(typed->format.old);
  const rtf::ParaFormat& centred = *after.blocks[1].paragraph.format;
  ASSERT_TRUE(centred.old) << saved;
  EXPECT_EQ(*centred.old, *before.blocks[1].paragraph.format->old);
  EXPECT_EQ(centred.words, "\\prauth2\\prdate1203835525");
  EXPECT_EQ(centred.align, rtf::Align::Center);

  for (const char* body : {"\\pard First.\\sect\\sectd\\sbknone{\\*\\oldsprops \\sectd\\sbkpage}\\pard Second.\\par",
                           "\\trowd\\trauth1\\trdate1203835520{\\*\\oldtprops \\trowd\\cellx2000}\\cellx1000"
                           "\\pard\\intbl A\\cell\\row\\pard After.\\par",
                           "\\pard\\pnrauth1\\pnrdate1203835520\\pnrnot1 Numbered.\\par"}) {
    SCOPED_TRACE(body);
    test::WriteFile(work / "n.rtf", std::string("{\\rtf1\\ansi{\\*\\revtbl {Unknown;}{Alice Author;}}") + body + "}");
    Show("n.rtf");
    TypeAtEnd("!");
    questions.clear();
    ASSERT_TRUE(rich->Save3Click());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("tracked format changes")) << questions[0].toStdString();
  }
}

// A paragraph that ends a section and is split by Return ends it once, after its second half; a
// section starts on a new page when printed.
TEST_F(RichTextPanelTest, ASectionsEndSplitByReturnEndsItOnce) {
  test::WriteFile(work / "s.rtf", "{\\rtf1\\ansi\\paperw12240\\paperh15840\\pard First part.\\sect\\sectd\\lndscpsxn"
                                  "\\pgwsxn15840\\pghsxn12240\\pard Landscape.\\par}");
  Show("s.rtf");
  QTextEdit& edit = *rich->RichEditRtf();
  const QTextBlock first = edit.document()->firstBlock();
  EXPECT_TRUE(first.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter);
  QTextCursor cursor(first);
  cursor.movePosition(QTextCursor::NextWord);  // after "First "
  edit.setTextCursor(cursor);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&edit, &enter);
  ASSERT_TRUE(rich->Save3Click());
  const std::string saved = test::ReadFile(work / "s.rtf");
  EXPECT_EQ(test::CountOf(saved, "\\sect\\"), 1u) << saved;
  EXPECT_NE(saved.find("part.}\\sect\\sectd\\lndscpsxn\\pgwsxn15840\\pghsxn12240"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\\paperw12240\\paperh15840"), std::string::npos);
}

// A save of an edited document keeps its tables' rows and cells as the file gave them (their
// formats, edges and numbers of cells), pandoc's rule under its header, gap and \trkeep among them;
// the pane hands the same tables to the save.
TEST_F(RichTextPanelTest, AnEditedSaveKeepsTheTablesFormats) {
  // Each table's rows, depth first, without their cells' text.
  const auto tables = [](const rtf::Document& document) {
    std::vector<rtf::Row> rows;
    const auto walk = [&](auto& self, const rtf::BlockList& blocks) -> void {
      for (const rtf::Block& block : blocks) {
        for (const rtf::Table& table : block.table) {
          for (const rtf::Row& row : table.rows) {
            rtf::Row shape;
            shape.format = row.format;
            for (const rtf::Cell& cell : row.cells) shape.cells.push_back(rtf::Cell{{}, cell.right_edge, cell.format});
            rows.push_back(std::move(shape));
            for (const rtf::Cell& cell : row.cells) self(self, cell.blocks);
          }
        }
      }
    };
    walk(walk, document.blocks);
    return rows;
  };
  for (const char* name : {"pandoc/tables.rtf", "pandoc/sample.rtf", "office/tables.rtf", "office/libreoffice.rtf",
                           "nested_table.rtf", "minimal_table.rtf"}) {
    SCOPED_TRACE(name);
    CopyFixture(name, "t.rtf");
    const rtf::Document read = rtf::ReadRtf(test::ReadFile(work / "t.rtf"));
    Show("t.rtf");
    EXPECT_TRUE(tables(FromTextDocument(*rich->RichEditRtf()->document())) == tables(read));
    TypeAtEnd("!");
    ASSERT_TRUE(rich->Save3Click());
    const std::string saved = test::ReadFile(work / "t.rtf");
    const std::vector<rtf::Row> kept = tables(rtf::ReadRtf(saved)), original = tables(read);
    ASSERT_EQ(kept.size(), original.size());
    for (std::size_t r = 0; r < kept.size(); ++r) EXPECT_TRUE(kept[r] == original[r]) << "row " << r;
    if (std::string_view(name) == "pandoc/tables.rtf") {
      const auto count = [&](std::string_view part) { return test::CountOf(saved, part); };
      EXPECT_EQ(count("\\clbrdrb\\brdrs"), 2u) << saved;
      EXPECT_EQ(count("\\trgaph120"), 3u);
      EXPECT_EQ(count("\\trkeep"), 3u);
    }
  }
}

// A save with no edit since the file was read (or an edit undone) writes it back as it was, byte
// for byte, and asks nothing: the public files, those of pandoc and LibreOffice, Word's with the
// lists and styles the panel does not keep, plain text in a .rtf file, a file cut short. Save As
// does the same; once an edit is saved, an unedited save writes what that save wrote.
TEST_F(RichTextPanelTest, AnUneditedSaveWritesTheFileBackAsItWas) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::Fixture("rtf"))) {
    if (entry.path().extension() == ".rtf") files.emplace_back(entry.path().string(), test::ReadFile(entry.path()));
  }
  ASSERT_GE(files.size(), 17u);
  files.emplace_back("plain text", "just words\r\nand a line\n");
  files.emplace_back("cut short", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\listtable x}\\f0 a\\ls1 cut sh");
  rich->AskYesNo = [](const QString& text) -> bool {
    ADD_FAILURE() << "asked: " << text.toStdString();
    return false;
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    test::WriteFile(work / "same.rtf", bytes);
    Show("same.rtf");
    ASSERT_TRUE(rich->Save3Click());
    EXPECT_TRUE(test::ReadFile(work / "same.rtf") == bytes);
    TypeAtEnd("x");
    rich->UndoButton()->trigger();
    ASSERT_TRUE(rich->Save3Click());
    EXPECT_TRUE(test::ReadFile(work / "same.rtf") == bytes);
  }
  CopyFixture("pandoc/tables.rtf", "t.rtf");
  Show("t.rtf");
  rich->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) { return Path("copy.rtf"); };
  ASSERT_TRUE(rich->SaveAs3Click());
  EXPECT_EQ(test::ReadFile(work / "copy.rtf"), test::ReadFile(test::Fixture("rtf/pandoc/tables.rtf")));
  ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));  // (the copy, shown)
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const std::string edited = test::ReadFile(work / "copy.rtf");
  EXPECT_NE(edited, test::ReadFile(test::Fixture("rtf/pandoc/tables.rtf")));
  // (Another program's change: the save asks before it writes over it.)
  test::WriteFile(work / "copy.rtf", "changed meanwhile");
  QStringList asked;
  rich->AskYesNo = [&](const QString& text) {
    asked << text;
    return true;
  };
  ASSERT_TRUE(rich->Save3Click());
  EXPECT_EQ(asked, QStringList{Path("copy.rtf") + " changed on disk since it was opened. Overwrite it?"});
  EXPECT_EQ(test::ReadFile(work / "copy.rtf"), edited);
}

// Line spacing (\sl with \slmult) and tab stops (\tx) of public files reach the pane's
// paragraphs, and a save keeps them.
TEST_F(RichTextPanelTest, LineSpacingAndTabStopsOfPublicFiles) {
  const QList<qreal> twips_stops = {567, 1134, 1701, 2268, 2835, 3402, 3969, 4536, 5103, 5670, 6237, 6804, 7371, 7920};
  struct Case {
    const char* file;
    const char* starts;  // the paragraph's text begins so
    qreal percent;       // its line height, 0 for any
    QList<qreal> tabs;   // its tab stops, in twips
  } cases[] = {
      {"TX_RTF32_18.0.541.501.rtf", "Desc\t\tsymbol\tcode", 0, twips_stops},
      {"ansicpg1250.rtf", "", 150, {}},
      {"french.rtf", "", 100, {}},
      {"office/word.rtf", "", 259 * 100.0 / 240, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CopyFixture(c.file, "s.rtf");
    for (int pass = 0; pass < 2; ++pass) {  // as read, then as saved and read again
      Show("s.rtf");
      bool seen = false;
      const QTextDocument* document = rich->RichEditRtf()->document();
      for (QTextBlock block = document->begin(); block.isValid() && !seen; block = block.next()) {
        const QTextBlockFormat f = block.blockFormat();
        if (!block.text().startsWith(QString::fromUtf8(c.starts))) continue;
        if (c.percent > 0 && !(f.lineHeightType() == QTextBlockFormat::ProportionalHeight &&
                               std::abs(f.lineHeight() - c.percent) < 1e-9)) {
          continue;
        }
        QList<qreal> tabs;
        for (const QTextOption::Tab& tab : f.tabPositions()) tabs.append(std::round(tab.position * 15));
        if (!c.tabs.isEmpty() && tabs != c.tabs) continue;
        seen = true;
      }
      EXPECT_TRUE(seen) << "pass " << pass;
      if (pass == 0) {
        rich->RichEditRtf()->document()->setModified(true);
        ASSERT_TRUE(rich->Save3Click());
      }
    }
  }
}

TEST_F(RichTextPanelTest, PicturesShowAtTheirGoalSizeAndSurviveASave) {
  QImage image(4, 2, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  rtf::Document model;
  rtf::Paragraph p;
  rtf::Run text;
  text.text = U"see ";
  p.runs.push_back(text);
  rtf::Run picture;
  picture.is_picture = true;
  picture.picture.kind = rtf::PictureKind::Png;
  picture.picture.data.assign(png.constData(), static_cast<std::size_t>(png.size()));
  picture.picture.width = 600;   // 40 pixels
  picture.picture.height = 300;  // 20 pixels
  p.runs.push_back(picture);
  model.blocks.emplace_back(p);
  test::WriteFile(work / "pic.rtf", rtf::WriteRtf(model));
  Show("pic.rtf");
  const QTextBlock block = rich->RichEditRtf()->document()->firstBlock();
  bool found = false;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    if (!f.isImageFormat()) continue;
    found = true;
    EXPECT_DOUBLE_EQ(f.toImageFormat().width(), 40);
    EXPECT_DOUBLE_EQ(f.toImageFormat().height(), 20);
    const QImage shown = rich->RichEditRtf()->document()->resource(QTextDocument::ImageResource,
                                                                    QUrl(f.toImageFormat().name())).value<QImage>();
    EXPECT_EQ(shown.pixelColor(3, 1), QColor(10, 200, 30));
  }
  EXPECT_TRUE(found);
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "pic.rtf"));
  ASSERT_EQ(saved.blocks.size(), 1u);
  const auto& runs = saved.blocks[0].paragraph.runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[1].is_picture);
  EXPECT_EQ(runs[1].picture.data, picture.picture.data);  // the PNG's own bytes
  EXPECT_EQ(runs[1].picture.width, 600);
  EXPECT_TRUE(runs[2].text == U"!");
}

// JPEG, WMF and EMF pictures (the metafiles through the program's own metafile classes) show in
// the pane; a save writes each picture's own bytes back.
TEST_F(RichTextPanelTest, JpegAndMetafilePicturesShow) {
  const auto hex = [](std::string bytes) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
      out += k[c >> 4];
      out += k[c & 15];
    }
    return out;
  };
  std::string wmf = test::ReadFile(test::Fixture("pictures/shapes.wmf"));
  if (wmf.rfind("\xd7\xcd\xc6\x9a", 0) == 0) wmf = wmf.substr(22);  // RTF holds the metafile without its placeable header
  const std::string jpeg = test::ReadFile(test::Fixture("pictures/colour.jpg"));
  const std::string emf = test::ReadFile(test::Fixture("pictures/shapes.emf"));
  test::WriteFile(work / "pictures.rtf",
                  "{\\rtf1 j{\\pict\\jpegblip " + hex(jpeg) + "}w{\\pict\\wmetafile8\\picw2000\\pich1000\\picwgoal1500\\pichgoal750 " +
                      hex(wmf) + "}e{\\pict\\emfblip " + hex(emf) + "}\\par}");
  Show("pictures.rtf");
  QTextDocument* document = rich->RichEditRtf()->document();
  std::vector<QImage> images;
  std::vector<QTextImageFormat> formats;
  for (auto it = document->firstBlock().begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    if (!f.isImageFormat()) continue;
    formats.push_back(f.toImageFormat());
    images.push_back(document->resource(QTextDocument::ImageResource, QUrl(formats.back().name())).value<QImage>());
  }
  ASSERT_EQ(images.size(), 3u);
  const QImage expected_jpeg = QImage(QString::fromStdString(test::Fixture("pictures/colour.jpg").string()));
  EXPECT_EQ(images[0].size(), expected_jpeg.size());
  EXPECT_EQ(images[0].pixelColor(1, 1), expected_jpeg.pixelColor(1, 1));
  EXPECT_DOUBLE_EQ(formats[1].width(), 100);  // 1500 twips
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_FALSE(images[i].isNull()) << i;
    bool drawn = false;  // something besides the white ground
    for (int y = 0; y < images[i].height() && !drawn; ++y) {
      for (int x = 0; x < images[i].width() && !drawn; ++x) drawn = images[i].pixelColor(x, y) != QColor(Qt::white);
    }
    EXPECT_TRUE(drawn) << i;
  }
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "pictures.rtf"));
  std::vector<rtf::PictureKind> kinds;
  for (const auto& run : saved.blocks.at(0).paragraph.runs) {
    if (run.is_picture) kinds.push_back(run.picture.kind);
  }
  EXPECT_EQ(kinds, (std::vector<rtf::PictureKind>{rtf::PictureKind::Jpeg, rtf::PictureKind::Wmf, rtf::PictureKind::Emf}));
  const auto& runs = saved.blocks.at(0).paragraph.runs;
  EXPECT_EQ(runs.at(1).picture.data, jpeg);
  // The metafiles as they were: their own bytes and words, not pixels.
  EXPECT_EQ(runs.at(3).picture.data, wmf);
  EXPECT_EQ(runs.at(3).picture.kind_parameter, 8);
  EXPECT_EQ(runs.at(3).picture.pixel_width, 2000);
  EXPECT_EQ(runs.at(3).picture.width, 1500);
  EXPECT_EQ(runs.at(5).picture.data, emf);
}

// What the reader leaves out (here a header and an object) would be lost by a save: asked first.
TEST_F(RichTextPanelTest, SaveOverSkippedContentAsksFirst) {
  const std::string original = "{\\rtf1{\\header running head}Body{\\object{\\*\\objdata 01}{\\result R}}\\par}";
  for (const bool yes : {false, true}) {
    test::WriteFile(work / "h.rtf", original);
    Show("h.rtf");
    TypeAtEnd("x");
    int asked = 0;
    rich->AskYesNo = [&](const QString&) {
      ++asked;
      return yes;
    };
    EXPECT_EQ(rich->Save3Click(), yes);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(test::ReadFile(work / "h.rtf") == original, !yes);
  }
  // Once saved, the file holds only what is shown: no more question.
  Show("h.rtf");
  TypeAtEnd("y");
  rich->AskYesNo = [](const QString&) -> bool {
    ADD_FAILURE() << "asked";
    return false;
  };
  EXPECT_TRUE(rich->Save3Click());
}

// A file another program changes while one of the save's own questions is open is not written
// over unasked either: its question comes before the write, and No keeps both.
TEST_F(RichTextPanelTest, AChangeWhileTheSaveAsksIsAskedAboutToo) {
  const std::string original = "{\\rtf1{\\header running head}Body{\\object{\\*\\objdata 01}{\\result R}}\\par}";
  for (const test::DiskChange& change : test::OtherProgramsChanges()) {
    for (const bool yes : {false, true}) {
      SCOPED_TRACE(std::string(change.what) + (yes ? ", Yes" : ", No"));
      test::WriteFile(work / "h.rtf", original);
      test::SetModificationTime(work / "h.rtf", test::kShownTime);
      Show("h.rtf");
      TypeAtEnd("x");
      QStringList asked;
      rich->AskYesNo = [&](const QString& question) {
        asked << question;
        if (asked.size() == 1) {
          change.make(work / "h.rtf");  // while the question about the parts is open
          return true;
        }
        return yes;
      };
      EXPECT_EQ(rich->Save3Click(), yes);
      EXPECT_EQ(asked.size(), 2);
      EXPECT_TRUE(asked.value(0).contains(" holds parts this panel does not keep: ")) << asked.value(0).toStdString();
      EXPECT_EQ(asked.value(1), Path("h.rtf") + change.question);
      const std::optional<std::string> now = test::BytesOf(work / "h.rtf");
      if (yes) {
        EXPECT_NE(now.value_or("").find("BodyRx"), std::string::npos) << now.value_or("(none)");
      } else {
        EXPECT_EQ(now, change.after(original));
      }
    }
  }
}

// The question before skipped parts are lost is asked where the save would write the file they
// are in, by another of its names too (a symbolic or a hard link), and not for a new file after the
// shown one went: two missing files are not one file.
TEST_F(RichTextPanelTest, SaveAsAsksAboutLostPartsOnlyWhereItWouldWriteThatFile) {
  namespace fs = std::filesystem;
  const std::string original = "{\\rtf1{\\header running head}Body{\\object{\\*\\objdata 01}{\\result R}}\\par}";
  const struct {
    const char* what;
    std::function<QString()> target;  // changes the folder, gives the name Save As is given
    bool asked;
  } cases[] = {
      {"the shown file deleted, a new file", [this] { fs::remove(work / "h.rtf"); return Path("new.rtf"); }, false},
      {"the shown file moved away, a new file",
       [this] {
         fs::rename(work / "h.rtf", work / "moved.rtf");
         return Path("new.rtf");
       },
       false},
      {"a hard link to the shown file",
       [this] {
         fs::create_hard_link(work / "h.rtf", work / "hard.rtf");
         return Path("hard.rtf");
       },
       true},
      {"a symbolic link to the shown file",
       [this] {
         fs::create_symlink(work / "h.rtf", work / "soft.rtf");
         return Path("soft.rtf");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"new.rtf", "moved.rtf", "hard.rtf", "soft.rtf"}) fs::remove(work / name);
    test::WriteFile(work / "h.rtf", original);
    Show("h.rtf");
    TypeAtEnd("x");
    const QString target = c.target();
    QStringList asked;
    rich->AskYesNo = [&](const QString& question) {
      asked << question;
      return false;
    };
    rich->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) { return target; };
    EXPECT_EQ(rich->SaveAs3Click(), !c.asked);
    if (c.asked) {
      ASSERT_EQ(asked.size(), 1);
      EXPECT_TRUE(asked[0].contains(" holds parts this panel does not keep: ")) << asked[0].toStdString();
      EXPECT_EQ(test::BytesOf(work / "h.rtf"), original);  // No keeps the file whole
    } else {
      EXPECT_TRUE(asked.isEmpty()) << asked.join("; ").toStdString();
      EXPECT_NE(test::BytesOf(work / "new.rtf").value_or("").find("BodyRx"), std::string::npos);
    }
  }
}

// Another program's change to the file since it was shown is not written over unasked, not even
// by a save of the document unedited (which writes back the bytes read): Save and Save As over
// the file ask, No keeps both the file as the other program left it and the edits; Yes writes
// them, and the next save asks no more. Save As to another file asks nothing.
TEST_F(RichTextPanelTest, SaveOverAChangeOnDiskAsksFirst) {
  const std::string shown = "{\\rtf1 Shown text\\par}";
  const auto text_of = [](const std::optional<std::string>& bytes) {
    return bytes ? rtf::PlainText(rtf::ReadRtf(*bytes)) : std::string("(none)");
  };
  for (const test::DiskChange& change : test::OtherProgramsChanges()) {
    for (const int save : {0, 1, 2}) {  // Save, Save As over the file, Save of the unedited document
      for (const bool yes : {false, true}) {
        SCOPED_TRACE(std::string(change.what) + (save == 0 ? ", Save" : save == 1 ? ", Save As" : ", unedited Save") +
                     (yes ? ", Yes" : ", No"));
        test::WriteFile(work / "n.rtf", shown);
        test::SetModificationTime(work / "n.rtf", test::kShownTime);
        Show("n.rtf");
        if (save != 2) TypeAtEnd("!");
        change.make(work / "n.rtf");
        QStringList asked;
        rich->AskYesNo = [&](const QString& question) {
          asked << question;
          return yes;
        };
        rich->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
          return Path("n.rtf");
        };
        EXPECT_EQ(save == 1 ? rich->SaveAs3Click() : rich->Save3Click(), yes);
        ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
        EXPECT_EQ(asked, QStringList{Path("n.rtf") + change.question});
        const std::string edited = save == 2 ? "Shown text\n" : "Shown text!\n";
        if (yes) {
          EXPECT_EQ(text_of(test::BytesOf(work / "n.rtf")), edited);
          EXPECT_TRUE(rich->UnsavedEditsPath().isEmpty());
          TypeAtEnd("?");
          asked.clear();
          EXPECT_TRUE(rich->Save3Click());
          EXPECT_TRUE(asked.isEmpty());
        } else {
          EXPECT_EQ(test::BytesOf(work / "n.rtf"), change.after(shown));
          EXPECT_EQ(rich->UnsavedEditsPath().isEmpty(), save == 2);
          EXPECT_EQ(rich->RichEditRtf()->toPlainText().toStdString() + "\n", edited);
        }
      }
    }
    // Save As to another file writes the edits there and leaves the changed file as it is.
    SCOPED_TRACE(std::string(change.what) + ", Save As to another file");
    std::filesystem::remove(work / "other.rtf");
    test::WriteFile(work / "n.rtf", shown);
    test::SetModificationTime(work / "n.rtf", test::kShownTime);
    Show("n.rtf");
    TypeAtEnd("!");
    change.make(work / "n.rtf");
    rich->AskYesNo = [](const QString& question) {
      ADD_FAILURE() << "asked: " << question.toStdString();
      return false;
    };
    rich->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
      return Path("other.rtf");
    };
    EXPECT_TRUE(rich->SaveAs3Click());
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    EXPECT_EQ(text_of(test::BytesOf(work / "other.rtf")), "Shown text!\n");
    EXPECT_EQ(test::BytesOf(work / "n.rtf"), change.after(shown));
  }
}

TEST_F(RichTextPanelTest, PlainTextInAnRtfFileAndFailures) {
  test::WriteFile(work / "plain.rtf", "just words\nsecond line");
  Show("plain.rtf");
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), "just words\nsecond line");
  Show("missing.rtf");
  EXPECT_EQ(form->BlankCaption(), "ErrorCode=11:Failed to open this file. No such file.");
  // A failed Save As keeps the current file and shows why.
  Show("plain.rtf");
  rich->AskSaveName = [this](const QString&, const QString&, const QString&, const QString&) {
    return Path("plain.rtf/below");
  };
  EXPECT_FALSE(rich->SaveAs3Click());
  EXPECT_EQ(form->CurrentPath(), Path("plain.rtf"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  QStringList items;
  for (QAction* action : rich->PopupMenu()->actions()) items << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items, (QStringList{"Save", "Save As...", "-", "Select All", "-", "Wrap", "-", "Print..."}));
}

// The status bar shows the file as a save left it, not as it was read: its size and date after
// Save and after Save As (over the file itself, and to another one).
TEST_F(RichTextPanelTest, StatusBarShowsTheFileAsSaved) {
  CopyFixture("pandoc/sample.rtf", "s.rtf");
  constexpr std::int64_t kOld = 1615813323;  // 2021-03-15 13:02:03
  const auto shown_as_saved = [&](const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(form->StatusPanelText(0), Path(name));
    EXPECT_EQ(form->StatusPanelText(1), QString::number(std::filesystem::file_size(work / name)) + "Bytes");
    const QString date = form->StatusPanelText(2);
    EXPECT_NE(date, "3/15/21 1:02:03 PM");
    form->ShowFileStatus(Path(name));  // as the status bar shows the file on the disk
    EXPECT_EQ(form->StatusPanelText(2), date);
  };
  test::SetModificationTime(work / "s.rtf", kOld);
  Show("s.rtf");
  const QString read_size = form->StatusPanelText(1);
  EXPECT_EQ(form->StatusPanelText(2), "3/15/21 1:02:03 PM");
  TypeAtEnd("A few more words.");
  ASSERT_TRUE(rich->Save3Click());
  ASSERT_NE(QString::number(std::filesystem::file_size(work / "s.rtf")) + "Bytes", read_size);
  shown_as_saved("s.rtf");
  for (const char* name : {"s.rtf", "copy.rtf"}) {
    test::SetModificationTime(work / "s.rtf", kOld);
    Show("s.rtf");
    TypeAtEnd("!");
    rich->AskSaveName = [&](const QString&, const QString&, const QString&, const QString&) { return Path(name); };
    ASSERT_TRUE(rich->SaveAs3Click());
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    shown_as_saved(name);
  }
}

TEST_F(RichTextPanelTest, AnotherFileAsksBeforeUnsavedRichTextGoes) {
  test::WriteFile(work / "a.rtf", "{\\rtf1 {\\b bold} words\\par}");
  test::WriteFile(work / "b.txt", "other");
  Show("a.rtf");
  TypeAtEnd("!");
  QStringList asked;
  form->AskSaveChanges = [&](const QString& path) {
    asked << path;
    return QMessageBox::Save;
  };
  Show("b.txt");
  EXPECT_EQ(asked, QStringList{Path("a.rtf")});
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "a.rtf"));
  EXPECT_EQ(rtf::PlainText(saved), "bold words!\n");
  EXPECT_TRUE(saved.blocks.at(0).paragraph.runs.at(0).format.bold);
}

// "Print..." in the pop-up prints the document as shown, titled with its path: every word of the
// fixture's own text (tables included) is in the PDF.
TEST_F(RichTextPanelTest, PrintsToPdfFromThePopupMenu) {
  KAVELIN_REQUIRE_TOOL("pdftotext");
  KAVELIN_REQUIRE_TOOL("pdfinfo");
  std::filesystem::copy_file(test::Fixture("rtf/nested_table.rtf"), work / "doc.rtf");
  Show("doc.rtf");
  ASSERT_EQ(form->FrontPanel(), rich->Panel());
  const std::string pdf = (work / "doc.pdf").string();
  rich->AskPrint = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  QAction* print = nullptr;
  for (QAction* action : rich->PopupMenu()->actions()) {
    if (action->text() == "Print...") print = action;
  }
  ASSERT_NE(print, nullptr);
  print->trigger();
  const auto out = test::RunTool({"pdftotext", pdf, "-"});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  // (pdftotext joins a word broken at its hyphen without the hyphen.)
  // (Nor does it tell a word that a narrow cell breaks from two words: blanks are left out.)
  const QString printed = QString::fromStdString(out.output).remove(QRegularExpression("[\\s-]"));
  const QString expected = QString::fromStdString(test::ReadFile(test::Fixture("rtf/nested_table.txt")));
  for (const QString& word : QString(expected).replace('|', ' ').split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    EXPECT_TRUE(printed.contains(QString(word).remove('-'))) << word.toStdString();
  }
  const auto info = test::RunTool({"pdfinfo", pdf});
  EXPECT_NE(info.output.find((work / "doc.rtf").string()), std::string::npos) << info.output;
}

// What a save must keep of a document, gathered from its model: the text (without blanks: the
// pane fills short table rows with empty cells), each table's rows, each picture's kind, words
// and bytes, and each field's instruction with the text of its result.
struct Kept {
  QString text;
  std::vector<std::size_t> table_rows;
  std::vector<rtf::Picture> pictures;
  std::vector<std::pair<std::string, std::u32string>> fields;
  bool operator==(const Kept&) const = default;
};

void Gather(const rtf::Document& d, const rtf::BlockList& blocks, Kept& kept) {
  for (const rtf::Block& block : blocks) {
    for (const rtf::Run& run : block.paragraph.runs) {
      if (run.is_picture) kept.pictures.push_back(run.picture);
      if (run.format.field < 0) continue;
      const std::string& instruction = d.fields.at(static_cast<std::size_t>(run.format.field));
      if (kept.fields.empty() || kept.fields.back().first != instruction || run.is_picture) {
        kept.fields.emplace_back(instruction, U"");
      }
      kept.fields.back().second += run.text;
    }
    if (!block.IsTable()) continue;
    kept.table_rows.push_back(block.table.front().rows.size());
    for (const rtf::Row& row : block.table.front().rows) {
      for (const rtf::Cell& cell : row.cells) Gather(d, cell.blocks, kept);
    }
  }
}

Kept KeptOf(const std::string& rtf_bytes) {
  const rtf::Document d = rtf::ReadRtf(rtf_bytes);
  Kept kept;
  kept.text = QString::fromStdString(rtf::PlainText(d)).remove(QRegularExpression(QStringLiteral("\\s")));
  Gather(d, d.blocks, kept);
  return kept;
}

// A save without edits keeps every file's text, tables, pictures and links (read back with our
// reader and compared), and so does one after an edit, which goes through the pane; the
// paragraphs' indents too (LibreOffice's list levels).
TEST_F(RichTextPanelTest, SaveWithoutEditsLosesNothing) {
  for (const char* name : {"hello.rtf", "french.rtf", "nbsp.rtf", "specialchars.rtf", "hyperlink.rtf", "unicode.rtf",
                           "ansicpg1250.rtf", "issue_28.rtf", "encoding.rtf", "nested_table.rtf",
                           "TX_RTF32_18.0.541.501.rtf", "minimal_table.rtf", "pandoc/sample.rtf", "office/word.rtf", "office/libreoffice.rtf"}) {
    SCOPED_TRACE(name);
    CopyFixture(name, "keep.rtf");
    const std::string original = test::ReadFile(work / "keep.rtf");
    Show("keep.rtf");
    rich->AskYesNo = [](const QString&) { return true; };  // (files whose headers or notes are left out)
    ASSERT_TRUE(rich->Save3Click());
    const std::string saved = test::ReadFile(work / "keep.rtf");
    const Kept before = KeptOf(original), after = KeptOf(saved);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.table_rows, before.table_rows);
    EXPECT_TRUE(after.pictures == before.pictures) << after.pictures.size() << " pictures, " << before.pictures.size()
                                                   << " before";
    EXPECT_TRUE(after.fields == before.fields) << after.fields.size() << " fields, " << before.fields.size() << " before";
    TypeAtEnd("!");
    ASSERT_TRUE(rich->Save3Click());
    const Kept edited = KeptOf(test::ReadFile(work / "keep.rtf"));
    EXPECT_EQ(edited.text, before.text + "!");
    EXPECT_EQ(edited.table_rows, before.table_rows);
    EXPECT_TRUE(edited.pictures == before.pictures);
    const auto instructions = [](const Kept& kept) {  // (a "!" typed after a link is the link's)
      std::vector<std::string> all;
      for (const auto& field : kept.fields) all.push_back(field.first);
      return all;
    };
    EXPECT_EQ(instructions(edited), instructions(before));
  }
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "keep.rtf"));  // LibreOffice's, saved
  EXPECT_EQ(saved.fields.size(), 2u);
  std::map<std::string, int> indents;
  for (const rtf::Block& block : saved.blocks) {
    std::string text;
    for (const rtf::Run& run : block.paragraph.runs) text += QString::fromStdU32String(run.text).toStdString();
    if (const std::size_t start = text.find_first_not_of(" \t\u2022\u2013"); start != std::string::npos) {
      indents[text.substr(start)] = block.paragraph.format->left;
    }
  }
  EXPECT_EQ(indents["first item"], 720);
  EXPECT_EQ(indents["nested item one"], 1440);
}

// unrtf's text of a file (the document's information included) as its letters and digits, and
// the page breaks of its HTML: what an independent reader sees of a save.
std::pair<QString, int> UnrtfSees(const std::filesystem::path& file) {
  QString text = QString::fromStdString(test::RunTool({"unrtf", "--text", file.string()}, file.parent_path()).output);
  QStringList kept;
  for (const QString& line : text.split('\n')) {
    // (Not its banner, nor its notes on the font table, which our writer writes whole.)
    if (!line.contains("Translation from RTF") && !line.contains("font table contains") && !line.contains("invalid font")) {
      kept << line;
    }
  }
  const QString html = QString::fromStdString(test::RunTool({"unrtf", "--html", file.string()}, file.parent_path()).output);
  return {kept.join(' ').remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]"))), static_cast<int>(html.count("<hr>"))};
}

// A save of Word's and LibreOffice's files (shapes, fields, the document's information, page
// breaks, A4 pages) keeps what unrtf sees, and the page. Unedited, it writes the file back as it
// was and asks nothing; edited, it asks first, naming the lists and styles it drops.
TEST_F(RichTextPanelTest, SaveWithoutEditsOfOfficeFilesKeepsWhatOtherReadersSee) {
  KAVELIN_REQUIRE_TOOL("unrtf");
  for (const char* name : {"office/word.rtf", "office/libreoffice.rtf"}) {
    SCOPED_TRACE(name);
    CopyFixture(name, "office.rtf");
    const std::filesystem::path original = work / "original" / "office.rtf";
    std::filesystem::create_directories(original.parent_path());
    std::filesystem::copy_file(work / "office.rtf", original, std::filesystem::copy_options::overwrite_existing);
    Show("office.rtf");
    questions.clear();
    ASSERT_TRUE(rich->Save3Click());
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(test::ReadFile(work / "office.rtf"), test::ReadFile(original));
    TypeAtEnd("!");
    ASSERT_TRUE(rich->Save3Click());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.front().contains("lists, styles")) << questions.front().toStdString();
    const auto before = UnrtfSees(original), after = UnrtfSees(work / "office.rtf");
    EXPECT_EQ(after.first.toStdString(), before.first.toStdString());
    EXPECT_EQ(after.second, before.second);
    const std::string saved = test::ReadFile(work / "office.rtf");
    EXPECT_NE(saved.find(std::string_view(name) == "office/word.rtf" ? "\\paperw11906\\paperh16838" : "\\paperh15840\\paperw12240"),
              std::string::npos);
    // Saved once, the file holds what the panel keeps: no more question.
    Show("office.rtf");
    questions.clear();
    TypeAtEnd("!");
    ASSERT_TRUE(rich->Save3Click());
    EXPECT_TRUE(questions.isEmpty());
  }
}

// Fonts that are not installed show in a font of their class (not in the pane's monospaced one),
// and Symbol's characters as the Unicode characters they are.
TEST_F(RichTextPanelTest, FontsShowInTheirClassAndSymbolsAsUnicode) {
  test::WriteFile(work / "fonts.rtf",
                  "{\\rtf1{\\fonttbl{\\f0\\fswiss Zzz Missing Sans;}{\\f1\\froman Zzz Missing Serif;}"
                  "{\\f2\\fmodern Zzz Missing Mono;}{\\f3\\froman\\fcharset2 Symbol;}}"
                  "\\f0 sans\\par\\f1 serif\\par\\f2 mono\\par{\\f3\\u61623\\'b7}{\\f3 a}\\par}");
  // The pane's font, as a desktop gives it (offscreen, Qt's is of no fixed pitch).
  QFont mono(QStringLiteral("monospace"), 10);
  mono.setStyleHint(QFont::TypeWriter);
  rich->RichEditRtf()->document()->setDefaultFont(mono);
  Show("fonts.rtf");
  QTextDocument* document = rich->RichEditRtf()->document();
  // The font each paragraph's text is drawn in: its format's, over the pane's. What shows its pitch
  // is the glyphs themselves ("i" as wide as "W"): fontconfig's fonts do not all declare it.
  // A symbol font may have neither letter, so only the three text paragraphs are weighed.
  std::vector<bool> fixed;
  std::vector<QRawFont> fonts;
  for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
    const QFont font = block.begin().fragment().charFormat().font().resolve(document->defaultFont());
    fonts.push_back(QRawFont::fromFont(font));
    if (fonts.size() > 3) continue;
    const QList<quint32> glyphs = fonts.back().glyphIndexesForString(QStringLiteral("iW"));
    ASSERT_EQ(glyphs.size(), 2);
    ASSERT_NE(glyphs[0], 0u) << fonts.back().familyName().toStdString();
    const QList<QPointF> advances = fonts.back().advancesForGlyphIndexes(glyphs);
    fixed.push_back(advances[0].x() == advances[1].x());
  }
  EXPECT_EQ(fixed, (std::vector<bool>{false, false, true}));
  ASSERT_EQ(fonts.size(), 4u);
  EXPECT_EQ(document->lastBlock().text(), QStringLiteral("\u2022\u03b1"));
  // Drawn with glyphs of their own.
  for (const char32_t c : {U'\u2022', U'\u03b1'}) EXPECT_TRUE(fonts[3].supportsCharacter(c)) << fonts[3].familyName().toStdString();
  // Saved back in Symbol.
  TypeAtEnd(" ");
  ASSERT_TRUE(rich->Save3Click());
  const std::string saved = test::ReadFile(work / "fonts.rtf");
  EXPECT_NE(saved.find("\\'b7a"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\\froman\\fcharset2 Symbol;"), std::string::npos) << saved;
}

// Right after opening, there is nothing to undo: Undo keeps the loaded text, and a save then
// writes all of it.
TEST_F(RichTextPanelTest, UndoRightAfterOpeningKeepsTheText) {
  CopyFixture("pandoc/sample.rtf", "u.rtf");
  Show("u.rtf");
  const QString loaded = rich->RichEditRtf()->toPlainText();
  ASSERT_FALSE(loaded.isEmpty());
  EXPECT_FALSE(rich->RichEditRtf()->document()->isUndoAvailable());
  rich->UndoButton()->trigger();
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), loaded);
  EXPECT_TRUE(rich->UnsavedEditsPath().isEmpty());
  // An edit is undone, and only it.
  TypeAtEnd("xy");
  EXPECT_TRUE(rich->RichEditRtf()->document()->isUndoAvailable());
  rich->UndoButton()->trigger();
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), loaded);
  rich->UndoButton()->trigger();
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), loaded);
  rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
  ASSERT_TRUE(rich->Save3Click());
  EXPECT_EQ(KeptOf(test::ReadFile(work / "u.rtf")), KeptOf(test::ReadFile(test::Fixture("rtf/pandoc/sample.rtf"))));
}

// Pictures the pane cannot draw (kinds Qt has no reader for, damaged bytes) show as a placeholder
// and are written back as they were, without a question.
TEST_F(RichTextPanelTest, PicturesThePaneCannotDrawAreKept) {
  const std::string rtf =
      "{\\rtf1 a{\\pict\\macpict\\picw10\\pich10\\picwgoal150\\pichgoal150 0011aabb}"
      "b{\\pict\\wbitmap0\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2\\picw16\\pich2 ffff0000}"
      "c{\\pict\\pmmetafile8\\picw10\\pich10 010203}"
      "d{\\pict\\pngblip 89504e470d0a1a0a00}e\\par}";
  test::WriteFile(work / "odd.rtf", rtf);
  Show("odd.rtf");
  int placeholders = 0;
  for (auto it = rich->RichEditRtf()->document()->firstBlock().begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    placeholders += f.isImageFormat() && f.toImageFormat().name() == "rtfpicture:placeholder";
  }
  EXPECT_EQ(placeholders, 4);
  EXPECT_DOUBLE_EQ(rich->RichEditRtf()->document()->firstBlock().begin().fragment().charFormat().toImageFormat().width(), 0);
  rich->AskYesNo = [](const QString&) -> bool {
    ADD_FAILURE() << "asked";
    return false;
  };
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const Kept after = KeptOf(test::ReadFile(work / "odd.rtf"));
  EXPECT_TRUE(after.pictures == KeptOf(rtf).pictures);
  EXPECT_EQ(after.text, "abcde!");
}

// Paragraphs whose formats share a tab list share what the pane makes of it too (Qt holds 64
// stops in 2 KB a format).
TEST_F(RichTextPanelTest, FormatsOfOneTabListShareItInThePane) {
  std::string rtf = "{\\rtf1 \\pard";
  for (int i = 1; i <= 64; ++i) rtf += "\\tx" + std::to_string(i * 150);
  for (int i = 0; i < 300; ++i) rtf += "\\li" + std::to_string(i * 15) + " a\\tab b\\par";
  test::WriteFile(work / "tabs.rtf", rtf + "}");
  Show("tabs.rtf");
  std::set<const void*> lists;
  std::set<int> formats;
  for (QTextBlock block = rich->RichEditRtf()->document()->begin(); block.isValid(); block = block.next()) {
    if (block.text().isEmpty()) continue;
    const QTextBlockFormat f = block.blockFormat();
    ASSERT_EQ(f.tabPositions().size(), 64);
    EXPECT_EQ(f.tabPositions()[1].position, 20);
    lists.insert(f.property(QTextFormat::TabPositions).toList().constData());
    formats.insert(block.blockFormatIndex());
  }
  EXPECT_EQ(formats.size(), 300u);
  EXPECT_EQ(lists.size(), 1u);
}

// A grey PNG, as hexadecimal digits.
std::string GreyPngHex(int width, int height) {
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(QColor(90, 90, 90));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toHex().toStdString();
}

// The pictures of a document in the pane: the size of each one's image, and its resource name.
std::vector<std::pair<QSize, QString>> PanePictures(QTextDocument& document) {
  std::vector<std::pair<QSize, QString>> pictures;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isImageFormat()) continue;
      const QString name = f.toImageFormat().name();
      pictures.emplace_back(document.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().size(), name);
    }
  }
  return pictures;
}

// Pictures share a pixel budget per document: past it they show as a placeholder (their bytes
// kept for a save); a picture is held at the size it is shown at, not larger.
TEST_F(RichTextPanelTest, PicturesShareABudgetAndAreHeldAtTheirShownSize) {
  // 6000 x 6000 is over half the budget: a second one of that size does not fit.
  const std::string big = GreyPngHex(6000, 6000), small = GreyPngHex(400, 400);
  test::WriteFile(work / "big.rtf", "{\\rtf1 {\\pict\\pngblip " + big + "}{\\pict\\pngblip " + big +
                                        "}{\\pict\\pngblip\\picwgoal1500\\pichgoal750 " + small + "}\\par}");
  Show("big.rtf");
  const auto pictures = PanePictures(*rich->RichEditRtf()->document());
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].first, QSize(6000, 6000));
  EXPECT_EQ(pictures[1].second, "rtfpicture:placeholder");
  EXPECT_EQ(pictures[2].first, QSize(100, 50));  // its goal size: what is shown
  quint64 total = 0;
  for (const auto& [size, name] : pictures) total += static_cast<quint64>(size.width()) * size.height();
  EXPECT_LE(total, kPictureBudgetPixels);
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const Kept saved = KeptOf(test::ReadFile(work / "big.rtf"));
  ASSERT_EQ(saved.pictures.size(), 3u);
  EXPECT_EQ(QByteArray::fromStdString(saved.pictures[0].data).toHex().toStdString(), big);
  EXPECT_EQ(QByteArray::fromStdString(saved.pictures[1].data).toHex().toStdString(), big);
  EXPECT_EQ(QByteArray::fromStdString(saved.pictures[2].data).toHex().toStdString(), small);
}

// A PNG is decoded at the size it is shown at, never whole (a decoder that may not allocate the
// picture at its own size still shows it; four of 14,000 x 14,000 took 1.3 GB), a side without a
// goal at its own; the budget counts what a decoder holds besides the shown pixels while it
// decodes (a BMP whole), and a save keeps every picture's own bytes.
TEST_F(RichTextPanelTest, PicturesAreDecodedAtTheSizeTheyAreShownAt) {
  // A 1-bit DIB, white.
  const auto dib_hex = [](int width, int height) {
    const int stride = (width + 31) / 32 * 4;
    QByteArray dib(40 + 8 + stride * height, '\xff');
    const auto put = [&](int at, quint32 v, int bytes) {
      for (int i = 0; i < bytes; ++i) dib[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(0, 40, 4), put(4, static_cast<quint32>(width), 4), put(8, static_cast<quint32>(height), 4), put(12, 1, 2);
    put(14, 1, 2), put(16, 0, 4), put(20, 0, 4), put(24, 0, 8), put(32, 2, 4), put(36, 0, 4);
    put(40, 0, 4), put(44, 0xFFFFFF, 4);  // black, white
    return dib.toHex().toStdString();
  };
  LimitImageReaderAllocation();
  const int limit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(8);  // megabytes: far less than a 4000 x 4000 picture
  const std::string tall = GreyPngHex(4000, 4000);
  test::WriteFile(work / "shown.rtf", "{\\rtf1 {\\pict\\pngblip\\picwgoal300\\pichgoal300 " + tall +
                                          "}{\\pict\\pngblip\\picwgoal300 " + tall + "}\\par}");
  Show("shown.rtf");
  QImageReader::setAllocationLimit(limit);
  auto pictures = PanePictures(*rich->RichEditRtf()->document());
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].first, QSize(20, 20));
  EXPECT_EQ(pictures[1].first, QSize(20, 4000));
  const QImage image = rich->RichEditRtf()->document()->resource(QTextDocument::ImageResource, QUrl(pictures[0].second)).value<QImage>();
  EXPECT_EQ(image.pixelColor(10, 10), QColor(90, 90, 90));

  // 6000 x 6000 whole, then a DIB and a PNG as large shown small: the DIB is decoded whole, more
  // than the budget has left; the PNG a row at a time.
  const std::string big = GreyPngHex(6000, 6000), dib = dib_hex(6000, 6000);
  const std::string rtf = "{\\rtf1 {\\pict\\pngblip " + big + "}{\\pict\\dibitmap0\\picwgoal300\\pichgoal300 " + dib +
                          "}{\\pict\\pngblip\\picwgoal300\\pichgoal300 " + big + "}\\par}";
  test::WriteFile(work / "budget.rtf", rtf);
  Show("budget.rtf");
  pictures = PanePictures(*rich->RichEditRtf()->document());
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].first, QSize(6000, 6000));
  EXPECT_EQ(pictures[1].second, "rtfpicture:placeholder");
  EXPECT_EQ(pictures[2].first, QSize(20, 20));
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const Kept saved = KeptOf(test::ReadFile(work / "budget.rtf"));
  EXPECT_TRUE(saved.pictures == KeptOf(rtf).pictures);
}

// The pictures of a document's first paragraph, as the pane holds them.
std::vector<QImage> FirstParagraphImages(QTextDocument* document) {
  std::vector<QImage> images;
  for (auto it = document->firstBlock().begin(); !it.atEnd(); ++it) {
    const QTextCharFormat f = it.fragment().charFormat();
    if (f.isImageFormat()) {
      images.push_back(document->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())).value<QImage>());
    }
  }
  return images;
}

// A metafile is drawn at the size it is shown at (its goal size), not at its frame's; one whose
// frame is beyond the pixel cap shows as a placeholder, as a picture that large does.
TEST_F(RichTextPanelTest, MetafilesAreDrawnAtTheirShownSize) {
  std::string emf = test::ReadFile(test::Fixture("pictures/shapes.emf"));
  std::string huge = emf;
  // The frame (at 24, in hundredths of a millimetre) 100 metres square: 377953 pixels a side.
  for (int i = 0; i < 4; ++i) {
    const qint32 v = i < 2 ? 0 : 10000000;
    std::memcpy(huge.data() + 24 + 4 * i, &v, 4);
  }
  const auto hex = [](const std::string& b) { return QByteArray::fromStdString(b).toHex().toStdString(); };
  test::WriteFile(work / "m.rtf", "{\\rtf1 {\\pict\\emfblip\\picwgoal600\\pichgoal300 " + hex(emf) + "}{\\pict\\emfblip " +
                                      hex(huge) + "}{\\pict\\emfblip\\picwgoal600\\pichgoal300 " + hex(huge) + "}\\par}");
  Show("m.rtf");
  const std::vector<QImage> images = FirstParagraphImages(rich->RichEditRtf()->document());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].size(), QSize(40, 20));
  EXPECT_EQ(images[1].size(), QSize(32, 32));  // the placeholder
  EXPECT_EQ(images[2].size(), QSize(32, 32));
}

// The metafiles of one document draw within a budget of records, as its pictures do within one
// of pixels (an EMF's records count ten times, as they cost ten times a WMF's to draw): past it
// a metafile shows as a placeholder. Two WMFs of 700,000 records take 1.4 million of the two
// million; an EMF of 70,000 records, within its own bound, no longer fits.
TEST_F(RichTextPanelTest, MetafilesShareARecordBudget) {
  std::string wmf;
  auto word = [](std::string& d, quint16 w) { d.push_back(static_cast<char>(w & 0xFF)), d.push_back(static_cast<char>(w >> 8)); };
  for (quint16 w : {1, 9, 0x300, 0, 0, 0, 0, 0, 0}) word(wmf, w);              // memory, 9 words
  for (quint16 w : {5, 0, 0x020C, 100, 100}) word(wmf, w);                     // SetWindowExt
  for (int i = 0; i < 700000 - 1; ++i) {
    for (quint16 w : {5, 0, 0x0214, 10, 10}) word(wmf, w);                     // MoveTo
  }
  for (quint16 w : {3, 0, 0}) word(wmf, w);                                    // the end
  std::string emf = test::ReadFile(test::Fixture("pictures/shapes.emf"));
  quint32 header = 0;
  std::memcpy(&header, emf.data() + 4, 4);
  const std::string end = emf.substr(emf.size() - 20);
  emf.resize(header);
  const std::string pixel("\x0f\0\0\0\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);  // EMR_SETPIXELV
  for (int i = 0; i < 70000 - 2; ++i) emf += pixel;
  emf += end;
  const auto hex = [](const std::string& b) { return QByteArray::fromStdString(b).toHex().toStdString(); };
  test::WriteFile(work / "m.rtf", "{\\rtf1 {\\pict\\wmetafile8\\picwgoal600\\pichgoal600 " + hex(wmf) +
                                      "}{\\pict\\wmetafile8\\picwgoal600\\pichgoal600 " + hex(wmf) +
                                      "}{\\pict\\emfblip\\picwgoal600\\pichgoal300 " + hex(emf) + "}\\par}");
  Show("m.rtf");
  const std::vector<QImage> images = FirstParagraphImages(rich->RichEditRtf()->document());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].size(), QSize(40, 40));
  EXPECT_EQ(images[1].size(), QSize(40, 40));
  EXPECT_EQ(images[2].size(), QSize(32, 32));  // the placeholder
}

// A hyperlink shows as a link to its address, and a save writes the field back.
TEST_F(RichTextPanelTest, HyperlinksShowAndSurviveASave) {
  CopyFixture("hyperlink.rtf", "link.rtf");
  Show("link.rtf");
  QString href;
  for (auto it = rich->RichEditRtf()->document()->firstBlock().begin(); !it.atEnd(); ++it) {
    if (it.fragment().charFormat().isAnchor()) href = it.fragment().charFormat().anchorHref();
  }
  EXPECT_EQ(href, "https://google.com");
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "link.rtf"));
  EXPECT_EQ(saved.fields, std::vector<std::string>{"HYPERLINK \"https://google.com\""});
  EXPECT_EQ(KeptOf(test::ReadFile(work / "link.rtf")).fields,
            (std::vector<std::pair<std::string, std::u32string>>{{"HYPERLINK \"https://google.com\"", U"google.com!"}}));
}

// Text typed into an empty paragraph takes that paragraph's own font and size (its mark's), and
// is saved with them.
TEST_F(RichTextPanelTest, TypedTextTakesTheParagraphsFont) {
  test::WriteFile(work / "f.rtf",
                  "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 DejaVu Sans;}{\\f1 DejaVu Serif;}}\\f1\\fs20 words\\par\\par}");
  Show("f.rtf");
  TypeAtEnd("typed");
  EXPECT_EQ(rich->RichEditRtf()->currentCharFormat().fontFamilies().toStringList(), QStringList{"DejaVu Serif"});
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "f.rtf"));
  ASSERT_EQ(saved.blocks.size(), 2u);
  const rtf::Run& typed = saved.blocks[1].paragraph.runs.at(0);
  EXPECT_TRUE(typed.text == U"typed");
  ASSERT_GE(typed.format.font, 0);
  EXPECT_EQ(saved.fonts.at(static_cast<std::size_t>(typed.format.font)).name, "DejaVu Serif");
  EXPECT_EQ(typed.format.half_points, 20);
}

// A large document is read and filled on a worker: the event loop runs while it comes in, a
// file asked for meanwhile replaces it, and a finished load has every paragraph.
TEST_F(RichTextPanelTest, LargeDocumentLoadsWithoutFreezingTheWindow) {
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 90000; ++i) rtf += "\\pard\\li" + std::to_string(i % 7 * 100) + " paragraph " + std::to_string(i) + "\\par\n";
  rtf += "}";
  test::WriteFile(work / "large.rtf", rtf);
  test::WriteFile(work / "small.rtf", "{\\rtf1 small\\par}");
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  form->GoToFile(Path("large.rtf"));
  EXPECT_TRUE(rich->Loading());
  EXPECT_TRUE(rich->RichEditRtf()->isReadOnly());
  ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }, 120000));
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(rich->RichEditRtf()->document()->blockCount(), 90000);
  EXPECT_TRUE(rich->RichEditRtf()->document()->lastBlock().text() == "paragraph 89999");
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(rich->RichEditRtf()->isReadOnly());
  EXPECT_EQ(form->ShownPanel(), 12);
  EXPECT_TRUE(rich->UnsavedEditsPath().isEmpty());
  form->GoToFile(Path("large.rtf"));
  QTest::qWait(50);
  Show("small.rtf");
  QTest::qWait(100);
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), "small");
  EXPECT_EQ(form->StatusPanelText(0), Path("small.rtf"));
}

// A document longer than the pane can lay out (Qt's layout stands still for minutes past some
// millions of pixels) shows its start, says so, and a save writes the rest after the pane's part,
// a table cut at the limit whole again.
TEST_F(RichTextPanelTest, DocumentTooLongForThePaneKeepsItsRestOnSave) {
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 60000; ++i) rtf += "p" + std::to_string(i) + "\\par\n";
  for (int i = 0; i < 60000; ++i) rtf += "\\trowd\\cellx2000\\pard\\intbl r" + std::to_string(i) + "\\cell\\row\n";
  for (int i = 0; i < 10; ++i) rtf += "\\pard tail" + std::to_string(i) + "\\par\n";
  rtf += "}";
  test::WriteFile(work / "long.rtf", rtf);
  Show("long.rtf");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains("longer than the pane can show")) << messages[0].text.toStdString();
  const QString shown = rich->RichEditRtf()->toPlainText();
  EXPECT_TRUE(shown.contains("p59999"));
  EXPECT_TRUE(shown.contains("r0"));
  EXPECT_FALSE(shown.contains("tail0"));
  const auto frames = rich->RichEditRtf()->document()->rootFrame()->childFrames();
  ASSERT_EQ(frames.size(), 1);
  const int rows = qobject_cast<QTextTable*>(frames.front())->rows();
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 60000);
  rich->AskYesNo = [](const QString&) -> bool {
    ADD_FAILURE() << "asked";
    return false;
  };
  rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "long.rtf"));
  ASSERT_EQ(saved.blocks.size(), 60000u + 1 + 10);
  ASSERT_TRUE(saved.blocks[60000].IsTable());
  EXPECT_EQ(saved.blocks[60000].table.front().rows.size(), 60000u);
  EXPECT_EQ(rtf::PlainText(saved), rtf::PlainText(rtf::ReadRtf(rtf)));
}

// A document whose model passes the reader's bound (here a paragraph longer than the pane can
// ever lay out) shows what was read with a word that it is not all, and a save over it asks first,
// naming what it would drop; answered No, the file stays as it was.
TEST_F(RichTextPanelTest, ADocumentPastTheReadersBoundSaysSoAndItsSaveAsksFirst) {
  const std::string rtf = "{\\rtf1\\ansi " + std::string(rtf::kMaxParagraphCharacters + 200000, 'q') + "\\par after\\par}";
  test::WriteFile(work / "huge.rtf", rtf);
  Show("huge.rtf");
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].text.contains("too large for this panel to hold whole")) << messages[0].text.toStdString();
  EXPECT_FALSE(rich->RichEditRtf()->toPlainText().contains("after"));
  TypeAtEnd("x");
  questions.clear();
  rich->AskYesNo = [this](const QString& text) {
    questions.push_back(text);
    return false;
  };
  EXPECT_FALSE(rich->Save3Click());
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains("the document's end")) << questions[0].toStdString();
  EXPECT_EQ(test::ReadFile(work / "huge.rtf"), rtf);
}

// A paragraph too long for Qt to lay out at once (one of 100,000 characters in 50,000 runs held
// the window for 16 s) goes into the pane as several short ones; a save writes it back as the one
// paragraph it was, and a Return typed into it still makes two.
TEST_F(RichTextPanelTest, LongParagraphsAreShownInPiecesAndSavedWhole) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Sans;}{\\f1 DejaVu Serif;}}\\pard\\fi400\\sa200 ";
  for (int i = 0; i < 20000; ++i) rtf += (i % 2 ? "\\f1 " : "\\f0 ") + std::to_string(i) + " ";
  rtf += std::string(30000, 'w') + "\\par\\pard short\\par}";
  test::WriteFile(work / "long.rtf", rtf);
  const rtf::Document read = rtf::ReadRtf(rtf);
  ASSERT_EQ(read.blocks.size(), 2u);
  Show("long.rtf");
  QTextDocument* document = rich->RichEditRtf()->document();
  EXPECT_GT(document->blockCount(), 10);
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    EXPECT_LE(block.length(), 4097) << block.blockNumber();
    EXPECT_LE(block.textFormats().size(), 256) << block.blockNumber();
  }
  EXPECT_TRUE(document->lastBlock().text() == "short");
  rich->AskYesNo = [](const QString&) -> bool {
    ADD_FAILURE() << "asked";
    return false;
  };
  rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "long.rtf"));
  ASSERT_EQ(saved.blocks.size(), 2u);
  EXPECT_EQ(rtf::PlainText(saved), rtf::PlainText(read));
  EXPECT_EQ(saved.blocks[0].paragraph.runs.size(), read.blocks[0].paragraph.runs.size());
  EXPECT_EQ(saved.blocks[0].paragraph.format->first, 400);
  EXPECT_EQ(saved.blocks[0].paragraph.format->space_after, 200);
  // A Return typed in the middle of a later piece parts the paragraph there, and only there.
  Show("long.rtf");
  const QTextBlock middle = rich->RichEditRtf()->document()->findBlockByNumber(5);
  QTextCursor at(middle);
  at.movePosition(QTextCursor::EndOfBlock);
  at.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, 3);
  rich->RichEditRtf()->setTextCursor(at);
  qsizetype parted_at = 0;  // the characters before the Return
  for (QTextBlock block = rich->RichEditRtf()->document()->begin(); block != middle; block = block.next()) {
    parted_at += block.text().size();
  }
  parted_at += middle.text().size() - 3;
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(rich->RichEditRtf(), &enter);
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document parted = rtf::ReadRtf(test::ReadFile(work / "long.rtf"));
  ASSERT_EQ(parted.blocks.size(), 3u);
  const auto lines = [](const rtf::Document& d) { return QString::fromStdString(rtf::PlainText(d)).split('\n'); };
  const QStringList before = lines(read), after = lines(parted);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(after[0] + after[1] == before[0]);
  EXPECT_EQ(after[0].size(), parted_at);
  EXPECT_TRUE(after[2] == before[1]);
}

// An RTF table of `rows` x `columns` one-word cells, between two paragraphs.
std::string TableRtf(int rows, int columns) {
  std::string rtf = "{\\rtf1\\ansi \\pard before\\par\n";
  std::string row_definition = "\\trowd";
  for (int c = 1; c <= columns; ++c) row_definition += "\\cellx" + std::to_string(c * 600);
  for (int r = 0; r < rows; ++r) {
    rtf += row_definition + "\\pard\\intbl ";
    for (int c = 0; c < columns; ++c) rtf += "r" + std::to_string(r) + "c" + std::to_string(c) + "\\cell ";
    rtf += "\\row\n";
  }
  return rtf + "\\pard after\\par}";
}

// The tables in the pane: their cells, and the text of each table's first cell.
struct PaneTables {
  int cells = 0;
  QStringList first_cells;
};

PaneTables TablesIn(const QTextDocument& document) {
  PaneTables tables;
  for (QTextFrame* frame : document.rootFrame()->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
      tables.cells += table->rows() * table->columns();
      QTextCursor first = table->cellAt(0, 0).firstCursorPosition();
      first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      tables.first_cells.append(first.selectedText());
    }
  }
  return tables;
}

// Qt lays out a table whole, at some tens of microseconds a cell (one of 150 x 150 cells held the
// window for 16 s): the pane holds as many cells as kMaxShownCells allow, wide tables and long
// ones alike, and the rest of the document in further parts; a save without edits writes every
// cell.
TEST_F(RichTextPanelTest, LargeTablesShowWithinTheCellBoundAndSaveWhole) {
  for (const auto& [rows, columns] : {std::pair{120, 120}, std::pair{2000, 10}, std::pair{20000, 1}}) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
    messages.clear();
    const std::string rtf = TableRtf(rows, columns);
    test::WriteFile(work / "table.rtf", rtf);
    Show("table.rtf");
    const PaneTables shown = TablesIn(*rich->RichEditRtf()->document());
    ASSERT_EQ(shown.first_cells.size(), 1);
    EXPECT_TRUE(shown.first_cells[0] == "r0c0");
    EXPECT_GE(shown.cells, columns);
    EXPECT_LE(shown.cells, kMaxShownCells);
    EXPECT_GT(rich->PartCount(), 1);
    EXPECT_EQ(rich->PartShown(), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("in %1 parts").arg(rich->PartCount())))
        << messages[0].text.toStdString();
    rich->AskYesNo = [](const QString&) -> bool {
      ADD_FAILURE() << "asked";
      return false;
    };
    rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
    ASSERT_TRUE(rich->Save3Click());
    const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "table.rtf"));
    ASSERT_EQ(saved.blocks.size(), 3u);
    ASSERT_TRUE(saved.blocks[1].IsTable());
    ASSERT_EQ(saved.blocks[1].table.front().rows.size(), static_cast<std::size_t>(rows));
    for (const rtf::Row& row : saved.blocks[1].table.front().rows) {
      ASSERT_EQ(row.cells.size(), static_cast<std::size_t>(columns));
    }
    EXPECT_EQ(rtf::PlainText(saved), rtf::PlainText(rtf::ReadRtf(rtf)));
  }
}

// A table row that costs more than the pane can lay out at all (one of 20,000 cells held the window
// for 2.5 s), wide or holding a large table, is a part of its own: the pane shows a notice in its
// place and takes no typing there, and a save writes the row as it was.
TEST_F(RichTextPanelTest, ARowTooLargeForThePaneIsWithheldAndSavedWhole) {
  std::string wide = "\\trowd";
  for (int c = 1; c <= 6000; ++c) wide += "\\cellx" + std::to_string(c * 20);
  wide += "\\pard\\intbl ";
  for (int c = 0; c < 6000; ++c) wide += "w" + std::to_string(c) + "\\cell ";
  wide += "\\row\n";
  std::string nested = "\\pard\\intbl ";
  for (int r = 0; r < 100; ++r) {
    nested += "\\pard\\intbl\\itap2 ";
    for (int c = 0; c < 60; ++c) nested += "n" + std::to_string(r) + "_" + std::to_string(c) + "\\nestcell ";
    nested += "{\\*\\nesttableprops\\trowd";
    for (int c = 1; c <= 60; ++c) nested += "\\cellx" + std::to_string(c * 100);
    nested += "\\nestrow}\n";
  }
  nested += "\\pard\\intbl\\itap1 \\cell\\trowd\\cellx8000\\row\n";
  const std::string small = "\\trowd\\cellx2000\\pard\\intbl small\\cell\\row\n";
  for (const std::string& huge : {wide, nested}) {
    const std::string rtf = "{\\rtf1\\ansi \\pard before\\par\n" + small + huge + small + "\\pard after\\par}";
    test::WriteFile(work / "huge.rtf", rtf);
    Show("huge.rtf");
    ASSERT_EQ(rich->PartCount(), 3);
    EXPECT_TRUE(rich->RichEditRtf()->toPlainText().startsWith("before"));
    rich->ShowPart(+1);
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    EXPECT_TRUE(rich->RichEditRtf()->toPlainText().contains("cells is here, more than the pane can lay out"))
        << rich->RichEditRtf()->toPlainText().toStdString();
    EXPECT_TRUE(TablesIn(*rich->RichEditRtf()->document()).first_cells.isEmpty());
    EXPECT_TRUE(rich->RichEditRtf()->isReadOnly());
    rich->ShowPart(+1);
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    EXPECT_FALSE(rich->RichEditRtf()->isReadOnly());
    EXPECT_TRUE(rich->RichEditRtf()->toPlainText().endsWith("after"));
    TypeAtEnd("!");  // (saved through the writer)
    rich->ShowPart(-1);
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    ASSERT_TRUE(rich->Save3Click());
    const rtf::Document read = rtf::ReadRtf(rtf), saved = rtf::ReadRtf(test::ReadFile(work / "huge.rtf"));
    ASSERT_EQ(saved.blocks.size(), 3u);
    EXPECT_EQ(saved.blocks[1].table.front().rows.size(), 3u);
    std::string text = rtf::PlainText(read);
    text.insert(text.size() - 1, "!");
    EXPECT_EQ(rtf::PlainText(saved), text);
    EXPECT_TRUE(saved.blocks[1].table.front().rows[1] == read.blocks[1].table.front().rows[1]);
  }
}

// The parts of a long document are shown when asked for, one at a time, on the worker; the edits
// of a part stay when another is shown (and count as unsaved), and a save writes every part with
// them, also while a part is still coming in.
TEST_F(RichTextPanelTest, PartsShowOnAskAndKeepTheirEdits) {
  const int rows = 3000, columns = 5;
  test::WriteFile(work / "parts.rtf", TableRtf(rows, columns));
  Show("parts.rtf");
  const qint64 count = rich->PartCount();
  ASSERT_GE(count, 3);
  EXPECT_TRUE(rich->NextPartButton()->isVisible());
  EXPECT_TRUE(rich->NextPartButton()->isEnabled());
  EXPECT_FALSE(rich->PreviousPartButton()->isEnabled());
  QTextCursor start(rich->RichEditRtf()->document());
  start.insertText(QStringLiteral("first "));
  EXPECT_FALSE(rich->UnsavedEditsPath().isEmpty());
  // Each next part goes on where the one before ended.
  int next_row = TablesIn(*rich->RichEditRtf()->document()).cells / columns;
  for (qint64 part = 2; part <= count; ++part) {
    rich->ShowPart(+1);
    EXPECT_TRUE(rich->Loading());
    EXPECT_FALSE(rich->NextPartButton()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
    EXPECT_EQ(rich->PartShown(), part);
    EXPECT_FALSE(rich->UnsavedEditsPath().isEmpty());
    const PaneTables shown = TablesIn(*rich->RichEditRtf()->document());
    if (next_row == rows) {  // (the paragraph after the table may have a part of its own)
      EXPECT_TRUE(shown.first_cells.isEmpty());
      continue;
    }
    ASSERT_EQ(shown.first_cells.size(), 1);
    EXPECT_TRUE(shown.first_cells[0] == QStringLiteral("r%1c0").arg(next_row)) << part;
    next_row += shown.cells / columns;
  }
  EXPECT_EQ(next_row, rows);
  EXPECT_FALSE(rich->NextPartButton()->isEnabled());
  EXPECT_TRUE(rich->RichEditRtf()->toPlainText().endsWith("after"));
  rich->RichEditRtf()->moveCursor(QTextCursor::End);
  rich->RichEditRtf()->insertPlainText(QStringLiteral(" last"));
  // Back to the first: its edit is there.
  for (qint64 part = count - 1; part >= 1; --part) {
    rich->ShowPart(-1);
    ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
  }
  EXPECT_EQ(rich->PartShown(), 1);
  EXPECT_EQ(rich->PartCount(), count);
  EXPECT_TRUE(rich->RichEditRtf()->toPlainText().startsWith("first before"));
  // A save asked for while the next part comes in waits for it.
  rich->ShowPart(+1);
  ASSERT_TRUE(rich->Save3Click());
  EXPECT_FALSE(rich->Loading());
  EXPECT_EQ(rich->PartShown(), 2);
  EXPECT_TRUE(rich->UnsavedEditsPath().isEmpty());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "parts.rtf"));
  ASSERT_EQ(saved.blocks.size(), 3u);
  EXPECT_EQ(saved.blocks[1].table.front().rows.size(), static_cast<std::size_t>(rows));
  std::string expected = rtf::PlainText(rtf::ReadRtf(TableRtf(rows, columns)));
  expected.replace(0, 0, "first ");
  expected.insert(expected.size() - 1, " last");
  EXPECT_EQ(rtf::PlainText(saved), expected);
  // What a save wrote is what an unedited part goes back as.
  rich->RichEditRtf()->moveCursor(QTextCursor::Start);
  rich->RichEditRtf()->insertPlainText(QStringLiteral("second "));
  ASSERT_TRUE(rich->Save3Click());
  rich->ShowPart(+1);
  ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
  rich->ShowPart(-1);
  ASSERT_TRUE(WaitFor([&] { return !rich->Loading(); }));
  EXPECT_TRUE(rich->RichEditRtf()->toPlainText().startsWith("second ")) << rich->RichEditRtf()->toPlainText().left(40).toStdString();
  EXPECT_TRUE(rich->UnsavedEditsPath().isEmpty());
  // Another file: no parts.
  test::WriteFile(work / "small.rtf", "{\\rtf1 small\\par}");
  Show("small.rtf");
  EXPECT_FALSE(rich->NextPartButton()->isVisible());
  EXPECT_EQ(rich->PartCount(), 1);
}

// Qt keeps a paragraph in front of a table it puts first in the document or a cell: a save
// writes none there (one the file has stays).
TEST_F(RichTextPanelTest, SaveAddsNoParagraphInFrontOfATable) {
  const std::string table = "\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\n";
  const std::string nested = "\\pard\\intbl\\itap2 x\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}"
                             "\\itap1 y\\cell z\\cell\\trowd\\cellx1000\\cellx2000\\row\n";
  const std::string cases[] = {
      "{\\rtf1 " + table + "\\pard after\\par}",
      "{\\rtf1 \\pard\\par " + table + "\\pard after\\par}",
      "{\\rtf1 \\pard before\\par " + table + nested + "\\pard after\\par}",
  };
  for (const std::string& rtf : cases) {
    SCOPED_TRACE(rtf);
    test::WriteFile(work / "t.rtf", rtf);
    Show("t.rtf");
    rich->RichEditRtf()->document()->setModified(true);  // (saved through the writer)
    ASSERT_TRUE(rich->Save3Click());
    const rtf::Document read = rtf::ReadRtf(rtf);
    const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "t.rtf"));
    ASSERT_EQ(saved.blocks.size(), read.blocks.size());
    for (std::size_t i = 0; i < read.blocks.size(); ++i) EXPECT_EQ(saved.blocks[i].IsTable(), read.blocks[i].IsTable()) << i;
    EXPECT_EQ(rtf::PlainText(saved), rtf::PlainText(read));
  }
}

// A fill that is asked to stop (its load given up) ends within a paragraph too: one of many runs
// in fonts of their own takes Qt minutes to fill.
TEST_F(RichTextPanelTest, AFillAskedToStopEndsWithinAParagraph) {
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 1000; ++i) rtf += (i % 2 ? "\\b " : "\\b0 ") + std::to_string(i) + " ";
  rtf += "\\par}";
  int asked = 0;
  QTextDocument document;
  FillTextDocument(rtf::ReadRtf(rtf), document, [&] { return ++asked > 10; });
  EXPECT_LT(document.toPlainText().size(), 100);
}

// A font that is not installed sends Qt through fontconfig's list of every font for a stand-in, a
// millisecond or more a name, as the pane lays its text out (a table of 5,000 such fonts, each used
// once, held the window for seconds), and each family shown has its font opened: whatever the font
// table, the pane names installed families only, and few stand-ins. A save writes every font by
// its own name.
TEST_F(RichTextPanelTest, ManyFontsShowInFewInstalledFamiliesAndSaveUnderTheirNames) {
  // The families Qt finds at once (by name, with or without the foundry it gives some).
  QSet<QString> installed;
  std::vector<std::string> installed_names;
  for (const QString& family : QFontDatabase::families()) {
    installed.insert(family.toCaseFolded());
    installed.insert(family.section(QStringLiteral(" ["), 0, 0).toCaseFolded());
    const bool plain = !family.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9 ]")));
    if (plain && installed_names.size() < kShownFontFamilies + 16) installed_names.push_back(family.toStdString());
  }
  ASSERT_FALSE(installed_names.empty());
  std::vector<std::string> names;
  for (int i = 0; i < kResolvedFontNames + 72; ++i) names.push_back("Zz Missing " + std::to_string(i));
  names.insert(names.end(), installed_names.begin(), installed_names.end());
  static const char* const kClasses[] = {"froman", "fswiss", "fmodern", "fnil", "fscript", "fdecor"};
  std::string table, text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    table += "{\\f" + std::to_string(i) + "\\" + kClasses[i % 6] + " " + names[i] + ";}";
    text += "{\\f" + std::to_string(i) + " w" + std::to_string(i) + " }" + (i % 100 == 99 ? "\\par " : "");
  }
  test::WriteFile(work / "fonts.rtf", "{\\rtf1\\ansi{\\fonttbl" + table + "}" + text + "\\par}");
  Show("fonts.rtf");
  QTextDocument* document = rich->RichEditRtf()->document();
  QSet<QString> shown;
  QStringList not_installed;
  int fragments = 0;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QStringList families = it.fragment().charFormat().fontFamilies().toStringList();
      ++fragments;
      ASSERT_EQ(families.size(), 1);
      shown.insert(families[0].toCaseFolded());
      if (!installed.contains(families[0].toCaseFolded())) not_installed << families[0];
    }
  }
  EXPECT_GE(fragments, static_cast<int>(names.size()));
  EXPECT_TRUE(not_installed.isEmpty()) << not_installed.size() << " not installed, " << not_installed.front().toStdString();
  // Few stand-ins, beside the installed families named.
  EXPECT_LE(shown.size(), kShownFontFamilies + 8 + static_cast<qsizetype>(installed_names.size()));
  // An installed font shows in itself.
  const QTextCursor first_installed = document->find(QStringLiteral("w%1").arg(kResolvedFontNames + 72));
  ASSERT_FALSE(first_installed.isNull());
  EXPECT_EQ(first_installed.charFormat().fontFamilies().toStringList(), QStringList{QString::fromStdString(installed_names[0])});
  TypeAtEnd("!");
  ASSERT_TRUE(rich->Save3Click());
  const rtf::Document saved = rtf::ReadRtf(test::ReadFile(work / "fonts.rtf"));
  std::set<std::string> used;
  for (const rtf::Block& block : saved.blocks) {
    for (const rtf::Run& run : block.paragraph.runs) {
      if (run.format.font >= 0) used.insert(saved.fonts.at(static_cast<std::size_t>(run.format.font)).name);
    }
  }
  EXPECT_EQ(used, std::set<std::string>(names.begin(), names.end()));
}

// A font specimen: every installed family shows in its own font, however many families the
// document names (past 64 of them, the others showed in the font of their class). The families
// are the test's own, each told by its glyphs' widths (tests/fixtures/fonts/make.py).
TEST_F(RichTextPanelTest, InstalledFamiliesShowInTheirOwnFontsHoweverMany) {
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(test::Fixture("fonts/families.ttc").string()));
  ASSERT_GE(id, 0);
  const auto remove = qScopeGuard([id] { QFontDatabase::removeApplicationFont(id); });
  constexpr int kFamilies = 80;
  ASSERT_EQ(QFontDatabase::applicationFontFamilies(id).size(), kFamilies);
  static const char* const kClasses[] = {"froman", "fswiss", "fmodern", "fnil"};
  std::string table, text;
  for (int i = 0; i < kFamilies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Kavelin Specimen %02d", i);
    table += "{\\f" + std::to_string(i) + "\\" + kClasses[i % 4] + " " + name + ";}";
    text += "{\\f" + std::to_string(i) + " specimen " + std::to_string(i) + "}\\par\n";
  }
  test::WriteFile(work / "specimen.rtf", "{\\rtf1\\ansi{\\fonttbl" + table + "}\n" + text + "}");
  Show("specimen.rtf");
  QTextDocument* document = rich->RichEditRtf()->document();
  // The paragraphs whose "s" is not as wide as their family's (in units of 1,000 an em).
  std::vector<int> wrong;
  int paragraphs = 0;
  for (QTextBlock block = document->begin(); block.isValid() && block.begin() != block.end(); block = block.next()) {
    QRawFont font = QRawFont::fromFont(block.begin().fragment().charFormat().font().resolve(document->defaultFont()));
    font.setPixelSize(1000);
    const QList<quint32> glyphs = font.glyphIndexesForString(QStringLiteral("s"));
    ASSERT_EQ(glyphs.size(), 1);
    const double width = font.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics)[0].x();
    if (std::lround(width) != 200 + 7 * paragraphs) wrong.push_back(paragraphs);
    ++paragraphs;
  }
  EXPECT_EQ(paragraphs, kFamilies);
  EXPECT_EQ(wrong, std::vector<int>{});
}

// What a fill shows is the model's own blocks, moved and not copied (a part can be as large as the
// rest: a withheld row of a million cells was held twice), with only the fonts they use.
TEST_F(RichTextPanelTest, AFillKeepsWhatItShowsWithoutACopy) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Unused;}{\\f1 Used;}}\\trowd\\pard\\intbl ";
  for (int c = 0; c <= kMaxShownCells; ++c) rtf += "\\f1 a cell of its own\\cell ";
  rtf += "\\row\n\\pard\\f0 after\\par}";
  rtf::Document model = rtf::ReadRtf(rtf);
  const auto text_of_last_cell = [](const rtf::Document& d) {
    return d.blocks.front().table.front().rows.front().cells.back().blocks.front().paragraph.runs.front().text.data();
  };
  const auto held = reinterpret_cast<std::uintptr_t>(text_of_last_cell(model));
  QTextDocument document;
  FillOutcome outcome;
  const rtf::Document rest = FillTextDocument(std::move(model), document, {}, &outcome);
  EXPECT_TRUE(outcome.withheld);
  ASSERT_EQ(outcome.shown.blocks.size(), 1u);
  ASSERT_EQ(outcome.shown.blocks.front().table.front().rows.front().cells.size(), kMaxShownCells + 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text_of_last_cell(outcome.shown)), held);
  EXPECT_EQ(outcome.shown.fonts, (std::vector<rtf::Font>{{"Used", 0}}));
  EXPECT_EQ(rtf::PlainText(rest), "after\n");
}

// A file that ends before its document does (cut short, or a \bin whose count runs past its end)
// shows what came before that point, and says that it was cut; a whole one says nothing.
TEST_F(RichTextPanelTest, ADocumentCutShortSaysSo) {
  const struct {
    std::string rtf;
    bool cut;
  } cases[] = {{"{\\rtf1\\ansi before\\par\\bin999999 after\\par}", true},
               {"{\\rtf1\\ansi before\\par{\\b af", true},
               {"{\\rtf1\\ansi before\\par{\\pict\\pngblip\\bin5 abc", true},
               {"{\\rtf1\\ansi before\\par\\bin3 abc after\\par}", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    messages.clear();
    test::WriteFile(work / "cut.rtf", c.rtf);
    Show("cut.rtf");
    EXPECT_TRUE(rich->RichEditRtf()->toPlainText().startsWith("before")) << rich->RichEditRtf()->toPlainText().toStdString();
    ASSERT_EQ(messages.size(), c.cut ? 1u : 0u);
    if (c.cut) {
      EXPECT_TRUE(messages[0].text.contains(QStringLiteral("%1 ends before its document does").arg(Path("cut.rtf"))))
          << messages[0].text.toStdString();
    }
  }
}

}  // namespace
}  // namespace kavelin

// The rich-text panel: RTF files shown through our reader, saved through our writer (read back
// to the same document), the question before content the reader left out is lost, plain text in
// a .rtf file, and the unsaved-edits question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>
#include <QTextEdit>
#include <QTextTable>
#include <cmath>
#include <memory>
#include <vector>

#include "app/rich_text_viewer.h"
#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "app/rtf_qt.h"
#include "app/unit1.h"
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
  }
  void TearDown() override {
    form.reset();
    test::GuiTest::TearDown();
  }
  QString Path(std::string_view name) const { return QString::fromStdString((work / name).string()); }
  void Show(std::string_view name) { form->GoToFile(Path(name)); }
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
};

TEST_F(RichTextPanelTest, ShowsRtfWithTablesAndSavesWhatReadsBackTheSame) {
  for (const char* name : {"nested_table.rtf", "pandoc/sample.rtf", "ansicpg1250.rtf", "TX_RTF32_18.0.541.501.rtf"}) {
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
    for (const QString& line : QString::fromStdString(rtf::PlainText(read)).split('\n', Qt::SkipEmptyParts)) {
      for (const QString& cell : line.split('\t', Qt::SkipEmptyParts)) {
        EXPECT_TRUE(pane.contains(cell.trimmed())) << cell.toStdString();
      }
    }
    const rtf::Document shown = FromTextDocument(*rich->RichEditRtf()->document());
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
      {"nested_table.rtf", "", 115, {}},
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
// the pane; a save writes the JPEG's own bytes and the metafiles as PNG.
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
  EXPECT_EQ(kinds, (std::vector<rtf::PictureKind>{rtf::PictureKind::Jpeg, rtf::PictureKind::Png, rtf::PictureKind::Png}));
  EXPECT_EQ(saved.blocks.at(0).paragraph.runs.at(1).picture.data, jpeg);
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

TEST_F(RichTextPanelTest, PlainTextInAnRtfFileAndFailures) {
  test::WriteFile(work / "plain.rtf", "just words\nsecond line");
  Show("plain.rtf");
  EXPECT_EQ(rich->RichEditRtf()->toPlainText(), "just words\nsecond line");
  Show("missing.rtf");
  EXPECT_EQ(form->BlankCaption(), "ErrorCode=11:Failed to open this file.");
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
  const QString printed = QString::fromStdString(out.output).simplified();
  const QString expected = QString::fromStdString(test::ReadFile(test::Fixture("rtf/nested_table.txt")));
  for (const QString& word : QString(expected).replace('|', ' ').split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    EXPECT_TRUE(printed.contains(word)) << word.toStdString();
  }
  const auto info = test::RunTool({"pdfinfo", pdf});
  EXPECT_NE(info.output.find((work / "doc.rtf").string()), std::string::npos) << info.output;
}

}  // namespace
}  // namespace kavelin

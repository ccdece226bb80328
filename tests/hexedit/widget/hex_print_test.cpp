// The control's printing into real PDF files, read back with poppler's tools: the page count as
// pdfinfo sees it, every data line as pdftotext reads it against the file's own bytes, header and
// footer, selection, view, ruler and page ranges, and the colours pdftoppm renders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <cstdio>
#include <sstream>

#include "hexedit/widget/hex_editor_ex.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

using test::RunTool;

// Bytes whose characters read back for sure: control bytes (shown as the mask character), ASCII
// without the blank, and Latin-1 signs and letters, which Windows-1252 keeps at their code points.
std::string Pattern(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned v = static_cast<unsigned>(i * 37 + 11) % 190;
    const unsigned byte = v < 10 ? v : v < 104 ? v + 23 : v + 57;  // 0-9, 33-126, 161-246
    data.push_back(static_cast<char>(byte == 0xAD ? 0xAE : byte));  // no soft hyphen, which reads as "-"
  }
  return data;
}

std::string Collapse(const std::string& s) {
  std::string out;
  std::istringstream words(s);
  for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A data line as the panel prints it: 8 hex digits and ":", the bytes, the characters (UTF-8)
// in units of four as the ruler counts them, compared with runs of blanks taken as one.
std::string ExpectedLine(const std::string& data, std::size_t at, std::size_t end) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08zX:", at);
  std::string line = buf;
  std::string chars;
  for (std::size_t i = at; i < at + 16 && i <= end; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", static_cast<unsigned char>(data[i]));
    line += buf;
    if (i > at && (i - at) % 4 == 0) chars += ' ';
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 32) {
      chars += '.';
    } else if (c < 128) {
      chars += static_cast<char>(c);
    } else {
      chars += static_cast<char>(0xC0 | (c >> 6));
      chars += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Collapse(line + " " + chars);
}

class HexPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    KAVELIN_REQUIRE_TOOL("pdftotext");
    KAVELIN_REQUIRE_TOOL("pdfinfo");
    data = Pattern(3000);
    test::WriteFile(dir / "sample.bin", data);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    editor.setFont(font);
    hex::HexEditorExCore& c = editor.Ex();
    c.LoadFromFile((dir / "sample.bin").string());
    c.SetBytesPerRow(16);
    c.SetBytesPerColumn(1);
    c.SetBlockSize(4);
    c.SetOffsetFormat("8!10:|");
    c.SetMaskChar('.');
    QFont print = font;
    print.setPointSize(11);
    c.SetPrintFont(FontSpecOf(print, Qt::black));
  }
  // Prints pages first ... last (0: all) into out.pdf and returns the page count.
  int PrintPdf(int first = 0, int last = 0) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(Pdf()));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setFullPage(true);
    const int pages = editor.PrintNumPages(printer);
    if (first == 0) {
      first = 1;
      last = pages;
    }
    QPainter painter(&printer);
    for (int page = first; page <= last; ++page) {
      if (page > first) printer.newPage();
      editor.Print(page, printer, painter);
    }
    painter.end();
    return pages;
  }
  std::string Pdf() const { return (dir / "out.pdf").string(); }
  int PdfPages() {
    const auto info = RunTool({"pdfinfo", Pdf()});
    const std::size_t at = info.output.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.output.c_str() + at + 6);
  }
  std::vector<std::string> TextLines(int page = 0) {
    std::vector<std::string> argv = {"pdftotext", "-layout"};
    if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    argv.insert(argv.end(), {Pdf(), (dir / "out.txt").string()});
    EXPECT_EQ(RunTool(argv).exit_code, 0);
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(dir / "out.txt"));
    for (std::string line; std::getline(in, line);) {
      if (!Collapse(line).empty()) lines.push_back(line);
    }
    return lines;
  }
  // The lines that begin with an offset.
  std::vector<std::string> DataLines(int page = 0) {
    std::vector<std::string> out;
    for (const std::string& line : TextLines(page)) {
      const std::string c = Collapse(line);
      if (c.size() > 9 && c[8] == ':' && c.find_first_not_of("0123456789ABCDEF") == 8) out.push_back(c);
    }
    return out;
  }
  test::TempDir dir;
  std::string data;
  THexEditorEx editor;
};

TEST_F(HexPrint, EveryDataLineReadsBackFromThePdf) {
  const int pages = PrintPdf();
  ASSERT_GE(pages, 2);
  EXPECT_EQ(PdfPages(), pages);
  const std::vector<std::string> lines = DataLines();
  ASSERT_EQ(lines.size(), (data.size() + 15) / 16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], ExpectedLine(data, 16 * i, data.size() - 1)) << "line " << i;
  }
}

TEST_F(HexPrint, HeaderAndFooterLeftCentreRight) {
  editor.Ex().PrintOptions.PageHeader = "left|%f|p %p of %P";
  editor.Ex().PrintOptions.PageFooter = "foot|%F|end";
  const int pages = PrintPdf();
  for (int page = 1; page <= pages; ++page) {
    const std::vector<std::string> lines = TextLines(page);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Collapse(lines.front()), "left sample.bin p " + std::to_string(page) + " of " + std::to_string(pages));
    EXPECT_EQ(Collapse(lines.back()), "foot " + (dir / "sample.bin").string() + " end");
    // Left at the margin, the middle part centred, the last part ending at the right margin.
    const std::string& head = lines.front();
    EXPECT_LT(head.find("left"), head.find("sample.bin"));
    const std::size_t middle = head.find("sample.bin") + std::string("sample.bin").size() / 2;
    EXPECT_NEAR(static_cast<double>(middle) / head.size(), 0.5, 0.08) << head;
  }
}

TEST_F(HexPrint, SelectionViewRulerAndPageRanges) {
  hex::HexEditorExCore& c = editor.Ex();
  // The selection alone: 100 ... 300 is 13 lines from 100 on, on one page.
  c.NewSelection(100, 300);
  c.PrintOptions.Flags |= hex::PrintFlag(hex::pfSelectionOnly);
  EXPECT_EQ(PrintPdf(), 1);
  std::vector<std::string> lines = DataLines();
  ASSERT_EQ(lines.size(), 13u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], ExpectedLine(data, 100 + 16 * i, 300)) << i;
  c.PrintOptions.Flags &= ~hex::PrintFlag(hex::pfSelectionOnly);
  c.ResetSelection(false);

  // The rows in view.
  editor.resize(700, 300);
  editor.show();
  QApplication::processEvents();
  c.SetTopRow(12);
  const int visible = c.VisibleRowCount();
  c.PrintOptions.Flags |= hex::PrintFlag(hex::pfCurrentViewOnly);
  EXPECT_EQ(PrintPdf(), 1);
  lines = DataLines();
  ASSERT_EQ(static_cast<int>(lines.size()), visible);
  EXPECT_EQ(lines.front(), ExpectedLine(data, 16 * 10, data.size() - 1));
  c.PrintOptions.Flags &= ~hex::PrintFlag(hex::pfCurrentViewOnly);

  // The ruler above the data, and page 2 alone.
  c.SetShowRuler(true);
  c.PrintOptions.Flags |= hex::PrintFlag(hex::pfIncludeRuler);
  const int pages = PrintPdf(2, 2);
  ASSERT_GE(pages, 2);
  EXPECT_EQ(PdfPages(), 1);
  const std::vector<std::string> all = TextLines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(Collapse(all.front()).substr(0, 17), ": 00 01 02 03 04 ");  // the ruler, over the offset column
  lines = DataLines();
  ASSERT_FALSE(lines.empty());
  const std::size_t per_page = lines.size();
  EXPECT_EQ(lines.front(), ExpectedLine(data, 16 * per_page, data.size() - 1));
}

TEST_F(HexPrint, MonochromeIsBlackOnWhiteAndColoursShowWithTheirSelection) {
  KAVELIN_REQUIRE_TOOL("pdftoppm");
  const QColor sky_blue(166, 202, 240);
  editor.Colors().SetBackground(sky_blue);
  editor.Colors().SetActiveFieldBackground(sky_blue);
  editor.Colors().SetOddColumn(QColor(0, 0, 128));
  editor.Colors().SetEvenColumn(QColor(0, 0, 128));
  editor.Ex().NewSelection(0, 40);
  const auto render = [&] {
    PrintPdf(1, 1);
    EXPECT_EQ(RunTool({"pdftoppm", "-r", "40", "-png", "-singlefile", Pdf(), (dir / "page").string()}).exit_code, 0);
    return QImage(QString::fromStdString((dir / "page.png").string())).convertToFormat(QImage::Format_RGB32);
  };
  const auto count = [](const QImage& image, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) n += test(image.pixelColor(x, y));
    }
    return n;
  };
  const QImage mono = render();
  ASSERT_FALSE(mono.isNull());
  EXPECT_EQ(count(mono, [](QColor c) { return !(c.red() == c.green() && c.green() == c.blue()); }), 0);
  EXPECT_GT(count(mono, [](QColor c) { return c.red() < 80; }), 100);  // there is black ink

  editor.Ex().PrintOptions.Flags = hex::PrintFlag(hex::pfUseBackgroundColor) | hex::PrintFlag(hex::pfSelectionBold);
  const QImage coloured = render();
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 6 && std::abs(a.green() - b.green()) < 6 && std::abs(a.blue() - b.blue()) < 6;
  };
  EXPECT_GT(count(coloured, [&](QColor c) { return near(c, sky_blue); }), 1000);
  // The selected bytes: their background inverted.
  const QColor inverted = InvertColor(sky_blue);
  EXPECT_GT(count(coloured, [&](QColor c) { return near(c, inverted); }), 50);
}

}  // namespace
}  // namespace kavelin

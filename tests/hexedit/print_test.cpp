// The printed page on a canvas that records what is drawn: the lines in the screen layout, the
// page count, header and footer with their macros, the font that shrinks to fit, and refusals.
#include <gtest/gtest.h>

#include <map>

#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"
#include "hexedit/hex_print.h"
#include "platform/codepage.h"
#include "tests/hexedit/fake_view.h"
#include "tests/support/test_support.h"

namespace kavelin::hex {
namespace {

// A fixed-pitch canvas: each character is `size` pixels wide, a line 2 x size high.
class Recorder : public HexPrintCanvas {
 public:
  struct Cell {
    std::uint32_t text = 0, background = 0;
    bool bold = false;
  };
  int TextWidth(std::u16string_view text) override { return static_cast<int>(text.size()) * size; }
  int TextHeight(std::u16string_view) override { return 2 * size; }
  int FontSize() override { return size; }
  void SetFontSize(int points) override { size = points; }
  void SetBold(bool b) override { bold = b; }
  void SaveFont() override { saved = size; }
  void RestoreFont() override { size = saved; }
  void FillRect(const HexRect&, std::uint32_t color) override { fills.push_back(color); }
  void DrawCell(const HexRect& r, char16_t c, std::uint32_t text, std::uint32_t background) override {
    std::u16string& row = rows[r.Top];
    const std::size_t col = static_cast<std::size_t>((r.Left - left) / std::max(1, r.Right - r.Left));
    if (row.size() <= col) row.resize(col + 1, u'\0');
    row[col] = c;
    cell_width = r.Right - r.Left;
    cells[{r.Top, static_cast<int>(col)}] = {text, background, bold};
  }
  void DrawLine(int, int, int, int, std::uint32_t) override { ++lines; }
  void DrawText(const HexRect& r, std::u16string_view text, Align align, std::uint32_t) override {
    texts.push_back({codepage::Utf16ToUtf8(text), align, r.Top});
  }
  const auto& At(int y, int col) { return cells[{y, col}]; }
  // The printed rows as text, top to bottom.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const auto& [y, row] : rows) out.push_back(codepage::Utf16ToUtf8(row));
    return out;
  }
  struct Text {
    std::string text;
    Align align;
    int top;
  };
  int size = 10, saved = 10, left = 0, cell_width = 0;
  bool bold = false;
  std::map<int, std::u16string> rows;
  std::map<std::pair<int, int>, Cell> cells;
  std::vector<std::uint32_t> fills;
  std::vector<Text> texts;
  int lines = 0;
};

// What a printed data line holds, worked out here from the bytes: offset with ":", the hex
// digits in column groups of four bytes, two blanks, the characters.
std::string Expected(const std::string& data, std::size_t at, std::size_t bpr, int offset_width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*zX", offset_width - 2, at);  // the default offset format
  std::string line = std::string(buf) + ": ";
  std::string chars;
  for (std::size_t i = 0; i < bpr; ++i) {
    if (at + i < data.size()) {
      std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(data[at + i]));
      line += buf;
      const unsigned char ch = static_cast<unsigned char>(data[at + i]);
      chars += ch >= 32 && ch < 127 ? static_cast<char>(ch) : '.';
    } else {
      line += "  ";
      chars += ' ';
    }
    if (i + 1 < bpr && (i + 1) % 4 == 0) line += ' ';
  }
  return line + "  " + chars;
}

class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 33; ++i) data.push_back(static_cast<char>("Printed bytes, 0123456789 abcdef!"[i]));
    core.LoadFromBuffer(data);
    core.SetMaskChar('.');
    core.SetBytesPerColumn(4);
  }
  int Print(int page, HexRect rect = {0, 0, 1000, 2000}) { return PrintToCanvas(core, canvas, page, rect, job); }
  std::string data;
  HexEditorExCore core;
  Recorder canvas;
  THexPrintJob job = [] {
    THexPrintJob j;
    j.Flags = PrintFlag(pfMonochrome);
    return j;
  }();
};

TEST_F(Printing, ThirtyThreeBytesAtSixteenPerRowAreThreeLines) {
  ASSERT_EQ(Print(0), 1);
  EXPECT_TRUE(canvas.rows.empty());  // counting draws nothing
  EXPECT_EQ(Print(1), 1);
  const int width = static_cast<int>(core.GetOffsetString(core.GetDataSize()).size());
  ASSERT_EQ(canvas.Rows().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(canvas.Rows()[i], Expected(data, 16 * i, 16, width)) << i;
}

TEST_F(Printing, PagesOfTheDataTheSelectionAndTheView) {
  // 20 px lines on a 100 px page: five lines a page.
  const HexRect small{0, 0, 1000, 100};
  const std::string xs(16 * 23 + 1, 'x');  // 24 rows
  core.LoadFromBuffer(xs);
  EXPECT_EQ(Print(0, small), 5);
  job.Flags |= PrintFlag(pfSelectionOnly);
  core.NewSelection(40, 40);  // one byte: one page
  EXPECT_EQ(Print(0, small), 1);
  core.NewSelection(3, 16 * 6 + 2);  // 96 bytes: six lines, two pages
  EXPECT_EQ(Print(0, small), 2);
  EXPECT_EQ(Print(2, small), 2);
  ASSERT_EQ(canvas.Rows().size(), 1u);  // the sixth line, from byte 3 + 5 x 16
  const int width = static_cast<int>(core.GetOffsetString(core.GetDataSize()).size());
  EXPECT_EQ(canvas.Rows()[0], Expected(xs, 3 + 5 * 16, 16, width));
  core.ResetSelection(false);
  EXPECT_EQ(Print(0, small), 5);  // without a selection the flag is dropped
}

// The selection printed with the rows-in-view flag also set: the view holds fewer rows than a
// page, and every selected row is printed once, in order, over the pages counted.
TEST(PrintingRanges, SelectionAndViewFlagsPrintEachRowOnce) {
  test::FakeView view;
  view.height = 4 * view.text_height + 3;  // a few rows in view
  HexEditorExCore core(&view);
  std::string data;
  for (int i = 0; i < 16 * 30; ++i) data.push_back(static_cast<char>('A' + i % 26));
  core.LoadFromBuffer(data);
  core.SetMaskChar('.');
  core.SetBytesPerColumn(4);
  ASSERT_LT(core.DisplayEnd() - core.DisplayStart() + 1, 5 * 16) << "the view shows a page or more";
  THexPrintJob job;
  job.Flags = PrintFlag(pfMonochrome) | PrintFlag(pfSelectionOnly) | PrintFlag(pfCurrentViewOnly);
  const HexRect page{0, 0, 1000, 100};  // five 20 px lines
  const int width = static_cast<int>(core.GetOffsetString(core.GetDataSize()).size());
  for (const auto& [first, last] : {std::pair{16 * 2, 16 * 14 - 1}, std::pair{16 * 3 + 5, 16 * 20 + 2}}) {
    SCOPED_TRACE(first);
    core.NewSelection(first, last);
    Recorder count;
    const int pages = PrintToCanvas(core, count, 0, page, job);
    const int rows = (last - first) / 16 + 1;
    EXPECT_EQ(pages, (rows + 4) / 5);
    std::vector<std::string> printed;
    for (int p = 1; p <= pages; ++p) {
      Recorder canvas;
      PrintToCanvas(core, canvas, p, page, job);
      for (const std::string& row : canvas.Rows()) printed.push_back(row);
    }
    std::vector<std::string> expected;
    for (int at = first; at <= last; at += 16) expected.push_back(Expected(data.substr(0, last + 1), at, 16, width));
    EXPECT_EQ(printed, expected);
  }
}

TEST_F(Printing, HeaderAndFooterWithTheirMacros) {
  const HexRect small{0, 0, 1000, 160};  // header (2 lines), footer (1) and five data lines
  kavelin::test::TempDir dir;
  kavelin::test::WriteFile(dir / "name.bin", std::string(16 * 25, 'x'));
  core.LoadFromFile(dir / "name.bin");
  job.Header = "left|middle|right";
  job.Footer = "%p %P|%f %<|%d %t %% %q %";
  job.Date = "12/16/26";
  job.Time = "1:02 PM";
  ASSERT_EQ(Print(0, small), 5);
  canvas.texts.clear();
  Print(2, small);
  ASSERT_EQ(canvas.texts.size(), 6u);
  EXPECT_EQ(canvas.texts[0].text, "left");
  EXPECT_EQ(canvas.texts[0].align, HexPrintCanvas::Left);
  EXPECT_EQ(canvas.texts[1].text, "middle");
  EXPECT_EQ(canvas.texts[1].align, HexPrintCanvas::Centre);
  EXPECT_EQ(canvas.texts[2].align, HexPrintCanvas::Right);
  EXPECT_EQ(canvas.texts[3].text, "2 5");
  EXPECT_EQ(canvas.texts[4].text, "name.bin WIN");
  EXPECT_EQ(ExpandPrintMacros("%F", core, 1, 1, job), (dir / "name.bin").string());
  EXPECT_EQ(canvas.texts[5].text, "12/16/26 1:02 PM %% %q %");
  EXPECT_EQ(canvas.texts[5].top, 160 - 20);
  EXPECT_EQ(canvas.Rows().size(), 5u);
  core.SetUnicodeCharacters(true);
  EXPECT_EQ(ExpandPrintMacros("%</%>", core, 1, 1, job), "UCLE/Unicode Little Endian");
}

TEST_F(Printing, AWideLayoutShrinksTheFontButNotBelowOne) {
  core.SetBytesPerRow(64);
  canvas.size = 30;
  Print(1, {0, 0, 3000, 20000});
  const int chars = static_cast<int>(canvas.Rows()[0].size());
  ASSERT_GT(chars * 30, 3000);
  EXPECT_EQ(canvas.cell_width, 3000 / chars);  // the largest size at which the line fits
  EXPECT_EQ(canvas.size, 30);                  // and the font is given back afterwards
  Recorder tiny;
  tiny.size = 5;
  ASSERT_EQ(PrintToCanvas(core, tiny, 1, {0, 0, 10, 20000}, job), 1);  // too wide even at size 1: printed at 1
  EXPECT_EQ(tiny.cell_width, 1);
}

TEST_F(Printing, ColoursSelectionAndMonochrome) {
  job.Colors.OddColumn = 0x0000FF;
  job.Colors.EvenColumn = 0x00FF00;
  job.Colors.ActiveFieldBackground = 0x00FFFF;
  job.Flags = PrintFlag(pfUseBackgroundColor) | PrintFlag(pfSelectionBold);
  core.NewSelection(1, 1);
  Print(1);
  const int y = canvas.rows.begin()->first;
  const int hex0 = static_cast<int>(core.GetOffsetString(core.GetDataSize()).size()) + 1;  // no ":" with backgrounds
  EXPECT_EQ(canvas.At(y, hex0).text, 0x0000FFu);
  EXPECT_EQ(canvas.At(y, hex0).background, 0x00FFFFu);
  EXPECT_EQ(canvas.At(y, hex0 + 2).text, 0x0000FFu ^ 0xFFFFFF);  // the selected byte, inverted
  EXPECT_EQ(canvas.At(y, hex0 + 2).background, 0x00FFFFu ^ 0xFFFFFF);
  EXPECT_EQ(canvas.At(y, hex0 + 9).text, 0x00FF00u);  // the second column group
  EXPECT_EQ(canvas.fills.back(), job.Colors.Background);

  canvas = Recorder();
  job.Flags = PrintFlag(pfMonochrome) | PrintFlag(pfSelectionBold);
  Print(1);
  const int y2 = canvas.rows.begin()->first;
  const int mono0 = hex0 + 1;  // with ":"
  EXPECT_EQ(canvas.At(y2, mono0).text, 0u);
  EXPECT_EQ(canvas.At(y2, mono0).background, 0xFFFFFFu);
  EXPECT_FALSE(canvas.At(y2, mono0).bold);
  EXPECT_TRUE(canvas.At(y2, mono0 + 2).bold);
  EXPECT_EQ(canvas.fills.back(), 0xFFFFFFu);
}

TEST_F(Printing, RefusedPages) {
  const auto message = [&](int page, HexRect rect) {
    try {
      Print(page, rect);
    } catch (const EHexEditor& e) {
      return std::string(e.what());
    }
    return std::string("printed");
  };
  EXPECT_EQ(message(-1, {0, 0, 1000, 2000}), "Invalid Page Index");
  EXPECT_EQ(message(2, {0, 0, 1000, 2000}), "Invalid Page Index");
  // Not one line fits between header and footer: no pages, and printing fails.
  job.Header = "h";
  job.Footer = "f";
  EXPECT_EQ(Print(0, {0, 0, 1000, 50}), 0);
  EXPECT_EQ(message(1, {0, 0, 1000, 50}), "Printing Failed");
  core.LoadFromBuffer("");
  EXPECT_EQ(message(1, {0, 0, 1000, 2000}), "Printing Failed");
}

TEST(PrintMargins, MillimetresToPrinterPixels) {
  const HexRect r = PrinterMarginRect(THexPrintOptions{}, 4960, 7016, 600, 600);  // A4 at 600 dpi
  EXPECT_EQ(r.Left, 472);    // 20 mm
  EXPECT_EQ(r.Top, 354);     // 15 mm
  EXPECT_EQ(r.Right, 4960 - 591);
  EXPECT_EQ(r.Bottom, 7016 - 591);
}

}  // namespace
}  // namespace kavelin::hex

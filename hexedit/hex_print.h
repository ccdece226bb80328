// Printing the control's data: the print options, the lines as they are printed (the screen
// layout: offset, hex field, character field, each character with its colours), the header and
// footer macros, and the page layout drawn onto a canvas the window supplies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hexedit/hex_view.h"

namespace kavelin::hex {

class HexEditorCore;

enum THexPrintFlag : std::uint8_t {
  pfSelectionOnly,       // only the selection
  pfSelectionBold,       // mark the selected bytes
  pfMonochrome,          // black on white
  pfUseBackgroundColor,  // paint the cells' background colours
  pfCurrentViewOnly,     // only the rows in view
  pfIncludeRuler,        // the ruler, when the control shows one
};
using THexPrintFlags = std::uint32_t;
constexpr THexPrintFlags PrintFlag(THexPrintFlag f) { return THexPrintFlags{1} << f; }
inline bool HasPrintFlag(THexPrintFlags flags, THexPrintFlag f) { return (flags & PrintFlag(f)) != 0; }
const std::vector<std::string_view>& PrintFlagNames();

// The default print margins in millimetres: left, top, right, bottom.
inline constexpr HexRect HEX_DEF_PRINT_MARGINS{20, 15, 25, 25};

struct THexPrintOptions {
  // Margins in millimetres.
  std::int32_t MarginLeft = HEX_DEF_PRINT_MARGINS.Left;
  std::int32_t MarginTop = HEX_DEF_PRINT_MARGINS.Top;
  std::int32_t MarginRight = HEX_DEF_PRINT_MARGINS.Right;
  std::int32_t MarginBottom = HEX_DEF_PRINT_MARGINS.Bottom;
  std::string PageHeader;  // "left|centre|right", with macros
  std::string PageFooter;
  THexPrintFlags Flags = PrintFlag(pfSelectionBold) | PrintFlag(pfMonochrome);

  // Copies every field of `source`.
  void Assign(const THexPrintOptions& source) { *this = source; }
};

// The page header (index 0) and footer (index 1).
using THexPrintHeaders = std::array<std::string, 2>;

// A font as the settings keep it: colours as 0x00BBGGRR, the size in points.
enum THexFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
const std::vector<std::string_view>& FontStyleNames();
struct THexFontSpec {
  std::string Name = "Monospace";
  std::int32_t Size = 10;
  std::uint32_t Style = 0;  // bits of THexFontStyle
  std::uint32_t Color = 0;
  std::int32_t Charset = 1;  // kept for the settings; no effect
};

// One printed character's colours (0x00BBGGRR) and whether its byte is selected.
struct TCellAttributes {
  std::uint32_t Background = 0xFFFFFF;
  std::uint32_t Text = 0;
  bool Selected = false;
};

// One printed line: its characters, each with its colours.
struct TTextWithAttr {
  std::u16string Text;
  std::vector<TCellAttributes> Attr;
  void Add(char16_t c, const TCellAttributes& a) {
    Text.push_back(c);
    Attr.push_back(a);
  }
  void Add(std::string_view text, const TCellAttributes& a) {
    for (char c : text) Add(static_cast<char16_t>(static_cast<unsigned char>(c)), a);
  }
};

// The control's colours as printing uses them (0x00BBGGRR).
struct THexPrintColors {
  std::uint32_t Background = 0xFFFFFF, ActiveFieldBackground = 0xFFFFFF, ChangedBackground = 0x00FFFF,
                ChangedText = 0x000080, Offset = 0, OffsetBackground = 0xC0C0C0, CurrentOffset = 0xFFFFFF,
                CurrentOffsetBackground = 0x808080, OddColumn = 0x800000, EvenColumn = 0x008080, Font = 0;
};

// Where a page is drawn: the window supplies it (a printer page, a picture, a test's recorder).
// Sizes are in the canvas's pixels; text cells are opaque and clipped to their rectangle.
class HexPrintCanvas {
 public:
  virtual ~HexPrintCanvas() = default;
  virtual int TextWidth(std::u16string_view text) = 0;
  virtual int TextHeight(std::u16string_view text) = 0;
  virtual int FontSize() = 0;  // in points
  virtual void SetFontSize(int points) = 0;
  virtual void SetBold(bool bold) = 0;
  virtual void SaveFont() = 0;
  virtual void RestoreFont() = 0;
  virtual void FillRect(const HexRect& rect, std::uint32_t color) = 0;
  virtual void DrawCell(const HexRect& rect, char16_t c, std::uint32_t text, std::uint32_t background) = 0;
  virtual void DrawLine(int x1, int y1, int x2, int y2, std::uint32_t color) = 0;
  enum Align { Left, Centre, Right };
  // Drawn without a background.
  virtual void DrawText(const HexRect& rect, std::u16string_view text, Align align, std::uint32_t color) = 0;
};

// What a print request brings besides the control.
struct THexPrintJob {
  THexPrintFlags Flags = 0;
  std::string Header, Footer;
  THexPrintColors Colors;
  std::string Date, Time;  // the texts of %d and %t
};

// The header or footer with its macros replaced.
std::string ExpandPrintMacros(const std::string& text, const HexEditorCore& control, int page, int pages,
                              const THexPrintJob& job);

// The printed line of the bytes from `position` (a row of BytesPerRow bytes, blanks past
// `range_end`), and the ruler line.
TTextWithAttr PrintDataLine(HexEditorCore& control, std::int32_t position, std::int32_t range_end,
                            const THexPrintJob& job, int offset_width);
TTextWithAttr PrintRulerLine(HexEditorCore& control, const THexPrintJob& job, int offset_width);

// One rendering request: the page rectangle, the canvas, the flags (the selection flag dropped
// when nothing is selected), the control, the header and footer with their expanded forms, the
// data lines a page holds and the number of pages, both counted when it is made.
class THexCanvasPrinter {
 public:
  THexCanvasPrinter(HexEditorCore& control, HexPrintCanvas& canvas, const HexRect& rect, const THexPrintJob& job);
  int Pages() const { return pages_; }
  // Draws page `page` (1 to Pages()); the number of data lines drawn.
  int PrintPage(int page);

 private:
  // The data lines of page `page` (0 when measuring: nothing is drawn, and the page holds as many
  // lines as fit).
  int Render(int page, THexPrintFlags flags, bool printing);
  void DrawHeading(const std::string& text, int y);
  void DrawLine(const TTextWithAttr& line, int y, bool ruler);

  HexEditorCore& control_;
  HexPrintCanvas& canvas_;
  HexRect rect_;
  THexPrintJob job_;
  THexPrintHeaders headers_;   // as given
  THexPrintHeaders expanded_;  // with the macros of the page being drawn
  int lines_per_page_ = 0;
  int pages_ = 0;
  int line_height_ = 1;
  int cell_width_ = 1;
  std::uint32_t font_color_ = 0;
};

// Draws page `page` (1-based; 0 only counts) into `rect` and returns the number of pages.
// "Invalid Page Index" for a page below 0 or above the count, "Printing Failed" when a page
// holds no line (also when not even one line fits a page: the count is then 0).
int PrintToCanvas(HexEditorCore& control, HexPrintCanvas& canvas, int page, const HexRect& rect,
                  const THexPrintJob& job);

// The rectangle inside the margins, in pixels of a page of the given size and resolution.
HexRect PrinterMarginRect(const THexPrintOptions& options, int page_width, int page_height, int dpi_x, int dpi_y);

}  // namespace kavelin::hex

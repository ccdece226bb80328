/*
 * Turns rows of the hex view into text with attributes per character and draws them page by page
 * on a canvas. PrintToCanvas creates a THexCanvasPrinter, whose constructor runs Render without
 * drawing to learn how many lines fit and derives the page count from that. PrintPage runs the
 * same Render with drawing on, so a change to the layout must affect both passes alike. The line
 * builders record colours and selection, and DrawLine decides from the flags how these appear.
 */
#include "hexedit/hex_print.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "hexedit/translation.h"
#include "platform/codepage.h"

namespace kavelin::hex {

const std::vector<std::string_view>& PrintFlagNames() {
  static const std::vector<std::string_view> names = {"pfSelectionOnly",      "pfSelectionBold",   "pfMonochrome",
                                                      "pfUseBackgroundColor", "pfCurrentViewOnly", "pfIncludeRuler"};
  return names;
}

const std::vector<std::string_view>& FontStyleNames() {
  static const std::vector<std::string_view> names = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};
  return names;
}

namespace {

constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// Monochrome wins when both flags are set.
bool BackgroundsPrinted(THexPrintFlags flags) {
  return HasPrintFlag(flags, pfUseBackgroundColor) && !HasPrintFlag(flags, pfMonochrome);
}

std::u16string Wide(const std::string& utf8) { return codepage::Utf8ToUtf16(utf8); }

// The offset part: the offset right-aligned to the width, ":" when no backgrounds are printed,
// and a blank.
void AddOffsetPart(TTextWithAttr& line, const std::string& offset, int offset_width, THexPrintFlags flags,
                   const TCellAttributes& a) {
  // A width of 8 puts five blanks before a three-character offset. The test also keeps the
  // unsigned subtraction from wrapping when the offset is already as wide or wider.
  if (static_cast<int>(offset.size()) < offset_width) line.Add(std::string(offset_width - offset.size(), ' '), a);
  line.Add(offset, a);
  if (!BackgroundsPrinted(flags)) line.Add(u':', a);
  line.Add(u' ', a);
}

// The page range: the selection's, the rows in view or the whole data.
void PrintRange(const HexEditorCore& c, THexPrintFlags flags, std::int32_t& first, std::int32_t& last) {
  if (HasPrintFlag(flags, pfSelectionOnly) && c.HasSelection()) {
    // The selection may run backwards, so its ends are put in order.
    first = std::min(c.SelectionStart(), c.SelectionEnd());
    last = std::max(c.SelectionStart(), c.SelectionEnd());
  } else if (HasPrintFlag(flags, pfCurrentViewOnly)) {
    first = c.DisplayStart();
    last = c.DisplayEnd();
  } else {
    first = 0;
    // Empty data gives last = -1, a range that ends before it starts; the callers treat that as
    // nothing to print.
    last = c.GetDataSize() - 1;
  }
}

}  // namespace

// Replaces two-character codes that start with a percent sign: "%p/%P" on page 2 of 5 becomes
// "2/5". A percent sign at the very end is copied as it is.
std::string ExpandPrintMacros(const std::string& text, const HexEditorCore& c, int page, int pages,
                              const THexPrintJob& job) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char m = text[++i];
    switch (m) {
      case '<':
        out += c.UnicodeChars() ? (c.UnicodeBigEndian() ? kUnicodeBigEndianShort : kUnicodeLittleEndianShort)
                                : HexTranslationDescShort[c.Translation()];
        break;
      case '>':
        out += c.UnicodeChars() ? (c.UnicodeBigEndian() ? kUnicodeBigEndianDesc : kUnicodeLittleEndianDesc)
                                : HexTranslationDesc[c.Translation()];
        break;
      case 'F': out += c.FileName(); break;
      case 'f': {
        const std::size_t slash = c.FileName().find_last_of('/');
        // Only the part after the last slash is kept, or the whole name if there is none.
        out += slash == std::string::npos ? c.FileName() : c.FileName().substr(slash + 1);
        break;
      }
      case 'P': out += std::to_string(pages); break;
      case 'p': out += std::to_string(page); break;
      case 'd': out += job.Date; break;
      case 't': out += job.Time; break;
      default:
        // Unknown codes stay in the text with their percent sign, so "%%" prints as two signs.
        out += '%';
        out += m;
        break;
    }
  }
  return out;
}

// Builds one row: offset, hex digits, then characters. Cells past range_end are filled with blanks
// so that a short last row keeps the columns aligned.
TTextWithAttr PrintDataLine(HexEditorCore& c, std::int32_t position, std::int32_t range_end, const THexPrintJob& job,
                            int offset_width) {
  const THexPrintColors& k = job.Colors;
  TTextWithAttr line;
  const std::int32_t bpr = c.BytesPerRow();
  const std::int32_t cursor = c.GetCursorPos();
  const bool caret_row = cursor >= position && cursor < static_cast<std::int64_t>(position) + bpr;
  AddOffsetPart(line, c.GetOffsetString(position), offset_width, job.Flags,
                caret_row ? TCellAttributes{k.CurrentOffsetBackground, k.CurrentOffset}
                          : TCellAttributes{k.OffsetBackground, k.Offset});

  const bool in_char = c.GetInCharField();
  const std::uint32_t hex_background = in_char ? k.Background : k.ActiveFieldBackground;
  const std::int32_t per_column = std::max(1, c.GetBytesPerColumn());
  const std::int32_t per_block = c.BytesPerBlock();
  const char* digits = c.HexLowerCase() ? "0123456789abcdef" : "0123456789ABCDEF";
  // The pointer covers the whole data, so it is indexed by document position and not by position
  // in the row.
  const std::uint8_t* data = c.GetDataSize() > 0 ? c.GetFastPointer(0, c.GetDataSize()) : nullptr;
  for (std::int32_t i = 0; i < bpr; ++i) {
    const std::int64_t p = static_cast<std::int64_t>(position) + i;
    // Colours alternate by column: with two bytes per column, bytes 0 and 1 take OddColumn and
    // bytes 2 and 3 take EvenColumn.
    TCellAttributes a{hex_background, (i / per_column) % 2 == 0 ? k.OddColumn : k.EvenColumn};
    if (p <= range_end) {
      const auto pos = static_cast<std::int32_t>(p);
      // The colours of a changed byte replace those of its column, while the selection is only
      // noted for DrawLine.
      if (c.HasChanged(pos)) a = {k.ChangedBackground, k.ChangedText};
      a.Selected = c.IsSelected(pos);
      const std::uint8_t b = data[pos];
      char hi = digits[b >> 4], lo = digits[b & 15];
      if (c.SwapNibbles()) std::swap(hi, lo);
      line.Add(static_cast<char16_t>(hi), a);
      line.Add(static_cast<char16_t>(lo), a);
    } else {
      line.Add("  ", a);
    }
    if (i + 1 < bpr) {
      // Gaps stand between bytes and are not marked as selected. A block gap adds to the column
      // gap: with columns of 2 and blocks of 8, two blanks follow the eighth byte. PrintRulerLine
      // must place its gaps in the same way.
      a.Selected = false;
      if (per_block > 1 && (i + 1) % per_block == 0) line.Add(u' ', a);
      if ((i + 1) % per_column == 0) line.Add(u' ', a);
    }
  }
  line.Add("  ", TCellAttributes{k.Background, k.Font});

  const std::uint32_t char_background = in_char ? k.ActiveFieldBackground : k.Background;
  const std::int32_t unit = c.EffectiveRulerUnit();
  const bool unicode = c.UnicodeChars();
  const std::int32_t step = unicode ? 2 : 1;
  const std::int32_t block = c.SeparateBlocksInCharField() && per_block > 1 ? per_block : 0;
  for (std::int32_t i = 0; i < bpr; i += step) {
    const std::int64_t p = static_cast<std::int64_t>(position) + i;
    TCellAttributes a{char_background, k.Font};
    char16_t ch = u' ';
    if (p <= range_end) {
      const auto pos = static_cast<std::int32_t>(p);
      // A Unicode character counts as changed if either of its bytes is, the second one only as
      // long as it lies in the range.
      const bool changed = c.HasChanged(pos) || (unicode && p + 1 <= range_end && c.HasChanged(pos + 1));
      if (changed) a = {k.ChangedBackground, k.ChangedText};
      a.Selected = c.IsSelected(pos);
      if (unicode) {
        // The second byte is tested against the data size, not range_end, so a character cut by
        // the end of the range still prints whole. At the end of the data a missing byte counts as
        // 0. Bytes 00 41 give code 0041 in big endian order.
        const std::uint8_t b0 = data[pos], b1 = p + 1 < c.GetDataSize() ? data[pos + 1] : 0;
        const char16_t code = c.UnicodeBigEndian() ? static_cast<char16_t>(b0 << 8 | b1) : static_cast<char16_t>(b1 << 8 | b0);
        // The mask set covers codes below 256, so higher ones print unchanged.
        ch = code < 256 && c.MaskedChars().test(code)
                 ? static_cast<char16_t>(codepage::AnsiToUnicode(static_cast<std::uint8_t>(c.MaskChar())))
                 : code;
      } else {
        ch = static_cast<char16_t>(codepage::AnsiToUnicode(c.TranslateToAnsiChar(data[pos])));
      }
    }
    line.Add(ch, a);
    const std::int32_t next = i + step;
    if (next < bpr) {
      a.Selected = false;
      if (!unicode && unit >= 2 && next % unit == 0) line.Add(u' ', a);
      if (block > 0 && next % block == 0) line.Add(u' ', a);
    }
  }
  return line;
}

// Builds the ruler with the same widths and gaps as PrintDataLine; if the two differ, the ruler no
// longer stands over its columns.
TTextWithAttr PrintRulerLine(HexEditorCore& c, const THexPrintJob& job, int offset_width) {
  const THexPrintColors& k = job.Colors;
  const TCellAttributes plain{k.OffsetBackground, k.Offset};
  const TCellAttributes current{k.CurrentOffsetBackground, k.CurrentOffset};
  TTextWithAttr line;
  AddOffsetPart(line, std::string(), offset_width, job.Flags, plain);
  const std::string& hex = c.HexRulerText();
  const std::int32_t per_column = std::max(1, c.GetBytesPerColumn());
  const std::int32_t per_block = c.BytesPerBlock();
  const std::int32_t caret_col = c.Col();
  for (std::size_t i = 0; i < hex.size(); ++i) {
    line.Add(static_cast<char16_t>(static_cast<unsigned char>(hex[i])),
             static_cast<std::int32_t>(i) + 2 == caret_col ? current : plain);
    const std::size_t next = i + 1;
    if (next < hex.size()) {
      // The ruler has two characters per byte here, so block and column sizes are doubled.
      if (per_block > 1 && next % (2 * static_cast<std::size_t>(per_block)) == 0) line.Add(u' ', plain);
      if (next % (2 * static_cast<std::size_t>(per_column)) == 0) line.Add(u' ', plain);
    }
  }
  line.Add("  ", plain);
  const std::string& chars = c.CharRulerText();
  const std::int32_t unit = c.EffectiveRulerUnit();
  const bool unicode = c.UnicodeChars();
  // In Unicode one ruler character covers two bytes, so a block of 8 bytes spans 4 characters.
  // PrintDataLine counts in bytes and needs no halving.
  const std::int32_t block = c.SeparateBlocksInCharField() && per_block > 1 ? (unicode ? per_block / 2 : per_block) : 0;
  for (std::size_t j = 0; j < chars.size(); ++j) {
    line.Add(static_cast<char16_t>(static_cast<unsigned char>(chars[j])),
             c.FirstCharCol() + static_cast<std::int32_t>(j) == caret_col ? current : plain);
    const std::size_t next = j + 1;
    if (next < chars.size()) {
      if (!unicode && unit >= 2 && next % static_cast<std::size_t>(unit) == 0) line.Add(u' ', plain);
      if (block > 0 && next % static_cast<std::size_t>(block) == 0) line.Add(u' ', plain);
    }
  }
  return line;
}

THexCanvasPrinter::THexCanvasPrinter(HexEditorCore& control, HexPrintCanvas& canvas, const HexRect& rect,
                                     const THexPrintJob& job)
    : control_(control), canvas_(canvas), rect_(rect), job_(job), headers_{job.Header, job.Footer} {
  if (!control_.HasSelection()) job_.Flags &= ~PrintFlag(pfSelectionOnly);
  // The lines a page holds, measured on the whole data (the range to print may hold fewer rows
  // than fit: a page of that many would print the next page's rows again).
  lines_per_page_ = Render(0, job_.Flags & ~(PrintFlag(pfSelectionOnly) | PrintFlag(pfCurrentViewOnly)), false);
  std::int32_t first = 0, last = -1;
  PrintRange(control_, job_.Flags, first, last);
  const std::int64_t bytes =
      control_.GetDataSize() > 0 && first >= 0 && last >= first ? std::int64_t{last} - first + 1 : 0;
  // Both divisions round up: 100 bytes at 16 per row make 7 rows, and with 3 lines per page these
  // need 3 pages. If not even one line fits, the count is 0 and the division is skipped.
  const std::int64_t rows = (bytes + control_.BytesPerRow() - 1) / control_.BytesPerRow();
  pages_ = lines_per_page_ > 0 ? static_cast<int>((rows + lines_per_page_ - 1) / lines_per_page_) : 0;
}

int THexCanvasPrinter::PrintPage(int page) { return Render(page, job_.Flags, true); }

// Lays out one page and returns the number of data lines on it. With printing false nothing is
// drawn, but heading, footer and ruler still take their space, so the count holds for the printed
// page.
int THexCanvasPrinter::Render(int page, THexPrintFlags flags, bool printing) {
  HexEditorCore& c = control_;
  for (std::size_t i = 0; i < headers_.size(); ++i) expanded_[i] = ExpandPrintMacros(headers_[i], c, page, pages_, job_);
  const std::string& header = expanded_[0];
  const std::string& footer = expanded_[1];
  if (c.GetDataSize() == 0) return 0;
  // The width comes from the offset at the end of the data, so that the offsets of earlier rows
  // line up with it.
  const int offset_width = static_cast<int>(c.GetOffsetString(c.GetDataSize()).size());
  std::int32_t first = 0, last = 0;
  PrintRange(c, flags, first, last);
  if (printing && page > 1) {
    // Page 3 with 50 lines of 16 bytes starts 1600 bytes into the range. A page beyond the end is
    // held at last + 1, which makes the range empty and returns 0 below.
    first = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::int64_t{last} + 1, first + std::int64_t{lines_per_page_} * c.BytesPerRow() * (page - 1)));
  }
  if (first < 0 || first > last) return 0;

  THexPrintJob drawn = job_;
  drawn.Flags = flags;
  const TTextWithAttr first_line = PrintDataLine(c, first, last, drawn, offset_width);
  // From here on the font may be changed, so a new early return has to come before this line or
  // call RestoreFont.
  canvas_.SaveFont();
  const bool white = HasPrintFlag(flags, pfMonochrome) || !HasPrintFlag(flags, pfUseBackgroundColor);
  const std::uint32_t brush = white ? kWhite : job_.Colors.Background;
  font_color_ = HasPrintFlag(flags, pfMonochrome) ? kBlack : job_.Colors.Font;
  if (printing) canvas_.FillRect(rect_, brush);
  // The font shrinks until the first row fits the width or size 1 is reached. Height and cell
  // width are measured only after that, because the rest of the layout depends on them.
  while (canvas_.TextWidth(first_line.Text) > rect_.Right - rect_.Left && canvas_.FontSize() > 1) {
    canvas_.SetFontSize(canvas_.FontSize() - 1);
  }
  line_height_ = std::max(1, canvas_.TextHeight(first_line.Text));
  // DrawLine places each character in a cell of this width, whatever the glyph's own width is.
  cell_width_ = std::max(1, canvas_.TextWidth(u"w"));

  int top = rect_.Top;
  int bottom = rect_.Bottom;
  if (!header.empty()) {
    if (printing) {
      DrawHeading(header, rect_.Top);
      canvas_.DrawLine(rect_.Left, rect_.Top + line_height_, rect_.Right, rect_.Top + line_height_, font_color_);
    }
    // The heading takes two line heights: the text with the rule below it, and a blank line.
    top = rect_.Top + 2 * line_height_;
  }
  if (!footer.empty()) bottom -= line_height_;
  if (HasPrintFlag(flags, pfIncludeRuler) && c.ShowRuler()) {
    if (printing) DrawLine(PrintRulerLine(c, drawn, offset_width), top, true);
    // Without backgrounds the ruler is half a line taller; this must match the height used in
    // DrawLine.
    top += BackgroundsPrinted(flags) ? line_height_ : line_height_ * 3 / 2;
  }
  // A printed page holds no more lines than the count of pages was made with.
  const int most = printing ? lines_per_page_ : INT_MAX;
  int lines = 0;
  // The position is kept in 64 bits because the step past the last row could exceed a 32-bit value
  // near the largest document size.
  for (std::int64_t at = first; at <= last && top + line_height_ <= bottom && lines < most; at += c.BytesPerRow()) {
    if (printing) DrawLine(PrintDataLine(c, static_cast<std::int32_t>(at), last, drawn, offset_width), top, false);
    ++lines;
    top += line_height_;
  }
  if (!footer.empty() && printing) {
    const int y = rect_.Bottom - line_height_;
    DrawHeading(footer, y);
    canvas_.DrawLine(rect_.Left, y, rect_.Right, y, font_color_);
  }
  canvas_.RestoreFont();
  return lines;
}

void THexCanvasPrinter::DrawHeading(const std::string& text, int y) {
  std::string parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // Up to two bars split the text into left, centre and right parts. Further bars stay in the
    // last part: "a|b|c|d" gives "a", "b" and "c|d". Without a bar, all of it goes to the left.
    const std::size_t bar = i < 2 ? text.find('|', at) : std::string::npos;
    parts[i] = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  const HexRect line{rect_.Left, y, rect_.Right, y + line_height_};
  canvas_.SetBold(false);
  if (!parts[0].empty()) canvas_.DrawText(line, Wide(parts[0]), HexPrintCanvas::Left, font_color_);
  if (!parts[1].empty()) canvas_.DrawText(line, Wide(parts[1]), HexPrintCanvas::Centre, font_color_);
  if (!parts[2].empty()) canvas_.DrawText(line, Wide(parts[2]), HexPrintCanvas::Right, font_color_);
}

void THexCanvasPrinter::DrawLine(const TTextWithAttr& line, int y, bool ruler) {
  const THexPrintFlags flags = job_.Flags;
  const bool mono = HasPrintFlag(flags, pfMonochrome);
  const bool backgrounds = HasPrintFlag(flags, pfUseBackgroundColor);
  // When only the selection is printed every byte would be marked, so marking is left out.
  const bool mark = HasPrintFlag(flags, pfSelectionBold) && !HasPrintFlag(flags, pfSelectionOnly);
  const int height = ruler && !BackgroundsPrinted(flags) ? line_height_ * 3 / 2 : line_height_;
  int x = rect_.Left;
  for (std::size_t i = 0; i < line.Text.size(); ++i, x += cell_width_) {
    const TCellAttributes& a = line.Attr[i];
    std::uint32_t text = a.Text, background = kWhite;
    if (mono) {
      text = kBlack;
    } else if (backgrounds) {
      background = a.Background;
    } else if (text == kWhite) {
      // White text would vanish on the white page used when backgrounds are not printed.
      text = kBlack;
    }
    bool bold = false;
    if (mark && a.Selected) {
      if (backgrounds && !mono) {
        // With backgrounds the selection is shown in inverted colours, black 000000 becoming
        // FFFFFF; without them, or in monochrome, bold type marks it.
        text ^= 0xFFFFFF;
        background ^= 0xFFFFFF;
      } else {
        bold = true;
      }
    }
    canvas_.SetBold(bold);
    canvas_.DrawCell(HexRect{x, y, x + cell_width_, y + height}, line.Text[i], text, background);
  }
  canvas_.SetBold(false);
  if (ruler && !BackgroundsPrinted(flags)) {
    // After the loop x is the right edge of the last cell, so the rule under the ruler is as long
    // as its text.
    canvas_.DrawLine(rect_.Left, y + height - 1, x, y + height - 1, font_color_);
  }
}

int PrintToCanvas(HexEditorCore& c, HexPrintCanvas& canvas, int page, const HexRect& rect, const THexPrintJob& job) {
  // Page 0 is valid and only asks for the number of pages, without drawing.
  if (page < 0) throw EHexEditor("Invalid Page Index");
  c.WaitCursor();
  struct Restore {
    HexEditorCore& c;
    // The destructor puts the mouse pointer back on the exceptions below as well.
    ~Restore() { c.OldCursor(); }
  } restore{c};
  THexCanvasPrinter printer(c, canvas, rect, job);
  const int pages = printer.Pages();
  if (page > 0) {
    if (pages == 0) throw EHexEditor("Printing Failed");
    if (page > pages) throw EHexEditor("Invalid Page Index");
    if (printer.PrintPage(page) == 0) throw EHexEditor("Printing Failed");
  }
  return pages;
}

HexRect PrinterMarginRect(const THexPrintOptions& o, int page_width, int page_height, int dpi_x, int dpi_y) {
  // Millimetres become inches and then dots: 10 mm at 300 dpi is 118.1, rounded to 118. Right and
  // bottom margins are taken off the page size, as the rectangle holds edges and not widths.
  const auto px = [](int mm, int dpi) { return static_cast<int>(std::lround(mm / 25.4 * dpi)); };
  return HexRect{px(o.MarginLeft, dpi_x), px(o.MarginTop, dpi_y), page_width - px(o.MarginRight, dpi_x),
                 page_height - px(o.MarginBottom, dpi_y)};
}

}  // namespace kavelin::hex

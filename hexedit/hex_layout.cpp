// Grid layout of the hex control: column and row geometry, positions and cells, the offset gutter
// and the ruler, the layout setters and the translation and Unicode settings.
#include <algorithm>
#include <cctype>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"

namespace kavelin::hex {
namespace {

// Works out the geometry of a grid that shows each byte as hex digits and again as a character,
// and converts between byte positions, grid cells and window pixels. Column 0 is the offset
// gutter, column 1 a spacer, and data cells start at column 2 and row 2, below the ruler row and a
// row of no height. CalcSizes derives the row and column counts from the data, then AdjustMetrics
// derives widths, scroll limits and caret from them. The position and hit-test methods read those
// stored results, so a setter that changes a layout input has to run one of the two before it
// repaints.
std::string Cased(std::string text, bool lower) {
  for (char& c : text) {
    c = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(c)) : std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

bool ValidUnit(std::int32_t v) { return v == 1 || v == 2 || v == 4 || v == 8; }

}  // namespace

// ---- Metrics --------------------------------------------------------------------------------------

std::int32_t HexEditorCore::CalcColCount() const {
  // Two fixed columns and the separator make the 3. A byte takes two digit columns plus one
  // character column, or half a character column in Unicode mode. At 16 bytes per row that is 51
  // columns, or 43 in Unicode mode.
  return unicode_chars_ ? 2 * bytes_per_row_ + bytes_per_row_ / 2 + 3 : 3 * bytes_per_row_ + 3;
}

// Needed whenever the data size, the insert mode or the bytes per row change, since the row count
// depends on all three. AdjustMetrics is enough when only widths or heights change.
void HexEditorCore::CalcSizes() {
  marks_.Truncate(data_.Size());
  // A selection never outlives the bytes it names.
  if (sel_anchor_ >= data_.Size() || sel_start_ >= data_.Size() || sel_end_ >= data_.Size()) ResetSelection(false);
  const std::int64_t size = data_.Size();
  if (size == 0) {
    // Empty data still gets one data row, row 2, so the caret has a cell to stand in.
    row_count_ = 3;
  } else {
    // Rounds up to whole rows and adds the two fixed rows: 33 bytes at 16 per row give 3 + 2 = 5.
    row_count_ = static_cast<std::int32_t>((size + bytes_per_row_ - 1) / bytes_per_row_ + 2);
    // A full last row leaves no cell after the last byte, so insert mode gets an extra row for
    // appending: 32 bytes at 16 per row give 5 rows instead of 4.
    if (size % bytes_per_row_ == 0 && GetInsertMode()) ++row_count_;
  }
  col_count_ = CalcColCount();
  AdjustMetrics();
}

// The order matters. The widths need the column count, the gutter width replaces entry 0 of the
// finished widths, and the scroll limits need all widths including the gutter. The caret is placed
// only after scroll position and cell are back in range, and the view is told last.
void HexEditorCore::AdjustMetrics() {
  char_width_ = std::max(1, view_->CharWidth());
  // The lower bound of 1 guards against a view that reports no text height, so the row height is
  // at least 3 and can be divided by.
  row_height_ = std::max(1, view_->TextHeight()) + 2;
  ruler_row_height_ = show_ruler_ ? row_height_ + 3 : 0;
  col_count_ = CalcColCount();
  RecomputeColumnWidths();
  SetOffsetDisplayWidth();
  ClampTopLeft();
  // A smaller grid can leave the current cell outside it; it moves to the last column or row, but
  // not into the fixed ones.
  if (col_ >= col_count_) col_ = std::max(2, col_count_ - 1);
  if (row_ >= row_count_) row_ = std::max(2, row_count_ - 1);
  CheckSetCaret();
  view_->GridChanged();
}

// Gaps between groups are not columns of their own: the last cell of a group is made wider. Later
// assignments deliberately override earlier ones, so the last hex digit, the separator and the
// final character column get fixed widths whatever group they end.
void HexEditorCore::RecomputeColumnWidths() {
  const std::int32_t cw = char_width_;
  col_widths_.assign(static_cast<std::size_t>(col_count_), cw);
  col_widths_[1] = kSpacerWidth;
  for (std::int32_t c = 2; c <= LastHexCol() + 1 && c < col_count_; ++c) {
    const std::int32_t i = c - 2;
    std::int32_t w = cw;
    // Since i + 2 equals c, a remainder of 1 marks the last digit of a column group. With 2 bytes
    // per column, hex_chars_per_col_ is 4 and columns 5, 9, 13 and so on are doubled.
    if ((i + 2) % hex_chars_per_col_ == 1) w = cw * 2;
    // The block gap comes on top of the column gap. With blocks of 4 bytes and 1 byte per column,
    // column 9 ends byte 3 and becomes three characters wide.
    if (bytes_per_block_ > 1 && (i + 2) % (2 * bytes_per_block_) == 1) w += cw;
    col_widths_[c] = w;
  }
  col_widths_[LastHexCol()] = cw * 2;
  col_widths_[SeparatorCol()] = cw;
  const std::int32_t u = used_ruler_bpu_;
  for (std::int32_t c = FirstCharCol(); c < col_count_; ++c) {
    const std::int32_t j = c - FirstCharCol();
    std::int32_t w = cw + 1;
    // The last character of each ruler unit is half a character wider, so the units can be told
    // apart in the text too.
    if (u >= 2 && !unicode_chars_ && j % u == u - 1) w = cw * 3 / 2 + 1;
    if (sep_char_blocks_ && bytes_per_block_ > 1) {
      // In Unicode mode a character cell covers two bytes, so a block of 8 bytes ends after 4
      // cells.
      const std::int32_t block = unicode_chars_ ? bytes_per_block_ / 2 : bytes_per_block_;
      if (block > 0 && j % block == block - 1) w += cw;
    }
    col_widths_[c] = w;
  }
  col_widths_[col_count_ - 1] = cw * 2 + 1;
  // A gutter_width_ of -1 means automatic: the width follows the offset text plus 21 pixels of
  // margin.
  col_widths_[0] = gutter_width_ != -1 ? gutter_width_ : offset_text_width_ * cw + 21;
}

std::int32_t HexEditorCore::ColWidth(std::int32_t col) const {
  return col >= 0 && col < static_cast<std::int32_t>(col_widths_.size()) ? col_widths_[col] : 0;
}

// Row 1 has no height, which is why FixedHeight counts the ruler alone.
std::int32_t HexEditorCore::RowHeightOf(std::int32_t row) const {
  if (row == 0) return ruler_row_height_;
  if (row == 1) return 0;
  return row >= 2 && row < row_count_ ? row_height_ : 0;
}

// Sizes the gutter by the offset of the last row, taken as the widest text. It needs an up-to-date
// row count, and it changes only column 0, so it can run without recomputing the other widths.
void HexEditorCore::SetOffsetDisplayWidth() {
  // Row 2 holds offset 0, so the last row, row_count_ - 1, starts at (row_count_ - 3) rows of
  // bytes. 40 bytes at 16 per row give 5 rows and offset 32; empty data gives 0.
  const std::int64_t m = static_cast<std::int64_t>(row_count_ - 3) * bytes_per_row_;
  // The flag stops recursion: if the handler calls something that asks for an offset text again,
  // the inner call uses the built-in format. measuring_offset_ is set here and cleared in
  // GetOffsetString, which tells a width measurement from a request for a real text.
  if (OnGetOffsetText && !offset_event_running_) {
    offset_event_running_ = true;
    measuring_offset_ = true;
    std::string text;
    try {
      OnGetOffsetText(m, text);
    } catch (...) {
      // The flags must be cleared on an exception as well, or the handler would not be called
      // again.
      offset_event_running_ = measuring_offset_ = false;
      throw;
    }
    offset_event_running_ = measuring_offset_ = false;
    offset_text_width_ = static_cast<std::int32_t>(text.size()) + 1;
  } else {
    if ((offset_format_.Flags & offCalcWidth) && !offset_format_.Format.empty()) {
      // Pads to the digits of the last row's number, so all offsets line up. Last offset 32 in
      // radix 16 with one byte per unit needs 2 digits.
      offset_format_.MinWidth = DigitCount(static_cast<std::uint64_t>(m / std::max(1, offset_format_.BytesPerUnit)),
                                           offset_format_.Radix);
    }
    offset_text_width_ = static_cast<std::int32_t>(FormatOffset(offset_format_, m, hex_lower_case_).size()) + 1;
  }
  if (!col_widths_.empty()) col_widths_[0] = gutter_width_ != -1 ? gutter_width_ : offset_text_width_ * char_width_ + 21;
}

void HexEditorCore::UpdateGetOffsetText() {
  SetOffsetDisplayWidth();
  view_->GridChanged();
  Invalidate();
}

std::string HexEditorCore::GetOffsetString(std::int32_t position) {
  if (OnGetOffsetText && !offset_event_running_) {
    offset_event_running_ = true;
    measuring_offset_ = false;
    std::string text;
    try {
      OnGetOffsetText(position, text);
    } catch (...) {
      offset_event_running_ = false;
      throw;
    }
    offset_event_running_ = false;
    return text;
  }
  return FormatOffset(offset_format_, position, hex_lower_case_);
}

// With an empty offset format the position is given in plain hex, and OnGetOffsetText is not
// asked.
std::string HexEditorCore::GetAnyOffsetString(std::int32_t position) {
  if (!offset_format_.Format.empty()) return GetOffsetString(position);
  return IntToRadix(static_cast<std::uint32_t>(position), 16);
}

// Only the gutter depends on the format, so the other columns and the scroll position are left as
// they are.
void HexEditorCore::SetOffsetFormat(const std::string& text) {
  if (text == offset_format_.Format) return;
  // Parsed into a copy: a refused text leaves the previous format in force.
  offset_format_ = GenerateOffsetFormat(text, bytes_per_row_, GetBytesPerColumn(), used_ruler_bpu_);
  SetOffsetDisplayWidth();
  view_->GridChanged();
  Invalidate();
}

// Labels count units, not bytes, and bytes left over after the last whole unit get none: 10 bytes
// per row with units of 4 give labels for 8 bytes. Run it again after a change of row length,
// unit, number base or Unicode mode.
void HexEditorCore::SetRulerString() {
  const std::int32_t u = used_ruler_bpu_;
  const std::int32_t n = bytes_per_row_ / u;
  const int base = ruler_number_base_;
  std::string hex, chars;
  const std::int32_t w = unicode_chars_ ? u / 2 : u;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::string digits = IntToRadixLen(static_cast<std::uint32_t>(k), base, 2 * u);
    // Keeps the lowest 2 * u digits, so each label is exactly as wide as the digit cells of its
    // unit and later labels stay aligned.
    hex += digits.substr(digits.size() - static_cast<std::size_t>(2 * u));
    std::string c = IntToRadix(static_cast<std::uint32_t>(k), base);
    // Above the characters a label has only w cells, so high digits are cut and short numbers are
    // padded on the left. With units of 1 in base 10, unit 17 shows as 7; with units of 2, unit 3
    // shows as a space and 3.
    if (c.size() > static_cast<std::size_t>(w)) {
      c = c.substr(c.size() - static_cast<std::size_t>(w));
    } else {
      c.insert(0, static_cast<std::size_t>(w) - c.size(), ' ');
    }
    chars += c;
  }
  hex_ruler_ = Cased(hex, hex_lower_case_);
  char_ruler_ = Cased(chars, hex_lower_case_);
}

// ---- Positions and cells --------------------------------------------------------------------------

std::int32_t HexEditorCore::GetPositionAtCursor(std::int32_t col, std::int32_t row) const {
  std::int64_t p;
  if (col > SeparatorCol()) {
    p = col - FirstCharCol();
    if (unicode_chars_) p *= 2;
  } else {
    p = (col - 2) / 2;
  }
  p += static_cast<std::int64_t>(row - 2) * bytes_per_row_;
  // Fixed cells can come out negative and count as 0. The sum is made in 64 bits and capped before
  // it is narrowed, so a large row number cannot wrap.
  return p < 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(p, kMaxDataSize + 256));
}

// Unlike GetPositionAtCursor, this also records which field the column belongs to.
std::int32_t HexEditorCore::GetPosAtCursor(std::int32_t col, std::int32_t row) {
  in_char_field_ = col > SeparatorCol();
  return GetPositionAtCursor(col, row);
}

// Gives the first digit of the byte in the hex field. At 16 bytes per row, position 18 is row 3,
// column 6, or the third character column. In Unicode mode both bytes of a unit share one
// character cell. A negative position gives the first hex cell, whichever field was asked for.
GridCoord HexEditorCore::GetCursorAtPos(std::int32_t position, bool in_char_field) const {
  if (position < 0) return {2, 2};
  const std::int32_t row = position / bytes_per_row_ + 2;
  const std::int32_t r = position % bytes_per_row_;
  if (in_char_field) return {FirstCharCol() + (unicode_chars_ ? r / 2 : r), row};
  return {2 + 2 * r, row};
}

// Maps a column to the same byte, or the same two-byte unit in Unicode mode, in the other field.
// Going to the characters and back lands on the first digit, so the digit within the byte is lost.
std::int32_t HexEditorCore::GetOtherFieldColCheck(std::int32_t col) const {
  if (col > SeparatorCol()) return 2 + (col - FirstCharCol()) * (unicode_chars_ ? 4 : 2);
  return FirstCharCol() + (col - 2) / (unicode_chars_ ? 4 : 2);
}

std::int32_t HexEditorCore::GetOtherFieldCol(std::int32_t col) {
  in_char_field_ = col > SeparatorCol();
  return GetOtherFieldColCheck(col);
}

bool HexEditorCore::GetInCharField() const { return data_.Size() > 0 && GetIsCharFieldCol(col_); }

// Does nothing for empty data or when the caret is already in the wanted field; otherwise the
// caret keeps its row.
void HexEditorCore::SetInCharField(bool value) {
  if (data_.Size() == 0 || value == GetIsCharFieldCol(col_)) return;
  MoveColRow(std::max(2, GetOtherFieldColCheck(col_)), row_);
}

std::int32_t HexEditorCore::GetTopLeftPosition(bool& in_char_field) const {
  in_char_field = GetIsCharFieldCol(col_);
  return GetPositionAtCursor(std::max(left_col_, 2), top_row_);
}

void HexEditorCore::SetTopLeftPosition(std::int32_t position, bool in_char_field) {
  const GridCoord cell = GetCursorAtPos(position, in_char_field);
  SetTopRow(cell.Y);
  SetLeftCol(cell.X);
}

std::int32_t HexEditorCore::DisplayStart() const {
  if (data_.Size() == 0) return -1;
  return GetPositionAtCursor(2, top_row_);
}

// The last visible byte, inclusive. Starting at 32 with 10 rows of 16 it is 191, or the last byte
// of shorter data. Both DisplayStart and DisplayEnd give -1 when there is no data.
std::int32_t HexEditorCore::DisplayEnd() const {
  if (data_.Size() == 0) return -1;
  const std::int64_t end = static_cast<std::int64_t>(DisplayStart()) +
                           static_cast<std::int64_t>(VisibleRowCount()) * bytes_per_row_ - 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(data_.Size() - 1, end));
}

// Clamped to an existing byte, or 0 for empty data, so the append cell reports the last byte.
// GetCurrentValue does not clamp and returns -1 there.
std::int32_t HexEditorCore::GetCursorPos() const {
  return std::clamp(GetPositionAtCursor(col_, row_), 0, std::max(0, data_.Size() - 1));
}

std::int32_t HexEditorCore::GetCurrentValue() const {
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  return p < data_.Size() ? data_.Data()[p] : -1;
}

// ---- Layout setters -------------------------------------------------------------------------------

void HexEditorCore::SetBytesPerRow(std::int32_t value) {
  if (value < 1 || value > 256 || (unicode_chars_ && value % 2 != 0)) throw EHexEditor("Invalid bytes per line argument");
  if (value == bytes_per_row_) return;
  // Set before CalcSizes, because the gutter is measured with this unit.
  if (offset_format_.Flags & offCalcRow) offset_format_.BytesPerUnit = value;
  // The selection is held in byte positions, which a new row length does not change, so it is put
  // back after the layout and scroll calls.
  const std::int32_t anchor = sel_anchor_, start = sel_start_, end = sel_end_;
  std::int32_t p = GetPositionAtCursor(col_, row_);
  const bool in_char = GetIsCharFieldCol(col_);
  // Remembers whether the caret was on the second digit. It has to be read before the row length
  // changes: from 16 to 12 bytes per row, the second digit of byte 20 moves from column 11 to
  // column 19 of row 3.
  const bool second = !in_char && (col_ - 2) % 2 == 1;
  bytes_per_row_ = value;
  SetRulerString();
  CalcSizes();
  if (p >= data_.Size()) p = std::max(0, data_.Size() - 1);
  const GridCoord cell = GetCursorAtPos(p, in_char);
  col_ = std::min(col_count_ - 1, cell.X + (second ? 1 : 0));
  row_ = std::min(row_count_ - 1, cell.Y);
  ScrollInView(col_, row_);
  sel_anchor_ = anchor;
  sel_start_ = start;
  sel_end_ = end;
  CheckSetCaret();
  view_->GridChanged();
  Invalidate();
}

// Only the gaps between digits move; row and column counts stay, so AdjustMetrics suffices.
void HexEditorCore::SetBytesPerColumn(std::int32_t value) {
  if (value < 1 || value > 256 || (unicode_chars_ && value % 2 != 0)) {
    throw EHexEditor("Invalid bytes per column argument");
  }
  if (value == GetBytesPerColumn()) return;
  if (offset_format_.Flags & offCalcColumn) offset_format_.BytesPerUnit = value;
  hex_chars_per_col_ = 2 * value;
  AdjustMetrics();
  SetRulerString();
  Invalidate();
}

void HexEditorCore::SetBytesPerUnit(std::int32_t value) {
  if (value == bytes_per_unit_) return;
  if (unicode_chars_ && value != 2) throw EHexEditor("BytesPerUnit must be set to 2 in unicode mode");
  if (!ValidUnit(value)) {
    throw EHexEditor("Invalid bytes per unit value " + std::to_string(value) + ", allowed: 1,2,4,8");
  }
  bytes_per_unit_ = value;
  // A ruler unit of -1 follows the data unit; a ruler unit set explicitly keeps its own value.
  if (ruler_bytes_per_unit_ == -1) used_ruler_bpu_ = value;
  if (offset_format_.Flags & offBytesPerUnit) offset_format_.BytesPerUnit = used_ruler_bpu_;
  AdjustMetrics();
  SetRulerString();
  // The selection must be a whole number of units long: 6 selected bytes survive a unit of 2 but
  // are dropped for a unit of 4.
  if (GetSelCount() % value != 0) ResetSelection(false);
  Invalidate();
}

void HexEditorCore::SetRulerBytesPerUnit(std::int32_t value) {
  if (value == ruler_bytes_per_unit_) return;
  if (value != -1 && !ValidUnit(value)) {
    throw EHexEditor("Invalid ruler bytes per unit value " + std::to_string(value) + ", allowed: -1,1,2,4,8");
  }
  ruler_bytes_per_unit_ = value;
  used_ruler_bpu_ = value == -1 ? bytes_per_unit_ : value;
  if (offset_format_.Flags & offBytesPerUnit) offset_format_.BytesPerUnit = used_ruler_bpu_;
  AdjustMetrics();
  SetRulerString();
  Invalidate();
}

// Values of 1 or less give no block gaps.
void HexEditorCore::SetBlockSize(std::int32_t value) {
  if (value == bytes_per_block_) return;
  bytes_per_block_ = value;
  AdjustMetrics();
  Invalidate();
}

void HexEditorCore::SetSepCharBlocks(bool value) {
  if (value == sep_char_blocks_) return;
  sep_char_blocks_ = value;
  if (value && bytes_per_block_ > 1) AdjustMetrics();
  // Switching off narrows the columns too: without the block gaps the widths are those of no blocks.
  if (!value) AdjustMetrics();
  Invalidate();
}

void HexEditorCore::SetGutterWidth(std::int32_t value) {
  if (value == gutter_width_) return;
  gutter_width_ = value;
  SetOffsetDisplayWidth();
  view_->GridChanged();
  Invalidate();
}

void HexEditorCore::SetShowRuler(bool value) {
  if (value == show_ruler_) return;
  show_ruler_ = value;
  AdjustMetrics();
  Invalidate();
}

void HexEditorCore::SetRulerNumberBase(std::uint8_t value) {
  if (value == ruler_number_base_) return;
  // A base outside 2 to 16 becomes 16 instead of raising an error.
  ruler_number_base_ = value >= 2 && value <= 16 ? value : 16;
  SetRulerString();
  if (show_ruler_) Invalidate();
}

void HexEditorCore::SetHexLowerCase(bool value) {
  if (value == hex_lower_case_) return;
  hex_lower_case_ = value;
  // The 17th character copied is the terminating zero.
  std::copy_n(value ? "0123456789abcdef" : "0123456789ABCDEF", 17, hex_digits_);
  Invalidate();
}

void HexEditorCore::SetSwapNibbles(bool value) {
  if (value == swap_nibbles_) return;
  swap_nibbles_ = value;
  Invalidate();
}

// ---- Translations and Unicode mode ------------------------------------------------------------------

void HexEditorCore::SetTranslation(THexTranslationKind kind) {
  if (kind == translation_) return;
  if (kind >= kTranslationKindCount) throw EHexEditor("Invalid translation");
  if (unicode_chars_ && kind != tkAsIs) throw EHexEditor("Translations cannot be used in unicode mode");
  translation_ = kind;
  Invalidate();
}

void HexEditorCore::SetMaskChar(char c) {
  if (c == mask_char_) return;
  mask_char_ = c;
  Invalidate();
}

void HexEditorCore::SetMaskedChars(const std::bitset<256>& chars) {
  if (chars == masked_chars_) return;
  masked_chars_ = chars;
  Invalidate();
}

std::uint8_t HexEditorCore::TranslateToAnsiChar(std::uint8_t byte) const {
  std::uint8_t c;
  switch (translation_) {
    case tkAsIs: c = byte; break;
    case tkDos8: c = OemToAnsiByte(byte); break;
    // ASCII has no characters from 0x80 up, so those bytes show the mask character.
    case tkASCII: c = byte >= 0x80 ? static_cast<std::uint8_t>(mask_char_) : OemToAnsiByte(byte); break;
    default: TranslateBufferToAnsi(translation_, &byte, &c, 1); break;
  }
  // Masking looks at the translated character, not the stored byte. A mask character of zero
  // switches this step off.
  if (mask_char_ != '\0' && masked_chars_.test(c)) c = static_cast<std::uint8_t>(mask_char_);
  return c;
}

// Gives 0 for characters the translation does not accept, such as control characters up to 31
// under tkDos8 and tkASCII, and for masked results.
std::uint8_t HexEditorCore::TranslateFromAnsiChar(std::uint8_t c) const {
  std::uint8_t v;
  switch (translation_) {
    case tkAsIs: v = c; break;
    case tkDos8: v = c > 31 ? AnsiToOemByte(c) : 0; break;
    case tkASCII: v = c > 31 && c < 0x80 ? AnsiToOemByte(c) : 0; break;
    default: TranslateBufferFromAnsi(translation_, &c, &v, 1); break;
  }
  return masked_chars_.test(v) ? 0 : v;
}

void HexEditorCore::SetUnicodeCharacters(bool value) {
  if (value == unicode_chars_) return;
  if (value) {
    // A Unicode cell covers two bytes, so row length, column group and data size must all be even.
    // All three are tested before anything changes, so a refusal leaves the mode as it was.
    if (bytes_per_row_ % 2 != 0) throw EHexEditor("Invalid bytes per line argument");
    if (GetBytesPerColumn() % 2 != 0) throw EHexEditor("Invalid bytes per column argument");
    if (data_.Size() % 2 != 0) throw EHexEditor("Cannot use unicode mode with odd-sized files");
    translation_ = tkAsIs;
  }
  const bool in_char = GetIsCharFieldCol(col_);
  // Byte and field are read while the old column layout still applies; the caret returns to them
  // once the new one is built.
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  unicode_chars_ = value;
  col_count_ = CalcColCount();
  // Must follow the change of unicode_chars_: SetBytesPerUnit refuses any unit but 2 while the
  // mode is on, so going back to 1 works only with it already off. It returns early when the unit
  // is unchanged, so CalcSizes is still needed.
  SetBytesPerUnit(value ? 2 : 1);
  CalcSizes();
  SetRulerString();
  const GridCoord cell = GetCursorAtPos(std::min(p, std::max(0, data_.Size() - 1)), in_char);
  col_ = std::min(col_count_ - 1, cell.X);
  row_ = std::min(row_count_ - 1, cell.Y);
  CheckSetCaret();
  Invalidate();
}

void HexEditorCore::SetUnicodeBigEndian(bool value) {
  if (value == unicode_big_endian_) return;
  unicode_big_endian_ = value;
  if (unicode_chars_) Invalidate();
}

// ---- Grid geometry --------------------------------------------------------------------------------

std::int32_t HexEditorCore::FixedWidth() const { return ColWidth(0) + ColWidth(1); }
std::int32_t HexEditorCore::FixedHeight() const { return ruler_row_height_; }

// Counts whole rows only, but at least 1, so a window lower than one row still scrolls by a row.
std::int32_t HexEditorCore::VisibleRowCount() const {
  return std::max(1, (view_->ClientHeight() - FixedHeight()) / row_height_);
}

std::int32_t HexEditorCore::VisibleColCount() const {
  const int width = view_->ClientWidth() - FixedWidth();
  std::int32_t n = 0;
  int x = 0;
  for (std::int32_t c = left_col_; c < col_count_; ++c) {
    x += ColWidth(c);
    if (x > width) break;
    ++n;
  }
  return std::max(1, n);
}

// The top row that puts the last row at the bottom: 102 rows with 20 visible give 82, showing rows
// 82 to 101.
std::int32_t HexEditorCore::MaxTopRow() const { return std::max(2, row_count_ - VisibleRowCount()); }

// Adds up widths from the right until one no longer fits; the column after it is the limit. If
// even the last column is too wide, that column itself is the limit.
std::int32_t HexEditorCore::MaxLeftCol() const {
  const int width = view_->ClientWidth() - FixedWidth();
  int x = 0;
  std::int32_t c = col_count_ - 1;
  for (; c >= 2; --c) {
    x += ColWidth(c);
    if (x > width) return std::min(col_count_ - 1, c + 1);
  }
  return 2;
}

// Corrects the scroll position without raising OnTopLeftChanged or repainting, unlike SetTopRow
// and SetLeftCol.
void HexEditorCore::ClampTopLeft() {
  top_row_ = std::clamp(top_row_, 2, MaxTopRow());
  left_col_ = std::clamp(left_col_, 2, std::max(2, MaxLeftCol()));
}

void HexEditorCore::SetTopRow(std::int32_t row) {
  // Clamped before the comparison, so scrolling on at either end causes no repaint and no event.
  row = std::clamp(row, 2, MaxTopRow());
  if (row == top_row_) return;
  top_row_ = row;
  CheckSetCaret();
  view_->GridChanged();
  Invalidate();
  if (OnTopLeftChanged) OnTopLeftChanged();
}

void HexEditorCore::SetLeftCol(std::int32_t col) {
  col = std::clamp(col, 2, std::max(2, MaxLeftCol()));
  if (col == left_col_) return;
  left_col_ = col;
  CheckSetCaret();
  view_->GridChanged();
  Invalidate();
  if (OnTopLeftChanged) OnTopLeftChanged();
}

// Scrolls no further than needed to show the cell. With 20 visible rows from row 2, row 30 makes
// row 11 the top. Row and column are set separately, so OnTopLeftChanged can be raised twice.
void HexEditorCore::ScrollInView(std::int32_t col, std::int32_t row) {
  std::int32_t top = top_row_, left = left_col_;
  const std::int32_t visible = VisibleRowCount();
  if (row >= 2) {
    if (row < top) top = row;
    if (row >= top + visible) top = row - visible + 1;
  }
  if (col >= 2) {
    if (col < left) left = col;
    const int width = view_->ClientWidth() - FixedWidth();
    // Distance from the left edge of a candidate first column to the right edge of the target. The
    // first column advances until this fits, stopping at the target itself when that alone is
    // wider than the window.
    auto right_edge = [&](std::int32_t from) {
      int x = 0;
      for (std::int32_t c = from; c <= col; ++c) x += ColWidth(c);
      return x;
    };
    while (left < col && right_edge(left) > width) ++left;
  }
  SetTopRow(top);
  SetLeftCol(left);
}

// Gives an empty rectangle for cells that are scrolled away, outside the window or without size. A
// cell that is only partly visible gets its full size, so the rectangle may reach past the window
// edge.
HexRect HexEditorCore::CellRect(std::int32_t col, std::int32_t row) const {
  if (col < 0 || col >= col_count_ || row < 0 || row >= row_count_) return {};
  std::int64_t x;
  if (col < 2) {
    x = col == 0 ? 0 : ColWidth(0);
  } else {
    if (col < left_col_) return {};
    x = FixedWidth();
    for (std::int32_t c = left_col_; c < col; ++c) {
      x += ColWidth(c);
      if (x >= view_->ClientWidth()) return {};
    }
  }
  std::int64_t y;
  if (row < 2) {
    y = row == 0 ? 0 : ruler_row_height_;
  } else {
    if (row < top_row_) return {};
    // Widened to 64 bits because a row far below the top times the row height can exceed 32 bits.
    y = FixedHeight() + static_cast<std::int64_t>(row - top_row_) * row_height_;
  }
  if (x >= view_->ClientWidth() || y >= view_->ClientHeight()) return {};
  HexRect r{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + ColWidth(col)),
            static_cast<int>(y + RowHeightOf(row))};
  if (r.Empty()) return {};
  return r;
}

// Inverse of CellRect. A point outside the window, right of the last column or below the last row
// gives -1 for both coordinates, so testing one of them is enough. Row 1 cannot be hit, as it has
// no height.
GridCoord HexEditorCore::MouseCoord(int x, int y) const {
  if (x < 0 || y < 0 || x >= view_->ClientWidth() || y >= view_->ClientHeight()) return {-1, -1};
  GridCoord cell{-1, -1};
  if (x < ColWidth(0)) {
    cell.X = 0;
  } else if (x < FixedWidth()) {
    cell.X = 1;
  } else {
    int left = FixedWidth();
    for (std::int32_t c = left_col_; c < col_count_; ++c) {
      if (x < left + ColWidth(c)) {
        cell.X = c;
        break;
      }
      left += ColWidth(c);
    }
  }
  if (y < ruler_row_height_) {
    cell.Y = 0;
  } else {
    const std::int64_t row = top_row_ + (y - FixedHeight()) / row_height_;
    if (row < row_count_) cell.Y = static_cast<std::int32_t>(row);
  }
  if (cell.X < 0 || cell.Y < 0) return {-1, -1};
  return cell;
}

}  // namespace kavelin::hex

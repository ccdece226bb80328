// Every change of the data: typing in both fields, the change primitives, inserting, appending,
// replacing and deleting, resizing, nibble shifts, conversion between translations, text and hex
// access, and find and replace. Each change records its undo step first (a refusal stops it) and
// ends with Changed().
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "platform/codepage.h"

namespace kavelin::hex {
namespace {

// Lower-casing of the Windows code page (what the class library's ANSI lower-casing does).
std::uint8_t AnsiLower(std::uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(c + 32);
  // 0xD7 lies inside the range of capitals but is the multiplication sign, which has no lower
  // case. The capitals in the switch below have partners that are not 32 higher.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<std::uint8_t>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

void CheckBuffer(const void* buffer, std::int32_t size) {
  // A null buffer is accepted only together with a size of zero.
  if (size < 0 || (size > 0 && buffer == nullptr)) throw EHexEditor("Invalid buffer argument");
}

}  // namespace

// ---- Typing -------------------------------------------------------------------------------------------

void HexEditorCore::KeyPress(std::uint8_t c) {
  // The mask is tested on the typed character here and, in the character field, again on its
  // translated value, because the translation can turn an allowed key into a masked byte.
  if (read_only_view_ || masked_chars_.test(c)) return;
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  // Past the last byte there is nothing to overwrite, so without insert mode the key is dropped,
  // with no WrongKey.
  if (p >= data_.Size() && !GetInsertMode()) return;
  if (GetIsCharFieldCol(col_)) {
    const std::uint8_t v = TranslateFromAnsiChar(c);
    if (masked_chars_.test(v)) {
      WrongKey();
      return;
    }
    char16_t unit = 0;
    if (unicode_chars_) unit = static_cast<char16_t>(codepage::AnsiToUnicode(c));
    TypeInCharField(v, unit);
  } else {
    TypeInHexField(c);
  }
}

// Only the character field in Unicode mode takes the unit as it is. Elsewhere it must have an ANSI
// equivalent and then follows the KeyPress path, with the checks made there.
void HexEditorCore::KeyPressUnicode(char16_t unit) {
  if (!unicode_chars_ || !GetIsCharFieldCol(col_)) {
    const auto ansi = codepage::UnicodeToAnsi(unit);
    if (!ansi) {
      if (!read_only_view_) WrongKey();
      return;
    }
    KeyPress(*ansi);
    return;
  }
  // The mask is a set of byte values, so units from 256 up are not looked up in it.
  if (read_only_view_ || (unit < 256 && masked_chars_.test(unit))) return;
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  if (p >= data_.Size() && !GetInsertMode()) return;
  TypeInCharField(0, unit);
}

// Writes one typed character at the cursor. Insert mode replaces a selection, appends at the end
// or inserts a whole unit on a unit boundary; inside a unit it overwrites one byte, so units stay
// aligned. Overwrite mode changes one byte, or two in Unicode mode.
void HexEditorCore::TypeInCharField(std::uint8_t value, char16_t unit) {
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  const std::int32_t size = data_.Size();
  const std::int32_t u = bytes_per_unit_;
  if (!GetInsertMode()) ResetSelection(true);
  // The zero fill pads units wider than the character: with four bytes per unit, an inserted 'A'
  // becomes 41 00 00 00.
  std::uint8_t buffer[8] = {};
  if (unicode_chars_) {
    // buffer holds the bytes in document order, so 'A' is stored as 41 00, or as 00 41 when
    // big-endian.
    const std::uint16_t stored = unicode_big_endian_ ? SwapWideChar(unit) : unit;
    buffer[0] = static_cast<std::uint8_t>(stored & 0xFF);
    buffer[1] = static_cast<std::uint8_t>(stored >> 8);
  } else {
    buffer[0] = value;
  }
  // In insert mode the cursor may stand one past the last byte, where there is no old byte to
  // read.
  const std::uint8_t old_byte = p < size ? data_.Data()[p] : 0;
  if (GetInsertMode()) {
    if (!HasSelection()) {
      if (p == size) {
        AppendBuffer(buffer, u);
      } else if (p % u != 0) {
        IntChangeByte(old_byte, buffer[0], p, row_);
      } else {
        InsertBuffer(buffer, u, p, {}, false);
      }
      selecting_ = false;
    } else {
      ReplaceSelection(buffer, u, {}, false);
    }
  } else if (unicode_chars_) {
    std::uint8_t old_unit[2] = {};
    // On the last byte of an odd-sized document old_unit stays zero; IntChangeWideChar then looks
    // at the stored byte itself.
    if (p + 1 < size) data_.ReadBufferAt(old_unit, p, 2);
    IntChangeWideChar(static_cast<std::uint16_t>(old_unit[0] | (old_unit[1] << 8)),
                      static_cast<std::uint16_t>(buffer[0] | (buffer[1] << 8)), p, row_);
  } else {
    IntChangeByte(old_byte, value, p, row_);
  }
  AdvanceCursor();
}

void HexEditorCore::TypeInHexField(std::uint8_t c) {
  if (!std::isxdigit(c)) {
    WrongKey();
    return;
  }
  const int digit = c <= '9' ? c - '0' : std::toupper(c) - 'A' + 10;
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  const std::int32_t size = data_.Size();
  const std::int32_t u = bytes_per_unit_;
  if (!GetInsertMode()) ResetSelection(true);
  const std::uint8_t b = p < size ? data_.Data()[p] : 0;
  // Hex digits start at column 2 and take two columns a byte, so an even distance from there is a
  // byte's first digit.
  const bool first_column = (col_ - 2) % 2 == 0;
  // With exchanged nibbles the first digit shown is the low one, which turns the choice round.
  const bool on_high = first_column != swap_nibbles_;
  // Keeps the other nibble of the byte: with no selection, digit 5 on 3C gives 5C in the high
  // place and 35 in the low place.
  std::uint8_t n = on_high || HasSelection() ? static_cast<std::uint8_t>(digit * 16 + (b & 0x0F))
                                              : static_cast<std::uint8_t>((b & 0xF0) + digit);
  // In insert mode only the first digit of a unit opens a new unit. The digits after it take the
  // branch below and fill in the unit just inserted.
  if (GetInsertMode() && ((col_ - 2) % (2 * u) == 0 || HasSelection())) {
    // A new unit must not inherit a nibble from the byte it is put before: digit 5 typed before 3C
    // has made 5C, and the mask leaves 50.
    n &= swap_nibbles_ ? 0x0F : 0xF0;
    std::uint8_t buffer[8] = {};
    buffer[0] = n;
    if (size == 0) {
      AppendBuffer(buffer, u, {}, false);
    } else if (HasSelection()) {
      ReplaceSelection(buffer, u, {}, false);
    } else {
      InsertBuffer(buffer, u, p, {}, false);
    }
    selecting_ = false;
    AdvanceCursor();
  } else if (p < size) {
    IntChangeByte(b, n, p, row_);
    selecting_ = false;
    AdvanceCursor();
  }
}

// ---- Primitives -----------------------------------------------------------------------------------------

void HexEditorCore::IntChangeByte(std::uint8_t old_value, std::uint8_t new_value, std::int32_t position,
                                  std::int32_t row, const std::string& desc) {
  // Typing the value already there makes no undo step and no change report; the typing methods
  // still advance the cursor afterwards.
  if (old_value == new_value) return;
  data_.CheckBounds(position, 1);
  // Has to come before WriteBuffer, while the old byte is still in the data.
  CreateUndo(ufKindBytesChanged, position, 1, 0, desc);
  WriteBuffer(&new_value, position, 1);
  if (!GetInsertMode()) SetChanged(position, true);
  RedrawPos(position, position);
  Changed();
}

void HexEditorCore::IntChangeWideChar(std::uint16_t old_value, std::uint16_t new_value, std::int32_t position,
                                      std::int32_t row, const std::string& desc) {
  if (old_value == new_value) return;
  // On the last byte of an odd-sized document only the byte that exists is written.
  const std::int32_t count = std::min<std::int32_t>(2, data_.Size() - position);
  data_.CheckBounds(position, count);
  const std::uint8_t old_bytes[2] = {static_cast<std::uint8_t>(old_value & 0xFF), static_cast<std::uint8_t>(old_value >> 8)};
  const std::uint8_t new_bytes[2] = {static_cast<std::uint8_t>(new_value & 0xFF), static_cast<std::uint8_t>(new_value >> 8)};
  // The two units can differ only in the half that has no byte here. Then nothing would change, so
  // no undo step is made.
  if (count == 1 && data_.Data()[position] == new_bytes[0]) return;
  CreateUndo(ufKindBytesChanged, position, count, 0, desc);
  WriteBuffer(new_bytes, position, count);
  if (!GetInsertMode()) {
    // Each byte is marked only if it differs, and an earlier mark is kept: going from 41 00 to 42
    // 00 adds a mark to the first byte alone.
    SetChanged(position, old_bytes[0] != new_bytes[0] || HasChanged(position));
    if (count == 2) SetChanged(position + 1, old_bytes[1] != new_bytes[1] || HasChanged(position + 1));
  }
  RedrawPos(position, position + count - 1);
  Changed();
}

// The bare insertion: no undo step, no bounds check and no Changed(), all of which are left to the
// caller. The gap must be open before the write, and CalcSizes follows because the grid depends on
// the new size.
void HexEditorCore::InternalInsertBuffer(const void* buffer, std::int32_t size, std::int32_t position) {
  if (data_.Size() == 0) marks_.Clear();
  data_.InsertGap(position, size);
  WriteBuffer(buffer, position, size);
  CalcSizes();
}

void HexEditorCore::InternalAppendBuffer(const void* buffer, std::int32_t size) {
  InternalInsertBuffer(buffer, size, data_.Size());
}

// Removes the bytes from start up to but not including stop, then finds a valid place for the
// cursor. A col of -1 means the caller names no target, and the cursor moves only if it is now
// outside the data. As in InternalInsertBuffer, undo and Changed() are the caller's part.
void HexEditorCore::InternalDelete(std::int32_t start, std::int32_t stop, std::int32_t col, std::int32_t row) {
  data_.Remove(start, stop - start);
  // Must run before the tests below, which compare the cursor with the new row and column counts.
  CalcSizes();
  const bool in_char = GetIsCharFieldCol(col_);
  if (data_.Size() == 0) {
    col_ = in_char ? FirstCharCol() : 2;
    row_ = 2;
    MoveColRow(col_, 2);
  } else if (col >= 0 && GetPositionAtCursor(col, row) >= data_.Size() + (GetInsertMode() ? 1 : 0)) {
    MoveToPosition(LastPosition(), in_char);
  } else if (col >= 0) {
    if (row >= row_count_ || col >= col_count_) {
      MoveToPosition(LastPosition(), in_char);
    } else {
      MoveColRow(col, row);
    }
  } else if (GetPositionAtCursor(col_, row_) > LastPosition() || row_ >= row_count_) {
    MoveToPosition(LastPosition(), in_char);
  }
  ResetSelection(false);
  Invalidate();
}

// Deletes one unit before the cursor (backwards) or at it. A unit cut short by the end of the data
// is removed as far as it exists.
void HexEditorCore::InternalErase(bool backwards, const std::string& desc) {
  std::int32_t c = GetCursorPos();
  CheckUnit(c);
  std::int32_t n = bytes_per_unit_;
  const std::int32_t size = data_.Size();
  const bool in_char = GetIsCharFieldCol(col_);
  if (backwards) {
    std::int32_t start = c;
    if (GetInsertMode() && !HasSelection()) {
      const std::int32_t p = GetPositionAtCursor(col_, row_);
      // Behind an incomplete last unit only one byte goes: with 5 bytes and two per unit, a cursor
      // at 5 removes byte 4. With 6 bytes, a cursor at 6 removes bytes 4 and 5.
      if (p == size && size % bytes_per_unit_ != 0) {
        n = 1;
        start = p;
      } else {
        start = p;
        CheckUnit(start);
      }
    }
    // Nothing lies before the first byte, so no undo step is made.
    if (start <= 0) return;
    n = std::min(n, start);
    const std::int32_t from = start - n;
    CreateUndo(ufKindByteRemoved, from, n, 0, desc);
    InternalDelete(from, start, -1, -1);
    // The cursor stays behind the bytes that remain: on the first removed position.
    MoveToPosition(std::min(from, LastPosition()), in_char);
    Changed();
    return;
  }
  if (c >= size) return;
  // With 5 bytes and two per unit, deleting at 4 removes the single byte left.
  n = std::min(n, size - c);
  CreateUndo(ufKindByteRemoved, c, n, 0, desc);
  InternalDelete(c, c + n, col_, row_);
  Changed();
}

// ---- Buffer edits -----------------------------------------------------------------------------------

void HexEditorCore::InsertBuffer(const void* buffer, std::int32_t size, std::int32_t position,
                                 const std::string& undo_desc, bool move_cursor) {
  CheckBuffer(buffer, size);
  // A position equal to the size is allowed and inserts at the end.
  if (position < 0 || position > data_.Size()) throw EHexEditor("Invalid insert position");
  if (size == 0) return;
  // Subtracting from the limit cannot overflow, whereas adding two large 32-bit counts could.
  if (size > kMaxDataSize - data_.Size()) throw EHexEditor("Data position/length out of data bounds");
  CreateUndo(ufKindInsertBuffer, position, size, 0, undo_desc);
  InternalInsertBuffer(buffer, size, position);
  // Bytes from here on have moved, so marks kept by position would no longer belong to them.
  marks_.Truncate(position);
  if (view_->Enabled()) {
    SetSelection(position, position, position + size - 1);
    if (move_cursor) {
      MoveToPosition(position + size - 1, GetIsCharFieldCol(col_));
      // Set again after the move, so that the selection covers exactly the inserted run whatever
      // the move did to it.
      SetSelection(position, position, position + size - 1);
    }
    Invalidate();
  }
  Changed();
}

// Unlike InsertBuffer, a null buffer or an empty run is ignored without an exception.
void HexEditorCore::AppendBuffer(const void* buffer, std::int32_t size, const std::string& undo_desc,
                                 bool move_cursor) {
  if (buffer == nullptr || size <= 0) return;
  if (size > kMaxDataSize - data_.Size()) throw EHexEditor("Data position/length out of data bounds");
  const std::int32_t old_size = data_.Size();
  CreateUndo(ufKindAppendBuffer, old_size, size, 0, undo_desc);
  InternalAppendBuffer(buffer, size);
  // The cursor goes to the first appended byte, while InsertBuffer goes to the last inserted one.
  if (move_cursor) MoveToPosition(old_size, GetIsCharFieldCol(col_));
  SetSelection(old_size, old_size, old_size + size - 1);
  Invalidate();
  Changed();
}

// Puts the buffer in place of the selection, or inserts it at the cursor when nothing is selected.
// The two lengths may differ unless the file size is fixed.
void HexEditorCore::ReplaceSelection(const void* buffer, std::int32_t size, const std::string& undo_desc,
                                     bool move_cursor) {
  CheckBuffer(buffer, size);
  if (!HasSelection()) {
    InsertBuffer(buffer, size, std::min(GetPositionAtCursor(col_, row_), data_.Size()), undo_desc, move_cursor);
    return;
  }
  std::int32_t count = GetSelCount();
  // With a fixed size the selection and the data are cut to the shorter of the two: 10 bytes over
  // a selection of 4 write the first 4, and 2 bytes over 4 replace the first 2 and leave the rest.
  if (IsFileSizeFixed()) {
    if (size > count) size = count;
    if (size < count) {
      SetSelection(sel_start_, sel_start_, sel_start_ + size - 1);
      count = size;
    }
    if (size == 0) return;
  }
  // Computed in 64 bits, since the sum of the 32-bit sizes can exceed their range.
  if (static_cast<std::int64_t>(data_.Size()) - count + size > kMaxDataSize) {
    throw EHexEditor("Data position/length out of data bounds");
  }
  // Copied because InternalDelete resets the selection before the insertion needs its start.
  const std::int32_t start = sel_start_;
  CreateUndo(ufKindReplace, start, size, count, undo_desc);
  InternalDelete(start, start + count, -1, -1);
  InternalInsertBuffer(buffer, size, start);
  marks_.Truncate(start);
  if (move_cursor && size > 0) {
    MoveToPosition(start + size - 1, GetIsCharFieldCol(col_));
    SetSelection(start + size - 1, start, start + size - 1);
  }
  Invalidate();
  Changed();
}

void HexEditorCore::DeleteSelection(const std::string& undo_desc) {
  std::int32_t start, stop, col, row;
  InternalGetCurSel(start, stop, col, row);
  // The selection may reach beyond the last byte, and only bytes that exist can be recorded and
  // removed.
  stop = std::min(stop, data_.Size());
  if (start >= stop) return;
  CreateUndo(ufKindByteRemoved, start, stop - start, 0, undo_desc);
  InternalDelete(start, stop, col, row);
  Changed();
}

// Grows or cuts the data at its end. Growth is recorded as an append and a cut as a removal, so
// undo needs no kind of its own for resizing.
void HexEditorCore::SetDataSize(std::int32_t size) {
  const std::int32_t old_size = data_.Size();
  if (size == old_size) return;
  if (size < 0 || size > kMaxDataSize) throw EHexEditor("Invalid data size");
  // A document of fixed size may still be filled from empty or emptied completely.
  if (IsFileSizeFixed() && old_size != 0 && size != 0) throw EHexEditor("Cannot change fixed filesize");
  // Lowers the flag on every way out, including an exception from CreateUndo, so the permission
  // never outlasts this call.
  struct Permit {
    bool& flag;
    ~Permit() { flag = false; }
  } permit{size_change_allowed_};
  size_change_allowed_ = true;
  const std::int32_t old_cursor = GetPositionAtCursor(col_, row_);
  if (size < old_size) {
    CreateUndo(ufKindByteRemoved, size, old_size - size, 0);
  } else {
    CreateUndo(ufKindAppendBuffer, old_size, size - old_size, 0);
  }
  data_.SetSize(size, size_fill_byte_);
  modified_ = true;
  CalcSizes();
  // The cursor moves only if its place is gone. One standing exactly at the new end may stay there
  // in insert mode.
  if (old_cursor > size || (old_cursor == size && !GetInsertMode())) {
    ResetSelection(true);
    if (size == 0 && !GetInsertMode()) {
      MoveColRow(GetIsCharFieldCol(col_) ? FirstCharCol() : 2, 2);
    } else {
      SeekToEOF();
    }
  }
}

// ---- Nibbles --------------------------------------------------------------------------------------------
// The data from a position on is a run of nibbles, high nibble first; inserting or deleting one
// shifts the rest of the run by four bits, in place.

void HexEditorCore::InternalInsertNibble(std::int32_t position, bool high_nibble) {
  WaitCursor();
  const std::int32_t n = data_.Size() - position;
  // Must come before the pointer below is taken, since growing may move the data.
  data_.SetSize(static_cast<std::int64_t>(data_.Size()) + 1, 0);
  std::uint8_t* d = data_.Data() + position;
  const std::uint8_t first = d[0];
  // Runs from the end down because each byte needs the old value of the one before it. For 12 34,
  // a nibble inserted at the high place gives 01 23 40 and at the low place 10 23 40: one byte
  // longer, with a zero nibble at the end.
  for (std::int32_t i = n; i >= 1; --i) d[i] = static_cast<std::uint8_t>(((d[i - 1] & 0x0F) << 4) | (d[i] >> 4));
  d[0] = high_nibble ? static_cast<std::uint8_t>(first >> 4) : static_cast<std::uint8_t>(first & 0xF0);
  OldCursor();
}

void HexEditorCore::InternalDeleteNibble(std::int32_t position, bool high_nibble) {
  WaitCursor();
  const std::int32_t n = data_.Size() - position;
  std::uint8_t* d = data_.Data() + position;
  const std::uint8_t first = d[0];
  // Runs upwards because each byte needs the old value of the one after it. Deleting the high
  // nibble of 12 34 gives 23 40; the size stays the same and a zero nibble fills the end.
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t next = i + 1 < n ? d[i + 1] : 0;
    d[i] = static_cast<std::uint8_t>(((d[i] & 0x0F) << 4) | (next >> 4));
  }
  // For the low nibble, the high one is put back from the saved byte: 12 34 becomes 13 40.
  if (!high_nibble) d[0] = static_cast<std::uint8_t>((first & 0xF0) | (d[0] & 0x0F));
  OldCursor();
}

bool HexEditorCore::InsertNibble(std::int32_t position, bool high_nibble, const std::string& undo_desc) {
  // With no byte to shift, an empty document gets one zero byte, whichever nibble was asked for.
  if (data_.Size() == 0) {
    const std::uint8_t zero = 0;
    AppendBuffer(&zero, 1, undo_desc, true);
    return true;
  }
  // The position must be that of an existing byte; the end of the data is refused with false, not
  // with an exception.
  if (position < 0 || position >= data_.Size()) return false;
  if (data_.Size() >= kMaxDataSize) throw EHexEditor("Data position/length out of data bounds");
  CreateUndo(ufKindNibbleInsert, position, 0, 0, undo_desc);
  ResetSelection(false);
  InternalInsertNibble(position, high_nibble);
  marks_.Truncate(position);
  CalcSizes();
  Invalidate();
  Changed();
  return true;
}

// An empty document always gives false, as no position lies inside it. The size does not change,
// so unlike InsertNibble there is no limit to check.
bool HexEditorCore::DeleteNibble(std::int32_t position, bool high_nibble, const std::string& undo_desc) {
  if (position < 0 || position >= data_.Size()) return false;
  CreateUndo(ufKindNibbleDelete, position, 0, 0, undo_desc);
  ResetSelection(false);
  InternalDeleteNibble(position, high_nibble);
  marks_.Truncate(position);
  CalcSizes();
  Invalidate();
  Changed();
  return true;
}

// ---- Conversion ---------------------------------------------------------------------------------------

void HexEditorCore::InternalConvertRange(std::int32_t from, std::int32_t to, THexTranslationKind trans_from,
                                         THexTranslationKind trans_to) {
  // Both ends are inclusive, hence the + 1. ANSI is the step between any two translations, and the
  // order matters because both calls work in place.
  data_.TranslateToAnsi(trans_from, from, to - from + 1);
  data_.TranslateFromAnsi(trans_to, from, to - from + 1);
}

void HexEditorCore::ConvertRange(std::int32_t from, std::int32_t to, THexTranslationKind trans_from,
                                 THexTranslationKind trans_to, const std::string& undo_desc) {
  // A bad range or equal translations are ignored silently, without an undo step.
  if (to < from || trans_from == trans_to || to >= data_.Size() || from < 0) return;
  CreateUndo(ufKindConvert, from, to - from + 1, 0, undo_desc);
  InternalConvertRange(from, to, trans_from, trans_to);
  Invalidate();
  Changed();
}

// ---- Text and hex -------------------------------------------------------------------------------------

std::string HexEditorCore::GetAsText() const {
  return std::string(reinterpret_cast<const char*>(data_.Data()), static_cast<std::size_t>(data_.Size()));
}

// Selects everything and replaces it, so the change is one undo step. An empty document has
// nothing to select and takes the insertion path of ReplaceSelection. With a fixed file size the
// limits there apply, and a shorter text overwrites only the beginning.
void HexEditorCore::SetAsText(std::string_view text) {
  if (data_.Size() > 0) {
    SetSelStart(0);
    SetSelEnd(data_.Size() - 1);
  }
  // The translation works in place, so it needs a copy of the caller's text.
  std::string bytes(text);
  TranslateBufferFromAnsi(translation_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  ReplaceSelection(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string HexEditorCore::GetAsHex() const { return data_.GetAsHex(0, data_.Size(), swap_nibbles_); }

void HexEditorCore::SetAsHex(std::string_view text) {
  if (data_.Size() > 0) {
    SetSelStart(0);
    SetSelEnd(data_.Size() - 1);
  }
  const std::string bytes = ConvertHexToBin(text, swap_nibbles_);
  ReplaceSelection(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::string HexEditorCore::GetSelectionAsText() const {
  if (data_.Size() == 0 || !HasSelection()) return {};
  return std::string(reinterpret_cast<const char*>(data_.Data() + sel_start_), static_cast<std::size_t>(GetSelCount()));
}

void HexEditorCore::SetSelectionAsText(std::string_view text) {
  // An empty text does not delete the selection. Other text is stored as given, without the
  // translation that SetAsText applies.
  if (text.empty()) return;
  ReplaceSelection(text.data(), static_cast<std::int32_t>(text.size()));
}

std::string HexEditorCore::GetSelectionAsHex() const { return ConvertBinToHex(GetSelectionAsText(), swap_nibbles_); }

void HexEditorCore::SetSelectionAsHex(std::string_view text) {
  if (text.empty()) return;
  // Text that converts to no bytes leaves the selection alone, through the empty test in
  // SetSelectionAsText.
  SetSelectionAsText(ConvertHexToBin(text, swap_nibbles_));
}

// ---- Find and replace ---------------------------------------------------------------------------------

std::string HexEditorCore::PrepareFindReplaceData(std::string_view text, bool ignore_case, bool is_text) {
  // Brings a search pattern into the document's encoding and fills the tables FindIn compares
  // with. It has to run before FindIn, and again after the translation changes, or the tables
  // belong to the old one.
  std::string pattern(text);
  if (ignore_case) {
    // Lower-cased while still ANSI, because the folding works on ANSI letters, not on translated
    // bytes.
    for (char& c : pattern) c = static_cast<char>(AnsiLower(static_cast<std::uint8_t>(c)));
  }
  if (is_text && unicode_chars_) {
    std::string wide;
    for (char16_t unit : codepage::AnsiToUtf16(pattern)) {
      const std::uint16_t v = unicode_big_endian_ ? SwapWideChar(unit) : unit;
      wide.push_back(static_cast<char>(v & 0xFF));
      wide.push_back(static_cast<char>(v >> 8));
    }
    pattern = wide;
  } else if (is_text && translation_ != tkAsIs) {
    TranslateBufferFromAnsi(translation_, reinterpret_cast<const std::uint8_t*>(pattern.data()),
                            reinterpret_cast<std::uint8_t*>(pattern.data()), pattern.size());
  }
  // The folded table takes each document byte to ANSI, lower-cases it and translates it back. In
  // an untranslated document 0x41 maps to 0x61, so 'A' in the data meets 'a' in the pattern. The
  // plain table maps each byte to itself.
  for (int b = 0; b < 256; ++b) {
    find_table_[b] = static_cast<std::uint8_t>(b);
    std::uint8_t c = static_cast<std::uint8_t>(b);
    TranslateBufferToAnsi(translation_, &c, &c, 1);
    c = AnsiLower(c);
    TranslateBufferFromAnsi(translation_, &c, &c, 1);
    find_table_folded_[b] = c;
  }
  return pattern;
}

// Compares the pattern at each start position in turn and gives the first match, or -1 for none, a
// cancel or an empty pattern. The end is inclusive, and a match must lie wholly within it.
std::int32_t HexEditorCore::FindIn(const std::uint8_t* pattern, std::int32_t count, std::int32_t start,
                                   std::int32_t end, bool ignore_case, int wildcard) {
  if (count > 0 && pattern == nullptr) throw EHexEditor("Invalid find argument");
  if (start < 0) start = 0;
  end = std::min(end, data_.Size() - 1);
  // A range shorter than the pattern cannot match: start 10, end 12 and 4 bytes give 13 < 14. The
  // sums are made in 64 bits to avoid overflow.
  if (count < 1 || static_cast<std::int64_t>(end) + 1 < static_cast<std::int64_t>(start) + count) return -1;
  const auto& table = ignore_case ? find_table_folded_ : find_table_;
  const std::uint8_t* d = data_.Data();
  // Counts comparisons, not positions. In 50000 bytes a report comes every 100 comparisons; below
  // 1000 bytes the step is 1.
  const std::int64_t step = std::max<std::int64_t>(1, data_.Size() / 500);
  std::int64_t comparisons = 0;
  const bool report = find_progress_ && static_cast<bool>(OnProgress);
  WaitCursor();
  std::int32_t found = -1;
  bool cancelled = false;
  try {
    for (std::int64_t i = start; i + count - 1 <= end && !cancelled; ++i) {
      std::int32_t k = 0;
      for (; k < count; ++k) {
        if (report && ++comparisons % step == 0) {
          OnProgress(pkFind, CurrentOperationName(),
                     static_cast<std::uint8_t>(std::nearbyint(static_cast<double>(i) / data_.Size() * 100.0)),
                     cancelled);
          // A cancel from the progress report ends the search without a match.
          if (cancelled) break;
        }
        // Tested before the table, so a wildcard matches any byte. A value of -1 switches this
        // off.
        if (wildcard >= 0 && pattern[k] == wildcard) continue;
        // Only the document byte goes through the table, so for a search without case the pattern
        // must already be folded by PrepareFindReplaceData; a capital left in it would not match.
        if (table[d[i + k]] != pattern[k]) break;
      }
      if (k == count && !cancelled) {
        found = static_cast<std::int32_t>(i);
        break;
      }
    }
  } catch (...) {
    OldCursor();
    throw;
  }
  OldCursor();
  return found;
}

std::int32_t HexEditorCore::Find(const void* pattern, std::int32_t count, std::int32_t start, std::int32_t end,
                                 bool ignore_case) {
  // A handler replaces the built-in search completely, and its result is returned unchecked.
  if (OnFind) {
    return OnFind(static_cast<const std::uint8_t*>(pattern), count, start, end, ignore_case, '\0');
  }
  return FindIn(static_cast<const std::uint8_t*>(pattern), count, start, end, ignore_case, -1);
}

std::int32_t HexEditorCore::FindWithWildcard(const void* pattern, std::int32_t count, std::int32_t start,
                                             std::int32_t end, bool ignore_case, char wildcard) {
  if (OnWildcardFind) {
    return OnWildcardFind(static_cast<const std::uint8_t*>(pattern), count, start, end, ignore_case, wildcard);
  }
  return FindIn(static_cast<const std::uint8_t*>(pattern), count, start, end, ignore_case,
                static_cast<std::uint8_t>(wildcard));
}

// Replaces old_count bytes at the position with new_count bytes from the buffer and returns how
// many were written, which can be fewer than asked for.
std::int32_t HexEditorCore::Replace(const void* buffer, std::int32_t position, std::int32_t old_count,
                                    std::int32_t new_count, const std::string& undo_desc, bool move_cursor) {
  const std::int32_t size = data_.Size();
  if (position < 0 || position > size || old_count < 0 || new_count < 0 || (new_count > 0 && buffer == nullptr)) {
    throw EHexEditor("Invalid replace argument");
  }
  if (old_count > size - position) {
    // Equal counts stay equal, so an overwrite never lengthens the data: at position 8 of 10
    // bytes, 4 for 4 becomes 2 for 2. With 6 for 4, only the old count is cut to 2 and the data
    // grows to 14.
    if (old_count == new_count) new_count = size - position;
    old_count = size - position;
  }
  // With a fixed size both counts become the smaller one, which leads to the overwrite in place
  // below.
  if (IsFileSizeFixed()) old_count = new_count = std::min(old_count, new_count);
  if (static_cast<std::int64_t>(size) - old_count + new_count > kMaxDataSize) {
    throw EHexEditor("Data position/length out of data bounds");
  }
  CreateUndo(ufKindReplace, position, new_count, old_count, undo_desc);
  if (!move_cursor) undo_.AddSelection(position, old_count);
  // Equal lengths are written over the old bytes, with no shifting, no new grid sizes and no
  // cursor movement.
  if (old_count == new_count) {
    WriteBuffer(buffer, position, new_count);
  } else {
    if (old_count > 0) InternalDelete(position, position + old_count, col_, row_);
    if (new_count > 0) InternalInsertBuffer(buffer, new_count, position);
  }
  marks_.Truncate(position);
  // After a replacement by nothing at the end, the position may lie behind the last byte, hence
  // the limit.
  if (move_cursor) MoveToPosition(std::min(position, LastPosition()), GetIsCharFieldCol(col_));
  Invalidate();
  Changed();
  return new_count;
}

}  // namespace kavelin::hex

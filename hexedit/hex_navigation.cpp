// Moving through a document: the cell check, the caret, insert mode, keys, mouse selection, the
// drop marker, bookmarks, the notifications and seeking.
#include <algorithm>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"

namespace kavelin::hex {

// In insert mode the cursor may stand one past the last byte, where new bytes are appended. An
// empty document gives 0 in both modes.
std::int32_t HexEditorCore::LastPosition() const {
  return GetInsertMode() ? data_.Size() : std::max(0, data_.Size() - 1);
}

void HexEditorCore::InvalidateCell(std::int32_t col, std::int32_t row) {
  const HexRect r = CellRect(col, row);
  if (!r.Empty()) view_->InvalidateRect(r);
}

void HexEditorCore::InvalidateRowRange(std::int32_t from_row, std::int32_t to_row) {
  if (from_row > to_row) std::swap(from_row, to_row);
  // Clipping to the rows in view, plus a margin at the bottom, comes before the conversion to
  // pixels; a range over a huge document would otherwise overflow the int products below.
  from_row = std::max(from_row, top_row_);
  to_row = std::min<std::int64_t>(to_row, static_cast<std::int64_t>(top_row_) + VisibleRowCount() + 1);
  if (from_row > to_row) return;
  const int top = FixedHeight() + (from_row - top_row_) * row_height_;
  const int bottom = FixedHeight() + (to_row - top_row_ + 1) * row_height_;
  view_->InvalidateRect({0, top, view_->ClientWidth(), bottom});
}

// SelectCell runs while col_ and row_ still hold the old cell, because it needs them for the
// selection anchor and for repainting. It may also refuse the cell after moving the cursor
// elsewhere through a nested MoveColRow; on false, this outer call must therefore leave the
// position alone.
void HexEditorCore::MoveColRow(std::int32_t col, std::int32_t row, bool show) {
  // Columns and rows 0 and 1 are fixed, so data cells start at 2.
  if (col < 2 || row < 2 || col >= col_count_ || row >= row_count_) return;
  const std::int32_t old_col = col_, old_row = row_;
  if (!SelectCell(col, row)) return;
  col_ = col;
  row_ = row;
  if (show) ScrollInView(col, row);
  InvalidateCell(old_col, old_row);
  InvalidateCell(col, row);
  // SelectCell placed the caret before ScrollInView could move the view, so its pixel position is
  // worked out again.
  CheckSetCaret();
  view_->GridChanged();
}

void HexEditorCore::MoveToPosition(std::int32_t position, bool in_char_field, bool second_digit) {
  GridCoord cell = GetCursorAtPos(position, in_char_field);
  // A byte takes two neighbouring columns in the hex field, and the second digit is one to the
  // right.
  if (second_digit && !in_char_field) ++cell.X;
  MoveColRow(cell.X, cell.Y);
}

// ---- Cell check ---------------------------------------------------------------------------------------

bool HexEditorCore::SelectCell(std::int32_t col, std::int32_t row) {
  if (data_.Size() == 0) {
    // An empty document has no byte to stand on, so only the first cell of either field is
    // accepted.
    if (row != 2 || (col != 2 && col != FirstCharCol())) return false;
    const HexRect r = CellRect(col, row);
    // A cell out of view puts the caret at -50, -50, outside the client area; column -1 tells
    // IntSetCaretPos to leave the active field as it is.
    r.Empty() ? IntSetCaretPos(-50, -50, -1) : IntSetCaretPos(r.Left, r.Top, col);
    return true;
  }
  if (!CheckSelectCell(col, row)) return false;

  if (col != col_ || row != row_) {
    // MoveColRow repaints the cursor cells themselves; their partners in the other field, the
    // ruler and the offset column are handled here.
    InvalidateCell(GetOtherFieldColCheck(col_), row_);
    InvalidateCell(GetOtherFieldColCheck(col), row);
    if (show_ruler_ && col != col_) {
      for (std::int32_t c : {col_, col, GetOtherFieldColCheck(col_), GetOtherFieldColCheck(col)}) InvalidateCell(c, 0);
    }
    if (row != row_) {
      InvalidateCell(0, row_);
      InvalidateCell(0, row);
    }
  }

  if (selecting_) {
    std::int32_t n = GetPositionAtCursor(col, row);
    // An anchor of -1 means that selecting has just begun, so the selection starts at the cell the
    // cursor is leaving.
    if (sel_begin_ == -1) sel_begin_ = GetPositionAtCursor(col_, row_);
    std::int32_t b = sel_begin_;
    // In insert mode the cursor stands between bytes, so the byte at the right-hand end is left
    // out. With one-byte units, anchor 5 and cursor 8 select 5 to 7; cursor 3 gives the backward
    // range 4 to 3.
    if (GetInsertMode()) {
      CheckUnit(b);
      CheckUnit(n);
      if (n == b) {
        ResetSelection(true);
        // With cursor and anchor equal nothing is selected, but anchor and flag are set again
        // after the reset so that the next move goes on from here.
        sel_begin_ = n;
        selecting_ = true;
      } else if (n < b) {
        NewSelection(b - bytes_per_unit_, n);
      } else {
        NewSelection(b, n - bytes_per_unit_);
      }
    } else {
      // Outside insert mode both end bytes belong to the selection, and CheckSelectUnit adjusts
      // them to the unit first.
      CheckSelectUnit(b, n);
      NewSelection(b, n);
    }
  } else {
    ResetSelection(true);
  }

  const HexRect r = CellRect(col, row);
  r.Empty() ? IntSetCaretPos(-50, -50, -1) : IntSetCaretPos(r.Left, r.Top, col);
  SelectionChanged();
  return true;
}

// Decides whether the cursor may enter a cell. For the separator and for cells past the data it
// can move the cursor to a fitting place itself, and it returns false so that the original move is
// abandoned.
bool HexEditorCore::CheckSelectCell(std::int32_t col, std::int32_t row) {
  if (col < 2 || row < 2 || col >= col_count_ || row >= row_count_) return false;
  if (!select_cell_armed_) return true;
  // The corrective moves below come back here through MoveColRow and SelectCell. While disarmed,
  // the nested call checks only the grid range, which stops endless recursion; the destructor
  // rearms on every way out, exceptions included.
  select_cell_armed_ = false;
  struct Rearm {
    bool& flag;
    ~Rearm() { flag = true; }
  } rearm{select_cell_armed_};

  const ShiftState held = view_->KeyState();
  // With neither Shift nor the left button held, the move cannot be extending a selection.
  if (!(held & (ssShift | ssLeft))) ResetSelection(true);
  const std::int32_t n = GetPositionAtCursor(col, row);
  // The place after the last byte counts only in insert mode, and in the hex field only on a first
  // digit: column 2 qualifies, column 3 does not.
  const bool in_data = n < data_.Size() ||
                       (GetInsertMode() && n == data_.Size() && (GetIsCharFieldCol(col) || (col - 2) % 2 == 0));
  if (in_data) {
    if (col == SeparatorCol()) {
      // Dragging onto the separator lands on the hex digit just before it; other moves onto it are
      // refused.
      if (held & ssLeft) MoveColRow(std::max(2, col - 1), row);
      return false;
    }
    return true;
  }
  // Past the end, the cursor goes to the last allowed position in the field it is already in.
  MoveToPosition(LastPosition(), GetIsCharFieldCol(col_));
  return false;
}

// ---- Caret ------------------------------------------------------------------------------------------

CaretShape HexEditorCore::GetCaretShape() const {
  CaretShape s;
  s.Width = char_width_;
  s.Height = std::max(1, row_height_ - 2);
  THexCaretKind kind = caret_kind_;
  // An automatic caret shows the mode: a bottom line for a read-only view, a left bar for insert
  // mode and a full block otherwise. With a row height of 18 and a width of 8, the bottom line is
  // the rectangle 0, 14, 8, 16.
  if (kind == ckAuto) kind = read_only_view_ ? ckBottom : insert_mode_ ? ckLeft : ckFull;
  switch (kind) {
    case ckLeft: s.White = {0, 0, std::min(2, s.Width), s.Height}; break;
    case ckBottom: s.White = {0, std::max(0, s.Height - 2), s.Width, s.Height}; break;
    default: s.White = {0, 0, s.Width, s.Height}; break;
  }
  return s;
}

void HexEditorCore::SetCaretKind(THexCaretKind kind) {
  if (kind == caret_kind_) return;
  caret_kind_ = kind;
  view_->CaretChanged();
  Invalidate();
}

void HexEditorCore::SetReadOnlyView(bool value) {
  read_only_view_ = value;
  // Only the automatic kind takes its shape from the mode.
  if (caret_kind_ == ckAuto) view_->CaretChanged();
}

void HexEditorCore::IntSetCaretPos(int x, int y, std::int32_t col) {
  // Without focus nothing is recorded, not even the active field; FocusChanged catches up through
  // CheckSetCaret.
  if (!view_->Focused()) return;
  if (col != -1) {
    in_char_field_ = col > SeparatorCol();
    // A switch between the fields repaints the whole view, and painted_in_char_field_ limits that
    // to real switches.
    if (in_char_field_ != painted_in_char_field_) {
      painted_in_char_field_ = in_char_field_;
      Invalidate();
    }
  }
  caret_x_ = x;
  caret_y_ = y;
  view_->CaretChanged();
}

void HexEditorCore::CheckSetCaret() {
  const HexRect r = CellRect(col_, row_);
  if (r.Empty()) {
    IntSetCaretPos(-50, -50, -1);
  } else {
    IntSetCaretPos(r.Left, r.Top, col_);
  }
}

void HexEditorCore::FocusChanged(bool focused) {
  caret_visible_ = focused;
  if (focused) {
    CheckSetCaret();
  } else {
    // A Shift key or button released while another window has the focus may not be reported here,
    // so a running selection ends now.
    selecting_ = false;
    grid_selecting_ = false;
  }
  view_->CaretChanged();
  Invalidate();
}

void HexEditorCore::Resize() {
  ClampTopLeft();
  view_->GridChanged();
  view_->PostUpdateCaret();
}

void HexEditorCore::UpdateCaretMessage() { CheckSetCaret(); }

// ---- Insert mode ------------------------------------------------------------------------------------

bool HexEditorCore::IsInsertModePossible() const { return !IsFileSizeFixed() && allow_insert_mode_ && !read_only_view_; }

void HexEditorCore::SetInsertMode(bool value) {
  // This also ignores switching off once insert mode is no longer possible, which fixes the order
  // of steps in SetAllowInsertMode and SetFixedFileSize.
  if (value == insert_mode_ || !IsInsertModePossible()) return;
  insert_mode_ = value;
  if (caret_kind_ == ckAuto) view_->CaretChanged();
  const std::int32_t size = data_.Size();
  if (size > 0 && size % bytes_per_row_ == 0) {
    // When the last row is full, the append position needs a row of its own: 32 bytes at 16 per
    // row fill two rows, and position 32 opens a third. Leaving insert mode takes that row away
    // again.
    row_count_ += value ? 1 : -1;
    if (!value && GetPositionAtCursor(col_, row_) >= size) {
      // The row is brought back inside the smaller grid before SetSelStart moves the cursor to the
      // last byte.
      if (row_ >= row_count_) row_ = row_count_ - 1;
      SetSelStart(size - 1);
    }
    ClampTopLeft();
    view_->GridChanged();
  } else if (!value && GetPositionAtCursor(col_, row_) >= size && size > 0) {
    // A partly filled last row already has room for the append position, so the row count stays
    // and only the cursor has to step back.
    SetSelStart(size - 1);
  }
  marks_.Clear();
  Invalidate();
}

void HexEditorCore::SetAllowInsertMode(bool value) {
  // Insert mode goes off while it is still allowed, because SetInsertMode would ignore the call
  // once the flag is false.
  if (!value) SetInsertMode(false);
  allow_insert_mode_ = value;
}

void HexEditorCore::SetFixedFileSize(bool value) {
  if (value) SetInsertMode(false);
  no_size_change_ = value;
}

// ---- Keys ---------------------------------------------------------------------------------------------

void HexEditorCore::KeyLeft(ShiftState shift) {
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  const bool in_char = GetIsCharFieldCol(col_);
  // A step covers a whole unit while selecting or in the character field of a Unicode view, and
  // one byte otherwise.
  const bool by_unit = selecting_ || (unicode_chars_ && in_char);
  std::int32_t target = by_unit ? p - bytes_per_unit_ : p - 1;
  if (in_char) {
    MoveToPosition(std::max(0, target), true);
  } else if (selecting_) {
    target = std::max(0, target);
    CheckUnit(target);
    MoveToPosition(target, false);
  } else if ((col_ - 2) % 2 == 1) {
    // Without a selection the hex field is walked digit by digit: from a second digit to the first
    // of the same byte, then to the second digit of the byte before.
    MoveColRow(col_ - 1, row_);
  } else if (p > 0) {
    MoveToPosition(p - 1, false, true);
  }
}

void HexEditorCore::KeyRight(ShiftState shift) {
  const std::int32_t p = GetPositionAtCursor(col_, row_);
  const bool in_char = GetIsCharFieldCol(col_);
  const bool by_unit = selecting_ || (unicode_chars_ && in_char);
  std::int32_t target = by_unit ? p + bytes_per_unit_ : p + 1;
  // The limit is -1 for an empty document outside insert mode, which is why the targets below are
  // raised to 0.
  const std::int32_t limit = GetInsertMode() ? data_.Size() : data_.Size() - 1;
  if (in_char) {
    if (target >= data_.Size()) target = limit;
    MoveToPosition(std::max(0, target), true);
  } else if (selecting_) {
    CheckUnit(target);
    if (target >= data_.Size()) target = limit;
    MoveToPosition(std::max(0, target), false);
  } else if ((col_ - 2) % 2 == 0 && p != data_.Size()) {
    // A first digit leads to the second of the same byte, except at the append position, where
    // there is no byte yet.
    MoveColRow(col_ + 1, row_);
  } else if (p + 1 < data_.Size() || (p + 1 == data_.Size() && GetInsertMode())) {
    MoveToPosition(p + 1, false);
  }
}

// With selecting_ off, KeyRight goes digit by digit in the hex field and does not extend a
// selection.
void HexEditorCore::AdvanceCursor() {
  const bool was = selecting_;
  selecting_ = false;
  KeyRight(0);
  selecting_ = was && selecting_;
}

bool HexEditorCore::KeyDown(HexKey key, ShiftState shift) {
  const ShiftState mods = shift & kModifierMask;
  // In insert mode the selection is kept here because Backspace and Delete may act on it; cursor
  // moves drop it themselves in SelectCell.
  if (mods == 0 && key != HexKey::Shift && !GetInsertMode()) ResetSelection(true);
  // The rows for Ctrl hold whatever else is held with it: Ctrl+Shift+End selects to the end.
  const bool ctrl = (mods & ssCtrl) != 0;
  const bool plain_or_shift = mods == 0 || mods == ssShift;
  const bool in_char = GetIsCharFieldCol(col_);
  const std::int32_t first_col = in_char ? FirstCharCol() : 2;
  const std::int32_t visible = VisibleRowCount();

  switch (key) {
    case HexKey::Backspace:
      // Backspace erases only in insert mode. Elsewhere it works like Left, and with Ctrl it does
      // nothing but still counts as handled.
      if (GetInsertMode() && !read_only_view_) {
        if (HasSelection()) {
          DeleteSelection();
        } else {
          InternalErase(true);
        }
      } else if (!(mods & ssCtrl)) {
        KeyLeft(shift);
      }
      return true;
    case HexKey::Left:
      if (ctrl) {
        MoveColRow(2, row_);
      } else if (plain_or_shift) {
        KeyLeft(shift);
      }
      return true;
    case HexKey::Tab:
      if (plain_or_shift) MoveColRow(std::max(2, GetOtherFieldColCheck(col_)), row_);
      return true;
    case HexKey::T:
      if (!ctrl) return false;
      MoveColRow(std::max(2, GetOtherFieldColCheck(col_)), row_);
      return true;
    case HexKey::Shift:
      // Shift only raises the flag; the anchor is taken by SelectCell at the next move.
      if (mods == ssShift || mods == (ssShift | ssCtrl)) selecting_ = true;
      return true;
    case HexKey::PageUp:
      if (ctrl) {
        MoveColRow(col_, top_row_);
      } else {
        // A page is one row less than the view, so a row of the old page stays visible: from top
        // row 50 with 20 rows, the new top is 31 and row 50 is the last one shown. The cursor
        // moves without scrolling, and SetTopRow then sets the view.
        const std::int32_t new_top = std::max(2, top_row_ - visible + 1);
        MoveColRow(col_, std::max(2, row_ - visible + 1), false);
        SetTopRow(new_top);
      }
      return true;
    case HexKey::PageDown:
      if (ctrl) {
        MoveColRow(col_, std::min(row_count_ - 1, top_row_ + visible - 1));
      } else {
        // The last page ends with the last row: 102 grid rows with 20 visible give a largest top
        // row of 82.
        const std::int32_t new_top = std::min(std::max(2, row_count_ - visible), top_row_ + visible - 1);
        MoveColRow(col_, std::min(row_count_ - 1, row_ + visible - 1), false);
        SetTopRow(new_top);
      }
      return true;
    case HexKey::End:
      if (ctrl) {
        MoveToPosition(LastPosition(), in_char);
      } else {
        // Data starts in grid row 2, so row_ - 1 counts the rows up to and including this one. In
        // row 3 at 16 bytes per row the next row starts at 32, and End goes to 31 or to the last
        // position, if that is smaller.
        const std::int64_t next_row_start = static_cast<std::int64_t>(row_ - 1) * bytes_per_row_;
        const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(next_row_start - 1, LastPosition()));
        // In the hex field End lands on the second digit, unless it reaches the append position,
        // which has no digits.
        MoveToPosition(std::max(0, last), in_char, !in_char && last < data_.Size());
      }
      return true;
    case HexKey::Home:
      MoveColRow(first_col, ctrl ? 2 : row_);
      return true;
    case HexKey::Up:
      if (!ctrl && row_ - 1 >= 2) MoveColRow(col_, row_ - 1);
      return true;
    case HexKey::Right:
      if (ctrl) {
        MoveColRow(GetLastCharCol(), row_);
      } else if (plain_or_shift) {
        KeyRight(shift);
      }
      return true;
    case HexKey::Down:
      if (!ctrl && row_ + 1 < row_count_) MoveColRow(col_, row_ + 1);
      return true;
    case HexKey::Insert:
      SetInsertMode(!insert_mode_);
      return true;
    case HexKey::Delete:
      // Outside insert mode Delete changes the document only with Ctrl and no other modifier.
      if (!read_only_view_ && (GetInsertMode() || mods == ssCtrl)) {
        if (HasSelection()) {
          DeleteSelection();
        } else {
          InternalErase(false);
        }
      }
      return true;
    default:
      break;
  }
  if (key >= HexKey::D0 && key <= HexKey::D9) {
    const int n = static_cast<int>(key) - static_cast<int>(HexKey::D0);
    if (ctrl && (mods & ssShift)) {
      // Pressing the same combination again at the same place removes the bookmark, as
      // SetBookmarkVals toggles.
      SetBookmarkVals(n, GetPositionAtCursor(col_, row_), in_char);
      return true;
    }
    if (ctrl) {
      GotoBookmark(n);
      return true;
    }
  }
  return false;
}

// ---- Mouse --------------------------------------------------------------------------------------------

void HexEditorCore::CheckMouseCoord(int& x, int& y, GridCoord& cell) const {
  cell = MouseCoord(x, y);
  // In insert mode a click in the right part of a row's last cell means the place after that byte,
  // which is the first cell of the next row in the same field. The pixel coordinates are changed
  // along with the cell so that later hit tests agree with it.
  if (!insert_mode_ || cell.X < 0) return;
  if (cell.X != GetLastCharCol() && cell.X != LastHexCol()) return;
  const HexRect r = CellRect(cell.X, cell.Y);
  if (r.Empty() || x <= r.Left + char_width_) return;
  y += row_height_;
  cell.Y += 1;
  cell.X = cell.X == GetLastCharCol() ? FirstCharCol() : 2;
  // The new row may lie below the grid, so the rectangle is asked for at most the last row;
  // MoveColRow refuses such a cell by its own range check.
  const HexRect next = CellRect(cell.X, std::min(cell.Y, row_count_ - 1));
  x = next.Empty() ? x : next.Left;
}

bool HexEditorCore::CursorOverSelection(int x, int y) const {
  if (!HasSelection() || data_.Size() == 0 || MouseOverFixed(x, y)) return false;
  const GridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) return false;
  const std::int32_t p = GetPositionAtCursor(cell.X, cell.Y);
  return p < data_.Size() && IsSelected(p);
}

bool HexEditorCore::MouseOverFixed(int x, int y) const {
  const GridCoord cell = MouseCoord(x, y);
  return cell.X < 2 || cell.Y < 2;
}

void HexEditorCore::MouseDown(int button, ShiftState shift, int x, int y) {
  selecting_ = false;
  press_on_selection_ = false;
  if (button != 0) return;
  GridCoord cell;
  CheckMouseCoord(x, y, cell);
  const bool over_selection = CursorOverSelection(x, y);
  if (!over_selection && !MouseOverFixed(x, y) && cell.X >= 2 && cell.Y >= 2) {
    grid_selecting_ = true;
    // The cursor is placed while selecting_ is still false, which drops the old selection. The
    // flag goes up only afterwards, so that this cell becomes the anchor and later moves extend
    // from it.
    MoveColRow(cell.X, cell.Y);
  }
  if (!over_selection && cell.X >= 2 && cell.Y >= 2) {
    ResetSelection(true);
    if (!(shift & ssDouble)) selecting_ = true;
  } else if (over_selection) {
    mouse_down_x_ = x;
    mouse_down_y_ = y;
    // A press on the selection may be the start of a drag, so the cursor stays put until MouseUp
    // shows that it was a plain click.
    press_on_selection_ = true;
  }
}

void HexEditorCore::MouseMove(ShiftState shift, int x, int y) {
  GridCoord cell{-1, -1};
  const bool left_only = (shift & (ssLeft | ssRight | ssMiddle)) == ssLeft;
  if (left_only) CheckMouseCoord(x, y, cell);
  if (grid_selecting_ && left_only && cell.X >= 2 && cell.Y >= 2 && !(cell.X == col_ && cell.Y == row_)) {
    MoveColRow(cell.X, cell.Y);
  }
  // Leaving the pressed point rules out a plain click.
  if (x != mouse_down_x_ || y != mouse_down_y_) press_on_selection_ = false;
  if (!(shift & (ssLeft | ssRight | ssMiddle))) {
    view_->SetPointer(CursorOverSelection(x, y) || MouseOverFixed(x, y) ? HexPointer::Arrow : HexPointer::IBeam);
  }
}

void HexEditorCore::MouseUp(int button, ShiftState shift, int x, int y) {
  GridCoord cell;
  CheckMouseCoord(x, y, cell);
  grid_selecting_ = false;
  if (press_on_selection_) {
    press_on_selection_ = false;
    ResetSelection(true);
    if (cell.X >= 2 && cell.Y >= 2) MoveColRow(cell.X, cell.Y);
  }
  if (drop_marker_shown_) HideDragCell();
}

// Scrolls one row per call while a drag is held above or below the data rows, and takes the cursor
// along to the edge row so that the selection keeps growing.
void HexEditorCore::SelectTimer(int x, int y) {
  if (!grid_selecting_) return;
  const int bottom = view_->ClientHeight();
  std::int32_t row = row_;
  if (y >= bottom && top_row_ < MaxTopRow()) {
    SetTopRow(top_row_ + 1);
    row = std::min(row_count_ - 1, top_row_ + VisibleRowCount() - 1);
  } else if (y < FixedHeight() && top_row_ > 2) {
    SetTopRow(top_row_ - 1);
    row = top_row_;
  } else {
    return;
  }
  // Only the column is wanted from this hit test, so x is kept inside the data area and y is set
  // to its top.
  GridCoord cell = MouseCoord(std::clamp(x, FixedWidth(), view_->ClientWidth() - 1), FixedHeight());
  MoveColRow(cell.X >= 2 ? cell.X : col_, row, false);
}

bool HexEditorCore::MouseWheel(bool down, ShiftState shift) {
  const std::int32_t visible = VisibleRowCount();
  if (shift & kModifierMask) {
    // The grid's own step: the cursor one row on.
    if (down && row_ + 1 < row_count_) MoveColRow(col_, row_ + 1);
    if (!down && row_ > 2) MoveColRow(col_, row_ - 1);
    return true;
  }
  if (down) {
    SetTopRow(std::min(std::max(2, row_count_ - visible), top_row_ + visible - 1));
  } else {
    SetTopRow(std::max(2, top_row_ - visible + 1));
  }
  // The wheel scrolls without moving the cursor, so the caret must follow its cell or be hidden.
  CheckSetCaret();
  return true;
}

// ---- Drop marker ------------------------------------------------------------------------------------

std::int32_t HexEditorCore::ShowDragCell(int x, int y) {
  GridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) {
    // Outside the cells, the marker takes the nearest edge of the view.
    cell.X = x < FixedWidth() ? 2 : GetLastCharCol();
    cell.Y = y < FixedHeight() ? top_row_ : std::min(row_count_ - 1, top_row_ + VisibleRowCount());
  }
  cell.X = std::max(cell.X, 2);
  cell.Y = std::clamp(cell.Y, 2, row_count_ - 1);
  std::int32_t n = std::clamp(GetPositionAtCursor(cell.X, cell.Y), 0, data_.Size());
  // Over the selection itself, the marker stays at the selection's start.
  if (IsSelected(n)) n = sel_start_;
  CheckUnit(n);

  // Near an edge the view moves one row or column per call, so that a drag can reach hidden cells.
  if (cell.Y <= top_row_ && cell.Y >= 3) SetTopRow(top_row_ - 1);
  if (cell.Y >= top_row_ + VisibleRowCount() - 1 && cell.Y < row_count_ - 1) SetTopRow(top_row_ + 1);
  if (cell.X <= left_col_ && cell.X >= 3) SetLeftCol(left_col_ - 1);
  if (cell.X >= left_col_ + VisibleColCount() - 1 && cell.X < GetLastCharCol()) SetLeftCol(left_col_ + 1);

  // The marker appears in the field that holds the cursor, even if the pointer is over the other
  // one.
  const GridCoord marker = GetCursorAtPos(n, GetIsCharFieldCol(col_));
  if (!drop_marker_shown_ || !(marker == drop_marker_)) {
    if (drop_marker_shown_) InvalidateCell(drop_marker_.X, drop_marker_.Y);
    InvalidateCell(marker.X, marker.Y);
  }
  drop_marker_ = marker;
  drop_marker_shown_ = true;
  return n;
}

void HexEditorCore::HideDragCell() {
  drop_marker_shown_ = false;
  Invalidate();
}

std::int32_t HexEditorCore::DropPosition() const {
  if (!drop_marker_shown_) return -1;
  std::int32_t p = GetPositionAtCursor(drop_marker_.X, drop_marker_.Y);
  CheckUnit(p);
  return p;
}

// ---- Bookmarks ----------------------------------------------------------------------------------------

THexBookmark HexEditorCore::GetBookmark(std::int32_t index) const {
  if (index < 0 || index > 9) throw EHexEditor("Invalid bookmark index");
  return bookmarks_[static_cast<std::size_t>(index)];
}

void HexEditorCore::SetBookmark(std::int32_t index, const THexBookmark& bookmark) {
  SetBookmarkVals(index, bookmark.mPosition, bookmark.mInCharField);
}

void HexEditorCore::SetBookmarkVals(std::int32_t index, std::int32_t position, bool in_char_field) {
  if (index < 0 || index > 9) throw EHexEditor("Invalid bookmark index");
  if (position < -1) throw EHexEditor("Invalid bookmark position");
  THexBookmark& b = bookmarks_[static_cast<std::size_t>(index)];
  // Setting the same place and field twice clears the bookmark; -1 stands for an unset one.
  if (b.mPosition == position && b.mInCharField == in_char_field) {
    b.mPosition = -1;
  } else {
    b.mPosition = position;
    b.mInCharField = in_char_field;
  }
  Invalidate();
  BookmarkChanged();
}

bool HexEditorCore::GotoBookmark(std::int32_t index) {
  if (index < 0 || index > 9) throw EHexEditor("Invalid bookmark index");
  THexBookmark& b = bookmarks_[static_cast<std::size_t>(index)];
  if (b.mPosition == -1) return false;
  ResetSelection(true);
  const std::int32_t size = data_.Size();
  // The place after the last byte can be reached only in insert mode. A bookmark that no longer
  // fits is cleared here rather than moved.
  if (b.mPosition > size || (b.mPosition == size && !GetInsertMode())) {
    b.mPosition = -1;
    Invalidate();
    BookmarkChanged();
    return false;
  }
  MoveToPosition(b.mPosition, b.mInCharField);
  return true;
}

void HexEditorCore::AdjustBookmarks(std::int32_t from, std::int32_t delta, std::int64_t size_after) {
  // A bookmark is dropped only when it leaves the document as it is after the change (the undo
  // records adjust before the bytes move, when the current size is still the old one).
  if (from < 0) return;
  if (size_after < 0) size_after = static_cast<std::int64_t>(data_.Size()) + delta;
  bool moved = false;
  for (THexBookmark& b : bookmarks_) {
    // Unset bookmarks hold -1 and are skipped, since from is at least 0. With from 10 and delta 4,
    // a bookmark at 9 stays and one at 12 moves to 16, or is dropped if size_after is 15.
    if (b.mPosition >= from) {
      const std::int64_t p = static_cast<std::int64_t>(b.mPosition) + delta;
      b.mPosition = p < 0 || p > size_after ? -1 : static_cast<std::int32_t>(p);
      moved = true;
    }
  }
  if (moved) {
    Invalidate();
    BookmarkChanged();
  }
}

// ---- Notifications and navigation -------------------------------------------------------------------

void HexEditorCore::SelectionChanged() {
  // Only the first change posts a message; later ones just raise the count until
  // SelectionChangedMessage resets it, so a burst of changes runs the handler once.
  if (pending_selection_notifications_ == 0) view_->PostSelectionChanged();
  ++pending_selection_notifications_;
}

void HexEditorCore::SelectionChangedMessage() {
  if (pending_selection_notifications_ == 0) return;
  // Reset before the handler runs, so that a failing handler does not silence later changes.
  pending_selection_notifications_ = 0;
  if (OnSelectionChanged) OnSelectionChanged();
}

void HexEditorCore::Changed() {
  if (OnChange) OnChange();
  SelectionChanged();
}

void HexEditorCore::BookmarkChanged() {
  if (OnBookmarkChanged) OnBookmarkChanged();
}

void HexEditorCore::WrongKey() {
  if (OnInvalidKey) OnInvalidKey();
}

std::int32_t HexEditorCore::Seek(std::int32_t offset, int origin) {
  std::int64_t p;
  switch (origin) {
    case 0: p = offset; break;
    case 1: p = static_cast<std::int64_t>(GetCursorPos()) + offset; break;
    // Seeking from the end counts from the last byte: with 100 bytes, offset -10 gives 89. Sums
    // are made in 64 bits and then clamped to the data.
    case 2: p = static_cast<std::int64_t>(data_.Size()) - 1 + offset; break;
    default: p = GetCursorPos(); break;
  }
  if (data_.Size() == 0) return -1;
  const auto result = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, data_.Size() - 1));
  SetSelStart(result);
  return result;
}

void HexEditorCore::SeekToEOF() { MoveToPosition(LastPosition(), GetIsCharFieldCol(col_)); }

void HexEditorCore::SyncView(HexEditorCore& source, std::int32_t sync_offset) {
  // With the same layout, size and no offset, both views can share grid coordinates; otherwise
  // everything is translated through byte positions.
  if (source.bytes_per_row_ == bytes_per_row_ && source.GetBytesPerColumn() == GetBytesPerColumn() &&
      source.bytes_per_unit_ == bytes_per_unit_ && source.GetDataSize() == GetDataSize() && sync_offset == 0) {
    SetTopRow(source.top_row_);
    SetLeftCol(source.left_col_);
    const bool was = selecting_;
    MoveColRow(source.col_, source.row_, false);
    selecting_ = was;
  } else {
    const auto limit = [&](std::int64_t p) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, std::max(0, GetDataSize() - 1)));
    };
    const bool source_in_char = source.GetIsCharFieldCol(source.col_);
    // The source's cursor is followed while it is in view; if it was scrolled away, the top left
    // position is followed instead.
    if (!source.CellRect(source.col_, source.row_).Empty()) {
      MoveToPosition(limit(static_cast<std::int64_t>(source.GetCursorPos()) + sync_offset), source_in_char);
    } else {
      bool in_char = false;
      const std::int32_t p = limit(static_cast<std::int64_t>(source.GetTopLeftPosition(in_char)) + sync_offset);
      SetTopLeftPosition(p, in_char);
    }
  }
  if (source.HasSelection()) {
    const auto limit = [&](std::int64_t p) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, std::max(0, GetDataSize() - 1)));
    };
    if (GetDataSize() > 0) {
      // Each end is clamped by itself: a source selection of 90 to 120 becomes 90 to 99 in a
      // document of 100 bytes.
      NewSelection(limit(static_cast<std::int64_t>(source.sel_start_) + sync_offset),
                   limit(static_cast<std::int64_t>(source.sel_end_) + sync_offset));
    }
  } else if (HasSelection()) {
    ResetSelection(true);
  }
}

}  // namespace kavelin::hex

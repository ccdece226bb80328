// The hex control without its window: the document with change marks and selection, the grid
// layout (offset gutter, hex field, character field) as arithmetic over column widths, the caret
// and the keys and mouse moves that drive it, typing and every other edit, undo and redo, find
// and replace, and bookmarks. The Qt widget (hexedit/widget) paints what this holds and feeds it
// its events through the small HexView interface.
//
// Grid columns (BPR = BytesPerRow): 0 the offset gutter, 1 a 6 px spacer, 2 .. 2*BPR+1 the hex
// digits (byte k of a row in 2+2k and 3+2k), 2*BPR+2 the separator, then one column per byte (per
// two bytes in Unicode mode). Rows: 0 the ruler, 1 a row of height 0, 2.. BPR bytes each.
//
// Positions, counts and sizes are signed 32-bit, -1 meaning "none"; every public entry point
// checks its arguments and raises EHexEditor rather than touching memory it does not own.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hexedit/hex_memory_stream.h"
#include "hexedit/hex_view.h"
#include "hexedit/offset_format.h"
#include "hexedit/translation.h"
#include "hexedit/undo_storage.h"

namespace kavelin::hex {

enum THexCaretKind : std::uint8_t { ckFull, ckLeft, ckBottom, ckAuto };
enum THexProgressKind : std::uint8_t { pkLoad, pkSave, pkFind };

// The keys the control handles; everything else is Other.
enum class HexKey : std::uint8_t {
  Other, Backspace, Tab, Shift, Control, PageUp, PageDown, End, Home, Left, Up, Right, Down, Insert, Delete,
  D0, D1, D2, D3, D4, D5, D6, D7, D8, D9, A, C, T, V, X, Z,
};

struct GridCoord {
  std::int32_t X = 0;  // column
  std::int32_t Y = 0;  // row
  bool operator==(const GridCoord&) const = default;
};

// The caret: a bitmap of character width by row height - 2 whose white part inverts the screen.
struct CaretShape {
  int Width = 0, Height = 0;
  HexRect White;  // relative to the caret's top-left corner
};

constexpr std::int32_t kChunkSize = 0xF000;  // bytes per progress step of loading and saving
constexpr int kSpacerWidth = 6;

class HexEditorCore {
 public:
  explicit HexEditorCore(HexView* view = nullptr);
  virtual ~HexEditorCore();
  HexEditorCore(const HexEditorCore&) = delete;
  HexEditorCore& operator=(const HexEditorCore&) = delete;

  void SetView(HexView* view);
  HexView* View() const { return view_; }

  // Events.
  std::function<void()> OnChange, OnSelectionChanged, OnBookmarkChanged, OnInvalidKey, OnTopLeftChanged;
  std::function<void(THexProgressKind kind, const std::string& name, std::uint8_t percent, bool& cancel)> OnProgress;
  std::function<void(std::int64_t number, std::string& text)> OnGetOffsetText;
  using FindHandler = std::function<std::int32_t(const std::uint8_t* pattern, std::int32_t length, std::int32_t from,
                                                 std::int32_t until, bool ignore_case, char wildcard)>;
  FindHandler OnFind, OnWildcardFind;

  // ---- Document, loading and saving -------------------------------------------------------------
  void CreateEmptyFile(const std::string& name);
  // Refuses (EFOpenError) a missing or unreadable file, one that is not a regular file, and one
  // larger than kMaxDataSize, before anything is allocated; a file that shrinks while it is read
  // fails the load.
  void LoadFromFile(const std::string& path);
  // `read` fills up to n bytes and returns how many it gave (0 = the source ended early).
  void LoadFromStream(std::int64_t size, const std::function<std::size_t(std::uint8_t*, std::size_t)>& read);
  void LoadFromBuffer(std::string_view data);
  // Writes the whole document to a new file beside the target and renames it into place, so the
  // target is either the old file or the whole new one.
  void SaveToFile(const std::string& path, bool adopt);
  void SaveRangeToStream(std::int32_t position, std::int32_t count,
                         const std::function<void(const std::uint8_t*, std::size_t)>& write);

  std::int32_t GetDataSize() const { return data_.Size(); }
  // True while a load fills the data (its bytes are not all there yet).
  bool Loading() const { return loading_; }
  bool GetModified() const;
  void SetModified(bool value);
  void SetReadOnlyFile(bool value);
  bool ReadOnlyFile() const { return read_only_file_; }
  const std::string& FileName() const { return file_name_; }
  // The document's file is now named `path` (renamed on the disk): its saves go there.
  void FileRenamed(std::string path) { file_name_ = std::move(path); }
  bool HasFile() const { return has_file_; }

  // Raw access (no undo, no marks); every range is checked.
  std::uint8_t GetDataAt(std::int32_t position) const;
  void SetDataAt(std::int32_t position, std::uint8_t value);
  void ReadBuffer(void* buffer, std::int32_t position, std::int32_t count) const;
  virtual void WriteBuffer(const void* buffer, std::int32_t position, std::int32_t count);
  const std::uint8_t* GetFastPointer(std::int32_t position, std::int32_t count) const;
  void MoveFileMem(std::int32_t from, std::int32_t to, std::int32_t count);
  std::string BufferFromFile(std::int32_t position, std::int32_t& count) const;
  const THexMemoryStream& DataBuffer() const { return data_; }

  bool HasChanged(std::int32_t position) const;
  void SetChanged(std::int32_t position, bool value);
  void FreeStorage(bool undo);
  void WaitCursor();
  void OldCursor();

  // ---- Selection --------------------------------------------------------------------------------
  void SetSelection(std::int32_t anchor, std::int32_t start, std::int32_t end);
  void ResetSelection(bool redraw);
  void NewSelection(std::int32_t from, std::int32_t to);
  void Select(std::int32_t cur_col, std::int32_t cur_row, std::int32_t new_col, std::int32_t new_row);
  void SelectAll();
  bool IsSelected(std::int32_t position) const;
  std::int32_t GetSelCount() const;
  std::int32_t GetSelStart() const;
  std::int32_t GetSelEnd() const;
  void SetSelStart(std::int32_t position);
  void SetSelEnd(std::int32_t position);
  std::int32_t SelectionStart() const { return sel_start_; }
  std::int32_t SelectionEnd() const { return sel_end_; }
  std::int32_t SelectionAnchor() const { return sel_anchor_; }
  bool HasSelection() const { return sel_anchor_ != -1; }
  void CheckUnit(std::int32_t& position) const;
  void CheckSelectUnit(std::int32_t& from, std::int32_t& to) const;
  void InternalGetCurSel(std::int32_t& start, std::int32_t& stop, std::int32_t& col, std::int32_t& row);
  void RedrawPos(std::int32_t from, std::int32_t to);

  // ---- Layout -----------------------------------------------------------------------------------
  void AdjustMetrics();
  void CalcSizes();
  std::int32_t CalcColCount() const;
  std::int32_t ColCount() const { return col_count_; }
  std::int32_t RowCount() const { return row_count_; }
  std::int32_t ColWidth(std::int32_t col) const;
  std::int32_t RowHeightOf(std::int32_t row) const;
  std::int32_t CharWidth() const { return char_width_; }
  std::int32_t RowHeight() const { return row_height_; }
  std::int32_t LastHexCol() const { return 2 * bytes_per_row_ + 1; }
  std::int32_t SeparatorCol() const { return 2 * bytes_per_row_ + 2; }
  std::int32_t FirstCharCol() const { return 2 * bytes_per_row_ + 3; }
  std::int32_t GetLastCharCol() const { return col_count_ - 1; }
  std::int32_t HexCharsPerColumn() const { return hex_chars_per_col_; }

  std::int32_t GetPosAtCursor(std::int32_t col, std::int32_t row);
  std::int32_t GetPositionAtCursor(std::int32_t col, std::int32_t row) const;
  GridCoord GetCursorAtPos(std::int32_t position, bool in_char_field) const;
  std::int32_t GetRow(std::int32_t position) const { return position / bytes_per_row_ + 2; }
  std::int32_t GetOtherFieldCol(std::int32_t col);
  std::int32_t GetOtherFieldColCheck(std::int32_t col) const;
  bool GetIsCharFieldCol(std::int32_t col) const { return col > SeparatorCol(); }
  bool GetInCharField() const;
  void SetInCharField(bool value);
  std::int32_t GetTopLeftPosition(bool& in_char_field) const;
  void SetTopLeftPosition(std::int32_t position, bool in_char_field);
  std::int32_t DisplayStart() const;
  std::int32_t DisplayEnd() const;
  std::int32_t GetCursorPos() const;
  std::int32_t GetCurrentValue() const;

  std::string GetOffsetString(std::int32_t position);
  std::string GetAnyOffsetString(std::int32_t position);
  const std::string& GetOffsetFormat() const { return offset_format_.Format; }
  const THexOffsetFormat& OffsetFormatRecord() const { return offset_format_; }
  void SetOffsetFormat(const std::string& text);
  bool MeasuringOffset() const { return measuring_offset_; }
  void UpdateGetOffsetText();
  const std::string& HexRulerText() const { return hex_ruler_; }
  const std::string& CharRulerText() const { return char_ruler_; }
  std::int32_t OffsetTextWidth() const { return offset_text_width_; }

  std::int32_t BytesPerRow() const { return bytes_per_row_; }
  void SetBytesPerRow(std::int32_t value);
  std::int32_t GetBytesPerColumn() const { return hex_chars_per_col_ / 2; }
  void SetBytesPerColumn(std::int32_t value);
  std::int32_t BytesPerUnit() const { return bytes_per_unit_; }
  void SetBytesPerUnit(std::int32_t value);
  std::int32_t RulerBytesPerUnit() const { return ruler_bytes_per_unit_; }
  void SetRulerBytesPerUnit(std::int32_t value);
  std::int32_t EffectiveRulerUnit() const { return used_ruler_bpu_; }
  std::int32_t BytesPerBlock() const { return bytes_per_block_; }
  void SetBlockSize(std::int32_t value);
  bool SeparateBlocksInCharField() const { return sep_char_blocks_; }
  void SetSepCharBlocks(bool value);
  std::int32_t GutterWidth() const { return gutter_width_; }
  void SetGutterWidth(std::int32_t value);
  bool ShowRuler() const { return show_ruler_; }
  void SetShowRuler(bool value);
  std::uint8_t RulerNumberBase() const { return ruler_number_base_; }
  void SetRulerNumberBase(std::uint8_t value);
  bool HexLowerCase() const { return hex_lower_case_; }
  void SetHexLowerCase(bool value);
  const char* HexDigits() const { return hex_digits_; }
  bool SwapNibbles() const { return swap_nibbles_; }
  void SetSwapNibbles(bool value);

  // ---- Translations and Unicode mode ------------------------------------------------------------
  THexTranslationKind Translation() const { return translation_; }
  void SetTranslation(THexTranslationKind kind);
  char MaskChar() const { return mask_char_; }
  void SetMaskChar(char c);
  const std::bitset<256>& MaskedChars() const { return masked_chars_; }
  void SetMaskedChars(const std::bitset<256>& chars);
  std::uint8_t TranslateToAnsiChar(std::uint8_t byte) const;
  std::uint8_t TranslateFromAnsiChar(std::uint8_t c) const;
  bool UnicodeChars() const { return unicode_chars_; }
  void SetUnicodeCharacters(bool value);
  bool UnicodeBigEndian() const { return unicode_big_endian_; }
  void SetUnicodeBigEndian(bool value);

  // ---- Grid: current cell, scrolling, geometry --------------------------------------------------
  std::int32_t Col() const { return col_; }
  std::int32_t Row() const { return row_; }
  std::int32_t TopRow() const { return top_row_; }
  std::int32_t LeftCol() const { return left_col_; }
  void SetTopRow(std::int32_t row);
  void SetLeftCol(std::int32_t col);
  std::int32_t VisibleRowCount() const;
  std::int32_t VisibleColCount() const;
  std::int32_t MaxTopRow() const;
  std::int32_t MaxLeftCol() const;
  // Moves the current cell through the cell check; show scrolls it into view.
  void MoveColRow(std::int32_t col, std::int32_t row, bool show = true);
  // The cell's rectangle in client pixels; empty when it is not in view.
  HexRect CellRect(std::int32_t col, std::int32_t row) const;
  // The cell under a client point ({-1, -1} outside the grid).
  GridCoord MouseCoord(int x, int y) const;
  std::int32_t FixedWidth() const;
  std::int32_t FixedHeight() const;

  // ---- Caret, keys and mouse ----------------------------------------------------------------------
  THexCaretKind CaretKind() const { return caret_kind_; }
  void SetCaretKind(THexCaretKind kind);
  CaretShape GetCaretShape() const;
  bool CaretVisible() const { return caret_visible_; }
  int CaretX() const { return caret_x_; }
  int CaretY() const { return caret_y_; }
  bool PaintedInCharField() const { return painted_in_char_field_; }

  bool ReadOnlyView() const { return read_only_view_; }
  void SetReadOnlyView(bool value);
  bool WantTabs() const { return want_tabs_; }
  void SetWantTabs(bool value) { want_tabs_ = value; }
  bool AllowInsertMode() const { return allow_insert_mode_; }
  void SetAllowInsertMode(bool value);
  bool NoSizeChange() const { return no_size_change_; }
  void SetFixedFileSize(bool value);
  bool IsFileSizeFixed() const { return no_size_change_ && !size_change_allowed_; }
  bool IsInsertModePossible() const;
  bool GetInsertMode() const { return insert_mode_ && IsInsertModePossible(); }
  bool RequestedInsertMode() const { return insert_mode_; }
  void SetInsertMode(bool value);

  // Focus gained or lost (the caret is built or dropped).
  void FocusChanged(bool focused);
  void Resize();
  // Called back by the view for the two deferred calls.
  void UpdateCaretMessage();
  void SelectionChangedMessage();

  // A key press (after the host's own handling); returns whether the control used it.
  virtual bool KeyDown(HexKey key, ShiftState shift);
  // A typed character of the Windows code page (WM_CHAR).
  virtual void KeyPress(std::uint8_t c);
  // Typed text in Unicode mode's character field arrives as one UTF-16 unit.
  void KeyPressUnicode(char16_t unit);
  virtual void MouseDown(int button, ShiftState shift, int x, int y);
  virtual void MouseMove(ShiftState shift, int x, int y);
  virtual void MouseUp(int button, ShiftState shift, int x, int y);
  // One wheel step; false when the control left it to the base (scrolling by rows).
  virtual bool MouseWheel(bool down, ShiftState shift);
  // The automatic scroll step while a mouse selection is dragged outside the grid.
  void SelectTimer(int x, int y);
  bool GridSelecting() const { return grid_selecting_; }
  void CheckMouseCoord(int& x, int& y, GridCoord& cell) const;
  bool CursorOverSelection(int x, int y) const;
  bool MouseOverFixed(int x, int y) const;
  bool Selecting() const { return selecting_; }
  bool PressOnSelection() const { return press_on_selection_; }
  void ClearPressOnSelection() { press_on_selection_ = false; }

  // Drop-position marker.
  std::int32_t ShowDragCell(int x, int y);
  void HideDragCell();
  std::int32_t DropPosition() const;
  bool DropMarkerShown() const { return drop_marker_shown_; }
  GridCoord DropMarkerCell() const { return drop_marker_; }

  // ---- Bookmarks ----------------------------------------------------------------------------------
  THexBookmark GetBookmark(std::int32_t index) const;
  void SetBookmark(std::int32_t index, const THexBookmark& bookmark);
  void SetBookmarkVals(std::int32_t index, std::int32_t position, bool in_char_field);
  bool GotoBookmark(std::int32_t index);
  // Moves the bookmarks at or after `from` by `delta`; size_after is the document size once the
  // change is done (-1: the current size + delta).
  void AdjustBookmarks(std::int32_t from, std::int32_t delta, std::int64_t size_after = -1);
  const std::array<THexBookmark, 10>& Bookmarks() const { return bookmarks_; }

  // ---- Notifications and navigation ---------------------------------------------------------------
  virtual void SelectionChanged();
  virtual void Changed();
  virtual void BookmarkChanged();
  void WrongKey();
  std::int32_t Seek(std::int32_t offset, int origin);
  void SeekToEOF();
  void SyncView(HexEditorCore& source, std::int32_t sync_offset = 0);

  // ---- Editing ------------------------------------------------------------------------------------
  void InsertBuffer(const void* buffer, std::int32_t size, std::int32_t position, const std::string& undo_desc = {},
                    bool move_cursor = true);
  void AppendBuffer(const void* buffer, std::int32_t size, const std::string& undo_desc = {}, bool move_cursor = true);
  void ReplaceSelection(const void* buffer, std::int32_t size, const std::string& undo_desc = {},
                        bool move_cursor = true);
  void DeleteSelection(const std::string& undo_desc = {});
  void SetDataSize(std::int32_t size);
  bool InsertNibble(std::int32_t position, bool high_nibble, const std::string& undo_desc = {});
  bool DeleteNibble(std::int32_t position, bool high_nibble, const std::string& undo_desc = {});
  void ConvertRange(std::int32_t from, std::int32_t to, THexTranslationKind trans_from, THexTranslationKind trans_to,
                    const std::string& undo_desc = {});
  std::int32_t Replace(const void* buffer, std::int32_t position, std::int32_t old_count, std::int32_t new_count,
                       const std::string& undo_desc = {}, bool move_cursor = false);
  std::uint8_t SizeFillByte() const { return size_fill_byte_; }

  std::string GetAsText() const;
  void SetAsText(std::string_view text);
  std::string GetAsHex() const;
  void SetAsHex(std::string_view text);
  std::string GetSelectionAsText() const;
  void SetSelectionAsText(std::string_view text);
  std::string GetSelectionAsHex() const;
  void SetSelectionAsHex(std::string_view text);

  std::string PrepareFindReplaceData(std::string_view text, bool ignore_case, bool is_text);
  std::int32_t Find(const void* pattern, std::int32_t count, std::int32_t start, std::int32_t end, bool ignore_case);
  std::int32_t FindWithWildcard(const void* pattern, std::int32_t count, std::int32_t start, std::int32_t end,
                                bool ignore_case, char wildcard);
  bool FindProgress() const { return find_progress_; }
  void SetFindProgress(bool value) { find_progress_ = value; }

  // ---- Undo ---------------------------------------------------------------------------------------
  void CreateUndo(THexUndoFlag kind, std::int32_t position, std::int32_t count, std::int32_t repl_count,
                  const std::string& desc = {});
  virtual bool CanCreateUndo(THexUndoFlag kind, std::int32_t count, std::int32_t repl_count);
  bool Undo();
  bool Redo();
  void ResetUndo() { undo_.Reset(true); }
  bool GetCanUndo() const { return undo_.CanUndo(); }
  bool GetCanRedo() const { return undo_.CanRedo(); }
  std::string GetUndoDescription() const;
  virtual int UndoBeginUpdate();
  virtual int UndoEndUpdate();
  void CombineUndo(std::int32_t count, const std::string& desc = {});
  void AddSelectionUndo(std::int32_t start, std::int32_t count);
  std::int32_t MaxUndo() const { return max_undo_; }
  void SetMaxUndo(std::int32_t value) { max_undo_ = value; }
  const THexUndoStorage& UndoStorage() const { return undo_; }
  THexUndoStorage& UndoStorageForUpdate() { return undo_; }

 protected:
  // Called before SaveToFile writes over the document's own file: refuses a read-only file.
  virtual void PrepareOverwriteDiskFile();
  // Called once that write is over, after PrepareOverwriteDiskFile: `written` false when it failed
  // or was cancelled (the file then as it was).
  virtual void FinishOverwriteDiskFile(bool written) { (void)written; }
  // Progress of what PrepareOverwriteDiskFile does before the data is written (the backup's copy):
  // `done` of its `size` bytes. That work and the write report as one run from 0 to 100 under the
  // save's name, and Cancel stops either ("Operation Cancelled").
  void ReportSaveProgress(std::int64_t done, std::int64_t size);
  // Repaints everything (the extended control holds painting back during updates).
  void Invalidate();
  bool InsertModeEffective() const { return GetInsertMode(); }
  std::string CurrentOperationName() const { return current_operation_.empty() ? file_name_ : current_operation_; }
  bool ModifiedFlag() const { return modified_; }
  void SetModifiedFlag(bool value) { modified_ = value; }
  // Lets size-changing edits through a fixed size while a move inside the control runs.
  void AllowSizeChange(bool value) { size_change_allowed_ = value; }
  bool SizeChangeAllowed() const { return size_change_allowed_; }

 private:
  friend class HexUndoApplier;

  // Loading and saving.
  void ReportProgress(THexProgressKind kind, std::int64_t done, std::int64_t total, int& last);
  void ResetAfterLoad();

  // Layout helpers.
  void SetOffsetDisplayWidth();
  void SetRulerString();
  void RecomputeColumnWidths();
  void ClampTopLeft();
  void ScrollInView(std::int32_t col, std::int32_t row);

  // Cell check, caret.
  bool SelectCell(std::int32_t col, std::int32_t row);
  bool CheckSelectCell(std::int32_t col, std::int32_t row);
  void CheckSetCaret();
  void IntSetCaretPos(int x, int y, std::int32_t col);
  void InvalidateCell(std::int32_t col, std::int32_t row);
  void InvalidateRowRange(std::int32_t from_row, std::int32_t to_row);
  std::int32_t LastPosition() const;  // size in insert mode, else size - 1
  void MoveToPosition(std::int32_t position, bool in_char_field, bool second_digit = false);
  void KeyLeft(ShiftState shift);
  void KeyRight(ShiftState shift);
  void AdvanceCursor();

  // Editing primitives.
  void IntChangeByte(std::uint8_t old_value, std::uint8_t new_value, std::int32_t position, std::int32_t row,
                     const std::string& desc = {});
  void IntChangeWideChar(std::uint16_t old_value, std::uint16_t new_value, std::int32_t position, std::int32_t row,
                         const std::string& desc = {});
  void InternalInsertBuffer(const void* buffer, std::int32_t size, std::int32_t position);
  void InternalAppendBuffer(const void* buffer, std::int32_t size);
  void InternalDelete(std::int32_t start, std::int32_t stop, std::int32_t col, std::int32_t row);
  void InternalErase(bool backwards, const std::string& desc = {});
  void InternalInsertNibble(std::int32_t position, bool high_nibble);
  void InternalDeleteNibble(std::int32_t position, bool high_nibble);
  void InternalConvertRange(std::int32_t from, std::int32_t to, THexTranslationKind trans_from,
                            THexTranslationKind trans_to);
  void TypeInCharField(std::uint8_t value, char16_t unit);
  void TypeInHexField(std::uint8_t c);
  std::int32_t FindIn(const std::uint8_t* pattern, std::int32_t count, std::int32_t start, std::int32_t end,
                      bool ignore_case, int wildcard);

  // Undo.
  void RestoreState(const THexUndoRec& rec, const std::optional<THexUndoSelection>& selection);
  void CreateRedo(const THexUndoRec& rec);
  void RemoveBytesForUndo(std::int32_t position, std::int32_t count);
  void InsertBytesForUndo(std::int32_t position, std::string_view bytes);

  HexView* view_ = nullptr;
  std::unique_ptr<HexView> null_view_;

  // Document.
  THexMemoryStream data_;
  THexChangeMarks marks_;
  std::string file_name_ = "---";
  std::string current_operation_;
  // A save's work before it writes the data (ReportSaveProgress), in bytes, and the percentage the
  // save reported last.
  std::int64_t save_lead_ = 0;
  int save_last_ = 255;
  bool has_file_ = false;
  bool loading_ = false;
  bool read_only_file_ = true;
  bool modified_ = false;
  std::uint8_t size_fill_byte_ = 0;
  bool size_change_allowed_ = false;
  int cursor_stack_ = 0;

  // Selection.
  std::int32_t sel_start_ = -1, sel_anchor_ = -1, sel_end_ = -1, sel_begin_ = -1;
  bool selecting_ = false;

  // Layout.
  std::int32_t bytes_per_row_ = 16;
  std::int32_t hex_chars_per_col_ = 4;
  std::int32_t bytes_per_unit_ = 1;
  std::int32_t ruler_bytes_per_unit_ = -1;
  std::int32_t used_ruler_bpu_ = 1;
  std::int32_t bytes_per_block_ = -1;
  bool sep_char_blocks_ = true;
  std::int32_t gutter_width_ = -1;
  bool show_ruler_ = false;
  std::uint8_t ruler_number_base_ = 16;
  bool hex_lower_case_ = false;
  char hex_digits_[17] = "0123456789ABCDEF";
  bool swap_nibbles_ = false;
  THexOffsetFormat offset_format_;
  std::int32_t offset_text_width_ = 0;
  bool measuring_offset_ = false;
  bool offset_event_running_ = false;
  std::string hex_ruler_, char_ruler_;
  std::int32_t char_width_ = 8;
  std::int32_t row_height_ = 16;

  // Translations.
  THexTranslationKind translation_ = tkAsIs;
  char mask_char_ = '.';
  std::bitset<256> masked_chars_;
  bool unicode_chars_ = false;
  bool unicode_big_endian_ = false;

  // Grid.
  std::int32_t col_count_ = 0;
  std::int32_t row_count_ = 3;
  std::vector<std::int32_t> col_widths_;
  std::int32_t ruler_row_height_ = 0;
  std::int32_t col_ = 2, row_ = 2;
  std::int32_t top_row_ = 2, left_col_ = 2;
  bool grid_selecting_ = false;
  bool in_char_field_ = false;
  bool select_cell_armed_ = true;

  // Caret, keys, mouse.
  THexCaretKind caret_kind_ = ckAuto;
  bool caret_visible_ = false;
  int caret_x_ = -50, caret_y_ = -50;
  bool painted_in_char_field_ = true;
  bool read_only_view_ = false;
  bool want_tabs_ = true;
  bool allow_insert_mode_ = true;
  bool no_size_change_ = false;
  bool insert_mode_ = false;
  bool press_on_selection_ = false;
  int mouse_down_x_ = 0, mouse_down_y_ = 0;
  bool drop_marker_shown_ = false;
  GridCoord drop_marker_{-1, -1};
  std::int32_t pending_selection_notifications_ = 0;

  std::array<THexBookmark, 10> bookmarks_{};

  // Find.
  bool find_progress_ = false;
  std::array<std::uint8_t, 256> find_table_{};
  std::array<std::uint8_t, 256> find_table_folded_{};

  // Undo.
  THexUndoStorage undo_;
  std::int32_t max_undo_ = 0x100000;
};

}  // namespace kavelin::hex

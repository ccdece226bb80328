// Caret moves, selection by keys and mouse, bookmarks and the notifications.
#include <gtest/gtest.h>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"

namespace kavelin::hex {
namespace {

// Tests name byte positions and the helpers turn them into grid cells and back, so most
// expectations do not depend on the column layout.
class Navigation : public ::testing::Test {
 protected:
  void Load(std::size_t size) { core.LoadFromBuffer(std::string(size, '\x11')); }
  void Go(std::int32_t pos, bool in_char = false) {
    const GridCoord c = core.GetCursorAtPos(pos, in_char);
    core.MoveColRow(c.X, c.Y);
  }
  // Both digits of a byte give the same position; tests that care about the digit compare Col()
  // instead.
  std::int32_t Pos() { return core.GetPositionAtCursor(core.Col(), core.Row()); }
  // Shift goes into the view's key state as well as the key event, and stays held there until a
  // test sets view.keys to 0.
  void ShiftDown() {
    view.keys = ssShift;
    core.KeyDown(HexKey::Shift, ssShift);
  }
  kavelin::test::FakeView view;
  HexEditorCore core{&view};
};

TEST_F(Navigation, RightAndLeftAtTheEnds) {
  Load(4);
  Go(3);
  core.KeyDown(HexKey::Right, 0);
  EXPECT_EQ(core.Col(), 2 + 2 * 3 + 1);  // second digit of byte 3
  core.KeyDown(HexKey::Right, 0);
  EXPECT_EQ(core.Col(), 9);  // nothing past the last byte in overwrite mode
  // Insert mode adds a position after the last byte, so the same key that did nothing above now
  // reaches 4, the data size.
  core.SetInsertMode(true);
  core.KeyDown(HexKey::Right, 0);
  EXPECT_EQ(Pos(), 4);  // the insert position
  Go(0);
  // At byte 0 the caret stays on column 2, row 2, and does not enter the fixed cells.
  core.KeyDown(HexKey::Left, 0);
  EXPECT_EQ(core.Col(), 2);
  EXPECT_EQ(core.Row(), 2);
}

TEST_F(Navigation, ShiftArrowsSelect) {
  Load(32);
  Go(4);
  ShiftDown();
  // With Shift, a press moves by a whole byte and not by a digit. Both ends are included, so three
  // presses from byte 4 select 4 to 7.
  for (int i = 0; i < 3; ++i) core.KeyDown(HexKey::Right, ssShift);
  EXPECT_EQ(core.SelectionStart(), 4);
  EXPECT_EQ(core.SelectionEnd(), 7);
  EXPECT_EQ(core.SelectionAnchor(), 4);
  core.KeyDown(HexKey::Left, ssShift);
  EXPECT_EQ(core.SelectionEnd(), 6);
  EXPECT_EQ(core.GetSelCount(), 3);
  view.keys = 0;
  core.KeyDown(HexKey::Right, 0);  // a move without Shift ends it
  EXPECT_FALSE(core.HasSelection());
}

// Here the caret stands before a byte, so the selection ends one short of it: two presses from 4
// pass bytes 4 and 5 and leave the caret at 6.
TEST_F(Navigation, ShiftArrowsInInsertModeSelectThePassedBytes) {
  Load(32);
  core.SetInsertMode(true);
  Go(4);
  ShiftDown();
  core.KeyDown(HexKey::Right, ssShift);
  core.KeyDown(HexKey::Right, ssShift);
  EXPECT_EQ(core.SelectionStart(), 4);
  EXPECT_EQ(core.SelectionEnd(), 5);
  EXPECT_EQ(Pos(), 6);
}

// SelectionStart and SelectionEnd are ordered, but GetSelStart returns the anchor and GetSelEnd
// the moving end. Six steps left from 10 give 10 and 4, and the count is 10 - 4 + 1 = 7.
TEST_F(Navigation, SelStartAndSelEndKeepTheDirection) {
  Load(32);
  Go(10);
  ShiftDown();
  for (int i = 0; i < 6; ++i) core.KeyDown(HexKey::Left, ssShift);
  EXPECT_EQ(core.GetSelStart(), 10);
  EXPECT_EQ(core.GetSelEnd(), 4);
  EXPECT_EQ(core.GetSelCount(), 7);
  EXPECT_THROW(core.SetSelStart(32), EHexEditor);
  EXPECT_THROW(core.SetSelEnd(-2), EHexEditor);
}

TEST_F(Navigation, UnitsWidenSelections) {
  Load(10);
  core.SetBytesPerUnit(4);
  // The start is rounded down to its 4-byte unit, 5 to 4, and the end up to the end of its unit.
  core.NewSelection(5, 9);
  EXPECT_EQ(core.SelectionStart(), 4);
  EXPECT_EQ(core.SelectionEnd(), 9);  // 11, limited to the last byte
}

TEST_F(Navigation, PageDownAndPageUp) {
  view.height = 40 * 16;
  Load(16 * 100);
  // The row numbers below hold only for a 40-row page, so the test stops here if the view shows
  // another number.
  ASSERT_EQ(core.VisibleRowCount(), 40);
  // A page moves caret and view by 39 rows, one less than is visible: 2 + 39 = 41. The top row may
  // go up to 102 - 40 = 62, so 41 is not cut.
  core.KeyDown(HexKey::PageDown, 0);
  EXPECT_EQ(core.Row(), 41);
  EXPECT_EQ(core.TopRow(), std::min(std::max(2, core.RowCount() - 40), 41));
  core.KeyDown(HexKey::PageUp, 0);
  EXPECT_EQ(core.Row(), 2);
  EXPECT_EQ(core.TopRow(), 2);
  core.KeyDown(HexKey::End, ssCtrl);
  EXPECT_EQ(Pos(), 16 * 100 - 1);
  core.KeyDown(HexKey::Home, ssCtrl);
  EXPECT_EQ(Pos(), 0);
}

TEST_F(Navigation, EndHomeAndFieldSwitch) {
  Load(20);
  Go(17);
  // The second row holds just bytes 16 to 19, so End stops at the last byte and not at the edge of
  // the grid.
  core.KeyDown(HexKey::End, 0);
  EXPECT_EQ(Pos(), 19);
  EXPECT_EQ(core.Col(), 2 + 2 * 3 + 1);  // second digit
  core.KeyDown(HexKey::Tab, 0);
  EXPECT_TRUE(core.GetInCharField());
  EXPECT_EQ(Pos(), 19);
  core.KeyDown(HexKey::Home, 0);
  EXPECT_EQ(Pos(), 16);
  EXPECT_TRUE(core.GetInCharField());
  core.KeyDown(HexKey::T, ssCtrl);
  EXPECT_FALSE(core.GetInCharField());
}

TEST_F(Navigation, BookmarksSetClearVisit) {
  Load(20);
  Go(5);
  core.KeyDown(HexKey::D3, ssCtrl | ssShift);
  EXPECT_EQ(core.GetBookmark(3).mPosition, 5);
  Go(9);
  core.KeyDown(HexKey::D3, ssCtrl);
  EXPECT_EQ(Pos(), 5);
  // The caret is back on byte 5, where bookmark 3 already points, so setting it again removes it.
  core.KeyDown(HexKey::D3, ssCtrl | ssShift);
  EXPECT_EQ(core.GetBookmark(3).mPosition, -1);
  core.SetBookmarkVals(7, 40, false);
  // Position 40 lies beyond the 20 bytes; the failed jump also clears the bookmark.
  EXPECT_FALSE(core.GotoBookmark(7));
  EXPECT_EQ(core.GetBookmark(7).mPosition, -1);
  EXPECT_THROW(core.GetBookmark(10), EHexEditor);
  EXPECT_THROW(core.GetBookmark(-1), EHexEditor);
  EXPECT_THROW(core.SetBookmarkVals(-1, 0, false), EHexEditor);
  EXPECT_THROW(core.GotoBookmark(10), EHexEditor);
}

// Ten pixels into the cell is past the 8 px digit, which in insert mode means the place after byte
// 15: the start of the next row.
TEST_F(Navigation, ClickOnTheRightHalfOfTheLastHexColumnInInsertMode) {
  Load(64);
  core.SetInsertMode(true);
  const HexRect last = core.CellRect(core.LastHexCol(), 2);
  core.MouseDown(0, ssLeft, last.Left + view.char_width + 2, last.Top + 2);
  core.MouseUp(0, 0, last.Left + view.char_width + 2, last.Top + 2);
  EXPECT_EQ(core.Row(), 3);
  EXPECT_EQ(core.Col(), 2);
}

TEST_F(Navigation, MouseDragSelects) {
  Load(64);
  // The corners are byte 2 in the first data row and byte 16 + 5 = 21 in the second.
  const HexRect a = core.CellRect(2 + 2 * 2, 2), b = core.CellRect(2 + 2 * 5, 3);
  view.keys = ssLeft;
  core.MouseDown(0, ssLeft, a.Left + 1, a.Top + 1);
  core.MouseMove(ssLeft, b.Left + 1, b.Top + 1);
  view.keys = 0;
  core.MouseUp(0, 0, b.Left + 1, b.Top + 1);
  EXPECT_EQ(core.SelectionStart(), 2);
  EXPECT_EQ(core.SelectionEnd(), 21);
}

TEST_F(Navigation, SelectionChangesNotifyOncePerTurn) {
  Load(64);
  int calls = 0;
  core.OnSelectionChanged = [&] { ++calls; };
  view.posted_selection = 0;
  core.SelectionChangedMessage();  // the load's own notification
  calls = 0;
  core.NewSelection(1, 2);
  core.NewSelection(1, 5);
  Go(9);
  // Further changes are folded into the pending post until SelectionChangedMessage runs; after
  // that the next change posts again.
  EXPECT_EQ(view.posted_selection, 1);
  core.SelectionChangedMessage();
  EXPECT_EQ(calls, 1);
  core.NewSelection(3, 4);
  EXPECT_EQ(view.posted_selection, 2);
}

// Origins 0, 1 and 2 count from the start, the current position and the end. Results are limited
// to 0 to 9 here, and empty data gives -1.
TEST_F(Navigation, SeekLimitsToTheData) {
  EXPECT_EQ(core.Seek(3, 0), -1);
  Load(10);
  EXPECT_EQ(core.Seek(3, 0), 3);
  EXPECT_EQ(core.Seek(100, 1), 9);
  EXPECT_EQ(core.Seek(-100, 2), 0);
}

}  // namespace
}  // namespace kavelin::hex

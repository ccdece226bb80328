// Grid geometry with fake metrics (characters 8 px wide, rows 16 px high).
#include <gtest/gtest.h>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"

namespace kavelin::hex {
namespace {

// GoogleTest builds a new fixture for each test, so modes, limits and scroll positions set in one
// test do not reach the next.
class Layout : public ::testing::Test {
 protected:
  kavelin::test::FakeView view;
  // Declared after the view because members are built in order and destroyed in reverse: the view
  // exists before the core gets its address and outlives the core.
  HexEditorCore core{&view};
};

// Two fixed rows come before the data, and an empty buffer still counts one data row. At 16 bytes
// a row, 32 bytes give 2 + 2 = 4.
TEST_F(Layout, RowCounts) {
  EXPECT_EQ(core.RowCount(), 3);
  core.LoadFromBuffer(std::string(32, 'a'));
  EXPECT_EQ(core.RowCount(), 4);
  core.SetInsertMode(true);
  // Both data rows are full, so the insert position 32 needs a row of its own.
  EXPECT_EQ(core.RowCount(), 5);
  core.SetInsertMode(false);
  EXPECT_EQ(core.RowCount(), 4);
  core.LoadFromBuffer(std::string(33, 'a'));
  EXPECT_EQ(core.RowCount(), 5);
}

// Byte 17 is byte 1 of the second data row: row 2 + 1 = 3, hex column 2 + 2 * 1 = 4, character
// column 2 + 32 + 1 + 1 = 36.
TEST_F(Layout, PositionsAndCells) {
  core.LoadFromBuffer(std::string(64, 'a'));
  EXPECT_EQ(core.GetCursorAtPos(17, false), (GridCoord{4, 3}));
  EXPECT_EQ(core.GetCursorAtPos(17, true), (GridCoord{36, 3}));
  EXPECT_EQ(core.GetPosAtCursor(5, 3), 17);
  EXPECT_EQ(core.GetPosAtCursor(36, 3), 17);
  EXPECT_EQ(core.GetOtherFieldColCheck(5), 36);
  // The way back lands on the first digit, so column 5 goes to 36 and returns as 4.
  EXPECT_EQ(core.GetOtherFieldColCheck(36), 4);
  EXPECT_EQ(core.ColCount(), 51);
  core.SetUnicodeCharacters(true);
  EXPECT_EQ(core.ColCount(), 2 * 16 + 8 + 3);
  // A character now covers two bytes, so byte 18, at offset 2 in its row, is character 1.
  EXPECT_EQ(core.GetCursorAtPos(18, true), (GridCoord{35 + 1, 3}));
  EXPECT_EQ(core.GetPosAtCursor(36, 3), 18);
}

// A gap belongs to the column before it. Column 5 holds digit 3, the last of its group: 8 + 8 =
// 16. Column 9 adds a second gap for the block: 24.
TEST_F(Layout, ColumnWidthsShowGroupsBlocksAndUnits) {
  core.SetBytesPerColumn(2);  // 4 hex digits a group
  core.SetBlockSize(4);
  const int cw = view.char_width;
  EXPECT_EQ(core.ColWidth(1), 6);
  EXPECT_EQ(core.ColWidth(2), cw);
  EXPECT_EQ(core.ColWidth(3), cw);
  EXPECT_EQ(core.ColWidth(5), 2 * cw);   // end of a 2-byte group
  EXPECT_EQ(core.ColWidth(9), 3 * cw);   // end of a group and of a 4-byte block
  EXPECT_EQ(core.ColWidth(33), 2 * cw);  // last hex digit
  EXPECT_EQ(core.ColWidth(34), cw);      // separator
  EXPECT_EQ(core.ColWidth(35), cw + 1);
  EXPECT_EQ(core.ColWidth(38), 2 * cw + 1);  // end of a block in the character field
  EXPECT_EQ(core.ColWidth(50), 2 * cw + 1);  // last character
  core.SetSepCharBlocks(false);
  EXPECT_EQ(core.ColWidth(38), cw + 1);
  core.SetBytesPerUnit(2);
  // Column 36 ends a 2-byte unit and gets half a character more: 8 * 3 / 2 + 1 = 13.
  EXPECT_EQ(core.ColWidth(36), cw * 3 / 2 + 1);
}

TEST_F(Layout, RulerTexts) {
  core.SetRulerNumberBase(10);
  EXPECT_EQ(core.HexRulerText().substr(0, 8), "00010203");
  EXPECT_EQ(core.CharRulerText(), "0123456789012345");
  core.SetRulerNumberBase(1);
  EXPECT_EQ(core.RulerNumberBase(), 16);
  EXPECT_EQ(core.CharRulerText(), "0123456789ABCDEF");
  core.SetHexLowerCase(true);
  EXPECT_EQ(core.CharRulerText(), "0123456789ABCDEF");  // kept until the ruler is rebuilt
  // This rebuilds the ruler, which now numbers units: four hex digits each, so units 0 and 1 read
  // 0000 and 0001.
  core.SetBytesPerUnit(2);
  EXPECT_EQ(core.HexRulerText().substr(0, 8), "00000001");
  EXPECT_EQ(core.CharRulerText().substr(0, 6), " 0 1 2");
}

TEST_F(Layout, SetterArgumentsAreChecked) {
  EXPECT_THROW(core.SetBytesPerRow(0), EHexEditor);
  EXPECT_THROW(core.SetBytesPerRow(257), EHexEditor);
  EXPECT_THROW(core.SetBytesPerColumn(0), EHexEditor);
  EXPECT_THROW(core.SetBytesPerUnit(3), EHexEditor);
  EXPECT_THROW(core.SetRulerBytesPerUnit(0), EHexEditor);
  // The upper limit itself is accepted; 1000 bytes then fill three rows and leave 232 for a
  // fourth.
  core.SetBytesPerRow(256);
  core.LoadFromBuffer(std::string(1000, 'q'));
  EXPECT_EQ(core.RowCount(), 4 + 2);
  EXPECT_EQ(core.ColCount(), 3 * 256 + 3);
}

// Unicode mode needs an even data size and an even row length, so 3 bytes or 15 per row are
// refused. Once on, it fixes the translation and the unit size.
TEST_F(Layout, UnicodeModeConditions) {
  core.LoadFromBuffer("abc");
  EXPECT_THROW(core.SetUnicodeCharacters(true), EHexEditor);
  core.LoadFromBuffer("abcd");
  core.SetBytesPerRow(15);
  EXPECT_THROW(core.SetUnicodeCharacters(true), EHexEditor);
  core.SetBytesPerRow(16);
  core.SetTranslation(tkMac);
  core.SetUnicodeCharacters(true);
  EXPECT_EQ(core.Translation(), tkAsIs);
  EXPECT_EQ(core.BytesPerUnit(), 2);
  EXPECT_THROW(core.SetTranslation(tkDos8), EHexEditor);
  EXPECT_THROW(core.SetBytesPerUnit(1), EHexEditor);
  core.SetUnicodeCharacters(false);
  EXPECT_EQ(core.BytesPerUnit(), 1);
}

TEST_F(Layout, CellRectsAndMouseCoords) {
  core.LoadFromBuffer(std::string(4096, 'z'));
  const int gutter = core.ColWidth(0);
  const HexRect first = core.CellRect(2, 2);
  EXPECT_EQ(first.Left, gutter + 6);
  EXPECT_EQ(first.Top, 0);
  EXPECT_EQ(first.Bottom, 16);
  EXPECT_EQ(core.MouseCoord(first.Left + 1, 17), (GridCoord{2, 3}));
  core.SetShowRuler(true);
  EXPECT_EQ(core.CellRect(2, 2).Top, 19);
  EXPECT_EQ(core.MouseCoord(first.Left, 5).Y, 0);
  // Row 9 is now scrolled out and has an empty rectangle, while row 10 sits directly below the 19
  // px ruler.
  core.SetTopRow(10);
  EXPECT_TRUE(core.CellRect(2, 9).Empty());
  EXPECT_EQ(core.CellRect(2, 10).Top, 19);
  EXPECT_EQ(core.VisibleRowCount(), (402 - 19) / 16);
}

}  // namespace
}  // namespace kavelin::hex

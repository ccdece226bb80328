// Typing and the other edits, find and replace, and argument checks.
#include <gtest/gtest.h>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"

namespace kavelin::hex {
namespace {

class Editing : public ::testing::Test {
 protected:
  void Load(std::string_view bytes) { core.LoadFromBuffer(bytes); }
  // Turns a byte position into a cell of the hex field, or of the character field with in_char.
  // The step for second suits the hex field, where a byte takes two columns.
  void Go(std::int32_t pos, bool in_char = false, bool second = false) {
    GridCoord c = core.GetCursorAtPos(pos, in_char);
    if (second) ++c.X;
    core.MoveColRow(c.X, c.Y);
  }
  // Maps the caret's cell back to a byte position, so the tests need not know the grid's layout.
  std::int32_t Pos() { return core.GetPositionAtCursor(core.Col(), core.Row()); }
  std::string Data() { return core.GetAsText(); }
  kavelin::test::FakeView view;
  HexEditorCore core{&view};
};

TEST_F(Editing, TypingAHexDigitOnTheSecondColumn) {
  Load(std::string("\x4F\x00", 2));
  Go(0, false, true);
  // The second column is the low nibble: 0x4F becomes 0x4A. The caret then moves on to byte 1, and
  // the change mark stays on the byte that was typed.
  core.KeyPress('a');
  EXPECT_EQ(Data(), std::string("\x4A\x00", 2));
  EXPECT_EQ(Pos(), 1);
  EXPECT_EQ(core.Col(), 4);  // first digit of the next byte
  EXPECT_TRUE(core.HasChanged(0));
  EXPECT_FALSE(core.HasChanged(1));
}

TEST_F(Editing, SwappedNibblesEditTheLowNibbleFirst) {
  Load("\x4F");
  core.SetSwapNibbles(true);
  Go(0);
  // With swapped nibbles the first column shows the low nibble, so typing 3 there turns 0x4F into
  // 0x43 and not 0x3F.
  core.KeyPress('3');
  EXPECT_EQ(Data(), "\x43");
}

TEST_F(Editing, WrongKeysChangeNothing) {
  Load("\x4F");
  int wrong = 0;
  core.OnInvalidKey = [&] { ++wrong; };
  Go(0);
  // Neither key fits its field: "g" is no hex digit, and 0xE4 lies outside the 7-bit range of
  // ASCII. Both reach OnInvalidKey and leave the byte alone.
  core.KeyPress('g');
  core.SetTranslation(tkASCII);
  Go(0, true);
  core.KeyPress(0xE4);
  EXPECT_EQ(wrong, 2);
  core.KeyPress('\r');  // masked characters are not typing
  EXPECT_EQ(wrong, 2);
  EXPECT_EQ(Data(), "\x4F");
}

TEST_F(Editing, InsertModeTypesWholeUnits) {
  Load("01234567");
  core.SetInsertMode(true);
  core.SetBytesPerUnit(2);
  Go(4);
  // The first digit inserts a whole unit, 70 00, so that the size stays a multiple of 2: 8 bytes
  // become 10.
  core.KeyPress('7');
  EXPECT_EQ(Data(), std::string("0123\x70\x00" "4567", 10));
  core.KeyPress('5');  // the second digit overwrites in place
  EXPECT_EQ(Data(), std::string("0123\x75\x00" "4567", 10));
  EXPECT_FALSE(core.HasChanged(4));  // no change marks in insert mode
}

TEST_F(Editing, InsertModeAppendsAtTheEnd) {
  Load("ab");
  core.SetInsertMode(true);
  // Position 2 equals the data size, so the caret is on the cell behind the last byte, where
  // insert mode can append.
  Go(2, true);
  core.KeyPress('x');
  EXPECT_EQ(Data(), "abx");
  EXPECT_EQ(Pos(), 3);
}

TEST_F(Editing, OverwriteInTheCharacterFieldTranslates) {
  Load("ab");
  core.SetTranslation(tkBCD);
  Go(0, true);
  // The key goes through the current translation before it is stored: "A" is written as 0xC1. The
  // expected literal is split since "b" would otherwise join the hex escape.
  core.KeyPress('A');
  EXPECT_EQ(Data(), "\xC1" "b");
  EXPECT_EQ(Pos(), 1);
}

TEST_F(Editing, UnicodeTypingOnTheLastByteOfAnOddDocumentStaysInside) {
  Load("abcd");
  core.SetUnicodeCharacters(true);
  core.InsertBuffer("e", 1, 4, {}, false);  // now 5 bytes, the last unit half there
  Go(4, true);
  // "Z" is the unit 5A 00, but byte 4 is the last one. The low byte is written, the high byte is
  // dropped and the size stays 5.
  core.KeyPressUnicode(u'Z');
  EXPECT_EQ(core.GetDataSize(), 5);
  EXPECT_EQ(Data(), "abcdZ");
  Go(0, true);
  core.KeyPressUnicode(u'\u20AC');
  EXPECT_EQ(Data().substr(0, 2), "\xAC\x20");
  // The order of the two bytes follows this switch: U+20AC was stored as AC 20 above and is stored
  // as 20 AC now.
  core.SetUnicodeBigEndian(true);
  Go(2, true);
  core.KeyPressUnicode(u'\u20AC');
  EXPECT_EQ(Data().substr(2, 2), "\x20\xAC");
}

TEST_F(Editing, BackspaceAndDelete) {
  Load("abcde");
  core.SetInsertMode(true);
  Go(0);
  core.KeyDown(HexKey::Backspace, 0);
  EXPECT_EQ(Data(), "abcde");
  core.SetBytesPerUnit(2);
  Go(5);
  // The last unit of the five bytes is incomplete and holds just "e", so Backspace removes that
  // one byte and lands on the unit's start, 4.
  core.KeyDown(HexKey::Backspace, 0);
  EXPECT_EQ(Data(), "abcd");
  EXPECT_EQ(Pos(), 4);
  core.SetInsertMode(false);
  core.SetBytesPerUnit(4);
  Load("abcdef");
  core.SetBytesPerUnit(4);
  Go(4);
  core.KeyDown(HexKey::Delete, 0);  // overwrite mode: Delete alone does nothing
  EXPECT_EQ(Data(), "abcdef");
  // The unit at 4 would span bytes 4 to 7, but two exist, so the deletion is cut to those.
  core.KeyDown(HexKey::Delete, ssCtrl);
  EXPECT_EQ(Data(), "abcd");
}

TEST_F(Editing, DeleteSelection) {
  Load("0123456789");
  // Both bounds belong to the selection: 2 to 5 are four bytes.
  core.NewSelection(2, 5);
  core.DeleteSelection();
  EXPECT_EQ(Data(), "016789");
  EXPECT_FALSE(core.HasSelection());
  core.SelectAll();
  core.DeleteSelection();
  EXPECT_EQ(core.GetDataSize(), 0);
  // An empty document keeps one data row below the two fixed rows, so the caret still has a cell
  // to stand on.
  EXPECT_EQ(core.RowCount(), 3);
}

TEST_F(Editing, InsertAppendReplaceSelection) {
  Load("0123");
  core.InsertBuffer("ab", 2, 1);
  EXPECT_EQ(Data(), "0ab123");
  // InsertBuffer selects what it inserted, and ReplaceSelection below relies on that: three bytes
  // take the place of bytes 1 and 2.
  EXPECT_EQ(core.SelectionStart(), 1);
  EXPECT_EQ(core.SelectionEnd(), 2);
  core.ReplaceSelection("XYZ", 3);
  EXPECT_EQ(Data(), "0XYZ123");
  core.AppendBuffer("!", 1);
  EXPECT_EQ(Data(), "0XYZ123!");
  // The size is 8 here. Inserting at the size itself is allowed and appends, but 9 would leave a
  // gap.
  EXPECT_THROW(core.InsertBuffer("a", 1, 9), EHexEditor);
  EXPECT_THROW(core.InsertBuffer("a", 1, -1), EHexEditor);
  EXPECT_THROW(core.InsertBuffer("a", -1, 0), EHexEditor);
  EXPECT_THROW(core.InsertBuffer(nullptr, 3, 0), EHexEditor);
  EXPECT_EQ(Data(), "0XYZ123!");
}

TEST_F(Editing, SetDataSize) {
  Load("abcd");
  core.SetDataSize(10);
  EXPECT_EQ(Data(), std::string("abcd\0\0\0\0\0\0", 10));
  THexUndoRecord r;
  ASSERT_TRUE(core.UndoStorageForUpdate().ReadLast(r));
  // Growing is recorded as an append at the old end: 6 zero bytes at position 4, which undo can
  // take off again.
  EXPECT_EQ(GetUndoKind(r.Rec.Flags), ufKindAppendBuffer);
  EXPECT_EQ(r.Rec.Pos, 4);
  EXPECT_EQ(r.Rec.Count, 6);
  core.SetDataSize(2);
  EXPECT_EQ(Data(), "ab");
  core.SetFixedFileSize(true);
  EXPECT_THROW(core.SetDataSize(3), EHexEditor);
  EXPECT_THROW(core.SetDataSize(-1), EHexEditor);
}

// high picks the nibble the shift starts at: true for the high nibble of byte pos, false for its
// low one.
struct NibbleCase {
  bool insert;
  std::int32_t pos;
  bool high;
  const char* expected;
};

TEST_F(Editing, NibbleShifts) {
  // Read the bytes as the nibbles 1 2 3 4. Inserting puts a 0 before the chosen nibble and fills
  // up to a whole byte: at byte 0, low, they become 1 0 2 3 4 0. Deleting takes the chosen nibble
  // out, pulls the rest forward and ends with a 0, so the size stays: without the 2 they become 1
  // 3 4 0.
  const NibbleCase cases[] = {
      {true, 0, true, "\x01\x23\x40"},  {true, 0, false, "\x10\x23\x40"}, {true, 1, true, "\x12\x03\x40"},
      {false, 0, true, "\x23\x40"},     {false, 1, false, "\x12\x30"},    {false, 0, false, "\x13\x40"},
  };
  for (const NibbleCase& c : cases) {
    Load("\x12\x34");
    ASSERT_TRUE(c.insert ? core.InsertNibble(c.pos, c.high) : core.DeleteNibble(c.pos, c.high));
    EXPECT_EQ(Data(), c.expected) << c.insert << c.pos << c.high;
    ASSERT_TRUE(core.Undo());
    EXPECT_EQ(Data(), "\x12\x34") << "undo " << c.insert << c.pos << c.high;
  }
  // Position 2 is the size, so no byte is there. Bad positions return false here instead of
  // throwing.
  EXPECT_FALSE(core.InsertNibble(2, true));
  EXPECT_FALSE(core.DeleteNibble(-1, true));
}

TEST_F(Editing, ConvertRangeBetweenTranslations) {
  Load("ABC");
  core.ConvertRange(0, 1, tkAsIs, tkBCD);
  EXPECT_EQ(Data(), "\xC1\xC2" "C");
  core.ConvertRange(0, 5, tkAsIs, tkBCD);  // past the end: nothing
  EXPECT_EQ(Data(), "\xC1\xC2" "C");
  // One Undo brings back "ABC", so the refused range above left no undo step behind.
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(Data(), "ABC");
}

TEST_F(Editing, FindLimitsAndCase) {
  Load("xxabcAbC");
  const std::string pat = core.PrepareFindReplaceData("abc", false, true);
  EXPECT_EQ(core.Find(pat.data(), 3, 0, 7, false), 2);
  EXPECT_EQ(core.Find(pat.data(), 3, 3, 7, false), -1);
  // Ignoring case takes two parts: the pattern is folded here, and Find gets true so that it folds
  // the document's bytes as well.
  const std::string folded = core.PrepareFindReplaceData("ABC", true, true);
  EXPECT_EQ(core.Find(folded.data(), 3, 3, 7, true), 5);  // ends at the last byte
  EXPECT_EQ(core.Find(folded.data(), 3, 6, 7, true), -1);  // only 2 bytes remain
  // Limits outside the document are cut to it and raise no error.
  EXPECT_EQ(core.Find(pat.data(), 3, -5, 100, false), 2);
  EXPECT_EQ(core.FindWithWildcard("a?c", 3, 0, 7, false, '?'), 2);
  EXPECT_THROW(core.Find(nullptr, 3, 0, 7, false), EHexEditor);
  core.SetTranslation(tkBCD);
  Load(std::string("\x00\xC1\xC2", 3));
  // Prepared after SetTranslation because the pattern is converted with the current translation:
  // "AB" becomes C1 C2, as the document stores it.
  const std::string bcd = core.PrepareFindReplaceData("AB", false, true);
  EXPECT_EQ(core.Find(bcd.data(), 2, 0, 2, false), 1);
}

TEST_F(Editing, ReplaceOnAFixedSizeDocument) {
  Load("0123456789abcdef");
  core.SetFixedFileSize(true);
  EXPECT_EQ(core.Replace("WXYZ", 10, 4, 4), 4);
  EXPECT_EQ(Data(), "0123456789WXYZef");
  // Six new bytes for four old ones would grow the document, so the new count is cut to 4. The
  // result tells how many bytes were written.
  EXPECT_EQ(core.Replace("uvwxyz", 10, 4, 6), 4);
  EXPECT_EQ(Data(), "0123456789uvwxef");
  EXPECT_EQ(core.GetDataSize(), 16);
  EXPECT_THROW(core.Replace("a", 17, 1, 1), EHexEditor);
  EXPECT_THROW(core.Replace("a", 0, -1, 1), EHexEditor);
  Go(3);
  EXPECT_THROW(core.KeyDown(HexKey::Delete, ssCtrl), EHexEditor);  // "Cannot update undo storage"
  EXPECT_EQ(core.GetDataSize(), 16);
}

TEST_F(Editing, ReplaceChangesTheSize) {
  Load("0123456789");
  EXPECT_EQ(core.Replace("ab", 8, 5, 5), 2);  // both counts cut to what is there
  EXPECT_EQ(Data(), "01234567ab");
  EXPECT_EQ(core.Replace("XYZ", 1, 2, 3), 3);
  EXPECT_EQ(Data(), "0XYZ34567ab");
}

TEST_F(Editing, TextAndHexAccess) {
  Load("abc");
  EXPECT_EQ(core.GetAsHex(), "616263");
  // Replaces the whole document.
  core.SetAsHex("41 42");
  EXPECT_EQ(Data(), "AB");
  core.SetAsText("xyz");
  EXPECT_EQ(Data(), "xyz");
  core.NewSelection(1, 2);
  EXPECT_EQ(core.GetSelectionAsText(), "yz");
  EXPECT_EQ(core.GetSelectionAsHex(), "797A");
}

TEST_F(Editing, RawAccessIsChecked) {
  Load("abc");
  EXPECT_EQ(core.GetDataAt(2), 'c');
  EXPECT_THROW(core.GetDataAt(3), EHexEditor);
  EXPECT_THROW(core.GetDataAt(-1), EHexEditor);
  char buf[4];
  EXPECT_THROW(core.ReadBuffer(buf, 1, 3), EHexEditor);
  EXPECT_THROW(core.ReadBuffer(buf, 2, -1), EHexEditor);
  // Position plus count would overflow 32 bits and could pass a naive check as a negative number.
  EXPECT_THROW(core.WriteBuffer(buf, 0x7FFFFFFF, 1), EHexEditor);
  // Two bytes at position 2 would end at 4, past the three bytes there are.
  EXPECT_THROW(core.MoveFileMem(0, 2, 2), EHexEditor);
  std::int32_t count = 10;
  // Unlike ReadBuffer, this cuts the count to what is left and reports it back: 10 becomes 2. A
  // start at the size still throws.
  EXPECT_EQ(core.BufferFromFile(1, count), "bc");
  EXPECT_EQ(count, 2);
  EXPECT_THROW(core.BufferFromFile(3, count), EHexEditor);
}

TEST(HexMemoryStream, CheckBoundsIn64Bits) {
  THexMemoryStream s;
  s.SetSize(10);
  struct Range {
    std::int64_t pos, count;
    bool ok;
  };
  // An empty range may sit at the end, 10, but not behind it at 11. The last case overflows even a
  // 64-bit sum, so the check cannot just add the two values.
  const Range cases[] = {{0, 10, true},  {10, 0, true},       {9, 1, true},           {-1, 1, false},
                         {0, -1, false}, {5, 6, false},       {11, 0, false},         {0x7FFFFFFF, 1, false},
                         {1, 0x7FFFFFFF, false}, {INT64_MAX, INT64_MAX, false}};
  for (const Range& r : cases) {
    if (r.ok) {
      EXPECT_NO_THROW(s.CheckBounds(r.pos, r.count)) << r.pos << "+" << r.count;
    } else {
      EXPECT_THROW(s.CheckBounds(r.pos, r.count), EHexEditor) << r.pos << "+" << r.count;
    }
  }
  EXPECT_THROW(s.SetSize(kMaxDataSize + 1), EHexEditor);
}

}  // namespace
}  // namespace kavelin::hex

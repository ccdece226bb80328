// Undo records in their stored layout, undo and redo, and the bookmarks that move with edits.
#include <gtest/gtest.h>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"

namespace kavelin::hex {
namespace {

// Reads four bytes, lowest first, by starting at the highest and shifting. The cast to an unsigned
// byte keeps a char above 0x7F from filling the upper bits with ones. The bytes 22 00 00 00 in hex
// give 34.
std::int32_t I32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return static_cast<std::int32_t>(v);
}

class Undo : public ::testing::Test {
 protected:
  // Puts the caret on a byte, in the hex or the character columns. With second set it moves one
  // column on, to the second digit of the byte.
  void Go(std::int32_t pos, bool in_char = false, bool second = false) {
    GridCoord c = core.GetCursorAtPos(pos, in_char);
    if (second) ++c.X;
    core.MoveColRow(c.X, c.Y);
  }
  std::string Data() { return core.GetAsText(); }
  // Must be declared before core, which is constructed with its address and destroyed first.
  kavelin::test::FakeView view;
  HexEditorCore core{&view};
};

TEST_F(Undo, RecordLayoutOfOneChangedByte) {
  core.LoadFromBuffer("\x10");
  Go(0, false, true);
  // The caret is on the second digit, so the byte goes from 0x10 to 0x15 and the record keeps
  // 0x10.
  core.KeyPress('5');
  const std::string& s = core.UndoStorage().Bytes();
  // Seven 4-byte fields and one byte for the translation make 29, then 1 saved byte and 4 for the
  // closing size give 34. The size stands at both ends, so the start of the last record can be
  // found from the end of the storage.
  ASSERT_EQ(s.size(), 34u);
  EXPECT_EQ(I32(s, 0), 34);
  EXPECT_EQ(static_cast<std::uint32_t>(I32(s, 4)), Bit(ufKindBytesChanged) | Bit(ufFlag2ndByteCol));
  EXPECT_EQ(I32(s, 8), 0);   // cursor
  EXPECT_EQ(I32(s, 12), 0);  // position
  EXPECT_EQ(I32(s, 16), 1);  // count
  EXPECT_EQ(I32(s, 20), 0);  // replaced count
  EXPECT_EQ(s[24], tkAsIs);
  EXPECT_EQ(I32(s, 25), 1);  // bytes per unit
  EXPECT_EQ(s[29], '\x10');  // the old byte
  EXPECT_EQ(I32(s, 30), 34);

  // With a selection at that moment the record carries it (12 bytes more).
  core.LoadFromBuffer("\x10");
  core.SetInsertMode(true);
  // Both ends of a selection are included, so (0, 0) selects one byte.
  core.NewSelection(0, 0);
  core.ReplaceSelection("\x22", 1, {}, false);
  const std::string& t = core.UndoStorage().Bytes();
  // Loading has discarded the earlier record, so offsets start from 0 again. The selection follows
  // the saved byte at 29 + 1 = 30, and the closing size moves to 42.
  ASSERT_EQ(t.size(), 46u);
  const auto flags = static_cast<std::uint32_t>(I32(t, 4));
  EXPECT_TRUE(flags & Bit(ufFlagHasSelection));
  EXPECT_TRUE(flags & Bit(ufFlagInsertMode));
  EXPECT_EQ(I32(t, 30), 0);  // selection start, end, anchor
  EXPECT_EQ(I32(t, 34), 0);
  EXPECT_EQ(I32(t, 38), 0);
  EXPECT_EQ(I32(t, 42), 46);
}

TEST_F(Undo, DescriptionIsStoredWithItsLength) {
  core.LoadFromBuffer("abcd");
  core.NewSelection(1, 2);
  core.DeleteSelection("Cut to Clipboard");
  const std::string& s = core.UndoStorage().Bytes();
  // 29 + 2 removed bytes + 16 text + 4 length + 12 selection + 4.
  ASSERT_EQ(s.size(), 29u + 2 + 16 + 4 + 12 + 4);
  // The text starts after the two removed bytes, at 31, and its length follows it at 31 + 16 = 47.
  EXPECT_EQ(s.substr(29, 2), "bc");
  EXPECT_EQ(s.substr(31, 16), "Cut to Clipboard");
  EXPECT_EQ(I32(s, 47), 16);
  EXPECT_EQ(core.GetUndoDescription(), "Cut to Clipboard");
}

TEST_F(Undo, StorageStaysWithinMaxUndo) {
  core.LoadFromBuffer(std::string(64, 'a'));
  // Two records take 80 bytes and three take 120, so the third crosses the limit of 100. The
  // bounds below allow for that one record of excess but not for a fourth.
  core.SetMaxUndo(100);
  for (int i = 0; i < 10; ++i) {
    // Each record: 29 + 7 saved bytes + 4 = 40 bytes.
    core.Replace("bbbbbbb", i, 7, 7, {}, true);
    EXPECT_LE(core.UndoStorage().Count(), 3);
    EXPECT_LE(core.UndoStorage().Bytes().size(), 120u);
  }
}

TEST_F(Undo, UndoOfATypedByteRestoresByteMarkAndCaret) {
  // The length is given because the second byte is zero, which would end a plain C string.
  core.LoadFromBuffer(std::string("\x4F\x00", 2));
  Go(0, false, true);
  core.KeyPress('a');
  ASSERT_TRUE(core.GetCanUndo());
  EXPECT_EQ(core.GetUndoDescription(), "Change Byte(s)");
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(Data(), std::string("\x4F\x00", 2));
  EXPECT_FALSE(core.HasChanged(0));
  // Column 3 is the second digit of byte 0, where Go had put the caret before the key was typed.
  EXPECT_EQ(core.Col(), 3);
  EXPECT_EQ(core.Row(), 2);
  EXPECT_FALSE(core.GetModified());
  EXPECT_EQ(core.GetUndoDescription(), "No Undo");
}

TEST_F(Undo, UndoRedoOfAnInsertionLeavesEverythingAsBefore) {
  core.LoadFromBuffer("0123456789");
  core.SetBookmarkVals(2, 8, false);
  // The arguments are data, count and position: two bytes go in at 4, which pushes the bookmark
  // from 8 to 10.
  core.InsertBuffer("ab", 2, 4);
  EXPECT_EQ(core.GetBookmark(2).mPosition, 10);
  // A copy, not a reference, because undo changes the storage. After redo the record must be the
  // same byte for byte.
  const std::string storage = core.UndoStorage().Bytes();
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(Data(), "0123456789");
  EXPECT_EQ(core.GetBookmark(2).mPosition, 8);
  ASSERT_TRUE(core.GetCanRedo());
  ASSERT_TRUE(core.Redo());
  EXPECT_EQ(Data(), "0123ab456789");
  EXPECT_EQ(core.GetBookmark(2).mPosition, 10);
  EXPECT_EQ(core.UndoStorage().Bytes(), storage);
  EXPECT_FALSE(core.Redo());
}

TEST_F(Undo, EveryKindReversesAndRepeats) {
  struct Step {
    const char* name;
    std::function<void(HexEditorCore&)> edit;
  };
  // The steps cover edits that shrink, grow and keep the size, since undo has to handle each of
  // these differently when it puts bytes back.
  const Step steps[] = {
      {"delete", [](HexEditorCore& c) { c.NewSelection(2, 4); c.DeleteSelection(); }},
      {"replace", [](HexEditorCore& c) { c.NewSelection(1, 3); c.ReplaceSelection("XYZW", 4); }},
      {"append", [](HexEditorCore& c) { c.AppendBuffer("++", 2); }},
      {"resize", [](HexEditorCore& c) { c.SetDataSize(3); }},
      {"nibble", [](HexEditorCore& c) { c.InsertNibble(3, true); }},
      {"convert", [](HexEditorCore& c) { c.ConvertRange(0, 5, tkAsIs, tkMac); }},
      {"replace call", [](HexEditorCore& c) { c.Replace("__", 6, 1, 2); }},
  };
  // The literal is split after \xE4 because d, e and f are hex digits and would be taken into the
  // escape. The two bytes above 0x7F are there so that the conversion step has something to
  // change.
  const std::string original = "ab\xE4" "defgh\xC4";
  for (const Step& step : steps) {
    core.LoadFromBuffer(original);
    step.edit(core);
    const std::string changed = Data();
    // A step that changed nothing would make the checks after it pass for no reason.
    ASSERT_NE(changed, original) << step.name;
    ASSERT_TRUE(core.Undo()) << step.name;
    EXPECT_EQ(Data(), original) << step.name;
    ASSERT_TRUE(core.Redo()) << step.name;
    EXPECT_EQ(Data(), changed) << step.name;
    // Undoing again after the redo shows that redo left a usable record behind.
    ASSERT_TRUE(core.Undo()) << step.name;
    EXPECT_EQ(Data(), original) << step.name;
  }
}

TEST_F(Undo, CombinedRecordsUndoTogether) {
  core.LoadFromBuffer("abcd");
  core.Replace("X", 0, 1, 1);
  core.Replace("Y", 1, 1, 1);
  core.Replace("Z", 2, 1, 1);
  // Merges the last three records into one step under the given text. A single undo then takes
  // back all three letters, and no redo is offered afterwards.
  core.CombineUndo(3, "three letters");
  EXPECT_EQ(core.GetUndoDescription(), "three letters");
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(Data(), "abcd");
  EXPECT_FALSE(core.GetCanUndo());
  EXPECT_FALSE(core.GetCanRedo());
}

TEST_F(Undo, OpenUpdateMakesNoRecords) {
  core.LoadFromBuffer("abcd");
  core.Replace("X", 0, 1, 1);
  core.UndoBeginUpdate();
  core.Replace("Y", 1, 1, 1);
  EXPECT_EQ(core.UndoStorage().Count(), 1);
  // Undo is refused while the update is open, and the refusal also empties the storage: the record
  // for X, still counted just above, is gone. The data keeps both changes.
  EXPECT_FALSE(core.Undo());
  EXPECT_EQ(core.UndoStorage().Count(), 0);
  core.UndoEndUpdate();
  EXPECT_EQ(Data(), "XYcd");
}

TEST_F(Undo, FixedSizeRefusesSizeChangesOnly) {
  core.LoadFromBuffer("abcd");
  core.SetFixedFileSize(true);
  // The numbers are the new count and the replaced count. Replacing one byte by two changes the
  // size and is refused; two by two does not and is allowed.
  EXPECT_FALSE(core.CanCreateUndo(ufKindByteRemoved, 1, 0));
  EXPECT_FALSE(core.CanCreateUndo(ufKindReplace, 2, 1));
  EXPECT_TRUE(core.CanCreateUndo(ufKindReplace, 2, 2));
  try {
    core.NewSelection(0, 1);
    core.DeleteSelection();
    FAIL();
  } catch (const EHexEditor& e) {
    EXPECT_STREQ(e.what(), "Cannot update undo storage");
  }
  // The refusal comes before any byte is removed, so the data is intact after the exception.
  EXPECT_EQ(Data(), "abcd");
}

TEST_F(Undo, DescriptionNamesTheRecordBelow) {
  core.LoadFromBuffer("abcd");
  core.AppendBuffer("e", 1);
  core.NewSelection(0, 0);
  core.DeleteSelection();
  EXPECT_EQ(core.GetUndoDescription(), "Remove Data");
  core.Undo();
  EXPECT_EQ(core.GetUndoDescription(), "Append Buffer");
  core.Undo();
  EXPECT_EQ(core.GetUndoDescription(), "No Undo");
}

TEST_F(Undo, RecordWhoseStateCannotComeBackIsDropped) {
  core.LoadFromBuffer("abcd");
  core.SetUnicodeCharacters(true);
  const GridCoord c = core.GetCursorAtPos(0, true);
  core.MoveColRow(c.X, c.Y);
  // Four bytes are two 16-bit characters, so the mode is possible when the record is made. The
  // byte appended below makes the size odd, and the undo can no longer restore that mode.
  core.KeyPressUnicode(u'Q');  // recorded in Unicode mode
  core.SetUnicodeCharacters(false);
  core.UndoBeginUpdate();
  core.AppendBuffer("!", 1);  // an odd size, without a record
  core.UndoEndUpdate();
  EXPECT_THROW(core.Undo(), EHexEditor);  // Unicode mode cannot come back for 5 bytes
  EXPECT_EQ(Data(), "abcd!");             // the bytes did
  EXPECT_FALSE(core.GetCanUndo());        // and are not reversed a second time
}

TEST_F(Undo, InsertingKeepsBookmarksNearTheEnd) {
  core.LoadFromBuffer("0123456789");
  core.SetBookmarkVals(0, 9, false);
  core.SetBookmarkVals(1, 1, true);
  // Four bytes go in at 2: the bookmark at 9 moves to 13, and the one at 1, before the insertion,
  // stays. Deleting bytes 0 to 3 then takes 13 back to 9.
  core.InsertBuffer("abcd", 4, 2);
  EXPECT_EQ(core.GetBookmark(0).mPosition, 13);
  EXPECT_EQ(core.GetBookmark(1).mPosition, 1);
  core.NewSelection(0, 3);
  core.DeleteSelection();
  EXPECT_EQ(core.GetBookmark(0).mPosition, 9);
}

TEST_F(Undo, ReplaceMovesBookmarksAfterTheReplacedBytes) {
  core.LoadFromBuffer("0123456789");
  core.SetBookmarkVals(0, 4, false);  // just after the two replaced bytes
  core.SetBookmarkVals(1, 9, false);
  // Two bytes at position 2 are replaced by four, so whatever follows moves by 4 - 2 = 2 and both
  // bookmarks stay on the digits they marked.
  core.Replace("abcd", 2, 2, 4);
  EXPECT_EQ(Data(), "01abcd456789");
  EXPECT_EQ(core.GetBookmark(0).mPosition, 6);
  EXPECT_EQ(core.GetBookmark(1).mPosition, 11);
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(core.GetBookmark(0).mPosition, 4);
  EXPECT_EQ(core.GetBookmark(1).mPosition, 9);
}

TEST_F(Undo, UndoNeverLeavesASelectionPastTheData) {
  core.LoadFromBuffer("");
  core.AppendBuffer("ab", 2);  // the appended bytes become the selection
  ASSERT_TRUE(core.HasSelection());
  // The selection covers bytes 0 and 1, which no longer exist after the undo, so it has to go with
  // them.
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(core.GetDataSize(), 0);
  EXPECT_FALSE(core.HasSelection());
  EXPECT_EQ(core.GetSelCount(), 0);
}

TEST_F(Undo, DamagedStorageIsClearedNotRead) {
  core.LoadFromBuffer("abcd");
  core.Replace("X", 0, 1, 1);
  THexUndoStorage& s = core.UndoStorageForUpdate();
  // Drops the genuine record, so the forged one appended below is the only one that Undo can find.
  s.Reset(true);
  THexUndoRec rec;
  rec.Flags = Bit(ufKindBytesChanged);
  rec.Pos = 2;
  rec.Count = 100;  // more bytes than the record saved
  ASSERT_TRUE(s.Append(rec, "zz", {}, nullptr));
  // The record claims 100 bytes but saved only two. Undo returns false and writes nothing at
  // position 2.
  EXPECT_FALSE(core.Undo());
  EXPECT_EQ(Data(), "Xbcd");
}

// A described group keeps the whole data before it; bookmarks stay where they point, so undoing
// the group brings back the bytes they marked.
TEST(ExtendedUndo, GroupLeavesBookmarksWhereTheyPoint) {
  HexEditorExCore core;
  core.LoadFromBuffer("0123456789");
  core.SetBookmarkVals(0, 8, false);
  core.UndoBeginUpdate("group");
  // Inserting gives "01ab23456789" and deleting the first byte gives "1ab23456789". Inside the
  // group the bookmark stays at 8, where the byte is now '7'; restoring the old data puts '8'
  // under it again.
  core.InsertBuffer("ab", 2, 2);
  core.NewSelection(0, 0);
  core.DeleteSelection();
  core.UndoEndUpdate();
  EXPECT_EQ(core.GetAsText(), "1ab23456789");
  EXPECT_EQ(core.GetBookmark(0).mPosition, 8);
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(core.GetAsText(), "0123456789");
  EXPECT_EQ(core.GetBookmark(0).mPosition, 8);
  EXPECT_EQ(core.GetAsText()[8], '8');
}

TEST(ExtendedUndo, GroupWithoutChangesLeavesNoStep) {
  HexEditorExCore core;
  core.LoadFromBuffer("abcd");
  // Opening and closing a described group without an edit must not leave an empty step that the
  // user would have to undo.
  core.UndoBeginUpdate("nothing");
  core.UndoEndUpdate();
  EXPECT_FALSE(core.GetCanUndo());
  core.UndoBeginUpdate("two bytes");
  core.Replace("XY", 0, 2, 2);
  core.UndoEndUpdate();
  EXPECT_EQ(core.GetUndoDescription(), "two bytes");
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(core.GetAsText(), "abcd");
}

}  // namespace
}  // namespace kavelin::hex

// Clipboard blocks, paste conversion and the paste and drop decisions of the extended control.
#include "hexedit/clipboard_formats.h"

#include <gtest/gtest.h>

#include <map>

#include "hexedit/hex_editor_ex.h"
#include "tests/hexedit/fake_view.h"
#include "tests/support/test_support.h"

namespace kavelin::hex {
namespace {

using F = THexClipFormat;

// Files and blocks are separate stores: a non-empty files list makes HDrop offered, yet Block
// returns nullopt for it unless blocks has an entry too, so file names have to be read through
// Files().
class FakeSource : public HexDataSource {
 public:
  std::map<F, std::string> blocks;
  std::vector<std::string> files;
  bool Offers(F f) const override { return blocks.count(f) || (f == F::HDrop && !files.empty()); }
  std::optional<std::string> Block(F f) const override {
    auto it = blocks.find(f);
    if (it == blocks.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> Files() const override { return files; }
};

TEST(ClipboardBlocks, PrivateBlockLayout) {
  // The length 14 is passed because the block holds zero bytes that would end a plain literal
  // early: a 12-byte header, whose last four bytes are the little-endian data length 2, then the
  // two data bytes.
  EXPECT_EQ(MakeHexClipboardBlock("\x01\x02"), std::string("HXCB\x01\x00\x01\x00\x02\x00\x00\x00\x01\x02", 14));
  EXPECT_EQ(ConvertMediumToBytes(F::Private, MakeHexClipboardBlock("abc"), false), "abc");
}

struct ConversionCase {
  const char* name;
  F format;
  std::string block;
  std::optional<std::string> bytes;
};

TEST(ClipboardBlocks, MediumToBytes) {
  using namespace std::string_literals;
  // nullopt means the block is refused, which differs from an empty result. A declared length is a
  // limit: 1 with "xyz" behind it gives "x", while 9 with two bytes present is refused. Text ends
  // at its first zero, Unicode text at its first zero unit, and half a unit at the end is dropped.
  // A DIB gets 14 bytes in front, "BM" and twelve zeros, so two bytes become sixteen.
  const ConversionCase cases[] = {
      {"private, wrong version", F::Private, "HXCB\x02\x00\x01\x00\x01\x00\x00\x00x"s, std::nullopt},
      {"private, wrong magic", F::Private, "HXCA\x01\x00\x01\x00\x01\x00\x00\x00x"s, std::nullopt},
      {"private, length past the data", F::Private, "HXCB\x01\x00\x01\x00\x09\x00\x00\x00xy"s, std::nullopt},
      {"private, negative length", F::Private, "HXCB\x01\x00\x01\x00\xFF\xFF\xFF\xFFxy"s, std::nullopt},
      {"private, short", F::Private, "HXCB\x01\x00"s, std::nullopt},
      {"private, trailing bytes", F::Private, "HXCB\x01\x00\x01\x00\x01\x00\x00\x00xyz"s, "x"s},
      {"regedit", F::RegEditHexData, "\x02\x00\x00\x00\xAB\xCD\xEF"s, "\xAB\xCD"s},
      {"regedit, length past the data", F::RegEditHexData, "\x05\x00\x00\x00\xAB"s, std::nullopt},
      {"text to its zero", F::Text, "AB\0CD"s, "AB"s},
      {"empty text", F::Text, "\0"s, std::nullopt},
      {"rich text", F::RichText, "{\\rtf1}\0"s, "{\\rtf1}"s},
      {"unicode", F::UnicodeText, "A\0B\0\0\0C\0"s, "A\0B\0"s},
      {"unicode, odd last byte", F::UnicodeText, "A\0B"s, "A\0"s},
      {"dib", F::Dib, "\x28\x00"s, "BM"s + std::string(12, '\0') + "\x28\x00"s},
      {"locale", F::Locale, "\x09\x04\x00\x00"s, "\x09\x04"s},
      {"wave", F::Wave, "RIFF\0\0"s, "RIFF\0\0"s},
      {"bitmap has no block here", F::Bitmap, "xx"s, std::nullopt},
  };
  for (const ConversionCase& c : cases) EXPECT_EQ(ConvertMediumToBytes(c.format, c.block, false), c.bytes) << c.name;
  // The third argument swaps the bytes of each unit: 41 00 42 00 becomes 00 41 00 42.
  EXPECT_EQ(ConvertMediumToBytes(F::UnicodeText, "A\0B\0"s, true), "\0A\0B"s);
}

TEST(ClipboardBlocks, CopyText) {
  using namespace std::string_literals;
  // Hex text keeps the zero byte as "00", whereas plain text stops in front of it. The last
  // argument writes the low nibble first, so 0x1F reads "F1".
  EXPECT_EQ(CopyTextBytes("AB\0"s, true, false), "414200");
  EXPECT_EQ(CopyTextBytes("AB\0"s, false, false), "AB");
  EXPECT_EQ(CopyTextBytes("\x1F"s, true, true), "F1");
}

TEST(ClipboardBlocks, FormatOrderAndNames) {
  // The order is part of the contract: the format chooser is shown its choices in this order, so
  // Text has to stay ahead of UnicodeText.
  const auto all = GetMyOLEFormats(true);
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[0], F::Private);
  EXPECT_EQ(all[2], F::Text);
  EXPECT_EQ(all[4], F::UnicodeText);
  EXPECT_EQ(all[15], F::RegEditHexData);
  EXPECT_EQ(GetMyOLEFormats(false), (std::vector<F>{F::Private, F::HDrop}));
  EXPECT_EQ(ClipFormatName(F::Text), "Text");
  EXPECT_EQ(ClipFormatName(F::UnicodeText), "Unicode Text");
  EXPECT_EQ(ClipFormatName(F::Palette), "Color Palete");
  EXPECT_EQ(ClipFormatName(F::Private), "THexEditorEx Clipboard Format");
}

class Paste : public ::testing::Test {
 protected:
  void SetUp() override {
    core.LoadFromBuffer("0123456789");
    core.ClipboardAsHexText = true;
  }
  // Runs the two steps a control takes. SupportsOLEData may change the effect, and that changed
  // value is handed on to InsertOLEData. False can mean a source that was refused, a cancelled
  // question or nothing to insert.
  bool DoPaste(const HexDataSource& source) {
    DropEffect effect = deCopy;
    if (!core.SupportsOLEData(source, oleClipboard, effect)) return false;
    return core.InsertOLEData(source, 0, oleClipboard, effect, chooser);
  }
  kavelin::test::FakeView view;
  // Declared after view because it keeps a pointer to it: members are built in this order and
  // destroyed in reverse.
  HexEditorExCore core{&view};
  int asked = 0;
  std::vector<F> offered_to_user;
  // Empty stands for a user who cancels, so a test that sets no answer also fails its paste if a
  // question is asked unexpectedly.
  std::optional<F> answer;
  // Leaves hex_text as the core passed it in, so ClipboardAsHexText decides how Text is read.
  FormatChooser chooser = [this](const std::vector<F>& offered, bool& hex_text, F& chosen) {
    ++asked;
    offered_to_user = offered;
    if (!answer) return false;
    chosen = *answer;
    return true;
  };
};

TEST_F(Paste, OwnFormatWinsWithoutAQuestion) {
  FakeSource source;
  source.blocks[F::Private] = MakeHexClipboardBlock("ab");
  source.blocks[F::Text] = "6162";
  ASSERT_TRUE(DoPaste(source));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(core.GetAsText(), "ab0123456789");
  EXPECT_EQ(core.GetUndoDescription(), "Paste from Clipboard");
}

TEST_F(Paste, SeveralFormatsAskTheUserInOrder) {
  FakeSource source;
  source.blocks[F::UnicodeText] = std::string("A\0\0\0", 4);
  // Hex text may hold spaces: "41 42" becomes the two bytes 0x41 and 0x42, "AB".
  source.blocks[F::Text] = "41 42";
  answer.reset();
  EXPECT_FALSE(DoPaste(source));  // cancelled
  EXPECT_EQ(offered_to_user, (std::vector<F>{F::Text, F::UnicodeText}));
  EXPECT_EQ(core.GetAsText(), "0123456789");
  answer = F::Text;
  ASSERT_TRUE(DoPaste(source));  // hex text: the digits become bytes
  EXPECT_EQ(core.GetAsText(), "AB0123456789");
  answer = F::UnicodeText;
  // Selects the two bytes pasted before, bounds included, so that the next paste replaces them: 2
  // new bytes and the 10 old ones make 12.
  core.NewSelection(0, 1);
  ASSERT_TRUE(DoPaste(source));
  // The literal is split because "\0" followed by "01" would be read as the single octal escape
  // \001.
  EXPECT_EQ(core.GetAsText(), std::string("A\0" "0123456789", 12));
}

TEST_F(Paste, PlainTextIsRefusedWithoutOtherFormats) {
  FakeSource source;
  source.blocks[F::Text] = "hello";
  core.SupportsOtherClipFormats = false;
  EXPECT_FALSE(core.CanPaste(source));
  core.SupportsOtherClipFormats = true;
  // ClipboardAsHexText is still on and "hello" is not hex, so CanPaste answers from the formats
  // offered and not from whether their content converts.
  EXPECT_TRUE(core.CanPaste(source));
  core.ClipboardAsHexText = false;
  ASSERT_TRUE(DoPaste(source));
  EXPECT_EQ(core.GetAsText(), "hello0123456789");
}

TEST_F(Paste, WholeUnitsOnlyAndNothingIsNoPaste) {
  FakeSource source;
  source.blocks[F::Private] = MakeHexClipboardBlock("abc");
  core.SetBytesPerUnit(2);
  // Three bytes are cut to one whole unit of 2, so "c" is dropped. Below, the single byte "a" is
  // cut to zero units, which counts as a failed paste and not as an empty success.
  ASSERT_TRUE(DoPaste(source));
  EXPECT_EQ(core.GetAsText(), "ab0123456789");
  source.blocks[F::Private] = MakeHexClipboardBlock("a");
  EXPECT_FALSE(DoPaste(source));
  source.blocks[F::Private] = "HXCB\x02";
  EXPECT_FALSE(DoPaste(source));
  EXPECT_EQ(core.GetAsText(), "ab0123456789");
}

TEST_F(Paste, FixedSizeOverwritesFromTheCaret) {
  FakeSource source;
  source.blocks[F::Private] = MakeHexClipboardBlock("XYZ");
  core.SetFixedFileSize(true);
  // With the caret on byte 8 of 10, two bytes fit. The "Z" is dropped, since a fixed size can
  // neither grow nor wrap.
  const GridCoord c = core.GetCursorAtPos(8, false);
  core.MoveColRow(c.X, c.Y);
  ASSERT_TRUE(DoPaste(source));
  EXPECT_EQ(core.GetAsText(), "01234567XY");
}

TEST_F(Paste, FilesGiveTheFirstFilesContentOrTheirNames) {
  kavelin::test::TempDir dir;
  kavelin::test::WriteFile(dir / "one", "first");
  kavelin::test::WriteFile(dir / "two", "second");
  FakeSource source;
  source.files = {(dir / "one").string(), (dir / "two").string()};
  ASSERT_TRUE(DoPaste(source));
  EXPECT_EQ(core.GetAsText(), "first0123456789");
  core.LoadFromBuffer("");
  DropEffect effect = deMove;
  ASSERT_TRUE(core.SupportsOLEData(source, oleDrop, effect));
  // Files turn the requested move into a link, and the caller has to pass this changed effect on.
  EXPECT_EQ(effect, deLink);
  core.ShowDragCell(core.CellRect(2, 2).Left, core.CellRect(2, 2).Top);
  // ssShift makes the drop insert the file names, each closed by a zero byte, where the paste
  // above inserted the first file's content.
  ASSERT_TRUE(core.InsertOLEData(source, ssShift, oleDrop, effect, chooser));
  EXPECT_EQ(core.GetAsText(), (dir / "one").string() + '\0' + (dir / "two").string() + '\0');
}

TEST_F(Paste, DropAtTheEndOfAFixedSizeDocumentFails) {
  FakeSource source;
  source.blocks[F::Private] = MakeHexClipboardBlock("XY");
  core.SetFixedFileSize(true);
  core.SetTopRow(2);
  DropEffect effect = deCopy;
  ASSERT_TRUE(core.SupportsOLEData(source, oleDrop, effect));
  // The marker on the cell after the last byte (row 2 holds bytes 0..9, so column of byte 10).
  const HexRect r = core.CellRect(2 + 2 * 12, 2);
  core.ShowDragCell(r.Left + 1, r.Top + 1);
  // Position 10 equals the data size, one past the last byte, so nothing is left there to
  // overwrite and the drop must fail. The effect then becomes deNone, which tells the drag source
  // that nothing was taken.
  ASSERT_EQ(core.DropPosition(), 10);
  EXPECT_FALSE(core.InsertOLEData(source, 0, oleDrop, effect, chooser));
  EXPECT_EQ(effect, deNone);
  EXPECT_EQ(core.GetAsText(), "0123456789");
}

TEST_F(Paste, MoveInsideTheControlIsOneStep) {
  FakeSource source;
  core.NewSelection(1, 2);
  const HexCopyData copy = core.CopyData();
  EXPECT_EQ(copy.Bytes, "12");
  source.blocks[F::Private] = MakeHexClipboardBlock(copy.Bytes);
  // Must be set before ModifyOLEDropEffect: it marks the drag as the control's own, which turns
  // the plain copy into a move.
  core.SetDragging(true);
  DropEffect effect = deCopy;
  ASSERT_TRUE(core.SupportsOLEData(source, oleDrop, effect));
  core.ModifyOLEDropEffect(0, effect);
  EXPECT_EQ(effect, deMove);
  // Two columns per byte after two fixed ones: column 16 is the first digit of byte 7.
  const HexRect r = core.CellRect(2 + 2 * 7, 2);
  core.ShowDragCell(r.Left + 1, r.Top + 1);
  ASSERT_TRUE(core.InsertOLEData(source, 0, oleDrop, effect, chooser));
  // Has to follow the insertion, as it removes the source bytes. "12" goes in before byte 7,
  // giving "012345612789", then the old "12" at 1 goes, giving "0345612789". Both edits share one
  // undo step.
  core.FinishDragMove();
  core.SetDragging(false);
  EXPECT_EQ(core.GetAsText(), "0345612789");
  EXPECT_EQ(core.GetUndoDescription(), "Data Moved");
  ASSERT_TRUE(core.Undo());
  EXPECT_EQ(core.GetAsText(), "0123456789");
}

}  // namespace
}  // namespace kavelin::hex

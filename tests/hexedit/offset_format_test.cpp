/*
 * Checks how a format text becomes an offset string, first through GenerateOffsetFormat and
 * FormatOffset alone, then through the editor core. A text reads as an optional unit and "%", a
 * minimum width, "!", a radix, ":", a prefix, "|" and a suffix, with its numbers in hex. The
 * offset is divided by the unit, written in the radix, padded and wrapped in prefix and suffix. In
 * the core, the result also depends on the bytes per row, the data size and an optional event,
 * which together decide the gutter width.
 */
#include "hexedit/offset_format.h"

#include <gtest/gtest.h>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"

namespace kavelin::hex {
namespace {

TEST(OffsetFormat, ParsesTheTwoFormatsInUse) {
  // Without a "%" part the unit comes from the arguments, which offBytesPerUnit records; a "-" as
  // width asks for one calculated later.
  const THexOffsetFormat def = GenerateOffsetFormat("-!10:0x|", 16, 2, 1);
  EXPECT_EQ(def.Flags, offBytesPerUnit | offCalcWidth);
  EXPECT_EQ(def.Radix, 16);
  EXPECT_EQ(def.Prefix, "0x");
  EXPECT_EQ(def.Suffix, "");
  const THexOffsetFormat window = GenerateOffsetFormat("8!10:|", 16, 1, 1);
  EXPECT_EQ(window.Flags, offBytesPerUnit);
  EXPECT_EQ(window.MinWidth, 8);
  EXPECT_EQ(FormatOffset(window, 16, false), "00000010");
  const THexOffsetFormat suffixed = GenerateOffsetFormat("2%4!A:[|]", 16, 1, 1);
  EXPECT_EQ(suffixed.BytesPerUnit, 2);
  // 20 / 2 = 10, written in radix A (ten) as 10 and padded to four digits.
  EXPECT_EQ(FormatOffset(suffixed, 20, false), "[0010]");
}

// One refused text, the row length an "r" unit would take, and the exact message expected.
struct Refused {
  const char* text;
  std::int32_t bytes_per_row;
  const char* message;
};

TEST(OffsetFormat, RefusesWithTheControlsMessages) {
  const Refused cases[] = {
      {"r%-!10:|", 16, "Invalid bytes per unit value 16, allowed: 1,2,4,8"},
      {"10%!10:|", 16, "Invalid bytes per unit value 16, allowed: 1,2,4,8"},
      // The whole number is checked, not the byte it would be cut to (0x101 -> 1, 0x110 -> 16).
      {"101%8!10:|", 16, "Invalid bytes per unit value 257, allowed: 1,2,4,8"},
      {"8!110:|", 16, "Invalid radix in offset format (110h), allowed: 02h..10h"},
      {"8!1:|", 16, "Invalid radix in offset format (1h), allowed: 02h..10h"},
      {"8!10|", 16, "Missing char in offset format: :"},
      {"8!:|", 16, "Missing char in offset format: number radix"},
      {"8!10:", 16, "Missing char in offset format: |"},
  };
  for (const Refused& c : cases) {
    try {
      GenerateOffsetFormat(c.text, c.bytes_per_row, 1, 1);
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.text << " accepted";
    } catch (const EHexEditor& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(OffsetFormat, HugeNumbersNeitherWrapNorBlowUpTheText) {
  // The overlong unit must not wrap round to an allowed value, while an overlong width is cut to
  // the maximum.
  EXPECT_THROW(GenerateOffsetFormat("FFFFFFFFFFFFFFFFFFFF%!10:|", 16, 1, 1), EHexEditor);
  const THexOffsetFormat wide = GenerateOffsetFormat("FFFFFFFFFFFFFFFFFFFFFFFF!10:|", 16, 1, 1);
  EXPECT_EQ(wide.MinWidth, kMaxOffsetMinWidth);
  EXPECT_EQ(FormatOffset(wide, 1, false).size(), static_cast<std::size_t>(kMaxOffsetMinWidth));
  const THexOffsetFormat zero = GenerateOffsetFormat("0!10:|", 16, 1, 1);
  // With a minimum width of 0, offset 0 has no digits at all; 17 still gives its two, 11.
  EXPECT_EQ(FormatOffset(zero, 0, false), "");
  EXPECT_EQ(FormatOffset(zero, 17, false), "11");
}

TEST(OffsetFormat, ControlKeepsThePreviousFormatOnARefusal) {
  HexEditorCore core;
  core.SetOffsetFormat("8!10:|");
  // The unit 10 is hex, so 16, which is not allowed. The text is refused before anything is
  // stored.
  EXPECT_THROW(core.SetOffsetFormat("10%!10:|"), EHexEditor);
  EXPECT_EQ(core.GetOffsetFormat(), "8!10:|");
  EXPECT_EQ(core.GetOffsetString(32), "00000020");
}

TEST(OffsetFormat, RowUnitFollowsBytesPerRowUpTo256) {
  HexEditorCore core;
  // "r" takes the row length as unit. It is checked when the format is set, so the initial 16 is
  // refused and 8 accepted; later row changes carry the unit along, and 48 / 16 = 3.
  EXPECT_THROW(core.SetOffsetFormat("r%-!10:|"), EHexEditor);
  core.SetBytesPerRow(8);
  core.SetOffsetFormat("r%-!10:|");
  EXPECT_EQ(core.GetOffsetString(24), "3");
  core.SetBytesPerRow(16);
  EXPECT_EQ(core.GetOffsetString(48), "3");
  // A unit kept in one byte would be 0 here.
  core.SetBytesPerRow(256);
  core.LoadFromBuffer(std::string(1024, 'x'));
  EXPECT_EQ(core.GetOffsetString(768), "3");
}

TEST(OffsetFormat, EmptyFormatAndAnyOffset) {
  HexEditorCore core;
  core.SetOffsetFormat("");
  EXPECT_EQ(core.GetOffsetString(255), "");
  // This call falls back to plain hex when the format is empty.
  EXPECT_EQ(core.GetAnyOffsetString(255), "FF");
}

TEST(OffsetFormat, GutterFitsTheWidestOffset) {
  kavelin::test::FakeView view;
  HexEditorCore core(&view);
  core.LoadFromBuffer(std::string(1048576, '\0'));
  // The last row starts at 0xFFFF0: "0x" and five digits, plus one.
  EXPECT_EQ(core.OffsetTextWidth(), 8);
  EXPECT_EQ(core.ColWidth(0), 8 * view.char_width + 21);
  // The digits are padded to the five that the last row needs, so the data size decides the width.
  EXPECT_EQ(core.GetOffsetString(0x10), "0x00010");
}

TEST(OffsetFormat, OffsetEventReplacesTheFormat) {
  kavelin::test::FakeView view;
  HexEditorCore core(&view);
  bool measured = false;
  core.OnGetOffsetText = [&](std::int64_t n, std::string& text) {
    if (core.MeasuringOffset()) measured = true;
    text = "#" + std::to_string(n);
  };
  // Loading measures the gutter by calling the event with MeasuringOffset() true, so the handler
  // is installed first. The last of the seven rows starts at 96.
  core.LoadFromBuffer(std::string(100, '\0'));
  EXPECT_TRUE(measured);
  EXPECT_EQ(core.GetOffsetString(96), "#96");
  EXPECT_EQ(core.OffsetTextWidth(), 4);  // "#96" + 1
}

}  // namespace
}  // namespace kavelin::hex

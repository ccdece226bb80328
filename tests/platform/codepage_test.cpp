/*
 * Checks the conversions between the ANSI and OEM code pages, UTF-8 and UTF-16 from several sides:
 * a hand-written table of bytes, a round trip over the 256 byte values, and the output of Python's
 * cp437 codec. The later tests feed in text without an exact counterpart, such as an unmappable
 * character, an unpaired surrogate, malformed UTF-8 or an unknown charset name, and pin what comes
 * back instead. The tests share no state, so their order does not matter.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kavelin::codepage {
namespace {

struct ByteCase {
  std::uint8_t byte;
  char32_t ansi;
  char32_t oem;
};

TEST(CodePage, KnownBytes) {
  // 0x81 and 0x8D have no character in cp1252; they are expected as the code point of the same
  // number, which keeps the round trip below free of loss.
  const ByteCase cases[] = {
      {0x41, U'A', U'A'},       {0x80, U'€', U'Ç'},       {0x81, 0x81, U'ü'},      {0x8D, 0x8D, U'ì'},
      {0x9F, U'Ÿ', U'ƒ'},       {0xA0, 0xA0, U'á'},       {0xB3, U'³', U'│'},      {0xC9, U'É', U'╔'},
      {0xDB, U'Û', U'█'},       {0xE1, U'á', U'ß'},       {0xE6, U'æ', U'µ'},      {0xFE, U'þ', U'■'},
      {0xFF, U'ÿ', 0xA0},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(AnsiToUnicode(c.byte), c.ansi) << int(c.byte);
    EXPECT_EQ(OemToUnicode(c.byte), c.oem) << int(c.byte);
  }
}

TEST(CodePage, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(static_cast<std::uint8_t>(b))), b);
    EXPECT_EQ(UnicodeToOem(OemToUnicode(static_cast<std::uint8_t>(b))), b);
  }
  // The string starts with a zero byte, so the conversions must go by its length, not by a
  // terminator.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf8ToOem(OemToUtf8(all)), all);
}

TEST(CodePage, MatchesPythonCodecs) {
  KAVELIN_REQUIRE_TOOL("python3");
  std::string all;
  for (int b = 0x80; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Python's cp437 codec as the independent reference (cp1252 leaves five bytes undefined there).
  auto result = test::RunTool({"python3", "-c",
                               "import sys; sys.stdout.buffer.write(bytes(range(128,256)).decode('cp437').encode())"});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(OemToUtf8(all), result.output);
}

TEST(CodePage, UnmappableBecomesFallback) {
  EXPECT_EQ(Utf8ToAnsi("a\u4E2Db"), "a?b");
  EXPECT_EQ(Utf8ToOem("\u20AC", '_'), "_");
  // Box drawing has no ANSI byte; é exists in both.
  EXPECT_EQ(OemToAnsi("\xC9\x82"), "?\xE9");
  // Here the roles swap: é has the OEM byte 0x82, while € (ANSI 0x80) has none and falls back.
  EXPECT_EQ(AnsiToOem("\xE9\x80"), "\x82?");
}

TEST(CodePage, Utf16) {
  const std::u16string text = u"A\u00E9\u20AC\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(text), "A\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf8ToUtf16("A\u00E9\u20AC\U0001F600"), text);
  EXPECT_EQ(Utf16ToAnsi(text), "A\xE9\x80?");
  EXPECT_EQ(AnsiToUtf16("\x80"), u"\u20AC");
  // An unpaired surrogate is not passed through.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\uFFFD");
  // The length is given because the literal holds zero bytes; the odd fifth byte makes no whole
  // unit and is dropped.
  EXPECT_EQ(Utf16LeBytesToUnits(std::string("A\0B\0C", 5)), u"AB");
}

TEST(CodePage, Utf8Validation) {
  // The invalid rows are a sequence cut short, an overlong slash, an encoded surrogate (U+D800), a
  // value past U+10FFFF (U+110000) and bare Latin-1 bytes.
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"plain", true},        {"\xC3\xA9", true},      {"\xC3", false},         {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xEF\xBF\xBD", true}, {"\xE9t\xE9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
  EXPECT_FALSE(IsNonAsciiUtf8("ascii only"));
  EXPECT_TRUE(IsNonAsciiUtf8("caf\xC3\xA9"));
  EXPECT_FALSE(IsNonAsciiUtf8("caf\xE9"));
}

// Charsets by the names mail headers give them, in either letter case.
TEST(CodePage, CharsetsByName) {
  EXPECT_EQ(CharsetToUtf8("utf-8", "na\xC3\xAFve"), "na\u00EFve");
  // 0xEF would open a three-byte sequence, but "v" cannot continue it: only that byte is replaced
  // and "ve" survives.
  EXPECT_EQ(CharsetToUtf8("UTF-8", "na\xEFve"), "na\uFFFDve");
  EXPECT_EQ(CharsetToUtf8("iso-8859-1", "na\xEFve"), "na\u00EFve");
  EXPECT_EQ(CharsetToUtf8("Windows-1252", "\x80"), "\u20AC");
  EXPECT_EQ(CharsetToUtf8("koi8-r", "\xC4\xC1"), "\u0434\u0430");
  EXPECT_EQ(CharsetToUtf8("Shift_JIS", "\x96\xBC\x91\x4F"), "\u540D\u524D");
  EXPECT_EQ(CharsetToUtf8("x-no-such-charset", "abc"), std::nullopt);
  // Only a name: no iconv options, no path.
  EXPECT_EQ(CharsetToUtf8("utf-8//IGNORE", "abc"), std::nullopt);
  EXPECT_EQ(CharsetToUtf8("../utf-8", "abc"), std::nullopt);
  EXPECT_EQ(CharsetToUtf8("", "abc"), std::nullopt);
}

}  // namespace
}  // namespace kavelin::codepage

/*
 * Checks the conversion of characters between Windows text and the other code pages, and the
 * number and hex text helpers used with it. The tables are first tested on their own, as inverse
 * permutations and against Python's codecs, and then through a HexEditorCore, which adds masking
 * on display and refusal on typing. The number tests cover the accepted notations, the exact error
 * messages, and the limits of 32 and 64 bits. Many helpers come in pairs, one reporting failure by
 * its result and one by an exception, and both sides are checked.
 */
#include "hexedit/translation.h"

#include <gtest/gtest.h>

#include <set>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "tests/support/test_support.h"

namespace kavelin::hex {
namespace {

TEST(Translation, TablesAreInversePermutations) {
  // The set shows that 256 inputs give 256 different outputs, so no two characters share a code;
  // the inner check shows that the second table undoes the first.
  for (const THexCharConv* conv : {&HEX_CCONV_MAC, &HEX_CCONV_BCD38}) {
    std::set<int> seen;
    for (int c = 0; c < 256; ++c) {
      seen.insert((*conv)[cctFromAnsi][c]);
      EXPECT_EQ((*conv)[cctToAnsi][(*conv)[cctFromAnsi][c]], c);
    }
    EXPECT_EQ(seen.size(), 256u);
  }
}

TEST(Translation, MacLettersAgreeWithPythonsMacRoman) {
  // The Latin letters are where the table and the published Mac Roman mapping agree; a
  // transcription slip in the table shows here.
  KAVELIN_REQUIRE_TOOL("python3");
  // These are Windows code page 1252 codes; the script decodes them as such and encodes the result
  // as Mac Roman.
  const std::string letters = "\xC0\xC1\xC2\xC3\xC4\xC5\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF\xD1\xD2\xD3\xD4\xD5\xD6"
                              "\xD9\xDA\xDB\xDC\xE0\xE1\xE2\xE3\xE4\xE5\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF1"
                              "\xF2\xF3\xF4\xF5\xF6\xF9\xFA\xFB\xFC\xFF";
  std::string hex;
  // The letters travel as hex digits, so no byte above 0x7F has to pass through a command line.
  // Reading them as unsigned char keeps 0xC0 from turning into a negative number.
  for (unsigned char c : letters) hex += IntToRadixLen(c, 16, 2);
  const auto r = kavelin::test::RunTool({"python3", "-c",
                                "import sys;b=bytes.fromhex(sys.argv[1]);"
                                "print(b.decode('cp1252').encode('mac_roman').hex())",
                                hex});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The printed text ends in a line break, which the conversion skips because it is not a hex
  // digit.
  const std::string expected = ConvertHexToBin(r.output, false);
  // Stops the test if the sizes differ, since the loop indexes both strings with the same i.
  ASSERT_EQ(expected.size(), letters.size());
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(HEX_CCONV_MAC[cctFromAnsi][static_cast<unsigned char>(letters[i])], static_cast<unsigned char>(expected[i]))
        << "Windows character " << int(static_cast<unsigned char>(letters[i]));
  }
}

struct DisplayCase {
  THexTranslationKind kind;
  std::uint8_t byte;
  std::uint8_t shown;
};

TEST(Translation, DisplayOfOneByte) {
  // Masking looks at the translated character, not at the stored byte: 0x0A shows as a dot in most
  // kinds, but tkBCD turns it into 0x93, which is displayed. In tkASCII a byte from 0x80 up is
  // masked, as 0xE4 shows.
  const DisplayCase cases[] = {
      {tkAsIs, 0x41, 'A'},  {tkDos8, 0x41, 'A'},  {tkASCII, 0x41, 'A'}, {tkMac, 0x41, 'A'},
      {tkCustom, 0x41, 'A'}, {tkBCD, 0x41, 0xC1}, {tkASCII, 0xE4, '.'}, {tkAsIs, 0x0A, '.'},
      {tkDos8, 0x0A, '.'},  {tkMac, 0x0A, '.'},   {tkBCD, 0x0A, 0x93},
      // OEM 0x84 is a-umlaut, Windows 0xE4; Mac 0x80 is A-umlaut, Windows 0xC4.
      {tkDos8, 0x84, 0xE4}, {tkMac, 0x80, 0xC4},
  };
  HexEditorCore core;
  for (const DisplayCase& c : cases) {
    core.SetTranslation(c.kind);
    EXPECT_EQ(core.TranslateToAnsiChar(c.byte), c.shown) << int(c.kind) << " byte " << int(c.byte);
  }
}

TEST(Translation, MaskCharZeroShowsMaskedCharactersThemselves) {
  HexEditorCore core;
  // Zero switches masking off; it does not put a zero in place of the masked characters.
  core.SetMaskChar('\0');
  EXPECT_EQ(core.TranslateToAnsiChar(0x0A), 0x0A);
}

TEST(Translation, TypingRefusesWhatTheCodePageCannotHold) {
  HexEditorCore core;
  core.SetTranslation(tkBCD);
  // The result is the byte to store, and 0 means that the character cannot be typed in this
  // translation.
  EXPECT_EQ(core.TranslateFromAnsiChar('A'), 0xC1);
  core.SetTranslation(tkASCII);
  EXPECT_EQ(core.TranslateFromAnsiChar(0xE4), 0);  // >= 0x80
  EXPECT_EQ(core.TranslateFromAnsiChar('a'), 'a');
  core.SetTranslation(tkDos8);
  EXPECT_EQ(core.TranslateFromAnsiChar(0xE4), 0x84);
  // 0x1F lies just below the space, so it is refused as a control character.
  EXPECT_EQ(core.TranslateFromAnsiChar(0x1F), 0);
}

TEST(Translation, BufferRoundTripsThroughEveryKind) {
  std::uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (THexTranslationKind kind : {tkAsIs, tkMac, tkBCD, tkCustom}) {
    std::uint8_t buf[256];
    TranslateBufferFromAnsi(kind, all, buf, 256);
    // Source and destination are the same buffer here, so the conversion must also work in place.
    TranslateBufferToAnsi(kind, buf, buf, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(buf[i], i) << int(kind);
  }
}

struct RadixCase {
  const char* text;
  std::int32_t value;
};

TEST(Numbers, CheckRadixToIntNotations) {
  // The radix comes from a prefix or a suffix, in either case of letter. 377 octal is 3 * 64 + 7 *
  // 8 + 7 = 255, and eight binary ones are 255 as well.
  const RadixCase cases[] = {{"0xFF", 255},      {"$FF", 255},       {"FFh", 255}, {"ffH", 255},
                             {"377o", 255},      {"O377", 255},      {"11111111%", 255},
                             {"%11111111", 255}, {"255", 255},       {"-12", -12}, {"0X10", 16}};
  for (const RadixCase& c : cases) EXPECT_EQ(CheckRadixToInt(c.text), c.value) << c.text;
  try {
    CheckRadixToInt("0x1G");
    FAIL() << "0x1G accepted";
  } catch (const EHexEditor& e) {
    EXPECT_STREQ(e.what(), "Invalid character G, cannot convert using radix 10h");
  }
  // Without a radix mark the text is read as decimal, and a bad or empty one raises EConvertError
  // instead of the EHexEditor seen above.
  EXPECT_THROW(CheckRadixToInt("12a"), EConvertError);
  EXPECT_THROW(CheckRadixToInt(""), EConvertError);
  EXPECT_EQ(CheckRadixToInt64("0x7FFFFFFFFFFFFFFF"), INT64_MAX);
}

TEST(Numbers, InvalidDigitNamesTheRadixInUpperCaseHex) {
  struct Case {
    const char* text;
    int radix;
    const char* message;
  };
  // The radix in the message is itself written in hex: 10 appears as Ah, 16 as 10h and 12 as Ch.
  // In radix 12 the digits end at B, so C is the first letter refused.
  const Case cases[] = {
      {"12A", 10, "Invalid character A, cannot convert using radix Ah"},
      {"102", 2, "Invalid character 2, cannot convert using radix 2h"},
      {"79", 8, "Invalid character 9, cannot convert using radix 8h"},
      {"1g", 16, "Invalid character G, cannot convert using radix 10h"},  // the text is upper-cased
      {"C", 12, "Invalid character C, cannot convert using radix Ch"},
  };
  for (const Case& c : cases) {
    try {
      RadixToInt(c.text, c.radix);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const EHexEditor& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Numbers, OverflowIsCaughtAtEveryDigit) {
  // 2147483647 is the largest value that fits. In the long text below, eight more hex digits would
  // shift the leading 1 out of 32 bits, leaving a harmless-looking 7, so a check of the final
  // value alone would miss the overflow.
  EXPECT_EQ(RadixToInt("7FFFFFFF", 16), 2147483647);
  EXPECT_THROW(RadixToInt("80000000", 16), EIntOverflow);
  // Many digits that would wrap a 32-bit accumulator back into range.
  EXPECT_THROW(RadixToInt("100000000000000000000000000000000000000007", 16), EIntOverflow);
  EXPECT_EQ(RadixToInt64("7fffffffffffffff", 16), INT64_MAX);
  EXPECT_THROW(RadixToInt64("8000000000000000", 16), EIntOverflow);
  // An empty text counts as 0 here, whereas CheckRadixToInt refuses it.
  EXPECT_EQ(RadixToInt("", 10), 0);
  EXPECT_THROW(RadixToInt("2", 2), EHexEditor);
}

TEST(Numbers, DigitTexts) {
  EXPECT_EQ(IntToRadixLen(5, 2, 8), "00000101");
  EXPECT_EQ(IntToRadix(0, 16), "0");
  EXPECT_EQ(IntToRadix(0xFFFFFFFFu, 16), "FFFFFFFF");
  EXPECT_EQ(IntToRadix64(0xFFFFFFFFFFFFFFFFull, 2), std::string(64, '1'));
  EXPECT_EQ(IntToOctal(8), "10");
  // The length is a minimum: shorter results are padded with zeros, but longer ones are not cut.
  EXPECT_EQ(IntToRadixLen(255, 16, 1), "FF");
}

TEST(Numbers, HexTextAndBytes) {
  EXPECT_EQ(ConvertHexToBin("A1 b2", false), "\xA1\xB2");
  // The flag swaps the two digits of each byte, so A1 is read as 1A. Blanks are skipped in both
  // modes.
  EXPECT_EQ(ConvertHexToBin("A1 b2", true), "\x1A\x2B");
  EXPECT_EQ(ConvertHexToBin("A1b", false), "\xA1");  // an unpaired last digit is dropped
  EXPECT_EQ(ConvertHexToBin("xyz", false), "");
  std::uint8_t out[4];
  // Five characters go in, but the blank does not count, so four digits give two bytes; the result
  // is the number of bytes written.
  EXPECT_EQ(ConvertHexToBin("A1 b2", out, 5, false), 2u);
  EXPECT_EQ(ConvertBinToHex(std::string("\x01\xAB", 2), false), "01AB");
  EXPECT_EQ(ConvertBinToHex(std::string("\x01\xAB", 2), true), "10BA");
}

TEST(Numbers, CheckedUnsigned64) {
  std::uint64_t r = 0;
  EXPECT_FALSE(TrySubtractU64(1, 2, r));
  // 2^32 * 2^32 is 2^64, one more than the largest value. The call reports failure, yet still
  // stores the wrapped product in r.
  EXPECT_FALSE(TryMultiplyU64(1ull << 32, 1ull << 32, r));
  EXPECT_EQ(r, 0u);  // the low 64 bits of the product
  EXPECT_TRUE(TryAddU64(UINT64_MAX - 1, 1, r));
  EXPECT_EQ(r, UINT64_MAX);
  // A zero divisor gives false here, while the throwing DivideU64 below raises EDivByZero rather
  // than the overflow exception.
  EXPECT_FALSE(TryDivideU64(1, 0, r));
  EXPECT_FALSE(TryModuloU64(1, 0, r));
  EXPECT_THROW(AddU64(UINT64_MAX, 1), EIntOverflow);
  EXPECT_THROW(SubtractU64(1, 2), EIntOverflow);
  EXPECT_THROW(DivideU64(1, 0), EDivByZero);
  EXPECT_EQ(ModuloU64(10, 4), 2u);
  EXPECT_EQ(SwapWideChar(0x1234), 0x3412);
}

}  // namespace
}  // namespace kavelin::hex

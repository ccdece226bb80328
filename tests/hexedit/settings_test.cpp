// Bookmarks and settings as strings: the stored form, round trips, and strings that are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"

namespace kavelin::hex {
namespace {

// Returns a copy, so what a test reads is the state at the moment of the call. The range-for loops
// below can run over the result directly, because the temporary lives until the loop ends.
THexBookmarks BookmarksOf(const HexEditorCore& core) { return core.Bookmarks(); }

// The stored text is an eight-digit hex checksum followed by one entry per bookmark that is set.
// Here the entry is index 03, position 0000000000000010 and flag 00. Its twenty digits sum to 20 *
// 48 + 3 + 1 = 964. With no bookmark set the text is empty, without even a checksum.
TEST(BookmarkString, OneBookmarkInItsStoredForm) {
  HexEditorExCore core;
  core.LoadFromBuffer(std::string(64, 'x'));
  EXPECT_EQ(core.GetBookmarksAsString(), "");
  core.SetBookmarkVals(3, 0x10, false);
  // 964 = 0x3C4 is the sum of the character codes of the entry.
  EXPECT_EQ(core.GetBookmarksAsString(), "000003C403000000000000001000");
}

TEST(BookmarkString, RoundTripRestoresAllTenWithOneNotification) {
  HexEditorExCore core;
  // 100000 bytes make position 99999, used for bookmark 9 below, the last byte of the data.
  core.LoadFromBuffer(std::string(100000, 'x'));
  core.SetBookmarkVals(0, 0, false);
  core.SetBookmarkVals(5, 77, true);
  core.SetBookmarkVals(9, 99999, false);
  const std::string text = core.GetBookmarksAsString();
  // Eight checksum digits, then 2 + 16 + 2 = 20 characters for each of the three bookmarks that
  // are set. The seven unset ones take no room.
  ASSERT_EQ(text.size(), 8u + 3 * 20);

  HexEditorExCore other;
  other.LoadFromBuffer(std::string(100000, 'y'));
  other.SetBookmarkVals(2, 5, false);  // replaced by what the string holds
  // The handler is attached after bookmark 2 is set, so the count covers the load from the string
  // alone.
  int notifications = 0;
  other.OnBookmarkChanged = [&] { ++notifications; };
  other.SetBookMarksAsString(text);
  EXPECT_EQ(BookmarksOf(other)[0], (THexBookmark{0, false}));
  EXPECT_EQ(BookmarksOf(other)[5], (THexBookmark{77, true}));
  EXPECT_EQ(BookmarksOf(other)[9], (THexBookmark{99999, false}));
  // The string has no entry for index 2, so loading it must reset that bookmark to -1, the
  // position of an unset one, rather than merge old and new.
  EXPECT_EQ(BookmarksOf(other)[2].mPosition, -1);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(other.GetBookmarksAsString(), text);
  EXPECT_EQ(other.UpdateCount(), 0);
  // An empty string clears them all.
  other.SetBookMarksAsString("");
  for (const THexBookmark& b : BookmarksOf(other)) EXPECT_EQ(b.mPosition, -1);
}

TEST(BookmarkString, DamagedStringsAreRefusedAndClearEveryBookmark) {
  // Entries and their checksums as the control writes them (sum of the character codes).
  const auto with_sum = [](const std::string& entries) {
    // The codes are summed as unsigned char, and %08X pads to eight digits, which with the
    // terminating zero fill the nine characters of head. The texts built this way pass the
    // checksum comparison, so their refusal has to come from the entry itself.
    unsigned sum = 0;
    for (unsigned char c : entries) sum += c;
    char head[9];
    std::snprintf(head, sizeof head, "%08X", sum);
    return head + entries;
  };
  // Index 3, position 0x10, flag 0. The damaged entries below are mostly this text with a single
  // field changed.
  const std::string good = "03000000000000001000";
  const std::string cases[] = {
      "000003C503000000000000001000",               // checksum off by one
      "000003C4030000000000000010",                 // the checksum of a shorter text
      with_sum("0300000000000000100"),              // an entry one digit short
      with_sum("03000000000000001G00"),             // a digit that is none
      with_sum("0A000000000000001000"),             // index 10
      with_sum("03000000008000000000"),             // position 2^31
      with_sum("0300000000FFFFFFFF00"),             // position 2^32 - 1
      with_sum("03FFFFFFFFFFFFFFFF00"),             // position -1 as 64 bits
      with_sum("03000000000000001002"),             // flag 02
      "0003C4",                                     // shorter than a checksum
      with_sum(good).substr(0, 8) + "x" + good.substr(1),  // a letter in place of a digit, same length
  };
  // A fresh control per case starts with two bookmarks set; otherwise the check that a refused
  // string clears them would pass without anything being cleared.
  for (const std::string& text : cases) {
    HexEditorExCore core;
    core.LoadFromBuffer(std::string(64, 'x'));
    core.SetBookmarkVals(1, 4, false);
    core.SetBookmarkVals(7, 9, true);
    int notifications = 0;
    core.OnBookmarkChanged = [&] { ++notifications; };
    try {
      core.SetBookMarksAsString(text);
      // ADD_FAILURE records the failure and goes on, so one wrongly accepted string does not hide
      // the results for the remaining cases.
      ADD_FAILURE() << text << " accepted";
    } catch (const EHexEditor& e) {
      EXPECT_STREQ(e.what(), "Invalid Bookmark Format") << text;
    }
    // A refusal still has visible effects: the bookmarks are gone and the handler has run once,
    // although the call ended in an exception. The update count of 0 shows that the exception did
    // not leave an update open.
    for (const THexBookmark& b : BookmarksOf(core)) EXPECT_EQ(b.mPosition, -1) << text;
    EXPECT_EQ(notifications, 1) << text;
    EXPECT_EQ(core.UpdateCount(), 0) << text;
  }
  HexEditorExCore core;
  core.LoadFromBuffer(std::string(64, 'x'));
  core.SetBookMarksAsString(with_sum(good));  // and the good one is taken
  EXPECT_EQ(BookmarksOf(core)[3], (THexBookmark{0x10, false}));
}

// Returns the whole "name=value" line without its line end, or an empty string if there is none.
// The name must stand at the start of the text or right after a CR LF, so "Color" would not match
// inside "PrintFont.Color=". The + 2 steps over that CR LF. The comparison is case-sensitive.
std::string Line(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\r\n" + name + "=") != std::string::npos ? text.find("\r\n" + name + "=") + 2
                         : text.rfind(name + "=", 0) == 0                    ? 0
                                                                             : std::string::npos;
  if (at == std::string::npos) return {};
  // If no line end follows, find gives npos and the count becomes huge; substr then stops at the
  // end of the text.
  return text.substr(at, text.find("\r\n", at) - at);
}

TEST(PropertyString, DefaultsInTheirTextsAndTableOrder) {
  HexEditorExCore core;
  const std::string text = core.GetPropertiesAsString();
  EXPECT_EQ(Line(text, "ShowRuler"), "ShowRuler=False");
  EXPECT_EQ(Line(text, "BytesPerRow"), "BytesPerRow=16");
  EXPECT_EQ(Line(text, "Translation"), "Translation=tkAsIs");
  EXPECT_EQ(Line(text, "PrintOptions.Flags"), "PrintOptions.Flags=[pfSelectionBold,pfMonochrome]");
  EXPECT_EQ(Line(text, "PrintOptions.MarginRight"), "PrintOptions.MarginRight=25");
  EXPECT_EQ(Line(text, "PrintFont.Color"), "PrintFont.Color=$00000000");
  EXPECT_EQ(Line(text, "PrintFont.Style"), "PrintFont.Style=[]");
  // Every line ends in CR LF and names a public property; the names come in the table's order.
  std::size_t last = 0;
  const auto& names = PublicPropertyNames();
  // The loop has no step of its own: at moves to the start of the next line at the end of the
  // body.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    // This has to stop the test. With end at npos, end + 2 would wrap around to 1, and the loop
    // would start over near the beginning of the text.
    ASSERT_NE(end, std::string::npos);
    const std::string name = text.substr(at, text.find('=', at) - at);
    const auto it = std::find(names.begin(), names.end(), name);
    ASSERT_NE(it, names.end()) << name;
    // Equality is allowed because last starts at 0, which is also the index of the first name in
    // the table.
    EXPECT_GE(static_cast<std::size_t>(it - names.begin()), last) << name;
    last = static_cast<std::size_t>(it - names.begin());
    at = end + 2;
  }
}

TEST(PropertyString, SetOnAFreshControlGivesTheSameText) {
  HexEditorExCore core;
  core.LoadFromBuffer("some data");
  core.SetBytesPerRow(8);
  core.SetTranslation(tkMac);
  core.SetMaskChar('*');
  core.SetShowRuler(true);
  core.SetCaretKind(ckBottom);
  core.SetHexLowerCase(true);
  core.SetOffsetFormat("-!10:0x|");
  core.PrintOptions.PageHeader = "%f|page %p of %P|%d";
  // Or-ing loses the order in which flags are given: pfIncludeRuler comes first here, but the text
  // below lists pfUseBackgroundColor before it.
  core.PrintOptions.Flags = PrintFlag(pfIncludeRuler) | PrintFlag(pfUseBackgroundColor);
  // The style is a bit set with one bit per fs value; the shifts bind tighter than the |, so both
  // bits end up set.
  core.PrintFont = THexFontSpec{"DejaVu Sans Mono", 9, 1u << fsBold | 1u << fsItalic, 0x00336699, 0};
  core.SetMaxUndo(4096);
  const std::string text = core.GetPropertiesAsString();
  EXPECT_EQ(Line(text, "MaskChar"), "MaskChar=*");
  EXPECT_EQ(Line(text, "PrintFont.Style"), "PrintFont.Style=[fsBold,fsItalic]");
  EXPECT_EQ(Line(text, "PrintFont.Color"), "PrintFont.Color=$00336699");
  EXPECT_EQ(Line(text, "PrintOptions.Flags"), "PrintOptions.Flags=[pfUseBackgroundColor,pfIncludeRuler]");

  HexEditorExCore fresh;
  fresh.LoadFromBuffer("other");
  fresh.SetPropertiesAsString(text);
  // Comparing the whole text covers the properties that have no check of their own below. The
  // getters after it show that the values also arrived in typed form. The fresh control holds
  // other data, so the settings do not depend on the contents.
  EXPECT_EQ(fresh.GetPropertiesAsString(), text);
  EXPECT_EQ(fresh.BytesPerRow(), 8);
  EXPECT_EQ(fresh.Translation(), tkMac);
  EXPECT_EQ(fresh.MaskChar(), '*');
  EXPECT_EQ(fresh.CaretKind(), ckBottom);
  EXPECT_EQ(fresh.GetOffsetFormat(), "-!10:0x|");
  EXPECT_EQ(fresh.PrintFont.Name, "DejaVu Sans Mono");
  EXPECT_EQ(fresh.PrintOptions.PageHeader, "%f|page %p of %P|%d");
  EXPECT_EQ(fresh.UpdateCount(), 0);
}

// Text values with line breaks, quotes and backslashes come back as they were, each on its one
// line; a value written by hand with backslashes and no quotes is taken as it stands.
TEST(PropertyString, TextValuesWithLineBreaksComeBack) {
  const struct {
    const char* header;
    const char* footer;
  } cases[] = {
      {"first line\r\nsecond|%p", "a\nb\rc"},
      {"\"quoted\" at the start", "ends in a backslash \\"},
      {"C:\\new\\table \\r not a break", "\"\""},
      {"\n", "\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    HexEditorExCore core;
    core.PrintOptions.PageHeader = c.header;
    core.PrintOptions.PageFooter = c.footer;
    // A lone quote is the awkward mask character, since a quote also opens a quoted value.
    core.SetMaskChar('"');
    const std::string text = core.GetPropertiesAsString();
    // One line per property: every line break of the text is a line end of the string.
    std::size_t lines = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      EXPECT_EQ(text[at - 1], '\r');
      ++lines;
    }
    // With a CR before every LF, equal counts mean there is no lone CR either. A footer "a\nb\rc"
    // written raw would fail both checks. A raw CR LF in the header would pass them, but the line
    // would then be cut there and the comparison of the header below would fail.
    std::size_t crs = std::count(text.begin(), text.end(), '\r');
    EXPECT_EQ(crs, lines);
    HexEditorExCore fresh;
    fresh.SetPropertiesAsString(text);
    EXPECT_EQ(fresh.PrintOptions.PageHeader, c.header);
    EXPECT_EQ(fresh.PrintOptions.PageFooter, c.footer);
    EXPECT_EQ(fresh.MaskChar(), '"');
    EXPECT_EQ(fresh.GetPropertiesAsString(), text);
  }
  HexEditorExCore core;
  // Once C++ has read the literal, the first value is C:\new\x, without quotes, so its \n stays a
  // backslash and an n.
  core.SetPropertiesAsString("PrintOptions.PageHeader=C:\\new\\x\r\nBackupExtension=\"\\q\"\r\n");
  EXPECT_EQ(core.PrintOptions.PageHeader, "C:\\new\\x");
  EXPECT_EQ(core.BackupExtension, "\"\\q\"");  // an escape it does not know: the text as it stands
}

TEST(PropertyString, ValueTextsBothWays) {
  struct Case {
    const char* line;
    const char* reads_back;  // the line as written again
  };
  // A single # is the character itself, code 35, while # with digits after it is a character code.
  // A space is written back as #32, and flags come back in a fixed order without the blanks.
  const Case cases[] = {
      {"MaskChar=#0", "MaskChar=#0"},          {"MaskChar= ", "MaskChar=#32"},
      {"MaskChar=#", "MaskChar=#35"},          {"MaskChar=#233", "MaskChar=#233"},
      {"swapnibbles=true", "SwapNibbles=True"},  // names and identifiers without regard to case
      {"Translation=TKDOS8", "Translation=tkDos8"},
      {"PrintFont.Color=$00FF0000", "PrintFont.Color=$00FF0000"},
      {"PrintFont.Color=255", "PrintFont.Color=$000000FF"},
      {"PrintOptions.Flags=[ pfMonochrome , pfSelectionOnly ]", "PrintOptions.Flags=[pfSelectionOnly,pfMonochrome]"},
      {"PrintOptions.Flags=[]", "PrintOptions.Flags=[]"},
      {"PrintOptions.PageFooter=a=b|c", "PrintOptions.PageFooter=a=b|c"},
      {"BytesPerRow=+4", "BytesPerRow=4"},
  };
  for (const Case& c : cases) {
    HexEditorExCore core;
    core.SetPropertiesAsString(std::string(c.line) + "\r\n");
    const std::string back = c.reads_back;
    // The name to look up is taken from the expected line, because Line compares case and the
    // input may be spelled differently, as "swapnibbles" is.
    EXPECT_EQ(Line(core.GetPropertiesAsString(), back.substr(0, back.find('='))), back) << c.line;
  }
}

TEST(PropertyString, BadValuesRaiseNamingPropertyAndText) {
  // The second text of a pair is the part of the value that the message must quote. Several values
  // are just out of range: #256 is one above the largest byte, and $1000000 is one above $FFFFFF.
  const char* cases[][2] = {
      {"BytesPerRow=abc", "abc"},          {"ShowRuler=yes", "yes"},
      {"Translation=tkEbcdic", "tkEbcdic"}, {"PrintOptions.Flags=[pfBold]", "[pfBold]"},
      {"PrintOptions.Flags=pfMonochrome", "pfMonochrome"}, {"PrintFont.Color=$1000000", "$1000000"},
      {"MaskChar=ab", "ab"},               {"MaskChar=#256", "#256"},
      {"MaxUndo=99999999999", "99999999999"}, {"PrintFont.Size=0", "0"},
  };
  for (const auto& c : cases) {
    HexEditorExCore core;
    const std::string line = c[0];
    try {
      // The bad line stands between two good ones, so the checks below can tell how far reading
      // got before the exception.
      core.SetPropertiesAsString("GutterWidth=30\r\n" + line + "\r\nHexLowerCase=True\r\n");
      ADD_FAILURE() << line << " accepted";
    } catch (const EHexEditor& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(line.substr(0, line.find('='))), std::string::npos) << what;
      EXPECT_NE(what.find(c[1]), std::string::npos) << what;
    }
    EXPECT_EQ(core.GutterWidth(), 30) << line;  // the line before it stays applied
    EXPECT_FALSE(core.HexLowerCase()) << line;  // the one after it is not read
    EXPECT_EQ(core.UpdateCount(), 0) << line;
  }
}

TEST(PropertyString, NamesOutsideTheTableOrRefusedByTheHandlerChangeNothing) {
  HexEditorExCore core;
  const std::string before = core.GetPropertiesAsString();
  // Two names that are not public, a line without an equals sign and a line with an empty name:
  // all four are skipped without an exception, unlike a bad value for a public name.
  core.SetPropertiesAsString("Visible=False\r\nWantTabs=False\r\nno equals sign\r\n=x\r\n");
  EXPECT_EQ(core.GetPropertiesAsString(), before);

  // The handler receives the answer by reference and changes it for one name; for other names the
  // answer it was given stands.
  core.OnQueryPublicProperty = [](const std::string& name, bool& is_public) {
    if (name == "BytesPerRow") is_public = false;
  };
  EXPECT_FALSE(core.IsPropPublic("BytesPerRow"));
  EXPECT_TRUE(core.IsPropPublic("bytespercolumn"));
  EXPECT_FALSE(core.IsPropPublic("Visible"));
  // The handler's refusal works in both directions: the property is left out when the text is
  // written, and its line is ignored when a text is read, so the default of 16 remains.
  const std::string narrowed = core.GetPropertiesAsString();
  EXPECT_EQ(Line(narrowed, "BytesPerRow"), "");
  EXPECT_NE(Line(narrowed, "BytesPerColumn"), "");
  core.SetPropertiesAsString("BytesPerRow=4\r\n");
  EXPECT_EQ(core.BytesPerRow(), 16);
}

}  // namespace
}  // namespace kavelin::hex

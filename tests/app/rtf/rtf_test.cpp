// The RTF reader and writer: real files against the text their project extracts and against
// unrtf and pandoc, code pages, tables, pictures, hostile input, and read-write-read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace kavelin::rtf {
namespace {

using test::Fixture;
using test::ReadFile;

// The letters and digits of a text in order, every blank, punctuation mark and separator left out
// (the oracles differ from us and from each other in those). With `ascii_only`, only ASCII letters
// and digits count (unrtf does not decode other code pages).
std::u32string Letters(const std::string& utf8, bool ascii_only) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = codepage::NextUtf8(utf8, pos);
    const bool ascii_alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Above ASCII: letters of every script, but not spaces, hyphens, quotes and other marks.
    const bool other_letter = c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x206F) &&
                              !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFF0F) && c != 0xFFFD &&
                              !(c >= 0xFF1A && c <= 0xFF20);
    if (ascii_alnum || (!ascii_only && other_letter)) out += c;
  }
  return out;
}

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) codepage::AppendUtf8(out, c);
  return out;
}

// unrtf's text without what it adds: its comment lines ("###"), its rule and the document
// information it prints before the text ("AUTHOR: ...").
std::string UnrtfText(const std::filesystem::path& path) {
  const auto r = test::RunTool({"unrtf", "--text", path.string()});
  std::string text;
  std::size_t start = 0;
  while (start < r.output.size()) {
    std::size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    const std::string line = r.output.substr(start, end - start);
    start = end + 1;
    static const char* const kInfo[] = {"AUTHOR: ", "TITLE: ", "SUBJECT: ", "OPERATOR: ", "COMPANY: ", "KEYWORDS: ",
                                        "COMMENT: "};
    bool skip = line.rfind("###", 0) == 0 || line == "-----------------";
    for (const char* info : kInfo) skip = skip || line.rfind(info, 0) == 0;
    if (!skip) text += line + "\n";
  }
  return text;
}

TEST(RtfReader, PublicFilesMatchTheirTextAndUnrtf) {
  KAVELIN_REQUIRE_TOOL("unrtf");
  // How an oracle's letters compare with ours.
  enum Compare {
    Same,       // the same letters and digits in the same order
    Ascii,      // the same ASCII letters and digits (unrtf does not decode the file's characters)
    OursFirst,  // ours, then more of theirs
    Not,        // no comparison (unrtf turns the file's letters into other ASCII letters)
  };
  struct Case {
    const char* name;
    Compare text;   // NAME.txt, from the files' own project
    Compare unrtf;
    const char* part;  // a piece our text must hold as it stands
  } cases[] = {
      {"hello", Same, Same, "Hello"},
      {"french", Same, Ascii, "a a a 10\u00b4000 d?"},
      {"nbsp", Same, Same, "This is some bold text with non\u00a0breaking\u00a0spaces."},
      {"specialchars", Same, Same, "Non breaking hyphen\u2011foo."},
      // Their text and unrtf's add the link's target after (or instead of) the shown text.
      {"hyperlink", OursFirst, Not, "google.com"},
      {"unicode", Same, Ascii, "\u67d4\u9053"},
      {"ansicpg1250", Same, Not, "Prosz\u0119 o zapoznanie si\u0119 z poni\u017csz\u0105 klauzul\u0105 informacyjn\u0105."},
      {"issue_28", Same, Not, "\u5370\u5237\u60c5\u51b5\u53cd\u6620\uff1a"},
      // A second RTF document follows the first one's end ("Text2:"); a reader ends with the first.
      // unrtf also shows the generator's name, which this file writes as "{*\generator" (no "\*").
      {"encoding", OursFirst, Not, "Indica'e7'e3o"},
      {"nested_table", Same, Ascii, "Calcium-Score"},
      {"TX_RTF32_18.0.541.501", Same, Ascii, "Beta\t\t\u03b2\t946"},
      {"minimal_table", Not, Same, "cell 1\tcell 2\tcell 3"},
  };
  const auto compare = [](Compare how, const std::string& theirs_text, const std::string& ours_text) {
    const std::u32string theirs = Letters(theirs_text, how == Ascii);
    const std::u32string ours = Letters(ours_text, how == Ascii);
    if (how == OursFirst) {
      EXPECT_GT(theirs.size(), ours.size());
      EXPECT_EQ(Utf8(theirs.substr(0, ours.size())), Utf8(ours));
    } else if (how != Not) {
      EXPECT_EQ(Utf8(theirs), Utf8(ours));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Fixture(std::string("rtf/") + c.name + ".rtf");
    const Document document = ReadRtf(ReadFile(path));
    EXPECT_FALSE(document.damaged);
    const std::string ours = PlainText(document);
    EXPECT_NE(ours.find(c.part), std::string::npos) << ours;
    if (c.text != Not) {
      SCOPED_TRACE("against NAME.txt");
      compare(c.text, ReadFile(Fixture(std::string("rtf/") + c.name + ".txt")), ours);
    }
    SCOPED_TRACE("against unrtf");
    compare(c.unrtf, UnrtfText(path), ours);
  }
}

// RTF written by pandoc (tests/fixtures/rtf/pandoc/make.sh) against pandoc's own plain text of
// the same source: every word in order; the table's rows as lines of cells.
TEST(RtfReader, PandocRtfMatchesPandocsPlainText) {
  const auto path = Fixture("rtf/pandoc/sample.rtf");
  const Document document = ReadRtf(ReadFile(path));
  const std::string ours = PlainText(document);
  EXPECT_EQ(Utf8(Letters(ours, false)), Utf8(Letters(ReadFile(Fixture("rtf/pandoc/sample.txt")), false)));
  EXPECT_NE(ours.find("\nalpha\t10\ttext\nbeta\t2048\tpicture\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("caf\u00e9, \u0141\u00f3d\u017a, \u65e5\u672c\u8a9e and \U0001F600."), std::string::npos);
  ASSERT_GE(document.blocks.size(), 2u);
  const rtf::Run& bold = document.blocks[1].paragraph.runs.at(1);
  EXPECT_EQ(Utf8(bold.text), "bold");
  EXPECT_TRUE(bold.format.bold);
  ASSERT_EQ(document.fonts.size(), 2u);
  EXPECT_EQ(document.fonts[1].name, "Courier");
  EXPECT_EQ(document.blocks[0].paragraph.runs.at(0).format.half_points, 36);
}

TEST(RtfReader, CodePagesOfTheDocumentAndOfFonts) {
  struct Case {
    const char* what;
    std::string rtf;
    const char* text;
  } cases[] = {
      {"Windows-1252 by default", R"({\rtf1\ansi caf\'e9 \'80})", "caf\u00e9 \u20ac"},
      {"\\ansicpg1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"\\ansicpg1250", R"({\rtf1\ansi\ansicpg1250 \'b3\'f3d\'9f})", "\u0142\u00f3d\u017a"},
      {"font charset 161 (1253)", R"({\rtf1\ansi{\fonttbl{\f0\fcharset161 Arial;}}\f0 \'e1\'e2})", "\u03b1\u03b2"},
      {"font charset 222 (874)", R"({\rtf1\ansi{\fonttbl{\f0\fcharset222 Tahoma;}}\f0 \'a1})", "\u0e01"},
      {"font charset 128 (932), double-byte", R"({\rtf1\ansi{\fonttbl{\f0\fcharset128 MS Gothic;}}\f0 \'82\'a0\'82\'a2})",
       "\u3042\u3044"},
      {"font charset 136 (950), trail byte as a letter", R"({\rtf1\ansi{\fonttbl{\f0\fcharset136 MingLiU;}}\f0 \'a4@})",
       "\u4e00"},
      {"fonts switch pages", R"({\rtf1\ansi{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}}\f0\'e9\f1\'e9\f0\'e9})",
       "\u00e9\u0439\u00e9"},
      {"\\uN skips \\ucN fallback bytes", R"({\rtf1\ansi\uc2\u8364\'80\'80 x\uc0\u8364 y})", "\u20ac x\u20acy"},
      {"surrogate pair", R"({\rtf1\ansi\u-10179?\u-8704?})", "\U0001F600"},
      {"a huge \\uc is capped", R"({\rtf1\ansi\uc999999999\u8364 abcdefghijklmnopqrstuvwxyz})", "\u20acqrstuvwxyz"},
      {"fields show their result", R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt shown}}})", "shown"},
      {"unknown destinations are skipped", R"({\rtf1 a{\*\unknownthing hidden}b{\info{\title t}}c})", "abc"},
      {"bullets of \\pntext", R"({\rtf1{\pntext\'b7\tab}item\par})", "\u00b7\titem"},
      {"escapes and specials", R"({\rtf1 \{\}\\\~\emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})",
       "{}\\\u00a0\u2014\u2013\u2018\u2019\u201c\u201d\u2022"},
  };
  for (const auto& c : cases) {
    std::string text = PlainText(ReadRtf(c.rtf));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(RtfReader, ParagraphAndCharacterFormats) {
  const Document d = ReadRtf(
      R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}{\f1\fcharset0 Courier New;}}{\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
      R"(\pard\qc\li720\ri360\fi-360\sb120\sa240 {\b\i\ul\f1\fs32\cf1\cb2 Title}\par)"
      R"(\pard\qr plain {\strike s}{\super 2}{\sub x}\plain after\par})");
  ASSERT_EQ(d.blocks.size(), 2u);
  const Paragraph& p = d.blocks[0].paragraph;
  EXPECT_EQ(p.format, (ParaFormat{Align::Center, 720, 360, -360, 120, 240}));
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].format, (CharFormat{1, 32, true, true, true, false, 0, 1, VerticalAlign::Normal}));
  EXPECT_EQ(d.fonts, (std::vector<Font>{{"Times", 0}, {"Courier New", 0}}));
  EXPECT_EQ(d.colors, (std::vector<Color>{{255, 0, 0}, {0, 0, 255}}));
  const Paragraph& q = d.blocks[1].paragraph;
  EXPECT_EQ(q.format.align, Align::Right);
  ASSERT_EQ(q.runs.size(), 5u);
  EXPECT_TRUE(q.runs[1].format.strike);
  EXPECT_EQ(q.runs[2].format.vertical, VerticalAlign::Super);
  EXPECT_EQ(q.runs[3].format.vertical, VerticalAlign::Sub);
  EXPECT_EQ(q.runs[4].format.font, 0);  // \plain: the default font
}

TEST(RtfReader, NestedTablesAndPictures) {
  // A one-pixel PNG.
  const std::string png_hex =
      "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
      "1f15c4890000000d4944415478da63f8cfc0f01f0005000201f8a0a9e70000000049454e44ae426082";
  const std::string rtf =
      R"({\rtf1 before\par)"
      R"(\trowd\cellx1000\cellx2000 \pard\intbl outer a\cell)"
      R"(\pard\intbl\itap2 inner 1\nestcell inner 2\nestcell{\*\nesttableprops\trowd\cellx500\cellx900\nestrow})"
      R"(\pard\intbl\itap1 after inner\cell\row)"
      R"(\pard after {\pict\pngblip\picw1\pich1\picwgoal300\pichgoal150 )" + png_hex + R"(}\par})";
  const Document d = ReadRtf(rtf);
  EXPECT_EQ(PlainText(d), "before\nouter a\tinner 1\tinner 2 after inner\nafter \n");
  ASSERT_EQ(d.blocks.size(), 3u);
  ASSERT_TRUE(d.blocks[1].IsTable());
  const Table& outer = d.blocks[1].table.front();
  ASSERT_EQ(outer.rows.size(), 1u);
  ASSERT_EQ(outer.rows[0].cells.size(), 2u);
  EXPECT_EQ(outer.rows[0].cells[0].right_edge, 1000);
  const Cell& second = outer.rows[0].cells[1];
  ASSERT_EQ(second.blocks.size(), 2u);
  ASSERT_TRUE(second.blocks[0].IsTable());
  EXPECT_EQ(second.blocks[0].table.front().rows[0].cells[1].right_edge, 900);
  const rtf::Run& picture = d.blocks[2].paragraph.runs.back();
  ASSERT_TRUE(picture.is_picture);
  EXPECT_EQ(picture.picture.kind, PictureKind::Png);
  EXPECT_EQ(picture.picture.width, 300);
  EXPECT_EQ(picture.picture.height, 150);
  EXPECT_EQ(picture.picture.data.substr(1, 3), "PNG");
}

// Hostile and damaged input: no crash, no hang, no stack per group, and what was read is kept.
TEST(RtfReader, HostileInputIsReadSafely) {
  // A million open groups: read as text of the deepest allowed group.
  const Document deep = ReadRtf("{\\rtf1 start" + std::string(1000000, '{') + "x");
  EXPECT_TRUE(deep.damaged);
  EXPECT_EQ(PlainText(deep), "startx\n");
  // \bin with a count past the end of the data.
  const Document bin = ReadRtf("{\\rtf1 a{\\pict\\pngblip\\bin999999999 abc");
  EXPECT_TRUE(bin.damaged);
  EXPECT_EQ(PlainText(bin), "a\n");
  // A PNG header that claims 70000 x 70000 pixels: past the cap, not taken.
  std::string big = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR\0\x01\x11\x70\0\x01\x11\x70", 16);
  std::string hex;
  for (unsigned char c : big) {
    static const char k[] = "0123456789abcdef";
    hex += k[c >> 4];
    hex += k[c & 15];
  }
  const Document huge = ReadRtf("{\\rtf1 p{\\pict\\pngblip " + hex + "}q}");
  EXPECT_EQ(PlainText(huge), "pq\n");
  EXPECT_TRUE(huge.skipped_content);
  // Stray closes, a cut \' escape, a control word without end.
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a}}}b")), "a\n");
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a\\'")), "a\n");
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a\\uc")), "a\n");
  // Headers, footers and objects are not shown, and the document says so.
  const Document skipped = ReadRtf("{\\rtf1{\\header head}{\\footer foot}body{\\object{\\*\\objdata 0102}{\\result shown}}}");
  EXPECT_EQ(PlainText(skipped), "bodyshown\n");
  EXPECT_TRUE(skipped.skipped_content);
  EXPECT_FALSE(ReadRtf("{\\rtf1 plain}").skipped_content);
}

TEST(RtfWriter, WrittenFilesReadBackToTheSameDocument) {
  for (const char* name : {"hello", "french", "nbsp", "specialchars", "hyperlink", "unicode", "ansicpg1250", "issue_28",
                           "encoding", "nested_table", "TX_RTF32_18.0.541.501", "minimal_table", "pandoc/sample"}) {
    const Document first = ReadRtf(ReadFile(Fixture(std::string("rtf/") + name + ".rtf")));
    const std::string written = WriteRtf(first);
    EXPECT_TRUE(SameContent(first, ReadRtf(written))) << name;
    EXPECT_EQ(PlainText(first), PlainText(ReadRtf(written))) << name;
  }
}

// Everything the model holds, written and read back: formats, fonts named beyond Windows-1252,
// colours, text beyond the Basic Multilingual Plane and control characters, pictures of each
// kind, and a table nested in a table.
TEST(RtfWriter, EveryPartOfTheModelReadsBack) {
  Document d;
  d.fonts = {{"Arial", 0}, {"\u041a\u043b\u044e\u0447 Sans", 204}, {"tab\tin name", 0}};
  d.colors = {{255, 0, 0}, {0, 128, 255}};
  const auto run = [](std::u32string text, CharFormat f) {
    rtf::Run r;
    r.text = std::move(text);
    r.format = f;
    return r;
  };
  Paragraph p;
  p.format = {Align::Justify, 720, 100, -360, 60, 120};
  p.format.line_spacing = -300;  // exactly 15 points
  p.format.tabs = {{1440, TabKind::Left}, {2880, TabKind::Right}, {4000, TabKind::Center}, {5000, TabKind::Decimal}};
  p.runs.push_back(run(U"Plain {braces} \\ back\tslash\u00a0\u00ad\u2011", CharFormat{}));
  p.runs.push_back(run(U"\U0001F600 \u20ac \u0001\u001f\n", CharFormat{1, 40, true, true, true, true, 0, 1, VerticalAlign::Super}));
  p.runs.push_back(run(U"line\u2028break", CharFormat{0, 18, false, false, false, false, -1, -1, VerticalAlign::Sub}));
  for (const PictureKind kind : {PictureKind::Png, PictureKind::Jpeg, PictureKind::Wmf, PictureKind::Emf}) {
    rtf::Run picture;
    picture.is_picture = true;
    picture.picture = {kind, std::string("\x01\x00\xff{}\\", 6), 1440, 720};
    p.runs.push_back(picture);
  }
  d.blocks.emplace_back(p);
  Paragraph cell_text;
  cell_text.runs.push_back(run(U"cell", CharFormat{}));
  cell_text.format.line_spacing = 276;  // 1.15 lines
  cell_text.format.line_multiple = true;
  Table inner;
  inner.rows.push_back(Row{{Cell{{Block(cell_text)}, 500}, Cell{{Block(cell_text)}, 1000}}});
  Block inner_block;
  inner_block.table.push_back(inner);
  Table outer;
  outer.rows.push_back(Row{{Cell{{Block(cell_text), inner_block, Block(cell_text)}, 3000}, Cell{{inner_block, Block(Paragraph{})}, 6000}}});
  outer.rows.push_back(Row{{Cell{{Block(cell_text)}, 3000}, Cell{{Block(Paragraph{})}, 6000}}});
  Block outer_block;
  outer_block.table.push_back(outer);
  d.blocks.push_back(outer_block);
  d.blocks.emplace_back(Paragraph{});
  const Document back = ReadRtf(WriteRtf(d));
  EXPECT_EQ(back.fonts, d.fonts);
  EXPECT_EQ(back.colors, d.colors);
  ASSERT_EQ(back.blocks.size(), d.blocks.size());
  EXPECT_TRUE(back.blocks[0] == d.blocks[0]);
  EXPECT_TRUE(back.blocks[1] == d.blocks[1]) << PlainText(back);
  EXPECT_TRUE(SameContent(back, d));
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(ReadRtf(R"({\rtf1{\fonttbl{\f0 Caf\u233?;}}\f0 x})").fonts.at(0).name, "Caf\u00e9");
}

// unrtf reads what our writer writes: the same words, including text beyond Windows-1252
// (which unrtf shows by its \uN fallback only as ASCII letters).
TEST(RtfWriter, UnrtfReadsWhatWeWrite) {
  KAVELIN_REQUIRE_TOOL("unrtf");
  test::TempDir dir;
  const Document d = ReadRtf(ReadFile(Fixture("rtf/pandoc/sample.rtf")));
  test::WriteFile(dir / "ours.rtf", WriteRtf(d));
  EXPECT_EQ(Utf8(Letters(UnrtfText(dir / "ours.rtf"), true)), Utf8(Letters(PlainText(d), true)));
}

}  // namespace
}  // namespace kavelin::rtf

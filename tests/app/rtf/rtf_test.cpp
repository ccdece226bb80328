// The RTF reader and writer: real files against the text their project extracts and against
// unrtf and pandoc, code pages, tables, pictures, hostile input, and read-write-read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/rtf/rtf_group.h"
#include "app/rtf/rtf_reader.h"
#include "app/rtf/rtf_writer.h"
#include "platform/codepage.h"
#include "tests/support/alloc_probe.h"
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
      {"surrogate pairs of \\uc0 and of hex fallbacks", R"({\rtf1\ansi\uc0\u-10179\u-8704 \uc1\u55357\'3f\u56832\'3f})",
       "\U0001F600\U0001F600"},
      {"a surrogate half alone", R"({\rtf1\ansi A\u-10240?BCD\u56320?E})", "A\uFFFDBCD\uFFFDE"},
      {"a high half before a high half, a character and a paragraph's end",
       R"({\rtf1\ansi\u-10240?\u-10179?\u-8704?\u-10240?\u8364?\u-10240?\par x})", "\uFFFD\U0001F600\uFFFD\u20ac\uFFFD\nx"},
      {"surrogate halves in groups of their own", R"({\rtf1\ansi{\u-10179?}{\u-8704?}})", "\uFFFD\uFFFD"},
      {"no NUL in the text", R"({\rtf1\ansi a\u0?b\'00c)" + std::string("d\0e}", 4), "abcde"},
      {"a huge \\uc is capped", R"({\rtf1\ansi\uc999999999\u8364 abcdefghijklmnopqrstuvwxyz})", "\u20acqrstuvwxyz"},
      {"fields show their result", R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt shown}}})", "shown"},
      {"unknown destinations are skipped", R"({\rtf1 a{\*\unknownthing hidden}b{\info{\title t}}c})", "abc"},
      {"bullets of \\pntext", R"({\rtf1{\pntext\'b7\tab}item\par})", "\u00b7\titem"},
      {"escapes and specials", R"({\rtf1 \{\}\\\~\emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})",
       "{}\\\u00a0\u2014\u2013\u2018\u2019\u201c\u201d\u2022"},
  };
  for (const auto& c : cases) {
    const Document d = ReadRtf(c.rtf);
    std::string text = PlainText(d);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_TRUE(SameContent(d, ReadRtf(WriteRtf(d)))) << c.what;
  }
  EXPECT_EQ(ReadRtf(R"({\rtf1{\fonttbl{\f0 Ar\u0?i\'00al;}}\f0 x})").fonts.at(0).name, "Arial");
}

TEST(RtfReader, ParagraphAndCharacterFormats) {
  const Document d = ReadRtf(
      R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}{\f1\fcharset0 Courier New;}}{\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
      R"(\pard\qc\li720\ri360\fi-360\sb120\sa240 {\b\i\ul\f1\fs32\cf1\cb2 Title}\par)"
      R"(\pard\qr plain {\strike s}{\super 2}{\sub x}\plain after\par})");
  ASSERT_EQ(d.blocks.size(), 2u);
  const Paragraph& p = d.blocks[0].paragraph;
  ParaFormat centred{Align::Center, 720, 360, -360, 120, 240};
  centred.mark.font = 0;  // the mark is in the default font (\deff0)
  EXPECT_EQ(*p.format, centred);
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].format, (CharFormat{1, 32, true, true, true, false, 0, 1, VerticalAlign::Normal}));
  EXPECT_EQ(d.fonts, (std::vector<Font>{{"Times", 0}, {"Courier New", 0}}));
  EXPECT_EQ(d.colors, (std::vector<Color>{{255, 0, 0}, {0, 0, 255}}));
  const Paragraph& q = d.blocks[1].paragraph;
  EXPECT_EQ(q.format->align, Align::Right);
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
  // A PNG header that claims 70000 x 70000 pixels: kept as it is (the pane does not draw it).
  std::string big = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\x0dIHDR\0\x01\x11\x70\0\x01\x11\x70", 16);
  std::string hex;
  for (unsigned char c : big) {
    static const char k[] = "0123456789abcdef";
    hex += k[c >> 4];
    hex += k[c & 15];
  }
  const Document huge = ReadRtf("{\\rtf1 p{\\pict\\pngblip " + hex + "}q}");
  EXPECT_EQ(PlainText(huge), "pq\n");
  EXPECT_EQ(huge.lost, 0u);
  ASSERT_EQ(huge.blocks.at(0).paragraph.runs.size(), 3u);
  EXPECT_EQ(huge.blocks[0].paragraph.runs[1].picture.data, big);
  // Stray closes, a cut \' escape, a control word without end.
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a}}}b")), "a\n");
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a\\'")), "a\n");
  EXPECT_EQ(PlainText(ReadRtf("{\\rtf1 a\\uc")), "a\n");
  // Headers, footers and objects are not shown, and the document says so.
  const Document skipped = ReadRtf("{\\rtf1{\\header head}{\\footer foot}body{\\object{\\*\\objdata 0102}{\\result shown}}}");
  EXPECT_EQ(PlainText(skipped), "bodyshown\n");
  EXPECT_EQ(skipped.lost, kLostHeaders | kLostObjects);
  EXPECT_EQ(ReadRtf("{\\rtf1 plain}").lost, 0u);
}

// The paragraphs of a document and of its tables' cells, in order.
void CollectParagraphs(const BlockList& blocks, std::vector<const Paragraph*>& out) {
  for (const Block& block : blocks) {
    if (!block.IsTable()) {
      out.push_back(&block.paragraph);
      continue;
    }
    for (const Row& row : block.table.front().rows) {
      for (const Cell& cell : row.cells) CollectParagraphs(cell.blocks, out);
    }
  }
}

const Paragraph* ParagraphStarting(const Document& d, const std::u32string& start) {
  std::vector<const Paragraph*> all;
  CollectParagraphs(d.blocks, all);
  for (const Paragraph* p : all) {
    std::u32string text;
    for (const rtf::Run& run : p->runs) text += run.text;
    if (text.find(start) != std::u32string::npos) return p;
  }
  return nullptr;
}

// A paragraph takes the format in effect at its mark: word processors write a list item's
// rendered bullet (\listtext, with a \pard of its own) before the item's own properties.
TEST(RtfReader, ParagraphsTakeTheFormatAtTheirMark) {
  struct Case {
    const char* what;
    std::string rtf;
    std::u32string starts;
    int left, first;
    Align align;
  } cases[] = {
      {"list text before the item's \\pard",
       R"({\rtf1 \pard\li360 before\par {\listtext\pard\plain \'b7\tab}\pard\li720\fi-360 item\par})", U"\u00b7\titem", 720,
       -360, Align::Left},
      {"properties given after the text", R"({\rtf1 \pard text\qc\li100\par})", U"text", 100, 0, Align::Center},
      {"a last paragraph without its mark", R"({\rtf1 \pard\qr\li200 end})", U"end", 200, 0, Align::Right},
      {"a cell's paragraph", R"({\rtf1 \trowd\cellx1000\pard\intbl a\li300\cell\row})", U"a", 300, 0, Align::Left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document d = ReadRtf(c.rtf);
    const Paragraph* p = ParagraphStarting(d, c.starts);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format->left, c.left);
    EXPECT_EQ(p->format->first, c.first);
    EXPECT_EQ(p->format->align, c.align);
  }
  // LibreOffice's lists (tests/fixtures/rtf/office/make.sh): each level keeps its own indent.
  const Document office = ReadRtf(ReadFile(Fixture("rtf/office/libreoffice.rtf")));
  for (const auto& [item, left] : std::vector<std::pair<std::u32string, int>>{
           {U"first item", 720}, {U"nested item one", 1440}, {U"nested item two", 1440}, {U"third item", 720},
           {U"numbered two", 720}, {U"Last paragraph.", 0}}) {
    const Paragraph* p = ParagraphStarting(office, item);
    ASSERT_NE(p, nullptr) << Utf8(item);
    EXPECT_EQ(p->format->left, left) << Utf8(item);
  }
}

// Text in no font named is in the default font (\deff), code page included; a paragraph mark
// keeps its own character format (an empty paragraph's typing takes it).
TEST(RtfReader, DefaultFontAndTheMarksFormat) {
  const Document d = ReadRtf(
      R"({\rtf1\ansi\deff1{\fonttbl{\f0 Arial;}{\f1\fcharset204 Cyr;}}\'e9\par\f0\fs20\b bold\par\par})");
  ASSERT_EQ(d.blocks.size(), 3u);
  EXPECT_EQ(Utf8(d.blocks[0].paragraph.runs.at(0).text), "\u0439");
  EXPECT_EQ(d.blocks[0].paragraph.runs[0].format.font, 1);
  EXPECT_EQ(d.blocks[0].paragraph.format->mark.font, 1);
  const CharFormat mark = d.blocks[2].paragraph.format->mark;  // the empty last paragraph
  EXPECT_TRUE(d.blocks[2].paragraph.runs.empty());
  EXPECT_EQ(mark.font, 0);
  EXPECT_EQ(mark.half_points, 20);
  EXPECT_TRUE(mark.bold);
}

// Fields keep their instruction beside their result; what cannot be kept whole marks the
// document so that a save asks first.
TEST(RtfReader, FieldsKeepTheirInstruction) {
  const Document link = ReadRtf(ReadFile(Fixture("rtf/hyperlink.rtf")));
  EXPECT_EQ(link.fields, std::vector<std::string>{"HYPERLINK \"https://google.com\""});
  const rtf::Run& shown = link.blocks.at(0).paragraph.runs.at(0);
  EXPECT_EQ(Utf8(shown.text), "google.com");
  EXPECT_EQ(shown.format.field, 0);
  EXPECT_TRUE(shown.format.underline);
  EXPECT_EQ(link.lost, 0u);
  struct Case {
    const char* what;
    std::string rtf;
    std::vector<std::string> fields;
    std::vector<int> run_fields;  // of the first paragraph's runs
    bool skipped;
  } cases[] = {
      {"two links side by side",
       R"({\rtf1{\field{\*\fldinst HYPERLINK "a"}{\fldrslt A}}{\field{\*\fldinst HYPERLINK "b"}{\fldrslt B}}c})", {"HYPERLINK \"a\"", "HYPERLINK \"b\""},
       {0, 1, -1}, false},
      {"an instruction in groups, escapes and \\u",
       R"({\rtf1{\field{\*\fldinst {\rtlch HYPERLINK} "C:\\\\x\u233?" \\l "m"}{\fldrslt {\ul x}}}})", {"HYPERLINK \"C:\\\\x\u00e9\" \\l \"m\""},
       {0}, false},
      {"\\plain within the result", R"({\rtf1{\field{\*\fldinst PAGE}{\fldrslt \plain 3}}})", {"PAGE"}, {0}, false},
      {"no result", R"({\rtf1 a{\field{\*\fldinst PAGE}{\fldrslt }}b})", {}, {-1}, true},
      {"a field within a result", R"({\rtf1{\field{\*\fldinst A}{\fldrslt x{\field{\*\fldinst B}{\fldrslt y}}z}}})", {"A"},
       {0}, true},
      {"a field within an instruction",
       R"({\rtf1{\field{\*\fldinst IF {\field{\*\fldinst PAGE}{\fldrslt 1}} = 1}{\fldrslt yes}}})", {"IF  = 1"}, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document d = ReadRtf(c.rtf);
    EXPECT_EQ(d.fields, c.fields);
    std::vector<int> run_fields;
    for (const rtf::Run& run : d.blocks.at(0).paragraph.runs) run_fields.push_back(run.format.field);
    EXPECT_EQ(run_fields, c.run_fields);
    EXPECT_EQ(d.lost, c.skipped ? unsigned{kLostFields} : 0u);
  }
}

// Every kind of picture RTF names is read with its bytes and words, and written back as it was;
// one of no kind known is not shown, and the document says a save would lose it.
TEST(RtfReader, PicturesOfEveryKindAreKept) {
  struct Case {
    const char* words;
    const char* kind_word;
    PictureKind kind;
    int parameter, picw, pich;
  } cases[] = {
      {"\\pngblip", "\\pngblip", PictureKind::Png, 0, 0, 0},
      {"\\jpegblip\\picw3\\pich4", "\\jpegblip", PictureKind::Jpeg, 0, 3, 4},
      {"\\wmetafile8\\picw2000\\pich1000", "\\wmetafile8", PictureKind::Wmf, 8, 2000, 1000},
      {"\\emfblip", "\\emfblip", PictureKind::Emf, 0, 0, 0},
      {"\\dibitmap0\\picw2\\pich2", "\\dibitmap0", PictureKind::Dib, 0, 2, 2},
      {"\\wbitmap0\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2\\picw16\\pich2", "\\wbitmap0", PictureKind::Bitmap, 0, 16, 2},
      {"\\macpict\\picw10\\pich10", "\\macpict", PictureKind::MacPict, 0, 10, 10},
      {"\\pmmetafile8\\picw10\\pich10", "\\pmmetafile8", PictureKind::PmMetafile, 8, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Document d = ReadRtf(std::string("{\\rtf1 a{\\pict") + c.words + "\\picwgoal300\\pichgoal150 0102ff}b}");
    EXPECT_EQ(d.lost, 0u);
    ASSERT_EQ(d.blocks.at(0).paragraph.runs.size(), 3u);
    const Picture& p = d.blocks[0].paragraph.runs[1].picture;
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.kind_parameter, c.parameter);
    EXPECT_EQ(p.pixel_width, c.picw);
    EXPECT_EQ(p.pixel_height, c.pich);
    EXPECT_EQ(p.width, 300);
    EXPECT_EQ(p.data, "\x01\x02\xff");
    const std::string written = WriteRtf(d);
    EXPECT_TRUE(SameContent(d, ReadRtf(written))) << written;
    EXPECT_NE(written.find(c.kind_word), std::string::npos) << written;
  }
  // A number after a kind that takes none is not the picture's (it would not be written back).
  const Document numbered = ReadRtf("{\\rtf1 {\\pict\\macpict8\\pngblip3 ab}}");
  EXPECT_EQ(numbered.blocks.at(0).paragraph.runs.at(0).picture.kind_parameter, 0);
  EXPECT_TRUE(SameContent(numbered, ReadRtf(WriteRtf(numbered))));
  const Document unknown = ReadRtf("{\\rtf1 a{\\pict\\picw1\\pich1 0102}b}");
  EXPECT_EQ(PlainText(unknown), "ab\n");
  EXPECT_EQ(unknown.lost, kLostPictures);
  const Document hidden = ReadRtf("{\\rtf1 a{\\v{\\pict\\pngblip 0102}}b}");
  EXPECT_EQ(hidden.lost, kLostHidden);
}

// Borders and shading of paragraphs and characters, which the model has none of, are named before
// a save drops them; the borders of tables, and border words that draw nothing, are not.
TEST(RtfReader, BordersAndShadingOfParagraphsAreNamedAsLost) {
  const Document office = ReadRtf(ReadFile(Fixture("rtf/office/paragraphs.rtf")));
  EXPECT_EQ(office.lost, unsigned{kLostBorders}) << LossNames(office.lost);
  EXPECT_EQ(LossNames(kLostBorders), "borders and shading of paragraphs and characters");
  struct Case {
    const char* words;
    bool lost;
  } cases[] = {
      {"\\box\\brdrs\\brdrw10", true},   {"\\brdrb\\brdrdb", true},         {"\\chbrdr\\brdrs", true},
      {"\\pgbrdrt\\brdrs", true},        {"\\shading2000", true},            {"\\cbpat1", true},
      {"\\chshdng5000\\chcfpat1", true}, {"\\bgdkcross", true},              {"\\brdrt\\brdrnone", false},
      {"\\brdrb\\brdrw10", false},       {"\\pgbrdrhead\\pgbrdrfoot", false}, {"\\shading0", false},
      {"\\chcbpat1", false},  // a character's background: the model holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Document d = ReadRtf(std::string("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\pard") + c.words + " text\\par}");
    EXPECT_EQ(d.lost, c.lost ? unsigned{kLostBorders} : 0u) << LossNames(d.lost);
  }
  // A table's borders and shading are the model's, and a border word after a paragraph's is the
  // next cell's once a cell's side is named.
  const Document table = ReadRtf(
      "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\trowd\\trgaph108\\clbrdrb\\brdrs\\brdrw10\\clcbpat1"
      "\\cellx2000\\brdrt\\clbrdrt\\brdrdb\\cellx4000\\pard\\intbl a\\cell b\\cell\\row\\pard end\\par}");
  EXPECT_EQ(table.lost, 0u) << LossNames(table.lost);
}

// Tracked changes of the formats of sections and of table rows, and the revisions of paragraphs'
// numbers, which the model has no place for, are named before a save drops them; those of
// characters' and paragraphs' formats, and a row's author and time of its change, it keeps.
TEST(RtfReader, TrackedFormatChangesTheModelHasNoPlaceForAreNamedAsLost) {
  EXPECT_EQ(LossNames(kLostTrackedFormats), "tracked format changes");
  struct Case {
    const char* body;
    bool lost;
  } cases[] = {
      {"\\pard First.\\sect\\sectd\\sbknone{\\*\\oldsprops \\sectd\\sbkpage}\\pard Second.\\par", true},
      {"\\trowd\\trauth1\\trdate1203835520{\\*\\oldtprops \\trowd\\cellx2000}\\cellx1000\\pard\\intbl A\\cell\\row", true},
      {"\\pard\\pnrauth1\\pnrdate1203835520\\pnrnot1 Numbered.\\par", true},
      {"\\pard{\\listtext\\pnrauth1\\pnrstart0\\pnrxst49 1.\\tab}Numbered.\\par", true},
      {"\\pard {\\b\\crauth1\\crdate1203835520{\\*\\oldcprops \\plain}bold}\\par", false},
      {"\\pard\\qc\\prauth1\\prdate1203835520{\\*\\oldpprops \\pard\\ql}Centred.\\par", false},
      {"\\trowd\\trauth1\\trdate1203835520\\cellx1000\\pard\\intbl A\\cell\\row", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Document d = ReadRtf(std::string("{\\rtf1{\\*\\revtbl {Unknown;}{Alice Author;}}") + c.body + "}");
    EXPECT_EQ(d.lost, c.lost ? unsigned{kLostTrackedFormats} : 0u) << LossNames(d.lost);
  }
}

// Word 6's paragraph numbering ({\pn ...}, which Word still writes beside its lists) has no place
// in the model: its numbers stay as the text of \pntext, and the save names the numbering as lists.
TEST(RtfReader, OldParagraphNumberingIsNamedAsLists) {
  struct Case {
    const char* body;
    unsigned lost;
  } cases[] = {
      {"{\\pntext\\f0 1.\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent360{\\pntxta .}}\\pard\\fi-360\\li360 One.\\par",
       kLostLists},
      {"{\\pn\\pnlvlblt{\\pntxtb \\'b7}}\\pard Bullet.\\par", kLostLists},
      {"{\\*\\pnseclvl1\\pnucrm\\pnstart1{\\pntxta .}}\\pard Plain.\\par", 0},
      {"{\\pntext 1.\\tab}\\pard Typed as text.\\par", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Document d = ReadRtf(std::string("{\\rtf1 ") + c.body + "}");
    EXPECT_EQ(d.lost, c.lost) << LossNames(d.lost);
    EXPECT_NE(PlainText(d).find('.'), std::string::npos) << "the paragraph's text is kept";
  }
}

// Tables nested 16 deep in a small file: the nesting stops at the cap, the deeper tables' cells
// become paragraphs of the deepest cell, and no text is lost.
TEST(RtfReader, TablesNestedDeeperThanTheCapAreFlattened) {
  constexpr int kDepth = 16;
  // Each level: a row of two cells, the first holding the next level's table.
  std::string rtf = "{\\rtf1 \\pard\\intbl\\itap" + std::to_string(kDepth) + " x\\nestcell y\\nestcell" +
                    "{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}\n";
  for (int d = kDepth - 1; d >= 1; --d) {
    const std::string cell = d > 1 ? "\\nestcell" : "\\cell";
    const std::string row = d > 1 ? "{\\*\\nesttableprops\\trowd\\cellx500\\cellx1000\\nestrow}" : "\\trowd\\cellx500\\cellx1000\\row";
    rtf += "\\pard\\intbl\\itap" + std::to_string(d) + cell + " z" + std::to_string(d) + cell + row + "\n";
  }
  rtf += "\\pard end\\par}";
  const Document d = ReadRtf(rtf);
  const auto depth = [](auto& self, const BlockList& blocks) -> std::size_t {
    std::size_t deepest = 0;
    for (const Block& block : blocks) {
      if (!block.IsTable()) continue;
      for (const Row& row : block.table.front().rows) {
        for (const Cell& cell : row.cells) deepest = std::max(deepest, 1 + self(self, cell.blocks));
      }
    }
    return deepest;
  };
  EXPECT_EQ(depth(depth, d.blocks), kMaxTableDepth);
  const std::string text = PlainText(d);
  for (int level = 1; level < kDepth; ++level) {
    EXPECT_NE(text.find("z" + std::to_string(level)), std::string::npos) << level << "\n" << text;
  }
  EXPECT_NE(text.find("x"), std::string::npos);
  EXPECT_NE(text.find("y"), std::string::npos);
  // (What the flattening loses of the tables is named before a save.)
  EXPECT_EQ(d.lost, unsigned{kLostDeepTables});
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  EXPECT_TRUE(SameContent(d, ReadRtf(WriteRtf(d))));
}

// Paragraphs of the same format share one: 64 tab stops are held once, not once a paragraph.
TEST(RtfReader, EqualParagraphFormatsAreHeldOnce) {
  std::string tabs;
  for (int i = 1; i <= 64; ++i) tabs += "\\tx" + std::to_string(i * 100);
  std::string rtf = "{\\rtf1 \\pard" + tabs + " ";
  for (int i = 0; i < 2000; ++i) rtf += i % 2 ? "\\qc b\\par" : "\\ql a\\par";
  rtf += "}";
  const Document d = ReadRtf(rtf);
  ASSERT_EQ(d.blocks.size(), 2000u);
  std::set<const ParaFormat*> held;
  for (const Block& block : d.blocks) held.insert(&*block.paragraph.format);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(d.blocks[0].paragraph.format->tabs.size(), 64u);
  EXPECT_EQ(d.blocks[1].paragraph.format->align, Align::Center);
}

// Formats that differ only in their indents share their tab list, whether the stops were set once
// for all paragraphs or anew in each (10 MB of such paragraphs with 64 stops took 1.26 GB).
TEST(RtfReader, TabStopListsAreSharedByTheFormatsThatHaveThem) {
  std::string tabs;
  for (int i = 1; i <= 64; ++i) tabs += "\\tx" + std::to_string(i * 100);
  std::string once = "{\\rtf1 \\pard" + tabs + " ", anew = "{\\rtf1 ";
  for (int i = 0; i < 2000; ++i) {
    once += "\\li" + std::to_string(i) + " a\\par";
    anew += "\\pard\\li" + std::to_string(i) + tabs + " a\\par";
  }
  for (const std::string& rtf : {once + "}", anew + "}"}) {
    const Document d = ReadRtf(rtf);
    ASSERT_EQ(d.blocks.size(), 2000u);
    std::set<const ParaFormat*> formats;
    std::set<const void*> lists;
    for (const Block& block : d.blocks) {
      formats.insert(&*block.paragraph.format);
      lists.insert(block.paragraph.format->tabs.Identity());
      ASSERT_EQ(block.paragraph.format->tabs.size(), 64u);
    }
    EXPECT_EQ(formats.size(), 2000u);
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(d.blocks[1999].paragraph.format->left, 1999);
    EXPECT_EQ(d.blocks[1999].paragraph.format->tabs[63].position, 6400);
  }
  // A stop added to a shared list is the adding format's alone.
  ParaFormat a;
  a.tabs = {{100, TabKind::Left}};
  ParaFormat b = a;
  b.tabs.push_back({200, TabKind::Right});
  EXPECT_EQ(a.tabs.size(), 1u);
  ASSERT_EQ(b.tabs.size(), 2u);
  EXPECT_EQ(b.tabs[1].kind, TabKind::Right);
  EXPECT_FALSE(a == b);
}

// The model of a document is bounded whatever the file holds: tiny paragraphs, runs of alternating
// formats in one paragraph, a table's cells, long text, or text without a control word in it. The reading ends where the bound is
// reached, keeps what it read, and says that the rest is lost (a save then asks first); a document
// within the bound reads whole.
TEST(RtfReader, AModelPastItsBoundKeepsWhatWasReadAndSaysTheRestIsLost) {
  struct Case {
    const char* name;
    std::string body;
  };
  std::string pars, runs, cells, text;
  for (int i = 0; i < 20000; ++i) pars += "\\par ";
  for (int i = 0; i < 20000; ++i) runs += i % 2 ? "{\\b x}" : "y";
  for (int i = 0; i < 2000; ++i) cells += "\\trowd\\cellx500\\cellx1000\\pard\\intbl a\\cell b\\cell\\row\n";
  for (int i = 0; i < 2000; ++i) text += std::string(200, 'a' + i % 26) + "\\par\n";
  const Case cases[] = {
      {"paragraphs", pars}, {"runs", runs}, {"cells", cells}, {"text", text}, {"one piece", std::string(300000, 'q')}};
  for (const Case& c : cases) {
    const std::string rtf = "{\\rtf1\\ansi " + c.body + "}";
    const Document whole = ReadRtf(rtf);
    EXPECT_FALSE(whole.lost & kLostEnd) << c.name;
    const Document cut = ReadRtf(rtf, 64 * 1024);
    EXPECT_TRUE(cut.lost & kLostEnd) << c.name;
    EXPECT_FALSE(cut.damaged) << c.name;
    const std::string all = PlainText(whole), read = PlainText(cut);
    EXPECT_GT(read.size(), 0u) << c.name;
    EXPECT_LT(read.size(), all.size() / 2) << c.name;
    // What was read is the document's beginning, as it stands (a cut row keeps the cells it had).
    EXPECT_EQ(all.compare(0, read.size() - 1, read, 0, read.size() - 1), 0) << c.name;
  }
  EXPECT_NE(LossNames(kLostEnd).find("end"), std::string::npos);
}

// A table row of many cells is read without being held twice (a vector of cells copies every cell
// as it grows): at its peak the reading holds little more than for the same cells in rows of a
// thousand.
TEST(RtfReader, ALongRowIsNotHeldTwiceAsItIsRead) {
  const auto table = [](int rows, int cells) {
    std::string row = "\\trowd\\pard\\intbl ";
    for (int c = 0; c < cells; ++c) row += "a\\cell ";
    std::string rtf = "{\\rtf1\\ansi ";
    for (int r = 0; r < rows; ++r) rtf += row + "\\row\n";
    return rtf + "}";
  };
  const auto peak = [](const std::string& rtf) {
    test::ResetHeldPeak();
    const Document read = ReadRtf(rtf);
    EXPECT_FALSE(read.lost & kLostEnd);
    return test::HeldPeak();
  };
  // (Just past a power of two: a vector that grows has just copied almost every cell.)
  const std::size_t one = peak(table(1, 33000)), rows = peak(table(33, 1000));
  EXPECT_LT(one, rows + rows / 4) << one << " bytes held at the peak, " << rows << " in rows of a thousand";
}

TEST(RtfWriter, WrittenFilesReadBackToTheSameDocument) {
  for (const char* name : {"hello", "french", "nbsp", "specialchars", "hyperlink", "unicode", "ansicpg1250", "issue_28",
                           "encoding", "nested_table", "TX_RTF32_18.0.541.501", "minimal_table", "pandoc/sample",
                           "office/libreoffice"}) {
    const Document first = ReadRtf(ReadFile(Fixture(std::string("rtf/") + name + ".rtf")));
    const std::string written = WriteRtf(first);
    EXPECT_TRUE(SameContent(first, ReadRtf(written))) << name;
    EXPECT_EQ(PlainText(first), PlainText(ReadRtf(written))) << name;
  }
}

// The words of the row definitions of an RTF file, each as written with its number, once each
// (Word says a row's definition twice): \cellx, the row's, the cells' and their borders' words. The
// style sheet's are not of a row.
std::set<std::string> RowDefinitionWords(std::string rtf) {
  if (const std::string_view sheet = GroupStartingWith(rtf, "stylesheet"); !sheet.empty()) {
    rtf.erase(rtf.find(sheet), sheet.size());
  }
  std::set<std::string> words;
  static const std::regex kWord(R"(\\((?:cl|tr|tbl|brdr|brsp|irow|lastrow|ltrrow|ts)[a-zA-Z]*)(-?[0-9]+)?)");
  for (auto it = std::sregex_iterator(rtf.begin(), rtf.end(), kWord); it != std::sregex_iterator(); ++it) {
    const std::string word = (*it)[1];
    if (word.starts_with("track") || word.starts_with("trunc") || word == "trowd") continue;
    words.insert(word + std::string((*it)[2]));
  }
  return words;
}

std::vector<std::filesystem::path> RtfFixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Fixture("rtf"))) {
    if (entry.path().extension() == ".rtf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A save keeps the definitions of a table's rows: every word of them in the public files and in
// those pandoc and LibreOffice wrote (borders of each side, kind, width and colour, the gap, shading,
// row heights, \trkeep, merged cells, padding, widths...) is in what the writer writes.
TEST(RtfWriter, TablesKeepTheWordsOfTheirRowDefinitions) {
  for (const std::filesystem::path& file : RtfFixtures()) {
    SCOPED_TRACE(file.string());
    const std::string rtf = ReadFile(file);
    // (The borders of paragraphs are lost, and named before a save: their words are no row's.)
    if (ReadRtf(rtf).lost & kLostBorders) continue;
    const std::set<std::string> before = RowDefinitionWords(rtf);
    const std::set<std::string> after = RowDefinitionWords(WriteRtf(ReadRtf(rtf)));
    std::vector<std::string> lost, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_TRUE(lost.empty()) << "lost: " << ::testing::PrintToString(lost);
    // (A colour is named by its place in the table the writer writes.)
    EXPECT_TRUE(std::all_of(added.begin(), added.end(), [](const std::string& w) { return w.starts_with("brdrcf"); }))
        << "added: " << ::testing::PrintToString(added);
  }
  // pandoc's table (tables.md: a heading, emphasis, bullets, a two-column table with a header row,
  // a numbered list): the rule under its header, its gap and \trkeep, row by row.
  const std::string saved = WriteRtf(ReadRtf(ReadFile(Fixture("rtf/pandoc/tables.rtf"))));
  const auto count = [&](std::string_view part) { return test::CountOf(saved, part); };
  EXPECT_EQ(count("\\clbrdrb\\brdrs\\cellx"), 2u) << saved;
  EXPECT_EQ(count("\\trgaph120"), 3u);
  EXPECT_EQ(count("\\trkeep"), 3u);
  EXPECT_EQ(count("\\clbrdr"), 2u);
}

// The model of LibreOffice's table (office/tables.fodt): each cell's borders with their kind,
// width and colour, none where none is given; shading; the merged cells' and the rows' words.
TEST(RtfReader, TablesOfLibreOfficeHoldTheirCellsBordersAndShading) {
  const Document d = ReadRtf(ReadFile(Fixture("rtf/office/tables.rtf")));
  const Table* table = nullptr;
  for (const Block& block : d.blocks) {
    if (block.IsTable()) table = &block.table.front();
  }
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 3u);
  using Side = CellFormat::Side;
  const Color red{0xc0, 0, 0}, blue{0, 0, 0xff}, black{0, 0, 0};
  const Row& head = table->rows[0];
  ASSERT_EQ(head.cells.size(), 2u);  // (the head of two columns merged is one cell of their width)
  for (const Cell& cell : head.cells) {
    const CellFormat& f = *cell.format;
    EXPECT_EQ(f.borders[Side::kBottom], (Border{"brdrs", 34, red}));
    EXPECT_FALSE(f.borders[Side::kTop] || f.borders[Side::kLeft] || f.borders[Side::kRight]);
    EXPECT_EQ(f.ColorOf("clcbpat"), (Color{0xff, 0xcc, 0}));
  }
  EXPECT_NE(head.format->words.find("\\trrh-680"), std::string::npos) << head.format->words;
  for (std::size_t r = 1; r < 3; ++r) {
    const Row& row = table->rows[r];
    ASSERT_EQ(row.cells.size(), 3u);
    EXPECT_NE(row.format->words.find("\\trrh454"), std::string::npos);
    const CellFormat& boxed = *row.cells[0].format;
    for (const Side side : {Side::kTop, Side::kLeft, Side::kBottom, Side::kRight}) {
      EXPECT_EQ(boxed.borders[side], (Border{"brdrs", 11, blue})) << side;
    }
    EXPECT_NE(boxed.words.find(r == 1 ? "\\clvmgf" : "\\clvmrg"), std::string::npos) << boxed.words;
    EXPECT_EQ(row.cells[1].format->borders[Side::kBottom], (Border{"brdrdb", 28, black}));
    EXPECT_EQ(row.cells[2].format->ColorOf("clcbpat"), (Color{0xe0, 0xf0, 0xe0}));
    EXPECT_FALSE(row.cells[2].format->borders[Side::kTop]);
  }
  EXPECT_TRUE(SameContent(d, ReadRtf(WriteRtf(d))));
  // A paragraph's borders are no cell's.
  const Document paragraph = ReadRtf(R"({\rtf1\trowd\clbrdrb\brdrs\cellx100\pard\intbl\brdrt\brdrdb\brdrw40 a\cell\row})");
  EXPECT_EQ(paragraph.blocks.at(0).table.at(0).rows.at(0).cells.at(0).format->borders[Side::kBottom], (Border{"brdrs", 0, std::nullopt}));
}

// Word writes a nested table's row definitions in \nesttableprops and says the outer row's again
// after the nested table, where the paragraph is still of the inner depth; its \nonesttables
// groups hold text for readers without nested tables. The nested tables have the rows they have,
// and the outer rows their own definitions.
TEST(RtfReader, NestedTablesOfWordHaveTheirOwnRows) {
  const Document d = ReadRtf(ReadFile(Fixture("rtf/nested_table.rtf")));
  const Table* outer = nullptr;
  for (const Block& block : d.blocks) {
    if (block.IsTable() && !outer) outer = &block.table.front();
  }
  ASSERT_NE(outer, nullptr);
  std::vector<std::pair<std::size_t, std::size_t>> nested;  // rows, cells a row
  for (const Row& row : outer->rows) {
    EXPECT_NE(row.format->words.find("\\trwWidth9015"), std::string::npos) << row.format->words;
    for (const Cell& cell : row.cells) {
      for (const Block& block : cell.blocks) {
        if (!block.IsTable()) continue;
        const Table& inner = block.table.front();
        nested.emplace_back(inner.rows.size(), inner.rows.front().cells.size());
        for (const Row& inner_row : inner.rows) {
          EXPECT_EQ(inner_row.format->words.find("\\trwWidth9015"), std::string::npos) << inner_row.format->words;
          EXPECT_EQ(inner_row.cells.size(), nested.back().second);
        }
      }
    }
  }
  EXPECT_EQ(nested, (std::vector<std::pair<std::size_t, std::size_t>>{{6, 2}, {5, 2}, {1, 1}}));
}

// Everything the model holds, written and read back: formats, fonts named beyond Windows-1252,
// colours, text beyond the Basic Multilingual Plane and control characters, pictures of each
// kind, and a table nested in a table, with the formats of rows and cells.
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
  ParaFormat justified{Align::Justify, 720, 100, -360, 60, 120};
  justified.line_spacing = -300;  // exactly 15 points
  justified.tabs = {{1440, TabKind::Left}, {2880, TabKind::Right}, {4000, TabKind::Center}, {5000, TabKind::Decimal}};
  justified.mark = CharFormat{2, 20, true};
  p.format = justified;
  p.runs.push_back(run(U"Plain {braces} \\ back\tslash\u00a0\u00ad\u2011", CharFormat{}));
  p.runs.push_back(run(U"\U0001F600 \u20ac \u0001\u001f\n", CharFormat{1, 40, true, true, true, true, 0, 1, VerticalAlign::Super}));
  p.runs.push_back(run(U"line\u2028break", CharFormat{0, 18, false, false, false, false, -1, -1, VerticalAlign::Sub}));
  for (const PictureKind kind : {PictureKind::Png, PictureKind::Jpeg, PictureKind::Wmf, PictureKind::Emf, PictureKind::Dib,
                                  PictureKind::Bitmap, PictureKind::MacPict, PictureKind::PmMetafile}) {
    rtf::Run picture;
    picture.is_picture = true;
    picture.picture = {kind, kind == PictureKind::Wmf ? 8 : 0, std::string("\x01\x00\xff{}\\", 6), 1440, 720};
    if (kind == PictureKind::Bitmap) {
      picture.picture.pixel_width = 16, picture.picture.pixel_height = 2;
      picture.picture.bits_per_pixel = 1, picture.picture.planes = 1, picture.picture.width_bytes = 2;
    }
    p.runs.push_back(picture);
  }
  // A field's result over two runs, another field right after it.
  d.fields = {"HYPERLINK \"https://example.com/a b\" \\o \"tip\"", "PAGE"};
  p.runs.push_back(run(U"link ", CharFormat{-1, 24, false, false, true, false, -1, -1, VerticalAlign::Normal, 0}));
  p.runs.push_back(run(U"text", CharFormat{-1, 24, true, false, true, false, -1, -1, VerticalAlign::Normal, 0}));
  p.runs.push_back(run(U"7", CharFormat{-1, 24, false, false, false, false, -1, -1, VerticalAlign::Normal, 1}));
  d.blocks.emplace_back(p);
  Paragraph cell_text;
  cell_text.runs.push_back(run(U"cell", CharFormat{}));
  ParaFormat spaced;
  spaced.line_spacing = 276;  // 1.15 lines
  spaced.line_multiple = true;
  cell_text.format = spaced;
  // Rows and cells of their own formats (a nested one's too), and of none.
  CellFormat boxed;
  boxed.borders[CellFormat::kTop] = Border{"brdrs", 15, Color{255, 0, 0}, 20};
  boxed.borders[CellFormat::kRight] = Border{"brdrnone", 0, std::nullopt};
  boxed.borders[CellFormat::kDiagonalUp] = Border{"brdrdashd", 0, std::nullopt};
  boxed.colors = {{"clcbpat", {0, 128, 255}}, {"clcfpat", {255, 0, 0}}};
  boxed.words = "\\clvertalc\\clvmgf\\clpadl108\\clpadfl3";
  const Shared<CellFormat> cell_format(boxed);
  RowFormat ruled;
  ruled.gap = 108;
  ruled.borders[RowFormat::kVertical] = Border{"brdrdb", 10, Color{0, 128, 255}};
  ruled.colors = {{"trcbpat", {255, 0, 0}}};
  ruled.words = "\\trleft-108\\trrh-400\\trkeep\\trhdr";
  const Shared<RowFormat> row_format(ruled);
  Table inner;
  inner.rows.push_back(Row{{Cell{{Block(cell_text)}, 500, cell_format}, Cell{{Block(cell_text)}, 1000, {}}}, row_format});
  Block inner_block;
  inner_block.table.push_back(inner);
  Table outer;
  outer.rows.push_back(Row{{Cell{{Block(cell_text), inner_block, Block(cell_text)}, 3000, {}},
                            Cell{{inner_block, Block(Paragraph{})}, 6000, cell_format}},
                           row_format});
  outer.rows.push_back(Row{{Cell{{Block(cell_text)}, 3000, cell_format}, Cell{{Block(Paragraph{})}, 6000, {}}}, {}});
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

// A field whose result runs over several paragraphs is written back as one field; links and
// pictures of a real file survive a write and a read.
TEST(RtfWriter, FieldsAndPicturesReadBack) {
  const Document toc = ReadRtf(R"({\rtf1{\field{\*\fldinst TOC \\o "1-3"}{\fldrslt first\par second\par third}}\par after\par})");
  ASSERT_EQ(toc.fields, std::vector<std::string>{"TOC \\o \"1-3\""});
  const std::string written = WriteRtf(toc);
  EXPECT_EQ(written.find("\\fldinst"), written.rfind("\\fldinst")) << written;
  EXPECT_TRUE(SameContent(toc, ReadRtf(written))) << written;
  // A link at a paragraph's end ends there; a result over table cells stays one field; an
  // instruction beyond ASCII in a document of another code page than Windows-1252 keeps its text.
  for (const char* rtf : {R"({\rtf1\pard\qc {\field{\*\fldinst HYPERLINK "x"}{\fldrslt end}}\par\pard\qr next\par})",
                          R"({\rtf1\ansi\ansicpg936{\field{\*\fldinst HYPERLINK "caf\u233?"}{\fldrslt x}}\par})",
                          R"({\rtf1\trowd\cellx100\cellx200\pard\intbl\qc{\field{\*\fldinst X}{\fldrslt a\cell\pard\intbl b}}\cell\row after\par})"}) {
    SCOPED_TRACE(rtf);
    const Document d = ReadRtf(rtf);
    ASSERT_EQ(d.fields.size(), 1u);
    const Document back = ReadRtf(WriteRtf(d));
    EXPECT_TRUE(SameContent(d, back)) << WriteRtf(d);
  }
  const Document office = ReadRtf(ReadFile(Fixture("rtf/office/libreoffice.rtf")));
  EXPECT_EQ(office.fields, (std::vector<std::string>{"HYPERLINK \"https://example.com/path?q=1\" ",
                                                     "HYPERLINK \"https://example.org/\" "}));
  const Document again = ReadRtf(WriteRtf(office));
  EXPECT_TRUE(SameContent(office, again));
  int pictures = 0;
  std::vector<const Paragraph*> all;
  CollectParagraphs(again.blocks, all);
  for (const Paragraph* p : all) {
    for (const rtf::Run& run : p->runs) pictures += run.is_picture && run.picture.kind == PictureKind::Png;
  }
  EXPECT_EQ(pictures, 1);
}

// Blocks appended (or moved) from another document keep their fonts, colours and fields, found in
// or added to the tables of the document they join.
TEST(RtfDocument, AppendedBlocksKeepTheirFontsColoursAndFields) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "moved" : "copied");
    Document to = ReadRtf(R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red1\green2\blue3;}\f0\cf1 first\par})");
    Document from = ReadRtf(
        R"({\rtf1{\fonttbl{\f0 Courier;}{\f1 Arial;}}{\colortbl;\red9\green9\blue9;\red1\green2\blue3;})"
        R"(\f1\cf2 same\par\f0\cf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt other}}\par})");
    const std::vector<Font> from_fonts = from.fonts;
    if (move) {
      MoveBlocks(to, from);
      EXPECT_TRUE(from.blocks.empty());
      EXPECT_EQ(from.fonts, from_fonts);
    } else {
      AppendBlocks(to, from);
    }
    EXPECT_EQ(to.fonts, (std::vector<Font>{{"Arial", 0}, {"Courier", 0}}));
    EXPECT_EQ(to.colors, (std::vector<Color>{{1, 2, 3}, {9, 9, 9}}));
    EXPECT_EQ(to.fields, std::vector<std::string>{"HYPERLINK \"x\""});
    ASSERT_EQ(to.blocks.size(), 3u);
    const CharFormat same = to.blocks[1].paragraph.runs.at(0).format;
    EXPECT_EQ(same.font, 0);
    EXPECT_EQ(same.color, 0);
    const CharFormat other = to.blocks[2].paragraph.runs.at(0).format;
    EXPECT_EQ(other.font, 1);
    EXPECT_EQ(other.color, 1);
    EXPECT_EQ(other.field, 0);
    EXPECT_EQ(to.blocks[2].paragraph.format->mark.font, 1);
    EXPECT_EQ(PlainText(to), "first\nsame\nother\n");
  }
}

// Text no RTF can hold, in a model made otherwise than by the reader (the pane's, a program's):
// a half of a surrogate pair or a code point past Unicode is written as U+FFFD (a half written as
// it is would join its neighbour when read back), a NUL as nothing.
TEST(RtfWriter, TextNoRtfCanHoldIsWrittenAsWhatReadsBack) {
  Document d;
  Paragraph p;
  rtf::Run run;
  run.text = {U'a', char32_t{0xD800}, char32_t{0xDC00}, U'\0', U'b', char32_t{0xDC00}, char32_t{0x110000}, U'c'};
  p.runs.push_back(run);
  d.blocks.emplace_back(p);
  const Document back = ReadRtf(WriteRtf(d));
  EXPECT_EQ(PlainText(back), "a\uFFFD\uFFFDb\uFFFD\uFFFDc\n");
  EXPECT_TRUE(SameContent(back, ReadRtf(WriteRtf(back))));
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

// What readers other than ours see of a file: unrtf's text with the document's information (title,
// author, dates), the page breaks of unrtf's HTML, and pandoc's pictures and headings.
struct OthersSee {
  std::string unrtf;
  std::size_t page_breaks = 0, pictures = 0, headings = 0;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

OthersSee WhatOthersSee(const std::filesystem::path& file) {
  OthersSee seen;
  std::istringstream lines(test::RunTool({"unrtf", "--text", file.string()}, file.parent_path()).output);
  for (std::string line; std::getline(lines, line);) {
    // (Not its banner, nor its notes on the font table, which our writer writes whole.)
    if (line.find("Translation from RTF") != std::string::npos || line.find("font table contains") != std::string::npos ||
        line.find("invalid font number") != std::string::npos) {
      continue;
    }
    seen.unrtf += line + "\n";
  }
  seen.page_breaks = Count(test::RunTool({"unrtf", "--html", file.string()}, file.parent_path()).output, "<hr>");
  const std::string native = test::RunTool({"pandoc", "-f", "rtf", "-t", "native", file.string()}).output;
  seen.pictures = Count(native, "Image");
  seen.headings = Count(native, "Header");
  return seen;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A save of what was read loses nothing unrtf and pandoc see in files of Word and LibreOffice
// (shapes, fields, the document's information, page breaks, headings, A4 pages) and in a file
// with a second document after its end; what it drops (lists, styles) the document names.
TEST(RtfWriter, OfficeFilesKeepWhatOtherReadersSee) {
  KAVELIN_REQUIRE_TOOL("unrtf");
  KAVELIN_REQUIRE_TOOL("pandoc");
  // LibreOffice's file on an A4 page.
  const std::string libreoffice_a4 = ReplaceAll(
      ReplaceAll(ReadFile(Fixture("rtf/office/libreoffice.rtf")), "\\paperh15840\\paperw12240", "\\paperh16838\\paperw11906"),
      "\\pgwsxn12240\\pghsxn15840", "\\pgwsxn11906\\pghsxn16838");
  struct Case {
    const char* name;
    std::string rtf;
    unsigned lost;
    const char* page;         // the page's words the saved file holds
    const char* not_text;     // what unrtf shows that is no text of the document, when anything
  } cases[] = {
      {"word", ReadFile(Fixture("rtf/office/word.rtf")), kLostLists | kLostStyles,
       "\\paperw11906\\paperh16838\\margl1417\\margr1417\\margt1417\\margb1134", nullptr},
      {"libreoffice", libreoffice_a4, kLostLists | kLostStyles,
       "\\deftab720\\hyphauto1\\paperh16838\\paperw11906\\margl1440\\margr1440\\margt1440\\margb1440\\sectd\\sbknone"
       "\\pgndec\\sftnnar\\saftnnrlc\\sectunlocked1\\pgwsxn11906\\pghsxn16838", nullptr},
      // (Its generator's name, which it writes as text: "{*\generator".)
      {"encoding", ReadFile(Fixture("rtf/encoding.rtf")), kLostStyles, "", "Aspose.Words for .NET 13.9.0.0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir / "original.rtf", c.rtf);
    const Document read = ReadRtf(c.rtf);
    EXPECT_EQ(read.lost, c.lost) << LossNames(read.lost);
    const std::string saved = WriteRtf(read);
    test::WriteFile(dir / "saved.rtf", saved);
    EXPECT_NE(saved.find(c.page), std::string::npos);
    OthersSee before = WhatOthersSee(dir / "original.rtf");
    const OthersSee after = WhatOthersSee(dir / "saved.rtf");
    if (c.not_text) before.unrtf.erase(before.unrtf.find(c.not_text), std::string_view(c.not_text).size());
    EXPECT_EQ(Utf8(Letters(after.unrtf, false)), Utf8(Letters(before.unrtf, false))) << after.unrtf;
    EXPECT_EQ(after.page_breaks, before.page_breaks);
    EXPECT_EQ(after.headings, before.headings);
    // (pandoc does not see pictures in \shppict, which the writer leaves out.)
    EXPECT_GE(after.pictures, before.pictures);
    EXPECT_TRUE(SameContent(read, ReadRtf(saved)));
  }
  EXPECT_EQ(LossNames(kLostLists | kLostStyles | kLostHeaders), "headers and footers, lists, styles");
}

// A shape shows its picture (a text box a placeholder of its size) and is written back as the
// group it was, its fonts and colours numbered by the tables of the document it is written with.
TEST(RtfReader, ShapesAreKeptAsTheGroupsTheyWere) {
  const Document word = ReadRtf(ReadFile(Fixture("rtf/office/word.rtf")));
  std::vector<const rtf::Run*> shapes;
  std::vector<const Paragraph*> all;
  CollectParagraphs(word.blocks, all);
  for (const Paragraph* p : all) {
    for (const rtf::Run& run : p->runs) {
      if (run.group) shapes.push_back(&run);
    }
  }
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_TRUE(shapes[0]->is_picture);
  EXPECT_EQ(shapes[0]->picture.kind, PictureKind::Png);
  EXPECT_EQ(shapes[0]->picture.data.substr(1, 3), "PNG");
  EXPECT_EQ(shapes[0]->picture.width, 1440);
  EXPECT_EQ(shapes[0]->picture.height, 720);
  EXPECT_TRUE(shapes[1]->picture.data.empty());
  EXPECT_EQ(shapes[1]->picture.width, 2880);
  EXPECT_NE(shapes[1]->group->rtf.find("Boxed words"), std::string::npos);
  EXPECT_NE(std::find(shapes[1]->group->fonts.begin(), shapes[1]->group->fonts.end(), Font{"Arial", 0, FontClass::Swiss}),
            shapes[1]->group->fonts.end());
  const Document shape = ReadRtf(
      R"({\rtf1{\fonttbl{\f5 Courier;}{\f9\fswiss Arial;}}{\colortbl;\red1\green2\blue3;\red9\green8\blue7;})"
      R"(a{\shp{\*\shpinst{\sp{\sn fillColor}{\sv 255}}{\shptxt \f9\cf2 boxed\par}}{\shprslt \f5\cf1 fallback}}b\par})");
  EXPECT_EQ(PlainText(shape), "ab\n");
  EXPECT_EQ(shape.lost, 0u);
  const std::string written = WriteRtf(shape);
  EXPECT_NE(written.find("{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv 255}}{\\shptxt \\f1\\cf2 boxed\\par}}{\\shprslt \\f0\\cf1 fallback}}"),
            std::string::npos)
      << written;
  EXPECT_TRUE(SameContent(shape, ReadRtf(written)));
  // Joined to a document of other fonts and colours: numbered by its tables.
  Document other = ReadRtf(R"({\rtf1{\fonttbl{\f0 Times;}{\f1 Verdana;}}{\colortbl;\red9\green9\blue9;}\f1\cf1 first\par})");
  AppendBlocks(other, shape);
  const std::string joined = WriteRtf(other);
  EXPECT_NE(joined.find("{\\shptxt \\f2\\cf2 boxed\\par}}{\\shprslt \\f3\\cf3 fallback}"), std::string::npos) << joined;
  EXPECT_NE(joined.find("{\\f2\\fswiss\\fcharset0 Arial;}"), std::string::npos) << joined;
}

// The document's information, its page and what follows its end are written back as they were,
// and a page break stays one.
TEST(RtfWriter, FramingAndPageBreaksAreKept) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251{\\info{\\title \\'cf\\'f0\\'e8}{\\author A}}\\paperw11906\\paperh16838\\margl1134"
      "\\landscape one\\par\\page two\\par\\pard\\pagebb three\\sect\\sectd\\sbknone\\pard four\\par}\r\n{\\rtf1 second}";
  const Document d = ReadRtf(rtf);
  EXPECT_EQ(d.framing.code_page, 1251);
  EXPECT_EQ(d.framing.info, "{\\info{\\title \\'cf\\'f0\\'e8}{\\author A}}");
  EXPECT_EQ(d.framing.page, "\\paperw11906\\paperh16838\\margl1134\\landscape");
  EXPECT_EQ(d.framing.trailing, "\r\n{\\rtf1 second}");
  ASSERT_EQ(d.blocks.size(), 4u);
  std::vector<bool> breaks;
  for (const Block& block : d.blocks) breaks.push_back(block.paragraph.format->page_break_before);
  EXPECT_EQ(breaks, (std::vector<bool>{false, true, true, false}));
  const std::string written = WriteRtf(d);
  EXPECT_EQ(written.rfind("}\r\n{\\rtf1 second}"), written.size() - std::string_view("}\r\n{\\rtf1 second}").size());
  EXPECT_NE(written.find("\\ansicpg1251"), std::string::npos);
  const Document back = ReadRtf(written);
  EXPECT_TRUE(SameContent(d, back)) << written;
  EXPECT_EQ(PlainText(back), "one\ntwo\nthree\nfour\n");
  EXPECT_TRUE(ReadRtf("{\\rtf1 a}\r\n\0").framing.trailing.empty());
}

// Text in Symbol is Unicode in the model (its bytes and U+F0xx alike; OpenSymbol's U+F0xx too),
// written back as Symbol's bytes; fonts keep their class.
// pandoc's reading of an RTF file, in one line.
std::string PandocNative(const std::filesystem::path& file) {
  std::string native = test::RunTool({"pandoc", "-f", "rtf", "-t", "native", file.string()}).output;
  std::string line;
  for (const char c : native) {
    if (c == '\n' || (c == ' ' && !line.empty() && line.back() == ' ')) continue;
    line += c;
  }
  return line;
}

// An edited save writes back what the model holds no more of than its words: tracked changes (a
// deletion stays one), later sections and every section's columns, bookmarks, the document's
// variables and user properties, the word a highlight was given by, widow control, hyphenation and
// languages; and a row of more cells than edges gets none left of the one before. Each case a
// few lines as word processors write them; pandoc reads the save as it reads the file.
TEST(RtfWriter, AnEditedSaveKeepsWhatTheModelHoldsAsWritten) {
  KAVELIN_REQUIRE_TOOL("pandoc");
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}";
  struct Case {
    const char* name;
    std::string rtf;
    std::vector<std::string> written;  // what the save holds
    std::vector<std::string> not_written;
    const char* pandoc;  // what pandoc reads in the save as in the file, when anything
  } cases[] = {
      {"tracked changes",
       head + "{\\*\\revtbl {Unknown;}{Alice Author;}}\n\\pard Kept {\\deleted\\revauthdel1\\revdttmdel1234567 GONE }text "
              "{\\revised\\revauth1\\revdttm1234567 NEW }end.\\par\n}",
       {"{\\*\\revtbl {Unknown;}{Alice Author;}}", "\\deleted\\revauthdel1\\revdttmdel1234567 GONE }",
        "\\revised\\revauth1\\revdttm1234567 NEW }"},
       {"Kept GONE"},
       "Strikeout [ Str \"GONE\""},
      {"sections",
       head + "\\paperw12240\\paperh15840\n\\sectd\\cols2\\colsx500\n\\pard First section in two columns.\\par\n"
              "\\sect\\sectd\\lndscpsxn\\pgwsxn15840\\pghsxn12240\n\\pard Second section, landscape.\\par\n}",
       {"\\paperw12240\\paperh15840\\sectd\\cols2\\colsx500", "\\sect\\sectd\\lndscpsxn\\pgwsxn15840\\pghsxn12240"},
       {"\\page"},
       nullptr},
      {"bookmarks, variables, user properties",
       head + "{\\*\\docvar {A}{B}}\n{\\*\\userprops {\\propname Checked}\\proptype11{\\staticval 1}}\n"
              "\\pard {\\*\\bkmkstart Intro}Introduction{\\*\\bkmkend Intro} and more.\\par\n}",
       {"{\\*\\docvar {A}{B}}", "{\\*\\userprops {\\propname Checked}\\proptype11{\\staticval 1}}",
        "{\\*\\bkmkstart Intro}"},
       {},
       "Span ( \"Intro\" , [] , [] ) [ Str \"Introduction\" ]"},
      {"highlights",
       head + "{\\colortbl;\\red255\\green255\\blue0;\\red0\\green255\\blue0;}\n"
              "\\pard Plain {\\highlight1 yellow} and {\\chcbpat2 green} text.\\par\n}",
       {"\\highlight1 yellow}", "\\chcbpat2 green}"},
       {"\\cb"},
       nullptr},
      {"widow control, hyphenation, language",
       head + "\\widowctrl\\hyphauto\n\\pard\\plain\\hyphpar0\\keepn\\lang1031 Deutscher Text.\\par\n}",
       {"\\widowctrl\\hyphauto", "\\hyphpar0\\keepn", "\\lang1031 Deutscher Text.}"},
       {},
       nullptr},
      {"tracked changes of formats",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f7\\fswiss Arial;}}"
       "{\\colortbl;\\red0\\green0\\blue0;\\red192\\green0\\blue0;}\n{\\*\\revtbl {Unknown;}{Alice Author;}{Bob Builder;}}\n"
       "\\pard\\plain Plain {\\b\\cf2\\crauth1\\crdate1203835520{\\*\\oldcprops \\plain\\f7\\cf1}bold red} end.\\par\n"
       "\\pard\\plain\\qc\\prauth2\\prdate1203835525{\\*\\oldpprops \\pard\\plain\\ql\\li720}Centred.\\par\n}",
       {"\\b\\cf2\\crauth1\\crdate1203835520{\\*\\oldcprops \\plain\\f1\\cf1}bold red}",
        "\\qc\\prauth2\\prdate1203835525{\\*\\oldpprops \\pard\\plain\\ql\\li720}"},
       {"} bold red"},
       "Strong [ Str \"bold\" , Space , Str \"red\" ]"},
      {"a format before its change, of \\uN with two bytes of fallback",
       head + "\\pard {\\uc2{\\b\\crauth1\\crdate5{\\*\\oldcprops \\i\\u8364??}bold}}\\par\n}",
       {"\\crauth1\\crdate5{\\*\\oldcprops\\uc2 \\i\\u8364??}bold}"},
       {},
       nullptr},
      {"a format before its change naming a font before the font table",
       "{\\rtf1\\ansi\\pard {\\b\\crauth1\\crdate5{\\*\\oldcprops \\f3}bold}\\par\n{\\fonttbl{\\f0 Times New Roman;}}}",
       {"{\\*\\oldcprops \\f-1}bold}"},
       {},
       nullptr},
      {"how tracked changes are shown",
       head + "\\revisions\\revprop3\\revbar2\n\\pard Text.\\par\n}",
       {"\\revisions\\revprop3\\revbar2"},
       {},
       nullptr},
      {"a row of more cells than edges",
       head + "\\trowd\\cellx2000\\cellx4000\n\\pard\\intbl One\\cell Two\\cell Three\\cell\\row\n\\pard After.\\par\n}",
       {"\\cellx2000\\cellx4000\\cellx6000"},
       {"\\cellx0"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document read = ReadRtf(c.rtf);
    EXPECT_EQ(read.lost, 0u) << LossNames(read.lost);
    const std::string saved = WriteRtf(read);
    for (const std::string& part : c.written) EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
    for (const std::string& part : c.not_written) EXPECT_EQ(saved.find(part), std::string::npos) << part << "\n" << saved;
    EXPECT_TRUE(SameContent(read, ReadRtf(saved))) << saved;
    if (c.pandoc) {
      test::TempDir dir;
      test::WriteFile(dir / "original.rtf", c.rtf);
      test::WriteFile(dir / "saved.rtf", saved);
      const std::string before = PandocNative(dir / "original.rtf");
      EXPECT_NE(before.find(c.pandoc), std::string::npos) << before;
      EXPECT_EQ(PandocNative(dir / "saved.rtf"), before);
    }
  }
}

// LibreOffice's file of tracked changes, a bookmark, a character's background, German text, a
// section of two columns and a user property (office/kept.fodt): a save keeps each, as LibreOffice
// wrote it, and pandoc reads the save as it reads the file.
TEST(RtfWriter, LibreOfficesTrackedChangesBookmarksAndSectionsAreKept) {
  KAVELIN_REQUIRE_TOOL("pandoc");
  const auto original = Fixture("rtf/office/kept.rtf");
  const Document read = ReadRtf(ReadFile(original));
  EXPECT_EQ(read.lost, 0u) << LossNames(read.lost);
  const std::string saved = WriteRtf(read);
  for (const char* part : {"{\\*\\revtbl {Unknown;}{Alice Author;}}", "\\deleted\\revauthdel1\\revdttmdel1203835520 GONE }",
                           "\\revised\\revauth1\\revdttm1203835525 NEW }", "{\\*\\bkmkstart Intro}", "{\\*\\bkmkend Intro}",
                           "\\chcbpat7\\lang1033\\langfe2052 highlighted}", "\\lang1031 deutscher Text}", "{\\*\\userprops{\\propname Reviewed}",
                           "\\revisions", "\\hyphauto1", "\\nowidctlpar\\hyphpar0",
                           "\\sect\\sectd\\sftnnar\\saftnnrlc\\sectunlocked1\\pgwsxn12240\\pghsxn15840\\marglsxn1134"
                           "\\margrsxn1134\\margtsxn1134\\margbsxn1134\\cols2\\colsx284\\ltrsect\\sbknone"}) {
    EXPECT_NE(saved.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(SameContent(read, ReadRtf(saved)));
  test::TempDir dir;
  test::WriteFile(dir / "saved.rtf", saved);
  EXPECT_EQ(PandocNative(dir / "saved.rtf"), PandocNative(original));
}

TEST(RtfReader, SymbolFontTextIsUnicode) {
  const Document d = ReadRtf(
      R"({\rtf1{\fonttbl{\f0\froman Times;}{\f1\froman\fcharset2 Symbol;}{\f2\fnil\fcharset2 OpenSymbol;}{\f3\fmodern Courier;}})"
      R"(\f1 \'b7 a\u61623\'b7\'d6\f2\u61623\'3f\u8226\'3f\f0 \'b7\par})");
  EXPECT_EQ(PlainText(d), "\u2022 \u03b1\u2022\u221a\u2022\u2022\u00b7\n");
  ASSERT_EQ(d.fonts.size(), 4u);
  EXPECT_EQ(d.fonts[0].family, FontClass::Roman);
  EXPECT_EQ(d.fonts[2].family, FontClass::Nil);
  EXPECT_EQ(d.fonts[3].family, FontClass::Modern);
  const std::string written = WriteRtf(d);
  EXPECT_NE(written.find("\\f1 \\'b7 a\\'b7\\'d6}"), std::string::npos) << written;
  EXPECT_NE(written.find("\\f3\\fmodern"), std::string::npos) << written;
  EXPECT_TRUE(SameContent(d, ReadRtf(written)));
}

}  // namespace
}  // namespace kavelin::rtf

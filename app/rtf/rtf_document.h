// The rich-text document model of the RTF reader and writer: paragraphs of formatted runs and
// pictures, and tables (nested too) whose cells hold paragraphs and tables again. Plain C++;
// the rich-text panel turns it into a QTextDocument and back (rtf_qt.h).
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavelin::rtf {

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0;
  auto operator<=>(const Color&) const = default;
};

// The font family's generic class (\fnil, \froman, \fswiss, \fmodern, \fscript, \fdecor,
// \ftech, \fbidi): what stands in for a font that is not installed.
enum class FontClass { Nil, Roman, Swiss, Modern, Script, Decor, Tech, Bidi };

struct Font {
  std::string name;  // UTF-8
  int charset = 0;   // \fcharset
  FontClass family = FontClass::Nil;
  auto operator<=>(const Font&) const = default;
};

// A group the writer writes back as it was read, having no model of it (a shape with its
// fallback): its bytes, with the fonts and colours they name numbered by tables of its own, which
// the writer numbers by the document's.
struct KeptGroup {
  std::string rtf;  // "{...}" as in the file, but \fN (\afN) naming fonts[N] (-1 none), \cfN (and the
                    // other colour words) colors[N - 1], 0 for none
  std::vector<Font> fonts;
  std::vector<Color> colors;
  int uc = 1;  // \uc where the group began
  bool operator==(const KeptGroup&) const = default;
};

// A kept group held once for every copy of the run that holds it; compares by value.
class SharedGroup {
 public:
  SharedGroup() = default;
  explicit SharedGroup(KeptGroup group) : group_(std::make_shared<const KeptGroup>(std::move(group))) {}
  explicit operator bool() const { return group_ != nullptr; }
  const KeptGroup& operator*() const { return *group_; }
  const KeptGroup* operator->() const { return group_.get(); }
  bool operator==(const SharedGroup& other) const {
    return group_ == other.group_ || (group_ && other.group_ && *group_ == *other.group_);
  }

 private:
  std::shared_ptr<const KeptGroup> group_;
};

enum class VerticalAlign { Normal, Super, Sub };

// The word a character's background was given by: \cb, \highlight (Word's highlighting) or
// \chcbpat (the background of the character's shading, as LibreOffice writes it). Readers heed
// different ones: it is written back as it was read.
enum class BackgroundWord { Cb, Highlight, Chcbpat };

struct CharFormat {
  int font = -1;             // index into Document::fonts, -1 for the default font
  int half_points = 24;      // \fs
  bool bold = false, italic = false, underline = false, strike = false;
  int color = -1;            // index into Document::colors, -1 automatic
  int background = -1;       // index into Document::colors, -1 none
  VerticalAlign vertical = VerticalAlign::Normal;
  int field = -1;            // index into Document::fields: the text is that field's result
  BackgroundWord background_word = BackgroundWord::Cb;  // of `background` (Cb when there is none)
  // The character's words the model has no more of than to write them back, as they were written:
  // its language ("\lang1031\noproof") and tracked changes ("\deleted\revauthdel1\revdttmdel..."
  // for text deleted, "\revised..." for text inserted; the authors are in Framing::header).
  std::string words;
  // A tracked change of the format (\crauth and \crdate in `words`): the format before it, the
  // group "{\*\oldcprops ...}" as it was written; none when there is none.
  SharedGroup old;
  bool operator==(const CharFormat&) const = default;
};

// True when `words` (CharFormat::words) hold the control word `word` ("deleted"), with a number or without.
bool HasWord(std::string_view words, std::string_view word);

// True when `words` (CharFormat::words) hold a tracked change: the text deleted or inserted, or its
// format changed (\crauth, \crdate); and `words` without the words of one (the language's stay).
bool HasTrackedChange(std::string_view words);
std::string WithoutTrackedChange(std::string_view words);

enum class Align { Left, Right, Center, Justify };

enum class TabKind { Left, Right, Center, Decimal };

struct TabStop {
  int position = 0;  // in twips from the paragraph's left edge
  TabKind kind = TabKind::Left;
  bool operator==(const TabStop&) const = default;
};

// The tab stops of a paragraph format, in the order given: a list that the formats copied from one
// another share (a document whose every paragraph has an indent of its own may still have one list
// of 64 stops), copied only when a format that shares it adds a stop.
class TabStops {
 public:
  TabStops() = default;
  TabStops(std::initializer_list<TabStop> stops) : TabStops(std::vector<TabStop>(stops)) {}
  explicit TabStops(std::vector<TabStop> stops)
      : stops_(stops.empty() ? nullptr : std::make_shared<std::vector<TabStop>>(std::move(stops))) {}
  std::size_t size() const { return stops_ ? stops_->size() : 0; }
  bool empty() const { return size() == 0; }
  const TabStop* begin() const { return stops_ ? stops_->data() : nullptr; }
  const TabStop* end() const { return begin() + size(); }
  const TabStop& operator[](std::size_t i) const { return (*stops_)[i]; }
  void push_back(const TabStop& stop) {
    if (!stops_) {
      stops_ = std::make_shared<std::vector<TabStop>>();
    } else if (stops_.use_count() > 1) {
      stops_ = std::make_shared<std::vector<TabStop>>(*stops_);
    }
    stops_->push_back(stop);
  }
  // The same list for lists that share one (null for none): for caches of what is made of a list.
  const void* Identity() const { return stops_.get(); }
  bool operator==(const TabStops& other) const {
    return stops_ == other.stops_ || std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  std::shared_ptr<std::vector<TabStop>> stops_;
};

struct ParaFormat {
  Align align = Align::Left;
  int left = 0, right = 0, first = 0;             // indents in twips
  int space_before = 0, space_after = 0;          // in twips
  // Line spacing (\sl, \slmult): 0 single; with `line_multiple` line_spacing / 240 lines, else
  // at least line_spacing twips, or exactly -line_spacing twips when it is below 0.
  int line_spacing = 0;
  bool line_multiple = false;
  TabStops tabs;
  bool page_break_before = false;  // \pagebb, or a \page (a \sect) before the paragraph
  int outline_level = -1;          // \outlinelevel: 0 for a heading of the first level; -1 body text
  // Set when the paragraph ends its section (\sect): "\sect" and the words of the section that
  // follows, as they were written ("\sect\sectd\lndscpsxn\pgwsxn15840"). The first section's
  // words are the document's (Framing::page).
  std::string section;
  // The paragraph's words the model has no more of than to write them back, as they were written:
  // its hyphenation, widow control and keeping together ("\hyphpar0\nowidctlpar\keepn").
  std::string words;
  // A tracked change of the paragraph's format (\prauth and \prdate in `words`): its format before
  // it, the group "{\*\oldpprops ...}" as it was written; none when there is none.
  SharedGroup old;
  // The character format of the paragraph mark (its field is -1): what text typed into the empty
  // paragraph takes.
  CharFormat mark;
  bool operator==(const ParaFormat&) const = default;
};

// A paragraph format held once for every paragraph that has it (with tab stops a format is large,
// and documents hold many paragraphs of few formats). Compares by value.
class SharedParaFormat {
 public:
  SharedParaFormat();  // the default format
  SharedParaFormat(ParaFormat format) : format_(std::make_shared<const ParaFormat>(std::move(format))) {}
  const ParaFormat& operator*() const { return *format_; }
  const ParaFormat* operator->() const { return format_.get(); }
  bool operator==(const SharedParaFormat& other) const { return format_ == other.format_ || *format_ == *other.format_; }

 private:
  std::shared_ptr<const ParaFormat> format_;
};

// \pngblip, \jpegblip, \wmetafileN, \emfblip, \dibitmapN, \wbitmapN, \macpict, \pmmetafileN.
enum class PictureKind { Png, Jpeg, Wmf, Emf, Dib, Bitmap, MacPict, PmMetafile };

struct Picture {
  PictureKind kind = PictureKind::Png;
  int kind_parameter = 0;      // the N of the kind's word (a metafile's mapping mode); 0 when none
  std::string data;            // the picture's bytes
  int width = 0, height = 0;   // goal size in twips (0: the picture's own)
  int pixel_width = 0, pixel_height = 0;  // \picw, \pich (a metafile's extent); 0 when not given
  // \wbmbitspixel, \wbmplanes, \wbmwidthbytes of a \wbitmap; 0 when not given.
  int bits_per_pixel = 0, planes = 0, width_bytes = 0;
  bool operator==(const Picture&) const = default;
};

// A piece of a paragraph: text of one format, a picture, or a kept group: with `is_picture` a
// shape, shown as the picture it holds (a placeholder when its `picture` has no bytes); without,
// a mark that shows nothing and holds no text (a bookmark's start or end).
struct Run {
  std::u32string text;
  CharFormat format;
  bool is_picture = false;
  Picture picture;
  SharedGroup group;
  bool operator==(const Run&) const = default;
};

struct Paragraph {
  SharedParaFormat format;
  std::vector<Run> runs;
  bool operator==(const Paragraph&) const = default;
};

struct Table;
// A block of a document or a cell: a paragraph or a table.
struct Block {
  // Defined below Table: a vector of an incomplete type may only be declared here.
  Block();
  explicit Block(Paragraph p);
  Block(const Block&);
  Block(Block&&) noexcept;
  Block& operator=(const Block&);
  Block& operator=(Block&&) noexcept;
  ~Block();
  Paragraph paragraph;
  std::vector<Table> table;  // one table when the block is a table (a vector: Table is incomplete)
  bool IsTable() const { return !table.empty(); }
  bool operator==(const Block&) const;
};

// The blocks of a document or a cell (a deque: a document of many paragraphs grows without
// moving them).
using BlockList = std::deque<Block>;

// A value held once for every copy that has it (a table's rows and cells mostly share a few
// formats); null for the default value. Compares by value.
template <class T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(value == T{} ? nullptr : std::make_shared<const T>(std::move(value))) {}
  const T& operator*() const { return value_ ? *value_ : Default(); }
  const T* operator->() const { return &**this; }
  bool operator==(const Shared& other) const { return value_ == other.value_ || **this == *other; }

 private:
  static const T& Default() {
    static const T kDefault{};
    return kDefault;
  }
  std::shared_ptr<const T> value_;
};

// A border of a table's cell or row: the words that follow its side's word (\clbrdrb...).
struct Border {
  std::string kind;  // its kind's word without the backslash ("brdrs", "brdrdb", "brdrnone"...); empty when none
  int width = 0;     // \brdrw, in twips; 0 when not given
  std::optional<Color> color;  // \brdrcf
  int space = 0;     // \brsp, in twips
  bool operator==(const Border&) const = default;
};

// A colour a table's cell or row names by a word of its definition (\clcbpat, the shading's
// background; \clcfpat, its pattern's colour; \trcbpat...): the colour itself, so that the
// definition goes from one document to another (the pane's, a part) without being renumbered.
struct ColorWord {
  std::string word;  // without the backslash
  Color color;
  bool operator==(const ColorWord&) const = default;
};

// What a row's definition says of one of its cells, besides its right edge.
struct CellFormat {
  // \clbrdrt, \clbrdrl, \clbrdrb, \clbrdrr, and the diagonals \cldglu and \cldgll; none when
  // its side's word is not given.
  enum Side { kTop, kLeft, kBottom, kRight, kDiagonalUp, kDiagonalDown, kSides };
  std::array<std::optional<Border>, kSides> borders;
  std::vector<ColorWord> colors;
  // The definition's other words of the cell, as they were written ("\clvertalc\clpadl108\clvmgf"):
  // the model has no more of them than to write them back.
  std::string words;
  bool operator==(const CellFormat&) const = default;
  // The colour of `word` (\clcbpat: the cell's shading), if given.
  std::optional<Color> ColorOf(std::string_view word) const {
    for (const ColorWord& c : colors) {
      if (c.word == word) return c.color;
    }
    return std::nullopt;
  }
};

// What a row's definition says of the row.
struct RowFormat {
  int gap = 0;  // \trgaph: half the space between the text of two cells, in twips
  // \trbrdrt, \trbrdrl, \trbrdrb, \trbrdrr, and the inner ones \trbrdrh and \trbrdrv.
  enum Side { kTop, kLeft, kBottom, kRight, kHorizontal, kVertical, kSides };
  std::array<std::optional<Border>, kSides> borders;
  std::vector<ColorWord> colors;
  // Its other words, as they were written ("\trleft-108\trrh300\trkeep\trhdr").
  std::string words;
  bool operator==(const RowFormat&) const = default;
};

// The right edge of a cell is at most this far right of its row's left edge (\cellx, in twips: 88 inches).
inline constexpr int kMaxCellEdge = 31680 * 4;

// The right edge of a cell after one whose edge is `edge` and width `width`, given as `given`: the
// edge given when it is right of the one before, else an edge as far right again (a row may have more
// cells than edges, read as 0, and an edge out of order makes readers lay the table out many times
// wider). `width` becomes the cell's.
inline int NextCellEdge(int given, int edge, int& width) {
  const int right = given > edge ? given : std::min(edge + width, kMaxCellEdge);
  width = std::max(1, right - edge);
  return right;
}

struct Cell {
  // Ends with a paragraph (RTF's \cell ends one); a cell written with a table last reads back
  // with an empty paragraph after it.
  BlockList blocks;
  int right_edge = 0;  // \cellx, in twips from the row's left edge
  Shared<CellFormat> format;
  bool operator==(const Cell&) const = default;
};

struct Row {
  std::vector<Cell> cells;
  Shared<RowFormat> format;
  bool operator==(const Row&) const = default;
};

struct Table {
  std::vector<Row> rows;
  bool operator==(const Table&) const = default;
};

inline Block::Block() = default;
inline Block::Block(Paragraph p) : paragraph(std::move(p)) {}
inline Block::Block(const Block&) = default;
inline Block::Block(Block&&) noexcept = default;
inline Block& Block::operator=(const Block&) = default;
inline Block& Block::operator=(Block&&) noexcept = default;
inline Block::~Block() = default;

inline bool Block::operator==(const Block& other) const {
  return paragraph == other.paragraph && table == other.table;
}

// What a save would lose of a document, by kind (flags).
enum Loss : unsigned {
  kLostHeaders = 1u << 0,   // headers and footers
  kLostNotes = 1u << 1,     // footnotes, endnotes and comments
  kLostObjects = 1u << 2,   // embedded objects (their shown result is kept)
  kLostHidden = 1u << 3,    // hidden text
  kLostPictures = 1u << 4,  // pictures of no kind known
  kLostFields = 1u << 5,    // fields without a result, or within another field
  kLostLists = 1u << 6,     // lists (their bullets and numbers are kept as text)
  kLostStyles = 1u << 7,    // paragraph and character styles (their formats are kept)
  kLostEnd = 1u << 8,       // the document past the point where its model reached the reader's bound
  kLostBorders = 1u << 9,   // borders and shading of paragraphs, characters and pages
  kLostDeepTables = 1u << 10,  // tables nested deeper than the model holds (kMaxTableDepth), flattened
  kLostTrackedFormats = 1u << 11,  // tracked changes of sections' and table rows' formats, and of paragraphs' numbers
};

// The names of the losses in `lost`, for the question before a save ("lists, styles").
std::string LossNames(unsigned lost);

// What the document holds around its text that the writer writes back as it was read.
struct Framing {
  int code_page = 1252;  // \ansicpg: of the bytes in the kept groups
  // The words of the document's and its first section's formats, as they were written: the page's
  // size and margins, columns, widow control, hyphenation ("\paperw11906\widowctrl\sectd\cols2...").
  std::string page;
  std::string header;    // groups of the header kept as they were: the authors of tracked changes (\revtbl)
  std::string info;      // the \info group (title, author...), as it was
  std::string groups;    // the document's variables (\docvar) and user properties (\userprops), as they were
  std::string trailing;  // what follows the document's closing brace
  bool operator==(const Framing&) const = default;
};

struct Document {
  std::vector<Font> fonts;
  std::vector<Color> colors;
  // The instructions of the fields (\fldinst, e.g. HYPERLINK "https://..."), UTF-8; the text of
  // runs whose CharFormat::field names one is that field's result.
  std::vector<std::string> fields;
  BlockList blocks;
  Framing framing;
  // What the reader did not take (Loss flags): a save of what was read would lose it.
  unsigned lost = 0;
  // The file was cut short or damaged: the document holds what was read before that point.
  bool damaged = false;
};

// The document's text: a paragraph a line, a table row a line with its cells separated by tabs
// (a cell's paragraphs joined by blanks); pictures leave nothing. UTF-8.
std::string PlainText(const Document& document);

// The same fonts, colours, fields, blocks and framing (the flags are not compared).
bool SameContent(const Document& a, const Document& b);

// Where values stand in a font or colour table, which takes a value at its end when it is not
// there; found without a walk through the table (a document may name tens of thousands of fonts).
template <class T>
class TableIndex {
 public:
  explicit TableIndex(std::vector<T>& table) : table_(table) {}
  int operator()(const T& value) {
    // (Entries the table has, or was given since, are taken in first: the first of equal ones stands.)
    for (; taken_ < table_.size(); ++taken_) places_.try_emplace(table_[taken_], static_cast<int>(taken_));
    const auto [it, added] = places_.try_emplace(value, static_cast<int>(table_.size()));
    if (added) {
      table_.push_back(value);
      ++taken_;
    }
    return it->second;
  }

 private:
  std::vector<T>& table_;
  std::map<T, int> places_;
  std::size_t taken_ = 0;
};

// Appends the blocks of `from` to `to`: their fonts and colours are found in (or added to) the
// tables of `to`, their fields added to its fields.
void AppendBlocks(Document& to, const Document& from);
// The same, the blocks moved rather than copied (a part of a document can be as large as the
// rest): `from` keeps its tables and no blocks.
void MoveBlocks(Document& to, Document& from);

}  // namespace kavelin::rtf

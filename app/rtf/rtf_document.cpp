/*
 * Flattens a document model to plain text, compares two models, picks apart the control words kept
 * in a character format, names losses, and joins the blocks of one document to another. Text comes
 * from a recursion that hands out lines: a table row becomes one line, and its cells go through
 * the same recursion. Joining makes one Appender for each call, which remembers where the fonts,
 * colours, fields and paragraph formats of the source went, so that every index in the joined
 * blocks fits the tables of the target.
 */
#include "app/rtf/rtf_document.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "platform/codepage.h"

namespace kavelin::rtf {
namespace {

void AppendText(std::string& out, const std::u32string& text) {
  // A line break inside a paragraph (U+2028) becomes a newline, so one paragraph can give several
  // lines of text.
  for (const char32_t c : text) codepage::AppendUtf8(out, c == U'\u2028' ? U'\n' : c);
}

std::string ParagraphText(const Paragraph& paragraph) {
  std::string text;
  for (const Run& run : paragraph.runs) {
    if (!run.is_picture) AppendText(text, run.text);
  }
  return text;
}

// Declared ahead because EachLine and CellText call each other for nested tables.
std::string CellText(const Cell& cell);

// Calls `line` with each line of `blocks`, in order.
void EachLine(const BlockList& blocks, const std::function<void(const std::string&)>& line) {
  for (const Block& block : blocks) {
    if (!block.IsTable()) {
      line(ParagraphText(block.paragraph));
      continue;
    }
    for (const Row& row : block.table.front().rows) {
      std::string text;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        // An empty cell keeps its column: "a", "", "b" give "a\t\tb".
        if (i > 0) text += '\t';
        text += CellText(row.cells[i]);
      }
      line(text);
    }
  }
}

std::string CellText(const Cell& cell) {
  std::string text;
  EachLine(cell.blocks, [&](const std::string& line) {
    // Empty paragraphs, such as the one after a nested table, would otherwise leave doubled
    // blanks. A nested row arrives as one line with its own tabs in it.
    if (line.empty()) return;
    if (!text.empty()) text += ' ';
    text += line;
  });
  return text;
}

}  // namespace

std::string PlainText(const Document& document) {
  std::string text;
  EachLine(document.blocks, [&](const std::string& line) {
    text += line;
    text += '\n';
  });
  return text;
}

SharedParaFormat::SharedParaFormat() {
  // One default format serves every default-made paragraph, which saves an allocation for each and
  // lets them compare equal by pointer.
  static const std::shared_ptr<const ParaFormat> kDefault = std::make_shared<const ParaFormat>();
  format_ = kDefault;
}

bool SameContent(const Document& a, const Document& b) {
  // Tables are compared in order and formats by index, so the same text with its fonts numbered
  // differently counts as different.
  return a.fonts == b.fonts && a.colors == b.colors && a.fields == b.fields && a.blocks == b.blocks &&
         a.framing == b.framing;
}

bool HasWord(std::string_view words, std::string_view word) {
  for (std::size_t at = words.find('\\'); at != std::string_view::npos; at = words.find('\\', at + 1)) {
    const std::size_t end = at + 1 + word.size();
    // A letter after the match means a longer word: "revauth" is found in "\revauth1" but not in
    // "\revauthdel1".
    if (words.substr(at + 1, word.size()) == word &&
        (end == words.size() || !std::isalpha(static_cast<unsigned char>(words[end])))) {
      return true;
    }
  }
  return false;
}

namespace {

// The words of a tracked change of characters.
constexpr std::string_view kTrackedWords[] = {"deleted", "revised",    "revauth", "revauthdel",
                                              "revdttm", "revdttmdel", "crauth",  "crdate"};

// Where the control word at `at` ("\\revauth1") ends, and its name.
std::size_t WordEnd(std::string_view words, std::size_t at) {
  // The number and anything else up to the next backslash belong to the word: for
  // "\revauth1\lang1031" at 0 the end is 9.
  std::size_t end = at + 1;
  while (end < words.size() && words[end] != '\\') ++end;
  return end;
}

std::string_view WordName(std::string_view words, std::size_t at) {
  std::size_t end = at + 1;
  while (end < words.size() && std::isalpha(static_cast<unsigned char>(words[end]))) ++end;
  return words.substr(at + 1, end - at - 1);
}

bool IsTrackedWord(std::string_view name) {
  return std::find(std::begin(kTrackedWords), std::end(kTrackedWords), name) != std::end(kTrackedWords);
}

}  // namespace

bool HasTrackedChange(std::string_view words) {
  for (std::size_t at = words.find('\\'); at != std::string_view::npos; at = words.find('\\', at + 1)) {
    if (IsTrackedWord(WordName(words, at))) return true;
  }
  return false;
}

// "\lang1031\deleted\revauthdel1\noproof" becomes "\lang1031\noproof": a tracked word goes
// together with its number.
std::string WithoutTrackedChange(std::string_view words) {
  std::string kept;
  for (std::size_t at = words.find('\\'); at != std::string_view::npos;) {
    const std::size_t end = WordEnd(words, at);
    if (!IsTrackedWord(WordName(words, at))) kept += words.substr(at, end - at);
    at = end < words.size() ? end : std::string_view::npos;
  }
  return kept;
}

std::string LossNames(unsigned lost) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {kLostHeaders, "headers and footers"}, {kLostNotes, "footnotes and comments"}, {kLostObjects, "objects"},
      {kLostHidden, "hidden text"},          {kLostPictures, "pictures of unknown kinds"},
      {kLostFields, "fields without a result"}, {kLostLists, "lists"},  {kLostStyles, "styles"},
      {kLostBorders, "borders and shading of paragraphs and characters"}, {kLostDeepTables, "tables nested more than 4 deep"},
      {kLostTrackedFormats, "tracked format changes"},
      {kLostEnd, "the document's end, past what the panel can hold"}};
  std::string names;
  for (const auto& [flag, name] : kNames) {
    if (!(lost & flag)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

namespace {

class Appender {
 public:
  Appender(Document& to, const Document& from)
      : to_(to), from_(from), font_places_(to.fonts), color_places_(to.colors), fonts_(from.fonts.size(), -1),
        colors_(from.colors.size(), -1) {}

  // Renumbers `block` (of `from`) for `to`, in place.
  void Renumber(Block& block) {
    // (The format read stays held, so that no format made here takes its address while it is a key.)
    const auto [it, added] = formats_.try_emplace(&*block.paragraph.format, block.paragraph.format, SharedParaFormat());
    // Paragraphs that shared a format in `from` share the renumbered one too. Only the paragraph
    // mark holds indices, so the rest is copied as it is.
    if (added) {
      ParaFormat format = *block.paragraph.format;
      format.mark = Format(format.mark);
      it->second.second = format;
    }
    block.paragraph.format = it->second.second;
    // A run's kept group is left alone, as it numbers fonts and colours by its own tables.
    for (Run& run : block.paragraph.runs) run.format = Format(run.format);
    // Rows and cells hold their colours by value, so only the blocks inside them need renumbering.
    for (Table& table : block.table) {
      for (Row& row : table.rows) {
        for (Cell& cell : row.cells) {
          for (Block& inner : cell.blocks) Renumber(inner);
        }
      }
    }
  }

 private:
  // An index outside the tables of `from` becomes -1. That check must come before `place`, which
  // indexes the cache unchecked.
  CharFormat Format(CharFormat f) {
    const auto in = [](int index, const auto& table) { return index >= 0 && static_cast<std::size_t>(index) < table.size(); };
    // (Each font and colour of `from` is looked up in the tables of `to` once.)
    const auto place = [](int index, const auto& from, auto& places, std::vector<int>& known) {
      // A reference, so that the place found on the next line is remembered for later runs.
      int& at = known[static_cast<std::size_t>(index)];
      if (at < 0) at = places(from[static_cast<std::size_t>(index)]);
      return at;
    };
    f.font = in(f.font, from_.fonts) ? place(f.font, from_.fonts, font_places_, fonts_) : -1;
    f.color = in(f.color, from_.colors) ? place(f.color, from_.colors, color_places_, colors_) : -1;
    f.background = in(f.background, from_.colors) ? place(f.background, from_.colors, color_places_, colors_) : -1;
    if (in(f.field, from_.fields)) {
      // A field of `from` is a field of its own in `to`.
      const auto [it, added] = fields_.try_emplace(f.field, static_cast<int>(to_.fields.size()));
      // Fields are not matched by their text, or two neighbouring links to one target would merge.
      // With 3 fields in `to`, the first field met becomes 3, and its later runs get 3 again.
      if (added) to_.fields.push_back(from_.fields[static_cast<std::size_t>(f.field)]);
      f.field = it->second;
    } else {
      f.field = -1;
    }
    return f;
  }

  Document& to_;
  const Document& from_;
  TableIndex<Font> font_places_;
  TableIndex<Color> color_places_;
  std::vector<int> fonts_, colors_;  // where each font and colour of `from` stands in `to`, -1 not yet known
  std::map<int, int> fields_;
  std::map<const ParaFormat*, std::pair<SharedParaFormat, SharedParaFormat>> formats_;  // read, renumbered
};

}  // namespace

// Only fonts, colours and fields that a format in the blocks names are carried over; the framing
// and loss flags of `to` stay as they are. The two must be different documents, since
// `from.blocks` is walked while `to.blocks` grows.
void AppendBlocks(Document& to, const Document& from) {
  Appender appender(to, from);
  for (const Block& block : from.blocks) {
    Block copy = block;
    appender.Renumber(copy);
    to.blocks.push_back(std::move(copy));
  }
}

void MoveBlocks(Document& to, Document& from) {
  Appender appender(to, from);
  for (Block& block : from.blocks) {
    appender.Renumber(block);
    to.blocks.push_back(std::move(block));
  }
  // The moved blocks are still there as emptied shells until this.
  from.blocks.clear();
}

}  // namespace kavelin::rtf

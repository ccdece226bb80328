#include "app/rtf/rtf_document.h"

#include <functional>
#include <map>

#include "platform/codepage.h"

namespace kavelin::rtf {
namespace {

void AppendText(std::string& out, const std::u32string& text) {
  for (const char32_t c : text) codepage::AppendUtf8(out, c == U'\u2028' ? U'\n' : c);
}

std::string ParagraphText(const Paragraph& paragraph) {
  std::string text;
  for (const Run& run : paragraph.runs) {
    if (!run.is_picture) AppendText(text, run.text);
  }
  return text;
}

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
  static const std::shared_ptr<const ParaFormat> kDefault = std::make_shared<const ParaFormat>();
  format_ = kDefault;
}

bool SameContent(const Document& a, const Document& b) {
  return a.fonts == b.fonts && a.colors == b.colors && a.fields == b.fields && a.blocks == b.blocks &&
         a.framing == b.framing;
}

std::string LossNames(unsigned lost) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {kLostHeaders, "headers and footers"}, {kLostNotes, "footnotes and comments"}, {kLostObjects, "objects"},
      {kLostHidden, "hidden text"},          {kLostPictures, "pictures of unknown kinds"},
      {kLostFields, "fields without a result"}, {kLostLists, "lists"},  {kLostStyles, "styles"},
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
  Appender(Document& to, const Document& from) : to_(to), from_(from) {}

  void Append() {
    for (const Block& block : from_.blocks) to_.blocks.push_back(Copy(block));
  }

 private:
  CharFormat Format(CharFormat f) {
    const auto in = [](int index, const auto& table) { return index >= 0 && static_cast<std::size_t>(index) < table.size(); };
    f.font = in(f.font, from_.fonts) ? IndexIn(to_.fonts, from_.fonts[static_cast<std::size_t>(f.font)]) : -1;
    f.color = in(f.color, from_.colors) ? IndexIn(to_.colors, from_.colors[static_cast<std::size_t>(f.color)]) : -1;
    f.background =
        in(f.background, from_.colors) ? IndexIn(to_.colors, from_.colors[static_cast<std::size_t>(f.background)]) : -1;
    if (in(f.field, from_.fields)) {
      // A field of `from` is a field of its own in `to`.
      const auto [it, added] = fields_.try_emplace(f.field, static_cast<int>(to_.fields.size()));
      if (added) to_.fields.push_back(from_.fields[static_cast<std::size_t>(f.field)]);
      f.field = it->second;
    } else {
      f.field = -1;
    }
    return f;
  }

  Block Copy(const Block& block) {
    Block copy;
    const auto [it, added] = formats_.try_emplace(&*block.paragraph.format);
    if (added) {
      ParaFormat format = *block.paragraph.format;
      format.mark = Format(format.mark);
      it->second = format;
    }
    copy.paragraph.format = it->second;
    for (const Run& run : block.paragraph.runs) {
      copy.paragraph.runs.push_back(run);
      copy.paragraph.runs.back().format = Format(run.format);
    }
    for (const Table& table : block.table) {
      Table t;
      for (const Row& row : table.rows) {
        Row r;
        for (const Cell& cell : row.cells) {
          Cell c;
          c.right_edge = cell.right_edge;
          for (const Block& inner : cell.blocks) c.blocks.push_back(Copy(inner));
          r.cells.push_back(std::move(c));
        }
        t.rows.push_back(std::move(r));
      }
      copy.table.push_back(std::move(t));
    }
    return copy;
  }

  Document& to_;
  const Document& from_;
  std::map<int, int> fields_;
  std::map<const ParaFormat*, SharedParaFormat> formats_;
};

}  // namespace

void AppendBlocks(Document& to, const Document& from) { Appender(to, from).Append(); }

}  // namespace kavelin::rtf

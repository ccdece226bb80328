#include "app/rtf/rtf_document.h"

#include <functional>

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
  return a.fonts == b.fonts && a.colors == b.colors && a.fields == b.fields && a.blocks == b.blocks;
}

}  // namespace kavelin::rtf

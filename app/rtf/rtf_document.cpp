#include "app/rtf/rtf_document.h"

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

void BlockLines(const std::vector<Block>& blocks, std::vector<std::string>& lines);

std::string CellText(const Cell& cell) {
  std::vector<std::string> lines;
  BlockLines(cell.blocks, lines);
  std::string text;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

void BlockLines(const std::vector<Block>& blocks, std::vector<std::string>& lines) {
  for (const Block& block : blocks) {
    if (!block.IsTable()) {
      lines.push_back(ParagraphText(block.paragraph));
      continue;
    }
    for (const Row& row : block.table.front().rows) {
      std::string line;
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        if (i > 0) line += '\t';
        line += CellText(row.cells[i]);
      }
      lines.push_back(line);
    }
  }
}

}  // namespace

std::string PlainText(const Document& document) {
  std::vector<std::string> lines;
  BlockLines(document.blocks, lines);
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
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

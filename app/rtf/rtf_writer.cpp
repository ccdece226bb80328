#include "app/rtf/rtf_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "app/rtf/rtf_group.h"
#include "app/rtf/rtf_symbol.h"
#include "platform/codepage.h"

namespace kavelin::rtf {
namespace {

class Writer {
 public:
  explicit Writer(const Document& document)
      : doc_(document), fonts_(document.fonts), colors_(document.colors), ansi_(document.framing.code_page == 1252) {}

  std::string Write() {
    // (Kept groups hold bytes of the document's code page: it is said again. Text of another page
    // than Windows-1252 is written as \uN.)
    out_ += "{\\rtf1\\ansi";
    Word("ansicpg", doc_.framing.code_page);
    out_ += "\\uc1";
    FirstFields(doc_.blocks);  // (and the fonts and colours of kept groups, added to the tables)
    if (!fonts_.empty()) {
      out_ += "\n{\\fonttbl";
      static constexpr const char* kClasses[] = {"fnil", "froman", "fswiss", "fmodern", "fscript", "fdecor", "ftech", "fbidi"};
      for (std::size_t i = 0; i < fonts_.size(); ++i) {
        out_ += "{\\f" + std::to_string(i) + '\\' + kClasses[static_cast<int>(fonts_[i].family)] + "\\fcharset" +
                std::to_string(fonts_[i].charset) + ' ';
        // Font names in the table are bytes of the page; beyond it they are written as \uN.
        std::u16string name = codepage::Utf8ToUtf16(fonts_[i].name);
        const bool ansi = ansi_ && IsAnsiCharset(fonts_[i].charset);
        for (char16_t c : name) Character(c, ansi, true);
        out_ += ";}";
      }
      out_ += '}';
    }
    if (!colors_.empty()) {
      out_ += "\n{\\colortbl;";
      for (const Color& c : colors_) {
        out_ += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" +
                std::to_string(c.blue) + ';';
      }
      out_ += '}';
    }
    if (!doc_.framing.header.empty()) out_ += '\n' + doc_.framing.header;
    if (!doc_.framing.info.empty()) out_ += '\n' + doc_.framing.info;
    if (!doc_.framing.groups.empty()) out_ += '\n' + doc_.framing.groups;
    out_ += doc_.framing.page;
    out_ += '\n';
    Blocks(doc_.blocks, 0, false);
    CloseField();
    out_ += '}';
    out_ += doc_.framing.trailing.empty() ? std::string_view("\n") : std::string_view(doc_.framing.trailing);
    return std::move(out_);
  }

 private:
  void Word(std::string_view word, int value) {
    out_ += '\\';
    out_ += word;
    out_ += std::to_string(value);
  }

  void Blocks(const BlockList& blocks, int depth, bool in_cell) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const bool last = i + 1 == blocks.size();
      const Block& block = blocks[i];
      if (block.IsTable()) {
        TableRows(block.table.front(), depth + 1);
        // A cell ends in a paragraph: an empty one after a table.
        if (last && in_cell) EndParagraph(Paragraph{}, depth, true);
        continue;
      }
      EndParagraph(block.paragraph, depth, last && in_cell);
    }
  }

  // The field of the first run of each paragraph that has runs, in the order they are written: a
  // field whose result goes on in the next such paragraph stays open over the mark (a table of
  // contents runs over many).
  void FirstFields(const BlockList& blocks) {
    for (const Block& block : blocks) {
      if (!block.IsTable()) {
        if (!block.paragraph.runs.empty()) first_fields_.push_back(block.paragraph.runs.front().format.field);
        const ParaFormat& format = *block.paragraph.format;
        GroupTables(format.old);
        GroupTables(format.mark.old);
        for (const Run& run : block.paragraph.runs) {
          GroupTables(run.group);
          GroupTables(run.format.old);
        }
        continue;
      }
      for (const Row& row : block.table.front().rows) {
        TableColors(row.format->borders, row.format->colors);
        for (const Cell& cell : row.cells) {
          TableColors(cell.format->borders, cell.format->colors);
          FirstFields(cell.blocks);
        }
      }
    }
  }

  // The fonts and colours of a kept group, added to the tables.
  void GroupTables(const SharedGroup& group) {
    if (!group) return;
    for (const Font& font : group->fonts) font_places_(font);
    for (const Color& color : group->colors) color_places_(color);
  }

  void OpenField(int field) {
    field_paragraph_ = paragraphs_;
    out_ += "{\\field{\\*\\fldinst ";
    if (field < static_cast<int>(doc_.fields.size())) {
      // (In the document's code page, as text in no font is read: Windows-1252 bytes only when it is that.)
      for (const char16_t c : codepage::Utf8ToUtf16(doc_.fields[static_cast<std::size_t>(field)])) Character(c, ansi_, true);
    }
    out_ += "}{\\fldrslt ";
    open_field_ = field;
  }

  // Ends the open field within `paragraph` (at the document's end without one). A field opened in
  // an earlier paragraph held this one's properties in its group: they are said again.
  void CloseField(const Paragraph* paragraph = nullptr, int depth = 0) {
    if (open_field_ < 0) return;
    out_ += "}}";
    open_field_ = -1;
    if (paragraph && field_paragraph_ != paragraphs_) ParagraphProperties(*paragraph, depth);
  }

  // The colours a table's borders and shading name, added to the colour table.
  template <std::size_t N>
  void TableColors(const std::array<std::optional<Border>, N>& borders, const std::vector<ColorWord>& colors) {
    for (const std::optional<Border>& border : borders) {
      if (border && border->color) color_places_(*border->color);
    }
    for (const ColorWord& c : colors) color_places_(c.color);
  }

  // A side's word (\clbrdrb) and its border's.
  void BorderWords(std::string_view side, const Border& border) {
    out_ += '\\';
    out_ += side;
    if (!border.kind.empty()) {
      out_ += '\\';
      out_ += border.kind;
    }
    if (border.width) Word("brdrw", border.width);
    if (border.color) Word("brdrcf", color_places_(*border.color) + 1);
    if (border.space) Word("brsp", border.space);
  }

  template <std::size_t N>
  void FormatWords(const std::array<std::optional<Border>, N>& borders, const std::array<std::string_view, N>& sides,
                   const std::vector<ColorWord>& colors, const std::string& words) {
    for (std::size_t i = 0; i < N; ++i) {
      if (borders[i]) BorderWords(sides[i], *borders[i]);
    }
    for (const ColorWord& c : colors) Word(c.word, color_places_(c.color) + 1);
    out_ += words;
  }

  // The depth a row definition belongs to is the paragraph's (\itap): said before \trowd.
  void RowDefinition(const Row& row, int depth) {
    out_ += depth == 1 ? "\\pard\\trowd" : "\\itap" + std::to_string(depth) + "\\trowd";
    const RowFormat& format = *row.format;
    if (format.gap) Word("trgaph", format.gap);
    FormatWords(format.borders, {"trbrdrt", "trbrdrl", "trbrdrb", "trbrdrr", "trbrdrh", "trbrdrv"}, format.colors,
                format.words);
    // No edge left of the one before (a row the pane made may have cells of no edge).
    int edge = 0, width = 1440;
    for (const Cell& cell : row.cells) {
      const CellFormat& of_cell = *cell.format;
      FormatWords(of_cell.borders, {"clbrdrt", "clbrdrl", "clbrdrb", "clbrdrr", "cldglu", "cldgll"}, of_cell.colors,
                  of_cell.words);
      edge = NextCellEdge(cell.right_edge, edge, width);
      Word("cellx", edge);
    }
  }

  void TableRows(const Table& table, int depth) {
    for (const Row& row : table.rows) {
      if (depth == 1) {
        RowDefinition(row, depth);
        out_ += '\n';
      }
      for (const Cell& cell : row.cells) {
        Blocks(cell.blocks, depth, true);
        if (cell.blocks.empty()) EndParagraph(Paragraph{}, depth, true);
      }
      if (depth == 1) {
        out_ += "\\row\n";
      } else {
        out_ += "{\\*\\nesttableprops";
        RowDefinition(row, depth);
        out_ += "\\nestrow}\n";
      }
    }
  }

  void EndParagraph(const Paragraph& paragraph, int depth, bool ends_cell) {
    if (paragraph.format->page_break_before) out_ += "\\page";
    ParagraphProperties(paragraph, depth);
    for (const Run& run : paragraph.runs) {
      if (run.format.field != open_field_) {
        CloseField(&paragraph, depth);
        if (run.format.field >= 0) OpenField(run.format.field);
      }
      RunText(run);
    }
    if (!paragraph.runs.empty()) {
      const std::size_t next = ++with_runs_;
      if (next >= first_fields_.size() || first_fields_[next] != open_field_) CloseField(&paragraph, depth);
    }
    Format(paragraph.format->mark);  // the paragraph mark's own format
    if (ends_cell) {
      out_ += depth > 1 ? "\\nestcell\n" : "\\cell\n";
    } else if (depth == 0 && !paragraph.format->section.empty()) {
      // The paragraph ends its section: the next one's words follow.
      out_ += paragraph.format->section;
      out_ += '\n';
    } else {
      out_ += "\\par\n";
    }
    ++paragraphs_;
  }

  void ParagraphProperties(const Paragraph& paragraph, int depth) {
    out_ += "\\pard\\plain";
    if (depth > 0) out_ += "\\intbl";
    if (depth > 1) Word("itap", depth);
    const ParaFormat& f = *paragraph.format;
    switch (f.align) {
      case Align::Left: break;
      case Align::Right: out_ += "\\qr"; break;
      case Align::Center: out_ += "\\qc"; break;
      case Align::Justify: out_ += "\\qj"; break;
    }
    if (f.left) Word("li", f.left);
    if (f.right) Word("ri", f.right);
    if (f.first) Word("fi", f.first);
    if (f.space_before) Word("sb", f.space_before);
    if (f.space_after) Word("sa", f.space_after);
    if (f.line_spacing || f.line_multiple) {
      Word("sl", f.line_spacing);
      Word("slmult", f.line_multiple ? 1 : 0);
    }
    if (f.outline_level >= 0) Word("outlinelevel", f.outline_level);
    out_ += f.words;
    if (f.old) KeptGroupText(*f.old);
    for (const TabStop& tab : f.tabs) {
      switch (tab.kind) {
        case TabKind::Left: break;
        case TabKind::Right: out_ += "\\tqr"; break;
        case TabKind::Center: out_ += "\\tqc"; break;
        case TabKind::Decimal: out_ += "\\tqdec"; break;
      }
      Word("tx", tab.position);
    }
  }

  void Format(const CharFormat& f) {
    if (f.font >= 0) Word("f", f.font);
    if (f.half_points != 24) Word("fs", f.half_points);
    if (f.bold) out_ += "\\b";
    if (f.italic) out_ += "\\i";
    if (f.underline) out_ += "\\ul";
    if (f.strike) out_ += "\\strike";
    if (f.color >= 0) Word("cf", f.color + 1);
    if (f.background >= 0) {
      static constexpr std::string_view kWords[] = {"cb", "highlight", "chcbpat"};
      Word(kWords[static_cast<int>(f.background_word)], f.background + 1);
    }
    if (f.vertical == VerticalAlign::Super) out_ += "\\super";
    if (f.vertical == VerticalAlign::Sub) out_ += "\\sub";
    out_ += f.words;
    if (f.old) KeptGroupText(*f.old);
  }

  // Text in a font of another charset is read in that charset's code page: beyond ASCII it is
  // written as \uN then.
  static bool IsAnsiCharset(int charset) { return charset == 0 || charset == 1 || charset == 2; }

  // The font a run's text is in.
  const Font* FontOf(const CharFormat& f) const {
    return f.font < 0 || static_cast<std::size_t>(f.font) >= doc_.fonts.size() ? nullptr : &doc_.fonts[static_cast<std::size_t>(f.font)];
  }

  bool RunIsAnsi(const CharFormat& f) const {
    const Font* font = FontOf(f);
    return ansi_ && (!font || (IsAnsiCharset(font->charset) && SymbolFontOf(font->name) != SymbolFont::OpenSymbol));
  }

  // A kept group with its fonts and colours numbered by our tables.
  void KeptGroupText(const KeptGroup& group) {
    std::string text = RenumberTableWords(group.rtf, [&](TableWord kind, int number) {
      const auto n = static_cast<std::size_t>(number);
      if (kind == TableWord::Font) return n < group.fonts.size() ? font_places_(group.fonts[n]) : 0;
      return n >= 1 && n <= group.colors.size() ? color_places_(group.colors[n - 1]) + 1 : 0;
    });
    if (group.uc != 1) {  // its \uN take another count of fallback bytes than ours
      out_ += "{\\uc" + std::to_string(group.uc) + ' ' + text + '}';
    } else {
      out_ += text;
    }
  }

  // Text in Symbol is its bytes (Symbol's signs as Unicode, written back as Symbol's codes).
  void SymbolText(const std::u32string& text) {
    for (const char32_t c : text) {
      const std::optional<unsigned char> byte = UnicodeToSymbol(c);
      if (!byte || *byte < 0x20 || *byte >= 0x7F || *byte == '\\' || *byte == '{' || *byte == '}') {
        if (byte && *byte >= 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out_ += "\\'";
          out_ += kHex[*byte >> 4];
          out_ += kHex[*byte & 15];
        } else {
          TextCharacter(c, false);
        }
        continue;
      }
      out_ += static_cast<char>(*byte);
    }
  }

  void RunText(const Run& run) {
    if (run.group && !run.is_picture) {
      // A mark (a bookmark's start or end) as it stood, in no group of ours: readers take a
      // bookmark's extent from the group it is in.
      KeptGroupText(*run.group);
      return;
    }
    out_ += '{';
    const std::size_t before = out_.size();
    Format(run.format);
    if (run.group) {
      KeptGroupText(*run.group);
    } else if (run.is_picture) {
      PictureGroup(run.picture);
    } else if (const Font* font = FontOf(run.format); font && SymbolFontOf(font->name) == SymbolFont::Symbol) {
      if (out_.size() != before && out_.back() != '}') out_ += ' ';
      SymbolText(run.text);
    } else {
      if (out_.size() != before && out_.back() != '}') out_ += ' ';  // ends the last control word (not a group)
      const bool ansi = RunIsAnsi(run.format);
      for (const char32_t c : run.text) TextCharacter(c, ansi);
    }
    out_ += '}';
  }

  void TextCharacter(char32_t c, bool ansi) {
    if (c == 0) return;  // (the reader takes none)
    // A code point that no \uN pair can stand for (a lone half of a pair would join a neighbour
    // read back) is U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = U'\uFFFD';
    if (c > 0xFFFF) {
      Character(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), ansi);
      Character(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), ansi);
    } else {
      Character(static_cast<char16_t>(c), ansi);
    }
  }

  // In a font name a tab or line break is a character like any other: \uN there.
  void Character(char16_t c, bool ansi, bool in_name = false) {
    if (in_name && (c == u'\t' || c == u'\u2028')) {
      Word("u", c);
      out_ += '?';
      return;
    }
    switch (c) {
      case u'\\': out_ += "\\\\"; return;
      case u'{': out_ += "\\{"; return;
      case u'}': out_ += "\\}"; return;
      case u'\t': out_ += "\\tab "; return;
      case u'\u2028': out_ += "\\line "; return;
      case u'\u00A0': out_ += "\\~"; return;
      case u'\u00AD': out_ += "\\-"; return;
      case u'\u2011': out_ += "\\_"; return;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out_ += static_cast<char>(c);
      return;
    }
    static const char kHex[] = "0123456789abcdef";
    if (ansi && c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
      if (const auto byte = codepage::UnicodeToAnsi(c); byte && *byte >= 0x80) {
        out_ += "\\'";
        out_ += kHex[*byte >> 4];
        out_ += kHex[*byte & 15];
        return;
      }
    }
    Word("u", c > 0x7FFF ? static_cast<int>(c) - 0x10000 : static_cast<int>(c));
    out_ += '?';
  }

  void PictureGroup(const Picture& p) {
    out_ += "{\\pict";
    switch (p.kind) {
      case PictureKind::Png: out_ += "\\pngblip"; break;
      case PictureKind::Jpeg: out_ += "\\jpegblip"; break;
      case PictureKind::Emf: out_ += "\\emfblip"; break;
      case PictureKind::MacPict: out_ += "\\macpict"; break;
      // (A metafile's mapping mode is MM_ANISOTROPIC where none was given.)
      case PictureKind::Wmf: Word("wmetafile", p.kind_parameter > 0 ? p.kind_parameter : 8); break;
      case PictureKind::PmMetafile: Word("pmmetafile", p.kind_parameter); break;
      case PictureKind::Dib: Word("dibitmap", p.kind_parameter); break;
      case PictureKind::Bitmap: Word("wbitmap", p.kind_parameter); break;
    }
    if (p.pixel_width) Word("picw", p.pixel_width);
    if (p.pixel_height) Word("pich", p.pixel_height);
    if (p.width) Word("picwgoal", p.width);
    if (p.height) Word("pichgoal", p.height);
    if (p.bits_per_pixel) Word("wbmbitspixel", p.bits_per_pixel);
    if (p.planes) Word("wbmplanes", p.planes);
    if (p.width_bytes) Word("wbmwidthbytes", p.width_bytes);
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < p.data.size(); ++i) {
      if (i % 64 == 0) out_ += '\n';
      const auto b = static_cast<unsigned char>(p.data[i]);
      out_ += kHex[b >> 4];
      out_ += kHex[b & 15];
    }
    out_ += '}';
  }

  const Document& doc_;
  // The document's fonts and colours, and after them those of its kept groups that it has not.
  std::vector<Font> fonts_;
  std::vector<Color> colors_;
  TableIndex<Font> font_places_{fonts_};
  TableIndex<Color> color_places_{colors_};
  bool ansi_;  // the document's code page is Windows-1252
  std::string out_;
  int open_field_ = -1;  // the field whose result is being written
  std::vector<int> first_fields_;
  std::size_t with_runs_ = 0;   // the paragraphs with runs written so far
  std::size_t paragraphs_ = 0;  // the paragraphs written so far
  std::size_t field_paragraph_ = 0;  // the paragraph the open field began in
};

}  // namespace

std::string WriteRtf(const Document& document) { return Writer(document).Write(); }

}  // namespace kavelin::rtf

#include "app/rtf/rtf_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/rtf/rtf_group.h"
#include "app/rtf/rtf_symbol.h"
#include "platform/codepage.h"

namespace kavelin::rtf {
namespace {

// Where the text of a group goes.
enum class Dest {
  Text,          // the document
  Skip,          // nowhere (unknown and ignorable destinations, field instructions)
  SkipContent,   // nowhere, and the document loses it (objects, headers, footers, notes)
  FontTable,
  ColorTable,
  Picture,
  FieldInstruction,  // the instruction of the field of State::field_entry
  Kept,          // a group kept as its bytes (State::keep says what it is)
};

// What a group kept as bytes is: the document's information, a group of the header (\revtbl), the
// document's variables or user properties, a shape, a mark in the text (a bookmark's start or end),
// or the format of characters or of a paragraph before a tracked change of it (\oldcprops, \oldpprops).
enum class Keep { None, Info, Header, Document, Shape, Mark, OldChar, OldPara };

struct State {
  Dest dest = Dest::Text;
  CharFormat chr;
  ParaFormat para;
  int font_number = -1;  // \fN as written, for its code page
  int uc = 1;            // bytes of fallback that follow \uN
  bool hidden = false;
  bool in_table = false;  // \intbl
  int itap = 0;           // \itapN: table depth of the paragraph
  TabKind tab_kind = TabKind::Left;  // \tqr, \tqc, \tqdec: for the next \tx
  int field_entry = -1;   // the field (index into Document::fields) whose group this is
  // In \nesttableprops: a row's definition is of the paragraph's table depth (else of the outermost).
  bool nested_row = false;
  Keep keep = Keep::None;
  std::size_t group_start = 0;  // where the group's '{' is
};

// Tab stops taken for one paragraph (word processors offer far fewer).
constexpr std::size_t kMaxTabStops = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hashes a paragraph format, for sharing equal ones.
struct ParaFormatHash {
  std::size_t operator()(const ParaFormat& f) const {
    std::size_t h = 0;
    const auto mix = [&](long long v) { h = h * 1000003u ^ static_cast<std::size_t>(v); };
    mix(static_cast<int>(f.align)), mix(f.left), mix(f.right), mix(f.first), mix(f.space_before), mix(f.space_after);
    mix(f.line_spacing), mix(f.line_multiple), mix(static_cast<long long>(f.tabs.size()));
    for (const TabStop& tab : f.tabs) mix(tab.position * 4 + static_cast<int>(tab.kind));
    const CharFormat& m = f.mark;
    mix(m.font), mix(m.half_points), mix(m.bold * 8 + m.italic * 4 + m.underline * 2 + m.strike), mix(m.color);
    mix(m.background), mix(static_cast<int>(m.vertical)), mix(f.page_break_before), mix(f.outline_level);
    // (Formats that differ only in their words are many in a document of many sections.)
    const std::hash<std::string> text;
    mix(static_cast<long long>(text(f.section))), mix(static_cast<long long>(text(f.words)));
    mix(static_cast<long long>(text(m.words))), mix(static_cast<int>(m.background_word));
    return h;
  }
};

class Reader {
 public:
  Reader(std::string_view data, std::size_t max_model_bytes) : data_(data), max_model_bytes_(max_model_bytes) {
    // (A vector of levels that grew would copy the tables read so far: see TableLevel.)
    tables_.reserve(kMaxTableDepth);
  }

  Document Read() {
    states_.push_back(State{});
    while (pos_ < data_.size() && !full_) {
      const char c = data_[pos_];
      if (c == '{') {
        ++pos_;
        Push();
      } else if (c == '}') {
        ++pos_;
        if (depth_ == 0) continue;  // a stray close: nothing to end
        Pop();
        if (depth_ == 0) {  // the end of the document's group
          KeepTrailing();
          break;
        }
      } else if (c == '\\') {
        ++pos_;
        ControlSymbolOrWord();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        ++pos_;
        TextByte(c);
      }
    }
    if (full_) {
      doc_.lost |= kLostEnd;
    } else if (depth_ > 0) {
      doc_.damaged = true;  // cut short: what was read stands
    }
    while (depth_ > 0) Pop(false);
    states_.back().dest = Dest::Text;
    EndSurrogate();
    FlushText();
    // A last paragraph without its mark keeps the format it had at its last text.
    if (!paragraph_.runs.empty()) EndParagraph(0, false);
    EnsureDepth(0);
    EndSectionWords();
    KeepFieldsInUse();
    for (const auto& [word, text] : page_words_) doc_.framing.page += text;
    doc_.framing.page += first_section_.Text();
    return std::move(doc_);
  }

 private:
  State& Top() { return states_.back(); }

  void Push() {
    EndSurrogate();
    FlushText();
    ++depth_;
    // Past the cap a group is read as part of its parent: no deeper state, no stack growth.
    if (depth_ > kMaxGroupDepth) return;
    states_.push_back(Top());
    states_.back().group_start = pos_ - 1;
    skip_fallback_ = 0;
  }

  // `closed`: the group ends with its '}' (not with the data).
  void Pop(bool closed = true) {
    EndSurrogate();
    FlushText();
    if (depth_ > kMaxGroupDepth) {
      --depth_;
      return;
    }
    --depth_;
    const State done = states_.back();
    if (done.dest == Dest::Picture && (states_.size() < 2 || states_[states_.size() - 2].dest != Dest::Picture)) {
      EndPicture();
    }
    if (done.dest == Dest::FontTable) EndFontName();
    if (done.dest == Dest::FieldInstruction && states_[states_.size() - 2].dest != Dest::FieldInstruction) {
      FlushInstructionBytes(done.field_entry);
    }
    if (done.dest == Dest::Kept && states_[states_.size() - 2].dest != Dest::Kept && closed) {
      EndKept(done, data_.substr(done.group_start, pos_ - done.group_start));
    }
    states_.pop_back();
    skip_fallback_ = 0;
  }

  int DocumentCodePage() const { return ansi_code_page_; }

  // Text bytes of `code_page` (the symbol page too) as characters.
  static std::u32string Decode(int code_page, std::string_view bytes) {
    if (code_page != kSymbolCodePage) return codepage::DecodeCodePage(code_page, bytes);
    std::u32string text;
    for (const char b : bytes) text += SymbolToUnicode(static_cast<unsigned char>(b));
    return text;
  }

  // The font of the text in `s` as a font of symbols.
  SymbolFont SymbolFontIn(const State& s) const {
    const auto it = font_symbol_.find(s.font_number >= 0 ? s.font_number : default_font_);
    return it == font_symbol_.end() ? SymbolFont::None : it->second;
  }

  int CodePage() {
    const State& s = Top();
    // Text in no font named is in the default font (\deff), and in its code page.
    const int number = s.font_number >= 0 ? s.font_number : default_font_;
    if (number >= 0) {
      auto it = font_code_page_.find(number);
      if (it != font_code_page_.end() && it->second != 0) return it->second;
    }
    return DocumentCodePage();
  }

  // ---- text ----

  bool TakesText() const {
    const Dest d = states_.back().dest;
    return d == Dest::Text || d == Dest::FontTable || d == Dest::Picture;
  }

  void TextByte(char c) {
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return;
    }
    if (c == '\0') return;  // no text holds one (nor does the writer write it)
    EndSurrogate();
    State& s = Top();
    switch (s.dest) {
      case Dest::Text:
        if (s.hidden) {
          doc_.lost |= kLostHidden;
          return;
        }
        if (code_page_of_bytes_ != CodePage()) FlushText();
        code_page_of_bytes_ = CodePage();
        bytes_ += c;
        // Text without a control word in it comes in as one piece: its bounds are looked at as it
        // grows (a byte is a character at the most).
        if (bytes_.size() % 65536 == 0 && (paragraph_characters_ + bytes_.size() > kMaxParagraphCharacters ||
                                           model_bytes_ + bytes_.size() * sizeof(char32_t) > max_model_bytes_)) {
          full_ = true;
        }
        return;
      case Dest::FontTable:
        if (c == ';') {
          EndFontName();
        } else {
          font_bytes_ += c;
        }
        return;
      case Dest::ColorTable:
        if (c == ';') {
          color_entries_.push_back(color_given_ ? static_cast<int>(doc_.colors.size()) : -1);
          if (color_given_) doc_.colors.push_back(color_);
          CountModelBytes(sizeof(Color) + sizeof(int));
          color_ = {};
          color_given_ = false;
        }
        return;
      case Dest::Picture:
        if (HexValue(c) >= 0) picture_hex_ += c;
        return;
      case Dest::FieldInstruction:
        if (instruction_code_page_ != CodePage()) FlushInstructionBytes(s.field_entry);
        instruction_code_page_ = CodePage();
        instruction_bytes_ += c;
        return;
      default:
        return;
    }
  }

  void AppendCodePoint(char32_t cp) {
    EndSurrogate();
    if (cp == 0) return;  // (\u0)
    State& s = Top();
    if (s.dest != Dest::Text) {
      if (s.dest == Dest::FontTable) {
        FlushFontBytes();
        font_name_ += cp;
      } else if (s.dest == Dest::FieldInstruction && s.field_entry >= 0) {
        FlushInstructionBytes(s.field_entry);
        codepage::AppendUtf8(doc_.fields[static_cast<std::size_t>(s.field_entry)], cp);
        CountModelBytes(2 * 4);
      }
      return;
    }
    if (s.hidden) {
      doc_.lost |= kLostHidden;
      return;
    }
    // Word processors write a character of a font of symbols as U+F000 and its code.
    if (cp >= 0xF020 && cp <= 0xF0FF && SymbolFontIn(s) != SymbolFont::None) {
      cp = SymbolToUnicode(static_cast<unsigned char>(cp - 0xF000));
    }
    FlushText();
    AppendToParagraph(std::u32string(1, cp));
  }

  void FlushText() {
    if (bytes_.empty()) return;
    const std::u32string text = Decode(code_page_of_bytes_, bytes_);
    bytes_.clear();
    AppendToParagraph(text);
  }

  // The character format of text in `s`: in the default font when it names none.
  CharFormat TextFormat(const State& s) const {
    CharFormat f = s.chr;
    if (f.font < 0) f.font = default_font_index();
    return f;
  }

  // The paragraph format of `state` with `mark`, held once for all paragraphs that have it.
  SharedParaFormat ShareParaFormat(State& state, CharFormat mark) {
    mark.field = -1;
    state.para.mark = mark;  // (the state's own mark is not read elsewhere)
    if (**last_format_ != state.para) state.para.tabs = ShareTabs(state.para.tabs);
    return Share(state.para);
  }

  SharedParaFormat Share(const ParaFormat& format) {
    if (**last_format_ == format) return *last_format_;
    std::vector<SharedParaFormat>& equal_hash = para_formats_[ParaFormatHash{}(format)];
    for (const SharedParaFormat& known : equal_hash) {
      if (*known == format) return *(last_format_ = known);
    }
    equal_hash.emplace_back(format);
    CountModelBytes(sizeof(ParaFormat) + 64 + format.section.size() + format.words.size() + format.mark.words.size());
    return *(last_format_ = equal_hash.back());
  }

  // Equal tab lists held once (each paragraph may set the same 64 stops anew).
  TabStops ShareTabs(const TabStops& tabs) {
    if (tabs.empty()) return tabs;
    std::size_t hash = tabs.size();
    for (const TabStop& tab : tabs) {
      hash = hash * 1000003u ^ static_cast<std::size_t>(tab.position * 4 + static_cast<int>(tab.kind));
    }
    std::vector<TabStops>& equal_hash = tab_lists_[hash];
    for (const TabStops& known : equal_hash) {
      if (known == tabs) return known;
    }
    equal_hash.push_back(tabs);
    CountModelBytes(tabs.size() * sizeof(TabStop) + 64);
    return tabs;
  }

  void AppendToParagraph(const std::u32string& text) {
    if (text.empty()) return;
    const CharFormat f = TextFormat(Top());
    // Until its mark, a paragraph has the format in effect at its last text.
    paragraph_.format = ShareParaFormat(Top(), f);
    CountModelBytes(text.size() * sizeof(char32_t));
    paragraph_characters_ += text.size();
    if (paragraph_characters_ > kMaxParagraphCharacters) full_ = true;
    if (!paragraph_.runs.empty() && !paragraph_.runs.back().is_picture && !paragraph_.runs.back().group &&
        paragraph_.runs.back().format == f) {
      paragraph_.runs.back().text += text;
    } else {
      Run run;
      run.text = text;
      run.format = f;
      AddRun(std::move(run));
    }
  }

  // ---- fonts ----

  // Names are bytes of the font's own code page, and \uN.
  void FlushFontBytes() {
    if (font_bytes_.empty()) return;
    const int cp = font_charset_code_page_ ? font_charset_code_page_ : DocumentCodePage();
    font_name_ += codepage::DecodeCodePage(cp, font_bytes_);
    font_bytes_.clear();
  }

  void FlushInstructionBytes(int entry) {
    if (instruction_bytes_.empty()) return;
    const std::u32string text = Decode(instruction_code_page_, instruction_bytes_);
    instruction_bytes_.clear();
    if (entry < 0) return;
    std::string& field = doc_.fields[static_cast<std::size_t>(entry)];
    const std::size_t held = field.size();
    for (const char32_t c : text) codepage::AppendUtf8(field, c);
    CountModelBytes(2 * (field.size() - held));
  }

  // Fields without result text are lost by a save (the document says so). The others are
  // numbered in the order of their results, and a result is one run of consecutive runs in the
  // document's order (paragraphs without runs between do not part it): a field whose result comes
  // in pieces (a second \fldrslt, a result parted by other text) is a field per piece.
  void KeepFieldsInUse() {
    std::vector<bool> used(doc_.fields.size(), false);
    std::vector<std::string> kept;
    int previous = -1;  // the field of the run before, as read
    const auto visit = [&](auto& self, BlockList& blocks) -> void {
      for (Block& block : blocks) {
        for (Run& run : block.paragraph.runs) {
          int& field = run.format.field;
          const int read = field;
          if (read >= 0) {
            if (read != previous) kept.push_back(doc_.fields[static_cast<std::size_t>(read)]);
            used[static_cast<std::size_t>(read)] = true;
            field = static_cast<int>(kept.size()) - 1;
          }
          previous = read;
        }
        for (Table& table : block.table) {
          for (Row& row : table.rows) {
            for (Cell& cell : row.cells) self(self, cell.blocks);
          }
        }
      }
    };
    visit(visit, doc_.blocks);
    if (std::find(used.begin(), used.end(), false) != used.end()) doc_.lost |= kLostFields;
    doc_.fields = std::move(kept);
  }

  void EndFontName() {
    FlushFontBytes();
    if (font_entry_ < 0) {
      font_name_.clear();
      return;
    }
    std::u32string name = font_name_;
    while (!name.empty() && (name.back() == U' ' || name.back() == U';')) name.pop_back();
    while (!name.empty() && name.front() == U' ') name.erase(name.begin());
    std::string utf8;
    for (const char32_t c : name) codepage::AppendUtf8(utf8, c);
    CountModelBytes(utf8.size());
    doc_.fonts[static_cast<std::size_t>(font_entry_)].name = utf8;
    if (const SymbolFont symbol = SymbolFontOf(utf8); symbol != SymbolFont::None) {
      font_symbol_[font_table_number_] = symbol;
      if (symbol == SymbolFont::Symbol) font_code_page_[font_table_number_] = kSymbolCodePage;
    }
    font_entry_ = -1;
    font_name_.clear();
  }

  // ---- paragraphs and tables ----

  // A row's definition as read so far: its cells' right edges (\cellx) and formats, the format of
  // the cell whose \cellx is still to come, and the row's own.
  struct RowDefinition {
    std::vector<int> cellx;
    std::vector<Shared<CellFormat>> cells;
    CellFormat cell;
    RowFormat row;
  };

  struct TableLevel {
    Table table;
    // The cells of the row being read. (A vector of cells cannot grow without copying every cell,
    // as a cell's list of blocks cannot move without a new one for the cell left behind: a row of
    // a million cells was held twice. A deque grows without moving its cells; they go into the
    // row when it ends.)
    std::deque<Cell> cells;
    Cell cell;
    RowDefinition definition;
  };

  int ParagraphDepth() {
    const State& s = Top();
    if (!s.in_table && s.itap == 0) return 0;
    return std::max(1, s.itap);
  }

  BlockList& Container(std::size_t depth) {
    return depth == 0 ? doc_.blocks : tables_[depth - 1].cell.blocks;
  }

  // A cell left open (no \cell before its row or table ends) still ends with a paragraph.
  void CloseOpenCell(TableLevel& level) {
    if (level.cell.blocks.empty()) return;
    if (level.cell.blocks.back().IsTable()) level.cell.blocks.emplace_back(Paragraph{});
    AddCell(level);
  }

  // The cell, and its list of blocks: a deque holds a map and a first node of its own (some 600
  // bytes), whatever few blocks a cell has.
  void AddCell(TableLevel& level) {
    level.cells.push_back(std::move(level.cell));
    level.cell = Cell{};
    CountModelBytes(sizeof(Cell) + 64 + 512);
  }

  void AddRow(TableLevel& level) {
    Row row;
    row.format = ShareRowFormat(level.definition.row);
    row.cells.reserve(level.cells.size());
    // (Each cell left behind goes at once, and its part of the deque with it: the row's vector
    // takes the place they leave, and the row is not held twice.)
    // A cell whose right edge is not right of the one before (a row of more cells than edges, as
    // LibreOffice writes them, or edges out of order) is as wide as the cell before it, an inch
    // for the first.
    int edge = 0, width = 1440;
    while (!level.cells.empty()) {
      Cell& cell = row.cells.emplace_back(std::move(level.cells.front()));
      level.cells.pop_front();
      edge = cell.right_edge = NextCellEdge(cell.right_edge, edge, width);
    }
    const std::size_t held = level.table.rows.capacity();
    level.table.rows.push_back(std::move(row));
    CountModelBytes((level.table.rows.capacity() - held) * sizeof(Row));
  }

  void CloseInnermost() {
    TableLevel level = std::move(tables_.back());
    tables_.pop_back();
    CloseOpenCell(level);
    if (!level.cells.empty()) AddRow(level);
    if (level.table.rows.empty()) return;
    Block block;
    block.table.push_back(std::move(level.table));
    CountModelBytes(sizeof(Block) + 16 + sizeof(Table));
    Container(tables_.size()).push_back(std::move(block));
  }

  void EnsureDepth(std::size_t depth) {
    // Tables nested deeper than the cap are flattened into the deepest cell (their paragraphs go
    // there): the pane's layout time doubles with each level.
    depth = std::min<std::size_t>(depth, kMaxTableDepth);
    while (tables_.size() > depth) CloseInnermost();
    while (tables_.size() < depth) {
      tables_.emplace_back();
      // The cell edges of a row defined before its table's first paragraph.
      if (auto it = pending_definitions_.find(tables_.size()); it != pending_definitions_.end()) {
        tables_.back().definition = std::move(it->second);
        pending_definitions_.erase(it);
      }
    }
  }

  // Ends the paragraph; at its mark (\par, \cell) it takes the format in effect there.
  void EndParagraph(int depth, bool at_mark = true) {
    FlushText();
    EndSectionWords();
    EnsureDepth(static_cast<std::size_t>(depth));
    if (at_mark) paragraph_.format = ShareParaFormat(Top(), TextFormat(Top()));
    if (std::exchange(page_before_, false) && !paragraph_.format->page_break_before) {
      ParaFormat format = *paragraph_.format;
      format.page_break_before = true;
      paragraph_.format = Share(format);
    }
    CountModelBytes(sizeof(Block) + 16);
    Container(tables_.size()).push_back(Block(std::move(paragraph_)));
    paragraph_ = Paragraph{};
    paragraph_characters_ = 0;
  }

  // Counts what the model takes (a run when it is added, with its text, picture or kept group); past
  // its bound the reading ends, at the next turn of its loop.
  void CountModelBytes(std::size_t bytes) {
    model_bytes_ += bytes;
    if (model_bytes_ > max_model_bytes_) full_ = true;
  }

  void EndCell(int depth) {
    FlushText();
    if (static_cast<std::size_t>(depth) > kMaxTableDepth) {
      EndParagraph(depth);  // a cell of a flattened table: a paragraph of the deepest cell
      doc_.lost |= kLostDeepTables;
      return;
    }
    EnsureDepth(static_cast<std::size_t>(depth));
    if (tables_.empty()) return;
    TableLevel& level = tables_.back();
    // The paragraph that \cell ends belongs to the cell, empty or not (after a nested table it is
    // the cell's last paragraph mark).
    EndParagraph(depth);
    const std::size_t index = level.cells.size();
    const RowDefinition& definition = level.definition;
    level.cell.right_edge = index < definition.cellx.size() ? definition.cellx[index] : 0;
    level.cell.format = index < definition.cells.size() ? definition.cells[index] : Shared<CellFormat>();
    AddCell(level);
  }

  void EndRow(int depth) {
    FlushText();
    if (static_cast<std::size_t>(depth) > kMaxTableDepth) {
      if (!paragraph_.runs.empty()) EndParagraph(depth);
      doc_.lost |= kLostDeepTables;
      return;
    }
    EnsureDepth(static_cast<std::size_t>(depth));
    if (tables_.empty()) return;
    TableLevel& level = tables_.back();
    if (!paragraph_.runs.empty()) EndCell(depth);
    CloseOpenCell(level);
    // The row's definition may follow its cells (nested rows always do): its edges count.
    for (std::size_t i = 0; i < level.cells.size() && i < level.definition.cellx.size(); ++i) {
      level.cells[i].right_edge = level.definition.cellx[i];
      level.cells[i].format = level.definition.cells[i];
    }
    AddRow(level);
  }

  // ---- pictures ----

  void EndPicture() {
    std::string bytes = std::move(picture_bin_);
    picture_bin_.clear();
    bytes.reserve(bytes.size() + picture_hex_.size() / 2);
    for (std::size_t i = 0; i + 1 < picture_hex_.size(); i += 2) {
      bytes += static_cast<char>(HexValue(picture_hex_[i]) << 4 | HexValue(picture_hex_[i + 1]));
    }
    picture_hex_.clear();
    if (!picture_kind_ || bytes.empty()) {
      // A picture of a kind this reader does not know (or none at all) is not shown, and a save
      // would lose it.
      if (!bytes.empty() || picture_kind_) doc_.lost |= kLostPictures;
      picture_kind_.reset();
      return;
    }
    picture_.kind = *picture_kind_;
    picture_kind_.reset();
    Picture picture = std::move(picture_);
    picture_ = Picture{};
    picture.data = std::move(bytes);
    const auto scaled = [](long long goal, long long scale) {
      const long long v = goal * (scale > 0 ? scale : 100) / 100;
      return static_cast<int>(std::clamp<long long>(v, 0, 31680 * 20));  // at most 22 feet
    };
    picture.width = scaled(pic_w_goal_, pic_scale_x_);
    picture.height = scaled(pic_h_goal_, pic_scale_y_);
    pic_w_goal_ = pic_h_goal_ = 0;
    pic_scale_x_ = pic_scale_y_ = 100;
    if (picture_in_hidden_) {
      doc_.lost |= kLostHidden;
      return;
    }
    FlushText();
    State& parent = states_[states_.size() - 2];
    Run run;
    run.is_picture = true;
    run.picture = std::move(picture);
    run.format = TextFormat(parent);
    paragraph_.format = ShareParaFormat(parent, run.format);
    AddRun(std::move(run));
  }

  void AddRun(Run run) {
    // A paragraph of many runs grows its vector by doubling it, and holds the old one and the new
    // while it moves them: the bound counts the new one, and a large growth past it is not made.
    std::vector<Run>& runs = paragraph_.runs;
    const std::size_t held = runs.capacity();
    if (runs.size() >= kMaxParagraphRuns ||
        (runs.size() == held && held >= 1024 && model_bytes_ + 2 * held * sizeof(Run) > max_model_bytes_)) {
      full_ = true;
      return;
    }
    CountModelBytes(run.picture.data.size() + (run.group ? sizeof(KeptGroup) + 64 + run.group->rtf.size() : 0) +
                    run.format.words.size());
    runs.push_back(std::move(run));
    CountModelBytes((runs.capacity() - held) * sizeof(Run));
  }

  // ---- control words ----

  void ControlSymbolOrWord() {
    if (pos_ >= data_.size()) return;
    const char c = data_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < data_.size() && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    const std::string_view word = data_.substr(start, pos_ - start);
    bool has_param = false;
    long long param = 0;
    bool negative = false;
    if (pos_ < data_.size() && data_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::size_t digits = 0;
    while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
      if (digits < 10) param = param * 10 + (data_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    has_param = digits > 0;
    if (negative) param = -param;
    param = std::clamp<long long>(param, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    ControlWord(word, has_param, static_cast<int>(param));
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        TextByte(c);
        return;
      case '\'': {
        if (pos_ + 1 < data_.size() && HexValue(data_[pos_]) >= 0 && HexValue(data_[pos_ + 1]) >= 0) {
          const char b = static_cast<char>(HexValue(data_[pos_]) << 4 | HexValue(data_[pos_ + 1]));
          pos_ += 2;
          if (skip_fallback_ > 0) {
            --skip_fallback_;
            return;
          }
          if (Top().dest == Dest::Picture) return;
          TextByte(b);
        }
        return;
      }
      case '~': Special(U'\u00A0'); return;
      case '-': Special(U'\u00AD'); return;
      case '_': Special(U'\u2011'); return;
      case '*': star_ = true; return;
      case '\r':
      case '\n': ControlWord("par", false, 0); return;
      case '\t': Special(U'\t'); return;
      default: return;
    }
  }

  void Special(char32_t cp) {
    skip_fallback_ = 0;
    AppendCodePoint(cp);
  }

  void SetDest(Dest dest) {
    FlushText();
    Top().dest = dest;
  }

  void ControlWord(std::string_view w, bool has_param, int p) {
    if (w != "u") EndSurrogate();
    const bool star = std::exchange(star_, false);
    State& s = Top();
    // In a skipped group only the group structure counts (and \bin's bytes).
    if (s.dest == Dest::Skip || s.dest == Dest::SkipContent || s.dest == Dest::Kept) {
      if (w == "bin" && has_param) SkipBinary(p);
      if (w == "result" && s.dest == Dest::SkipContent) s.dest = Dest::Text;  // an object's picture or text
      return;
    }
    if (s.dest == Dest::Picture) {
      PictureWord(w, has_param, p, star);
      return;
    }
    if (s.dest == Dest::FieldInstruction) {
      if (w == "u" || w == "uc") {
        TextWord(w, has_param, p, star);  // characters of the instruction
      } else if (w == "field") {
        // A field within an instruction: the instruction cannot be kept whole.
        doc_.lost |= kLostFields;
        SetDest(Dest::Skip);
      } else if (star) {
        SetDest(Dest::Skip);
      }
      return;
    }
    if (s.dest == Dest::FontTable) {
      if (w == "u" || w == "uc") {
        TextWord(w, has_param, p, star);  // characters of a font name
        return;
      }
      if (w == "f" && has_param) {
        EndFontName();
        font_entry_ = static_cast<int>(doc_.fonts.size());
        doc_.fonts.push_back(Font{});
        font_index_[p] = font_entry_;
        CountModelBytes(sizeof(Font) + 3 * 48);  // with the nodes of the maps by font number
        font_table_number_ = p;
        font_charset_code_page_ = 0;
        return;
      }
      if (w == "fcharset" && font_entry_ >= 0) {
        doc_.fonts[static_cast<std::size_t>(font_entry_)].charset = p;
        font_charset_code_page_ = codepage::CharsetCodePage(p);
        font_code_page_[font_table_number_] = font_charset_code_page_;
        return;
      }
      if (w == "cpg" && has_param && font_entry_ >= 0 && codepage::IsKnownCodePage(p)) {
        font_charset_code_page_ = p;
        font_code_page_[font_table_number_] = p;
        return;
      }
      static const std::unordered_map<std::string_view, FontClass> kClasses = {
          {"fnil", FontClass::Nil},       {"froman", FontClass::Roman}, {"fswiss", FontClass::Swiss},
          {"fmodern", FontClass::Modern}, {"fscript", FontClass::Script}, {"fdecor", FontClass::Decor},
          {"ftech", FontClass::Tech},     {"fbidi", FontClass::Bidi}};
      if (const auto it = kClasses.find(w); it != kClasses.end() && font_entry_ >= 0) {
        doc_.fonts[static_cast<std::size_t>(font_entry_)].family = it->second;
        return;
      }
      if (star || w == "panose" || w == "falt" || w == "fname" || w == "fontemb" || w == "fontfile") SetDest(Dest::Skip);
      return;
    }
    if (s.dest == Dest::ColorTable) {
      if (w == "red") color_.red = static_cast<std::uint8_t>(std::clamp(p, 0, 255)), color_given_ = true;
      else if (w == "green") color_.green = static_cast<std::uint8_t>(std::clamp(p, 0, 255)), color_given_ = true;
      else if (w == "blue") color_.blue = static_cast<std::uint8_t>(std::clamp(p, 0, 255)), color_given_ = true;
      else if (star) SetDest(Dest::Skip);
      return;
    }
    TextWord(w, has_param, p, star);
  }

  // True when the control word `w` just read is the first of a group (not of the document's).
  bool OpensItsGroup(std::string_view w) const {
    if (depth_ < 2 || depth_ > kMaxGroupDepth) return false;
    const std::size_t start = states_.back().group_start;
    const std::string_view group = data_.substr(start, pos_ - start);
    const auto opens = [&](std::string_view prefix) {
      return group.substr(0, prefix.size()) == prefix && group.substr(prefix.size(), w.size()) == w;
    };
    return opens("{\\") || opens("{\\*\\");
  }

  // The words of a section's format (\sectd and those that follow it), the last of each as it was
  // written: a few dozen at the most, however often a document repeats them.
  struct SectionWords {
    bool reset = false;  // \sectd
    std::vector<std::pair<std::string, std::string>> words;  // word -> as written
    bool changed = false;  // since the paragraph that ends the section was given them

    void Set(std::string_view w, std::string text) {
      changed = true;
      if (w == "sectd") {
        reset = true;
        words.clear();
        return;
      }
      Replace(words, w, std::move(text));
    }
    std::string Text() const {
      std::string text = reset || !words.empty() ? "\\sectd" : "";
      for (const auto& [word, written] : words) text += written;
      return text;
    }
  };

  static void Replace(std::vector<std::pair<std::string, std::string>>& words, std::string_view w, std::string text) {
    const auto it = std::find_if(words.begin(), words.end(), [&](const auto& entry) { return entry.first == w; });
    if (it != words.end()) {
      it->second = std::move(text);
    } else {
      words.emplace_back(std::string(w), std::move(text));
    }
  }

  // The words of the document's format (the page's size and margins, widow control, hyphenation) and
  // of its sections' (the page's size and margins, columns, line numbers, page numbers, the break
  // before): kept as they were written, the last of each. The first section's are the document's; a
  // later one's belong to the paragraph that ends the section before it.
  bool PageWord(std::string_view w, bool has_param, int p) {
    static const std::unordered_set<std::string_view> kDocument = {
        "paperw", "paperh", "margl", "margr", "margt", "margb", "gutter", "landscape", "facingp", "margmirror",
        "gutterprl", "widowctrl", "revisions", "revprop", "revbar", "hyphauto", "hyphcaps", "hyphconsec", "hyphhotz", "deftab",
        "deflang", "deflangfe"};
    static const std::unordered_set<std::string_view> kSection = {
        "sectd", "pgwsxn", "pghsxn", "marglsxn", "margrsxn", "margtsxn", "margbsxn", "guttersxn", "margmirsxn",
        "lndscpsxn", "sbknone", "sbkcol", "sbkpage", "sbkeven", "sbkodd", "cols", "colsx", "colno", "colsr", "colw",
        "linebetcol", "linemod", "linex", "linestarts", "linerestart", "lineppage", "linecont", "titlepg", "headery",
        "footery", "pgnstarts", "pgncont", "pgnrestart", "pgnx", "pgny", "pgndec", "pgnucrm", "pgnlcrm", "pgnucltr",
        "pgnlcltr", "vertalt", "vertalb", "vertalc", "vertalj", "endnhere", "binfsxn", "binsxn", "sectunlocked",
        "rtlsect", "ltrsect", "horzsect", "vertsect", "stextflow", "sectexpand", "sectlinegrid", "sectdefaultcl",
        "sectspecifycl", "sectspecifyl", "sectspecifygen"};
    // (And the numbering of the section's footnotes and endnotes, \sftn... and \saftn....)
    const bool notes = w.starts_with("sftn") || w.starts_with("saftn");
    // The words that stand alone, a number after them being optional.
    static const std::unordered_set<std::string_view> kFlags = {
        "landscape", "facingp", "margmirror", "gutterprl", "widowctrl", "revisions", "hyphauto", "hyphcaps", "margmirsxn",
        "lndscpsxn", "sectd", "sbknone", "sbkcol", "sbkpage", "sbkeven", "sbkodd", "linebetcol", "linerestart",
        "lineppage", "linecont", "titlepg", "pgncont", "pgnrestart", "pgndec", "pgnucrm", "pgnlcrm", "pgnucltr",
        "pgnlcltr", "vertalt", "vertalb", "vertalc", "vertalj", "endnhere", "sectunlocked", "rtlsect", "ltrsect",
        "horzsect", "vertsect", "sectdefaultcl", "sectspecifycl", "sectspecifyl", "sectspecifygen"};
    const bool document = kDocument.count(w) > 0;
    if (!document && !notes && !kSection.count(w)) return false;
    const bool flag = kFlags.count(w) > 0 || (notes && w != "sftnstart" && w != "saftnstart");
    if (!flag && !has_param) return true;
    std::string text = "\\" + std::string(w);
    if (has_param) text += std::to_string(std::clamp(p, w == "sectexpand" ? -31680 : 0, 31680 * 4));
    if (document) {
      Replace(page_words_, w, std::move(text));
    } else if (sections_ == 0) {
      first_section_.Set(w, std::move(text));
    } else if (section_block_) {
      section_.Set(w, std::move(text));
    } else if (w == "sbknone" || w == "sbkcol" || w == "sbkpage" || w == "sbkeven" || w == "sbkodd") {
      // A section the model does not hold (it ended in a table): its break is a page's or none.
      page_before_ = w != "sbknone" && w != "sbkcol";
    }
    return true;
  }

  // The words of the section being read, given to the paragraph that ends the one before it.
  void EndSectionWords() {
    if (!section_block_ || !section_.changed) return;
    section_.changed = false;
    Paragraph& paragraph = doc_.blocks[*section_block_].paragraph;
    ParaFormat format = *paragraph.format;
    format.section = "\\sect" + section_.Text();
    CountModelBytes(format.section.size());
    paragraph.format = Share(format);
  }

  // What follows the document's closing brace (a second document, pasted text): kept as it is
  // unless it holds nothing but line ends, blanks and zero bytes.
  void KeepTrailing() {
    const std::string_view rest = data_.substr(pos_);
    if (rest.find_first_not_of(std::string_view("\r\n\t \0", 5)) == std::string_view::npos) return;
    CountModelBytes(rest.size());
    if (!full_) doc_.framing.trailing = rest;
  }

  // A destination group whose \uN take `uc` bytes of fallback, said inside it (after its word).
  static std::string WithFallbackCount(std::string_view bytes, int uc) {
    std::string kept(bytes);
    if (uc == 1) return kept;
    std::size_t at = kept.find('\\', kept.compare(0, 3, "{\\*") == 0 ? 3 : 1) + 1;
    while (at < kept.size() && std::isalpha(static_cast<unsigned char>(kept[at]))) ++at;
    kept.insert(at, "\\uc" + std::to_string(uc));
    return kept;
  }

  // A group kept as its bytes, ended: the document's information, or a shape (a run that shows
  // its picture: the one it holds, else the one of its fallback).
  void EndKept(const State& done, std::string_view bytes) {
    const State& parent = states_[states_.size() - 2];
    KeptGroup group;
    group.uc = parent.uc;
    if (done.keep == Keep::Info) {
      group.rtf = bytes;
      if (group.uc != 1) group.rtf.insert(std::string_view("{\\info").size(), "\\uc" + std::to_string(group.uc) + " ");
      CountModelBytes(group.rtf.size());
      doc_.framing.info = std::move(group.rtf);
      return;
    }
    if (done.keep == Keep::Header || done.keep == Keep::Document) {
      std::string& to = done.keep == Keep::Header ? doc_.framing.header : doc_.framing.groups;
      CountModelBytes(bytes.size());
      to += WithFallbackCount(bytes, group.uc);
      return;
    }
    if (parent.hidden) {
      doc_.lost |= kLostHidden;
      return;
    }
    // The format before a tracked change belongs to the group it is in, and is written in no other.
    std::string of_format;
    if (done.keep == Keep::OldChar || done.keep == Keep::OldPara) {
      of_format = WithFallbackCount(bytes, std::exchange(group.uc, 1));
      bytes = of_format;
    }
    // (A font the table does not have is the default one, as for text; without one the word names
    // no font: \f-1, which the writer writes as it is.)
    TableIndex<Font> group_fonts(group.fonts);
    TableIndex<Color> group_colors(group.colors);
    group.rtf = RenumberTableWords(bytes, [&](TableWord kind, int number) {
      if (kind == TableWord::Font) {
        auto it = font_index_.find(number);
        if (it == font_index_.end()) it = font_index_.find(default_font_);
        if (it == font_index_.end()) return -1;
        return group_fonts(doc_.fonts[static_cast<std::size_t>(it->second)]);
      }
      const int index = ColorEntry(number);
      return index < 0 ? 0 : group_colors(doc_.colors[static_cast<std::size_t>(index)]) + 1;
    });
    if (done.keep == Keep::OldChar || done.keep == Keep::OldPara) {
      // (The format of the group it is in: the run's or the paragraph's.)
      State& of = states_[states_.size() - 2];
      CountModelBytes(sizeof(KeptGroup) + 64 + group.rtf.size());
      (done.keep == Keep::OldChar ? of.chr.old : of.para.old) = SharedGroup(std::move(group));
      return;
    }
    Run run;
    if (done.keep == Keep::Mark) {
      // (A mark shows nothing: it has no format of its own but the field it stands in.)
      run.group = SharedGroup(std::move(group));
      FlushText();
      run.format.field = parent.chr.field;
      AddRun(std::move(run));
      return;
    }
    run.is_picture = true;
    std::size_t from = bytes.find("{\\sn pib}");
    if (from == std::string_view::npos) from = bytes.find("\\shprslt");
    if (const std::string_view pict = from == std::string_view::npos ? std::string_view() : GroupStartingWith(bytes, "pict", from);
        !pict.empty()) {
      Document inner = Reader("{\\rtf1" + std::string(pict) + "}", kMaxModelBytes).Read();
      if (!inner.blocks.empty() && !inner.blocks.front().paragraph.runs.empty() &&
          inner.blocks.front().paragraph.runs.front().is_picture) {
        run.picture = std::move(inner.blocks.front().paragraph.runs.front().picture);
      }
    }
    // Shown at the shape's size.
    const auto number_after = [&](std::string_view word) -> long long {
      const std::size_t at = bytes.find(word);
      if (at == std::string_view::npos) return 0;
      std::size_t pos = at + word.size();
      const bool negative = pos < bytes.size() && bytes[pos] == '-';
      if (negative) ++pos;
      long long v = 0;
      for (int digits = 0; pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) && digits < 9; ++pos, ++digits) {
        v = v * 10 + (bytes[pos] - '0');
      }
      return negative ? -v : v;
    };
    const long long width = number_after("\\shpright") - number_after("\\shpleft");
    const long long height = number_after("\\shpbottom") - number_after("\\shptop");
    if (width > 0 && height > 0) {
      run.picture.width = static_cast<int>(std::min<long long>(width, 31680 * 20));
      run.picture.height = static_cast<int>(std::min<long long>(height, 31680 * 20));
    }
    run.group = SharedGroup(std::move(group));
    FlushText();
    run.format = TextFormat(parent);
    paragraph_.format = ShareParaFormat(states_[states_.size() - 2], run.format);
    AddRun(std::move(run));
  }

  void SkipBinary(int n) { pos_ += BinaryBytes(n); }

  // The bytes a \binN takes, bounded by those that are there: a count past the end cuts the
  // document short there.
  std::size_t BinaryBytes(int n) {
    const std::size_t wanted = static_cast<std::size_t>(std::max(0, n));
    if (wanted > data_.size() - pos_) doc_.damaged = true;
    return std::min(wanted, data_.size() - pos_);
  }

  void PictureWord(std::string_view w, bool has_param, int p, bool star) {
    const auto kind = [&](PictureKind k) {
      picture_kind_ = k;
      // Only metafiles and bitmaps have a parameter. (A metafile without its mapping mode is taken
      // as MM_ANISOTROPIC, as the writer writes it.)
      const bool takes = k == PictureKind::Wmf || k == PictureKind::PmMetafile || k == PictureKind::Dib ||
                         k == PictureKind::Bitmap;
      picture_.kind_parameter = !takes ? 0 : k == PictureKind::Wmf && (!has_param || p <= 0) ? 8 : std::max(0, p);
    };
    const auto count = [&] { return std::clamp(p, 0, 1 << 20); };
    if (w == "pngblip") kind(PictureKind::Png);
    else if (w == "jpegblip") kind(PictureKind::Jpeg);
    else if (w == "wmetafile") kind(PictureKind::Wmf);
    else if (w == "emfblip") kind(PictureKind::Emf);
    else if (w == "dibitmap") kind(PictureKind::Dib);
    else if (w == "wbitmap") kind(PictureKind::Bitmap);
    else if (w == "macpict") kind(PictureKind::MacPict);
    else if (w == "pmmetafile") kind(PictureKind::PmMetafile);
    else if (w == "picw") picture_.pixel_width = count();
    else if (w == "pich") picture_.pixel_height = count();
    else if (w == "wbmbitspixel") picture_.bits_per_pixel = count();
    else if (w == "wbmplanes") picture_.planes = count();
    else if (w == "wbmwidthbytes") picture_.width_bytes = count();
    else if (w == "picwgoal") pic_w_goal_ = p;
    else if (w == "pichgoal") pic_h_goal_ = p;
    else if (w == "picscalex") pic_scale_x_ = p;
    else if (w == "picscaley") pic_scale_y_ = p;
    else if (w == "bin" && has_param) {
      const std::size_t take = BinaryBytes(p);
      picture_bin_.append(data_.substr(pos_, take));
      pos_ += take;
    } else if (star || w == "picprop" || w == "blipuid") {
      SetDest(Dest::Skip);
    }
  }

  void StartPicture() {
    SetDest(Dest::Picture);
    picture_kind_.reset();
    picture_hex_.clear();
    picture_bin_.clear();
    picture_ = Picture{};
    pic_w_goal_ = pic_h_goal_ = 0;
    pic_scale_x_ = pic_scale_y_ = 100;
    picture_in_hidden_ = Top().hidden;
  }

  void TextWord(std::string_view w, bool has_param, int p, bool star) {
    State& s = Top();
    static const std::unordered_set<std::string_view> kSkipped = {
        "stylesheet", "listtable", "listoverridetable", "rsidtbl",
        "generator",  "xmlnstbl",  "themedata", "colorschememapping", "latentstyles", "datastore", "bkmkstart",
        "bkmkend",    "pgdsctbl",  "filetbl",   "revtbl",      "userprops", "background",  "pnseclvl",
        "nonshppict", "mmathPr",   "docvar",    "wgrffmtfilter", "fchars", "lchars",     "template",
        "xe",         "tc",        "nesttableprops_", "defchp", "defpap",  "pgptbl",      "protusertbl",
        "operator",   "title",     "subject",   "author",      "keywords",  "doccomm",     "company",
        "fldtype",    "objclass",  "objname",   "objdata",     "picprop",
        "private",    "formfield", "datafield", "expandedcolortbl", "listpicture", "panose", "falt",
        "ftnsep",     "ftnsepc",   "ftncn",     "aftnsep",     "aftnsepc",  "aftncn",      "bookmark",
        "nonesttables"};  // (the text of a nested table for readers that have none)
    static const std::unordered_map<std::string_view, Loss> kLost = {
        {"header", kLostHeaders},  {"footer", kLostHeaders},  {"headerl", kLostHeaders},   {"headerr", kLostHeaders},
        {"headerf", kLostHeaders}, {"footerl", kLostHeaders}, {"footerr", kLostHeaders},   {"footerf", kLostHeaders},
        {"footnote", kLostNotes},  {"annotation", kLostNotes}, {"atnid", kLostNotes},      {"atnauthor", kLostNotes},
        {"comment", kLostNotes},   {"object", kLostObjects}};
    if (w == "fonttbl") {
      SetDest(Dest::FontTable);
      return;
    }
    if (w == "colortbl") {
      SetDest(Dest::ColorTable);
      color_entries_.clear();
      return;
    }
    if (w == "pict") {
      StartPicture();
      return;
    }
    if (w == "field") {
      FlushText();
      if (s.chr.field >= 0) {
        // A field within another's result: its result is the outer one's, its instruction lost.
        doc_.lost |= kLostFields;
        s.field_entry = -1;
        return;
      }
      s.field_entry = static_cast<int>(doc_.fields.size());
      doc_.fields.emplace_back();
      CountModelBytes(2 * sizeof(std::string));  // (the fields in use are copied once at the end)
      return;
    }
    if (w == "fldinst") {
      SetDest(s.field_entry >= 0 ? Dest::FieldInstruction : Dest::Skip);
      return;
    }
    if (w == "fldrslt") {
      FlushText();
      if (s.field_entry >= 0 && !doc_.fields[static_cast<std::size_t>(s.field_entry)].empty()) s.chr.field = s.field_entry;
      return;
    }
    if (const auto lost = kLost.find(w); lost != kLost.end()) {
      SetDest(Dest::SkipContent);
      doc_.lost |= lost->second;
      return;
    }
    // Shapes (a picture that is not inline, a text box) and the document's information are kept
    // as the groups they are.
    if ((w == "shp" || w == "shpgrp" || (w == "info" && doc_.framing.info.empty())) && OpensItsGroup(w)) {
      SetDest(Dest::Kept);
      s.keep = w == "info" ? Keep::Info : Keep::Shape;
      return;
    }
    // And so are the authors of tracked changes, the document's variables and user properties
    // (groups of the document's own), and the starts and ends of bookmarks, where they stand in the text.
    if ((w == "revtbl" || w == "docvar" || w == "userprops") && depth_ == 2 && OpensItsGroup(w)) {
      SetDest(Dest::Kept);
      s.keep = w == "revtbl" ? Keep::Header : Keep::Document;
      return;
    }
    if ((w == "bkmkstart" || w == "bkmkend") && OpensItsGroup(w)) {
      SetDest(Dest::Kept);
      s.keep = Keep::Mark;
      return;
    }
    // A tracked change of the format of characters or of a paragraph: their format before it.
    if ((w == "oldcprops" || w == "oldpprops") && OpensItsGroup(w)) {
      SetDest(Dest::Kept);
      s.keep = w == "oldcprops" ? Keep::OldChar : Keep::OldPara;
      return;
    }
    // Those of a section's or a table row's format the model has no place for.
    if (w == "oldsprops" || w == "oldtprops") {
      SetDest(Dest::Skip);
      doc_.lost |= kLostTrackedFormats;
      return;
    }
    if (w == "pn") {
      // Word 6's paragraph numbering: its numbers stay as the \pntext before it, the numbering goes.
      SetDest(Dest::Skip);
      doc_.lost |= kLostLists;
      return;
    }
    if (kSkipped.count(w)) {
      SetDest(Dest::Skip);
      return;
    }
    if (w == "info") {  // a second one
      SetDest(Dest::Skip);
      return;
    }
    if (w == "nesttableprops") {
      s.nested_row = true;
      return;
    }
    if (w == "pntext" || w == "listtext" || w == "shppict" || w == "result") {
      return;  // their text (or pictures, or table properties) is the document's
    }
    if (star) {
      SetDest(Dest::Skip);  // an ignorable destination this reader does not know
      return;
    }
    if (w == "rtf" || w == "ansi") return;
    if (w == "ansicpg" && codepage::IsKnownCodePage(p)) {
      FlushText();
      doc_.framing.code_page = ansi_code_page_ = p;
      return;
    }
    if (w == "mac") { FlushText(); doc_.framing.code_page = ansi_code_page_ = 10000; return; }
    if (w == "pc") { FlushText(); doc_.framing.code_page = ansi_code_page_ = 437; return; }
    if (w == "pca") { FlushText(); doc_.framing.code_page = ansi_code_page_ = 850; return; }
    if (PageWord(w, has_param, p)) return;
    if (w == "uc") {
      s.uc = std::clamp(p, 0, 16);  // a larger count would only swallow text
      return;
    }
    if (w == "u" && has_param) {
      int v = p;
      if (v < 0) v += 65536;
      if (v < 0 || v > 0xFFFF) v = 0xFFFD;
      UnicodeUnit(static_cast<char16_t>(v));
      skip_fallback_ = s.uc;
      return;
    }
    if (w == "bin") {
      SkipBinary(p);
      return;
    }
    FlushIfFormatChanges(w);
    // Characters.
    if (w == "par") { EndParagraph(ParagraphDepth()); return; }
    // A page break starts the next paragraph on a new page, as does a new section unless it says
    // otherwise.
    if (w == "page") {
      if (!paragraph_.runs.empty()) EndParagraph(ParagraphDepth());
      page_before_ = true;
      return;
    }
    if (w == "sect") {
      const int depth = ParagraphDepth();
      EndParagraph(depth);
      ++sections_;
      section_ = SectionWords{};
      if (depth == 0) {
        // The paragraph ends its section, and holds the words of the next one.
        section_block_ = doc_.blocks.size() - 1;
        section_.changed = true;
        EndSectionWords();
      } else {
        // (A section that ends in a table, which no word processor writes: the next starts on a new page.)
        section_block_.reset();
        page_before_ = true;
      }
      return;
    }
    if (w == "outlinelevel") { s.para.outline_level = std::clamp(p, -1, 9); return; }
    if (w == "pagebb") { s.para.page_break_before = !has_param || p != 0; return; }
    // (The author and time of a tracked change of the paragraph's format.)
    if (w == "prauth" || w == "prdate") {
      SetWord(s.para.words, w, false, has_param, p);
      return;
    }
    if (w == "hyphpar" || w == "widctlpar" || w == "nowidctlpar" || w == "keep" || w == "keepn") {
      // (Widow control's two words say one thing: the last stands.)
      if (w == "widctlpar" || w == "nowidctlpar") {
        TakeWord(s.para.words, "widctlpar");
        TakeWord(s.para.words, "nowidctlpar");
      }
      SetWord(s.para.words, w, true, has_param, p);
      return;
    }
    // Lists and styles the model has none of: their formats and bullets are kept as they show.
    if (w == "ls" && p > 0) { doc_.lost |= kLostLists; return; }
    if ((w == "s" && p > 0) || w == "cs") { doc_.lost |= kLostStyles; return; }
    if (w == "line") { AppendCodePoint(U'\u2028'); return; }
    if (w == "tab") { AppendCodePoint(U'\t'); return; }
    if (w == "cell") { EndCell(std::max(1, s.itap)); return; }
    if (w == "nestcell") { EndCell(std::max(2, s.itap)); return; }
    if (w == "row") { EndRow(std::max(1, s.itap)); return; }
    if (w == "nestrow") { EndRow(std::max(2, s.itap)); return; }
    static const std::unordered_map<std::string_view, char32_t> kCharacters = {
        {"emdash", U'\u2014'}, {"endash", U'\u2013'},   {"bullet", U'\u2022'},   {"lquote", U'\u2018'},
        {"rquote", U'\u2019'}, {"ldblquote", U'\u201C'}, {"rdblquote", U'\u201D'}, {"emspace", U'\u2003'},
        {"enspace", U'\u2002'}, {"qmspace", U'\u2005'},  {"zwj", U'\u200D'},     {"zwnj", U'\u200C'},
        {"ltrmark", U'\u200E'}, {"rtlmark", U'\u200F'}, {"zwbo", U'\u200B'},    {"zwnbo", U'\uFEFF'}};
    if (auto it = kCharacters.find(w); it != kCharacters.end()) {
      AppendCodePoint(it->second);
      return;
    }
    // Paragraph formats.
    if (w == "pard") {
      s.para = ParaFormat{};
      s.in_table = false;
      s.itap = 0;
      border_.reset();
      return;
    }
    if (w == "intbl") { s.in_table = true; return; }
    if (w == "itap") { s.itap = std::clamp(p, 0, 64); return; }
    if (w == "ql") { s.para.align = Align::Left; return; }
    if (w == "qr") { s.para.align = Align::Right; return; }
    if (w == "qc") { s.para.align = Align::Center; return; }
    if (w == "qj") { s.para.align = Align::Justify; return; }
    const auto twips = [&] { return std::clamp(p, -31680, 31680); };
    if (w == "li") { s.para.left = twips(); return; }
    if (w == "ri") { s.para.right = twips(); return; }
    if (w == "fi") { s.para.first = twips(); return; }
    if (w == "sb") { s.para.space_before = std::max(0, twips()); return; }
    if (w == "sa") { s.para.space_after = std::max(0, twips()); return; }
    if (w == "sl") { s.para.line_spacing = twips(); return; }
    if (w == "slmult") { s.para.line_multiple = p != 0; return; }
    if (w == "tqr") { s.tab_kind = TabKind::Right; return; }
    if (w == "tqc") { s.tab_kind = TabKind::Center; return; }
    if (w == "tqdec") { s.tab_kind = TabKind::Decimal; return; }
    if (w == "tx" || w == "tb") {
      if (s.para.tabs.size() < kMaxTabStops) s.para.tabs.push_back({std::clamp(p, 0, 31680), s.tab_kind});
      s.tab_kind = TabKind::Left;
      return;
    }
    if (w == "trowd") {
      const std::size_t d = RowDepth();
      if (d <= kMaxTableDepth) EnsureDepthForRowDefinition(d);
      return;
    }
    if (w == "cellx") {
      const std::size_t d = RowDepth();
      if (d > kMaxTableDepth) return;  // the row of a flattened table
      RowDefinition& definition = Definition(d);
      definition.cellx.push_back(std::clamp(p, 0, kMaxCellEdge));
      definition.cells.push_back(ShareCellFormat(std::move(definition.cell)));
      definition.cell = CellFormat{};
      border_.reset();
      CountModelBytes(sizeof(int) + sizeof(Shared<CellFormat>));
      return;
    }
    if (RowDefinitionWord(w, has_param, p)) return;
    // Character formats.
    const bool on = !has_param || p != 0;
    if (w == "plain") {
      const int field = s.chr.field;  // a field's result stays one
      s.chr = CharFormat{};
      s.chr.field = field;
      s.chr.font = default_font_index();
      s.font_number = default_font_;
      s.hidden = false;
      return;
    }
    if (w == "b") { s.chr.bold = on; return; }
    if (w == "i") { s.chr.italic = on; return; }
    if (w == "ul") { s.chr.underline = on; return; }
    if (w == "ulnone") { s.chr.underline = false; return; }
    if (w == "ulw" || w == "uld" || w == "uldb" || w == "ulth" || w == "uldash" || w == "ulwave") { s.chr.underline = on; return; }
    if (w == "strike" || w == "striked") { s.chr.strike = on; return; }
    if (w == "v") { s.hidden = on; return; }
    if (w == "super") { s.chr.vertical = VerticalAlign::Super; return; }
    if (w == "sub") { s.chr.vertical = VerticalAlign::Sub; return; }
    if (w == "nosupersub") { s.chr.vertical = VerticalAlign::Normal; return; }
    if (w == "fs") { s.chr.half_points = std::clamp(has_param ? p : 24, 2, 3276); return; }
    if (w == "f" && has_param) {
      s.font_number = p;
      auto it = font_index_.find(p);
      s.chr.font = it == font_index_.end() ? -1 : it->second;
      return;
    }
    if (w == "deff") { default_font_ = p; return; }
    if (w == "cf") { s.chr.color = ColorEntry(p); return; }
    if (w == "cb" || w == "highlight" || w == "chcbpat") {
      s.chr.background = ColorEntry(p);
      s.chr.background_word = s.chr.background < 0 ? BackgroundWord::Cb
                              : w == "highlight"   ? BackgroundWord::Highlight
                              : w == "chcbpat"     ? BackgroundWord::Chcbpat
                                                   : BackgroundWord::Cb;
      return;
    }
    if (CharacterWord(w, has_param, p)) return;
    // The revisions of paragraphs' numbers, which the model has none of.
    static const std::unordered_set<std::string_view> kNumberRevisions = {
        "pnrauth", "pnrdate", "pnrnot", "pnrxst", "pnrrgb", "pnrnfc", "pnrpnbr", "pnrstart", "pnrstop"};
    if (kNumberRevisions.count(w)) {
      doc_.lost |= kLostTrackedFormats;
      return;
    }
    // The shading of paragraphs and characters, which the model has none of.
    const auto starts = [&](std::string_view prefix) { return w.substr(0, prefix.size()) == prefix; };
    if (((w == "shading" || w == "chshdng") && p > 0) || w == "cbpat" || w == "cfpat" || w == "chcfpat" ||
        (starts("bg") && w.size() > 2) || starts("chbg")) {
      doc_.lost |= kLostBorders;
    }
  }

  int default_font_index() const {
    auto it = font_index_.find(default_font_);
    return it == font_index_.end() ? -1 : it->second;
  }

  // The character words the model keeps as they were written (CharFormat::words): the language,
  // and tracked changes. True for one of them.
  bool CharacterWord(std::string_view w, bool has_param, int p) {
    static const std::unordered_set<std::string_view> kToggles = {"deleted", "revised", "noproof"};
    static const std::unordered_set<std::string_view> kNumbered = {
        "lang", "langfe", "langnp", "langfenp", "revauth", "revauthdel", "revdttm", "revdttmdel", "crauth", "crdate"};
    const bool toggle = kToggles.count(w) > 0;
    if (!toggle && !kNumbered.count(w)) return false;
    SetWord(Top().chr.words, w, toggle, has_param, p);
    return true;
  }

  // Takes the word `w` (with its number) out of `words`, kept as they were written.
  static void TakeWord(std::string& words, std::string_view w) {
    for (std::size_t at = words.find('\\'); at != std::string::npos; at = words.find('\\', at + 1)) {
      std::size_t end = at + 1 + w.size();
      if (words.compare(at + 1, w.size(), w) != 0 || (end < words.size() && std::isalpha(static_cast<unsigned char>(words[end])))) {
        continue;
      }
      while (end < words.size() && words[end] != '\\') ++end;
      words.erase(at, end - at);
      return;
    }
  }

  // Gives `words` the word `w` as written, in place of its value before. A `toggle` of 0 is only
  // taken out (\deleted0 and \keepn0 are as good as no word), but for \hyphpar0, which turns the
  // document's hyphenation off.
  static void SetWord(std::string& words, std::string_view w, bool toggle, bool has_param, int p) {
    TakeWord(words, w);
    if (toggle ? has_param && p == 0 && w != "hyphpar" : !has_param) return;
    if (words.size() < 1024) {  // (a run or paragraph has a few of them: more are none of a word processor's)
      words += '\\';
      words += w;
      if (has_param) words += std::to_string(p);
    }
  }

  // Text before a change of font must be decoded in its own font's code page (and text before a
  // change of format has the format before it).
  void FlushIfFormatChanges(std::string_view w) {
    static const std::unordered_set<std::string_view> kWords = {
        "f", "plain", "b", "i", "ul", "fs", "cf", "cb", "v", "strike", "super", "sub", "nosupersub", "ulnone",
        "highlight", "chcbpat", "pard", "intbl", "itap", "lang", "langfe", "langnp", "langfenp", "noproof", "deleted",
        "revised", "revauth", "revauthdel", "revdttm", "revdttmdel", "crauth", "crdate"};
    if (kWords.count(w)) FlushText();
  }

  void EnsureDepthForRowDefinition(std::size_t d) {
    // A row definition opens its table when no paragraph has yet; its cell edges start afresh.
    FlushText();
    Definition(d) = RowDefinition{};
    border_.reset();
  }

  // The table depth the words of a row's definition are of: a nested row's are in \nesttableprops
  // (Word repeats the outer row's after a nested table, where the paragraph's depth is the inner one's).
  std::size_t RowDepth() const {
    const State& s = states_.back();
    return s.nested_row ? static_cast<std::size_t>(std::max(2, s.itap)) : 1;
  }

  // The definition of the next row at table depth `d` (at most kMaxTableDepth): of its table, or
  // of one whose first paragraph is still to come.
  RowDefinition& Definition(std::size_t d) { return d <= tables_.size() ? tables_[d - 1].definition : pending_definitions_[d]; }

  // The words of a row's definition besides \trowd and \cellx: of the row, of the cell whose
  // \cellx comes next, of a border of either. The model holds the borders, the gap and the colours
  // they name; it keeps the others as they were written. False for a word of none of them.
  bool RowDefinitionWord(std::string_view w, bool has_param, int p) {
    const auto starts = [&](std::string_view prefix) { return w.substr(0, prefix.size()) == prefix; };
    // (\trackmoves, \truncex... are the document's.)
    const bool row_word = (starts("tr") && !starts("track") && !starts("trunc")) || starts("tbl") || starts("tpos") ||
                          starts("tph") || starts("tpv") || starts("tdfrmtxt") || w == "tabsnoovrlp" || w == "irow" ||
                          w == "irowband" || w == "lastrow" || w == "ltrrow" || w == "rtlrow" || w == "ts";
    const bool cell_word = starts("cl");
    // The sides of a paragraph's, a character's and the page's borders, whose words the model has none of.
    if (w == "brdrt" || w == "brdrb" || w == "brdrl" || w == "brdrr" || w == "brdrbtw" || w == "brdrbar" ||
        w == "box" || w == "chbrdr" || starts("pgbrdr")) {
      border_.reset();
      other_border_ = true;
      return true;
    }
    const bool border_word = starts("brdr") || w == "brsp";
    if (!row_word && !cell_word && !border_word) return false;
    const std::size_t d = RowDepth();
    if (d > kMaxTableDepth) return true;  // of a flattened table
    RowDefinition& definition = Definition(d);
    const std::string as_written = "\\" + std::string(w) + (has_param ? std::to_string(p) : std::string());
    CountModelBytes(as_written.size());
    if (border_word) {
      if (!border_) {
        // A border of something else: lost once it is of a kind that shows ("\brdrt\brdrs"; not
        // "\brdrt\brdrnone", nor Word's "\pgbrdrhead", which says where page borders would run).
        const bool shows = w != "brdrw" && w != "brdrcf" && w != "brsp" && w != "brdrnone" && w != "brdrnil" &&
                           w != "brdrtbl";
        if (other_border_ && shows) doc_.lost |= kLostBorders;
        return true;
      }
      std::optional<Border>& side = border_->row ? definition.row.borders[border_->side] : definition.cell.borders[border_->side];
      if (!side) side = Border{};
      if (w == "brdrw") {
        side->width = std::clamp(p, 0, 31680);
      } else if (w == "brdrcf") {
        const int index = ColorEntry(p);
        side->color = index < 0 ? std::nullopt : std::optional<Color>(doc_.colors[static_cast<std::size_t>(index)]);
      } else if (w == "brsp") {
        side->space = std::clamp(p, 0, 31680);
      } else {
        side->kind = as_written.substr(1);
      }
      return true;
    }
    const auto color_word = [&](std::vector<ColorWord>& colors) {
      const int index = ColorEntry(p);
      std::erase_if(colors, [&](const ColorWord& c) { return c.word == w; });
      if (index >= 0) colors.push_back({std::string(w), doc_.colors[static_cast<std::size_t>(index)]});
    };
    if (cell_word) {
      static constexpr std::string_view kSides[] = {"clbrdrt", "clbrdrl", "clbrdrb", "clbrdrr", "cldglu", "cldgll"};
      if (const auto* side = std::find(std::begin(kSides), std::end(kSides), w); side != std::end(kSides)) {
        border_ = BorderOf{false, static_cast<std::size_t>(side - std::begin(kSides))};
        other_border_ = false;
        definition.cell.borders[border_->side] = Border{};
      } else if (w == "clcbpat" || w == "clcfpat") {
        color_word(definition.cell.colors);
      } else {
        definition.cell.words += as_written;
      }
      return true;
    }
    static constexpr std::string_view kSides[] = {"trbrdrt", "trbrdrl", "trbrdrb", "trbrdrr", "trbrdrh", "trbrdrv"};
    if (const auto* side = std::find(std::begin(kSides), std::end(kSides), w); side != std::end(kSides)) {
      border_ = BorderOf{true, static_cast<std::size_t>(side - std::begin(kSides))};
      other_border_ = false;
      definition.row.borders[border_->side] = Border{};
    } else if (w == "trgaph") {
      definition.row.gap = std::clamp(p, -31680, 31680);
    } else if (w == "trcbpat" || w == "trcfpat") {
      color_word(definition.row.colors);
    } else {
      definition.row.words += as_written;
    }
    return true;
  }

  // Equal cell formats held once (the cells of a column mostly have one), among the last few made.
  Shared<CellFormat> ShareCellFormat(CellFormat format) {
    if (format == CellFormat{}) return {};
    for (const Shared<CellFormat>& known : cell_formats_) {
      if (*known == format) return known;
    }
    CountModelBytes(sizeof(CellFormat) + format.words.size() + format.colors.size() * sizeof(ColorWord) + 64);
    if (cell_formats_.size() == 16) cell_formats_.pop_front();
    cell_formats_.emplace_back(std::move(format));
    return cell_formats_.back();
  }

  Shared<RowFormat> ShareRowFormat(const RowFormat& format) {
    if (*row_format_ == format) return row_format_;
    CountModelBytes(sizeof(RowFormat) + format.words.size() + format.colors.size() * sizeof(ColorWord) + 64);
    row_format_ = Shared<RowFormat>(format);
    return row_format_;
  }

  int ColorEntry(int p) {
    if (p < 0 || static_cast<std::size_t>(p) >= color_entries_.size()) return -1;
    return color_entries_[static_cast<std::size_t>(p)];
  }

  // A surrogate pair stands for one character when its halves stand together: the low half's \uN
  // right after the high half's (and its fallback). A half alone is U+FFFD.
  void UnicodeUnit(char16_t unit) {
    if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high_) {
      const char32_t cp = 0x10000 + ((char32_t{pending_high_} - 0xD800) << 10) + (unit - 0xDC00);
      pending_high_ = 0;
      AppendCodePoint(cp);
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      EndSurrogate();
      pending_high_ = unit;
    } else {
      AppendCodePoint(unit >= 0xDC00 && unit <= 0xDFFF ? U'\uFFFD' : char32_t{unit});
    }
  }

  // A high half that nothing paired is U+FFFD, where it stood.
  void EndSurrogate() {
    if (!pending_high_) return;
    pending_high_ = 0;
    AppendCodePoint(U'\uFFFD');
  }

  std::string_view data_;
  std::size_t max_model_bytes_;
  std::size_t model_bytes_ = 0;
  bool full_ = false;  // the model reached its bound: the reading ends
  std::size_t paragraph_characters_ = 0;
  std::size_t pos_ = 0;
  std::vector<State> states_;
  int depth_ = 0;
  Document doc_;
  Paragraph paragraph_;
  std::vector<TableLevel> tables_;
  std::map<std::size_t, RowDefinition> pending_definitions_;  // depth -> of a table not open yet
  // The border the next border words are of: a side of the row's or of the next cell's.
  struct BorderOf {
    bool row = false;
    std::size_t side = 0;
  };
  std::optional<BorderOf> border_;
  bool other_border_ = false;  // the border words that follow are of a paragraph, a character or the page
  std::deque<Shared<CellFormat>> cell_formats_;  // the last made
  Shared<RowFormat> row_format_;
  bool star_ = false;
  int skip_fallback_ = 0;
  char16_t pending_high_ = 0;

  int ansi_code_page_ = 1252;
  std::string bytes_;
  int code_page_of_bytes_ = 1252;

  std::unordered_map<int, int> font_index_;      // \fN -> index into fonts
  std::unordered_map<int, int> font_code_page_;  // \fN -> code page (0: the document's)
  std::unordered_map<int, SymbolFont> font_symbol_;  // \fN -> which font of symbols it is
  int default_font_ = -1;  // \deff
  int font_entry_ = -1;
  int font_table_number_ = 0;
  int font_charset_code_page_ = 0;
  std::string font_bytes_;
  std::u32string font_name_;

  std::vector<int> color_entries_;  // entry -> index into colors, -1 automatic
  Color color_;
  bool color_given_ = false;

  std::optional<PictureKind> picture_kind_;
  Picture picture_;  // the words of the picture being read
  std::string picture_hex_, picture_bin_;
  int pic_w_goal_ = 0, pic_h_goal_ = 0, pic_scale_x_ = 100, pic_scale_y_ = 100;
  bool picture_in_hidden_ = false;

  std::vector<std::pair<std::string, std::string>> page_words_;  // word -> as written
  SectionWords first_section_, section_;  // the first section's words; the words of the one being read
  std::optional<std::size_t> section_block_;  // the paragraph (in Document::blocks) that ended the section before it
  int sections_ = 0;          // the \sect read so far
  bool page_before_ = false;  // the next paragraph starts on a new page

  std::string instruction_bytes_;  // of the field instruction being read, in its code page
  int instruction_code_page_ = 1252;

  std::unordered_map<std::size_t, std::vector<TabStops>> tab_lists_;  // by hash
  // The paragraph formats met so far, by hash; the one given last.
  std::unordered_map<std::size_t, std::vector<SharedParaFormat>> para_formats_;
  std::optional<SharedParaFormat> last_format_ = SharedParaFormat();
};

}  // namespace

bool LooksLikeRtf(std::string_view data) { return data.substr(0, 5) == "{\\rtf"; }

Document ReadRtf(std::string_view data, std::size_t max_model_bytes) { return Reader(data, max_model_bytes).Read(); }

}  // namespace kavelin::rtf

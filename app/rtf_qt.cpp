#include "app/rtf_qt.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/rtf/rtf_symbol.h"
#include "platform/codepage.h"
#include "app/picture_load.h"
#include "platform/qt/picture_classes.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/picture_classes.h"

// A kept group rides in the property of its image.
Q_DECLARE_METATYPE(kavelin::rtf::SharedGroup)

namespace kavelin {
// The rows of a table as the model gave them, without their cells' blocks (their formats, their
// cells' edges and formats): what a table keeps for a save in a property of its format.
struct TableRowsOfModel {
  std::shared_ptr<const std::vector<rtf::Row>> rows;
  bool operator==(const TableRowsOfModel& other) const { return rows == other.rows; }
};
}  // namespace kavelin
Q_DECLARE_METATYPE(kavelin::TableRowsOfModel)

namespace kavelin {
namespace {

// At the screen's 96 pixels an inch, a pixel is 15 twips.
constexpr double kTwipsPerPixel = 15.0;
// The properties an image keeps its picture's bytes and words in, and a field's text its field.
constexpr int kPictureBytes = QTextFormat::UserProperty + 1;
constexpr int kPictureWords = QTextFormat::UserProperty + 2;  // kind, parameter, goal, \picw \pich, bitmap words
constexpr int kFieldId = QTextFormat::UserProperty + 3;       // one number per field of the document
constexpr int kFieldInstruction = QTextFormat::UserProperty + 4;
// The font's \fcharset and generic class, for a save; and a kept group (a shape) an image shows.
constexpr int kFontCharset = QTextFormat::UserProperty + 5;
constexpr int kFontClass = QTextFormat::UserProperty + 6;
constexpr int kKeptGroup = QTextFormat::UserProperty + 7;
// The font's name, which a save writes: the pane shows it in an installed family, not always of
// that name (Symbol's text, Unicode in the model, in one that has its signs).
constexpr int kFontName = QTextFormat::UserProperty + 8;
// The table's rows as the model gave them (TableRowsOfModel).
constexpr int kTableRows = QTextFormat::UserProperty + 9;
// A cell's format is the character format of its first paragraph's mark, and its shading that
// format's background: a shaded cell's says so, with the mark's own background (if any) beside it.
constexpr int kCellShading = QTextFormat::UserProperty + 10;
constexpr int kMarkBackground = QTextFormat::UserProperty + 11;
// A character's words kept as they were written (its language, tracked changes), the word its
// background was given by, and what the pane adds to show a tracked change (kShownStrike: a deletion
// struck through, kShownUnderline: an insertion underlined), which a save leaves out.
constexpr int kCharWords = QTextFormat::UserProperty + 12;
constexpr int kBackgroundWord = QTextFormat::UserProperty + 13;
constexpr int kRevisionShown = QTextFormat::UserProperty + 14;
constexpr int kShownStrike = 1, kShownUnderline = 2;
// The words a paragraph that ends its section holds (rtf::ParaFormat::section), and a number of
// each such paragraph: Qt gives a paragraph that Return splits off the format of the one it came
// from, and of paragraphs of one number only the last ends the section.
constexpr int kSection = QTextFormat::UserProperty + 15;
constexpr int kSectionId = QTextFormat::UserProperty + 16;
// A paragraph's words kept as they were written (rtf::ParaFormat::words).
constexpr int kParaWords = QTextFormat::UserProperty + 17;
// The format of characters and of a paragraph before a tracked change of it (rtf::CharFormat::old,
// rtf::ParaFormat::old), in a character format and a block format.
constexpr int kOldCharFormat = QTextFormat::UserProperty + 18;
constexpr int kOldParaFormat = QTextFormat::UserProperty + 19;
// What the pane shows of a mark (a bookmark's start or end): a character of no width, its group in
// the format's kKeptGroup.
constexpr char16_t kMarkCharacter = u'\u2060';
// Qt lays out a paragraph whole, in time that grows faster than its length and its number of
// formats (one of 100,000 characters in 50,000 runs held the window for 16 s; 10 MB of one word
// for minutes): a longer paragraph goes into the pane as several, each after the first marked by
// this user state, and a save joins them again. (Qt gives a paragraph that Return splits off a
// state of its own, so a paragraph the user makes is not joined.)
constexpr int kContinuesParagraph = 0x52544601;
constexpr std::size_t kCharactersPerPiece = 4096;
constexpr int kRunsPerPiece = 256;
// Qt puts a table after the paragraph the cursor is in, which stays, empty: where the model has
// no paragraph there (a table first in the document or a cell, or right after another), that
// paragraph is marked with this user state, and a save leaves it out while it is still empty.
constexpr int kOnlyBeforeTable = 0x52544602;
// The resource of pictures that are not drawn.
const QUrl kPlaceholder(QStringLiteral("rtfpicture:placeholder"));

// What stands in for a font that is not installed: the generic family of its class (fontconfig's
// substitution takes the style hint).
QFont::StyleHint StyleHint(rtf::FontClass family) {
  switch (family) {
    case rtf::FontClass::Roman: return QFont::Serif;
    case rtf::FontClass::Swiss: return QFont::SansSerif;
    case rtf::FontClass::Modern: return QFont::TypeWriter;
    case rtf::FontClass::Script: return QFont::Cursive;
    case rtf::FontClass::Decor: return QFont::Decorative;
    default: return QFont::AnyStyle;
  }
}

// The generic family fontconfig stands in for a font of that class with (its default for the others).
const char* GenericFamily(rtf::FontClass family) {
  switch (family) {
    case rtf::FontClass::Roman: return "serif";
    case rtf::FontClass::Modern: return "monospace";
    case rtf::FontClass::Script: return "cursive";
    case rtf::FontClass::Decor: return "fantasy";
    default: return "sans-serif";
  }
}

QString ToQString(const std::u32string& text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

quint64 Area(QSize size) { return static_cast<quint64>(size.width()) * static_cast<quint64>(size.height()); }

// The address a HYPERLINK instruction names: its first argument, quoted or not; "#name" for a
// place in the document (\l).
QString HyperlinkTarget(const QString& instruction) {
  const QStringList words = instruction.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty() || words.front().compare(QLatin1String("HYPERLINK"), Qt::CaseInsensitive) != 0) return {};
  QString rest = instruction.mid(instruction.indexOf(words.front()) + words.front().size()).trimmed();
  QString prefix;
  if (rest.startsWith(QLatin1String("\\l "))) {
    prefix = QStringLiteral("#");
    rest = rest.mid(3).trimmed();
  }
  if (rest.startsWith(QLatin1Char('"'))) {
    const qsizetype end = rest.indexOf(QLatin1Char('"'), 1);
    return prefix + rest.mid(1, end < 0 ? -1 : end - 1);
  }
  return prefix + rest.section(QLatin1Char(' '), 0, 0);
}

// A placeholder for pictures that are not drawn: a grey frame with a cross, drawn to any size.
QImage PlaceholderImage() {
  QImage image(32, 32, QImage::Format_RGB32);
  image.fill(QColor(235, 235, 235));
  QPainter painter(&image);
  painter.setPen(QColor(150, 150, 150));
  painter.drawRect(0, 0, 31, 31);
  painter.drawLine(0, 0, 31, 31);
  painter.drawLine(0, 31, 31, 0);
  return image;
}

// What a block costs the pane, as kMaxShownLines and kMaxShownCells count it: its height in lines
// (a paragraph's characters at 80 a line, a picture's height at 20 pixels a line, a row as high as
// its highest cell), and the cells of its tables with the lines of text in them.
struct Cost {
  qint64 lines = 0;
  qint64 cells = 0;
};

Cost CostOf(const rtf::Row& row);

Cost CostOf(const rtf::Block& block) {
  Cost cost;
  for (const rtf::Table& table : block.table) {
    for (const rtf::Row& row : table.rows) {
      const Cost r = CostOf(row);
      cost.lines += r.lines;
      cost.cells += r.cells;
    }
  }
  if (block.IsTable()) return cost;
  std::size_t characters = 0;
  for (const rtf::Run& run : block.paragraph.runs) {
    characters += run.group && !run.is_picture ? 1 : run.text.size();  // (a mark is one character in the pane)
    if (run.is_picture) cost.lines += run.picture.height / 15 / 20;
  }
  cost.lines += 1 + static_cast<qint64>(characters / 80);
  return cost;
}

Cost CostOf(const rtf::Row& row) {
  Cost cost;
  for (const rtf::Cell& cell : row.cells) {
    qint64 lines = 0;
    ++cost.cells;
    for (const rtf::Block& block : cell.blocks) {
      const Cost b = CostOf(block);
      lines += b.lines;
      cost.cells += block.IsTable() ? b.cells : b.lines;
    }
    cost.lines = std::max(cost.lines, lines);
  }
  return cost;
}

// A place in a document's blocks: a block, and in a table the row (0: the block's start).
struct Place {
  std::size_t block = 0;
  std::size_t row = 0;
};

// A table row that the pane cannot take at all (what it costs alone is over the bound): a part of
// its own, withheld from the pane.
bool TooLarge(const Cost& cost) { return cost.cells > kMaxShownCells; }

// The cells of a row, those of its tables included.
qint64 CellsOf(const rtf::Row& row) {
  qint64 cells = 0;
  for (const rtf::Cell& cell : row.cells) {
    ++cells;
    for (const rtf::Block& block : cell.blocks) {
      for (const rtf::Table& table : block.table) {
        for (const rtf::Row& inner : table.rows) cells += CellsOf(inner);
      }
    }
  }
  return cells;
}

// Where the part of `blocks` that starts at `from` ends: as many blocks, and rows of a table, as
// the bounds take, one at the least; a row too large for the pane alone.
Place PartEnd(const rtf::BlockList& blocks, Place from) {
  qint64 lines = kMaxShownLines, cells = kMaxShownCells;
  const auto left = [&] { return lines > 0 && cells > 0; };
  const auto spend = [&](const Cost& cost) {
    lines -= cost.lines;
    cells -= cost.cells;
  };
  Place at = from;
  while (at.block < blocks.size() && left()) {
    const rtf::Block& block = blocks[at.block];
    if (!block.IsTable()) {
      spend(CostOf(block));
      ++at.block;
      continue;
    }
    const std::vector<rtf::Row>& rows = block.table.front().rows;
    const std::size_t entered = at.row;
    while (at.row < rows.size() && (at.row == entered || left())) {
      const Cost cost = CostOf(rows[at.row]);
      if (TooLarge(cost)) {
        // The part ends before it, or right after it when it begins the part.
        if (at.block != from.block || at.row != from.row) return at;
        ++at.row;
        lines = cells = 0;
        break;
      }
      spend(cost);
      ++at.row;
    }
    if (at.row < rows.size()) return at;
    ++at.block;
    at.row = 0;
  }
  return at;
}

// A border as the pane draws it: none (width 0) for a border of no kind, of the kind "none", or
// of the kind that leaves it to the table's style (\brdrtbl, \brdrnil).
struct ShownBorder {
  qreal width = 0;  // pixels
  QTextFrameFormat::BorderStyle style = QTextFrameFormat::BorderStyle_Solid;
  QColor color = Qt::black;  // (automatic: black)
};

ShownBorder Shown(const std::optional<rtf::Border>& border) {
  if (!border) return {};
  const std::string& kind = border->kind;
  if (kind.empty() || kind == "brdrnone" || kind == "brdrnil" || kind == "brdrtbl") return {};
  // (A border of no width given is a hairline.)
  qreal width = std::max<qreal>(1, border->width / kTwipsPerPixel);
  ShownBorder shown;
  using Style = QTextFrameFormat::BorderStyle;
  if (kind == "brdrdb" || kind == "brdrtriple") {
    shown.style = Style::BorderStyle_Double;
    width = std::max<qreal>(3, 3 * width);  // (the lines and the space between them)
  } else if (kind == "brdrth") {
    width *= 2;
  } else if (kind == "brdrdot") {
    shown.style = Style::BorderStyle_Dotted;
  } else if (kind == "brdrdashd") {
    shown.style = Style::BorderStyle_DotDash;
  } else if (kind == "brdrdashdd") {
    shown.style = Style::BorderStyle_DotDotDash;
  } else if (kind.starts_with("brdrdash")) {
    shown.style = Style::BorderStyle_Dashed;
  } else if (kind == "brdrinset") {
    shown.style = Style::BorderStyle_Inset;
  } else if (kind == "brdroutset") {
    shown.style = Style::BorderStyle_Outset;
  } else if (kind == "brdrengrave") {
    shown.style = Style::BorderStyle_Groove;
  } else if (kind == "brdremboss") {
    shown.style = Style::BorderStyle_Ridge;
  }
  shown.width = width;
  if (border->color) shown.color = QColor(border->color->red, border->color->green, border->color->blue);
  return shown;
}

// Where two cells meet, the border drawn is the stronger of theirs, as LibreOffice draws it (and
// CSS's collapsed borders): the wider, and of two as wide the one of the bolder style. True when
// `a` is stronger than `b`.
bool Stronger(const ShownBorder& a, const ShownBorder& b) {
  if (a.width != b.width) return a.width > b.width;
  const auto rank = [](QTextFrameFormat::BorderStyle style) {
    using Style = QTextFrameFormat::BorderStyle;
    switch (style) {
      case Style::BorderStyle_Double: return 8;
      case Style::BorderStyle_Solid: return 7;
      case Style::BorderStyle_Dashed: return 6;
      case Style::BorderStyle_DotDash: return 5;
      case Style::BorderStyle_DotDotDash: return 4;
      case Style::BorderStyle_Dotted: return 3;
      case Style::BorderStyle_Ridge: return 2;
      case Style::BorderStyle_Outset: return 1;
      default: return 0;  // groove, inset
    }
  };
  return rank(a.style) > rank(b.style);
}

class Filler {
 public:
  Filler(rtf::Document& model, QTextDocument& document, const std::function<bool()>& stop)
      : model_(model), document_(document), stop_(stop), font_formats_(model.fonts.size()) {}

  rtf::Document Fill(FillOutcome* outcome) {
    document_.clear();
    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    bool fresh = true;  // the cursor's block is still empty and unformatted
    const Place end = PartEnd(model_.blocks, {});
    const rtf::Row* withheld = nullptr;
    if (!model_.blocks.empty() && model_.blocks.front().IsTable()) {
      const rtf::Row& row = model_.blocks.front().table.front().rows.front();
      if (TooLarge(CostOf(row))) withheld = &row;
    }
    if (withheld) {
      cursor.insertText(QStringLiteral("A table row of %1 cells is here, more than the pane can lay out: it is kept "
                                       "as it is, and a save writes it.")
                            .arg(CellsOf(*withheld)));
    } else {
      Blocks(model_.blocks, cursor, fresh, end);
    }
    cursor.endEditBlock();
    if (outcome) outcome->withheld = withheld != nullptr;
    // The model parted at the end of what is shown, its blocks moved (a long document's rest is
    // not copied: it is erased from the front of its deque).
    rtf::Document part;
    part.fonts = std::move(model_.fonts);
    part.colors = std::move(model_.colors);
    part.fields = std::move(model_.fields);
    const auto first = model_.blocks.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(end.block, model_.blocks.size()));
    part.blocks.assign(std::make_move_iterator(first), std::make_move_iterator(last));
    model_.blocks.erase(first, last);
    if (end.row > 0) {  // the first rows of a table
      std::vector<rtf::Row>& rows = model_.blocks.front().table.front().rows;
      rtf::Block head;
      const auto split = rows.begin() + static_cast<std::ptrdiff_t>(end.row);
      head.table.emplace_back().rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(split));
      rows.erase(rows.begin(), split);
      part.blocks.push_back(std::move(head));
    }
    if (outcome) rtf::MoveBlocks(outcome->shown, part);
    rtf::Document rest;
    rest.fonts = std::move(part.fonts);
    rest.colors = std::move(part.colors);
    rest.fields = std::move(part.fields);
    rest.blocks = std::move(model_.blocks);
    return rest;
  }

 private:
  QTextCharFormat CharFormat(const rtf::CharFormat& f) {
    QTextCharFormat c;
    if (f.font >= 0 && static_cast<std::size_t>(f.font) < font_formats_.size()) c = FontFormat(f.font);
    c.setFontPointSize(f.half_points / 2.0);
    if (f.bold) c.setFontWeight(QFont::Bold);
    if (f.italic) c.setFontItalic(true);
    if (f.underline) c.setFontUnderline(true);
    if (f.strike) c.setFontStrikeOut(true);
    const auto color = [&](int index) {
      const rtf::Color& k = model_.colors[static_cast<std::size_t>(index)];
      return QColor(k.red, k.green, k.blue);
    };
    if (f.color >= 0 && static_cast<std::size_t>(f.color) < model_.colors.size()) c.setForeground(color(f.color));
    if (f.background >= 0 && static_cast<std::size_t>(f.background) < model_.colors.size()) {
      c.setBackground(color(f.background));
    }
    if (f.vertical == rtf::VerticalAlign::Super) c.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (f.vertical == rtf::VerticalAlign::Sub) c.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (f.background >= 0 && f.background_word != rtf::BackgroundWord::Cb) {
      c.setProperty(kBackgroundWord, static_cast<int>(f.background_word));
    }
    if (!f.words.empty()) {
      c.setProperty(kCharWords, QString::fromStdString(f.words));
      // A tracked change shows as word processors show it: text deleted struck through, text
      // inserted underlined.
      int shown = 0;
      if (!f.strike && rtf::HasWord(f.words, "deleted")) {
        c.setFontStrikeOut(true);
        shown |= kShownStrike;
      }
      if (!f.underline && rtf::HasWord(f.words, "revised")) {
        c.setFontUnderline(true);
        shown |= kShownUnderline;
      }
      if (shown) c.setProperty(kRevisionShown, shown);
    }
    if (f.old) c.setProperty(kOldCharFormat, QVariant::fromValue(f.old));
    if (f.field >= 0 && static_cast<std::size_t>(f.field) < model_.fields.size()) {
      const QString instruction = QString::fromStdString(model_.fields[static_cast<std::size_t>(f.field)]);
      c.setProperty(kFieldId, f.field);
      c.setProperty(kFieldInstruction, instruction);
      if (const QString target = HyperlinkTarget(instruction); !target.isEmpty()) {
        c.setAnchor(true);
        c.setAnchorHref(target);
      }
    }
    return c;
  }

  // The font's part of a character format, made once for each font of the model.
  const QTextCharFormat& FontFormat(int index) {
    std::optional<QTextCharFormat>& made = font_formats_[static_cast<std::size_t>(index)];
    if (made) return *made;
    const rtf::Font& font = model_.fonts[static_cast<std::size_t>(index)];
    const QString name = QString::fromStdString(font.name);
    QTextCharFormat& c = made.emplace();
    // (Symbol's text is Unicode in the model, which the installed symbol fonts do not draw: it shows
    // in a family of the font's class.)
    c.setFontFamilies(QStringList{rtf::SymbolFontOf(font.name) == rtf::SymbolFont::Symbol
                                      ? ShownFamily(QString::fromLatin1(font.family == rtf::FontClass::Swiss    ? "sans-serif"
                                                                        : font.family == rtf::FontClass::Modern ? "monospace"
                                                                                                                : "serif"),
                                                    font.family)
                                      : ShownFamily(name, font.family)});
    // (Set for every font: else the pane's monospaced font lends its own.)
    c.setFontStyleHint(StyleHint(font.family));
    c.setProperty(kFontName, name);
    c.setProperty(kFontCharset, font.charset);
    c.setProperty(kFontClass, static_cast<int>(font.family));
    return c;
  }

  // The family the pane shows a font of `name` in. Qt finds an installed family at once, but for a
  // name it does not know it asks fontconfig for a stand-in, sorting every font there is (a
  // millisecond or more a name, on the GUI thread as the pane lays the text out: a table of 5,000
  // fonts not installed held the window for seconds). So the pane names only installed families:
  // an installed one, found in the index of them made at the first font, shows as itself (a font
  // specimen shows each family it names); a name that is none is resolved here, once, to the
  // family Qt would show it in (the first kResolvedFontNames of them; the others show in the
  // family of their class). A stand-in that would add a family to the kShownFontFamilies shown
  // already is the family of its class too: each family costs the layout the opening of its font.
  QString ShownFamily(const QString& name, rtf::FontClass family) {
    if (!installed_read_) {
      installed_read_ = true;
      for (const QString& installed : QFontDatabase::families()) {
        installed_.insert(installed.toCaseFolded());
        // (Qt names a family that several foundries make "Family [foundry]", and finds it by either.)
        if (const qsizetype foundry = installed.indexOf(QLatin1String(" [")); foundry > 0) {
          installed_.insert(installed.left(foundry).toCaseFolded());
        }
      }
    }
    const auto [it, added] = shown_families_.try_emplace({name.toCaseFolded(), static_cast<int>(family)});
    if (!added) return it->second;
    if (installed_.contains(it->first.first)) {
      families_shown_.insert(it->first.first);
      return it->second = name;
    }
    QString shown;
    if (resolved_names_ < kResolvedFontNames) {
      ++resolved_names_;
      shown = Resolved(name, family);
    }
    if (shown.isEmpty() || (!families_shown_.contains(shown.toCaseFolded()) && families_shown_.size() >= kShownFontFamilies)) {
      std::optional<QString>& of_class = class_families_[static_cast<std::size_t>(family)];
      if (!of_class) of_class = Resolved(QString::fromLatin1(GenericFamily(family)), family);
      shown = of_class->isEmpty() ? name : *of_class;
    }
    families_shown_.insert(shown.toCaseFolded());
    it->second = shown;
    return shown;
  }

  // The family Qt shows a font of `name` and class `family` in (empty when it has no fonts).
  static QString Resolved(const QString& name, rtf::FontClass family) {
    QFont font;
    font.setFamilies({name});
    font.setStyleHint(StyleHint(family));
    return QFontInfo(font).family();
  }

  // Paragraphs of one format share it in the model: its block format is made once.
  const QTextBlockFormat& BlockFormat(const rtf::SharedParaFormat& shared) {
    const auto [it, made] = block_formats_.try_emplace(&*shared);
    if (!made) return it->second;
    const rtf::ParaFormat& f = *shared;
    QTextBlockFormat& b = it->second;
    switch (f.align) {
      case rtf::Align::Left: b.setAlignment(Qt::AlignLeft); break;
      case rtf::Align::Right: b.setAlignment(Qt::AlignRight); break;
      case rtf::Align::Center: b.setAlignment(Qt::AlignHCenter); break;
      case rtf::Align::Justify: b.setAlignment(Qt::AlignJustify); break;
    }
    b.setLeftMargin(f.left / kTwipsPerPixel);
    b.setRightMargin(f.right / kTwipsPerPixel);
    b.setTextIndent(f.first / kTwipsPerPixel);
    b.setTopMargin(f.space_before / kTwipsPerPixel);
    b.setBottomMargin(f.space_after / kTwipsPerPixel);
    if (f.line_spacing > 0 && f.line_multiple) {
      b.setLineHeight(f.line_spacing * 100.0 / 240, QTextBlockFormat::ProportionalHeight);
    } else if (f.line_spacing > 0) {
      b.setLineHeight(f.line_spacing / kTwipsPerPixel, QTextBlockFormat::MinimumHeight);
    } else if (f.line_spacing < 0) {
      b.setLineHeight(-f.line_spacing / kTwipsPerPixel, QTextBlockFormat::FixedHeight);
    }
    if (!f.tabs.empty()) b.setProperty(QTextFormat::TabPositions, TabPositions(f.tabs));
    if (f.page_break_before) b.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    if (!f.words.empty()) b.setProperty(kParaWords, QString::fromStdString(f.words));
    if (f.old) b.setProperty(kOldParaFormat, QVariant::fromValue(f.old));
    if (!f.section.empty()) {
      b.setProperty(kSection, QString::fromStdString(f.section));
      // (The next section starts on a new page unless its words say otherwise.)
      if (!rtf::HasWord(f.section, "sbknone") && !rtf::HasWord(f.section, "sbkcol")) {
        b.setPageBreakPolicy(b.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysAfter);
      }
    }
    if (f.outline_level >= 0) b.setHeadingLevel(f.outline_level + 1);
    return b;
  }

  // The formats that share a tab list share what Qt makes of it (64 stops take it 2 KB).
  const QVariant& TabPositions(const rtf::TabStops& stops) {
    const auto [it, made] = tab_positions_.try_emplace(stops.Identity());
    if (!made) return it->second;
    QList<QTextOption::Tab> tabs;
    for (const rtf::TabStop& tab : stops) {
      const qreal at = tab.position / kTwipsPerPixel;
      switch (tab.kind) {
        case rtf::TabKind::Left: tabs.append(QTextOption::Tab(at, QTextOption::LeftTab)); break;
        case rtf::TabKind::Right: tabs.append(QTextOption::Tab(at, QTextOption::RightTab)); break;
        case rtf::TabKind::Center: tabs.append(QTextOption::Tab(at, QTextOption::CenterTab)); break;
        case rtf::TabKind::Decimal: tabs.append(QTextOption::Tab(at, QTextOption::DelimiterTab, QChar('.'))); break;
      }
    }
    QTextBlockFormat format;
    format.setTabPositions(tabs);
    it->second = format.property(QTextFormat::TabPositions);
    return it->second;
  }

  // The blocks up to `end` (all of them by default; of the block there, a table, its first rows).
  void Blocks(const rtf::BlockList& blocks, QTextCursor& cursor, bool& fresh, Place end = {SIZE_MAX, 0}) {
    for (std::size_t i = 0; i < blocks.size() && (i < end.block || (i == end.block && end.row > 0)); ++i) {
      const rtf::Block& block = blocks[i];
      if (stop_ && stop_()) return;
      if (block.IsTable()) {
        if (fresh) cursor.block().setUserState(kOnlyBeforeTable);
        InsertTable(block.table.front(), cursor, i == end.block ? end.row : block.table.front().rows.size());
        fresh = true;  // Qt keeps a block after every table: the next paragraph takes it
        continue;
      }
      const rtf::Paragraph& p = block.paragraph;
      // The block's own character format is its mark's: text typed into it takes that.
      const QTextCharFormat mark = CharFormat(p.format->mark);
      QTextBlockFormat format = BlockFormat(p.format);
      if (!p.format->section.empty()) format.setProperty(kSectionId, ++sections_);
      if (fresh) {
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(mark);
        cursor.block().setUserState(-1);  // a paragraph of the model after all
        fresh = false;
      } else {
        cursor.insertBlock(format, mark);
      }
      // What the pane's paragraph holds so far, for the cut into pieces.
      std::size_t characters = 0;
      int runs = 0;
      const auto room = [&](std::size_t wanted) {
        if (characters + wanted <= kCharactersPerPiece && runs < kRunsPerPiece) return;
        // The pieces after the first take no first-line indent and no space above. (A save takes
        // the paragraph's format from its first piece.)
        QTextBlockFormat on = format;
        on.setTextIndent(0);
        on.setTopMargin(0);
        // (The page break after the paragraph comes after its last piece.)
        on.setPageBreakPolicy(format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter);
        if (on.pageBreakPolicy() != QTextFormat::PageBreak_Auto) {
          QTextBlockFormat before = cursor.blockFormat();
          before.setPageBreakPolicy(before.pageBreakPolicy() & ~QTextFormat::PageBreak_AlwaysAfter);
          cursor.setBlockFormat(before);
        }
        cursor.insertBlock(on, mark);
        cursor.block().setUserState(kContinuesParagraph);
        characters = 0;
        runs = 0;
      };
      for (std::size_t r = 0; r < p.runs.size(); ++r) {
        const rtf::Run& run = p.runs[r];
        // (A paragraph may hold a long while of work: a load given up ends within it.)
        if (stop_ && stop_()) return;
        if (run.group && !run.is_picture) {
          room(1);
          InsertMark(p, r, cursor);
          ++characters;
          ++runs;
          continue;
        }
        if (run.is_picture) {
          room(1);
          InsertPicture(run, cursor);
          ++characters;
          ++runs;
          continue;
        }
        const QTextCharFormat char_format = CharFormat(run.format);
        std::u32string_view text = run.text;
        while (!text.empty()) {
          room(std::min(text.size(), kCharactersPerPiece));
          std::size_t take = std::min(text.size(), kCharactersPerPiece - characters);
          if (take < text.size()) {
            // After a blank near the end of the piece, where there is one: words stay whole.
            const std::size_t blank = text.substr(0, take).find_last_of(U' ');
            if (blank != std::u32string_view::npos && take - blank < 512) take = blank + 1;
          }
          cursor.insertText(ToQString(std::u32string(text.substr(0, take))), char_format);
          text.remove_prefix(take);
          characters = text.empty() ? characters + take : kCharactersPerPiece;  // a cut run fills its piece
          ++runs;
        }
      }
    }
  }

  // The mark of run `r` of `p`: a character of no width in the format of the text before it (after
  // it, when it is the first), so that it changes no line's height, in its own field.
  void InsertMark(const rtf::Paragraph& p, std::size_t r, QTextCursor& cursor) {
    const rtf::Run* neighbour = nullptr;
    for (std::size_t i = r; i-- > 0 && !neighbour;) {
      if (!p.runs[i].group) neighbour = &p.runs[i];
    }
    for (std::size_t i = r + 1; i < p.runs.size() && !neighbour; ++i) {
      if (!p.runs[i].group) neighbour = &p.runs[i];
    }
    rtf::CharFormat shown = neighbour ? neighbour->format : p.format->mark;
    shown.field = p.runs[r].format.field;
    QTextCharFormat format = CharFormat(shown);
    format.setProperty(kKeptGroup, QVariant::fromValue(p.runs[r].group));
    cursor.insertText(QString(QChar(kMarkCharacter)), format);
  }

  // Decodes a PNG, JPEG or BMP picture at most at the size it is shown at (`goal`, each side of 0
  // the picture's own), within the pixel cap and what is left of the budget. The budget counts the
  // pixels each picture holds and, while one is decoded, those its decoder holds besides: a row of
  // a PNG shrunk as it is read, the eighth, quarter or half of a JPEG that its library decodes to
  // before it is shrunk, a BMP and an interlaced PNG whole, a progressive JPEG's coefficients as
  // its pixels. Null when it does not fit.
  QImage DecodeRaster(const QByteArray& bytes, const char* format, QSize goal) {
    LimitImageReaderAllocation();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    const QSize own = reader.size();
    if (!own.isValid() || own.isEmpty() || Area(own) > kMaxImagePixels) return {};
    const QSize held(goal.width() > 0 ? std::min(own.width(), goal.width()) : own.width(),
                     goal.height() > 0 ? std::min(own.height(), goal.height()) : own.height());
    if (Area(held) > budget_left_) return {};
    const quint64 spare = budget_left_ - Area(held);
    QImage image;
    if (held != own && std::strcmp(format, "PNG") == 0) {
      ImageKit kit;
      const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size()));
      if (kit.DecodePngShrunk(data, held.width(), held.height(), spare)) image = TakeKitImage(kit);
    } else if (held == own || DecoderPixels(bytes, format, own, held) <= spare) {
      if (held != own) reader.setScaledSize(held);
      image = reader.read();
    }
    if (image.isNull()) return {};
    budget_left_ -= Area(held);
    return image;
  }

  // The pixels Qt's decoder of `format` holds besides the picture, to give it at `held`.
  static quint64 DecoderPixels(const QByteArray& bytes, const char* format, QSize own, QSize held) {
    if (std::strcmp(format, "JPEG") != 0) return Area(own);
    // libjpeg decodes to a half, a quarter or an eighth of the size, the smallest still as large.
    int scale = 1;
    while (scale < 8 && own.width() / (scale * 2) >= held.width() && own.height() / (scale * 2) >= held.height()) {
      scale *= 2;
    }
    const quint64 decoded = Area(QSize((own.width() + scale - 1) / scale, (own.height() + scale - 1) / scale));
    return decoded + (JpegIsProgressive(bytes) ? Area(own) : 0);
  }

  // A progressive JPEG, whose library keeps the coefficients of the whole picture.
  static bool JpegIsProgressive(const QByteArray& bytes) {
    const auto byte = [&](qsizetype at) { return static_cast<quint8>(bytes[at]); };
    for (qsizetype at = 2; at + 4 <= bytes.size() && byte(at) == 0xFF;) {
      const quint8 marker = byte(at + 1);
      if (marker == 0xFF) {  // fill
        ++at;
        continue;
      }
      // The frame header names the process: SOF2, 6, 10 and 14 are progressive.
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      }
      at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    return true;  // not found where it should be: taken at the worst
  }

  // Draws a metafile at `shown` (its own size when that is empty), within the pixel cap, what
  // is left of the budget and of the records the document's metafiles may draw; `own` gets its
  // own size.
  QImage DrawMetafile(const QByteArray& bytes, QSize shown, QSize& own) {
    // A plain WMF is measured before it is drawn: its time counts from there.
    QElapsedTimer drawing;
    drawing.start();
    const QDeadlineTimer deadline(std::clamp<qint64>(metafile_ms_left_, 0, kMaxMetafileDrawMilliseconds));
    const auto spent = qScopeGuard([&] { metafile_ms_left_ -= drawing.elapsed(); });
    MetafileInfo info;
    QString error;
    if (!ReadMetafileInfo(bytes, &info, &error, deadline)) return {};
    own = info.size;
    const QSize held = shown.isEmpty() ? own : shown;
    if (held.isEmpty() || Area(held) > kMaxImagePixels || info.cost > records_left_ || metafile_ms_left_ <= 0 || !Take(held)) {
      return {};
    }
    records_left_ -= info.cost;
    return kavelin::DrawMetafile(bytes, info, held, &error, deadline);
  }

  bool Take(QSize held) {
    if (Area(held) > budget_left_) return false;
    budget_left_ -= Area(held);
    return true;
  }

  void InsertPicture(const rtf::Run& run, QTextCursor& cursor) {
    const rtf::Picture& picture = run.picture;
    const QByteArray bytes(picture.data.data(), static_cast<qsizetype>(picture.data.size()));
    // The goal size (in twips), else the picture's own.
    const QSizeF goal(picture.width / kTwipsPerPixel, picture.height / kTwipsPerPixel);
    const QSize goal_pixels(goal.width() > 0 ? std::max(1, qRound(goal.width())) : 0,
                            goal.height() > 0 ? std::max(1, qRound(goal.height())) : 0);
    const QSize shown = goal_pixels.width() > 0 && goal_pixels.height() > 0 ? goal_pixels : QSize();
    QImage image;
    QSize own;
    switch (picture.kind) {
      case rtf::PictureKind::Png: image = DecodeRaster(bytes, "PNG", goal_pixels); break;
      case rtf::PictureKind::Jpeg: image = DecodeRaster(bytes, "JPEG", goal_pixels); break;
      case rtf::PictureKind::Dib: image = DecodeRaster(DibAsBmp(picture.data), "BMP", goal_pixels); break;
      case rtf::PictureKind::Wmf:
      case rtf::PictureKind::Emf: image = DrawMetafile(bytes, shown, own); break;
      default: break;  // device-dependent bitmaps, QuickDraw and OS/2 pictures: not drawn here
    }
    QTextImageFormat format;
    format.merge(CharFormat(run.format));
    if (image.isNull()) {
      if (!placeholder_added_) document_.addResource(QTextDocument::ImageResource, kPlaceholder, PlaceholderImage());
      placeholder_added_ = true;
      format.setName(kPlaceholder.toString());
    } else {
      const QString name = QStringLiteral("rtfpicture:%1").arg(++pictures_);
      document_.addResource(QTextDocument::ImageResource, QUrl(name), image);
      format.setName(name);
      if (own.isEmpty()) own = image.size();
    }
    if (own.isEmpty()) own = QSize(32, 32);
    format.setWidth(goal.width() > 0 ? goal.width() : own.width());
    format.setHeight(goal.height() > 0 ? goal.height() : own.height());
    // What a save writes back: the picture as it was read (a shape's group with it).
    if (run.group) format.setProperty(kKeptGroup, QVariant::fromValue(run.group));
    format.setProperty(kPictureBytes, bytes);
    format.setProperty(kPictureWords, QVariant::fromValue(QList<int>{
                                          static_cast<int>(picture.kind), picture.kind_parameter, picture.width,
                                          picture.height, picture.pixel_width, picture.pixel_height,
                                          picture.bits_per_pixel, picture.planes, picture.width_bytes}));
    cursor.insertImage(format);
  }

  // How the pane draws the cell in row `r` and column `c` of the first `shown_rows` rows of
  // `table`: its borders (where two cells meet, once), its shading, the row's gap at its sides.
  static QTextTableCellFormat CellFormat(const rtf::Table& table, std::size_t shown_rows, std::size_t r, std::size_t c) {
    using Side = rtf::CellFormat::Side;
    const auto border = [&](std::size_t row, std::size_t column, Side side) {
      const std::vector<rtf::Cell>& cells = table.rows[row].cells;
      return column < cells.size() ? Shown(cells[column].format->borders[side]) : ShownBorder{};
    };
    const rtf::Row& row = table.rows[r];
    const rtf::CellFormat& of_cell = *row.cells[c].format;
    QTextTableCellFormat format;
    const auto set = [&](const ShownBorder& shown, auto width, auto style, auto brush) {
      if (shown.width <= 0) return;
      (format.*width)(shown.width);
      (format.*style)(shown.style);
      (format.*brush)(QBrush(shown.color));
    };
    using F = QTextTableCellFormat;
    const auto edges = [&](std::size_t row, std::size_t column) {
      const std::vector<rtf::Cell>& cells = table.rows[row].cells;
      return column < cells.size() ? std::pair(column ? cells[column - 1].right_edge : 0, cells[column].right_edge)
                                   : std::pair(-1, -1);
    };
    // Where two cells meet, one of them draws the stronger of their borders: this one when its own
    // is stronger, else the cell to its right (below), which draws its own of two alike. (Cells
    // below of other edges meet this one nowhere whole: each draws its own.)
    const bool shares_top = r > 0 && edges(r - 1, c) == edges(r, c);
    if (!shares_top || !Stronger(border(r - 1, c, Side::kBottom), border(r, c, Side::kTop))) {
      set(border(r, c, Side::kTop), &F::setTopBorder, &F::setTopBorderStyle, &F::setTopBorderBrush);
    }
    if (c == 0 || !Stronger(border(r, c - 1, Side::kRight), border(r, c, Side::kLeft))) {
      set(border(r, c, Side::kLeft), &F::setLeftBorder, &F::setLeftBorderStyle, &F::setLeftBorderBrush);
    }
    if (Stronger(border(r, c, Side::kRight), border(r, c + 1, Side::kLeft))) {
      set(border(r, c, Side::kRight), &F::setRightBorder, &F::setRightBorderStyle, &F::setRightBorderBrush);
    }
    const bool shares_bottom = r + 1 < shown_rows && edges(r + 1, c) == edges(r, c);
    if (!shares_bottom || Stronger(border(r, c, Side::kBottom), border(r + 1, c, Side::kTop))) {
      set(border(r, c, Side::kBottom), &F::setBottomBorder, &F::setBottomBorderStyle, &F::setBottomBorderBrush);
    }
    if (const std::optional<rtf::Color> shading = of_cell.ColorOf("clcbpat")) {
      format.setBackground(QColor(shading->red, shading->green, shading->blue));
    }
    const qreal gap = std::max(0, row.format->gap) / kTwipsPerPixel;
    format.setLeftPadding(gap);
    format.setRightPadding(gap);
    return format;
  }

  // Inserts the first `shown_rows` rows of `table`.
  void InsertTable(const rtf::Table& table, QTextCursor& cursor, std::size_t shown_rows) {
    int columns = 0;
    for (const rtf::Row& row : table.rows) columns = std::max(columns, static_cast<int>(row.cells.size()));
    if (columns == 0 || table.rows.empty() || shown_rows == 0) return;
    QTextTableFormat format;
    // The table has the borders its cells give, no others.
    format.setBorder(0);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    // (Not collapsed: Qt's collapsed borders triple the time it lays a cell out in.)
    // Column widths from the right edges (\cellx) of the row with the most cells; one table
    // has one set of columns, where RTF may give each row its own.
    const rtf::Row* widest = &table.rows.front();
    for (const rtf::Row& row : table.rows) {
      if (row.cells.size() > widest->cells.size()) widest = &row;
    }
    QList<QTextLength> widths(columns, QTextLength());
    int left = 0;
    for (std::size_t c = 0; c < widest->cells.size(); ++c) {
      const int right = widest->cells[c].right_edge;
      if (right <= left) break;  // edges not given or out of order: Qt sizes the rest
      widths[static_cast<qsizetype>(c)] = QTextLength(QTextLength::FixedLength, (right - left) / kTwipsPerPixel);
      left = right;
    }
    format.setColumnWidthConstraints(widths);
    // What a save writes of the rows besides their cells' text.
    auto rows = std::make_shared<std::vector<rtf::Row>>();
    rows->reserve(shown_rows);
    for (std::size_t r = 0; r < shown_rows; ++r) {
      rtf::Row& row = rows->emplace_back();
      row.format = table.rows[r].format;
      for (const rtf::Cell& cell : table.rows[r].cells) {
        rtf::Cell& shape = row.cells.emplace_back();
        shape.right_edge = cell.right_edge;
        shape.format = cell.format;
      }
    }
    format.setProperty(kTableRows, QVariant::fromValue(TableRowsOfModel{std::move(rows)}));
    QTextTable* t = cursor.insertTable(static_cast<int>(shown_rows), columns, format);
    for (std::size_t r = 0; r < shown_rows; ++r) {
      const rtf::Row& row = table.rows[r];
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        QTextTableCell cell = t->cellAt(static_cast<int>(r), static_cast<int>(c));
        QTextCursor in_cell = cell.firstCursorPosition();
        bool fresh = true;
        Blocks(row.cells[c].blocks, in_cell, fresh);
        // (Once the first paragraph has its mark's format, which is the cell's.)
        QTextCharFormat format = cell.format();
        const QTextTableCellFormat own = CellFormat(table, shown_rows, r, c);
        if (own.hasProperty(QTextFormat::BackgroundBrush)) {
          if (format.hasProperty(QTextFormat::BackgroundBrush)) format.setProperty(kMarkBackground, format.background());
          format.setProperty(kCellShading, true);
        }
        format.merge(own);
        cell.setFormat(format);
      }
    }
    cursor = t->lastCursorPosition();
    cursor.movePosition(QTextCursor::NextBlock);
  }

  rtf::Document& model_;
  QTextDocument& document_;
  const std::function<bool()>& stop_;
  std::vector<std::optional<QTextCharFormat>> font_formats_;  // by font of the model
  bool installed_read_ = false;
  QSet<QString> installed_;                                    // the installed families, case-folded
  QSet<QString> families_shown_;                               // case-folded
  std::map<std::pair<QString, int>, QString> shown_families_;  // by name (case-folded) and class
  std::array<std::optional<QString>, 8> class_families_;       // by class
  int resolved_names_ = 0;
  std::unordered_map<const rtf::ParaFormat*, QTextBlockFormat> block_formats_;
  std::unordered_map<const void*, QVariant> tab_positions_;  // by tab list
  quint64 budget_left_ = kPictureBudgetPixels;
  quint64 records_left_ = kMetafileBudgetRecords;
  qint64 metafile_ms_left_ = kMetafileBudgetMilliseconds;
  int pictures_ = 0;
  bool placeholder_added_ = false;
  int sections_ = 0;  // the paragraphs that end a section, numbered
};

class Reader {
 public:
  explicit Reader(const QTextDocument& document) : document_(document) {}

  rtf::Document Read() {
    Frame(document_.rootFrame(), model_.blocks);
    return std::move(model_);
  }

 private:
  int ColorIndex(const QColor& color) {
    return color_places_({static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                          static_cast<std::uint8_t>(color.blue())});
  }

  rtf::CharFormat CharFormat(const QTextCharFormat& c) {
    rtf::CharFormat f;
    const QStringList families = c.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.front().isEmpty()) {
      const QString name = c.hasProperty(kFontName) ? c.stringProperty(kFontName) : families.front();
      f.font = font_places_(rtf::Font{name.toStdString(), c.intProperty(kFontCharset),
                                      static_cast<rtf::FontClass>(std::clamp(c.intProperty(kFontClass), 0, 7))});
    }
    if (c.hasProperty(QTextFormat::FontPointSize)) {
      f.half_points = std::clamp(static_cast<int>(std::lround(c.fontPointSize() * 2)), 2, 3276);
    }
    f.bold = c.fontWeight() >= QFont::Bold;
    f.italic = c.fontItalic();
    f.underline = c.fontUnderline();
    f.strike = c.fontStrikeOut();
    if (c.hasProperty(QTextFormat::ForegroundBrush) && c.foreground().style() != Qt::NoBrush) {
      f.color = ColorIndex(c.foreground().color());
    }
    // (Not a shaded cell's background, which its first paragraph's mark and text typed there have.)
    const QBrush background = c.hasProperty(kCellShading) ? c.brushProperty(kMarkBackground) : c.background();
    if (background.style() != Qt::NoBrush) f.background = ColorIndex(background.color());
    if (f.background >= 0 && c.hasProperty(kBackgroundWord)) {
      f.background_word = static_cast<rtf::BackgroundWord>(std::clamp(c.intProperty(kBackgroundWord), 0, 2));
    }
    if (c.hasProperty(kCharWords)) f.words = c.stringProperty(kCharWords).toStdString();
    f.old = c.property(kOldCharFormat).value<rtf::SharedGroup>();
    // (What the pane adds to show a tracked change is not the text's own.)
    const int shown = c.intProperty(kRevisionShown);
    if (shown & kShownStrike) f.strike = false;
    if (shown & kShownUnderline) f.underline = false;
    if (c.verticalAlignment() == QTextCharFormat::AlignSuperScript) f.vertical = rtf::VerticalAlign::Super;
    if (c.verticalAlignment() == QTextCharFormat::AlignSubScript) f.vertical = rtf::VerticalAlign::Sub;
    if (c.hasProperty(kFieldId)) {
      const auto [it, added] = fields_.try_emplace(c.intProperty(kFieldId), static_cast<int>(model_.fields.size()));
      if (added) model_.fields.push_back(c.stringProperty(kFieldInstruction).toStdString());
      f.field = it->second;
    }
    return f;
  }

  static int Twips(qreal pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

  rtf::ParaFormat ParaFormat(const QTextBlock& block) {
    rtf::ParaFormat f;
    const QTextBlockFormat b = block.blockFormat();
    const Qt::Alignment a = b.alignment() & Qt::AlignHorizontal_Mask;
    f.align = a & Qt::AlignRight ? rtf::Align::Right
              : a & Qt::AlignHCenter ? rtf::Align::Center
              : a & Qt::AlignJustify ? rtf::Align::Justify
                                     : rtf::Align::Left;
    f.left = Twips(b.leftMargin());
    f.right = Twips(b.rightMargin());
    f.first = Twips(b.textIndent());
    f.space_before = Twips(b.topMargin());
    f.space_after = Twips(b.bottomMargin());
    switch (b.lineHeightType()) {
      case QTextBlockFormat::ProportionalHeight:
        f.line_spacing = static_cast<int>(std::lround(b.lineHeight() * 240 / 100));
        f.line_multiple = true;
        break;
      case QTextBlockFormat::MinimumHeight: f.line_spacing = std::max(1, Twips(b.lineHeight())); break;
      case QTextBlockFormat::FixedHeight: f.line_spacing = -std::max(1, Twips(b.lineHeight())); break;
      default: break;
    }
    for (const QTextOption::Tab& tab : b.tabPositions()) {
      rtf::TabStop stop;
      stop.position = Twips(tab.position);
      stop.kind = tab.type == QTextOption::RightTab    ? rtf::TabKind::Right
                  : tab.type == QTextOption::CenterTab ? rtf::TabKind::Center
                  : tab.type == QTextOption::DelimiterTab ? rtf::TabKind::Decimal
                                                          : rtf::TabKind::Left;
      f.tabs.push_back(stop);
    }
    f.page_break_before = b.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
    f.section = b.stringProperty(kSection).toStdString();
    f.words = b.stringProperty(kParaWords).toStdString();
    f.old = b.property(kOldParaFormat).value<rtf::SharedGroup>();
    f.outline_level = std::clamp(b.headingLevel() - 1, -1, 9);
    f.mark = CharFormat(block.charFormat());
    f.mark.field = -1;
    return f;
  }

  rtf::Paragraph Paragraph(const QTextBlock& block) {
    rtf::Paragraph p;
    // Qt holds each format once: blocks of the same two formats share one paragraph format.
    const auto key = std::make_pair(block.blockFormatIndex(), block.charFormatIndex());
    auto known = para_formats_.find(key);
    if (known == para_formats_.end()) known = para_formats_.emplace(key, ParaFormat(block)).first;
    p.format = known->second;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      if (format.isImageFormat()) {
        const QTextImageFormat image = format.toImageFormat();
        for (int i = 0; i < fragment.length(); ++i) Picture(image, p);
        continue;
      }
      rtf::Run run;
      run.format = CharFormat(format);
      const QList<uint> ucs4 = fragment.text().toUcs4();
      // A mark's character is its group (text typed after it takes its format, and is text).
      const rtf::SharedGroup mark = format.property(kKeptGroup).value<rtf::SharedGroup>();
      const auto add = [&](rtf::Run&& piece) {
        if (piece.text.empty()) return;
        if (!p.runs.empty() && !p.runs.back().is_picture && !p.runs.back().group && p.runs.back().format == piece.format) {
          p.runs.back().text += piece.text;
        } else {
          p.runs.push_back(std::move(piece));
        }
      };
      for (const uint c : ucs4) {
        if (mark && c == kMarkCharacter) {
          add(std::exchange(run, rtf::Run{{}, run.format}));
          rtf::Run of_mark;
          of_mark.group = mark;
          of_mark.format.field = run.format.field;
          p.runs.push_back(std::move(of_mark));
          continue;
        }
        run.text += static_cast<char32_t>(c);
      }
      add(std::move(run));
    }
    return p;
  }

  void Picture(const QTextImageFormat& image, rtf::Paragraph& p) {
    rtf::Run run;
    run.is_picture = true;
    run.format = CharFormat(image);
    rtf::Picture& picture = run.picture;
    const QByteArray original = image.property(kPictureBytes).toByteArray();
    const QList<int> words = image.property(kPictureWords).value<QList<int>>();
    run.group = image.property(kKeptGroup).value<rtf::SharedGroup>();
    if ((!original.isEmpty() || run.group) && words.size() == 9) {  // a picture of the file: as it was read
      picture.kind = static_cast<rtf::PictureKind>(words[0]);
      picture.kind_parameter = words[1];
      picture.width = words[2];
      picture.height = words[3];
      picture.pixel_width = words[4];
      picture.pixel_height = words[5];
      picture.bits_per_pixel = words[6];
      picture.planes = words[7];
      picture.width_bytes = words[8];
      picture.data.assign(original.constData(), static_cast<std::size_t>(original.size()));
      p.runs.push_back(std::move(run));
      return;
    }
    const QImage pixels = document_.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
    if (pixels.isNull()) return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    picture.kind = rtf::PictureKind::Png;
    picture.data.assign(png.constData(), static_cast<std::size_t>(png.size()));
    if (image.width() > 0) picture.width = Twips(image.width());
    if (image.height() > 0) picture.height = Twips(image.height());
    p.runs.push_back(std::move(run));
  }

  // A piece of a paragraph that the pane holds as several, after the pieces before it.
  static void Join(rtf::Paragraph piece, rtf::Paragraph& to) {
    for (rtf::Run& run : piece.runs) {
      if (!to.runs.empty() && !run.is_picture && !run.group && !to.runs.back().is_picture && !to.runs.back().group &&
          to.runs.back().format == run.format) {
        to.runs.back().text += run.text;
      } else {
        to.runs.push_back(std::move(run));
      }
    }
  }

  template <class Iterator>
  void Items(Iterator it, rtf::BlockList& blocks) {
    for (; !it.atEnd(); ++it) {
      if (QTextFrame* frame = it.currentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
          last_section_ = 0;
          blocks.push_back(Table(*table));
        } else {
          Frame(frame, blocks);
        }
      } else if (const QTextBlock block = it.currentBlock(); block.isValid()) {
        if (block.userState() == kOnlyBeforeTable && block.length() == 1) continue;
        if (block.userState() == kContinuesParagraph && !blocks.empty() && !blocks.back().IsTable()) {
          Join(Paragraph(block), blocks.back().paragraph);
        } else {
          // Of paragraphs of one section's end (split by Return) only the last ends it.
          const int section = block.blockFormat().intProperty(kSectionId);
          if (section && section == last_section_ && !blocks.empty() && !blocks.back().IsTable()) {
            rtf::ParaFormat format = *blocks.back().paragraph.format;
            format.section.clear();
            blocks.back().paragraph.format = format;
          }
          last_section_ = section;
          blocks.push_back(rtf::Block(Paragraph(block)));
        }
      }
    }
  }

  void Frame(const QTextFrame* frame, rtf::BlockList& blocks) {
    Items(frame->begin(), blocks);
    // Qt keeps an empty block after a table; it is no paragraph of the text.
    if (blocks.size() >= 2 && blocks[blocks.size() - 2].IsTable() && !blocks.back().IsTable() &&
        blocks.back().paragraph.runs.empty()) {
      blocks.pop_back();
    }
  }

  rtf::Block Table(const QTextTable& table) {
    rtf::Table t;
    // The right edges of the columns: their widths added up (a column of no fixed width an inch).
    const QList<QTextLength> widths = table.format().columnWidthConstraints();
    std::vector<int> edges;
    for (int c = 0, edge = 0; c < table.columns(); ++c) {
      const bool fixed = c < widths.size() && widths[c].type() == QTextLength::FixedLength && widths[c].rawValue() > 0;
      edge += fixed ? std::max(1, Twips(widths[c].rawValue())) : 1440;
      edges.push_back(edge);
    }
    // The rows as the model gave them, while the table has as many.
    const std::shared_ptr<const std::vector<rtf::Row>> of_model =
        table.format().property(kTableRows).value<TableRowsOfModel>().rows;
    const bool known = of_model && of_model->size() == static_cast<std::size_t>(table.rows());
    for (int r = 0; r < table.rows(); ++r) {
      rtf::Row row;
      const rtf::Row* shape = known ? &(*of_model)[static_cast<std::size_t>(r)] : nullptr;
      if (shape) row.format = shape->format;
      for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(r, c);
        rtf::Cell out;
        // (The block Qt keeps after a nested table is the cell's last paragraph, as in RTF.)
        Items(cell.begin(), out.blocks);
        const std::size_t column = static_cast<std::size_t>(c);
        if (shape && column < shape->cells.size()) {
          out.right_edge = shape->cells[column].right_edge;
          out.format = shape->cells[column].format;
        } else {
          out.right_edge = edges[column];
        }
        row.cells.push_back(std::move(out));
      }
      // The cells the pane added to a row shorter than the table are none of its own while they stay empty.
      const auto empty = [](const rtf::Cell& cell) {
        return cell.blocks.empty() || (cell.blocks.size() == 1 && !cell.blocks.front().IsTable() &&
                                       cell.blocks.front().paragraph.runs.empty());
      };
      while (shape && row.cells.size() > shape->cells.size() && empty(row.cells.back())) row.cells.pop_back();
      t.rows.push_back(std::move(row));
    }
    rtf::Block block;
    block.table.push_back(std::move(t));
    return block;
  }

  const QTextDocument& document_;
  rtf::Document model_;
  rtf::TableIndex<rtf::Font> font_places_{model_.fonts};
  rtf::TableIndex<rtf::Color> color_places_{model_.colors};
  std::map<int, int> fields_;  // field number in the pane -> index into model_.fields
  int last_section_ = 0;       // the section number (kSectionId) of the paragraph read last, 0 for none
  std::map<std::pair<int, int>, rtf::SharedParaFormat> para_formats_;  // by block and block char format
};

}  // namespace

rtf::Document FillTextDocument(rtf::Document model, QTextDocument& document, const std::function<bool()>& stop,
                               FillOutcome* outcome) {
  return Filler(model, document, stop).Fill(outcome);
}

rtf::Document FromTextDocument(const QTextDocument& document) { return Reader(document).Read(); }

bool IsTrackedChange(const QTextCharFormat& format) {
  return format.hasProperty(kRevisionShown) || format.hasProperty(kOldCharFormat) ||
         rtf::HasTrackedChange(format.stringProperty(kCharWords).toStdString());
}

QTextCharFormat WithoutTrackedChange(QTextCharFormat format) {
  const int shown = format.intProperty(kRevisionShown);
  if (shown & kShownStrike) format.clearProperty(QTextFormat::FontStrikeOut);
  if (shown & kShownUnderline) {
    format.clearProperty(QTextFormat::TextUnderlineStyle);
    format.clearProperty(QTextFormat::FontUnderline);
  }
  format.clearProperty(kRevisionShown);
  format.clearProperty(kOldCharFormat);
  if (format.hasProperty(kCharWords)) {
    const std::string words = rtf::WithoutTrackedChange(format.stringProperty(kCharWords).toStdString());
    if (words.empty()) {
      format.clearProperty(kCharWords);
    } else {
      format.setProperty(kCharWords, QString::fromStdString(words));
    }
  }
  return format;
}

namespace {

// The pieces of the characters from `from` to `to` that are of a tracked change: text (its start
// and end), or the end of a paragraph (the block after it, which holds its format).
struct TrackedPiece {
  int start = 0, end = 0;
  QTextBlock block;  // valid for the end of a paragraph
  QTextCharFormat format;
};

std::vector<TrackedPiece> TrackedPieces(const QTextDocument& document, int from, int to) {
  std::vector<TrackedPiece> pieces;
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
    if (block.position() > from && IsTrackedChange(block.charFormat())) {
      pieces.push_back({block.position() - 1, block.position(), block, block.charFormat()});
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int start = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      if (start < end && IsTrackedChange(fragment.charFormat())) pieces.push_back({start, end, {}, fragment.charFormat()});
    }
  }
  return pieces;
}

}  // namespace

bool HasTrackedChanges(const QTextDocument& document, int from, int to) {
  return !TrackedPieces(document, from, to).empty();
}

void TakeOffTrackedChanges(QTextDocument& document, int from, int to) {
  const std::vector<TrackedPiece> pieces = TrackedPieces(document, from, to);
  if (pieces.empty()) return;
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (const TrackedPiece& piece : pieces) {
    if (piece.block.isValid()) {
      QTextCursor(piece.block).setBlockCharFormat(WithoutTrackedChange(piece.format));
      continue;
    }
    cursor.setPosition(piece.start);
    cursor.setPosition(piece.end, QTextCursor::KeepAnchor);
    cursor.setCharFormat(WithoutTrackedChange(piece.format));
  }
  cursor.endEditBlock();
}

qint64 PartCount(const rtf::Document& model) {
  qint64 parts = 0;
  for (Place at; at.block < model.blocks.size(); ++parts) at = PartEnd(model.blocks, at);
  return parts;
}

}  // namespace kavelin

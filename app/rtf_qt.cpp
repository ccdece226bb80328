#include "app/rtf_qt.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/imagekit/image_kit.h"
#include "platform/qt/picture_classes.h"

namespace kavelin {
namespace {

// At the screen's 96 pixels an inch, a pixel is 15 twips.
constexpr double kTwipsPerPixel = 15.0;
// The properties an image keeps its picture's bytes and words in, and a field's text its field.
constexpr int kPictureBytes = QTextFormat::UserProperty + 1;
constexpr int kPictureWords = QTextFormat::UserProperty + 2;  // kind, parameter, goal, \picw \pich, bitmap words
constexpr int kFieldId = QTextFormat::UserProperty + 3;       // one number per field of the document
constexpr int kFieldInstruction = QTextFormat::UserProperty + 4;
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
// Qt lays out a table whole, and a row costs it as much as some tens of paragraphs: as many
// lines as this are counted for each row against kMaxShownLines.
constexpr qint64 kLinesPerRow = 20;
// The resource of pictures that are not drawn.
const QUrl kPlaceholder(QStringLiteral("rtfpicture:placeholder"));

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

// A device-independent bitmap (\dibitmap) as a BMP file: the file header it lacks before it.
QByteArray DibAsBmp(const std::string& dib) {
  if (dib.size() < 16) return {};
  const auto le16 = [&](std::size_t at) { return qFromLittleEndian<quint16>(dib.data() + at); };
  const auto le32 = [&](std::size_t at) { return qFromLittleEndian<quint32>(dib.data() + at); };
  const quint64 header = le32(0);
  quint64 colours = 0, entry = 4, masks = 0;
  if (header == 12) {  // a core header: 3-byte palette entries
    const int bits = le16(10);
    colours = bits <= 8 ? 1u << bits : 0;
    entry = 3;
  } else if (header >= 40 && dib.size() >= 36) {
    const int bits = le16(14);
    const quint32 compression = le32(16);
    colours = le32(32) ? le32(32) : (bits <= 8 ? 1u << bits : 0);
    if (header == 40) masks = compression == 3 ? 12 : compression == 6 ? 16 : 0;  // bit-field masks
  } else {
    return {};
  }
  const quint64 offset = 14 + header + masks + colours * entry;
  if (offset > dib.size() + 14) return {};
  QByteArray bmp(14, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  qToLittleEndian<quint32>(static_cast<quint32>(14 + dib.size()), bmp.data() + 2);
  qToLittleEndian<quint32>(static_cast<quint32>(offset), bmp.data() + 10);
  bmp.append(dib.data(), static_cast<qsizetype>(dib.size()));
  return bmp;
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

class Filler {
 public:
  Filler(rtf::Document& model, QTextDocument& document, const std::function<bool()>& stop)
      : model_(model), document_(document), stop_(stop) {
    for (const rtf::Font& font : model_.fonts) families_.push_back({QString::fromStdString(font.name)});
  }

  rtf::Document Fill() {
    document_.clear();
    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    bool fresh = true;  // the cursor's block is still empty and unformatted
    Blocks(model_.blocks, cursor, fresh, true);
    cursor.endEditBlock();
    // What is not shown, moved out of the model.
    rtf::Document rest;
    rest.fonts = std::move(model_.fonts);
    rest.colors = std::move(model_.colors);
    rest.fields = std::move(model_.fields);
    if (shown_blocks_ < model_.blocks.size()) {
      // (Erased from the front of its deque and moved whole: no copy of a long document's rest.)
      model_.blocks.erase(model_.blocks.begin(), model_.blocks.begin() + static_cast<std::ptrdiff_t>(shown_blocks_));
      if (shown_rows_ > 0) {  // the rows of a table not shown
        std::vector<rtf::Row>& rows = model_.blocks.front().table.front().rows;
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown_rows_));
      }
      rest.blocks = std::move(model_.blocks);
    }
    return rest;
  }

 private:
  QTextCharFormat CharFormat(const rtf::CharFormat& f) const {
    QTextCharFormat c;
    if (f.font >= 0 && static_cast<std::size_t>(f.font) < families_.size()) {
      c.setFontFamilies(families_[static_cast<std::size_t>(f.font)]);
    }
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
    QList<QTextOption::Tab> tabs;
    for (const rtf::TabStop& tab : f.tabs) {
      const qreal at = tab.position / kTwipsPerPixel;
      switch (tab.kind) {
        case rtf::TabKind::Left: tabs.append(QTextOption::Tab(at, QTextOption::LeftTab)); break;
        case rtf::TabKind::Right: tabs.append(QTextOption::Tab(at, QTextOption::RightTab)); break;
        case rtf::TabKind::Center: tabs.append(QTextOption::Tab(at, QTextOption::CenterTab)); break;
        case rtf::TabKind::Decimal: tabs.append(QTextOption::Tab(at, QTextOption::DelimiterTab, QChar('.'))); break;
      }
    }
    if (!tabs.isEmpty()) b.setTabPositions(tabs);
    return b;
  }

  // The lines a block takes at the least, as kMaxShownLines counts them.
  static qint64 Lines(const rtf::Block& block) {
    qint64 lines = 0;
    for (const rtf::Table& table : block.table) {
      for (const rtf::Row& row : table.rows) lines += Lines(row);
    }
    if (block.IsTable()) return lines;
    std::size_t characters = 0;
    for (const rtf::Run& run : block.paragraph.runs) {
      characters += run.text.size();
      if (run.is_picture) lines += run.picture.height / 15 / 20;
    }
    return lines + 1 + static_cast<qint64>(characters / 80);
  }

  static qint64 Lines(const rtf::Row& row) {
    qint64 lines = kLinesPerRow;
    for (const rtf::Cell& cell : row.cells) {
      for (const rtf::Block& block : cell.blocks) lines += Lines(block);
    }
    return lines;
  }

  // `top`: the document's own blocks, where the shown lines are counted and the fill may end.
  void Blocks(const rtf::BlockList& blocks, QTextCursor& cursor, bool& fresh, bool top = false) {
    for (const rtf::Block& block : blocks) {
      if (stop_ && stop_()) return;
      if (top && lines_left_ <= 0) return;
      if (block.IsTable()) {
        std::size_t rows = block.table.front().rows.size();
        if (top) {
          // As many rows as the lines left take (one at the least).
          const auto& all = block.table.front().rows;
          for (rows = 0; rows < all.size() && (rows == 0 || lines_left_ > 0); ++rows) lines_left_ -= Lines(all[rows]);
          if (rows < all.size()) shown_rows_ = rows;
        }
        if (fresh) cursor.block().setUserState(kOnlyBeforeTable);
        InsertTable(block.table.front(), cursor, rows);
        fresh = true;  // Qt keeps a block after every table: the next paragraph takes it
        if (top && shown_rows_ == 0) ++shown_blocks_;
        continue;
      }
      if (top) {
        lines_left_ -= Lines(block);
        ++shown_blocks_;
      }
      const rtf::Paragraph& p = block.paragraph;
      // The block's own character format is its mark's: text typed into it takes that.
      const QTextCharFormat mark = CharFormat(p.format->mark);
      const QTextBlockFormat& format = BlockFormat(p.format);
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
        cursor.insertBlock(on, mark);
        cursor.block().setUserState(kContinuesParagraph);
        characters = 0;
        runs = 0;
      };
      for (const rtf::Run& run : p.runs) {
        // (A paragraph may hold a long while of work: a load given up ends within it.)
        if (stop_ && stop_()) return;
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

  // Decodes a PNG, JPEG or BMP picture at most at `shown` (its own size when that is empty),
  // within the pixel cap and what is left of the budget; null otherwise.
  QImage DecodeRaster(const QByteArray& bytes, const char* format, QSize shown) {
    LimitImageReaderAllocation();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    const QSize own = reader.size();
    if (!own.isValid() || own.isEmpty() || Area(own) > kMaxImagePixels) return {};
    QSize held = own;
    if (!shown.isEmpty()) held = QSize(std::min(own.width(), shown.width()), std::min(own.height(), shown.height()));
    if (!Take(held)) return {};
    if (held != own) reader.setScaledSize(held);
    return reader.read();
  }

  // Draws a metafile at `shown` (its own size when that is empty), within the pixel cap, what
  // is left of the budget and of the records the document's metafiles may draw; `own` gets its
  // own size.
  QImage DrawMetafile(const QByteArray& bytes, QSize shown, QSize& own) {
    MetafileInfo info;
    QString error;
    if (!ReadMetafileInfo(bytes, &info, &error)) return {};
    own = info.size;
    const QSize held = shown.isEmpty() ? own : shown;
    if (held.isEmpty() || Area(held) > kMaxImagePixels || info.cost > records_left_ || metafile_ms_left_ <= 0 || !Take(held)) {
      return {};
    }
    records_left_ -= info.cost;
    QElapsedTimer drawing;
    drawing.start();
    QImage image =
        kavelin::DrawMetafile(bytes, held, &error, QDeadlineTimer(std::min<qint64>(kMaxMetafileDrawMilliseconds, metafile_ms_left_)));
    metafile_ms_left_ -= drawing.elapsed();
    return image;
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
    const QSize shown = goal.width() > 0 && goal.height() > 0 ? goal.toSize().expandedTo(QSize(1, 1)) : QSize();
    QImage image;
    QSize own;
    switch (picture.kind) {
      case rtf::PictureKind::Png: image = DecodeRaster(bytes, "PNG", shown); break;
      case rtf::PictureKind::Jpeg: image = DecodeRaster(bytes, "JPEG", shown); break;
      case rtf::PictureKind::Dib: image = DecodeRaster(DibAsBmp(picture.data), "BMP", shown); break;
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
    // What a save writes back: the picture as it was read.
    format.setProperty(kPictureBytes, bytes);
    format.setProperty(kPictureWords, QVariant::fromValue(QList<int>{
                                          static_cast<int>(picture.kind), picture.kind_parameter, picture.width,
                                          picture.height, picture.pixel_width, picture.pixel_height,
                                          picture.bits_per_pixel, picture.planes, picture.width_bytes}));
    cursor.insertImage(format);
  }

  // Inserts the first `shown_rows` rows of `table`.
  void InsertTable(const rtf::Table& table, QTextCursor& cursor, std::size_t shown_rows) {
    int columns = 0;
    for (const rtf::Row& row : table.rows) columns = std::max(columns, static_cast<int>(row.cells.size()));
    if (columns == 0 || table.rows.empty() || shown_rows == 0) return;
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setBorderCollapse(true);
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
    QTextTable* t = cursor.insertTable(static_cast<int>(shown_rows), columns, format);
    for (std::size_t r = 0; r < shown_rows; ++r) {
      const rtf::Row& row = table.rows[r];
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        QTextCursor in_cell = t->cellAt(static_cast<int>(r), static_cast<int>(c)).firstCursorPosition();
        bool fresh = true;
        Blocks(row.cells[c].blocks, in_cell, fresh);
      }
    }
    cursor = t->lastCursorPosition();
    cursor.movePosition(QTextCursor::NextBlock);
  }

  rtf::Document& model_;
  QTextDocument& document_;
  const std::function<bool()>& stop_;
  std::vector<QStringList> families_;  // of the model's fonts
  std::unordered_map<const rtf::ParaFormat*, QTextBlockFormat> block_formats_;
  quint64 budget_left_ = kPictureBudgetPixels;
  quint64 records_left_ = kMetafileBudgetRecords;
  qint64 metafile_ms_left_ = kMetafileBudgetMilliseconds;
  qint64 lines_left_ = kMaxShownLines;
  std::size_t shown_blocks_ = 0;  // of the model's own blocks
  std::size_t shown_rows_ = 0;    // of the first block not shown whole, a table: its rows shown
  int pictures_ = 0;
  bool placeholder_added_ = false;
};

class Reader {
 public:
  explicit Reader(const QTextDocument& document) : document_(document) {}

  rtf::Document Read() {
    Frame(document_.rootFrame(), model_.blocks);
    return std::move(model_);
  }

 private:
  int FontIndex(const QString& family) {
    auto it = fonts_.find(family);
    if (it != fonts_.end()) return it->second;
    const int index = static_cast<int>(model_.fonts.size());
    model_.fonts.push_back(rtf::Font{family.toStdString(), 0});
    fonts_.emplace(family, index);
    return index;
  }

  int ColorIndex(const QColor& color) {
    const rtf::Color c{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                       static_cast<std::uint8_t>(color.blue())};
    for (std::size_t i = 0; i < model_.colors.size(); ++i) {
      if (model_.colors[i] == c) return static_cast<int>(i);
    }
    model_.colors.push_back(c);
    return static_cast<int>(model_.colors.size() - 1);
  }

  rtf::CharFormat CharFormat(const QTextCharFormat& c) {
    rtf::CharFormat f;
    const QStringList families = c.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.front().isEmpty()) f.font = FontIndex(families.front());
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
    if (c.hasProperty(QTextFormat::BackgroundBrush) && c.background().style() != Qt::NoBrush) {
      f.background = ColorIndex(c.background().color());
    }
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
      for (const uint c : ucs4) run.text += static_cast<char32_t>(c);
      if (!p.runs.empty() && !p.runs.back().is_picture && p.runs.back().format == run.format) {
        p.runs.back().text += run.text;
      } else {
        p.runs.push_back(std::move(run));
      }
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
    if (!original.isEmpty() && words.size() == 9) {  // a picture of the file: as it was read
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
      if (!to.runs.empty() && !run.is_picture && !to.runs.back().is_picture && to.runs.back().format == run.format) {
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
          blocks.push_back(Table(*table));
        } else {
          Frame(frame, blocks);
        }
      } else if (const QTextBlock block = it.currentBlock(); block.isValid()) {
        if (block.userState() == kOnlyBeforeTable && block.length() == 1) continue;
        if (block.userState() == kContinuesParagraph && !blocks.empty() && !blocks.back().IsTable()) {
          Join(Paragraph(block), blocks.back().paragraph);
        } else {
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
    for (int r = 0; r < table.rows(); ++r) {
      rtf::Row row;
      for (int c = 0; c < table.columns(); ++c) {
        const QTextTableCell cell = table.cellAt(r, c);
        rtf::Cell out;
        // (The block Qt keeps after a nested table is the cell's last paragraph, as in RTF.)
        Items(cell.begin(), out.blocks);
        out.right_edge = edges[static_cast<std::size_t>(c)];
        row.cells.push_back(std::move(out));
      }
      t.rows.push_back(std::move(row));
    }
    rtf::Block block;
    block.table.push_back(std::move(t));
    return block;
  }

  const QTextDocument& document_;
  rtf::Document model_;
  std::map<QString, int> fonts_;
  std::map<int, int> fields_;  // field number in the pane -> index into model_.fields
  std::map<std::pair<int, int>, rtf::SharedParaFormat> para_formats_;  // by block and block char format
};

}  // namespace

rtf::Document FillTextDocument(rtf::Document model, QTextDocument& document, const std::function<bool()>& stop) {
  return Filler(model, document, stop).Fill();
}

rtf::Document FromTextDocument(const QTextDocument& document) { return Reader(document).Read(); }

}  // namespace kavelin

#include "app/rtf_qt.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "app/rtf/rtf_reader.h"
#include "platform/codepage.h"
#include "platform/qt/picture_classes.h"

namespace kavelin {
namespace {

// At the screen's 96 pixels an inch, a pixel is 15 twips.
constexpr double kTwipsPerPixel = 15.0;
// The properties an image keeps its file's bytes and kind in.
constexpr int kPictureBytes = QTextFormat::UserProperty + 1;
constexpr int kPictureKind = QTextFormat::UserProperty + 2;

QString ToQString(const std::u32string& text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

QImage PictureImage(const rtf::Picture& picture) {
  const QByteArray data(picture.data.data(), static_cast<qsizetype>(picture.data.size()));
  if (picture.kind == rtf::PictureKind::Png || picture.kind == rtf::PictureKind::Jpeg) {
    return QImage::fromData(data, picture.kind == rtf::PictureKind::Png ? "PNG" : "JPEG");
  }
  QByteArray svg;
  QSize size;
  QString error;
  const bool ok = picture.kind == rtf::PictureKind::Emf ? EmfToSvg(data, &svg, &size, &error)
                                                         : WmfToSvg(data, &svg, &size, &error);
  if (!ok || size.isEmpty() || static_cast<quint64>(size.width()) * static_cast<quint64>(size.height()) > rtf::kMaxPicturePixels) {
    return {};
  }
  QSvgRenderer renderer(svg);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::white);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

class Filler {
 public:
  Filler(const rtf::Document& model, QTextDocument& document) : model_(model), document_(document) {}

  void Fill() {
    document_.clear();
    QTextCursor cursor(&document_);
    bool fresh = true;  // the cursor's block is still empty and unformatted
    Blocks(model_.blocks, cursor, fresh);
  }

 private:
  QTextCharFormat CharFormat(const rtf::CharFormat& f) const {
    QTextCharFormat c;
    if (f.font >= 0 && static_cast<std::size_t>(f.font) < model_.fonts.size()) {
      c.setFontFamilies({QString::fromStdString(model_.fonts[static_cast<std::size_t>(f.font)].name)});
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
    return c;
  }

  static QTextBlockFormat BlockFormat(const rtf::ParaFormat& f) {
    QTextBlockFormat b;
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

  void Blocks(const std::vector<rtf::Block>& blocks, QTextCursor& cursor, bool& fresh) {
    for (const rtf::Block& block : blocks) {
      if (block.IsTable()) {
        InsertTable(block.table.front(), cursor);
        fresh = true;  // Qt keeps a block after every table: the next paragraph takes it
        continue;
      }
      const rtf::Paragraph& p = block.paragraph;
      const QTextCharFormat first = p.runs.empty() ? QTextCharFormat() : CharFormat(p.runs.front().format);
      if (fresh) {
        cursor.setBlockFormat(BlockFormat(p.format));
        cursor.setBlockCharFormat(first);
        fresh = false;
      } else {
        cursor.insertBlock(BlockFormat(p.format), first);
      }
      for (const rtf::Run& run : p.runs) {
        if (run.is_picture) {
          InsertPicture(run, cursor);
        } else {
          cursor.insertText(ToQString(run.text), CharFormat(run.format));
        }
      }
    }
  }

  void InsertPicture(const rtf::Run& run, QTextCursor& cursor) {
    const QImage image = PictureImage(run.picture);
    if (image.isNull()) return;
    const QString name = QStringLiteral("rtfpicture:%1").arg(++pictures_);
    document_.addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat format;
    format.merge(CharFormat(run.format));
    format.setName(name);
    // The goal size of the picture (in twips), else its own.
    format.setWidth(run.picture.width > 0 ? run.picture.width / kTwipsPerPixel : image.width());
    format.setHeight(run.picture.height > 0 ? run.picture.height / kTwipsPerPixel : image.height());
    if (run.picture.kind == rtf::PictureKind::Png || run.picture.kind == rtf::PictureKind::Jpeg) {
      format.setProperty(kPictureBytes,
                         QByteArray(run.picture.data.data(), static_cast<qsizetype>(run.picture.data.size())));
      format.setProperty(kPictureKind, static_cast<int>(run.picture.kind));
    }
    cursor.insertImage(format);
  }

  void InsertTable(const rtf::Table& table, QTextCursor& cursor) {
    int columns = 0;
    for (const rtf::Row& row : table.rows) columns = std::max(columns, static_cast<int>(row.cells.size()));
    if (columns == 0 || table.rows.empty()) return;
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
    QTextTable* t = cursor.insertTable(static_cast<int>(table.rows.size()), columns, format);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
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

  const rtf::Document& model_;
  QTextDocument& document_;
  int pictures_ = 0;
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
    return f;
  }

  static int Twips(qreal pixels) { return static_cast<int>(std::lround(pixels * kTwipsPerPixel)); }

  rtf::Paragraph Paragraph(const QTextBlock& block) {
    rtf::Paragraph p;
    const QTextBlockFormat b = block.blockFormat();
    const Qt::Alignment a = b.alignment() & Qt::AlignHorizontal_Mask;
    p.format.align = a & Qt::AlignRight ? rtf::Align::Right
                     : a & Qt::AlignHCenter ? rtf::Align::Center
                     : a & Qt::AlignJustify ? rtf::Align::Justify
                                            : rtf::Align::Left;
    p.format.left = Twips(b.leftMargin());
    p.format.right = Twips(b.rightMargin());
    p.format.first = Twips(b.textIndent());
    p.format.space_before = Twips(b.topMargin());
    p.format.space_after = Twips(b.bottomMargin());
    switch (b.lineHeightType()) {
      case QTextBlockFormat::ProportionalHeight:
        p.format.line_spacing = static_cast<int>(std::lround(b.lineHeight() * 240 / 100));
        p.format.line_multiple = true;
        break;
      case QTextBlockFormat::MinimumHeight: p.format.line_spacing = std::max(1, Twips(b.lineHeight())); break;
      case QTextBlockFormat::FixedHeight: p.format.line_spacing = -std::max(1, Twips(b.lineHeight())); break;
      default: break;
    }
    for (const QTextOption::Tab& tab : b.tabPositions()) {
      rtf::TabStop stop;
      stop.position = Twips(tab.position);
      stop.kind = tab.type == QTextOption::RightTab    ? rtf::TabKind::Right
                  : tab.type == QTextOption::CenterTab ? rtf::TabKind::Center
                  : tab.type == QTextOption::DelimiterTab ? rtf::TabKind::Decimal
                                                          : rtf::TabKind::Left;
      p.format.tabs.push_back(stop);
    }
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
    if (!original.isEmpty()) {
      picture.kind = static_cast<rtf::PictureKind>(image.property(kPictureKind).toInt());
      picture.data.assign(original.constData(), static_cast<std::size_t>(original.size()));
    } else {
      const QImage pixels = document_.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
      if (pixels.isNull()) return;
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      pixels.save(&buffer, "PNG");
      picture.kind = rtf::PictureKind::Png;
      picture.data.assign(png.constData(), static_cast<std::size_t>(png.size()));
    }
    if (image.width() > 0) picture.width = Twips(image.width());
    if (image.height() > 0) picture.height = Twips(image.height());
    p.runs.push_back(std::move(run));
  }

  template <class Iterator>
  void Items(Iterator it, std::vector<rtf::Block>& blocks) {
    for (; !it.atEnd(); ++it) {
      if (QTextFrame* frame = it.currentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
          blocks.push_back(Table(*table));
        } else {
          Frame(frame, blocks);
        }
      } else if (it.currentBlock().isValid()) {
        blocks.push_back(rtf::Block(Paragraph(it.currentBlock())));
      }
    }
  }

  void Frame(const QTextFrame* frame, std::vector<rtf::Block>& blocks) {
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
};

}  // namespace

void FillTextDocument(const rtf::Document& model, QTextDocument& document) { Filler(model, document).Fill(); }

rtf::Document FromTextDocument(const QTextDocument& document) { return Reader(document).Read(); }

}  // namespace kavelin

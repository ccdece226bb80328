// Printing the hex control: its pages drawn with a painter into a picture of the printer's page,
// in the printer's pixels, then onto the printer.
#include <QDate>
#include <QLocale>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QTime>
#include <cmath>
#include <vector>

#include "hexedit/hex_error.h"
#include "hexedit/widget/hex_editor_ex.h"

namespace kavelin {
namespace {

// HexRect's Right and Bottom are exclusive, so Left 10 and Right 30 give a width of 20, while the
// QRect's own right() reports 29.
QRect ToRect(const hex::HexRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// The layout's canvas over a painter. Font sizes are points of a device with `dpi` pixels an
// inch; the painter's font gets the matching pixel size, so that what is measured while the
// picture is recorded is what the printer shows.
class PainterCanvas : public hex::HexPrintCanvas {
 public:
  PainterCanvas(QPainter& painter, const QFont& font, int dpi) : p_(painter), font_(font), dpi_(dpi) {
    // pointSize() is -1 for a font that was sized in pixels; the layout then starts from 10
    // points.
    points_ = font.pointSize() > 0 ? font.pointSize() : 10;
    Apply();
  }
  // Measures with the font last set by Apply, so size and weight must be chosen before the text is
  // measured, not just before it is drawn.
  int TextWidth(std::u16string_view text) override {
    return p_.fontMetrics().horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  }
  int TextHeight(std::u16string_view) override { return p_.fontMetrics().height(); }
  int FontSize() override { return points_; }
  void SetFontSize(int points) override {
    points_ = std::max(1, points);
    Apply();
  }
  void SetBold(bool bold) override {
    if (bold == bold_) return;
    bold_ = bold;
    Apply();
  }
  // SaveFont and RestoreFont work as a stack and may nest. Only size and weight are kept, since
  // the family comes from font_ each time; a restore with nothing saved changes nothing.
  void SaveFont() override { saved_.push_back({points_, bold_}); }
  void RestoreFont() override {
    if (saved_.empty()) return;
    points_ = saved_.back().first;
    bold_ = saved_.back().second;
    saved_.pop_back();
    Apply();
  }
  void FillRect(const hex::HexRect& rect, std::uint32_t color) override { p_.fillRect(ToRect(rect), BgrToColor(color)); }
  // The background is painted first, so a space is finished after the fill. The clip keeps a glyph
  // wider than its cell out of the neighbouring cells, and save and restore stop that clip from
  // limiting later drawing.
  void DrawCell(const hex::HexRect& rect, char16_t c, std::uint32_t text, std::uint32_t background) override {
    const QRect r = ToRect(rect);
    p_.fillRect(r, BgrToColor(background));
    if (c == u' ') return;
    p_.save();
    p_.setClipRect(r);
    p_.setPen(BgrToColor(text));
    // Drawing at a point places the baseline there, so the ascent is added: a cell with top 100
    // and an ascent of 12 draws at 112.
    p_.drawText(QPoint(r.left(), r.top() + p_.fontMetrics().ascent()), QString(QChar(c)));
    p_.restore();
  }
  void DrawLine(int x1, int y1, int x2, int y2, std::uint32_t color) override {
    // The width follows the resolution: 4 pixels at 600 dpi. At 96 dpi the division gives 0, which
    // Qt would take as a hairline pen, so it is raised to 1.
    p_.setPen(QPen(BgrToColor(color), std::max(1, dpi_ / 150)));
    p_.drawLine(x1, y1, x2, y2);
  }
  void DrawText(const hex::HexRect& rect, std::u16string_view text, Align align, std::uint32_t color) override {
    const Qt::Alignment h = align == Left ? Qt::AlignLeft : align == Centre ? Qt::AlignHCenter : Qt::AlignRight;
    p_.setPen(BgrToColor(color));
    p_.drawText(ToRect(rect), h | Qt::AlignVCenter | Qt::TextSingleLine,
                QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  }

 private:
  void Apply() {
    QFont f = font_;
    // A point is 1/72 inch, so 10 points at 600 dpi are 83.3, rounded to 83 pixels. Setting pixels
    // keeps the picture's own resolution out of the font size.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points_ * dpi_ / 72.0))));
    f.setBold(bold_);
    p_.setFont(f);
  }

  QPainter& p_;
  QFont font_;
  int dpi_;
  int points_ = 10;
  bool bold_ = false;
  std::vector<std::pair<int, bool>> saved_;
};

}  // namespace

QFont THexEditorEx::PrintingFont() const {
  auto& ex = const_cast<THexEditorEx*>(this)->Ex();
  return ex.UseEditorFontForPrinting ? font() : FontOf(ex.PrintFont);
}

// Records one page and also stores the page count in print_pages_, which PrintNumPages reads right
// after the call. If the layout throws, the former count stays.
QPicture THexEditorEx::PrintPreview(int page, QPrinter& printer) {
  hex::HexEditorExCore& ex = Ex();
  const int width = printer.width(), height = printer.height();
  const int dpi_x = printer.resolution(), dpi_y = printer.resolution();
  QPicture picture;
  // Set explicitly so that the bounds are the whole page whatever is drawn; Print scales by them.
  picture.setBoundingRect(QRect(0, 0, width, height));
  QPainter painter(&picture);
  painter.fillRect(QRect(0, 0, width, height), Qt::white);
  PainterCanvas canvas(painter, PrintingFont(), dpi_y);

  hex::THexPrintJob job;
  job.Flags = ex.PrintOptions.Flags;
  job.Header = ex.PrintOptions.PageHeader;
  job.Footer = ex.PrintOptions.PageFooter;
  const THexColors& c = Colors();
  job.Colors.Background = ColorToBgr(c.Background());
  job.Colors.ActiveFieldBackground = ColorToBgr(c.ActiveFieldBackground());
  job.Colors.ChangedBackground = ColorToBgr(c.ChangedBackground());
  job.Colors.ChangedText = ColorToBgr(c.ChangedText());
  job.Colors.Offset = ColorToBgr(c.Offset());
  job.Colors.OffsetBackground = ColorToBgr(c.OffsetBackGround());
  job.Colors.CurrentOffset = ColorToBgr(c.CurrentOffset());
  job.Colors.CurrentOffsetBackground = ColorToBgr(c.CurrentOffsetBackground());
  job.Colors.OddColumn = ColorToBgr(c.OddColumn());
  job.Colors.EvenColumn = ColorToBgr(c.EvenColumn());
  // The text colour goes with the font chosen in PrintingFont: the widget's palette for the
  // editor's font, the print font's own colour otherwise.
  job.Colors.Font = ex.UseEditorFontForPrinting ? ColorToBgr(palette().color(QPalette::Text)) : ex.PrintFont.Color;
  const QLocale locale;
  job.Date = locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
  job.Time = locale.toString(QTime::currentTime(), QLocale::ShortFormat).toStdString();

  const hex::HexRect margins = hex::PrinterMarginRect(ex.PrintOptions, width, height, dpi_x, dpi_y);
  try {
    print_pages_ = hex::PrintToCanvas(ex, canvas, page, margins, job);
  } catch (...) {
    painter.end();
    throw;
  }
  // The recording must be closed before the picture is returned, as the painter still refers to
  // this local object.
  painter.end();
  return picture;
}

// Costs a full PrintPreview call whose picture is thrown away.
int THexEditorEx::PrintNumPages(QPrinter& printer) {
  PrintPreview(0, printer);
  return print_pages_;
}

void THexEditorEx::Print(int page, QPrinter& printer, QPainter& painter) {
  // Printed pages count from 1; page 0 is what PrintNumPages passes to PrintPreview.
  if (page < 1) throw hex::EHexEditor("Invalid Page Index");
  const QPicture picture = PrintPreview(page, printer);
  const QRect bounds = picture.boundingRect();
  painter.save();
  if (bounds.width() > 0 && bounds.height() > 0) {
    painter.scale(static_cast<double>(printer.width()) / bounds.width(),
                  static_cast<double>(printer.height()) / bounds.height());
  }
  // A picture plays back scaled from its own resolution to the device's; it was recorded in the
  // printer's pixels already.
  painter.scale(static_cast<double>(picture.logicalDpiX()) / painter.device()->logicalDpiX(),
                static_cast<double>(picture.logicalDpiY()) / painter.device()->logicalDpiY());
  // With a picture of 96 dpi and a printer of 600, playback enlarges by 6.25 and the scale above
  // shrinks by 0.16, so one recorded pixel covers one printer pixel.
  painter.drawPicture(0, 0, picture);
  painter.restore();
}

}  // namespace kavelin

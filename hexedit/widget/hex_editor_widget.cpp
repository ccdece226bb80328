/*
 * Joins the hex core to Qt in both directions. Qt events are translated into the core's key,
 * button and shift values and handed to it, and the core answers through the HexView overrides,
 * which become viewport updates, scroll bar settings, pointer shapes or queued calls. Painting
 * keeps no picture of the grid: a paint event reads rows, columns, bytes and selection from the
 * core and draws them through PaintDataCell and PaintCell, the caret last. Operations started by
 * input, timers and scroll bars run inside Guarded, while the public load, save, undo and redo
 * calls let exceptions through to their caller.
 */
#include "hexedit/widget/hex_editor_widget.h"

#include <QApplication>
#include <QFontDatabase>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <exception>

#include "hexedit/hex_error.h"
#include "platform/codepage.h"

namespace kavelin {
namespace {

// HexRect has exclusive right and bottom edges, but a QRect built from two points includes both
// corners, hence the two minus ones. Left 10 and Right 20 give the pixels 10 to 19, a width of 10.
QRect ToQRect(const hex::HexRect& r) { return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)); }

}  // namespace

std::function<void(QWidget*, const QString&)>& TCustomHexEditor::ErrorHandler() {
  // The handler is a function-local static returned by reference, so assigning to the result
  // replaces it for every control in the process.
  static std::function<void(QWidget*, const QString&)> handler = [](QWidget* parent, const QString& message) {
    QMessageBox::critical(parent ? parent->window() : nullptr, QApplication::applicationDisplayName(), message);
  };
  return handler;
}

// Exceptions must not travel through Qt's event loop, so they end here and become a message.
// Nothing is rolled back: what the operation did before it raised stays done. The text of what()
// is read as UTF-8.
bool TCustomHexEditor::Guarded(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    ErrorHandler()(this, QString::fromStdString(e.what()));
  } catch (...) {
    ErrorHandler()(this, QStringLiteral("Unknown error"));
  }
  return false;
}

TCustomHexEditor::TCustomHexEditor(QWidget* parent)
    : TCustomHexEditor(parent, std::make_unique<hex::HexEditorCore>()) {}

TCustomHexEditor::TCustomHexEditor(QWidget* parent, std::unique_ptr<hex::HexEditorCore> core)
    : QAbstractScrollArea(parent), core_(std::move(core)) {
  // The font is set before the core gets its view, because CharWidth and TextHeight measure
  // font(). Setting it can already trigger changeEvent, which uses core_, so core_ has to be
  // filled in the initializer list.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(11);
  setFont(font);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  // With tracking on, mouseMoveEvent also runs while no button is held.
  viewport()->setMouseTracking(true);
  colors_.OnChange = [this] { viewport()->update(); };
  BuildDefaultBookmarks();
  // The view comes before the empty file, so that whatever the core asks of its view while
  // creating the file is answered.
  core_->SetView(this);
  core_->CreateEmptyFile("Untitled");

  // The flash time covers a whole on and off cycle, so half of it is one phase: 1000 ms gives a
  // toggle every 500 ms. A value of zero or less also takes 500 ms.
  caret_blink_.setInterval(QApplication::cursorFlashTime() > 0 ? QApplication::cursorFlashTime() / 2 : 500);
  connect(&caret_blink_, &QTimer::timeout, this, [this] {
    caret_on_ = !caret_on_;
    CaretChanged();
  });
  // Repeats the last mouse position to the core every 60 ms while the left button is held, so the
  // core gets its ticks even when the mouse stands still and sends no move events.
  select_timer_.setInterval(60);
  connect(&select_timer_, &QTimer::timeout, this, [this] {
    Guarded([&] { core_->SelectTimer(last_mouse_.x(), last_mouse_.y()); });
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // UpdateScrollBars also changes the value. The flag keeps those changes from coming back to
    // the core as if the user had scrolled.
    if (!updating_scrollbars_) Guarded([&] { core_->SetTopRow(value); });
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!updating_scrollbars_) Guarded([&] { core_->SetLeftCol(value); });
  });
}

TCustomHexEditor::~TCustomHexEditor() {
  // The core outlives nothing of the window: detach it before the widget parts go.
  core_->SetView(nullptr);
}

void TCustomHexEditor::SetBorderless(bool none) { setFrameShape(none ? QFrame::NoFrame : QFrame::StyledPanel); }

// Not run through Guarded: what the core raises reaches the caller, who has to handle it or wrap
// the call. The same holds for SaveToFile, Undo and Redo.
void TCustomHexEditor::LoadFromFile(const QString& path) { core_->LoadFromFile(path.toStdString()); }

void TCustomHexEditor::SaveToFile(const QString& path, bool adopt) { core_->SaveToFile(path.toStdString(), adopt); }

bool TCustomHexEditor::Undo() { return core_->Undo(); }
bool TCustomHexEditor::Redo() { return core_->Redo(); }

// ---- HexView ------------------------------------------------------------------------------------------

int TCustomHexEditor::CharWidth() { return QFontMetrics(font()).horizontalAdvance(QLatin1Char('w')); }
int TCustomHexEditor::TextHeight() { return QFontMetrics(font()).height(); }
int TCustomHexEditor::ClientWidth() { return viewport()->width(); }
int TCustomHexEditor::ClientHeight() { return viewport()->height(); }
bool TCustomHexEditor::Focused() { return hasFocus(); }

hex::ShiftState TCustomHexEditor::KeyState() {
  // While keyPressEvent handles a key, its recorded state wins, because it includes a modifier key
  // that is just going down. At other times the live state of keyboard and mouse is asked for.
  if (key_state_) return *key_state_;
  return MapModifiers(QApplication::queryKeyboardModifiers(), QApplication::mouseButtons());
}

// update() only schedules a paint, and Qt merges several requests into one. The core can therefore
// call this in the middle of a change without being painted half done.
void TCustomHexEditor::InvalidateAll() { viewport()->update(); }
void TCustomHexEditor::InvalidateRect(const hex::HexRect& r) { viewport()->update(ToQRect(r)); }

void TCustomHexEditor::GridChanged() { UpdateScrollBars(); }

// The caret is inverted into the picture by paintEvent rather than being a window of its own, so
// moving or blinking it means painting again.
void TCustomHexEditor::CaretChanged() { viewport()->update(); }

void TCustomHexEditor::PostSelectionChanged() {
  // Queued, so the core is called from the event loop after its current operation has returned,
  // not from within it. With this as the context object, Qt drops the call if the control is
  // destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { Guarded([&] { core_->SelectionChangedMessage(); }); }, Qt::QueuedConnection);
}

void TCustomHexEditor::PostUpdateCaret() {
  QMetaObject::invokeMethod(
      this, [this] { Guarded([&] { core_->UpdateCaretMessage(); }); }, Qt::QueuedConnection);
}

void TCustomHexEditor::SetPointer(hex::HexPointer pointer) {
  switch (pointer) {
    case hex::HexPointer::Wait: viewport()->setCursor(Qt::WaitCursor); break;
    case hex::HexPointer::Arrow: viewport()->setCursor(Qt::ArrowCursor); break;
    default: viewport()->setCursor(Qt::IBeamCursor); break;
  }
}

void TCustomHexEditor::UpdateScrollBars() {
  // Setting a range or value can make the core report another grid change while this runs. The
  // flag stops that recursion as well as the valueChanged handlers, which would otherwise send a
  // value clamped to the new range back as a scroll request.
  if (updating_scrollbars_) return;
  updating_scrollbars_ = true;
  QScrollBar* v = verticalScrollBar();
  // Scroll values are grid rows and columns, not pixels. They start at 2 because row 2 shows
  // offset 0 and column 2 the first hex digit; lower indexes belong to the fixed part.
  v->setRange(2, core_->MaxTopRow());
  v->setPageStep(core_->VisibleRowCount());
  v->setSingleStep(1);
  v->setValue(core_->TopRow());
  QScrollBar* h = horizontalScrollBar();
  h->setRange(2, std::max(2, core_->MaxLeftCol()));
  h->setPageStep(std::max(1, core_->VisibleColCount()));
  h->setValue(core_->LeftCol());
  updating_scrollbars_ = false;
}

// The deltas count rows and columns, which may differ in width, so they cannot be used to shift
// pixels and the viewport is painted anew.
void TCustomHexEditor::scrollContentsBy(int, int) { viewport()->update(); }

// ---- Bookmark images ------------------------------------------------------------------------------------

void TCustomHexEditor::BuildDefaultBookmarks() {
  bookmarks_ = QImage(200, 10, QImage::Format_ARGB32);
  bookmarks_.fill(Qt::transparent);
  QPainter p(&bookmarks_);
  QFont f = font();
  f.setPixelSize(8);
  p.setFont(f);
  for (int i = 0; i < 20; ++i) {
    // Each image takes 10 x 10 px, as the one-pixel outline of a 9 x 9 rectangle reaches one pixel
    // further right and down. Image 13 starts at x = 130 and is a grey box with the digit 3.
    const QRect r(i * 10, 0, 9, 9);
    p.fillRect(r, i < 10 ? QColor(255, 255, 0) : QColor(192, 192, 192));
    p.setPen(Qt::black);
    p.drawRect(r);
    p.drawText(r, Qt::AlignCenter, QString::number(i % 10));
  }
  custom_bookmarks_ = false;
}

void TCustomHexEditor::SetBookmarkBitmap(const QImage& strip) {
  if (strip.isNull()) {
    BuildDefaultBookmarks();
  } else {
    // Raised before anything is changed, so after a strip of the wrong size the previous images
    // remain in use. The exception goes to the caller.
    if (strip.width() != 200 || strip.height() != 10) throw hex::EHexEditor("Invalid bookmark bitmap (must be 10 x 200 px)");
    // The colour of the top-left pixel is drawn transparent.
    QImage copy = strip.convertToFormat(QImage::Format_ARGB32);
    // Copied out before the loop, because the loop's first step clears this very pixel. The
    // comparison includes alpha, so the same colour with another opacity is kept.
    const QRgb key = copy.pixel(0, 0);
    for (int y = 0; y < copy.height(); ++y) {
      for (int x = 0; x < copy.width(); ++x) {
        if (copy.pixel(x, y) == key) copy.setPixel(x, y, qRgba(0, 0, 0, 0));
      }
    }
    bookmarks_ = copy;
    custom_bookmarks_ = true;
  }
  viewport()->update();
}

// ---- Painting ---------------------------------------------------------------------------------------

void TCustomHexEditor::PaintFrame(QPainter& p, const QRect& rect, const QColor& color, bool focus_rect) {
  if (focus_rect) {
    QPen pen(color, 1, Qt::DotLine);
    p.setPen(pen);
  } else {
    p.setPen(color);
  }
  p.setBrush(Qt::NoBrush);
  // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height.
  // Shrinking by one keeps the frame inside the cell, where the neighbours' painting does not cut
  // it.
  p.drawRect(rect.adjusted(0, 0, -1, -1));
}

void TCustomHexEditor::PaintCell(QPainter& p, int col, int row, const QRect& rect, QString text, const QColor& fill,
                                 const QColor& background, const QColor& text_color) {
  const int cw = core_->CharWidth();
  // Outside column 0 the text takes just one character's width, though the cell may be wider where
  // a gap follows. The gap shows fill and the character background, which lets PaintDataCell
  // colour the two differently.
  const QRect text_rect(rect.left(), rect.top(), col == 0 ? rect.width() : cw, rect.height());
  bool default_draw = true;
  if (OnDrawCell) {
    // The text is this function's own copy, so a handler may change it freely. If it clears
    // default_draw, nothing more is painted here, not even the fill, and the handler must cover
    // the cell itself.
    OnDrawCell(p, col, row, text, col == 0 ? rect : text_rect, default_draw);
    if (!default_draw) return;
  }
  p.fillRect(rect, fill);
  p.setPen(text_color);
  if (col == 0) {
    const int w = p.fontMetrics().horizontalAdvance(text);
    p.save();
    p.setClipRect(rect);
    // Right-aligned with a margin of 4 px. In a gutter of 80 px (right() is 79) a text 56 px wide
    // starts at 79 + 1 - 56 - 4 = 20. A text that is too wide loses its left end to the clip.
    p.drawText(QPoint(rect.right() + 1 - w - 4, rect.top() + 1 + p.fontMetrics().ascent()), text);
    p.restore();
  } else {
    p.fillRect(text_rect, background);
    p.save();
    p.setClipRect(text_rect);
    p.drawText(QPoint(text_rect.left(), text_rect.top() + 1 + p.fontMetrics().ascent()), text);
    p.restore();
  }
}

void TCustomHexEditor::PaintDataCell(QPainter& p, int col, int row, const QRect& rect, bool in_char_field,
                                     bool active) {
  hex::HexEditorCore& c = *core_;
  const std::int32_t pos = c.GetPositionAtCursor(col, row);
  // Set before PaintCell runs, as is drawing_selected_ below, because an OnDrawCell handler reads
  // both.
  draw_position_ = pos;
  // The last column of a field has no further character of that field to its right, so the rest of
  // its cell keeps the plain background and is not inverted with a selection.
  const bool last_col = col == c.LastHexCol() || col == c.GetLastCharCol();
  QColor fill = active && !last_col ? colors_.ActiveFieldBackground() : colors_.Background();
  // Has to come before the data is read: the last row usually has cells past the end, and
  // data[pos] would lie outside the buffer. Such cells get no handler call, drop marker or frame.
  if (pos >= c.GetDataSize()) {
    p.fillRect(rect, colors_.Background());
    return;
  }
  const std::uint8_t* data = c.GetFastPointer(0, c.GetDataSize());
  QString text;
  if (!in_char_field) {
    const std::uint8_t b = data[pos];
    // Two columns show one byte, starting at column 2 with the high half. For 0x4F, column 2 takes
    // digit 4 and column 3 digit 15; SwapNibbles reverses the two.
    const bool low = ((col - 2) % 2 != 0) != c.SwapNibbles();
    text = QChar(QLatin1Char(c.HexDigits()[low ? (b & 15) : (b >> 4)]));
  } else if (c.UnicodeChars()) {
    // With an odd data size the last character has no second byte, and 0 stands in for it. The
    // bytes 41 00 give 0x0041, "A", in little-endian order and 0x4100 in big-endian order.
    const std::uint8_t b0 = data[pos], b1 = pos + 1 < c.GetDataSize() ? data[pos + 1] : 0;
    const char16_t unit = c.UnicodeBigEndian() ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    if (unit < 256 && c.MaskedChars().test(unit)) {
      text = QChar(static_cast<char16_t>(codepage::AnsiToUnicode(static_cast<std::uint8_t>(c.MaskChar()))));
    } else {
      text = QChar(unit);
    }
  } else {
    text = QChar(static_cast<char16_t>(codepage::AnsiToUnicode(c.TranslateToAnsiChar(data[pos]))));
  }
  // A Unicode character covers two bytes, so a change to either one marks it as changed.
  const bool changed = c.HasChanged(pos) || (in_char_field && c.UnicodeChars() && c.HasChanged(pos + 1));
  QColor text_color, background;
  if (changed) {
    text_color = colors_.ChangedText();
    background = colors_.ChangedBackground();
  } else {
    background = active ? colors_.ActiveFieldBackground() : colors_.Background();
    if (in_char_field) {
      text_color = palette().color(QPalette::Text);
    } else {
      // Colours alternate by group of hex digits. With 4 digits per column, grid columns 2 to 5
      // give group 0 and OddColumn, 6 to 9 give group 1 and EvenColumn.
      text_color = ((col - 2) / c.HexCharsPerColumn()) % 2 == 0 ? colors_.OddColumn() : colors_.EvenColumn();
    }
  }
  const bool focused = hasFocus();
  drawing_selected_ = c.IsSelected(pos);
  if (drawing_selected_ && !(HideSelection && !focused)) {
    // The gap after the position at SelectionEnd stays plain, so the highlight stops at the
    // character instead of running on into the space behind it.
    if (!last_col && pos != c.SelectionEnd()) fill = InvertColor(fill);
    background = InvertColor(background);
    text_color = InvertColor(text_color);
    // Applied after the inversion, so the grey is that of the selected colours.
    if (GraySelectionIfNotFocused && !focused) {
      fill = FadeToGray(fill);
      background = FadeToGray(background);
      text_color = FadeToGray(text_color);
    }
  }
  PaintCell(p, col, row, rect, text, fill, background, text_color);
  // Drawn after PaintCell, which would otherwise cover it, as a bar 2 px wide at the cell's left
  // edge.
  if (c.DropMarkerShown() && c.DropMarkerCell() == hex::GridCoord{col, row}) {
    p.fillRect(QRect(rect.left() + 1, rect.top() + 1, 2, rect.height() - 2), text_color);
  }
  const QRect frame(rect.left(), rect.top(), c.CharWidth(), rect.height() - 1);
  // With focus, the frame marks the cursor's counterpart in the other field, since the caret shows
  // the cursor itself. Without focus there is no caret, and the frame further down can mark the
  // cursor's own cell.
  if (row == c.Row() && focused && col == c.GetOtherFieldColCheck(c.Col())) {
    PaintFrame(p, frame, FocusFrame ? palette().color(QPalette::Text) : colors_.CursorFrame(), FocusFrame);
  }
  if (ShowPositionIfNotFocused && !focused && col == c.Col() && row == c.Row()) {
    PaintFrame(p, frame, colors_.NonFocusCursorFrame(), false);
  }
  if (DrawGridLines && col == c.GetLastCharCol()) {
    p.setPen(colors_.Grid());
    p.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom() - 1);
  }
}

// The event's region is not used: the whole visible grid is painted each time. The order matters,
// since the lines lie over the cells and the caret inverts the finished picture.
void TCustomHexEditor::paintEvent(QPaintEvent*) {
  if (PaintingHeld()) return;
  QPainter p(viewport());
  p.setFont(font());
  hex::HexEditorCore& c = *core_;
  const int width = viewport()->width(), height = viewport()->height();
  const int fixed_w = c.FixedWidth(), fixed_h = c.FixedHeight();
  const int rh = c.RowHeight();
  const int last_char = c.GetLastCharCol();
  const bool painted_char = c.PaintedInCharField();

  auto bottom_line = [&](const QRect& r) {
    if (!DrawGridLines) return;
    p.setPen(colors_.Grid());
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  };

  // Column x positions of the scrolled part, walked once.
  std::vector<std::pair<int, int>> columns;  // (col, x)
  int grid_right = fixed_w;
  for (int col = c.LeftCol(), x = fixed_w; col <= last_char && x < width; ++col) {
    // Columns of width 0 are left off the list, so they are neither painted nor offered to
    // OnDrawCell. With fixed_w 80 and widths 10, 10, 0, 12 the list holds x = 80, 90 and 100, and
    // grid_right ends at 112.
    const int w = c.ColWidth(col);
    if (w > 0) columns.emplace_back(col, x);
    x += w;
    grid_right = x;
  }

  draw_position_ = -1;
  if (c.ShowRuler()) {
    const QRect corner(0, 0, fixed_w, fixed_h);
    PaintCell(p, 0, 0, corner, QString(), colors_.OffsetBackGround(), colors_.OffsetBackGround(), colors_.Offset());
    for (const auto& [col, x] : columns) {
      const QRect r(x, 0, c.ColWidth(col), fixed_h);
      QString text;
      if (col == c.SeparatorCol()) {
        text = QStringLiteral("  ");
      } else if (col > c.SeparatorCol()) {
        const auto i = static_cast<std::size_t>(col - c.FirstCharCol());
        // The ruler text may be shorter than the field; columns beyond its end get an empty cell.
        if (i < c.CharRulerText().size()) text = QChar(QLatin1Char(c.CharRulerText()[i]));
      } else {
        const auto i = static_cast<std::size_t>(col - 2);
        if (i < c.HexRulerText().size()) text = QChar(QLatin1Char(c.HexRulerText()[i]));
      }
      const bool current = col == c.Col();
      PaintCell(p, col, 0, r, text, colors_.OffsetBackGround(),
                current ? colors_.CurrentOffsetBackground() : colors_.OffsetBackGround(),
                current ? colors_.CurrentOffset() : colors_.Offset());
    }
  }

  int y = fixed_h;
  int grid_bottom = fixed_h;
  // The test looks at the row's top edge, so a row that is only partly visible at the bottom is
  // still painted.
  for (int row = c.TopRow(); row < c.RowCount() && y < height; ++row, y += rh) {
    const QRect gutter(0, y, c.ColWidth(0), rh);
    const bool current = row == c.Row();
    // Reset for each row, because the data cells of the row before left their last position here.
    draw_position_ = -1;
    // Row 2 holds offset 0. With 16 bytes per row, row 5 shows (5 - 2) * 16 = 48.
    PaintCell(p, 0, row, gutter, QString::fromStdString(c.GetOffsetString((row - 2) * c.BytesPerRow())),
              current ? colors_.CurrentOffsetBackground() : colors_.OffsetBackGround(),
              current ? colors_.CurrentOffsetBackground() : colors_.OffsetBackGround(),
              current ? colors_.CurrentOffset() : colors_.Offset());
    for (int n = 0; n < 10; ++n) {
      const hex::THexBookmark b = c.GetBookmark(n);
      // A negative position means the bookmark is not set. With 16 bytes per row, position 40
      // belongs to row 40 / 16 + 2 = 4. Several bookmarks in one row are drawn at the same spot,
      // so the highest number lies on top.
      if (b.mPosition >= 0 && b.mPosition / c.BytesPerRow() + 2 == row) {
        const int image = b.mInCharField ? 10 + n : n;
        p.drawImage(QPoint(gutter.left() + 3, gutter.top() + (gutter.height() - 10) / 2), bookmarks_,
                    QRect(image * 10, 0, 10, 10));
      }
    }
    const QRect spacer(c.ColWidth(0), y, c.ColWidth(1), rh);
    bottom_line(spacer);
    for (const auto& [col, x] : columns) {
      const QRect r(x, y, c.ColWidth(col), rh);
      if (col == c.SeparatorCol()) {
        p.fillRect(r, colors_.Background());
        if (DrawGridLines) {
          p.setPen(colors_.Grid());
          p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        }
      } else if (!c.Loading()) {
        // Data cells are read only once loading has ended; until then the branch below paints them
        // blank.
        const bool in_char = col > c.SeparatorCol();
        PaintDataCell(p, col, row, r, in_char, in_char == painted_char);
      } else {
        p.fillRect(r, colors_.Background());
      }
      bottom_line(r);
    }
    grid_bottom = y + rh;
  }
  draw_position_ = -1;

  if (grid_right < width) {
    // Fills the strip right of the grid from the very top; the next line then paints the ruler's
    // height over it, so the two must stay in this order.
    p.fillRect(QRect(grid_right, 0, width - grid_right, grid_bottom), colors_.Background());
    p.fillRect(QRect(grid_right, 0, width - grid_right, fixed_h), colors_.OffsetBackGround());
  }
  if (grid_bottom < height) {
    p.fillRect(QRect(c.ColWidth(0) + 1, grid_bottom, width - c.ColWidth(0) - 1, height - grid_bottom), colors_.Background());
    p.fillRect(QRect(0, grid_bottom, c.ColWidth(0) + 1, height - grid_bottom), colors_.OffsetBackGround());
  }
  const int w0 = c.ColWidth(0);
  if (w0 > 0) {
    if (DrawGutter3D) {
      p.setPen(palette().color(QPalette::Dark));
      p.drawLine(w0, fixed_h, w0, height);
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(w0 - 1, fixed_h, w0 - 1, height);
    } else if (DrawGridLines) {
      p.setPen(colors_.Grid());
      p.drawLine(w0 - 1, fixed_h, w0 - 1, height);
    }
  }
  if (c.ShowRuler()) {
    if (DrawGutter3D) {
      p.setPen(palette().color(QPalette::Dark));
      p.drawLine(w0 - 1, fixed_h - 1, width, fixed_h - 1);
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(w0 - 1, fixed_h - 2, width, fixed_h - 2);
    } else if (DrawGridLines) {
      p.setPen(colors_.Grid());
      p.drawLine(0, fixed_h - 1, width, fixed_h - 1);
    }
  }

  // The caret: its white part inverts what lies under it.
  if (hasFocus() && c.CaretVisible() && caret_on_ && c.CaretX() >= 0) {
    // Needs the finished picture beneath it, as XOR with white flips the colours already there:
    // yellow (255, 255, 0) becomes blue (0, 0, 255). That keeps the caret visible on light and
    // dark cells alike.
    const hex::CaretShape shape = c.GetCaretShape();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(QRect(c.CaretX() + shape.White.Left, c.CaretY() + shape.White.Top, shape.White.Right - shape.White.Left,
                     shape.White.Bottom - shape.White.Top),
               Qt::white);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

// ---- Keys and mouse ---------------------------------------------------------------------------------

hex::HexKey TCustomHexEditor::MapKey(int key) {
  using hex::HexKey;
  switch (key) {
    case Qt::Key_Backspace: return HexKey::Backspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return HexKey::Tab;
    case Qt::Key_Shift: return HexKey::Shift;
    case Qt::Key_Control: return HexKey::Control;
    case Qt::Key_PageUp: return HexKey::PageUp;
    case Qt::Key_PageDown: return HexKey::PageDown;
    case Qt::Key_End: return HexKey::End;
    case Qt::Key_Home: return HexKey::Home;
    case Qt::Key_Left: return HexKey::Left;
    case Qt::Key_Up: return HexKey::Up;
    case Qt::Key_Right: return HexKey::Right;
    case Qt::Key_Down: return HexKey::Down;
    case Qt::Key_Insert: return HexKey::Insert;
    case Qt::Key_Delete: return HexKey::Delete;
    case Qt::Key_A: return HexKey::A;
    case Qt::Key_C: return HexKey::C;
    case Qt::Key_T: return HexKey::T;
    case Qt::Key_V: return HexKey::V;
    case Qt::Key_X: return HexKey::X;
    case Qt::Key_Z: return HexKey::Z;
    default: break;
  }
  // Relies on the digits of HexKey following each other from D0, as Qt's do from Key_0: Key_7
  // becomes D0 + 7.
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<HexKey>(static_cast<int>(HexKey::D0) + (key - Qt::Key_0));
  // Unmapped keys still get a value, because keyPressEvent passes them on to the core too.
  return HexKey::Other;
}

int TCustomHexEditor::DigitKey(const QKeyEvent& event) {
  // The key of the main row that carries a digit, whatever the layout makes of it (German puts
  // "&" on Shift+6, French types "(" on 5 without Shift): X11 and Wayland keycodes 10 ... 18 are
  // the keys 1 ... 9, and 19 is 0.
  const quint32 code = event.nativeScanCode();
  // Keycode 15 gives 6, and 19 gives 10 % 10 = 0.
  if (code >= 10 && code <= 19) return static_cast<int>(code - 9) % 10;
  const int key = event.key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;  // the keypad, or no keycode
  // A known keycode that is no digit key ends the search here. Otherwise a layout with "(" or "!"
  // on a key of its own would have that key taken for a digit by the table below.
  if (code != 0) return -1;
  // A key event made without a keycode (by a tool or another program): the keysym of a digit,
  // else the symbols of shifted digits on a US layout.
  const quint32 sym = event.nativeVirtualKey();
  if (sym >= 0x30 && sym <= 0x39) return static_cast<int>(sym - 0x30);
  static const int kShiftedDigits[10] = {Qt::Key_ParenRight, Qt::Key_Exclam,     Qt::Key_At,     Qt::Key_NumberSign,
                                         Qt::Key_Dollar,     Qt::Key_Percent,    Qt::Key_AsciiCircum,
                                         Qt::Key_Ampersand,  Qt::Key_Asterisk,   Qt::Key_ParenLeft};
  // The index in the table is the digit: "!" is entry 1, ")" entry 0.
  for (int i = 0; i < 10; ++i) {
    if (key == kShiftedDigits[i]) return i;
  }
  return -1;
}

hex::ShiftState TCustomHexEditor::MapModifiers(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  hex::ShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= hex::ssShift;
  if (m & Qt::ControlModifier) s |= hex::ssCtrl;
  if (m & Qt::AltModifier) s |= hex::ssAlt;
  if (b & Qt::LeftButton) s |= hex::ssLeft;
  if (b & Qt::RightButton) s |= hex::ssRight;
  if (b & Qt::MiddleButton) s |= hex::ssMiddle;
  return s;
}

void TCustomHexEditor::keyPressEvent(QKeyEvent* event) {
  if (core_->Loading()) return;  // the data is not all there yet
  // A modifier key counts as held while it goes down (some platforms and input tools report its
  // own press without it), so that pressing Ctrl or Shift neither drops the selection nor misses
  // starting one.
  hex::ShiftState own = 0;
  switch (event->key()) {
    case Qt::Key_Shift: own = hex::ssShift; break;
    case Qt::Key_Control: own = hex::ssCtrl; break;
    case Qt::Key_Alt: own = hex::ssAlt; break;
    case Qt::Key_AltGr: own = hex::ssCtrl | hex::ssAlt; break;
    // These leave before the core sees them, so pressing one does not end the selection, and
    // ignore() offers the event to the parent widget.
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: event->ignore(); return;
    default: break;
  }
  const hex::ShiftState shift = MapModifiers(event->modifiers(), QApplication::mouseButtons()) | own;
  Guarded([&] {
    // What the core asks of the keyboard while it handles this key is this key's state.
    struct KeyStateScope {
      std::optional<hex::ShiftState>& state;
      ~KeyStateScope() { state.reset(); }
    } scope{key_state_};
    // Set only once the scope object exists, so its destructor clears the state even if the core
    // raises. A state left behind would make KeyState report old modifiers to later mouse actions.
    key_state_ = shift;
    hex::HexKey key = MapKey(event->key());  // a shifted Tab arrives as Backtab with Shift held
    // Replaces what MapKey found. Shift+6 on a German keyboard arrives as "&", which maps to
    // Other, and becomes D6 here.
    if (const int digit = DigitKey(*event); digit >= 0) {
      key = static_cast<hex::HexKey>(static_cast<int>(hex::HexKey::D0) + digit);
    }
    // Every key goes to the core, mapped or not: without a modifier it ends the selection.
    bool used = core_->KeyDown(key, shift);
    // The hook gets only keys the core did not use.
    if (!used) used = ExtraKeyDown(event);
    // The Delete key comes with the text "\x7f" on X11, which is no masked character: typed, it
    // would write a DEL byte where the user asked to delete one.
    const QString text = event->key() == Qt::Key_Delete ? QString() : event->text();
    // Text is sent even when KeyDown has used the key, so control characters such as Backspace's
    // reach KeyPressUnicode as well. With Ctrl or Alt held the key is a command and types nothing.
    if (!(shift & (hex::ssCtrl | hex::ssAlt)) && !text.isEmpty()) {
      // Goes by UTF-16 units: a character outside the basic plane arrives as two calls.
      for (QChar ch : text) core_->KeyPressUnicode(ch.unicode());
      used = true;
    }
    // A key nobody used is refused, and Qt offers it to the parent widget. If the core raises,
    // this line is not reached and the event keeps Qt's default, accepted.
    event->setAccepted(used);
  });
}

void TCustomHexEditor::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

void TCustomHexEditor::mousePressEvent(QMouseEvent* event) {
  if (core_->Loading()) return;  // the data is not all there yet
  Guarded([&] {
    // Focus is taken first, so the core already finds Focused() true while it handles the press.
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    const int button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : 2;
    last_mouse_ = event->position().toPoint();
    core_->MouseDown(button, MapModifiers(event->modifiers(), event->buttons()), last_mouse_.x(), last_mouse_.y());
    // Started after MouseDown, so a press that raised leaves no timer running.
    if (button == 0) select_timer_.start();
  });
}

void TCustomHexEditor::mouseMoveEvent(QMouseEvent* event) {
  Guarded([&] {
    // Kept for the selection timer, which passes this position on between moves.
    last_mouse_ = event->position().toPoint();
    core_->MouseMove(MapModifiers(event->modifiers(), event->buttons()), last_mouse_.x(), last_mouse_.y());
  });
}

void TCustomHexEditor::mouseReleaseEvent(QMouseEvent* event) {
  // Stopped outside Guarded and before the core is called, so the ticks end even if MouseUp
  // raises.
  select_timer_.stop();
  Guarded([&] {
    const int button = event->button() == Qt::LeftButton ? 0 : event->button() == Qt::RightButton ? 1 : 2;
    const QPoint pt = event->position().toPoint();
    core_->MouseUp(button, MapModifiers(event->modifiers(), event->buttons()), pt.x(), pt.y());
  });
}

void TCustomHexEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (core_->Loading()) return;  // the data is not all there yet
  Guarded([&] {
    const QPoint pt = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
      // Qt sends this event in place of the second press, so the core gets a MouseDown here,
      // marked with ssDouble. DoubleClicked runs only if that call did not raise.
      core_->MouseDown(0, MapModifiers(event->modifiers(), event->buttons()) | hex::ssDouble, pt.x(), pt.y());
      DoubleClicked(pt.x(), pt.y());
    }
  });
}

void TCustomHexEditor::wheelEvent(QWheelEvent* event) {
  if (core_->Loading()) return;  // the data is not all there yet
  Guarded([&] {
    // One step per notch (120 units): a touchpad or a fine wheel sends many small deltas.
    const int delta = event->angleDelta().y();
    // A purely horizontal turn has no vertical delta. This leaves only the lambda; the event is
    // still accepted below.
    if (delta == 0) return;
    if ((wheel_delta_ < 0) != (delta < 0)) wheel_delta_ = 0;  // turned back: start afresh
    wheel_delta_ += delta;
    const hex::ShiftState shift = MapModifiers(event->modifiers(), event->buttons());
    // Three deltas of 50 add up to 150: one step is made and 30 stays for the next event. A single
    // delta of -240 makes two steps down.
    while (wheel_delta_ <= -kWheelNotch || wheel_delta_ >= kWheelNotch) {
      const bool down = wheel_delta_ < 0;
      // Taken off before the step runs, so a step that raises is not repeated by the next event.
      wheel_delta_ += down ? kWheelNotch : -kWheelNotch;
      if (!WheelStep(down, shift)) core_->MouseWheel(down, shift);
    }
  });
  event->accept();
}

void TCustomHexEditor::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Starts with the caret shown and a full phase ahead, so it is visible at once on getting focus.
  caret_on_ = true;
  caret_blink_.start();
  Guarded([&] { core_->FocusChanged(true); });
}

void TCustomHexEditor::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  caret_blink_.stop();
  Guarded([&] { core_->FocusChanged(false); });
}

void TCustomHexEditor::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Guarded([&] { core_->Resize(); });
}

void TCustomHexEditor::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // Also runs when the font is inherited from a parent, so the core's cell sizes follow each
  // change.
  if (event->type() == QEvent::FontChange) Guarded([&] { core_->AdjustMetrics(); });
}

void TCustomHexEditor::contextMenuEvent(QContextMenuEvent* event) {
  if (!PopupMenu) {
    event->ignore();
    return;
  }
  // Opened from the keyboard, the menu appears at the caret, since the mouse may be anywhere.
  const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(core_->CaretX(), core_->CaretY()))
                                                                   : event->globalPos();
  // popup() returns at once, so the event handler does not wait for the menu to close.
  PopupMenu->popup(at);
  event->accept();
}

// Returning false tells Qt that the focus did not move, and the Tab press then goes on to
// keyPressEvent, where MapKey turns Tab and Backtab into the same key.
bool TCustomHexEditor::focusNextPrevChild(bool next) {
  // With WantTabs the control keeps Tab for switching fields.
  if (core_->WantTabs()) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

}  // namespace kavelin

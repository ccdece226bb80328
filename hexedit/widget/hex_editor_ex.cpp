/*
 * Connects the extended hex core to Qt: clipboard, drag and drop, zoom, context menu and named
 * text properties. Copying and dragging both send out the data built by MakeHexMimeData, while
 * pasting and dropping wrap the incoming payload in a MimeDataSource and let the core test it
 * before inserting. Mouse handlers run the base class first and then read the state it left in the
 * core. Drag and drop handlers run inside Guarded, and the drag cell shown on the way is hidden
 * again when the drag leaves, drops or ends.
 */
#include "hexedit/widget/hex_editor_ex.h"

#include <QApplication>
#include <algorithm>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include "hexedit/hex_error.h"
#include "hexedit/widget/clipboard_mime.h"
#include "hexedit/widget/format_sel_dialog.h"

namespace kavelin {
namespace {

// Anything other than a plain move, link or copy becomes deNone, and ActionOf turns that into
// IgnoreAction on the way back.
hex::DropEffect EffectOf(Qt::DropAction action) {
  switch (action) {
    case Qt::MoveAction: return hex::deMove;
    case Qt::LinkAction: return hex::deLink;
    case Qt::CopyAction: return hex::deCopy;
    default: return hex::deNone;
  }
}

Qt::DropAction ActionOf(hex::DropEffect effect) {
  switch (effect) {
    case hex::deMove: return Qt::MoveAction;
    case hex::deLink: return Qt::LinkAction;
    case hex::deCopy: return Qt::CopyAction;
    default: return Qt::IgnoreAction;
  }
}

}  // namespace

// Red goes in the low byte: (0, 0, 128) becomes 0x800000. Alpha is dropped, and BgrToColor gives
// back an opaque colour.
std::uint32_t ColorToBgr(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

QColor BgrToColor(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// A font sized in pixels reports a point size of -1, so 10 stands in for it. Charset is not filled
// in, as QFont offers none to read.
hex::THexFontSpec FontSpecOf(const QFont& font, const QColor& color) {
  hex::THexFontSpec spec;
  spec.Name = font.family().toStdString();
  spec.Size = font.pointSize() > 0 ? font.pointSize() : 10;
  spec.Style = (font.bold() ? 1u << hex::fsBold : 0) | (font.italic() ? 1u << hex::fsItalic : 0) |
               (font.underline() ? 1u << hex::fsUnderline : 0) | (font.strikeOut() ? 1u << hex::fsStrikeOut : 0);
  spec.Color = ColorToBgr(color);
  return spec;
}

// Qt requires a point size above zero, hence the lower limit of 1. Colour and charset have no
// place in a QFont, so callers must handle them separately.
QFont FontOf(const hex::THexFontSpec& spec) {
  QFont font(QString::fromStdString(spec.Name));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(std::max(1, spec.Size));
  font.setBold(spec.Style & (1u << hex::fsBold));
  font.setItalic(spec.Style & (1u << hex::fsItalic));
  font.setUnderline(spec.Style & (1u << hex::fsUnderline));
  font.setStrikeOut(spec.Style & (1u << hex::fsStrikeOut));
  return font;
}

// The base class receives the extended core, which Ex() then gives access to. ChooseFormat is a
// replaceable hook that pastes and drops hand to the core; by default it opens the modal dialog.
THexEditorEx::THexEditorEx(QWidget* parent) : TCustomHexEditor(parent, std::make_unique<hex::HexEditorExCore>()) {
  ChooseFormat = [this](const std::vector<hex::THexClipFormat>& offered, bool& hex_text, hex::THexClipFormat& chosen) {
    return TFormatSelDialog::Choose(this, offered, hex_text, chosen);
  };
  Ex().PrintFont = FontSpecOf(font(), palette().color(QPalette::Text));
  AddWindowProperties();
}

void THexEditorEx::AddWindowProperties() {
  hex::HexEditorExCore& ex = Ex();
  // Each property keeps a reference to the member it was given, so only fields that live as long
  // as the control may be passed. The text is parsed before the assignment, so a parse that throws
  // leaves the flag unchanged.
  const auto flag = [this, &ex](const char* name, bool& value) {
    ex.AddProperty({name, [&value] { return hex::BoolText(value); },
                    [this, name, &value](const std::string& t) {
                      value = hex::ParseBool(name, t);
                      viewport()->update();
                    }});
  };
  flag("DrawGutter3D", DrawGutter3D);
  flag("FlushClipboardAtShutDown", FlushClipboardAtShutDown);
  flag("FocusFrame", FocusFrame);
  flag("DrawGridLines", DrawGridLines);
  flag("HideSelection", HideSelection);
  flag("GraySelectionIfNotFocused", GraySelectionIfNotFocused);
  flag("ShowPositionIfNotFocused", ShowPositionIfNotFocused);
  // Written through the setter rather than as a plain flag, because the widget and its viewport
  // must change their drop acceptance along with it.
  ex.AddProperty({"OleDragDrop", [this] { return hex::BoolText(Ex().OleDragDrop); },
                  [this](const std::string& t) { SetOleDragDrop(hex::ParseBool("OleDragDrop", t)); }});

  // Pairs a property name with the getter and setter of THexColors, so one loop can register them
  // all. The setters notify the owner only when the value differs.
  struct ColorProperty {
    const char* name;
    QColor (THexColors::*get)() const;
    void (THexColors::*set)(const QColor&);
  };
  static const ColorProperty kColors[] = {
      {"Colors.Background", &THexColors::Background, &THexColors::SetBackground},
      {"Colors.ChangedBackground", &THexColors::ChangedBackground, &THexColors::SetChangedBackground},
      {"Colors.ChangedText", &THexColors::ChangedText, &THexColors::SetChangedText},
      {"Colors.CursorFrame", &THexColors::CursorFrame, &THexColors::SetCursorFrame},
      {"Colors.NonFocusCursorFrame", &THexColors::NonFocusCursorFrame, &THexColors::SetNonFocusCursorFrame},
      {"Colors.Offset", &THexColors::Offset, &THexColors::SetOffset},
      {"Colors.OddColumn", &THexColors::OddColumn, &THexColors::SetOddColumn},
      {"Colors.EvenColumn", &THexColors::EvenColumn, &THexColors::SetEvenColumn},
      {"Colors.CurrentOffsetBackground", &THexColors::CurrentOffsetBackground, &THexColors::SetCurrentOffsetBackground},
      {"Colors.OffsetBackGround", &THexColors::OffsetBackGround, &THexColors::SetOffsetBackGround},
      {"Colors.CurrentOffset", &THexColors::CurrentOffset, &THexColors::SetCurrentOffset},
      {"Colors.ActiveFieldBackground", &THexColors::ActiveFieldBackground, &THexColors::SetActiveFieldBackground},
      {"Colors.Grid", &THexColors::Grid, &THexColors::SetGrid},
  };
  for (const ColorProperty& c : kColors) {
    ex.AddProperty({c.name, [this, get = c.get] { return hex::ColorText(ColorToBgr((Colors().*get)())); },
                    [this, c](const std::string& t) { (Colors().*c.set)(BgrToColor(hex::ParseColor(c.name, t))); }});
  }

  // The control's font: its size in points, its colour the text colour of its palette.
  const auto set_font = [this](const std::function<void(hex::THexFontSpec&)>& change) {
    hex::THexFontSpec spec = FontSpecOf(font(), palette().color(QPalette::Text));
    change(spec);
    QFont f = FontOf(spec);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, BgrToColor(spec.Color));
    setPalette(pal);
    font_charset_ = spec.Charset;
  };
  const auto spec = [this] {
    hex::THexFontSpec s = FontSpecOf(font(), palette().color(QPalette::Text));
    // The charset comes from the control's own field, since the font cannot supply it.
    s.Charset = font_charset_;
    return s;
  };
  ex.AddProperty({"Font.Charset", [spec] { return hex::IntText(spec().Charset); }, [set_font](const std::string& t) {
                    const std::int32_t v = hex::ParseInt("Font.Charset", t);
                    set_font([v](hex::THexFontSpec& s) { s.Charset = v; });
                  }});
  ex.AddProperty({"Font.Color", [spec] { return hex::ColorText(spec().Color); }, [set_font](const std::string& t) {
                    const std::uint32_t v = hex::ParseColor("Font.Color", t);
                    set_font([v](hex::THexFontSpec& s) { s.Color = v; });
                  }});
  ex.AddProperty({"Font.Name", [spec] { return spec().Name; },
                  [set_font](const std::string& t) { set_font([t](hex::THexFontSpec& s) { s.Name = t; }); }});
  ex.AddProperty({"Font.Size", [spec] { return hex::IntText(spec().Size); }, [set_font](const std::string& t) {
                    const std::int32_t v = hex::ParseInt("Font.Size", t);
                    // Refused here because FontOf would otherwise quietly raise 0 or a negative
                    // size to 1.
                    if (v < 1) throw hex::EHexEditor("Invalid value \"" + t + "\" for property Font.Size");
                    set_font([v](hex::THexFontSpec& s) { s.Size = v; });
                  }});
  ex.AddProperty({"Font.Style", [spec] { return hex::SetText(hex::FontStyleNames(), spec().Style); },
                  [set_font](const std::string& t) {
                    const std::uint32_t v = hex::ParseSet("Font.Style", t, hex::FontStyleNames());
                    set_font([v](hex::THexFontSpec& s) { s.Style = v; });
                  }});
}

THexEditorEx::~THexEditorEx() { ReleaseClipboard(FlushClipboardAtShutDown); }

// The cast is needed because Ex() is not const; only the update count is read.
bool THexEditorEx::PaintingHeld() const {
  return const_cast<THexEditorEx*>(this)->Ex().UpdateCount() > 0;
}

// Ownership means the clipboard still holds the very object CBCopy placed there. Once something
// else is copied the pointers differ, and ReleaseClipboard then leaves the clipboard alone.
bool THexEditorEx::OwnsClipBoard() const {
  return clipboard_data_ && QApplication::clipboard()->mimeData() == clipboard_data_.data();
}

void THexEditorEx::ReleaseClipboard(bool flush) {
  // Leaving the data means leaving it to the clipboard (a clipboard manager takes it at exit);
  // otherwise what this control copied goes with it.
  if (OwnsClipBoard() && !flush) QApplication::clipboard()->clear();
}

bool THexEditorEx::CanPaste() {
  const MimeDataSource source(QApplication::clipboard()->mimeData());
  return Ex().CanPaste(source);
}

bool THexEditorEx::CBCopy() {
  if (!CanCopy()) return false;
  Ex().WaitCursor();
  QMimeData* mime = MakeHexMimeData(Ex().CopyData());
  // The clipboard takes ownership of the object here, so clipboard_data_ only remembers it for
  // OwnsClipBoard and must not delete it.
  QApplication::clipboard()->setMimeData(mime);
  clipboard_data_ = mime;
  Ex().OldCursor();
  return true;
}

// The copy comes first, so when it returns false the selection is still in place.
bool THexEditorEx::CBCut() {
  if (!CanCut() || !CBCopy()) return false;
  Ex().DeleteSelection("Cut to Clipboard");
  return true;
}

bool THexEditorEx::CBPaste() {
  if (!CanPaste()) return false;
  // A paste starts out as a copy. InsertMimeData may change the effect, but no source is waiting
  // for the answer, so it is dropped.
  hex::DropEffect effect = hex::deCopy;
  return InsertMimeData(QApplication::clipboard()->mimeData(), hex::oleClipboard, effect);
}

// The effect is passed in and out: the support check and the insertion both receive it by
// reference. False means that the core refused the format or inserted nothing.
bool THexEditorEx::InsertMimeData(const QMimeData* mime, hex::THexOLEOperation operation, hex::DropEffect& effect,
                                  hex::ShiftState keys) {
  const MimeDataSource source(mime);
  if (!Ex().SupportsOLEData(source, operation, effect)) return false;
  return Ex().InsertOLEData(source, keys, operation, effect, ChooseFormat);
}

bool THexEditorEx::ExtraKeyDown(QKeyEvent* event) {
  // Buttons and other state bits are masked off, and the rest must equal Ctrl exactly, so
  // Ctrl+Shift+C is not taken here.
  const hex::ShiftState mods = MapModifiers(event->modifiers(), {}) & hex::kModifierMask;
  if (mods != hex::ssCtrl) return false;
  switch (event->key()) {
    case Qt::Key_C:
      if (CanCopy()) CBCopy();
      // The key counts as handled even when there is nothing to copy, so it does not go on to
      // other key handling. Paste and cut do the same.
      return true;
    case Qt::Key_V:
      if (CanPaste()) CBPaste();
      return true;
    case Qt::Key_X:
      if (CanCut()) CBCut();
      return true;
    default: return false;
  }
}

// ZoomStep receives the size by reference and decides whether the wheel step is a zoom; on false
// nothing changes here. The font is set again only when the size really moved, for instance not at
// a limit, but the view is repainted either way.
bool THexEditorEx::WheelStep(bool down, hex::ShiftState shift) {
  int size = font().pointSize();
  const int before = size;
  if (!Ex().ZoomStep(down, shift, size)) return false;
  if (size != before) {
    QFont f = font();
    f.setPointSize(size);
    setFont(f);
  }
  viewport()->update();
  return true;
}

void THexEditorEx::DoubleClicked(int x, int y) {
  Ex().DblClick(x, y);
  // Remembered until the button goes up, when mouseReleaseEvent clears the press-on-selection
  // state left by the double click.
  after_double_click_ = true;
}

void THexEditorEx::contextMenuEvent(QContextMenuEvent* event) {
  // A menu opened from the keyboard does not point at a place under the mouse, so it goes to the
  // base class, as does every request while no OffsetPopupMenu is set.
  if (!OffsetPopupMenu || event->reason() == QContextMenuEvent::Keyboard) {
    TCustomHexEditor::contextMenuEvent(event);
    return;
  }
  const QPoint pt = viewport()->mapFrom(this, event->pos());
  const hex::HexEditorCore& c = Core();
  // The gutter is the first two columns and the ruler the first two rows. With columns 60 and 10
  // wide, x from 0 to 69 is over the gutter; 70 is already data.
  const bool over_gutter = pt.x() >= 0 && pt.x() < c.ColWidth(0) + c.ColWidth(1);
  const bool over_ruler = pt.y() >= 0 && pt.y() < c.RowHeightOf(0) + c.RowHeightOf(1);
  if (!over_gutter && !over_ruler) {
    TCustomHexEditor::contextMenuEvent(event);
    return;
  }
  OffsetPopupMenu->popup(event->globalPos());
  event->accept();
}

void THexEditorEx::mousePressEvent(QMouseEvent* event) {
  TCustomHexEditor::mousePressEvent(event);
  // Only notes a possible drag, since the press may still turn out to be a click. The base call
  // above must come first, as the core's press state is read here.
  if (Ex().OleDragDrop && event->button() == Qt::LeftButton && Ex().PressOnSelection() && !Ex().Selecting()) {
    drag_pending_ = true;
    press_point_ = event->position().toPoint();
  }
}

// Starts the drag once the pointer has moved far enough on either axis. With a start distance of
// 10, a move of (6, 6) does nothing and (10, 0) starts it.
void THexEditorEx::mouseMoveEvent(QMouseEvent* event) {
  TCustomHexEditor::mouseMoveEvent(event);
  const QPoint pt = event->position().toPoint();
  if (Ex().OleDragDrop && (event->buttons() & Qt::LeftButton) && drag_pending_ && !Ex().Dragging() &&
      !Ex().Selecting() && Ex().CursorOverSelection(pt.x(), pt.y())) {
    const QPoint moved = pt - press_point_;
    if (std::abs(moved.x()) >= QApplication::startDragDistance() || std::abs(moved.y()) >= QApplication::startDragDistance()) {
      // Cleared before StartDrag, which does not return until the drag is over; moves arriving
      // meanwhile must not start a second one.
      drag_pending_ = false;
      StartDrag();
    }
  }
}

void THexEditorEx::StartDrag() {
  Guarded([&] {
    Ex().SetDragging(true);
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeHexMimeData(Ex().CopyData()));
    // Blocks until the drop or cancel. Copy is the default action, and only a reported move leads
    // to FinishDragMove, so a copied or cancelled drag leaves that step out.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // The dragging state and the drag cell are reset on failure as well as success; the exception
    // then goes on to Guarded.
    try {
      if (result == Qt::MoveAction) Ex().FinishDragMove();
    } catch (...) {
      Ex().SetDragging(false);
      Ex().HideDragCell();
      throw;
    }
    Ex().SetDragging(false);
    Ex().HideDragCell();
  });
}

void THexEditorEx::mouseReleaseEvent(QMouseEvent* event) {
  TCustomHexEditor::mouseReleaseEvent(event);
  if (after_double_click_) {
    Ex().ClearPressOnSelection();
    after_double_click_ = false;
  }
  // A release before the start distance was reached ends the possible drag, so a later press has
  // to set it again.
  drag_pending_ = false;
}

// Drops over the data area go to the viewport, so its acceptance is switched together with that of
// the control.
void THexEditorEx::SetOleDragDrop(bool value) {
  Ex().OleDragDrop = value;
  setAcceptDrops(value);
  viewport()->setAcceptDrops(value);
}

void THexEditorEx::dragEnterEvent(QDragEnterEvent* event) {
  Guarded([&] {
    const MimeDataSource source(event->mimeData());
    hex::DropEffect effect = EffectOf(event->proposedAction());
    // The support check comes before the drag cell is shown, so a payload the core cannot use
    // leaves no mark. Ignoring the enter event also tells Qt that this widget does not want the
    // drag.
    if (!Ex().SupportsOLEData(source, hex::oleDrop, effect)) {
      event->ignore();
      return;
    }
    Ex().ModifyOLEDropEffect(MapModifiers(event->modifiers(), event->buttons()), effect);
    const QPoint pt = event->position().toPoint();
    Ex().ShowDragCell(pt.x(), pt.y());
    // Uses accept() and not acceptProposedAction(), which would put the source's proposal back in
    // place of the effect chosen here.
    event->setDropAction(ActionOf(effect));
    event->accept();
  });
}

void THexEditorEx::dragMoveEvent(QDragMoveEvent* event) {
  Guarded([&] {
    hex::DropEffect effect = EffectOf(event->proposedAction());
    // Worked out anew on every move, because the user can press or release modifier keys during
    // the drag and the cursor should show the resulting action.
    Ex().ModifyOLEDropEffect(MapModifiers(event->modifiers(), event->buttons()), effect);
    const QPoint pt = event->position().toPoint();
    Ex().ShowDragCell(pt.x(), pt.y());
    event->setDropAction(ActionOf(effect));
    event->accept();
  });
}

void THexEditorEx::dragLeaveEvent(QDragLeaveEvent*) { Ex().HideDragCell(); }

void THexEditorEx::dropEvent(QDropEvent* event) {
  // Declared outside the guarded block because the outcome is read after it. Each refusal inside
  // sets deNone, which leads to the ignored event below.
  hex::DropEffect effect = EffectOf(event->proposedAction());
  const bool done = Guarded([&] {
    const hex::ShiftState keys = MapModifiers(event->modifiers(), event->buttons());
    const MimeDataSource source(event->mimeData());
    if (!Ex().SupportsOLEData(source, hex::oleDrop, effect)) {
      effect = hex::deNone;
      return;
    }
    Ex().ModifyOLEDropEffect(keys, effect);
    if (!Ex().InsertOLEData(source, keys, hex::oleDrop, effect, ChooseFormat)) effect = hex::deNone;
  });
  // Comes before the result is tested, so a refused drop clears the mark too.
  Ex().HideDragCell();
  // A drop that put nothing in says so, so that the source keeps its data.
  if (!done || effect == hex::deNone) {
    event->ignore();
    return;
  }
  // Reports the effect left after the insertion, which may differ from the proposed one. The
  // source acts on it: StartDrag, for one, calls FinishDragMove only for a move.
  event->setDropAction(ActionOf(effect));
  event->accept();
}

}  // namespace kavelin

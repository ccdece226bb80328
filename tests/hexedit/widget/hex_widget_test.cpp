// The Qt control: what it paints, the errors its handlers catch, the clipboard it owns and drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include "hexedit/widget/clipboard_mime.h"
#include "hexedit/widget/format_sel_dialog.h"
#include "hexedit/widget/hex_editor_ex.h"

namespace kavelin {
namespace {

class HexWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    TCustomHexEditor::ErrorHandler() = [this](QWidget*, const QString& text) { errors << text; };
    editor.resize(700, 300);
    editor.show();
    editor.Core().LoadFromBuffer(std::string("\x00\x11\x22\x33\x44\x55\x66\x77", 8));
    QApplication::processEvents();
  }
  QColor PixelIn(std::int32_t col, std::int32_t row, int dx = 1, int dy = 1) {
    const hex::HexRect r = editor.Core().CellRect(col, row);
    const QImage image = editor.viewport()->grab().toImage();
    return image.pixelColor(r.Left + dx, r.Top + dy);
  }
  THexEditorEx editor;
  QStringList errors;
};

TEST_F(HexWidget, SelectedBytesShowInvertedColours) {
  editor.Colors().SetBackground(QColor(200, 220, 240));
  editor.Colors().SetActiveFieldBackground(QColor(200, 220, 240));
  const QColor plain = PixelIn(2 + 2 * 2, 2);
  EXPECT_EQ(plain, QColor(200, 220, 240));
  editor.Core().NewSelection(2, 3);
  EXPECT_EQ(PixelIn(2 + 2 * 2, 2), InvertColor(QColor(200, 220, 240)));
  EXPECT_EQ(PixelIn(2 + 2 * 2 + 1, 2), InvertColor(QColor(200, 220, 240)));
  // The gap after the last selected byte keeps its normal fill.
  const hex::HexRect last = editor.Core().CellRect(2 + 2 * 3 + 1, 2);
  EXPECT_EQ(PixelIn(2 + 2 * 3 + 1, 2, last.Right - last.Left - 2), QColor(200, 220, 240));
  EXPECT_EQ(PixelIn(2 + 2 * 4, 2), QColor(200, 220, 240));
}

TEST_F(HexWidget, ChangedBytesShowTheirColours) {
  editor.Core().Replace("\x99", 1, 1, 1);
  editor.Core().SetChanged(1, true);
  EXPECT_EQ(PixelIn(2 + 2 * 1, 2), editor.Colors().ChangedBackground());
  editor.Core().SetInsertMode(true);
  EXPECT_NE(PixelIn(2 + 2 * 1, 2), editor.Colors().ChangedBackground());
}

TEST_F(HexWidget, DrawCellHandlerTakesOverOneCell) {
  editor.Colors().SetBackground(Qt::white);
  editor.Colors().SetActiveFieldBackground(Qt::white);
  const std::int32_t own = 2 + 2 * 5;
  editor.OnDrawCell = [&](QPainter& p, int col, int row, QString&, const QRect& rect, bool& default_draw) {
    if (col == own && row == 2) {
      p.fillRect(rect, Qt::green);
      default_draw = false;
    }
  };
  EXPECT_EQ(PixelIn(own, 2), QColor(Qt::green));
  EXPECT_EQ(PixelIn(own + 1, 2), QColor(Qt::white));
}

TEST_F(HexWidget, RefusedKeysShowAnErrorAndTheControlGoesOn) {
  editor.setFocus();
  editor.Core().SetFixedFileSize(true);
  QTest::keyClick(&editor, Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "Cannot update undo storage");
  QTest::keyClicks(&editor, "ab");
  EXPECT_EQ(editor.Core().GetDataAt(0), 0xAB);
}

// The Delete key as X11 delivers it, with the DEL character as its text.
TEST_F(HexWidget, DeleteKeyNeverTypesItsCharacter) {
  editor.setFocus();
  const auto press_delete = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QApplication::sendEvent(&editor, &press);
  };
  const std::string original("\x00\x11\x22\x33\x44\x55\x66\x77", 8);
  for (const bool in_char : {false, true}) {
    // Overwrite mode: Delete without Ctrl leaves the data as it is.
    editor.Core().LoadFromBuffer(original);
    const hex::GridCoord cell = editor.Core().GetCursorAtPos(2, in_char);
    editor.Core().MoveColRow(cell.X, cell.Y);
    press_delete();
    EXPECT_EQ(editor.Core().GetAsText(), original) << in_char;
    // Insert mode: it removes the byte at the caret and puts nothing in its place.
    editor.Core().SetInsertMode(true);
    press_delete();
    EXPECT_EQ(editor.Core().GetAsText(), std::string("\x00\x11\x33\x44\x55\x66\x77", 7)) << in_char;
    editor.Core().SetInsertMode(false);
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(HexWidget, SelectionChangesArriveOncePerTurn) {
  int calls = 0;
  editor.Core().OnSelectionChanged = [&] { ++calls; };
  QApplication::processEvents();
  calls = 0;
  editor.Core().NewSelection(0, 1);
  editor.Core().NewSelection(0, 2);
  editor.Core().NewSelection(0, 3);
  EXPECT_EQ(calls, 0);
  QApplication::processEvents();
  EXPECT_EQ(calls, 1);
}

TEST_F(HexWidget, DestroyingTheControlEmptiesTheClipboardItFilled) {
  {
    THexEditorEx other;
    other.Core().LoadFromBuffer("xyz");
    other.Core().NewSelection(0, 1);
    ASSERT_TRUE(other.CBCopy());
    ASSERT_TRUE(other.OwnsClipBoard());
    EXPECT_EQ(QApplication::clipboard()->text(), "xy");  // not hex text by default
  }
  const QMimeData* left = QApplication::clipboard()->mimeData();
  EXPECT_TRUE(!left || !left->hasFormat(kHexClipboardMimeType));
  {
    THexEditorEx keeper;
    keeper.FlushClipboardAtShutDown = true;
    keeper.Core().LoadFromBuffer("xyz");
    keeper.Core().NewSelection(0, 0);
    keeper.CBCopy();
  }
  ASSERT_NE(QApplication::clipboard()->mimeData(), nullptr);
  EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasFormat(kHexClipboardMimeType));
}

TEST_F(HexWidget, DropThatInsertsNothingIsIgnored) {
  editor.SetOleDragDrop(true);
  editor.Core().SetFixedFileSize(true);
  QMimeData mime;
  mime.setData(kHexClipboardMimeType, QByteArray("HXCB\x01\x00\x01\x00\x01\x00\x00\x00Z", 13));
  // The cell after the last byte, beyond which a fixed size takes nothing.
  const hex::HexRect r = editor.Core().CellRect(2 + 2 * 8, 2);
  const QPointF at(r.Left + 1, r.Top + 1);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.viewport(), &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.viewport(), &drop);
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_EQ(editor.Core().GetDataSize(), 8);
  // Inside the data the same drop overwrites and is accepted.
  const hex::HexRect inside = editor.Core().CellRect(2 + 2 * 3, 2);
  QDropEvent drop2(QPointF(inside.Left + 1, inside.Top + 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter2(QPoint(inside.Left + 1, inside.Top + 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.viewport(), &enter2);
  QApplication::sendEvent(editor.viewport(), &drop2);
  EXPECT_TRUE(drop2.isAccepted());
  EXPECT_EQ(editor.Core().GetDataAt(3), 'Z');
}

TEST_F(HexWidget, WheelZoomStopsAtItsLimits) {
  editor.Core().SetBytesPerRow(1);
  QWheelEvent down(QPointF(50, 50), editor.mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(editor.viewport(), &down);
  EXPECT_EQ(editor.Core().BytesPerRow(), 1);
  QWheelEvent up(QPointF(50, 50), editor.mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(editor.viewport(), &up);
  EXPECT_EQ(editor.Core().BytesPerRow(), 2);
  QFont f = editor.font();
  f.setPointSize(2);
  editor.setFont(f);
  QWheelEvent smaller(QPointF(50, 50), editor.mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::ControlModifier | Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(editor.viewport(), &smaller);
  EXPECT_EQ(editor.font().pointSize(), 2);
}

// Keys pressed one after another as a user holds them. A modifier key's own press comes without
// its modifier here (as some platforms and input tools send it); every later key carries it.
class HexKeys : public HexWidget {
 protected:
  void SetUp() override {
    HexWidget::SetUp();
    std::string data(4096, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    editor.Core().LoadFromBuffer(data);
    editor.setFocus();
    QApplication::processEvents();
  }
  void Go(std::int32_t pos, bool in_char = false) {
    const hex::GridCoord c = editor.Core().GetCursorAtPos(pos, in_char);
    editor.Core().MoveColRow(c.X, c.Y);
  }
  std::int32_t Pos() { return editor.Core().GetPositionAtCursor(editor.Core().Col(), editor.Core().Row()); }
  // Holds the modifiers down one by one, sends `key` (or the given event) with all of them, and
  // lets them go again.
  void Chord(Qt::KeyboardModifiers mods, int key, QKeyEvent* event = nullptr) {
    Qt::KeyboardModifiers held;
    const std::pair<Qt::KeyboardModifier, Qt::Key> order[] = {
        {Qt::ControlModifier, Qt::Key_Control}, {Qt::AltModifier, Qt::Key_Alt}, {Qt::ShiftModifier, Qt::Key_Shift}};
    for (const auto& [mod, mod_key] : order) {
      if (!(mods & mod)) continue;
      QTest::keyPress(&editor, mod_key, held);
      held |= mod;
    }
    if (event) {
      QApplication::sendEvent(&editor, event);
    } else {
      QTest::keyClick(&editor, static_cast<Qt::Key>(key), held);
    }
    for (auto it = std::rbegin(order); it != std::rend(order); ++it) {
      if (!(mods & it->first)) continue;
      held &= ~it->first;
      QTest::keyRelease(&editor, it->second, held);
    }
  }
};

TEST_F(HexKeys, CtrlRowsHoldWithShiftAndExtendTheSelection) {
  hex::HexEditorCore& c = editor.Core();
  const std::int32_t visible = c.VisibleRowCount();
  ASSERT_GT(visible, 2);
  struct Case {
    const char* name;
    int key;
    std::int32_t start;  // cursor before
    std::int32_t from, to;  // the selection after
  };
  const Case cases[] = {
      {"Ctrl+Shift+End", Qt::Key_End, 20, 20, 4095},
      {"Ctrl+Shift+Home", Qt::Key_Home, 300, 0, 300},
      {"Ctrl+Shift+Left", Qt::Key_Left, 300, 288, 300},           // column 2 of the row (288 ... 303)
      {"Ctrl+Shift+Right", Qt::Key_Right, 300, 300, 303},         // last character column of the row
      {"Ctrl+Shift+PgDn", Qt::Key_PageDown, 20, 20, (visible - 1) * 16 + 4},  // last visible row, same column
      {"Ctrl+Shift+PgUp", Qt::Key_PageUp, 16 * 3 + 5, 5, 16 * 3 + 5},          // top visible row
  };
  for (const Case& k : cases) {
    c.SetTopRow(2);
    Go(k.start);
    ASSERT_FALSE(c.HasSelection()) << k.name;
    Chord(Qt::ControlModifier | Qt::ShiftModifier, k.key);
    EXPECT_TRUE(c.HasSelection()) << k.name;
    EXPECT_EQ(c.SelectionStart(), k.from) << k.name;
    EXPECT_EQ(c.SelectionEnd(), k.to) << k.name;
    QTest::keyClick(&editor, Qt::Key_Escape);  // and a key without modifiers drops it
    EXPECT_FALSE(c.HasSelection()) << k.name;
  }
  // The same keys without Shift only move.
  Go(20);
  Chord(Qt::ControlModifier, Qt::Key_End);
  EXPECT_EQ(Pos(), 4095);
  EXPECT_FALSE(c.HasSelection());
}

TEST_F(HexKeys, CtrlUpDownDoNothingAndCtrlChordsWithOtherModifiersWork) {
  hex::HexEditorCore& c = editor.Core();
  for (const Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
    for (const int key : {Qt::Key_Up, Qt::Key_Down}) {
      Go(100);
      Chord(mods, key);
      EXPECT_EQ(Pos(), 100) << key << " " << mods.toInt();
      EXPECT_FALSE(c.HasSelection());
    }
  }
  // Ctrl+Alt+digit goes to the bookmark as Ctrl+digit does.
  c.SetBookmarkVals(4, 777, false);
  Go(100);
  Chord(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4);
  EXPECT_EQ(Pos(), 777);
  // Ctrl+Shift+T switches the field as Ctrl+T does.
  ASSERT_FALSE(c.GetIsCharFieldCol(c.Col()));
  Chord(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_T);
  EXPECT_TRUE(c.GetIsCharFieldCol(c.Col()));
  Chord(Qt::ControlModifier, Qt::Key_T);
  EXPECT_FALSE(c.GetIsCharFieldCol(c.Col()));
}

TEST_F(HexKeys, UnmappedKeysWithoutModifiersDropTheSelection) {
  hex::HexEditorCore& c = editor.Core();
  const std::string before = c.GetAsText();
  bool selected_when_refused = true;
  int refused = 0;
  c.OnInvalidKey = [&] {
    ++refused;
    selected_when_refused = c.HasSelection();
  };
  const int keys[] = {Qt::Key_Escape, Qt::Key_F3, Qt::Key_G, Qt::Key_Q, Qt::Key_Menu};
  for (const int key : keys) {
    Go(10);
    c.NewSelection(10, 20);
    QTest::keyClick(&editor, static_cast<Qt::Key>(key));
    EXPECT_FALSE(c.HasSelection()) << key;
  }
  EXPECT_EQ(refused, 2);  // the letters g and q are no hex digits
  EXPECT_FALSE(selected_when_refused);
  // Pressing a modifier key alone keeps the selection, also when its press carries no modifier.
  for (const int key : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta}) {
    c.NewSelection(10, 20);
    QTest::keyPress(&editor, static_cast<Qt::Key>(key));
    EXPECT_TRUE(c.HasSelection()) << key;
    QTest::keyRelease(&editor, static_cast<Qt::Key>(key));
  }
  EXPECT_EQ(c.GetAsText(), before);  // none of these keys is typed into the data
}

// Bookmark keys as X11 delivers them under German and French keymaps: the key's symbol is the
// layout's, its keycode is the place of the digit on the keyboard.
TEST_F(HexKeys, BookmarkKeysFollowTheDigitKeysOnAnyLayout) {
  hex::HexEditorCore& c = editor.Core();
  constexpr quint32 kShift = 1, kControl = 4;  // X11 modifier state bits
  struct Key {
    const char* layout;
    int digit;
    int qt_key;
    quint32 keycode, keysym;
    const char* text;
  };
  // Shift+digit keys of the German layout (Shift+6 types "&", which a US layout has on 7)...
  const Key shifted[] = {
      {"de", 1, Qt::Key_Exclam, 10, 0x21, "!"},    {"de", 2, Qt::Key_QuoteDbl, 11, 0x22, "\""},
      {"de", 3, Qt::Key_section, 12, 0xa7, "\xc2\xa7"}, {"de", 6, Qt::Key_Ampersand, 15, 0x26, "&"},
      {"de", 7, Qt::Key_Slash, 16, 0x2f, "/"},      {"de", 8, Qt::Key_ParenLeft, 17, 0x28, "("},
      {"de", 9, Qt::Key_ParenRight, 18, 0x29, ")"}, {"de", 0, Qt::Key_Equal, 19, 0x3d, "="},
      // ...and of the French one, where Shift gives the digits themselves.
      {"fr", 5, Qt::Key_5, 14, 0x35, "5"},
  };
  const auto send = [&](const Key& k, Qt::KeyboardModifiers mods, quint32 state) {
    QKeyEvent press(QEvent::KeyPress, k.qt_key, mods, k.keycode, k.keysym, state, QString::fromUtf8(k.text));
    Chord(mods, 0, &press);
  };
  for (std::size_t i = 0; i < std::size(shifted); ++i) {
    const Key& k = shifted[i];
    const std::int32_t at = 40 + 100 * static_cast<std::int32_t>(i);
    Go(at);
    send(k, Qt::ControlModifier | Qt::ShiftModifier, kShift | kControl);
    EXPECT_EQ(c.GetBookmark(k.digit).mPosition, at) << k.layout << " " << k.digit;
    for (int other = 0; other < 10; ++other) {
      if (other != k.digit) {
        EXPECT_EQ(c.GetBookmark(other).mPosition, -1) << k.layout << " " << k.digit << " set " << other;
      }
    }
    c.SetBookmarkVals(k.digit, -1, false);
  }
  // Ctrl+digit without Shift: German types the digit, French "&", "(", "-" (a US layout's 7, 9
  // and none).
  const Key plain[] = {
      {"de", 6, Qt::Key_6, 15, 0x36, "6"},
      {"fr", 1, Qt::Key_Ampersand, 10, 0x26, "&"},
      {"fr", 5, Qt::Key_ParenLeft, 14, 0x28, "("},
      {"fr", 6, Qt::Key_Minus, 15, 0x2d, "-"},
  };
  for (const Key& k : plain) {
    c.SetBookmarkVals(k.digit, 1234, false);
    Go(0);
    send(k, Qt::ControlModifier, kControl);
    EXPECT_EQ(Pos(), 1234) << k.layout << " " << k.digit;
    c.SetBookmarkVals(k.digit, -1, false);
  }
}

TEST_F(HexKeys, TheWheelStepsOncePerNotch) {
  hex::HexEditorCore& c = editor.Core();
  const auto wheel = [&](int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent event(QPointF(50, 50), editor.mapToGlobal(QPointF(50, 50)), QPoint(0, delta), QPoint(0, delta),
                      Qt::NoButton, mods, Qt::ScrollUpdate, false);
    QApplication::sendEvent(editor.viewport(), &event);
  };
  c.SetTopRow(2);
  const std::int32_t page = c.VisibleRowCount() - 1;
  for (int i = 0; i < 7; ++i) wheel(-15);  // a touchpad's small steps
  EXPECT_EQ(c.TopRow(), 2);
  wheel(-15);
  EXPECT_EQ(c.TopRow(), 2 + page);
  wheel(-360);  // three notches at once
  EXPECT_EQ(c.TopRow(), 2 + 4 * page);
  wheel(60);    // half a notch back
  wheel(-120);  // and a whole one down again: the half turn does not count against it
  EXPECT_EQ(c.TopRow(), 2 + 5 * page);
  const std::int32_t bpr = c.BytesPerRow();
  for (int i = 0; i < 4; ++i) wheel(30, Qt::ControlModifier);
  EXPECT_EQ(c.BytesPerRow(), bpr + 1);
}

// The window's own settings (colours, font, frame switches) go into the settings string with
// the core's, and come back on a fresh control.
TEST_F(HexWidget, SettingsStringCarriesTheWindowsOwnProperties) {
  editor.Colors().SetGrid(QColor(0x12, 0x34, 0x56));
  editor.Colors().SetChangedText(QColor(200, 0, 10));
  editor.DrawGridLines = true;
  editor.FocusFrame = false;
  QFont f = editor.font();
  f.setPointSize(13);
  f.setBold(true);
  editor.setFont(f);
  editor.SetOleDragDrop(true);
  const std::string text = editor.Ex().GetPropertiesAsString();
  EXPECT_NE(text.find("\r\nColors.Grid=$00563412\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nFont.Size=13\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nFont.Style=[fsBold]\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nDrawGridLines=True\r\n"), std::string::npos);

  THexEditorEx fresh;
  fresh.Ex().SetPropertiesAsString(text);
  EXPECT_EQ(fresh.Ex().GetPropertiesAsString(), text);
  EXPECT_EQ(fresh.Colors().Grid(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(fresh.Colors().ChangedText(), QColor(200, 0, 10));
  EXPECT_TRUE(fresh.DrawGridLines);
  EXPECT_FALSE(fresh.FocusFrame);
  EXPECT_EQ(fresh.font().pointSize(), 13);
  EXPECT_TRUE(fresh.font().bold());
  EXPECT_TRUE(fresh.acceptDrops());

  // A handler that keeps the grid colour private leaves its line out.
  fresh.Ex().OnQueryPublicProperty = [](const std::string& name, bool& is_public) {
    if (name == "Colors.Grid") is_public = false;
  };
  const std::string narrowed = fresh.Ex().GetPropertiesAsString();
  EXPECT_EQ(narrowed.find("Colors.Grid="), std::string::npos);
  EXPECT_NE(narrowed.find("Colors.Offset="), std::string::npos);
  fresh.Ex().SetPropertiesAsString("Colors.Grid=$000000FF\r\n");
  EXPECT_EQ(fresh.Colors().Grid(), QColor(0x12, 0x34, 0x56));
}

TEST(FormatDialog, ListsFormatsAndEnablesHexTextForTextOnly) {
  TFormatSelDialog::ForgetLastChosenFormat();
  using F = hex::THexClipFormat;
  {
    TFormatSelDialog dialog(nullptr, {F::Text, F::UnicodeText}, true);
    ASSERT_EQ(dialog.List()->count(), 2);
    EXPECT_EQ(dialog.List()->item(0)->text(), "Text");
    EXPECT_EQ(dialog.List()->item(1)->text(), "Unicode Text");
    EXPECT_EQ(dialog.List()->currentRow(), 0);
    EXPECT_TRUE(dialog.HexTextBox()->isEnabled());
    EXPECT_TRUE(dialog.HexTextBox()->isChecked());
    dialog.List()->setCurrentRow(1);
    EXPECT_FALSE(dialog.HexTextBox()->isEnabled());
    bool hex_text = true;
    F chosen = F::Text;
    ASSERT_TRUE(dialog.Result(hex_text, chosen));
    EXPECT_EQ(chosen, F::UnicodeText);
  }
  TFormatSelDialog again(nullptr, {F::Text, F::UnicodeText}, false);
  EXPECT_EQ(again.List()->currentRow(), 1);  // the format chosen last
}

}  // namespace
}  // namespace kavelin

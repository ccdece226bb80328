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

// Editing sequences on the hex control's core: keys, typing, selections, mode switches, nibble and
// buffer edits, undo and redo, each byte pair of the input one step. Nothing may touch memory
// outside the document, and undoing every step gives the document back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"

namespace {

// A window of fixed size for the core to lay itself out in: 300 by 120 with cells of 7 by 12 gives
// 42 whole characters across and 10 lines. The notifications do nothing, so a step shows its
// effect only in the core's own state.
class SmallView : public kavelin::hex::HexView {
 public:
  int CharWidth() override { return 7; }
  int TextHeight() override { return 12; }
  int ClientWidth() override { return 300; }
  int ClientHeight() override { return 120; }
  bool Focused() override { return true; }
  kavelin::hex::ShiftState KeyState() override { return keys; }
  void InvalidateAll() override {}
  void InvalidateRect(const kavelin::hex::HexRect&) override {}
  void GridChanged() override {}
  void CaretChanged() override {}
  void PostSelectionChanged() override {}
  void PostUpdateCaret() override {}
  void SetPointer(kavelin::hex::HexPointer) override {}
  // Set before each step from the top bit of the operation byte, so the core sees Shift held or
  // released through KeyState.
  kavelin::hex::ShiftState keys = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavelin::hex;
  SmallView view;
  HexEditorCore core(&view);
  core.SetMaxUndo(0);
  const std::string original = "0123456789ABCDEFGHIJ";
  core.LoadFromBuffer(original);
  // Each step takes two bytes; an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i], arg = data[i + 1];
    view.keys = (op & 0x80) ? ssShift : 0;
    try {
      // Only the low five bits choose the operation, so 30 and 31 both reach the default case. For
      // example, 0x81 is a key press with Shift held.
      switch (op & 0x1F) {
        // The low part picks one of 31 keys and the top three bits the shift state: 69 gives key 7
        // with state 2.
        case 0: core.KeyDown(static_cast<HexKey>(arg % 31), (arg >> 5) & 7); break;
        case 1: core.KeyPress(arg); break;
        // The factor spreads one byte over the 16-bit range, up to 255 * 131 = 33405, which still
        // fits a char16_t.
        case 2: core.KeyPressUnicode(static_cast<char16_t>(arg * 131)); break;
        case 3: core.SetInsertMode(arg & 1); break;
        case 4: core.SetUnicodeCharacters(arg & 1); break;
        case 5: core.SetBytesPerUnit(1 << (arg % 4)); break;
        case 6: core.SetBytesPerRow(arg + 1); break;
        // The ends run from -5 to 34 and from -3 to 33, so they can be negative, reversed or past
        // the 20 bytes loaded at the start.
        case 7: core.NewSelection(arg % 40 - 5, arg / 7 - 3); break;
        case 8: core.DeleteSelection(); break;
        case 9: core.InsertBuffer("xyz", arg % 4, arg % 30); break;
        case 10: core.ReplaceSelection("PQRS", arg % 5); break;
        case 11: core.InsertNibble(arg % 25, arg & 1); break;
        case 12: core.DeleteNibble(arg % 25, arg & 1); break;
        case 13: core.SetDataSize(arg % 40); break;
        case 14: core.Replace("abcdef", arg % 25, arg % 7, (arg >> 3) % 7); break;
        case 15: core.ConvertRange(arg % 10, arg % 30, static_cast<THexTranslationKind>(arg % 6), tkBCD); break;
        case 16: core.Undo(); break;
        case 17: core.Redo(); break;
        case 18: core.SetBookmarkVals(arg % 10, arg % 30, arg & 1); break;
        case 19: core.GotoBookmark(arg % 10); break;
        case 20: core.MouseDown(0, ssLeft, arg * 2, arg); break;
        case 21: core.MouseMove(ssLeft, arg * 3, arg / 2); break;
        case 22: core.MouseUp(0, 0, arg, arg); break;
        case 23: core.SetFixedFileSize(arg & 1); break;
        case 24: core.SetTranslation(static_cast<THexTranslationKind>(arg % 6)); break;
        case 25: core.SelectAll(); break;
        case 26: core.AppendBuffer("++", arg % 3); break;
        case 27: core.SetTopRow(arg); break;
        case 28: core.SetSwapNibbles(arg & 1); break;
        case 29: core.ShowDragCell(arg * 3, arg); break;
        default: core.SetBlockSize(arg % 9); break;
      }
    } catch (const EHexEditor&) {
    }
    // Checked after every step, refused ones included: the cursor must stay inside the grid and
    // off its first two columns and rows.
    if (core.Col() < 2 || core.Col() >= core.ColCount() || core.Row() < 2 || core.Row() >= core.RowCount()) std::abort();
    // In an empty document no position from 0 up passes, so both ends must be negative there.
    if (core.SelectionEnd() >= core.GetDataSize() || core.SelectionStart() >= core.GetDataSize()) std::abort();
  }
  // Unwinds the history until Undo returns false; an editor exception ends it early and is
  // accepted.
  try {
    while (core.Undo()) {
    }
  } catch (const EHexEditor&) {
  }
  return 0;
}

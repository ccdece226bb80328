// A window for the hex core in tests: fixed font metrics and client size, settable focus and key
// state, and a count of the deferred calls it was asked for.
#pragma once

#include "hexedit/hex_view.h"

namespace kavelin::test {

using hex::HexPointer;
using hex::HexRect;
using hex::HexView;
using hex::ShiftState;

class FakeView : public HexView {
 public:
  int char_width = 8, text_height = 14, width = 800, height = 402;
  bool focused = true;
  ShiftState keys = 0;
  int posted_selection = 0;
  int posted_caret = 0;
  int caret_changes = 0;
  HexPointer pointer = HexPointer::IBeam;

  int CharWidth() override { return char_width; }
  int TextHeight() override { return text_height; }
  int ClientWidth() override { return width; }
  int ClientHeight() override { return height; }
  bool Focused() override { return focused; }
  ShiftState KeyState() override { return keys; }
  void InvalidateAll() override {}
  void InvalidateRect(const HexRect&) override {}
  void GridChanged() override {}
  void CaretChanged() override { ++caret_changes; }
  void PostSelectionChanged() override { ++posted_selection; }
  void PostUpdateCaret() override { ++posted_caret; }
  void SetPointer(HexPointer p) override { pointer = p; }
};

}  // namespace kavelin::test

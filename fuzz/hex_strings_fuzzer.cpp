// The hex control's bookmark and settings strings. Input byte 0 picks the reader (even: bookmarks,
// odd: settings); the rest is the string. A bookmark string that is taken gives itself back when
// written again, and one that is refused leaves no bookmark set; a settings string, taken or
// refused, leaves a control whose settings string reads back unchanged on a fresh control.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  kavelin::hex::HexEditorExCore core;
  core.LoadFromBuffer(std::string(4096, '\x5a'));
  if (data[0] % 2 == 0) {
    core.SetBookmarkVals(2, 100, false);
    try {
      core.SetBookMarksAsString(text);
    } catch (const kavelin::hex::EHexEditor&) {
      for (const auto& b : core.Bookmarks()) {
        if (b.mPosition != -1) std::abort();
      }
      return 0;
    }
    // Taken: the entries name each bookmark once or more; written again they give a string
    // that is taken in turn and restores the same bookmarks.
    const std::string again = core.GetBookmarksAsString();
    kavelin::hex::HexEditorExCore other;
    other.LoadFromBuffer(std::string(4096, '\x5a'));
    other.SetBookMarksAsString(again);
    if (other.Bookmarks() != core.Bookmarks() || other.GetBookmarksAsString() != again) std::abort();
    return 0;
  }
  try {
    core.SetPropertiesAsString(text);
  } catch (const kavelin::hex::EHexEditor&) {
  }
  if (core.UpdateCount() != 0) std::abort();
  const std::string settings = core.GetPropertiesAsString();
  kavelin::hex::HexEditorExCore fresh;
  fresh.LoadFromBuffer(std::string(4096, '\x5a'));
  fresh.SetPropertiesAsString(settings);
  if (fresh.GetPropertiesAsString() != settings) std::abort();
  return 0;
}

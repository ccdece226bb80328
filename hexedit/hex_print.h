// Printing the control's data: the print options, the lines as they are printed (the screen
// layout: offset, hex field, character field, each character with its colours), the header and
// footer macros, and the page layout drawn onto a canvas the window supplies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::hex {

class HexEditorCore;

enum THexPrintFlag : std::uint8_t {
  pfSelectionOnly,       // only the selection
  pfSelectionBold,       // mark the selected bytes
  pfMonochrome,          // black on white
  pfUseBackgroundColor,  // paint the cells' background colours
  pfCurrentViewOnly,     // only the rows in view
  pfIncludeRuler,        // the ruler, when the control shows one
};
using THexPrintFlags = std::uint32_t;
constexpr THexPrintFlags PrintFlag(THexPrintFlag f) { return THexPrintFlags{1} << f; }
inline bool HasPrintFlag(THexPrintFlags flags, THexPrintFlag f) { return (flags & PrintFlag(f)) != 0; }
const std::vector<std::string_view>& PrintFlagNames();

struct THexPrintOptions {
  // Margins in millimetres.
  std::int32_t MarginLeft = 20;
  std::int32_t MarginTop = 15;
  std::int32_t MarginRight = 25;
  std::int32_t MarginBottom = 25;
  std::string PageHeader;  // "left|centre|right", with macros
  std::string PageFooter;
  THexPrintFlags Flags = PrintFlag(pfSelectionBold) | PrintFlag(pfMonochrome);
};

// A font as the settings keep it: colours as 0x00BBGGRR, the size in points.
enum THexFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
const std::vector<std::string_view>& FontStyleNames();
struct THexFontSpec {
  std::string Name = "Monospace";
  std::int32_t Size = 10;
  std::uint32_t Style = 0;  // bits of THexFontStyle
  std::uint32_t Color = 0;
  std::int32_t Charset = 1;  // kept for the settings; no effect
};

}  // namespace kavelin::hex

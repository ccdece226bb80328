// The offset-format parser: any text is refused with the control's error or gives a format whose
// offsets are bounded texts; the control keeps its previous format on a refusal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_error.h"
#include "hexedit/offset_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (std::int32_t bytes_per_row : {1, 8, 16, 256}) {
    try {
      const auto format = kavelin::hex::GenerateOffsetFormat(text, bytes_per_row, 2, 1);
      if (format.BytesPerUnit < 1 || format.Radix < 2 || format.Radix > 16) std::abort();
      for (std::int64_t pos : {std::int64_t(0), std::int64_t(255), std::int64_t(0x7FFEFFFF)}) {
        const std::string s = kavelin::hex::FormatOffset(format, pos, bytes_per_row & 1);
        if (s.size() > format.Prefix.size() + format.Suffix.size() + 64) std::abort();
      }
    } catch (const kavelin::hex::EHexEditor&) {
    }
  }
  kavelin::hex::HexEditorCore core;
  core.LoadFromBuffer(std::string(600, 'x'));
  core.SetBytesPerRow(size % 256 + 1);
  const std::string before = core.GetOffsetFormat();
  try {
    core.SetOffsetFormat(text);
  } catch (const kavelin::hex::EHexEditor&) {
    if (core.GetOffsetFormat() != before) std::abort();
  }
  (void)core.GetOffsetString(599);
  try {
    (void)kavelin::hex::CheckRadixToInt64(text);
  } catch (const std::exception&) {
  }
  return 0;
}

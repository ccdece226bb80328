// Paste conversion of the hex control: any block under any accepted format, turned into bytes and
// pasted into a small document (then undone), never reads past the block or breaks the document.
// Input: byte 0 picks the format, byte 1 the settings, the rest is the block.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "hexedit/clipboard_formats.h"
#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"

namespace {

using kavelin::hex::THexClipFormat;

class OneBlock : public kavelin::hex::HexDataSource {
 public:
  THexClipFormat format;
  std::string block;
  bool Offers(THexClipFormat f) const override { return f == format; }
  std::optional<std::string> Block(THexClipFormat f) const override {
    if (f != format) return std::nullopt;
    return block;
  }
  std::vector<std::string> Files() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto formats = kavelin::hex::GetMyOLEFormats(true);
  OneBlock source;
  source.format = formats[data[0] % formats.size()];
  if (source.format == THexClipFormat::HDrop) source.format = THexClipFormat::Private;
  const std::uint8_t flags = data[1];
  source.block.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  const auto bytes = kavelin::hex::ConvertMediumToBytes(source.format, source.block, flags & 1);
  if (bytes && bytes->size() > source.block.size() + 14) std::abort();

  kavelin::hex::HexEditorExCore core;
  core.LoadFromBuffer("0123456789abcdef");
  core.ClipboardAsHexText = flags & 2;
  core.SetSwapNibbles(flags & 4);
  if (flags & 8) core.SetBytesPerUnit(2);
  if (flags & 16) core.SetFixedFileSize(true);
  if (flags & 32) core.NewSelection(3, 9);
  if (flags & 64) core.SetInsertMode(true);
  kavelin::hex::DropEffect effect = kavelin::hex::deCopy;
  if (core.SupportsOLEData(source, kavelin::hex::oleClipboard, effect)) {
    try {
      if (core.InsertOLEData(source, 0, kavelin::hex::oleClipboard, effect, nullptr)) {
        if ((flags & 16) && core.GetDataSize() != 16) std::abort();
        if (!core.Undo()) std::abort();
        if (core.GetAsText() != "0123456789abcdef") std::abort();
      }
    } catch (const kavelin::hex::EHexEditor&) {
    }
  }
  return 0;
}

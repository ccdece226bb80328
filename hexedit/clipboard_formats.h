// The data the extended hex control exchanges with the clipboard and with drag-and-drop: its own
// byte block, the formats it accepts in order of preference, how each accepted format's block
// turns into bytes, and what a copy offers as text. No window system here: the widget maps these
// formats to MIME types (kHexClipboardMimeType and the table in clipboard_mime.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::hex {

// The formats a paste or drop can take, in the control's order of preference. The numbers of the
// standard ones are the platform's clipboard format numbers (the format dialog names them by it).
enum class THexClipFormat : std::uint16_t {
  Private = 0xC000,   // "THexEditorEx Clipboard Format"
  HDrop = 15,         // a list of files
  Text = 1,
  RichText = 0xC002,  // "Rich Text Format"
  UnicodeText = 13,
  Bitmap = 2,
  Palette = 9,
  MetafilePict = 3,
  Tiff = 6,
  OemText = 7,
  Dib = 8,
  Riff = 11,
  Wave = 12,
  EnhMetafile = 14,
  Locale = 16,
  RegEditHexData = 0xC001,  // "RegEdit_HexData"
};

constexpr const char* kHexClipboardFormatName = "THexEditorEx Clipboard Format";
constexpr char kHexClipboardMagic[4] = {'H', 'X', 'C', 'B'};
constexpr std::uint32_t kHexClipboardVersion = 0x00010001;
// Layout of the control's own block: magic, version, byte count n (signed), n bytes.
constexpr int kHexClipOffMagic = 0;
constexpr int kHexClipOffVersion = 4;
constexpr int kHexClipOffLength = 8;
constexpr int kHexClipOffData = 12;

// The accepted formats in order of preference; without other formats only the control's own
// block and dropped files.
std::vector<THexClipFormat> GetMyOLEFormats(bool supports_other_formats);

// The name the format dialog shows for a format.
std::string ClipFormatName(THexClipFormat format);

// The control's own block for a run of bytes.
std::string MakeHexClipboardBlock(std::string_view bytes);

// The bytes a format's block stands for, or nothing when the block holds none (a foreign or
// damaged block, a stated length beyond the data present, an empty text). Formats that have no
// block on this platform (bitmaps, palettes, metafiles) give nothing.
std::optional<std::string> ConvertMediumToBytes(THexClipFormat format, std::string_view block, bool unicode_big_endian);

// The text a copy offers: two hex digits a byte (exchanged with swap_nibbles) in hex-text mode,
// else the bytes before the first zero byte.
std::string CopyTextBytes(std::string_view bytes, bool hex_text, bool swap_nibbles);

}  // namespace kavelin::hex

/*
 * Turns a clipboard block into the bytes a paste inserts, and bytes into the block or text a copy
 * offers. ConvertMediumToBytes chooses by format: blocks that state their own length go through
 * CountedBytes, text ends at its first zero, and raw data is taken whole through NonEmpty. A
 * conversion gives a non-empty string or nullopt, so a caller has one test for a usable block. The
 * functions share no state and can be called in any order.
 */
#include "hexedit/clipboard_formats.h"

#include <cstring>

#include "hexedit/translation.h"

namespace kavelin::hex {
namespace {

// Little-endian and signed: FF FF FF FF gives -1, which CountedBytes refuses. There is no bounds
// check, so the caller must know that four bytes exist at `at`.
std::int64_t ReadI32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return static_cast<std::int32_t>(v);
}

void PutU32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// n bytes at `offset` with n stated at `length_at`: only when the block holds all of them.
std::optional<std::string> CountedBytes(std::string_view block, std::size_t length_at, std::size_t offset) {
  // Both callers place the length field wholly before `offset`, so this test also covers the read
  // of n and keeps the subtraction below from wrapping.
  if (block.size() < offset) return std::nullopt;
  const std::int64_t n = ReadI32(block, length_at);
  if (n <= 0 || static_cast<std::uint64_t>(n) > block.size() - offset) return std::nullopt;
  return std::string(block.substr(offset, static_cast<std::size_t>(n)));
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::vector<THexClipFormat> GetMyOLEFormats(bool supports_other_formats) {
  using F = THexClipFormat;
  if (!supports_other_formats) return {F::Private, F::HDrop};
  return {F::Private, F::HDrop,  F::Text, F::RichText, F::UnicodeText, F::Bitmap, F::Palette,     F::MetafilePict,
          F::Tiff,    F::OemText, F::Dib, F::Riff,     F::Wave,        F::EnhMetafile, F::Locale, F::RegEditHexData};
}

std::string ClipFormatName(THexClipFormat format) {
  switch (format) {
    case THexClipFormat::Private: return kHexClipboardFormatName;
    case THexClipFormat::RegEditHexData: return "RegEdit_HexData";
    case THexClipFormat::RichText: return "Rich Text Format";
    default: break;
  }
  static const char* const kStandard[] = {
      "Text", "Bitmap Picture", "Metafile Picture", "Microsoft Symbolic Link (SYLK) data",
      "Software Arts' Data Interchange Format", "Tagged Image File Format (TIFF) Picture", "OEM Text",
      "Device Independent Bitmap Picture", "Color Palete", "Pen Data", "RIFF Audio Data", "Wave Audio",
      "Unicode Text", "Enhanced Metafile Picture", "File List", "Text Locale"};
  const auto n = static_cast<unsigned>(format);
  // The table starts at format number 1, so HDrop (15) finds "File List" at index 14.
  if (n >= 1 && n <= 16) return kStandard[n - 1];
  return "(" + std::to_string(n) + ")";
}

std::string MakeHexClipboardBlock(std::string_view bytes) {
  std::string block(kHexClipboardMagic, 4);
  PutU32(block, kHexClipboardVersion);
  // An empty run still makes a 12-byte block, but reading it back gives nothing because its count
  // is zero.
  PutU32(block, static_cast<std::uint32_t>(bytes.size()));
  block.append(bytes);
  return block;
}

std::optional<std::string> ConvertMediumToBytes(THexClipFormat format, std::string_view block,
                                                bool unicode_big_endian) {
  using F = THexClipFormat;
  switch (format) {
    case F::Private:
      if (block.size() < static_cast<std::size_t>(kHexClipOffData) ||
          std::memcmp(block.data(), kHexClipboardMagic, 4) != 0 ||
          static_cast<std::uint32_t>(ReadI32(block, kHexClipOffVersion)) != kHexClipboardVersion) {
        return std::nullopt;
      }
      return CountedBytes(block, kHexClipOffLength, kHexClipOffData);
    case F::RegEditHexData:
      if (block.size() < 4) return std::nullopt;
      return CountedBytes(block, 0, 4);
    case F::Text:
    case F::OemText:
    // Without a zero byte, find gives npos and substr takes the whole block.
    case F::RichText: return NonEmpty(std::string(block.substr(0, block.find('\0'))));
    case F::UnicodeText: {
      std::string out;
      // Stops at the first zero unit, and an odd last byte is dropped. The pair 41 00 stays as it
      // is, or becomes 00 41 for a big-endian document.
      for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        if (block[i] == '\0' && block[i + 1] == '\0') break;
        out.push_back(block[i + (unicode_big_endian ? 1 : 0)]);
        out.push_back(block[i + (unicode_big_endian ? 0 : 1)]);
      }
      return NonEmpty(out);
    }
    case F::Dib:
      // A bitmap file header in which only the type is set, then the whole block.
      if (block.empty()) return std::nullopt;
      return std::string("BM") + std::string(12, '\0') + std::string(block);
    case F::Locale:
      if (block.size() < 2) return std::nullopt;
      return std::string(block.substr(0, 2));
    case F::Tiff:
    case F::Riff:
    case F::Wave: return NonEmpty(std::string(block));
    // HDrop ends here too: a file list has no bytes of its own to paste.
    default: return std::nullopt;
  }
}

std::string CopyTextBytes(std::string_view bytes, bool hex_text, bool swap_nibbles) {
  if (hex_text) return ConvertBinToHex(bytes, swap_nibbles);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace kavelin::hex

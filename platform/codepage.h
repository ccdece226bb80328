// The two 8-bit code pages of the file formats this program reads: "ANSI" is Windows-1252 and
// "OEM" is code page 437 (the DOS code page of old archive names and of the hex view's OEM
// translation). Both are fixed tables, independent of the user's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavelin::codepage {

// One byte of each code page as a Unicode scalar value. Every byte maps: the five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, as Windows itself converts them.
char32_t AnsiToUnicode(std::uint8_t byte);
char32_t OemToUnicode(std::uint8_t byte);

// The byte that stands for a code point, when the code page has one.
std::optional<std::uint8_t> UnicodeToAnsi(char32_t cp);
std::optional<std::uint8_t> UnicodeToOem(char32_t cp);

// Byte strings of a code page to and from UTF-8. Code points that the target code page cannot
// show become `fallback`.
std::string AnsiToUtf8(std::string_view bytes);
std::string OemToUtf8(std::string_view bytes);
std::string Utf8ToAnsi(std::string_view utf8, char fallback = '?');
std::string Utf8ToOem(std::string_view utf8, char fallback = '?');

// Byte-for-byte conversion between the two code pages through Unicode (what Windows' OemToChar
// and CharToOem do); a character the target lacks becomes `fallback`.
std::string OemToAnsi(std::string_view bytes, char fallback = '?');
std::string AnsiToOem(std::string_view bytes, char fallback = '?');

// UTF-16 (host order code units) to and from UTF-8 and ANSI. Unpaired surrogates become U+FFFD
// in UTF-8 and `fallback` in ANSI.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToAnsi(std::u16string_view text, char fallback = '?');
std::u16string AnsiToUtf16(std::string_view bytes);

// UTF-16 little-endian bytes to code units; an odd last byte is dropped.
std::u16string Utf16LeBytesToUnits(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// True when `bytes` is valid UTF-8 and holds at least one byte above 127.
bool IsNonAsciiUtf8(std::string_view bytes);

// Other code pages by their Windows numbers: the single-byte pages 1250 to 1258, 874 and 437
// from fixed tables, double-byte pages (932, 936, 949, 950, 1361) and 850 and 10000 through
// iconv. IsKnownCodePage says whether DecodeCodePage takes a page (another decodes as
// Windows-1252); a byte sequence a page does not hold decodes as U+FFFD.
bool IsKnownCodePage(int code_page);
bool IsSingleByteCodePage(int code_page);
std::optional<char32_t> CodePageToUnicode(int code_page, std::uint8_t byte);  // table pages only
std::u32string DecodeCodePage(int code_page, std::string_view bytes);
// Bytes in a charset named as mail headers name it ("utf-8", "iso-8859-1", "windows-1252",
// "Shift_JIS": any charset iconv knows, letters of either case alike) to UTF-8; a byte sequence
// the charset does not hold becomes U+FFFD. Nothing for a charset iconv does not know.
std::optional<std::string> CharsetToUtf8(std::string_view charset, std::string_view bytes);

// The code page of a GDI font charset (a LOGFONT's lfCharSet, RTF's \fcharset): Shift-JIS 128 is
// 932, Russian 204 is 1251, PC 437 254, OEM 255 850, Mac 77 10000...; 0 for ANSI, DEFAULT, SYMBOL
// and the charsets it does not know, which take the code page of their context.
int CharsetCodePage(int charset);

// Decodes UTF-8 one code point at a time; malformed sequences yield U+FFFD and consume one byte.
char32_t NextUtf8(std::string_view bytes, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kavelin::codepage

// Character translations between the Windows (ANSI) code page and the code page a document is
// shown in, digit texts in radix 2 to 16, hex text of byte buffers and checked unsigned 64-bit
// arithmetic: the small routines the hex control is built on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavelin::hex {

enum THexTranslationKind : std::uint8_t { tkAsIs, tkDos8, tkASCII, tkMac, tkBCD, tkCustom };
constexpr int kTranslationKindCount = 6;

enum THexCharConvType { cctFromAnsi, cctToAnsi };
using THexCharConvTable = std::array<std::uint8_t, 256>;
// [cctFromAnsi][c]: the document byte for the Windows character c; [cctToAnsi][b]: the reverse.
using THexCharConv = std::array<THexCharConvTable, 2>;

extern const THexCharConv HEX_CCONV_MAC;
extern const THexCharConv HEX_CCONV_BCD38;
// The tables of tkCustom; both are the identity until a program fills them.
extern THexCharConv HexCustomCharConv;

// Long and short names of the kinds ("Windows" / "WIN", ...), indexed by THexTranslationKind.
extern const std::array<const char*, kTranslationKindCount> HexTranslationDesc;
extern const std::array<const char*, kTranslationKindCount> HexTranslationDescShort;
// The names the Unicode mode uses instead (page headers).
constexpr const char* kUnicodeLittleEndianDesc = "Unicode Little Endian";
constexpr const char* kUnicodeLittleEndianShort = "UCLE";
constexpr const char* kUnicodeBigEndianDesc = "Unicode Big Endian";
constexpr const char* kUnicodeBigEndianShort = "UCBE";

// The OEM code page conversion byte by byte (code page 437 against Windows-1252); a character the
// target lacks becomes '?'.
std::uint8_t AnsiToOemByte(std::uint8_t c);
std::uint8_t OemToAnsiByte(std::uint8_t b);

// Count bytes; dest may be source.
void TranslateBufferFromAnsi(THexTranslationKind kind, const std::uint8_t* source, std::uint8_t* dest,
                             std::size_t count);
void TranslateBufferToAnsi(THexTranslationKind kind, const std::uint8_t* source, std::uint8_t* dest,
                           std::size_t count);

// Digit texts ("0123456789ABCDEF"; the radix lies in 2..16). Values are taken as unsigned.
std::string IntToRadixLen(std::uint32_t value, int radix, int len);
std::string IntToRadix(std::uint32_t value, int radix);
std::string IntToRadixLen64(std::uint64_t value, int radix, int len);
std::string IntToRadix64(std::uint64_t value, int radix);
std::string IntToOctal(std::uint32_t value);

// Digit texts to numbers; a character that is no digit of the radix raises EHexEditor, a value
// beyond the result type raises EIntOverflow.
std::int32_t RadixToInt(std::string_view text, int radix);
std::int64_t RadixToInt64(std::string_view text, int radix);
std::int32_t OctalToInt(std::string_view text);
// Recognises 0x.., $.., ..h, ..o, o.., ..%, %.. and otherwise reads a decimal number
// (EConvertError when it is none).
std::int32_t CheckRadixToInt(std::string_view text);
std::int64_t CheckRadixToInt64(std::string_view text);

// Hex text to bytes: characters that are no hex digits are skipped, an unpaired last digit is
// dropped. Returns the bytes written to `to` (at most count / 2).
std::size_t ConvertHexToBin(const char* from, std::uint8_t* to, std::size_t count, bool swap_nibbles);
std::string ConvertHexToBin(std::string_view text, bool swap_nibbles);
// Bytes to 2 * count upper-case hex digits (to must hold 2 * count + 1; a zero ends it).
void ConvertBinToHex(const std::uint8_t* from, char* to, std::size_t count, bool swap_nibbles);
std::string ConvertBinToHex(std::string_view bytes, bool swap_nibbles);

// Unsigned 64-bit arithmetic: the plain forms raise EIntOverflow (EDivByZero for a zero divisor);
// the Try forms return false instead (for multiplication the result then holds the low 64 bits).
std::uint64_t DivideU64(std::uint64_t a, std::uint64_t b);
std::uint64_t ModuloU64(std::uint64_t a, std::uint64_t b);
std::uint64_t MultiplyU64(std::uint64_t a, std::uint64_t b);
std::uint64_t AddU64(std::uint64_t a, std::uint64_t b);
std::uint64_t SubtractU64(std::uint64_t a, std::uint64_t b);
bool TryDivideU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result);
bool TryModuloU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result);
bool TryMultiplyU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result);
bool TryAddU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result);
bool TrySubtractU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result);

inline std::uint16_t SwapWideChar(std::uint16_t c) { return static_cast<std::uint16_t>((c >> 8) | (c << 8)); }

}  // namespace kavelin::hex

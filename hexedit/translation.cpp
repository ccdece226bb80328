/*
 * Translates bytes between character sets, converts numbers and byte buffers to and from digit
 * text, and does checked 64-bit arithmetic. The buffer translations pick one 256-entry table per
 * call and look up each byte in it; the fixed tables are built at start-up, the OEM ones on first
 * use. Number parsing goes through two templates, one for a given radix and one for decimal, and
 * CheckRadixOf chooses between them by the marker around the digits. Number output ends in
 * IntToRadixLen64. The only state a caller can change here is HexCustomCharConv.
 */
#include "hexedit/translation.h"

#include <cctype>
#include <limits>

#include "hexedit/hex_error.h"
#include "platform/codepage.h"

namespace kavelin::hex {
namespace {

// A digit's index is its value; DigitValue searches the string and the output routines index it,
// so the order matters to both.
constexpr char kDigits[] = "0123456789ABCDEF";

// Macintosh Roman for the Windows characters 0x80..0xFF; 0x00..0x7F are the same in both.
constexpr std::uint8_t kMacHigh[128] = {
    0xC4, 0xC5, 0xAB, 0xC9, 0xD1, 0xF7, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xAC, 0xB0, 0xAA, 0xF8,
    0xD5, 0xCE, 0xC3, 0xCF, 0xD3, 0xD4, 0xD2, 0xDB, 0xDA, 0xDD, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0xA0, 0xC1, 0xA2, 0xA3, 0xDF, 0xB4, 0xB6, 0xA4, 0xC6, 0xA9, 0xBB, 0xC7, 0xC2, 0xAD, 0xA8, 0xFF,
    0xA1, 0xB1, 0xB2, 0xB3, 0xA5, 0xB5, 0xA6, 0xB7, 0xB8, 0xB9, 0xBC, 0xC8, 0xBA, 0xBD, 0xCA, 0xC0,
    0xCB, 0xE7, 0xE5, 0xCC, 0x80, 0x81, 0xAE, 0x82, 0xE9, 0x83, 0xE6, 0xE8, 0xED, 0xEA, 0xEB, 0xEC,
    0xD0, 0x84, 0xF1, 0xEE, 0xEF, 0xCD, 0x85, 0xD7, 0xAF, 0xF4, 0xF2, 0xF3, 0x86, 0xD9, 0xDE, 0xA7,
    0x88, 0x87, 0x89, 0x8B, 0x8A, 0x8C, 0xBE, 0x8D, 0x8F, 0x8E, 0x90, 0x91, 0x93, 0x92, 0x94, 0x95,
    0xF0, 0x96, 0x98, 0x97, 0x99, 0x9B, 0x9A, 0xD6, 0xBF, 0x9D, 0x9C, 0x9E, 0x9F, 0xFD, 0xFE, 0xD8,
};

// EBCDIC code page 38 for every Windows character.
constexpr std::uint8_t kBcd38[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x20, 0xD0, 0xA1, 0x07,
    0x80, 0x22, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x77, 0x2C, 0x0A, 0x3B, 0x3E, 0x1A, 0x70, 0x71, 0x72, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0x15, 0x73, 0x74, 0x75, 0x76, 0x6A, 0x78, 0x09, 0x3A, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0x23, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0x1B, 0x24, 0x06, 0x14, 0x28, 0x2B, 0x21, 0x17, 0x51, 0x52, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0x2A, 0xE1, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x29, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0x30, 0x31, 0x08, 0x33, 0x34, 0x35, 0x36, 0x04, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Builds the reverse table by writing each c at the place it maps to. Only a one-to-one table can
// be fully reversed: a byte that no character maps to stays 0, and when two characters share a
// byte the higher one wins.
THexCharConv WithInverse(const THexCharConvTable& from_ansi) {
  THexCharConv conv{};
  conv[cctFromAnsi] = from_ansi;
  for (int c = 0; c < 256; ++c) conv[cctToAnsi][from_ansi[c]] = static_cast<std::uint8_t>(c);
  return conv;
}

THexCharConvTable Identity() {
  THexCharConvTable t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<std::uint8_t>(c);
  return t;
}

THexCharConv MakeMac() {
  // The identity supplies the lower half, so only 128 entries need to be replaced.
  THexCharConvTable t = Identity();
  for (int c = 0; c < 128; ++c) t[128 + c] = kMacHigh[c];
  return WithInverse(t);
}

THexCharConv MakeBcd() {
  THexCharConvTable t{};
  for (int c = 0; c < 256; ++c) t[c] = kBcd38[c];
  return WithInverse(t);
}

// Converts each of the 256 byte values once as a one-character string and keeps the first byte of
// the result, so that later translations are plain array lookups.
struct OemTables {
  THexCharConvTable from_ansi, to_ansi;
  OemTables() {
    for (int c = 0; c < 256; ++c) {
      const std::string one(1, static_cast<char>(c));
      from_ansi[c] = static_cast<std::uint8_t>(codepage::AnsiToOem(one)[0]);
      to_ansi[c] = static_cast<std::uint8_t>(codepage::OemToAnsi(one)[0]);
    }
  }
};

// A function-local static is built on the first call, and the language guarantees that this
// happens once even with several threads.
const OemTables& Oem() {
  static const OemTables tables;
  return tables;
}

// Returns nullptr for the kinds without a table pair of their own. The OEM kinds are among them,
// which is why the buffer routines test for those first. The custom tables are returned by
// address, so an edit to them shows in the next translation.
const THexCharConv* TableOf(THexTranslationKind kind) {
  switch (kind) {
    case tkMac: return &HEX_CCONV_MAC;
    case tkBCD: return &HEX_CCONV_BCD38;
    case tkCustom: return &HexCustomCharConv;
    default: return nullptr;
  }
}

// Returns 0..15 in either letter case, or -1. The loop stops at 16 so that a zero character cannot
// match the terminator of kDigits.
int DigitValue(char c) {
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 16; ++i) {
    if (kDigits[i] == u) return i;
  }
  return -1;
}

// Writes the radix itself in hex, one nibble at a time from the low end: 16 appears as 10h, 8 as
// 8h.
[[noreturn]] void InvalidDigit(char c, int radix) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned v = static_cast<unsigned>(radix); v; v >>= 4) r.insert(r.begin(), hex[v & 15]);
  throw EHexEditor("Invalid character " + std::string(1, c) + ", cannot convert using radix " + r + "h");
}

// Reads an unsigned digit run; a sign or a space is an invalid digit here. Empty text gives 0.
template <typename Int>
Int RadixToIntOf(std::string_view text, int radix) {
  // Accumulated wide and checked at every step, so that no digit run can wrap around.
  Int result = 0;
  for (char c : text) {
    const int digit = DigitValue(c);
    if (digit < 0 || digit >= radix) InvalidDigit(static_cast<char>(std::toupper(static_cast<unsigned char>(c))), radix);
    // Tests before multiplying, because signed overflow is undefined. For 32 bits and radix 16,
    // 7FFFFFFF passes since 0x7FFFFFF equals the bound at the last digit, while 80000000 arrives
    // there with 0x8000000 and raises.
    if (result > (std::numeric_limits<Int>::max() - digit) / radix) throw EIntOverflow();
    result = result * radix + digit;
  }
  return result;
}

// Reads optional leading spaces, one optional sign and then digits up to the end of the text;
// trailing spaces are refused. Unlike RadixToIntOf, a number out of range raises EConvertError,
// not EIntOverflow.
template <typename Int>
Int DecimalToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const std::size_t first = i;
  // Magnitudes up to max + 1 so that the most negative value reads.
  using U = std::make_unsigned_t<Int>;
  // For 32 bits the limit is 2147483647, or 2147483648 after a minus sign.
  const U limit = static_cast<U>(std::numeric_limits<Int>::max()) + (negative ? 1u : 0u);
  U value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A foreign character and a digit that would pass the limit both stop the loop early, and the
    // check of i against the text's size below turns either into the error.
    if (c < '0' || c > '9' || value > (limit - static_cast<U>(c - '0')) / 10) break;
    value = value * 10 + static_cast<U>(c - '0');
  }
  if (i == first || i != text.size()) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  // Negating in the unsigned type avoids signed overflow: 2147483648 turns into -2147483648.
  return negative ? static_cast<Int>(U(0) - value) : static_cast<Int>(value);
}

// The first matching marker decides, so the order of the tests is part of the behaviour: "%1h" is
// taken as hex because of its h, and the % then raises as an invalid digit. Examples: "0x1F",
// "$1F" and "1Fh" give 31, "17o" gives 15, "%101" gives 5. A marker with no digits leaves an empty
// text, which reads as 0.
template <typename Int, Int (*Radix)(std::string_view, int)>
Int CheckRadixOf(std::string_view text) {
  // Both helpers take a pair to cover the two letter cases; a sign without case is passed twice.
  const auto last = [&](char a, char b) { return !text.empty() && (text.back() == a || text.back() == b); };
  const auto first = [&](char a, char b) { return !text.empty() && (text.front() == a || text.front() == b); };
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return Radix(text.substr(2), 16);
  if (first('$', '$')) return Radix(text.substr(1), 16);
  if (last('H', 'h')) return Radix(text.substr(0, text.size() - 1), 16);
  if (last('O', 'o')) return Radix(text.substr(0, text.size() - 1), 8);
  if (first('O', 'o')) return Radix(text.substr(1), 8);
  if (last('%', '%')) return Radix(text.substr(0, text.size() - 1), 2);
  if (first('%', '%')) return Radix(text.substr(1), 2);
  return DecimalToInt<Int>(text);
}

}  // namespace

const THexCharConv HEX_CCONV_MAC = MakeMac();
const THexCharConv HEX_CCONV_BCD38 = MakeBcd();
THexCharConv HexCustomCharConv = {Identity(), Identity()};

const std::array<const char*, kTranslationKindCount> HexTranslationDesc = {
    "Windows", "Dos 8 Bit", "ASCII 7 Bit", "Macintosh", "EBCDIC Codepage 38", "Custom Translation"};
const std::array<const char*, kTranslationKindCount> HexTranslationDescShort = {"WIN", "DOS", "ASC",
                                                                                "MAC", "BCD", "Cust"};

std::uint8_t AnsiToOemByte(std::uint8_t c) { return Oem().from_ansi[c]; }
std::uint8_t OemToAnsiByte(std::uint8_t b) { return Oem().to_ansi[b]; }

// tkDos8 and tkASCII share the OEM table. A kind without any table copies the bytes unchanged.
void TranslateBufferFromAnsi(THexTranslationKind kind, const std::uint8_t* source, std::uint8_t* dest,
                             std::size_t count) {
  const THexCharConvTable* table = nullptr;
  if (kind == tkDos8 || kind == tkASCII) {
    table = &Oem().from_ansi;
  } else if (const THexCharConv* conv = TableOf(kind)) {
    table = &(*conv)[cctFromAnsi];
  }
  // Each byte is read before its own place is written, which is what lets dest be the same buffer
  // as source.
  for (std::size_t i = 0; i < count; ++i) dest[i] = table ? (*table)[source[i]] : source[i];
}

void TranslateBufferToAnsi(THexTranslationKind kind, const std::uint8_t* source, std::uint8_t* dest,
                           std::size_t count) {
  const THexCharConvTable* table = nullptr;
  if (kind == tkDos8 || kind == tkASCII) {
    table = &Oem().to_ansi;
  } else if (const THexCharConv* conv = TableOf(kind)) {
    table = &(*conv)[cctToAnsi];
  }
  for (std::size_t i = 0; i < count; ++i) dest[i] = table ? (*table)[source[i]] : source[i];
}

// Puts the digits in front one by one, lowest first. len is a minimum: 255 in radix 16 with len 4
// gives 00FF, and a longer number is not cut. The radix must be 2 to 16, since 0 divides by zero,
// 1 never ends and more would index past the digits.
std::string IntToRadixLen64(std::uint64_t value, int radix, int len) {
  std::string digits;
  // The body runs at least once, so that 0 gives "0" and not an empty text.
  do {
    digits.insert(digits.begin(), kDigits[value % static_cast<unsigned>(radix)]);
    value /= static_cast<unsigned>(radix);
  } while (value != 0);
  // Testing len > 0 first keeps a negative len from becoming a huge unsigned size.
  if (len > 0 && digits.size() < static_cast<std::size_t>(len)) digits.insert(0, len - digits.size(), '0');
  return digits;
}

std::string IntToRadixLen(std::uint32_t value, int radix, int len) { return IntToRadixLen64(value, radix, len); }
std::string IntToRadix(std::uint32_t value, int radix) { return IntToRadixLen(value, radix, 0); }
std::string IntToRadix64(std::uint64_t value, int radix) { return IntToRadixLen64(value, radix, 0); }
std::string IntToOctal(std::uint32_t value) { return IntToRadix(value, 8); }

// The bound is that of the signed result: "80000000" in radix 16 raises here but reads as
// 2147483648 in the 64-bit form.
std::int32_t RadixToInt(std::string_view text, int radix) { return RadixToIntOf<std::int32_t>(text, radix); }
std::int64_t RadixToInt64(std::string_view text, int radix) { return RadixToIntOf<std::int64_t>(text, radix); }
std::int32_t OctalToInt(std::string_view text) { return RadixToInt(text, 8); }
std::int32_t CheckRadixToInt(std::string_view text) { return CheckRadixOf<std::int32_t, RadixToInt>(text); }
std::int64_t CheckRadixToInt64(std::string_view text) { return CheckRadixOf<std::int64_t, RadixToInt64>(text); }

// Pairs digits across whatever separates them: "4 1,4" writes the single byte 0x41 and drops the
// last 4.
std::size_t ConvertHexToBin(const char* from, std::uint8_t* to, std::size_t count, bool swap_nibbles) {
  std::size_t written = 0;
  // The first digit of a pair, or -1 while none is waiting.
  int pending = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = from[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) continue;
    const int digit = DigitValue(c);
    if (pending < 0) {
      pending = digit;
      continue;
    }
    // For "1A" pending is 1 and digit is 10, giving 0x1A, or 0xA1 with swapped nibbles.
    to[written++] = static_cast<std::uint8_t>(swap_nibbles ? (digit << 4) | pending : (pending << 4) | digit);
    pending = -1;
  }
  return written;
}

std::string ConvertHexToBin(std::string_view text, bool swap_nibbles) {
  // Half the text length is the most that can be written; the resize then cuts the string to the
  // real count.
  std::string out(text.size() / 2, '\0');
  out.resize(ConvertHexToBin(text.data(), reinterpret_cast<std::uint8_t*>(out.data()), text.size(), swap_nibbles));
  return out;
}

// The buffers must not overlap, because the output grows twice as fast as the input is read. Byte
// 0x1F gives "1F", or "F1" with swapped nibbles.
void ConvertBinToHex(const std::uint8_t* from, char* to, std::size_t count, bool swap_nibbles) {
  for (std::size_t i = 0; i < count; ++i) {
    const char high = kDigits[from[i] >> 4], low = kDigits[from[i] & 15];
    to[2 * i] = swap_nibbles ? low : high;
    to[2 * i + 1] = swap_nibbles ? high : low;
  }
  to[2 * count] = '\0';
}

std::string ConvertBinToHex(std::string_view bytes, bool swap_nibbles) {
  // One extra character takes the terminating zero that the buffer form writes, and pop_back
  // removes it again.
  std::string out(2 * bytes.size() + 1, '\0');
  ConvertBinToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), out.data(), bytes.size(), swap_nibbles);
  out.pop_back();
  return out;
}

// On a zero divisor the result is left untouched, as in TryModuloU64.
bool TryDivideU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  if (b == 0) return false;
  result = a / b;
  return true;
}
bool TryModuloU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  if (b == 0) return false;
  result = a % b;
  return true;
}
bool TryMultiplyU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  return !__builtin_mul_overflow(a, b, &result);
}
// The compiler builtins store the wrapped result even when they report overflow, so a failed
// addition or subtraction still changes result.
bool TryAddU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result) { return !__builtin_add_overflow(a, b, &result); }
bool TrySubtractU64(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
  return !__builtin_sub_overflow(a, b, &result);
}

std::uint64_t DivideU64(std::uint64_t a, std::uint64_t b) {
  if (b == 0) throw EDivByZero();
  return a / b;
}
std::uint64_t ModuloU64(std::uint64_t a, std::uint64_t b) {
  if (b == 0) throw EDivByZero();
  return a % b;
}
// r needs no initial value, because the Try form writes it in both outcomes.
std::uint64_t MultiplyU64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (!TryMultiplyU64(a, b, r)) throw EIntOverflow();
  return r;
}
std::uint64_t AddU64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (!TryAddU64(a, b, r)) throw EIntOverflow();
  return r;
}
std::uint64_t SubtractU64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (!TrySubtractU64(a, b, r)) throw EIntOverflow();
  return r;
}

}  // namespace kavelin::hex

/*
 * Parses a short format text into a THexOffsetFormat and renders positions with it.
 * GenerateOffsetFormat reads the text in one pass from left to right: each numeric stage scans
 * ahead with its own index and moves pos only once the closing character is found, so an absent
 * optional part consumes nothing. FormatOffset then works from the parsed unit, width, radix and
 * texts without looking at the grammar again. The digits of both offsets and error messages come
 * from the radix routines of translation.h.
 */
#include "hexedit/offset_format.h"

#include <algorithm>
#include <cctype>

#include "hexedit/hex_error.h"
#include "hexedit/translation.h"

namespace kavelin::hex {
namespace {

// A run of hex digits read into a wide accumulator that saturates, so that the whole number is
// checked rather than a byte cut from it.
struct Number {
  bool present = false;
  std::uint64_t value = 0;
};

// 48 bits leave room for one more step: value * 16 + 15 still fits in 64 bits, so the sum cannot
// wrap before std::min caps it.
constexpr std::uint64_t kSaturated = 0xFFFFFFFFFFFFull;

Number ReadNumber(std::string_view text, std::size_t& pos) {
  Number n;
  while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos])));
    const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
    n.value = std::min(kSaturated, n.value * 16 + digit);
    n.present = true;
    ++pos;
  }
  return n;
}

bool At(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

std::string Hex(std::uint64_t v) {
  std::string s = IntToRadix64(v, 16);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

[[noreturn]] void Missing(const std::string& what) { throw EHexEditor("Missing char in offset format: " + what); }

void CheckUnit(std::uint64_t unit) {
  if (unit != 1 && unit != 2 && unit != 4 && unit != 8) {
    throw EHexEditor("Invalid bytes per unit value " + std::to_string(unit) + ", allowed: 1,2,4,8");
  }
}

}  // namespace

THexOffsetFormat GenerateOffsetFormat(std::string_view text, std::int32_t bytes_per_row, std::int32_t bytes_per_column,
                                      std::int32_t ruler_unit) {
  THexOffsetFormat f;
  if (text.empty()) return f;
  std::size_t pos = 0;

  // Unit.
  std::uint64_t unit = static_cast<std::uint64_t>(ruler_unit);
  // The letter c is itself a hex digit, so c% has to be tried before the number branch, which
  // would read it as 12.
  if ((At(text, 0, 'r') || At(text, 0, 'R')) && At(text, 1, '%')) {
    f.Flags |= offCalcRow;
    unit = static_cast<std::uint64_t>(bytes_per_row);
    pos = 2;
  } else if ((At(text, 0, 'c') || At(text, 0, 'C')) && At(text, 1, '%')) {
    f.Flags |= offCalcColumn;
    unit = static_cast<std::uint64_t>(bytes_per_column);
    pos = 2;
  } else {
    std::size_t p = 0;
    const Number n = ReadNumber(text, p);
    if (At(text, p, '%')) {
      if (n.present) {
        unit = n.value;
      } else {
        f.Flags |= offBytesPerUnit;
      }
      pos = p + 1;
    } else {
      // The digits just read may be the width or the radix, so pos stays 0 and they are read
      // again: in "8!10:|" the 8 becomes the width.
      f.Flags |= offBytesPerUnit;
    }
  }
  CheckUnit(unit);
  f.BytesPerUnit = static_cast<std::int32_t>(unit);

  // Minimum width.
  if (At(text, pos, '-') && At(text, pos + 1, '!')) {
    f.Flags |= offCalcWidth;
    f.MinWidth = 1;
    pos += 2;
  } else {
    std::size_t p = pos;
    const Number n = ReadNumber(text, p);
    if (At(text, p, '!')) {
      // The number is hexadecimal, so 10! asks for 16 digits. 0! gives width 0, with which
      // FormatOffset shows no digits at position 0.
      f.MinWidth = n.present ? static_cast<std::int32_t>(std::min<std::uint64_t>(n.value, kMaxOffsetMinWidth)) : 1;
      pos = p + 1;
    } else {
      f.MinWidth = 1;
    }
  }

  // Radix.
  {
    std::size_t p = pos;
    const Number n = ReadNumber(text, p);
    if (!n.present) Missing("number radix");
    if (!At(text, p, ':')) Missing(":");
    // Hexadecimal as well: "10:" is radix 16 and "A:" is radix 10.
    if (n.value < 2 || n.value > 16) {
      throw EHexEditor("Invalid radix in offset format (" + Hex(n.value) + "h), allowed: 02h..10h");
    }
    f.Radix = static_cast<std::uint8_t>(n.value);
    pos = p + 1;
  }

  const std::string_view rest = text.substr(pos);
  // The first bar splits the texts; later ones stay in the suffix.
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) Missing("|");
  f.Prefix = std::string(rest.substr(0, bar));
  f.Suffix = std::string(rest.substr(bar + 1));
  f.Format = std::string(text);
  return f;
}

std::string FormatOffset(const THexOffsetFormat& format, std::int64_t position, bool lower_case) {
  if (format.Format.empty()) return {};
  std::string digits;
  if (format.MinWidth != 0 || position != 0) {
    // At least 1, so that a format filled by hand cannot divide by zero. Position 0x1234 with unit
    // 2, radix 16 and width 8 gives 0000091A.
    const std::int64_t unit = std::max<std::int32_t>(1, format.BytesPerUnit);
    const auto value = static_cast<std::uint64_t>(position < 0 ? 0 : position / unit);
    digits = IntToRadixLen64(value, format.Radix, std::min(format.MinWidth, kMaxOffsetMinWidth));
    if (lower_case) {
      for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return format.Prefix + digits + format.Suffix;
}

// Divides until the value is below the radix: 255 in radix 16 becomes 15 and counts 2, while 0
// counts 1. A radix of 1 would never shrink the value.
std::int32_t DigitCount(std::uint64_t value, int radix) {
  std::int32_t n = 1;
  while (value >= static_cast<std::uint64_t>(radix)) {
    value /= static_cast<std::uint64_t>(radix);
    ++n;
  }
  return n;
}

}  // namespace kavelin::hex

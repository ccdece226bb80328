// The offset format: a short text that says how the offset gutter shows a position, e.g.
// "8!10:|" (8 hex digits) or "-!10:0x|" (as many hex digits as the largest offset needs, after
// "0x"). Grammar, left to right (a number is a run of hex digits):
//   [r% | c% | N% | %]   unit: bytes per row, bytes per column, N (1, 2, 4 or 8), the ruler unit
//   [-! | N! | !]        minimum width: computed, N digits, 1
//   N:                   radix, 2..16 (required)
//   prefix|suffix        texts around the digits (the "|" is required)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavelin::hex {

enum THexOffsetFormatFlag : std::uint8_t {
  offCalcWidth = 1 << 0,     // minimum width computed from the largest offset
  offCalcRow = 1 << 1,       // unit follows BytesPerRow
  offCalcColumn = 1 << 2,    // unit follows BytesPerColumn
  offBytesPerUnit = 1 << 3,  // unit follows the effective ruler unit
};

// A width past this many digits shows nothing more: 64 binary digits hold any 64-bit offset.
constexpr std::int32_t kMaxOffsetMinWidth = 64;

struct THexOffsetFormat {
  std::string Format;  // the text it was parsed from; empty = offsets are not shown
  std::string Prefix;
  std::string Suffix;
  std::int32_t MinWidth = 1;
  std::uint8_t Flags = 0;
  std::uint8_t Radix = 16;
  // Wider than a byte: with offCalcRow the unit follows BytesPerRow, which may be 256.
  std::int32_t BytesPerUnit = 1;
};

// Parses `text`. The units that flags refer to are taken from the arguments. Raises EHexEditor
// with the control's messages for a text that does not follow the grammar.
THexOffsetFormat GenerateOffsetFormat(std::string_view text, std::int32_t bytes_per_row, std::int32_t bytes_per_column,
                                      std::int32_t ruler_unit);

// prefix + the digits of position / unit in the radix, at least MinWidth of them + suffix; an
// empty format gives "".
std::string FormatOffset(const THexOffsetFormat& format, std::int64_t position, bool lower_case);

// The number of digits `value` has in `radix`.
std::int32_t DigitCount(std::uint64_t value, int radix);

}  // namespace kavelin::hex

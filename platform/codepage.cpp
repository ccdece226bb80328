/*
 * Converts text between the two 8-bit code pages, UTF-8 and UTF-16, with a Unicode code point as
 * the meeting point of every conversion. Bytes become code points by indexing a 128-entry table,
 * and code points become bytes through hash maps made from the same tables on first use. UTF-8 is
 * read with NextUtf8 and written with AppendUtf8, so the treatment of malformed input is settled
 * in those two functions. Neither table holds U+FFFD, which is why damaged input ends up as the
 * caller's fallback character in an 8-bit result.
 */
#include "platform/codepage.h"

#include <array>
#include <unordered_map>

namespace kavelin::codepage {
namespace {

// Upper halves (bytes 0x80 to 0xFF); the lower halves are ASCII in both code pages.
constexpr char16_t kAnsiHigh[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // 0xA8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // 0xB8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // 0xC8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // 0xD8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // 0xE8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // 0xF8
};

// The index is the byte minus 0x80: byte 0x9B is entry 27, U+00A2. The order of the entries is
// therefore the mapping itself, in both directions.
constexpr char16_t kOemHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Reverse lookups for the upper halves, built once.
class ReverseTable {
 public:
  // Inverts a table: entry i becomes the byte 0x80 + i. emplace keeps the first entry for a key,
  // so if a code point stood twice in a table, the lower byte would win.
  explicit ReverseTable(const char16_t (&high)[128]) {
    for (int i = 0; i < 128; ++i) map_.emplace(high[i], static_cast<std::uint8_t>(0x80 + i));
  }
  std::optional<std::uint8_t> Find(char32_t cp) const {
    // ASCII is answered here because the map holds only the upper half; without this test every
    // plain letter would count as missing.
    if (cp < 0x80) return static_cast<std::uint8_t>(cp);
    auto it = map_.find(cp);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Keyed by the full 32-bit code point. With 16-bit keys U+100E9 would be cut to U+00E9 and
  // wrongly found.
  std::unordered_map<char32_t, std::uint8_t> map_;
};

// The local static is built on the first call, once even when several threads call together, and
// does not depend on the order in which other files initialise their globals.
const ReverseTable& AnsiReverse() {
  static const ReverseTable table(kAnsiHigh);
  return table;
}
const ReverseTable& OemReverse() {
  static const ReverseTable table(kOemHigh);
  return table;
}

template <typename Decode>
std::string ByteStringToUtf8(std::string_view bytes, Decode decode) {
  std::string out;
  // Only a guess to save reallocations. ANSI 0x80 (U+20AC) takes three bytes in UTF-8, so the
  // string may still grow.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) AppendUtf8(out, decode(static_cast<std::uint8_t>(c)));
  return out;
}

// Writes exactly one byte for each code point read, so a character of several UTF-8 bytes that the
// code page lacks gives one fallback, while a malformed sequence can give one for each of its
// bytes.
template <typename Encode>
std::string Utf8ToByteString(std::string_view utf8, char fallback, Encode encode) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    // NextUtf8 moves pos forward by at least one byte, which is what ends this loop.
    auto byte = encode(NextUtf8(utf8, pos));
    out.push_back(byte ? static_cast<char>(*byte) : fallback);
  }
  return out;
}

}  // namespace

char32_t AnsiToUnicode(std::uint8_t byte) { return byte < 0x80 ? byte : kAnsiHigh[byte - 0x80]; }
char32_t OemToUnicode(std::uint8_t byte) { return byte < 0x80 ? byte : kOemHigh[byte - 0x80]; }

std::optional<std::uint8_t> UnicodeToAnsi(char32_t cp) { return AnsiReverse().Find(cp); }
std::optional<std::uint8_t> UnicodeToOem(char32_t cp) { return OemReverse().Find(cp); }

std::string AnsiToUtf8(std::string_view bytes) { return ByteStringToUtf8(bytes, AnsiToUnicode); }
std::string OemToUtf8(std::string_view bytes) { return ByteStringToUtf8(bytes, OemToUnicode); }

std::string Utf8ToAnsi(std::string_view utf8, char fallback) {
  return Utf8ToByteString(utf8, fallback, UnicodeToAnsi);
}
std::string Utf8ToOem(std::string_view utf8, char fallback) {
  return Utf8ToByteString(utf8, fallback, UnicodeToOem);
}

// The length is kept, since each byte gives one byte. OEM 0x82 is U+00E9 and becomes ANSI 0xE9;
// the line-drawing byte 0xC4 is U+2500, which ANSI lacks, and becomes the fallback.
std::string OemToAnsi(std::string_view bytes, char fallback) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = UnicodeToAnsi(OemToUnicode(static_cast<std::uint8_t>(c)));
    out.push_back(byte ? static_cast<char>(*byte) : fallback);
  }
  return out;
}

// Going there and back can lose characters: ANSI 0xE9 becomes OEM 0x82 and returns intact, but
// ANSI 0x80 (U+20AC) has no OEM byte and turns into the fallback.
std::string AnsiToOem(std::string_view bytes, char fallback) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = UnicodeToOem(AnsiToUnicode(static_cast<std::uint8_t>(c)));
    out.push_back(byte ? static_cast<char>(*byte) : fallback);
  }
  return out;
}

namespace {

// Walks UTF-16 code units as code points; an unpaired surrogate yields `bad`.
template <typename Sink>
void ForEachUtf16CodePoint(std::u16string_view text, char32_t bad, Sink sink) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end falls
    // through to the unpaired case.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      sink(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only this one unit is consumed, so whatever follows a lone high surrogate is still looked
      // at in its own right.
      sink(bad);
    } else {
      sink(unit);
    }
  }
}

// Expects a scalar value up to U+10FFFF, which NextUtf8 guarantees. U+1F600 less 0x10000 is
// 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200, give DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  ForEachUtf16CodePoint(text, 0xFFFD, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a four-byte sequence makes two units, and shorter sequences or malformed
  // bytes make one.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextUtf8(utf8, pos));
  return out;
}

// A surrogate pair reaches the lambda as one code point, so it leaves one fallback character and
// not two.
std::string Utf16ToAnsi(std::u16string_view text, char fallback) {
  std::string out;
  out.reserve(text.size());
  // 0xFFFD has no ANSI byte, so an unpaired surrogate becomes the fallback like any other miss.
  ForEachUtf16CodePoint(text, 0xFFFD, [&](char32_t cp) {
    auto byte = UnicodeToAnsi(cp);
    out.push_back(byte ? static_cast<char>(*byte) : fallback);
  });
  return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // One unit per byte suffices because every table entry lies below U+10000.
  for (char c : bytes) out.push_back(static_cast<char16_t>(AnsiToUnicode(static_cast<std::uint8_t>(c))));
  return out;
}

std::u16string Utf16LeBytesToUnits(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Comparing i + 1 with the size, rather than i with size() - 1, keeps an empty input from
  // wrapping around to a huge unsigned bound.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The unsigned casts matter: a negative low byte would sign-extend and set all the upper bits
    // in the OR.
    out.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                        (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

// The caller must pass pos below bytes.size(), since the lead byte is read unchecked. After a
// failure decoding resumes at the very next byte: E2 82 41 yields U+FFFD, U+FFFD and then 'A'.
char32_t NextUtf8(std::string_view bytes, std::size_t& pos) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  char32_t cp;
  // The smallest code point that needs this length; anything lower is an overlong form, such as C0
  // 80 for zero.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // Reached by a continuation byte with no lead (80 to BF) and by F8 to FF, which begin no
    // sequence.
    ++pos;
    return 0xFFFD;
  }
  // Must precede the loop, which reads length - 1 further bytes without checking the end.
  if (pos + length > bytes.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const std::uint8_t cont = at(pos + i);
    if ((cont & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (cont & 0x3F);
  }
  // The bit patterns alone would still admit overlongs, surrogates (ED A0 80 is U+D800) and values
  // past the end of Unicode (F4 90 80 80 is U+110000).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Replacing first means the branches below see only scalar values, so what is appended is always
  // well-formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits go in the lead byte, the low six in the continuation
    // byte.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // The distance pos moves tells the two meanings of U+FFFD apart: three bytes for a real one,
    // one for an error.
    const std::size_t start = pos;
    if (NextUtf8(bytes, pos) == 0xFFFD) {
      // A literal U+FFFD (EF BF BD) is valid; a replacement for a malformed byte is not.
      if (pos - start != 3 || bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

bool IsNonAsciiUtf8(std::string_view bytes) {
  bool high = false;
  // Without the cast a signed char would be negative here and never reach 0x80.
  for (char c : bytes) high |= static_cast<std::uint8_t>(c) >= 0x80;
  // Plain ASCII and empty input give false without the validating pass.
  return high && IsValidUtf8(bytes);
}

}  // namespace kavelin::codepage

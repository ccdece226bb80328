#include "archive/engine/qrn_mask.h"

namespace kavelin::archive {
namespace {

std::uint8_t Upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

// The bytes of the character that starts at `i`: a whole UTF-8 sequence, or one byte where the
// name holds none (a stray or cut-off byte counts as a character of its own).
std::size_t CharLength(std::string_view name, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(name[i]);
  const std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? (lead <= 0xEF ? 3 : 1)
                          : lead >= 0xC2 ? 2 : 1;
  if (len == 1 || i + len > name.size()) return 1;
  for (std::size_t k = 1; k < len; ++k)
    if ((static_cast<std::uint8_t>(name[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

}  // namespace

TInternalMask::TInternalMask(std::string_view mask) {
  if (const auto nul = mask.find('\0'); nul != std::string_view::npos) mask = mask.substr(0, nul);
  bool star = false;
  for (char c : mask) {
    if (c == '*') {
      star = true;
    } else if (c == '?') {
      if (!star) fElements.push_back({false, msAny, 0});
    } else {
      fElements.push_back({star, msLiteral, Upper(static_cast<std::uint8_t>(c))});
      star = false;
    }
  }
  fElements.push_back({star, msLiteral, 0});
  fEndsWithDot = !mask.empty() && mask.back() == '.';
  for (const Element& e : fElements) {
    if (e.star) fTokens.emplace_back(Token::Star, 0);
    const Token t = e.kind == msAny ? Token::Any : e.ch == 0 ? Token::End : Token::Literal;
    fTokens.emplace_back(t, e.ch);
  }
}

bool TInternalMask::matches(std::string_view name) const {
  // A name ends at its first NUL, as the end element stands for it.
  if (const auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  std::string dotted;
  if (fEndsWithDot && name.find('.') == std::string_view::npos) {
    dotted.assign(name);
    dotted += '.';
    name = dotted;
  }
  // Backtracking to the most recent star alone finds a match whenever one exists: a later star
  // can absorb whatever an earlier one would have taken. So no stack of retry points is needed,
  // and the work stays below name length times mask length for any number of stars.
  const std::size_t n = name.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t i = 0, p = 0, star_p = kNone, star_i = 0;
  for (;;) {
    const auto [token, ch] = fTokens[p];
    if (token == Token::Star) {
      star_p = p++;
      star_i = i;
      continue;
    }
    if (token == Token::End) {
      if (i == n) return true;
    } else if (i < n && token == Token::Any) {
      // One character, however many bytes it takes.
      i += CharLength(name, i);
      ++p;
      continue;
    } else if (i < n && Upper(static_cast<std::uint8_t>(name[i])) == ch) {
      ++i;
      ++p;
      continue;
    }
    // Let the latest star's run take one more character.
    if (star_p == kNone || star_i >= n) return false;
    star_i += CharLength(name, star_i);
    i = star_i;
    p = star_p + 1;
  }
}

bool MatchesMask(std::string_view Name, std::string_view Mask) { return TInternalMask(Mask).matches(Name); }

bool MatchesSearchPattern(std::string_view Name, std::string_view Pattern) {
  if (MatchesMask(Name, Pattern)) return true;
  // A closing ".*" also stands for no extension at all.
  constexpr std::string_view kAnyExtension = ".*";
  return Pattern.size() >= kAnyExtension.size() && Pattern.ends_with(kAnyExtension) &&
         Name.find('.') == std::string_view::npos &&
         MatchesMask(Name, Pattern.substr(0, Pattern.size() - kAnyExtension.size()));
}

}  // namespace kavelin::archive

#include "archive/engine/qrn_mask.h"

namespace kavelin::archive {
namespace {

std::uint8_t Upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }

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
    } else if (i < n && (token == Token::Any || Upper(static_cast<std::uint8_t>(name[i])) == ch)) {
      ++i;
      ++p;
      continue;
    }
    // Let the latest star's run take one more character.
    if (star_p == kNone || star_i >= n) return false;
    i = ++star_i;
    p = star_p + 1;
  }
}

bool MatchesMask(std::string_view Name, std::string_view Mask) { return TInternalMask(Mask).matches(Name); }

}  // namespace kavelin::archive

// Wildcard masks that select entries and files: '*' stands for any run of characters, '?' for one
// character ("*?" behaves as "*"; a character is a whole UTF-8 sequence, so "?.txt" selects
// "é.txt"), every other character (brackets included) for itself; the
// letters a-z and A-Z compare equal. A mask ending in '.' also selects names without a dot
// ("*." picks names without an extension), and a name without a dot never matches "*.*".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavelin::archive {

enum TMaskStates : std::uint8_t { msLiteral, msAny, msSet, msMBCSLiteral };

class TInternalMask {
 public:
  struct Element {
    bool star = false;  // a '*' stood before it
    TMaskStates kind = msLiteral;
    std::uint8_t ch = 0;  // upper-cased; NUL stands for the end of the name
  };

  explicit TInternalMask(std::string_view mask);
  // Matching takes time proportional to the name times the mask at worst, whatever the number
  // of stars.
  bool matches(std::string_view name) const;

  const std::vector<Element>& Elements() const { return fElements; }
  bool EndsWithDot() const { return fEndsWithDot; }

 private:
  std::vector<Element> fElements;
  bool fEndsWithDot = false;
  // The elements as a token list for matching: a star token before each starred element.
  enum class Token : std::uint8_t { Star, Any, Literal, End };
  std::vector<std::pair<Token, std::uint8_t>> fTokens;
};

bool MatchesMask(std::string_view Name, std::string_view Mask);

// A folder search pattern as the system's file search reads it: a mask whose closing ".*" also
// takes names without an extension, so "*.*" lists every name and "readme.*" finds "readme".
bool MatchesSearchPattern(std::string_view Name, std::string_view Pattern);

}  // namespace kavelin::archive

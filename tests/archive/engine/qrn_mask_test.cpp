#include "archive/engine/qrn_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kavelin::archive {
namespace {

TEST(Masks, Table) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"readme", "*.", true},  // "*." picks names without an extension
      {"readme.txt", "*.", false},
      {"a.b", "*.*", true},
      {"ab", "*.*", false},  // a name without a dot never matches "*.*"
      {"FILE.TXT", "*.txt", true},
      {"file.txt", "*.TXT", true},
      {"x", "*?", true},  // the '?' after '*' is dropped
      {"", "*?", true},
      {"", "?", false},
      {"a", "?", true},
      {"ab", "?", false},
      {"[a].txt", "[a].txt", true},  // brackets are ordinary characters
      {"a.txt", "[a].txt", false},
      {"abcab", "*ab", true},  // needs the retry after the first "ab"
      {"abcabd", "*ab", false},
      {"", "", true},
      {"x", "", false},
      {"anything", "*", true},
      {"", "*", true},
      {"a.tar.gz", "*.gz", true},
      {"a.tar.gz", "*.tar", false},
      {"data1.bin", "data?.bin", true},
      {"data.bin", "data?.bin", false},
      {"ab", "a*b*", true},
      {"\xC3\xA4x", "\xC3\x84x", false},  // only a-z fold: other bytes compare exactly
      {"naMe", "NAme", true},
      {"dir\\file.c", "*\\*.c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// Names are UTF-8: '?' and a star's run take whole characters, whatever their byte count.
TEST(Masks, Utf8Names) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"\xC3\xA9.txt", "?.txt", true},                        // é: two bytes, one character
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "??.txt", true},    // 日本
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "?.txt", false},
      {"\xF0\x9F\x93\x81", "?", true},                       // a four-byte character
      {"\xC3\xA9", "??", false},
      {"a\xC3\xA9" "b", "a?b", true},
      {"\xC3\xA9t\xC3\xA9.doc", "*t?.doc", true},
      {"\xC3\xA9t\xC3\xA9.doc", "\xC3\xA9*", true},        // a literal character matches its bytes
      {"caf\xC3\xA9", "*\xC3\xA9", true},
      {"\xFF.txt", "?.txt", true},                              // a stray byte is one character
      {"\xC3.txt", "?.txt", true},                              // so is a cut-off sequence
      {"\xC3\xA9\xC3\xA9", "*?\xC3\xA9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

// The system's folder search: a closing ".*" also takes names without an extension.
TEST(Masks, SearchPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"noext", "*.*", true},
      {"a.b", "*.*", true},
      {"readme", "readme.*", true},
      {"readme.txt", "readme.*", true},
      {"readmes", "readme.*", false},
      {"noext", "*.", true},
      {"a.txt", "*.txt", true},
      {"atxt", "*.txt", false},
      {"noext", "*", true},
      {"\xC3\xA9", "?.*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesSearchPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(Masks, Compilation) {
  const TInternalMask m("*?a?*");
  const auto& e = m.Elements();
  ASSERT_EQ(e.size(), 3u);  // 'A' (starred), any, the starred end
  EXPECT_TRUE(e[0].star);
  EXPECT_EQ(e[0].ch, 'A');
  EXPECT_EQ(e[1].kind, msAny);
  EXPECT_FALSE(e[1].star);
  EXPECT_TRUE(e[2].star);
  EXPECT_EQ(e[2].ch, 0);
  EXPECT_TRUE(TInternalMask("x.").EndsWithDot());
  EXPECT_FALSE(TInternalMask("").EndsWithDot());
  EXPECT_EQ(TInternalMask("").Elements().size(), 1u);
}

TEST(Masks, AnyNumberOfStars) {
  // More star-prefixed elements than a fixed stack of 30 retry points could hold.
  std::string mask, name;
  for (int i = 0; i < 60; ++i) {
    mask += "*a";
    name += "xa";
  }
  EXPECT_TRUE(MatchesMask(name + "b", mask + "*b"));
  EXPECT_FALSE(MatchesMask(name + "b", mask + "*c"));
  // A mask that drives a full backtracking search into exponential work ends at once.
  EXPECT_FALSE(MatchesMask(std::string(200, 'a'), std::string(40, '*') + "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c"));
}

// The matcher as the retry-point search it replaces: every star tries each later occurrence of
// its element's character, most recent first.
bool ReferenceMatch(std::string name, const std::string& mask) {
  const TInternalMask m(mask);
  if (m.EndsWithDot() && name.find('.') == std::string::npos) name += '.';
  const auto& e = m.Elements();
  const auto up = [](char c) { return static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  struct Retry {
    std::size_t pos, elem;
  };
  std::vector<Retry> stack;
  std::size_t pos = 0, j = 0;
  for (;;) {
    bool ok = true;
    for (; j < e.size(); ++j) {
      if (e[j].star) {
        std::size_t k = pos;
        while (k < name.size() && up(name[k]) != e[j].ch) ++k;
        pos = k;
        if (k < name.size()) stack.push_back({k + 1, j});
      }
      if (e[j].kind == msAny) {
        if (pos >= name.size()) {
          ok = false;
          break;
        }
      } else if (e[j].ch == 0) {
        if (pos != name.size()) {
          ok = false;
          break;
        }
      } else if (pos >= name.size() || up(name[pos]) != e[j].ch) {
        ok = false;
        break;
      }
      ++pos;
    }
    if (ok) return true;
    if (stack.empty()) return false;
    pos = stack.back().pos;
    j = stack.back().elem;
    stack.pop_back();
  }
}

TEST(Masks, AgreeWithTheRetryPointSearch) {
  std::mt19937 rng(42);
  const std::string name_chars = "abA.", mask_chars = "aB.?*";
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string name, mask;
    for (int i = rng() % 8; i > 0; --i) name += name_chars[rng() % name_chars.size()];
    for (int i = rng() % 7; i > 0; --i) mask += mask_chars[rng() % mask_chars.size()];
    const bool want = ReferenceMatch(name, mask);
    matched += want;
    ASSERT_EQ(MatchesMask(name, mask), want) << "'" << name << "' ~ '" << mask << "'";
  }
  EXPECT_GT(matched, 1000);  // the random cases exercise both outcomes
}

}  // namespace
}  // namespace kavelin::archive

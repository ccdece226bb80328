/*
 * Checks that byte searches over files and over memory give the same offsets, for single patterns
 * and for sets of must, can and must-not patterns. A search object first gets its pattern from an
 * INIT call, is then asked for the first match, and is stepped with SEARCH_NEXTMATCH until none is
 * left; the multi-pattern object takes its patterns one by one between the init and the search.
 * Random data is judged against a plain scan, the other cases against offsets counted by hand.
 * Files go into a temporary folder held by the fixture.
 */
#include "archive/engine/qrn_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that dies at the end of its statement, so the bytes are flushed and
// the file closed before the path is returned. An existing file of that name is emptied first,
// which lets a test reuse one name in a loop.
std::string WriteFile(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// Every start of `pattern` in `data`, overlapping ones too, comparing through `fold`.
std::vector<std::int64_t> NaiveMatches(const std::string& data, const std::string& pattern, bool fold) {
  std::vector<std::int64_t> out;
  // The cast to an unsigned byte comes before the folding, so bytes from 0x80 up are not taken as
  // negative values.
  auto f = [&](char c) { return fold ? AnsiLowerByte(static_cast<std::uint8_t>(c)) : static_cast<std::uint8_t>(c); };
  // The size is added to i rather than subtracted from data.size(), which is unsigned and would
  // wrap round when the pattern is longer than the data.
  for (std::size_t i = 0; i + pattern.size() <= data.size(); ++i) {
    bool eq = true;
    for (std::size_t j = 0; j < pattern.size() && eq; ++j) eq = f(data[i + j]) == f(pattern[j]);
    if (eq) out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

// The object must already hold its pattern. Offset 0 is a valid match, so only a negative value
// ends the loop.
std::vector<std::int64_t> AllFileMatches(TTurboSearchObj& s, const std::string& file) {
  std::vector<std::int64_t> out;
  for (std::int64_t p = s.SEARCH_FILE_FIRSTMATCH(file); p >= 0; p = s.SEARCH_NEXTMATCH()) out.push_back(p);
  return out;
}

// GoogleTest builds a new fixture for each test, so files of one test are not seen by the next.
class SearchTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

// Data over a small alphabet holds many overlapping matches, some across every block size tried,
// and one pattern ends on the data's last byte.
TEST_F(SearchTest, EveryMatchFoundOnceAtAnyBlockSize) {
  // The fixed seed gives the same data on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The patterns differ in how they match: "abab" can overlap itself, while "aXbA" holds a letter
  // the random data lacks, so its one match is the copy appended at 20000.
  for (const std::string& pattern : {std::string("abab"), std::string("aXbA"), std::string(1, 'a'),
                                    std::string("abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcab")}) {
    std::string data(20000, 'a');
    // Capitals are in the alphabet so that the case-sensitive and the folded search expect
    // different results.
    for (char& c : data) c = "abcAB"[rng() % 5];
    data += pattern;  // a match at the very end
    const std::string file = WriteFile(dir.path(), "data.bin", data);
    for (const bool case_sensitive : {true, false}) {
      const auto expected = NaiveMatches(data, pattern, !case_sensitive);
      ASSERT_FALSE(expected.empty());
      // The tightest block is one byte longer than the pattern. For "abab" that is 5 bytes: a
      // first block covers bytes 0 to 4, so a match at 3, which runs to byte 6, is split between
      // reads and must still be reported exactly once.
      for (const std::size_t block : {std::size_t{0}, pattern.size() + 1, std::size_t{61}, std::size_t{97},
                                      std::size_t{4096}}) {
        TTurboSearchObj s;
        s.BlockSize = block;
        ASSERT_TRUE(s.INIT_FILE_SEARCH(pattern, scAnsi, case_sensitive));
        EXPECT_EQ(AllFileMatches(s, file), expected) << pattern << " block " << block << " cs " << case_sensitive;
        // The same over memory.
        TTurboSearchObj m;
        ASSERT_TRUE(m.INIT_BUFFER_SEARCH(pattern, scAnsi, case_sensitive));
        std::vector<std::int64_t> mem;
        for (std::int64_t p = m.SEARCH_BUFFER_FIRSTMATCH(data.data(), data.size()); p >= 0; p = m.SEARCH_NEXTMATCH())
          mem.push_back(p);
        EXPECT_EQ(mem, expected);
      }
      // The first match alone, at small blocks too.
      for (const std::size_t block : {std::size_t{0}, pattern.size() + 1}) {
        TSingleFindSearchObj one;
        one.BlockSize = block;
        ASSERT_TRUE(one.INIT_FILE_SEARCH(pattern, scAnsi, case_sensitive));
        EXPECT_EQ(one.SEARCH_FILE_FIRSTMATCH(file), expected.front());
      }
    }
  }
}

TEST_F(SearchTest, PatternRules) {
  struct Case {
    std::string data, pattern;
    TSearchCharset charset;
    bool case_sensitive;
    // Offset of the first match, or -1 for none; the memory search and the file search must both
    // give it.
    std::int64_t expected;
  } cases[] = {
      {"xabcx", "ABC", scAnsi, false, 1},
      {"xabcx", "ABC", scAnsi, true, -1},
      // A 61-character text is searched as its first 60.
      {"--" + std::string(60, 'q') + "-", std::string(60, 'q') + "Z", scAnsi, true, 2},
      // Windows-1252 letters fold: "\xC4\xD6" is "ÄÖ", "\xE4\xF6" "äö".
      {"..\xE4\xF6..", "ÄÖ", scAnsi, false, 2},
      {"..\xE4\xF6..", "ÄÖ", scAnsi, true, -1},
      // The text is UTF-8; the file is searched for the charset's bytes: é is E9 in 1252, 82 in 437.
      {"a\xE9 b\x82", "é", scAnsi, true, 1},
      {"a\xE9 b\x82", "é", scOem, true, 4},
      // Bytes that are no UTF-8 are searched as they are.
      {"12\xFF\xFE", "\xFF\xFE", scAnsi, true, 2},
  };
  for (const Case& c : cases) {
    TSingleFindSearchObj s;
    ASSERT_TRUE(s.INIT_BUFFER_SEARCH(c.pattern, c.charset, c.case_sensitive)) << c.pattern;
    EXPECT_EQ(s.SEARCH_BUFFER_FIRSTMATCH(c.data.data(), c.data.size()), c.expected) << c.pattern;
    const std::string file = WriteFile(dir.path(), "rule.bin", c.data);
    // The same object goes on from memory to a file without a second init, so the pattern outlasts
    // a search.
    EXPECT_EQ(s.SEARCH_FILE_FIRSTMATCH(file), c.expected) << c.pattern;
  }
}

TEST_F(SearchTest, RefusedPatternsAndFiles) {
  TSingleFindSearchObj s;
  EXPECT_FALSE(s.INIT_FILE_SEARCH("", scAnsi, true));  // would match everywhere, moving nowhere
  const char data[] = "abc";
  // After a refused init the object has no pattern to look for, and a search reports no match.
  EXPECT_EQ(s.SEARCH_BUFFER_FIRSTMATCH(data, 3), -1);
  EXPECT_FALSE(s.INIT_FILE_SEARCH("€", scOem, true));  // no such character in code page 437

  ASSERT_TRUE(s.INIT_FILE_SEARCH("abcd", scAnsi, true));
  EXPECT_EQ(s.SEARCH_FILE_FIRSTMATCH(WriteFile(dir.path(), "short", "abc")), -1);  // shorter than the pattern
  EXPECT_EQ(s.SEARCH_FILE_FIRSTMATCH((dir.path() / "missing").string()), -1);
  EXPECT_EQ(s.SEARCH_FILE_FIRSTMATCH(dir.path().string()), -1);  // a folder
  const std::string fifo = (dir.path() / "fifo").string();
  // A plain blocking open of a FIFO for reading waits until some process opens it for writing.
  // None does here, so such an open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(s.SEARCH_FILE_FIRSTMATCH(fifo), -1);  // returns at once instead of waiting for a writer
}

TEST_F(SearchTest, DumpAroundTheFirstMatch) {
  const std::string file = WriteFile(dir.path(), "dump", "0123456789MATCH0123");
  TSingleFindSearchObj s;
  ASSERT_TRUE(s.INIT_FILE_SEARCH("MATCH", scAnsi, true));
  ASSERT_EQ(s.SEARCH_FILE_FIRSTMATCH(file), 10);
  char buf[8];
  // The offset is relative to the match: 10 - 2 = 8, so the eight bytes are those at 8 to 15. The
  // return value is the number of bytes read.
  EXPECT_EQ(s.DUMP_FILEFIRSTMATCH(-2, sizeof buf, buf), 8);
  EXPECT_EQ(std::string(buf, 8), "89MATCH0");
  EXPECT_EQ(s.DUMP_FILEFIRSTMATCH(-100, 4, buf), 4);  // starts at 0
  EXPECT_EQ(std::string(buf, 4), "0123");
  // 10 + 5 = 15 in a file of 19 bytes leaves only four to read. The buffer still holds bytes from
  // the calls before, so the zeros checked below must be written by this call.
  EXPECT_EQ(s.DUMP_FILEFIRSTMATCH(5, 8, buf), 4);  // the rest stays zero
  EXPECT_EQ(std::string(buf, 8), std::string("0123") + std::string(4, '\0'));
}

TEST_F(SearchTest, CombinationRules) {
  const std::string data = "one two three";
  const std::string file = WriteFile(dir.path(), "combi", data);
  struct Pat {
    const char* text;
    TSearchCombinationType type;
  };
  struct Case {
    std::vector<Pat> patterns;
    bool expected;
  } cases[] = {
      {{{"one", TSCombi_MUST}, {"two", TSCombi_MUST}}, true},
      {{{"one", TSCombi_MUST}, {"four", TSCombi_MUST}}, false},
      {{{"one", TSCombi_MUST}, {"four", TSCombi_CAN}}, true},  // must patterns decide
      {{{"four", TSCombi_CAN}, {"two", TSCombi_CAN}}, true},
      {{{"four", TSCombi_CAN}, {"five", TSCombi_CAN}}, false},
      {{{"one", TSCombi_MUST}, {"three", TSCombi_NOT}}, false},
      {{{"four", TSCombi_NOT}}, false},  // only must-not patterns, none found
      {{{"two", TSCombi_CAN}, {"five", TSCombi_NOT}}, true},
  };
  for (const Case& c : cases) {
    for (const bool in_file : {true, false}) {
      // A new object for each run keeps the patterns of one case out of the next.
      TMultiTurboSearchObj s;
      s.INIT_MULTIFILE_SEARCH(TSSort_Position, scAnsi);
      for (const Pat& p : c.patterns) ASSERT_TRUE(s.ADD_SEARCHSTRING(p.text, p.type, true));
      const bool got = in_file ? s.PERFORM_FILE_SEARCH(file) : s.PERFORM_BUFFER_SEARCH(data.data(), data.size());
      EXPECT_EQ(got, c.expected) << c.patterns.front().text << " file " << in_file;
    }
  }
}

TEST_F(SearchTest, MultiSearchSortsAndLimits) {
  const std::string data = "b a b a c";
  TMultiTurboSearchObj s;
  s.INIT_MULTIBUFFER_SEARCH(TSSort_Position, scAnsi);
  ASSERT_TRUE(s.ADD_SEARCHSTRING("a", TSCombi_CAN, true));
  ASSERT_TRUE(s.ADD_SEARCHSTRING("b", TSCombi_CAN, true));
  ASSERT_TRUE(s.ADD_SEARCHSTRING("c", TSCombi_CAN, true));
  std::int64_t pos = -1;
  int n = -1;
  // The pattern number comes before the position here, but after it in SEARCH_NEXTMATCH.
  ASSERT_TRUE(s.SEARCH_BUFFER_FIRST(data.data(), data.size(), n, pos));
  std::vector<std::pair<std::int64_t, int>> got{{pos, n}};
  while (s.SEARCH_NEXTMATCH(pos, n)) got.emplace_back(pos, n);
  // Patterns are numbered from 0 in the order they were added, so "b" is 1. The matches of all
  // three are merged by position: b at 0, a at 2, b at 4, a at 6, c at 8.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, int>>{{0, 1}, {2, 0}, {4, 1}, {6, 0}, {8, 2}}));

  // By the text key: pattern number first, then position.
  TMultiTurboSearchObj k;
  k.INIT_MULTIBUFFER_SEARCH(TSSort_SString, scAnsi);
  ASSERT_TRUE(k.ADD_SEARCHSTRING("a", TSCombi_CAN, true));
  ASSERT_TRUE(k.ADD_SEARCHSTRING("b", TSCombi_CAN, true));
  ASSERT_TRUE(k.SEARCH_BUFFER_FIRST(data.data(), data.size(), n, pos));
  got = {{pos, n}};
  while (k.SEARCH_NEXTMATCH(pos, n)) got.emplace_back(pos, n);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, int>>{{2, 0}, {6, 0}, {0, 1}, {4, 1}}));
  std::string text;
  EXPECT_TRUE(k.GETSEARCHSTRING_BY_NUMBER(1, text));
  EXPECT_EQ(text, "b");
  // Two patterns were added, so 1 is the last valid number.
  EXPECT_FALSE(k.GETSEARCHSTRING_BY_NUMBER(2, text));

  TMultiTurboSearchObj full;
  full.INIT_MULTIBUFFER_SEARCH(TSSort_None, scAnsi);
  for (int i = 0; i < kMaxSearchPatterns; ++i) ASSERT_TRUE(full.ADD_SEARCHSTRING("x" + std::to_string(i), TSCombi_CAN, true));
  EXPECT_FALSE(full.ADD_SEARCHSTRING("one too many", TSCombi_CAN, true));
  // A buffer shorter than the longest pattern is not searched.
  EXPECT_FALSE(full.PERFORM_BUFFER_SEARCH("x1", 2));
}

TEST_F(SearchTest, ProgressAndCancel) {
  std::string data(100000, 'z');
  // Three bytes replace three, so the size stays 100000 and the match lies in the last tenth of
  // the file.
  data.replace(90000, 3, "hit");
  const std::string file = WriteFile(dir.path(), "big", data);
  TTurboSearchObj s;
  s.BlockSize = 10000;
  ASSERT_TRUE(s.INIT_FILE_SEARCH("hit", scAnsi, true));
  std::vector<int> percents;
  s.ASSIGN_CALLBACKPROC([&](bool&, bool, std::int64_t, int percent) { percents.push_back(percent); });
  EXPECT_TRUE(s.PERFORM_FILE_SEARCH(file));
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // This callback replaces the first one. It asks to stop from 50 percent on, well before byte
  // 90000, so the search must report no match.
  s.ASSIGN_CALLBACKPROC([&](bool& cancel, bool, std::int64_t, int percent) { cancel = percent >= 50; });
  EXPECT_FALSE(s.PERFORM_FILE_SEARCH(file));  // stopped before the block holding the match
}

// A file cut short while it is searched: the search ends at the new end instead of reading the
// last bytes again and again.
TEST_F(SearchTest, AFileCutDuringTheSearchEnds) {
  std::string data(100000, 'z');
  data.replace(500, 3, "hit");
  const std::string file = WriteFile(dir.path(), "shrinking", data);
  TTurboSearchObj s;
  s.BlockSize = 1000;
  ASSERT_TRUE(s.INIT_FILE_SEARCH("hit", scAnsi, true));
  bool cut = false;
  // Cuts the file on the first call, while the search is running. The match at 500 lies before the
  // new end at 5000 and must still count.
  s.ProcessMessages = [&] {
    if (!cut) ASSERT_EQ(::truncate(file.c_str(), 5000), 0);
    cut = true;
  };
  // At 1000 bytes a block the uncut file needs about a hundred blocks, far below the limit, so
  // only a search that never ends can reach it.
  int blocks = 0;
  // The guard turns a hang into a failure.
  s.ASSIGN_CALLBACKPROC([&](bool& cancel, bool, std::int64_t, int) { cancel = ++blocks > 100000; });
  EXPECT_TRUE(s.PERFORM_FILE_SEARCH(file));
  EXPECT_LE(blocks, 100000);
  EXPECT_EQ(AllFileMatches(s, file), std::vector<std::int64_t>{500});
}

TEST_F(SearchTest, ComponentSearchesTheFileBytes) {
  const std::string file = WriteFile(dir.path(), "archive.zip", "PK\x03\x04 name.txt ... data ... other");
  TZipCommon zip;
  EXPECT_EQ(zip.SearchFile(file, "name.txt"), 5);
  EXPECT_EQ(zip.SearchFile(file, "NAME.TXT"), -1);  // case-sensitive
  // The lowest offset wins, not the first text in the list: "data" is at 18 and "other" at 27. The
  // empty text is passed over and does not match at 0.
  EXPECT_EQ(zip.SearchFileEx(file, {"other", "data", ""}), 18);
  EXPECT_EQ(zip.SearchFileEx(file, {"none"}), -1);
}

}  // namespace
}  // namespace kavelin::archive

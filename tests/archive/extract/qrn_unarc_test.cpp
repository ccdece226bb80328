// The ARC decoders on archives made by arc 5.21 (stored, packed, squeezed, crunched, squashed:
// arc picks the method that packs each file best), checked against the files archived, arc's
// own extraction and the entries' CRC-16; and on damaged and hand-made entries.
#include "archive/extract/qrn_unarc.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_crc.h"
#include "tests/archive/extract/memory_io.h"
#include "tests/archive/extract/payloads.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using kavelin::test::ReadFile;
using kavelin::test::RunTool;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

TDecodeResult DecodeArc(const test::Payload& p, std::string& out, std::size_t chunk = SIZE_MAX,
                        std::int64_t limit = -1, int* damage = nullptr) {
  test::MemoryIo m;
  m.in = p.packed;
  m.chunk = chunk;
  const int method = std::stoi(p.method);
  const auto packed = static_cast<std::int64_t>(p.packed.size());
  const std::int64_t unpacked = limit < 0 ? p.original : limit;
  TDecodeResult r = TDecodeResult::Damaged;
  if (method == 2 || method == 3) r = ArcUnpack(m.Io(), method, packed, unpacked);
  if (method == 4) r = ArcUnsqueeze(m.Io(), packed, unpacked, damage);
  if (method >= 5 && method <= 7) r = ArcUncrunch(m.Io(), method, packed, unpacked, damage);
  if (method == 8 || method == 9) r = ArcDecompress(m.Io(), method, packed, unpacked, damage);
  out = m.out;
  return r;
}

// Files each of which arc packs with another method.
std::map<std::string, std::string> Files() {
  std::mt19937 rng(3);
  auto byte = [&] { return static_cast<char>(rng() & 0xFF); };
  std::map<std::string, std::string> f;
  f["noise.bin"] = std::string(5000, '\0');
  for (char& c : f["noise.bin"]) c = byte();  // stored
  f["short.bin"] = "ab" + std::string(200, 'c') + "de";  // packed
  std::string& runs = f["runs.bin"];  // squeezed
  for (int i = 0; i < 3000; ++i) runs.append(1 + rng() % 39, byte());
  std::string& skew = f["skew.bin"];  // crunched
  static const char kSkewed[] = "aaaaaaaabbbbccd";
  for (int i = 0; i < 20000; ++i) skew += kSkewed[rng() % 15];
  std::string& text = f["text.txt"];
  static const char* const words[] = {"archive ", "entry", "\n", "squeeze ", "crunch ", "\x90", "0x90 "};
  while (text.size() < 60000) text += words[rng() % 7];
  f["rle90.bin"] = std::string(50, '\x90') + "A\x90\x90\x90" "B";  // 0x90 itself through the runs
  return f;
}

TEST(ArcDecoders, ArchivesOfArc) {
  KAVELIN_REQUIRE_TOOL("arc");
  const auto files = Files();
  std::set<std::string> methods;
  for (const char* command : {"a", "aq"}) {  // crunch, or squash instead
    TempDir dir;
    std::vector<std::string> argv{"arc", command, "x.arc"};
    for (const auto& [name, data] : files) {
      WriteFile(dir / name, data);
      argv.push_back(name);
    }
    const auto r = RunTool(argv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const test::Payload& p : test::ArcPayloads(ReadFile(dir / "x.arc"))) {
      std::string name = p.name;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string& data = files.at(name);
      for (const std::size_t chunk : {SIZE_MAX, std::size_t{101}}) {
        std::string out;
        EXPECT_EQ(DecodeArc(p, out, chunk), TDecodeResult::Ok) << name << " method " << p.method;
        EXPECT_TRUE(out == data) << name << " method " << p.method << ": " << out.size() << " of " << data.size();
        std::uint32_t crc = 0;
        Crc16_buf(out.data(), out.size(), crc);
        EXPECT_EQ(crc & 0xFFFF, p.crc) << name;
      }
      // arc's own extraction agrees.
      const auto printed = RunTool({"arc", "p", "x.arc", p.name}, dir.path());
      EXPECT_NE(printed.output.find(data.substr(0, 64)), std::string::npos) << name;
      methods.insert(p.method);
    }
  }
  EXPECT_EQ(methods, (std::set<std::string>{"2", "3", "4", "8", "9"}));
}

// Methods 5 to 7, which no Debian tool writes: fixtures/archive/arc/make_crunched.py made them,
// and unar's own ARC reader checks them first.
TEST(ArcDecoders, HashedLzwOfMethodsFiveToSeven) {
  KAVELIN_REQUIRE_TOOL("lsar");
  const std::string path = kavelin::test::Fixture("archive/arc/crunched.arc").string();
  const auto checked = RunTool({"lsar", "-t", path});
  ASSERT_EQ(checked.exit_code, 0) << checked.output;
  ASSERT_NE(checked.output.find("3 passed, 0 failed"), std::string::npos) << checked.output;
  const std::string text = ReadFile(kavelin::test::Fixture("archive/arc/crunched.txt"));
  const auto entries = test::ArcPayloads(ReadFile(path));
  ASSERT_EQ(entries.size(), 3u);
  for (const test::Payload& p : entries) {
    std::string out;
    EXPECT_EQ(DecodeArc(p, out, 77), TDecodeResult::Ok) << p.method;
    EXPECT_TRUE(out == text) << p.method << ": " << out.size() << " of " << text.size();
    // The wrong hash gives other slots, and so other strings or damage.
    test::Payload other = p;
    other.method = p.method == "7" ? "6" : "7";
    DecodeArc(other, out);
    EXPECT_FALSE(out == text) << p.method;
  }
}

TEST(ArcDecoders, RunLengthExpansion) {
  struct Case {
    std::string packed, out;
  } cases[] = {
      {std::string("\x90\x00", 2), "\x90"},
      {std::string("\x41\x90\x05", 3), "AAAAA"},
      {std::string("\x41\x90\x01\x42", 4), "AB"},
      {std::string("\x41\x90\x00\x90\x03", 5), "A\x90" "AA"},  // a literal 0x90 is not what repeats
  };
  for (const Case& c : cases) {
    test::Payload p;
    p.method = "3";
    p.packed = c.packed;
    p.original = 1000;
    std::string out;
    EXPECT_EQ(DecodeArc(p, out), TDecodeResult::Ok);
    EXPECT_EQ(out, c.out);
  }
}

// Codes of the dynamic LZW (methods 8 and 9) at 9 bits, packed as compress packs them: least
// significant bit first, in groups of eight codes (nine bytes); the clear code 256 ends its group
// (the code right after a clear is read as a code, 256 too).
std::string Lzw9(const std::vector<unsigned>& codes) {
  std::string out;
  std::vector<unsigned> group;
  // A full group takes nine bytes, the last one only those its codes need.
  auto flush = [&](bool last = false) {
    std::string bytes(last ? (group.size() * 9 + 7) / 8 : 9, '\0');
    for (std::size_t i = 0; i < group.size(); ++i)
      for (unsigned b = 0; b < 9; ++b)
        if (group[i] >> b & 1) bytes[(i * 9 + b) / 8] = static_cast<char>(bytes[(i * 9 + b) / 8] | 1 << ((i * 9 + b) % 8));
    out += bytes;
    group.clear();
  };
  bool after_clear = false;
  for (unsigned code : codes) {
    group.push_back(code);
    const bool clear = code == 256 && !after_clear;
    after_clear = clear;
    if (group.size() == 8 || clear) flush();
  }
  if (!group.empty()) flush(true);
  return out;
}

TEST(ArcDecoders, DamagedEntries) {
  // A chain made to go round: "A" and codes 257 to 300, each the one before and an "A"; a clear;
  // then 256 takes 300 as its prefix and 257 takes 256, so that 258 walks 257, 256, 300, ... 258
  // for ever.
  std::vector<unsigned> cycle = {'A'};
  for (unsigned c = 257; c <= 300; ++c) cycle.push_back(c);
  for (unsigned c : {256u, 256u, 257u, 258u}) cycle.push_back(c);
  struct Case {
    const char* what;
    const char* method;
    std::string packed;
    int damage;
  } cases[] = {
      {"node count above 256", "4", std::string("\x01\x02", 2), msg::InvalidDecodeTree},
      {"negative node count", "4", std::string("\xFF\xFF", 2), msg::InvalidDecodeTree},
      {"a child outside the nodes read", "4", std::string("\x01\x00\x05\x00\xFE\xFE\xFF", 7), msg::InvalidDecodeTree},
      {"a tree that loops", "4", std::string("\x01\x00\x00\x00\x00\x00\xFF", 7), msg::InvalidDecodeTree},
      {"a tree cut short", "4", std::string("\x02\x00\xFE\xFF", 4), msg::BadBlock},
      {"no end symbol", "4", std::string("\x01\x00\xBE\xFF\xFE\xFF\x00", 7), msg::BadBlock},  // 'A' forever
      {"crunched with 13 bits", "8", std::string("\x0D\x41\x00", 3), msg::IncorrectNumberOfBits},
      {"a first code past the bytes", "9", std::string("\x00\x03\x00", 3), msg::BadBlock},
      {"a chain that goes round", "9", Lzw9(cycle), msg::StackOverflow},
  };
  for (const Case& c : cases) {
    test::Payload p;
    p.method = c.method;
    p.packed = c.packed;
    p.original = 100000;
    std::string out;
    int damage = 0;
    EXPECT_EQ(DecodeArc(p, out, SIZE_MAX, -1, &damage), TDecodeResult::Damaged) << c.what;
    EXPECT_EQ(damage, c.damage) << c.what;
  }
  // The same codes but the last decode: "A", then 2, 3, ... 45 of them, then 46 and 47.
  test::Payload sound;
  sound.method = "9";
  sound.packed = Lzw9(std::vector<unsigned>(cycle.begin(), cycle.end() - 1));
  sound.original = 100000;
  std::string as;
  ASSERT_EQ(DecodeArc(sound, as), TDecodeResult::Ok);
  std::size_t want = 46 + 47;
  for (std::size_t n = 1; n <= 45; ++n) want += n;
  EXPECT_EQ(as, std::string(want, 'A'));
  // An empty tree has no symbols at all.
  test::Payload empty;
  empty.method = "4";
  empty.packed = std::string("\x00\x00", 2);
  std::string out;
  EXPECT_EQ(DecodeArc(empty, out), TDecodeResult::Ok);
  EXPECT_EQ(out, "");
}

TEST(ArcDecoders, CutEntriesAndTheDeclaredSize) {
  KAVELIN_REQUIRE_TOOL("arc");
  const auto files = Files();
  TempDir dir;
  WriteFile(dir / "text.txt", files.at("text.txt"));
  WriteFile(dir / "runs.bin", files.at("runs.bin"));
  ASSERT_EQ(RunTool({"arc", "a", "x.arc", "text.txt", "runs.bin"}, dir.path()).exit_code, 0);
  for (const test::Payload& p : test::ArcPayloads(ReadFile(dir / "x.arc"))) {
    std::string whole;
    ASSERT_EQ(DecodeArc(p, whole), TDecodeResult::Ok) << p.name;
    // Cut: what comes out is the start of the entry (the CRC check of the extractor fails it;
    // the squeezed one misses its end symbol and is damaged at once).
    test::Payload cut = p;
    cut.packed.resize(p.packed.size() / 2);
    std::string out;
    const TDecodeResult r = DecodeArc(cut, out);
    EXPECT_EQ(whole.compare(0, out.size(), out), 0) << p.name;
    EXPECT_LT(out.size(), whole.size()) << p.name;
    if (p.method == "4") {
      EXPECT_EQ(r, TDecodeResult::Damaged);
    }
    // Never more than the declared size: the decode stops there (the CRC check judges it).
    EXPECT_EQ(DecodeArc(p, out, SIZE_MAX, 1000), TDecodeResult::Ok) << p.name;
    EXPECT_EQ(out, whole.substr(0, 1000)) << p.name;
  }
}

}  // namespace
}  // namespace kavelin::archive

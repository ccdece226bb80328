// The static-Huffman LZ decoder on the -lh5-, -lh6- and -lh7- entries of public LHA archives
// (written by LHMelt, LHA 2.13, LHA for OS/2 and libarchive's test suite), checked against
// lhasa's extraction and the entries' CRC-16; on ARJ archives made by arj -m1 to -m3 against
// the data archived and its CRC-32; and on damaged and hand-made streams.
#include "archive/extract/qrn_lzh3.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "archive/engine/qrn_crc.h"
#include "tests/archive/extract/memory_io.h"
#include "tests/archive/extract/payloads.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using kavelin::test::Fixture;
using kavelin::test::ReadFile;
using kavelin::test::RunTool;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

TLzhParams LhaParams(const std::string& method) {
  static const std::map<std::string, TLzhParams> params = {
      {"-lh4-", lzh_initialize(16, 12, 4, 3)},
      {"-lh5-", lzh_initialize(16, 13, 4, 3)},
      {"-lh6-", lzh_initialize(16, 15, 5, 5)},
      {"-lh7-", lzh_initialize(16, 16, 5, 6)},
  };
  return params.at(method);
}

TDecodeResult Decode(const std::string& packed, const TLzhParams& p, std::int64_t original, std::string& out,
                     std::size_t chunk = SIZE_MAX) {
  test::MemoryIo m;
  m.in = packed;
  m.chunk = chunk;
  const TDecodeResult r = lzh_decode(m.Io(), p, static_cast<std::int64_t>(packed.size()), original);
  out = m.out;
  return r;
}

std::uint32_t Crc16(const std::string& s) {
  std::uint32_t crc = 0;
  Crc16_buf(s.data(), s.size(), crc);
  return crc & 0xFFFF;
}

std::uint32_t Crc32(const std::string& s) {
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(s.data(), s.size(), crc);
  return ~crc;
}

TEST(LzhDecoder, PublicLhaArchives) {
  KAVELIN_REQUIRE_TOOL("lhasa");
  int decoded = 0;
  for (const char* file : {"h0_lh5.lzh", "h0_lh6.lzh", "h0_lh7.lzh", "h1_lh5.lzh", "h2_lh5.lzh",
                           "lha213_lh5_long.lzh", "lha_os2_lh5.lzh", "libarchive_lh7.lzh"}) {
    const std::string path = Fixture(std::string("archive/lzh/") + file).string();
    // lhasa prints every file's data, one after the other.
    const auto printed = RunTool({"lhasa", "pq", path});
    ASSERT_EQ(printed.exit_code, 0) << file;
    std::string all;
    for (const test::Payload& p : test::LhaPayloads(ReadFile(path))) {
      if (p.method == "-lhd-") continue;
      std::string out;
      EXPECT_EQ(Decode(p.packed, LhaParams(p.method), p.original, out, 1000), TDecodeResult::Ok) << file << p.name;
      EXPECT_EQ(Crc16(out), p.crc) << file << " " << p.name;
      all += out;
      ++decoded;
    }
    EXPECT_TRUE(all == printed.output) << file << ": " << all.size() << " against " << printed.output.size();
  }
  EXPECT_GE(decoded, 8);
}

std::string Corpus(std::size_t n) {
  std::mt19937 rng(11);
  static const char* const words[] = {"archive ", "entry", "\r\n", "decoder ", "window", "huffman "};
  std::string s;
  while (s.size() < n / 2) s += words[rng() % 6];
  while (s.size() < n) s += static_cast<char>(rng() % 64);
  return s;
}

TEST(LzhDecoder, ArjMethodsOneToThree) {
  KAVELIN_REQUIRE_TOOL("arj");
  const std::string data = Corpus(150000);
  for (const char* method : {"-m1", "-m2", "-m3"}) {
    TempDir dir;
    WriteFile(dir / "data.bin", data);
    const auto r = RunTool({"arj", "a", "-y", method, "x.arj", "data.bin"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto entries = test::ArjPayloads(ReadFile(dir / "x.arj"));
    ASSERT_EQ(entries.size(), 1u) << method;
    const test::Payload& p = entries[0];
    EXPECT_EQ(p.method, std::string(1, method[2])) << method;
    std::string out;
    EXPECT_EQ(Decode(p.packed, lzh_initialize(32, 16, 5, 0), p.original, out), TDecodeResult::Ok) << method;
    EXPECT_TRUE(out == data) << method << ": " << out.size();
    EXPECT_EQ(Crc32(out), p.crc) << method;
  }
}

// Bits written most significant first, as the decoder reads them.
struct Bits {
  std::string bytes;
  int used = 0;
  Bits& Put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes += '\0';
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (used % 8)));
      ++used;
    }
    return *this;
  }
};

// One block whose code tables each have a single code (counts of 0): every symbol is `symbol`,
// every distance symbol `position`, and no bits are used after the tables.
std::string OneCodeBlock(std::uint32_t count, std::uint32_t symbol, std::uint32_t position) {
  Bits b;
  b.Put(count, 16).Put(0, 5).Put(0, 5).Put(0, 9).Put(symbol, 9).Put(0, 4).Put(position, 4);
  return b.bytes;
}

// Damaged code tables, each in the first block.
std::string LengthAbove16() { return Bits().Put(1, 16).Put(1, 5).Put(7, 3).Put(0x1FFF, 13).Put(0, 16).bytes; }
std::string ZeroRunPast510() {
  // The code-length code has one symbol, 2 (a run of 20 + 9 bits of zero lengths); 531 is too many.
  return Bits().Put(1, 16).Put(0, 5).Put(2, 5).Put(510, 9).Put(511, 9).Put(0, 16).bytes;
}
std::string IncompleteCode() {
  // Two code-length codes of lengths 1 and 2: a code of 2 bits has no meaning.
  return Bits().Put(1, 16).Put(2, 5).Put(1, 3).Put(2, 3).Put(0, 16).bytes;
}

TEST(LzhDecoder, HandMadeBlocks) {
  const TLzhParams lh5 = LhaParams("-lh5-");
  struct Case {
    const char* what;
    std::string stream;
    std::int64_t original;
    TDecodeResult result;
    std::string out;
  } cases[] = {
      {"one-code table: bytes without bits", OneCodeBlock(5, 'A', 0), 5, TDecodeResult::Ok, "AAAAA"},
      {"a match before any data", OneCodeBlock(5, 256, 1), 5, TDecodeResult::Damaged, ""},
      {"a block of no codes", std::string(4, '\0'), 10, TDecodeResult::Damaged, ""},
      {"nothing to decode", "", 0, TDecodeResult::Ok, ""},
      {"a byte code past the alphabet", OneCodeBlock(5, 510, 0), 5, TDecodeResult::Damaged, ""},
      {"a position code past the positions", OneCodeBlock(5, 'A', 15), 5, TDecodeResult::Damaged, ""},
      {"a code length above 16", LengthAbove16(), 5, TDecodeResult::Damaged, ""},
      {"a zero run past 510 lengths", ZeroRunPast510(), 5, TDecodeResult::Damaged, ""},
      {"an incomplete code", IncompleteCode(), 5, TDecodeResult::Damaged, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Decode(c.stream, lh5, c.original, out), c.result) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
  // Two blocks, the second starting at the bit where the first ended.
  Bits two;
  two.Put(3, 16).Put(0, 5).Put(0, 5).Put(0, 9).Put('A', 9).Put(0, 4).Put(0, 4);
  two.Put(2, 16).Put(0, 5).Put(0, 5).Put(0, 9).Put('B', 9).Put(0, 4).Put(0, 4);
  std::string out;
  EXPECT_EQ(Decode(two.bytes, lh5, 5, out), TDecodeResult::Ok);
  EXPECT_EQ(out, "AAABB");
}

TEST(LzhDecoder, DamagedAndCutEntries) {
  const test::Payload p = test::LhaPayloads(ReadFile(Fixture("archive/lzh/h0_lh5.lzh")))[0];
  const TLzhParams lh5 = LhaParams("-lh5-");
  std::string whole;
  ASSERT_EQ(Decode(p.packed, lh5, p.original, whole), TDecodeResult::Ok);

  // Cut short: what is decoded is the start of the entry, and the entry is damaged.
  for (const std::size_t keep : {std::size_t{40}, p.packed.size() / 2, p.packed.size() - 1}) {
    std::string out;
    EXPECT_EQ(Decode(p.packed.substr(0, keep), lh5, p.original, out), TDecodeResult::Damaged) << keep;
    EXPECT_LT(out.size(), whole.size()) << keep;
    EXPECT_EQ(whole.compare(0, out.size(), out), 0) << keep;
  }
  // 40 packed bytes that declare 4 GiB: no 4 GiB of anything.
  std::string out;
  EXPECT_EQ(Decode(p.packed.substr(0, 40), lh5, 0xFFFFFFFFLL, out), TDecodeResult::Damaged);
  EXPECT_LT(out.size(), 100000u);

  // Every byte of the tables changed: a damaged entry or other bytes, never a read outside.
  for (std::size_t at = 0; at < 60; ++at) {
    for (const int flip : {0x01, 0x10, 0x80, 0xFF}) {
      std::string bad = p.packed;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      const TDecodeResult r = Decode(bad, lh5, p.original, out);
      EXPECT_TRUE(r == TDecodeResult::Damaged || (r == TDecodeResult::Ok && out.size() == whole.size())) << at;
    }
  }
  // The ARJ parameters on the same bytes: another table layout, never a crash.
  Decode(p.packed, lzh_initialize(32, 16, 5, 0), p.original, out);
}

TEST(LzhDecoder, WritesAndCancel) {
  const test::Payload p = test::LhaPayloads(ReadFile(Fixture("archive/lzh/lha213_lh5_long.lzh")))[0];
  test::MemoryIo m;
  m.in = p.packed;
  m.write_cap = 30000;
  EXPECT_EQ(lzh_decode(m.Io(), LhaParams("-lh5-"), static_cast<std::int64_t>(p.packed.size()), p.original),
            TDecodeResult::WriteFailed);
  EXPECT_EQ(m.writes, 2u);  // the first window of 26,624 bytes, then the one that failed

  test::MemoryIo c;
  c.in = p.packed;
  c.cancel = true;
  EXPECT_EQ(lzh_decode(c.Io(), LhaParams("-lh5-"), static_cast<std::int64_t>(p.packed.size()), p.original),
            TDecodeResult::Cancelled);
  EXPECT_LT(c.out.size(), static_cast<std::size_t>(p.original));
}

}  // namespace
}  // namespace kavelin::archive

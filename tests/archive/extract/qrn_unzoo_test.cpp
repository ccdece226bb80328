// The ZOO method-1 decoder on fixtures/archive/zoo/lzd.zoo (made by make_lzd.py, Debian having no
// ZOO writer, and checked here by unar's own ZOO reader), against the texts packed and their
// CRC-16; and on damaged streams.
#include "archive/extract/qrn_unzoo.h"

#include <gtest/gtest.h>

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

TDecodeResult Decode(const std::string& packed, std::int64_t original, std::string& out, std::size_t chunk = SIZE_MAX) {
  test::MemoryIo m;
  m.in = packed;
  m.chunk = chunk;
  const TDecodeResult r = ZooLzd(m.Io(), static_cast<std::int64_t>(packed.size()), original);
  out = m.out;
  return r;
}

// 9-bit codes, least significant bit first.
std::string Codes9(std::initializer_list<std::uint32_t> codes) {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;
  for (std::uint32_t c : codes) {
    acc |= c << n;
    n += 9;
    while (n >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  if (n > 0) out += static_cast<char>(acc & 0xFF);
  return out;
}

TEST(ZooDecoder, ArchiveCheckedByUnar) {
  KAVELIN_REQUIRE_TOOL("lsar");
  const std::string path = Fixture("archive/zoo/lzd.zoo").string();
  const auto checked = RunTool({"lsar", "-t", path});
  ASSERT_NE(checked.output.find("3 passed, 0 failed"), std::string::npos) << checked.output;
  const auto entries = test::ZooPayloads(ReadFile(path));
  ASSERT_EQ(entries.size(), 3u);
  for (const test::Payload& p : entries) {
    EXPECT_EQ(p.method, "1");
    const std::string text = ReadFile(Fixture("archive/zoo/lzd_" + p.name));
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{97}}) {
      std::string out;
      EXPECT_EQ(Decode(p.packed, p.original, out, chunk), TDecodeResult::Ok) << p.name;
      EXPECT_TRUE(out == text) << p.name << ": " << out.size() << " of " << text.size();
      std::uint32_t crc = 0;
      Crc16_buf(out.data(), out.size(), crc);
      EXPECT_EQ(crc & 0xFFFF, p.crc) << p.name;
    }
  }
}

TEST(ZooDecoder, HandMadeAndDamagedStreams) {
  struct Case {
    const char* what;
    std::string packed;
    TDecodeResult result;
    std::string out;
  } cases[] = {
      {"a clear and the end", Codes9({256, 257}), TDecodeResult::Ok, ""},
      {"bytes and a string", Codes9({256, 'a', 'b', 258, 257}), TDecodeResult::Ok, "abab"},
      {"the string being defined", Codes9({256, 'a', 258, 257}), TDecodeResult::Ok, "aaa"},
      {"no end code", Codes9({256, 'a', 'b'}), TDecodeResult::Damaged, "ab"},
      {"a code beyond the next free one", Codes9({256, 'a', 300, 257}), TDecodeResult::Damaged, "a"},
      {"a first string that is no byte", Codes9({256, 400, 257}), TDecodeResult::Damaged, ""},
      {"nothing at all", "", TDecodeResult::Damaged, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Decode(c.packed, 1000, out), c.result) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
  // Codes that keep adding strings without a clear: past 8,191 the table has no room.
  std::string bits;
  {
    std::uint64_t acc = 0;
    int n = 0, width = 9;
    std::uint32_t free_code = 258, limit = 512;
    auto put = [&](std::uint32_t code) {
      acc |= static_cast<std::uint64_t>(code) << n;
      n += width;
      while (n >= 8) {
        bits += static_cast<char>(acc & 0xFF);
        acc >>= 8;
        n -= 8;
      }
    };
    put(256);
    put('a');
    for (int i = 0; i < 9000; ++i) {
      put('a');
      if (++free_code >= limit && width < 13) {
        ++width;
        limit <<= 1;
      }
    }
    put(257);
    if (n > 0) bits += static_cast<char>(acc & 0xFF);
  }
  std::string out;
  EXPECT_EQ(Decode(bits, 100000, out), TDecodeResult::Damaged);
  // The first byte, one for each of the 7,934 strings the table takes, and the code whose string
  // finds no room.
  EXPECT_TRUE(out == std::string(1 + (8192 - 258) + 1, 'a')) << out.size();
}

}  // namespace
}  // namespace kavelin::archive

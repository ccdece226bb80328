// ARJ method 4 on archives made by arj -m4, checked against the data archived and the entry's
// CRC-32, and on cut entries.
#include "archive/extract/qrn_arj_fast.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

// The payload owns copies of its strings, so it outlives the temporary folder. The EXPECT checks
// let the run go on after a failure; with no entry in the archive, at(0) throws instead of reading
// past the vector.
test::Payload ArjFour(const std::string& data) {
  TempDir dir;
  WriteFile(dir / "data.bin", data);
  const auto r = RunTool({"arj", "a", "-y", "-m4", "x.arj", "data.bin"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const auto entries = test::ArjPayloads(ReadFile(dir / "x.arj"));
  EXPECT_EQ(entries.size(), 1u);
  return entries.at(0);
}

// A negative `packed` declares the whole of p.packed; any other value is passed on as it is, so
// the input can hold more bytes than are declared. `out` is replaced whatever the result, which
// lets callers look at what a failed decode wrote.
TDecodeResult Decode(const test::Payload& p, std::string& out, std::size_t chunk = SIZE_MAX,
                     std::int64_t packed = -1) {
  test::MemoryIo m;
  m.in = p.packed;
  m.chunk = chunk;
  const TDecodeResult r =
      DecodeFast(m.Io(), packed < 0 ? static_cast<std::int64_t>(p.packed.size()) : packed, p.original);
  out = m.out;
  return r;
}

// The fixed seed gives the same bytes on every run: words up to at least two thirds of n, then
// random bytes up to n.
std::string Corpus(std::size_t n) {
  std::mt19937 rng(5);
  static const char* const words[] = {"fastest ", "arj", "\r\n", "method four ", "window "};
  std::string s;
  while (s.size() < n * 2 / 3) s += words[rng() % 5];
  while (s.size() < n) s += static_cast<char>(rng());
  return s;
}

TEST(ArjFastDecoder, ArchivesOfArj) {
  KAVELIN_REQUIRE_TOOL("arj");
  // 3000 * 2 / 3 = 2000, so the first sample is cut before any random byte; the last has both
  // parts.
  for (const std::string& data : {Corpus(3000).substr(0, 2000), std::string(70000, 'a'), Corpus(200000)}) {
    const test::Payload p = ArjFour(data);
    EXPECT_EQ(p.method, "4");
    // Reads of at most 333 bytes make the decoder refill in mid-stream.
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{333}}) {
      std::string out;
      EXPECT_EQ(Decode(p, out, chunk), TDecodeResult::Ok) << data.size();
      EXPECT_TRUE(out == data) << data.size() << ": " << out.size();
      std::uint32_t crc = CRC_MASK;
      Crc32_buf(out.data(), out.size(), crc);
      // Crc32_buf updates the running value in place; the entry stores its complement.
      EXPECT_EQ(~crc, p.crc);
    }
  }
}

TEST(ArjFastDecoder, CutAndDamagedEntries) {
  KAVELIN_REQUIRE_TOOL("arj");
  const std::string data = Corpus(100000);
  const test::Payload p = ArjFour(data);
  for (const std::size_t keep : {std::size_t{10}, p.packed.size() / 3, p.packed.size() - 2}) {
    test::Payload cut = p;
    cut.packed.resize(keep);
    std::string out;
    EXPECT_EQ(Decode(cut, out), TDecodeResult::Damaged) << keep;
    // What came out before the cut must be a prefix of the data; empty output passes, output
    // longer than the data does not.
    EXPECT_EQ(data.compare(0, out.size(), out), 0) << keep;
  }
  // The packed size bounds the reads, whatever follows.
  test::Payload more = p;
  more.packed += std::string(1000, '\xFF');
  std::string out;
  EXPECT_EQ(Decode(more, out, SIZE_MAX, static_cast<std::int64_t>(p.packed.size())), TDecodeResult::Ok);
  EXPECT_TRUE(out == data);
  // A distance before the data: a first code that is a match (a 1 bit, then a 0 bit).
  test::Payload bad;
  // The length is given because the literal holds zero bytes, where a plain C string would end.
  bad.packed = std::string("\xA0\x00\x00\x00", 4);
  bad.original = 10;
  EXPECT_EQ(Decode(bad, out), TDecodeResult::Damaged);
  EXPECT_EQ(out, "");
  // 4 GiB declared from 10 bytes: ends as damaged at once.
  test::Payload huge = p;
  huge.packed.resize(10);
  huge.original = 0xFFFFFFFFLL;
  EXPECT_EQ(Decode(huge, out), TDecodeResult::Damaged);
  EXPECT_LT(out.size(), 1000u);
}

}  // namespace
}  // namespace kavelin::archive

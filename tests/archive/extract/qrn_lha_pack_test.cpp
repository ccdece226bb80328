// The -lh1- decoder on the -lh1- entries of public LHA archives (LHMelt, LHarc 1.13, LHA for
// OS/2) against lhasa and the entries' CRC-16, and on cut entries.
#include "archive/extract/qrn_lha_pack.h"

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

TDecodeResult Decode(const std::string& packed, std::int64_t original, std::string& out, std::size_t chunk = SIZE_MAX,
                     std::size_t* writes = nullptr) {
  test::MemoryIo m;
  m.in = packed;
  m.chunk = chunk;
  const TDecodeResult r = LZHUnpack(m.Io(), static_cast<std::int64_t>(packed.size()), original);
  out = m.out;
  if (writes) *writes = m.writes;
  return r;
}

TEST(Lh1Decoder, PublicLhaArchives) {
  KAVELIN_REQUIRE_TOOL("lhasa");
  for (const char* file : {"h0_lh1.lzh", "h2_lh1.lzh", "lha_os2_lh1.lzh", "lharc113_lh1_long.lzh"}) {
    const std::string path = Fixture(std::string("archive/lzh/") + file).string();
    const auto printed = RunTool({"lhasa", "pq", path});
    ASSERT_EQ(printed.exit_code, 0) << file;
    const auto entries = test::LhaPayloads(ReadFile(path));
    ASSERT_EQ(entries.size(), 1u) << file;
    const test::Payload& p = entries[0];
    ASSERT_EQ(p.method, "-lh1-") << file;
    std::string out;
    std::size_t writes = 0;
    EXPECT_EQ(Decode(p.packed, p.original, out, 4000, &writes), TDecodeResult::Ok) << file;
    EXPECT_TRUE(out == printed.output) << file << ": " << out.size() << " against " << printed.output.size();
    std::uint32_t crc = 0;
    Crc16_buf(out.data(), out.size(), crc);
    EXPECT_EQ(crc & 0xFFFF, p.crc) << file;
    // Written in pieces of 32,768 bytes and the rest. (The long file's 1.2 MB of symbols also
    // pass many rebuilds of the tree.)
    EXPECT_EQ(writes, (out.size() + 32767) / 32768) << file;
  }
}

TEST(Lh1Decoder, CutEntriesAndNothingToDecode) {
  const test::Payload p = test::LhaPayloads(ReadFile(Fixture("archive/lzh/h0_lh1.lzh")))[0];
  std::string whole;
  ASSERT_EQ(Decode(p.packed, p.original, whole), TDecodeResult::Ok);
  for (const std::size_t keep : {std::size_t{0}, std::size_t{40}, p.packed.size() / 2, p.packed.size() - 1}) {
    std::string out;
    EXPECT_EQ(Decode(p.packed.substr(0, keep), p.original, out), TDecodeResult::Damaged) << keep;
    EXPECT_EQ(whole.compare(0, out.size(), out), 0) << keep;
    EXPECT_LT(out.size(), whole.size()) << keep;
  }
  std::string out;
  EXPECT_EQ(Decode(p.packed.substr(0, 40), 0xFFFFFFFFLL, out), TDecodeResult::Damaged);
  EXPECT_LT(out.size(), 10000u);
  test::MemoryIo m;
  EXPECT_EQ(LZHUnpack(m.Io(), 0, 0), TDecodeResult::Ok);
  EXPECT_EQ(m.writes, 0u);
}

// A level-0 LHA archive of one -lh1- entry.
std::string LhaArchive(const std::string& name, const std::string& packed, const std::string& data) {
  std::string h = "-lh1-";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
  };
  u32(static_cast<std::uint32_t>(packed.size()));
  u32(static_cast<std::uint32_t>(data.size()));
  u32(0x5A216000);  // a DOS time and date
  h += '\x20';     // attributes
  h += '\0';       // level 0
  h += static_cast<char>(name.size());
  h += name;
  std::uint32_t crc = 0;
  Crc16_buf(data.data(), data.size(), crc);
  h += static_cast<char>(crc & 0xFF);
  h += static_cast<char>((crc >> 8) & 0xFF);
  std::uint8_t sum = 0;
  for (char c : h) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum) + h + packed + std::string(1, '\0');
}

// LzhPack's output, in an -lh1- entry, passes lhasa's test and extracts to the data; the decoder
// reads it back too.
TEST(Lh1Encoder, LhasaReadsWhatItWrites) {
  KAVELIN_REQUIRE_TOOL("lhasa");
  std::string text;
  std::uint32_t seed = 1;
  static const char* const words[] = {"adaptive ", "huffman ", "\r\n", "window ", "lh1 ", "        "};
  while (text.size() < 300000) {
    seed = seed * 1103515245 + 12345;
    text += words[(seed >> 16) % 6];
  }
  std::string noise(40000, '\0');
  for (char& c : noise) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  for (const std::string& data : {std::string("abc"), std::string(5000, ' '), std::string(100000, '\0'), text, noise}) {
    test::MemoryIo m;
    m.in = data;
    m.chunk = 7777;
    ASSERT_EQ(LzhPack(m.Io()), TDecodeResult::Ok) << data.size();
    const std::string packed = m.out;
    kavelin::test::TempDir dir;
    kavelin::test::WriteFile(dir / "x.lzh", LhaArchive("data.bin", packed, data));
    const auto tested = RunTool({"lhasa", "t", (dir / "x.lzh").string()});
    EXPECT_EQ(tested.exit_code, 0) << data.size() << ": " << tested.output;
    const auto printed = RunTool({"lhasa", "pq", (dir / "x.lzh").string()});
    EXPECT_TRUE(printed.output == data) << data.size() << ": " << printed.output.size();
    std::string out;
    EXPECT_EQ(Decode(packed, static_cast<std::int64_t>(data.size()), out), TDecodeResult::Ok) << data.size();
    EXPECT_TRUE(out == data) << data.size();
    if (data.size() > 50000) {
      EXPECT_LT(packed.size(), data.size()) << data.size();
    }
  }
}

// Inputs shorter than a match: the encoder hashes the three bytes at each position it chains,
// and the blanks before the data were chained whatever followed them (a read of one or two bytes
// past the data; of the data's first byte when there was none). Each decodes back, and lhasa
// reads it too.
TEST(Lh1Encoder, InputsShorterThanAMatch) {
  for (const std::string& data : {std::string(), std::string(1, '\0'), std::string("  "), std::string("ab"),
                                  std::string("   "), std::string("xyz"), std::string(4, ' ')}) {
    SCOPED_TRACE(std::to_string(data.size()) + " bytes");
    test::MemoryIo m;
    m.in = data;
    ASSERT_EQ(LzhPack(m.Io()), TDecodeResult::Ok);
    std::string out;
    EXPECT_EQ(Decode(m.out, static_cast<std::int64_t>(data.size()), out), TDecodeResult::Ok);
    EXPECT_TRUE(out == data) << out.size();
    if (!kavelin::test::HaveTool("lhasa")) continue;
    kavelin::test::TempDir dir;
    kavelin::test::WriteFile(dir / "x.lzh", LhaArchive("data.bin", m.out, data));
    const auto printed = RunTool({"lhasa", "pq", (dir / "x.lzh").string()});
    EXPECT_EQ(printed.exit_code, 0) << printed.output;
    EXPECT_TRUE(printed.output == data) << printed.output.size();
  }
}

}  // namespace
}  // namespace kavelin::archive

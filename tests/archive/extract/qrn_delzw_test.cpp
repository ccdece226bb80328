// The compress decoder on streams written by ncompress's compress at every code size, with and
// without block mode, checked against the data compressed; and on damaged streams.
#include "archive/extract/qrn_delzw.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/archive/extract/memory_io.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using kavelin::test::ReadFile;
using kavelin::test::RunTool;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

// Text that repeats (long strings, table growth, clears when the ratio drops), then noise (the
// table fills with strings that are never used again), then a long run of zeros, whose strings
// grow longer than any output buffer.
std::string Corpus() {
  std::mt19937 rng(7);
  static const char* const words[] = {"archive", "entry", "kavelin ", "folder", "\n", "compress", "the ", "of "};
  std::string s;
  while (s.size() < 400000) s += words[rng() % 8];
  for (int i = 0; i < 200000; ++i) s += static_cast<char>(rng());
  s.append(4'000'000, '\0');
  s += "end";
  return s;
}

struct Compressed {
  std::string data, packed;
};

// compress -b<bits> [-C] of the corpus.
std::string Compress(const std::string& data, const std::vector<std::string>& options) {
  TempDir dir;
  WriteFile(dir / "in", data);
  std::vector<std::string> argv{"compress", "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("in");
  const auto r = RunTool(argv, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return ReadFile(dir / "in.Z");
}

TDecodeResult Decode(const std::string& packed, std::string& out, std::size_t chunk = SIZE_MAX) {
  test::MemoryIo m;
  m.in = packed;
  m.chunk = chunk;
  const TDecodeResult r = UnLzw(m.Io(), static_cast<std::int64_t>(packed.size()));
  out = m.out;
  return r;
}

// A plain LZW encoder for the streams ncompress cannot write correctly (its -b9 and -C output
// neither it nor gzip reads back): no clear codes; each code size change pads the codes of the
// size to a whole group of 8. Every stream it makes is checked by gzip's uncompress and by
// compress -d before the decoder sees it.
std::string Encode(const std::string& data, int maxbits, bool block_mode) {
  std::string out = {'\x1F', '\x9D', static_cast<char>(maxbits | (block_mode ? 0x80 : 0))};
  const std::uint32_t maxmaxcode = 1u << maxbits;
  const std::uint32_t first = block_mode ? 257 : 256;
  std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> table;
  std::uint32_t free_ent = first;
  int n = 9;
  std::uint32_t maxcode = (1u << n) - 1;  // 9 bits first, whatever the largest size
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t segment_bits = 0;  // bits written since the last size change
  std::size_t codes = 0;
  auto put = [&](std::uint32_t code) {
    // What the decoder's next free code is when it reads this code.
    const std::uint32_t decoder_free = std::min<std::uint32_t>(first + (codes == 0 ? 0 : codes - 1), maxmaxcode);
    while (decoder_free > maxcode) {
      const std::size_t group = static_cast<std::size_t>(n) * 8;
      const std::size_t pad = (group - segment_bits % group) % group;
      for (std::size_t i = 0; i < pad; ++i) {
        if (++bits == 8) {
          out += static_cast<char>(acc & 0xFF);
          acc >>= 8;
          bits = 0;
        }
      }
      segment_bits = 0;
      ++n;
      maxcode = n == maxbits ? maxmaxcode : (1u << n) - 1;
    }
    acc |= static_cast<std::uint64_t>(code) << bits;
    bits += n;
    segment_bits += static_cast<std::size_t>(n);
    while (bits >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
    ++codes;
  };
  if (data.empty()) return out;
  std::uint32_t w = static_cast<std::uint8_t>(data[0]);
  for (std::size_t i = 1; i < data.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(data[i]);
    const auto it = table.find({w, c});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    put(w);
    if (free_ent < maxmaxcode) table[{w, c}] = free_ent++;
    w = c;
  }
  put(w);
  if (bits > 0) out += static_cast<char>(acc & 0xFF);
  return out;
}

std::string ToolDecode(const std::vector<std::string>& argv, const std::string& packed) {
  TempDir dir;
  WriteFile(dir / "x.Z", packed);
  std::vector<std::string> args = argv;
  args.push_back("x.Z");
  const auto r = RunTool(args, dir.path());
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.output.substr(0, 200);
  return ReadFile(dir / "x");
}

TEST(UnixCompress, HandMadeStreamsTheToolsAgreeOn) {
  KAVELIN_REQUIRE_TOOL("compress");
  KAVELIN_REQUIRE_TOOL("uncompress");
  const std::string corpus = Corpus();
  // Text, and noise whose codes fill all 65,536 (the table then stays as it is: no clear codes).
  const std::string text = corpus.substr(0, 150000) + std::string(20000, 'z');
  const std::string noise = corpus.substr(400000, 200000) + corpus.substr(0, 50000);
  struct Case {
    int maxbits;
    bool block;
    const std::string& data;
  } cases[] = {{9, true, text}, {9, false, text}, {12, false, text}, {16, false, text}, {10, true, text},
               {16, true, noise}, {16, false, noise}};
  for (const auto& [maxbits, block, data] : cases) {
    const std::string packed = Encode(data, maxbits, block);
    ASSERT_TRUE(ToolDecode({"uncompress", "-f"}, packed) == data) << maxbits << block;
    ASSERT_TRUE(ToolDecode({"compress", "-d", "-f"}, packed) == data) << maxbits << block;
    std::string out;
    EXPECT_EQ(Decode(packed, out, 777), TDecodeResult::Ok) << maxbits << block;
    EXPECT_TRUE(out == data) << maxbits << " " << block << ": " << out.size() << " of " << data.size();
  }
}

TEST(UnixCompress, EveryCodeSizeOfCompress) {
  KAVELIN_REQUIRE_TOOL("compress");
  const std::string data = Corpus();
  struct Case {
    std::vector<std::string> options;
  } cases[] = {{{"-b10"}}, {{"-b11"}}, {{"-b12"}}, {{"-b13"}}, {{"-b14"}}, {{"-b15"}}, {{"-b16"}}};
  for (const Case& c : cases) {
    const std::string packed = Compress(data, c.options);
    std::string label;
    for (const auto& o : c.options) label += o + " ";
    ASSERT_GT(packed.size(), 3u) << label;
    std::string out;
    // Reads of every size: whole, odd pieces, a byte at a time for a short stream.
    for (const std::size_t chunk : {SIZE_MAX, std::size_t{4093}}) {
      EXPECT_EQ(Decode(packed, out, chunk), TDecodeResult::Ok) << label << chunk;
      EXPECT_TRUE(out == data) << label << " chunk " << chunk << ": " << out.size() << " of " << data.size();
    }
  }
}

TEST(UnixCompress, ShortStreamsAndReadsOfOneByte) {
  KAVELIN_REQUIRE_TOOL("compress");
  for (const std::string& data : {std::string("a"), std::string("abababababababab"), std::string(1000, 'x')}) {
    // compress refuses to write a file that does not shrink unless forced (-f does).
    const std::string packed = Compress(data, {"-b12"});
    std::string out;
    EXPECT_EQ(Decode(packed, out, 1), TDecodeResult::Ok) << data.size();
    EXPECT_EQ(out, data);
  }
}

TEST(UnixCompress, DamagedStreams) {
  KAVELIN_REQUIRE_TOOL("compress");
  const std::string text = "archive entry archive entry archive entry folder folder folder";
  const std::string packed = Compress(text, {"-b12"});
  struct Case {
    const char* what;
    std::string stream;
    bool some_output;
  } cases[] = {
      {"reserved flag bits", std::string("\x1F\x9D\xB0", 3) + packed.substr(3), false},
      {"more than 16 bits", std::string("\x1F\x9D\x91", 3) + packed.substr(3), false},
      {"wrong magic", std::string("\x1F\x8B", 2) + packed.substr(2), false},
      {"no header", std::string("\x1F\x9D", 2), false},
      // A first code of 300 (9 bits, least significant first: 300 = 0x12C).
      {"first code is no byte", std::string("\x1F\x9D\x90\x2C\x01\x00", 6), false},
      // 'a' then code 300 while the next free code is 257.
      {"code beyond the next free one", std::string("\x1F\x9D\x90\x61\x58\x02\x00", 7), true},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Decode(c.stream, out), TDecodeResult::Damaged) << c.what;
    EXPECT_EQ(!out.empty(), c.some_output) << c.what;
  }
  // Cut anywhere, a stream gives what its whole codes hold and no more, never a failure of
  // the reader.
  for (std::size_t cut = 3; cut < packed.size(); ++cut) {
    std::string out;
    const TDecodeResult r = Decode(packed.substr(0, cut), out);
    EXPECT_TRUE(r == TDecodeResult::Ok || r == TDecodeResult::Damaged) << cut;
    EXPECT_EQ(text.compare(0, out.size(), out), 0) << cut;
  }
}

TEST(UnixCompress, PackedSizeBoundsTheReadsAndWritesAreChecked) {
  KAVELIN_REQUIRE_TOOL("compress");
  const std::string data = Corpus().substr(0, 300000);
  const std::string packed = Compress(data, {"-b16"});
  // Bytes after the packed size belong to someone else and are never read.
  test::MemoryIo m;
  m.in = packed + std::string(5000, '\xFF');
  EXPECT_EQ(UnLzw(m.Io(), static_cast<std::int64_t>(packed.size())), TDecodeResult::Ok);
  EXPECT_EQ(m.pos, packed.size());
  EXPECT_TRUE(m.out == data);

  test::MemoryIo full;
  full.in = packed;
  full.write_cap = 20000;
  EXPECT_EQ(UnLzw(full.Io(), static_cast<std::int64_t>(packed.size())), TDecodeResult::WriteFailed);
  EXPECT_LE(full.writes, 2u);

  test::MemoryIo cancelled;
  cancelled.in = packed;
  cancelled.cancel = true;
  cancelled.chunk = 1000;
  EXPECT_EQ(UnLzw(cancelled.Io(), static_cast<std::int64_t>(packed.size())), TDecodeResult::Cancelled);
  EXPECT_LT(cancelled.out.size(), data.size());
}

}  // namespace
}  // namespace kavelin::archive

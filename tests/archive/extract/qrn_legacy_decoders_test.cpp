// The decoders of the oldest ZIP methods on real archives, and their failures on damaged data.
#include "archive/extract/qrn_legacy_decoders.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "tests/archive/engine/zip_fixture.h"

namespace kavelin::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(KAVELIN_SOURCE_DIR_FOR_TESTS) + "/tests/fixtures/archive/zip-legacy/" + name,
                  std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

struct DecodeRun {
  Bytes out;
  int result = 0;
};

// Decodes the packed bytes with the decoder of `method` over in-memory callbacks.
DecodeRun Decode(const Bytes& packed, std::uint16_t method, std::uint16_t flags, std::int64_t unpacked) {
  DecodeRun run;
  TCustomMemoryStream32 in;
  in.SetPointer(const_cast<std::uint8_t*>(packed.data()), static_cast<std::int32_t>(packed.size()));
  TInflateRec rec;
  rec.Flags = flags;
  rec.Method = method;
  rec.PackedSize = static_cast<std::int64_t>(packed.size());
  rec.UnpackedSize = unpacked;
  TInflateProc procs;
  procs.Read = [](TStream32& f, TStream32*, void* buf, bool, std::uint8_t, std::uint32_t count, TDataType) {
    return static_cast<std::uint32_t>(std::max(0, f.Read(buf, static_cast<std::int32_t>(count))));
  };
  procs.Write = [&](TStream32*, void* buf, bool, std::uint8_t, std::uint32_t count, TDataType) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    run.out.insert(run.out.end(), p, p + count);
    return count;
  };
  if (method == 1)
    run.result = Unshrink(in, nullptr, rec, procs);
  else if (method >= 2 && method <= 5)
    run.result = Unreduce(in, nullptr, rec, procs, method - 1);
  else
    Explode(in, nullptr, rec, procs, &run.result);
  return run;
}

TEST(LegacyDecoders, RealArchivesDecodeToTheirText) {
  for (const char* name : {"shrink.zip", "reduce.zip", "implode.zip"}) {
    const std::string zip = Fixture(name);
    const auto entries = test::LocalEntries(zip);
    ASSERT_EQ(entries.size(), 1u) << name;
    const auto& e = entries[0];
    const Bytes packed(zip.begin() + static_cast<long>(e.data_offset),
                       zip.begin() + static_cast<long>(e.data_offset + e.packed));
    const DecodeRun run = Decode(packed, e.method, e.flags, e.unpacked);
    EXPECT_EQ(run.result, 0) << name;
    ASSERT_EQ(run.out.size(), 1092u) << name;
    EXPECT_EQ(crc32(0, run.out.data(), static_cast<uInt>(run.out.size())), 0x22957a6eu) << name;
  }
}

TEST(LegacyDecoders, DamagedDataNeverCrashesNorWritesPastTheSize) {
  std::mt19937 rng(9);
  for (const char* name : {"shrink.zip", "reduce.zip", "implode.zip"}) {
    const std::string zip = Fixture(name);
    const auto e = test::LocalEntries(zip).at(0);
    const Bytes packed(zip.begin() + static_cast<long>(e.data_offset),
                       zip.begin() + static_cast<long>(e.data_offset + e.packed));
    int differs = 0;
    for (int round = 0; round < 300; ++round) {
      Bytes bad = packed;
      bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      if (round % 3 == 0) bad.resize(rng() % bad.size());
      const DecodeRun run = Decode(bad, e.method, e.flags, e.unpacked);
      EXPECT_LE(run.out.size(), e.unpacked);
      if (run.result != 0 || crc32(0, run.out.data(), static_cast<uInt>(run.out.size())) != e.crc) ++differs;
    }
    EXPECT_GT(differs, 0) << name;
  }
}

TEST(LegacyDecoders, UnreduceRefusesOversizedFollowerSetsAndIndexesPastASet) {
  // The first follower set (for byte 255) claims 40 followers: more than a set holds.
  Bytes packed = {40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const DecodeRun run = Decode(packed, 5, 0, 100);
  EXPECT_EQ(run.result, msg::BadBlock);
  EXPECT_TRUE(run.out.empty());

  // Sets 255 to 1 empty, set 0 with three followers 'a', 'b', 'c'; then, after the start
  // character 0, indexes of two bits: 1 ('b'), 2 ('c'), then 3, past the set.
  Bytes bits;
  std::uint64_t acc = 0;
  int n = 0;
  auto put = [&](std::uint32_t v, int count) {
    acc |= static_cast<std::uint64_t>(v) << n;
    n += count;
    while (n >= 8) {
      bits.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      n -= 8;
    }
  };
  for (int i = 255; i >= 1; --i) put(0, 6);
  put(3, 6);
  for (char c : {'a', 'b', 'c'}) put(static_cast<std::uint8_t>(c), 8);
  // The first character comes after the last character 0, whose set holds three followers.
  put(0, 1);
  put(1, 2);  // 'b': its set is empty, so the next is a plain byte
  put('0', 8);  // '0' (0x30): empty set, plain byte again
  put(0, 8);    // 0x00: back to set 0
  put(0, 1);
  put(3, 2);    // index 3 of a set of three
  put(0, 8);
  if (n) bits.push_back(static_cast<std::uint8_t>(acc));
  const DecodeRun past = Decode(bits, 5, 0, 100);
  EXPECT_EQ(past.result, msg::BadBlock);
  EXPECT_EQ(std::string(past.out.begin(), past.out.end()), std::string("b0") + '\0');
}

}  // namespace
}  // namespace kavelin::archive

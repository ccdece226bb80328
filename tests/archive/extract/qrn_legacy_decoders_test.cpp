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

TEST(LegacyDecoders, UnreduceRefusesOversizedFollowerSets) {
  // The first follower set (for byte 255) claims 40 followers: more than a set holds.
  Bytes packed = {40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const DecodeRun run = Decode(packed, 5, 0, 100);
  EXPECT_EQ(run.result, msg::BadBlock);
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace kavelin::archive

/*
 * Checks the engine's CRC-32, CRC-16 and Adler-32 routines against known check values, zlib, a
 * bitwise reference and each other. The CRC routines update a running value in place, while _adler
 * returns the new one. Random input comes from fixed seeds, so a failure repeats on the next run.
 */
#include "archive/engine/qrn_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {
namespace {

// Crc32_buf works on the raw register, so the caller sets the starting mask and inverts the
// result; leaving out either step gives a value zlib would not agree with.
std::uint32_t Crc32Of(const void* data, std::size_t len) {
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(data, len, crc);
  return ~crc;
}

TEST(Checksums, PublishedCheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32Of(check.data(), check.size()), 0xCBF43926u);
  std::uint32_t crc16 = 0;
  Crc16_buf(check.data(), check.size(), crc16);
  EXPECT_EQ(crc16, 0xBB3Du);  // CRC-16/ARC
  const std::string wiki = "Wikipedia";
  EXPECT_EQ(_adler(1, wiki.data(), wiki.size()), 0x11E60398u);
  EXPECT_EQ(_adler(1, check.data(), 0), 1u);
  // A null buffer restarts the sum at 1, whatever start value and length are passed.
  EXPECT_EQ(_adler(0x12345678, nullptr, 10), 1u);
  EXPECT_EQ(Crc32Of(check.data(), 0), 0u);
}

TEST(Checksums, AgreeWithZlibOnEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(200000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Short lengths at every start offset exercise the tail loop and unaligned loads; the long
  // ones cross many Adler reduction runs and the eight-byte loop.
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 3854u, 3855u, 5552u, 5553u, 65536u, 199000u}) {
      const auto* p = data.data() + start;
      EXPECT_EQ(Crc32Of(p, len), crc32(0, p, static_cast<uInt>(len))) << start << "/" << len;
      EXPECT_EQ(_adler(1, p, len), adler32(1, p, static_cast<uInt>(len))) << start << "/" << len;
    }
  }
  // A running update in pieces equals one update over the whole.
  std::uint32_t crc = CRC_MASK;
  // The mask goes in once and the inversion comes once at the end; inverting between the pieces
  // would break the chain.
  Crc32_buf(data.data(), 1001, crc);
  Crc32_buf(data.data() + 1001, 50000, crc);
  EXPECT_EQ(~crc, crc32(0, data.data(), 51001));
  // Adler continued from a value that is not reduced yet.
  const std::uint32_t mid = _adler(1, data.data(), 100);
  EXPECT_EQ(_adler(mid, data.data() + 100, 9000), adler32(1, data.data(), 9100));
}

TEST(Checksums, FoldedAndTablePathsAgree) {
  std::mt19937 rng(23);
  std::vector<std::uint8_t> data(300000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (int round = 0; round < 300; ++round) {
    const std::size_t start = rng() % 64, len = rng() % (round < 200 ? 600 : 290000);
    // Both routines start from the same random register, so agreement is not tested from the usual
    // mask alone.
    std::uint32_t folded = static_cast<std::uint32_t>(rng()), sliced = folded;
    Crc32_buf(data.data() + start, len, folded);
    Crc32_buf_sliced(data.data() + start, len, sliced);
    ASSERT_EQ(folded, sliced) << start << "/" << len;
  }
}

TEST(Checksums, Crc16AgainstBitwiseDefinition) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> data(rng() % 300);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::uint32_t want = 0;
    for (auto b : data) {
      want ^= b;
      // One step per bit, lowest bit first. A single byte 0x01 starts as 0x0001, becomes 0xA001,
      // then 0xF001, and after eight steps is 0xC0C1.
      for (int k = 0; k < 8; ++k) want = (want & 1) ? (want >> 1) ^ 0xA001 : want >> 1;
    }
    std::uint32_t got = 0;
    Crc16_buf(data.data(), data.size(), got);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace kavelin::archive

// A decoder driven through a component's own callbacks: the packed bytes come from the archive
// stream, the decoded ones reach the extraction target, the running CRC and the progress.
#include "archive/extract/qrn_decode_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/extract/qrn_lzh3.h"
#include "tests/archive/extract/payloads.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using kavelin::test::Fixture;
using kavelin::test::ReadFile;

TEST(ComponentCallbacks, DecodeIntoTheTargetWithTheRunningCrc) {
  const std::string archive = ReadFile(Fixture("archive/lzh/lha213_lh5_long.lzh"));
  const test::Payload p = test::LhaPayloads(archive)[0];
  std::string packed = p.packed;
  TCustomMemoryStream32 in;
  in.SetPointer(packed.data(), static_cast<std::int32_t>(packed.size()));

  TZipCommon z;
  TMemoryStream32 target;
  z.FileAccessMethod = faMemoryStream;
  z.OutMemoryStream = &target;
  z.Context.Crc16Val = 0;
  z.TotalPackedSize = static_cast<std::int64_t>(packed.size());
  std::vector<int> by_file;
  z.OnProgress = [&](TRegisterQuarn&, std::uint8_t file, std::uint8_t) { by_file.push_back(file); };

  const TDecodeIo io = ComponentIo(z, in, nullptr, 16, false);
  EXPECT_EQ(lzh_decode(io, lzh_initialize(16, 13, 4, 3), static_cast<std::int64_t>(packed.size()), p.original),
            TDecodeResult::Ok);
  ASSERT_EQ(target.Size(), p.original);
  EXPECT_EQ(z.Context.Crc16Val & 0xFFFF, p.crc);
  // One progress step a window written, rising to 100.
  ASSERT_GE(by_file.size(), 40u);
  EXPECT_TRUE(std::is_sorted(by_file.begin(), by_file.end()));
  EXPECT_EQ(by_file.back(), 100);

  // A cancel seen at a progress step ends the decode.
  TCustomMemoryStream32 again;
  again.SetPointer(packed.data(), static_cast<std::int32_t>(packed.size()));
  target.Clear();
  z.OnProgress = [&](TRegisterQuarn&, std::uint8_t, std::uint8_t) { z.SetCancel(true); };
  EXPECT_EQ(lzh_decode(ComponentIo(z, again, nullptr, 16, false), lzh_initialize(16, 13, 4, 3),
                       static_cast<std::int64_t>(packed.size()), p.original),
            TDecodeResult::Cancelled);
  EXPECT_LT(target.Size(), p.original);
}

}  // namespace
}  // namespace kavelin::archive

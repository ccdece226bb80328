/*
 * Exercises the traditional ZIP cipher on real archives and on data enciphered here, then the key
 * views on a context. A context holds a data key set and a header key set, each with starting keys
 * and working keys. A password seeds the data keys, the 12-byte entry header is checked, and the
 * entry's data follows with the same running keys, so the calls must keep that order.
 */
#include "archive/engine/qrn_crypt.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/archive/engine/zip_fixture.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using test::FixtureEntry;


struct Enciphered {
  std::string zip;
  FixtureEntry entry;
  // The entry's 12 header bytes sit in the second half, at 12 to 23; the first half stays zero.
  std::array<std::uint8_t, 24> header{};
  std::string data;  // the enciphered data after the 12-byte header
};

Enciphered Load(const char* name) {
  Enciphered e;
  e.zip = kavelin::test::ReadFile(kavelin::test::Fixture(std::string("archive/") + name));
  e.entry = test::LocalEntries(e.zip).at(0);
  for (std::size_t i = 0; i < 12; ++i) e.header[12 + i] = static_cast<std::uint8_t>(e.zip[e.entry.data_offset + i]);
  // The packed size counts the 12 header bytes, so they are taken off here; an entry smaller than
  // that would make the subtraction wrap.
  e.data = e.zip.substr(e.entry.data_offset + 12, e.entry.packed - 12);
  return e;
}

TEST(TraditionalCipher, RealEntriesDecipherWithTheRightPassword) {
  const std::string plain = kavelin::test::ReadFile(kavelin::test::Fixture("archive/plain.txt"));
  // zip -P sets flag bit 3 (the check byte is the high byte of the time); 7z does not (the
  // check byte is the high byte of the CRC).
  for (const char* name : {"zipcrypto_zip.zip", "zipcrypto_7z.zip", "zipcrypto_zip_deflate.zip"}) {
    SCOPED_TRACE(name);
    Enciphered e = Load(name);
    ASSERT_TRUE(e.entry.flags & 1);
    EngineContext ctx;
    // This call must come before the decoding below, because it leaves the data keys at the state
    // that follows the header.
    ASSERT_TRUE(decrypt_pw(ctx, e.header, e.entry.flags, e.entry.crc,
                           static_cast<std::uint32_t>(e.entry.dos_time), "Secret123"));
    // Deciphered in uneven pieces: the key state carries across calls.
    std::string data = e.data;
    qrnDecodeBuf(ctx, false, data.data(), 1);
    qrnDecodeBuf(ctx, false, data.data() + 1, 99);
    qrnDecodeBuf(ctx, false, data.data() + 100, data.size() - 100);
    // The data was compressed before it was enciphered, so it is inflated only after deciphering;
    // the stored CRC covers the inflated bytes.
    if (e.entry.method == 8) data = test::InflateRaw(data, plain.size());
    EXPECT_EQ(data, plain);
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(data.data(), data.size(), crc);
    EXPECT_EQ(~crc, e.entry.crc);
  }
}

TEST(TraditionalCipher, WrongPasswordsFailTheHeaderCheck) {
  for (const char* name : {"zipcrypto_zip.zip", "zipcrypto_7z.zip"}) {
    Enciphered e = Load(name);
    EngineContext ctx;
    // A one-byte check lets about one wrong password in 256 through by chance, so new fixtures or
    // passwords here may need another pick.
    for (const char* pw : {"secret123", "Secret12", "Secret1234", "x"})
      EXPECT_FALSE(decrypt_pw(ctx, e.header, e.entry.flags, e.entry.crc, e.entry.dos_time, pw)) << name << " " << pw;
  }
}

TEST(TraditionalCipher, CheckByteSourceFollowsFlagBitThree) {
  const std::uint32_t crc = 0xAB000000, time = 0x00CD00;
  for (std::uint16_t flags : {std::uint16_t{1}, std::uint16_t{9}}) {
    EngineContext ctx;
    // The check value is expected in the top byte. Flags 1 use 0xAB from the CRC; flags 9 use
    // 0xCD, the high byte of the 16-bit time 0xCD00, moved up to the top.
    std::string head = qrnEncryptHead(ctx, "pw", flags & 8 ? 0xCD000000 : crc);
    std::array<std::uint8_t, 24> buf{};
    std::copy(head.begin(), head.end(), buf.begin() + 12);
    EXPECT_TRUE(decrypt_pw(ctx, buf, flags, crc, time, "pw")) << flags;
    std::copy(head.begin(), head.end(), buf.begin() + 12);
    // The other source does not match.
    EXPECT_FALSE(decrypt_pw(ctx, buf, static_cast<std::uint16_t>(flags ^ 8), crc, time, "pw")) << flags;
  }
}

TEST(TraditionalCipher, EmptyPasswordFailsWithoutTouchingKeys) {
  EngineContext ctx;
  seed_keys(ctx, "abc");
  const TSeedKeyRecord before = ctx.DataKeys.Work;
  std::array<std::uint8_t, 24> buf{};
  EXPECT_FALSE(decrypt_pw(ctx, buf, 0, 0, 0, ""));
  EXPECT_EQ(ctx.DataKeys.Work, before);
}

TEST(TraditionalCipher, EncodeThenDecodeRestoresAndLongPasswordsCountWhole) {
  std::string data = "The quick brown fox jumps over the lazy dog";
  const std::string original = data;
  for (bool header_set : {false, true}) {
    EngineContext ctx;
    seed_keys(ctx, "pw");
    // Coding advances the working keys, so both sets go back to their starting point before each
    // direction; otherwise decoding would run on a different key stream.
    ctx.HeadKeys.Restart();
    qrnEncodeBuf(ctx, header_set, data.data(), data.size());
    EXPECT_NE(data, original);
    seed_keys(ctx, "pw");
    ctx.HeadKeys.Restart();
    qrnDecodeBuf(ctx, header_set, data.data(), data.size());
    EXPECT_EQ(data, original);
  }
  // Every one of 300 password bytes changes the keys: a different last byte gives other keys.
  EngineContext a, b;
  // 300 is more than 255, so a password cut to a one-byte length would lose the changed last
  // character and give equal keys.
  std::string pw(300, 'p');
  seed_keys(a, pw);
  pw.back() = 'q';
  seed_keys(b, pw);
  EXPECT_NE(a.DataKeys.Work, b.DataKeys.Work);
  // The one-byte routines run the same key stream as the buffer ones.
  EngineContext c, d;
  seed_keys(c, "k");
  seed_keys(d, "k");
  std::string buf = "xyz";
  qrnEncodeBuf(c, false, buf.data(), 3);
  EXPECT_EQ(static_cast<char>(qrnEncodeByte(d, 'x')), buf[0]);
  // The second byte matches only if the first call moved the keys on just as the buffer routine
  // does.
  EXPECT_EQ(static_cast<char>(qrnEncodeByte(d, 'y')), buf[1]);
}

TEST(TraditionalCipher, KeysAreTheContextsOwn) {
  EngineContext one, two;
  seed_keys(one, "changes only this context");
  EXPECT_EQ(two.DataKeys.Work, DEFAULT_DATA_KEYS);
  EXPECT_EQ(two.HeadKeys.Work, DEFAULT_HEAD_KEYS);
}

TEST(SeedKeys, ViewsOnTheContextKeySets) {
  EngineContext ctx;
  ctx.HeadKeys.Reset({1, 2, 3});
  TSeedKeys data(ctx, skDataKeys);  // resets the data set only
  EXPECT_EQ(ctx.HeadKeys.Work, (TSeedKeyRecord{1, 2, 3}));
  EXPECT_EQ(data.Key0(), 0x12345678u);
  EXPECT_EQ(data.Key2(), 0x34567890u);

  // Creating the view resets the header set, which drops the {1, 2, 3} put there above.
  TSeedKeys head(ctx, skHeaderKeys);
  EXPECT_EQ(ctx.HeadKeys.Start, DEFAULT_HEAD_KEYS);
  head.SetKey1(77);  // the working keys only: a restart drops it
  EXPECT_EQ(head.Key1(), 77u);
  ctx.HeadKeys.Restart();
  EXPECT_EQ(head.Key1(), DEFAULT_HEAD_KEYS.Key1);
  head.SetKeys(10, 20, 30);  // both
  ctx.HeadKeys.Restart();
  EXPECT_EQ(ctx.HeadKeys.Work, (TSeedKeyRecord{10, 20, 30}));
  // The built-in default is returned, not the starting key, which is 30 by now.
  EXPECT_EQ(head.GetDefaultKeyValue(2), DEFAULT_HEAD_KEYS.Key2);

  // Keys can be given as text: a dollar sign marks hexadecimal, and -1 wraps to 0xFFFFFFFF.
  head.SetKeys("$FF", "123", "-1");
  EXPECT_EQ(ctx.HeadKeys.Start, (TSeedKeyRecord{0xFF, 123, 0xFFFFFFFF}));
  // The bad text comes third, after two valid ones, so all three must be converted before any key
  // is stored. $1FFFFFFFF and 99999999999 fail because they do not fit 32 bits.
  for (const char* bad : {"", "12a", "$", "$1FFFFFFFF", "99999999999", "0x"})
    EXPECT_THROW(head.SetKeys("1", "2", bad), EConvertError) << bad;
  EXPECT_EQ(ctx.HeadKeys.Start, (TSeedKeyRecord{0xFF, 123, 0xFFFFFFFF}));  // unchanged by a failure
  // An index beyond the three keys reads as zero instead of throwing.
  EXPECT_EQ(head.GetKeyValue(5), 0u);
}

}  // namespace
}  // namespace kavelin::archive

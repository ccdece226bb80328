// The cipher of enciphered ACE entries: Blowfish against its published test vectors, the reader
// that hands deciphered whole blocks to the decoder, and the public enciphered test archive
// (password 1234) decoded through both, its bytes checked by `md5sum -c`.
#include "archive/extract/unace/ace_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_crc.h"
#include "archive/extract/unace/blowfish.h"
#include "tests/support/test_support.h"

namespace kavelin::archive::ace {
namespace {

// Two digits make one byte, "F0" giving 240. The loop needs a full pair, so a last odd digit is
// passed over.
std::vector<std::uint8_t> Hex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Needs four readable bytes; 01 23 45 67 gives 0x01234567. The shifted bytes are widened first,
// since 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// All three are hex text. The key may have different lengths in whole bytes, while plain and
// cipher are one block of 16 digits, read as a left and a right half of 32 bits.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Eric Young's published vectors: 8-byte keys, then the variable-length key set's 24-byte and
// 1-byte keys.
constexpr Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
};

TEST(Blowfish, PublishedVectorsBothWays) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    const auto key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    const Blowfish bf(key.data(), key.size());
    std::uint32_t l = BigEndian(plain.data()), r = BigEndian(plain.data() + 4);
    bf.Encrypt(l, r);
    EXPECT_EQ(l, BigEndian(cipher.data()));
    EXPECT_EQ(r, BigEndian(cipher.data() + 4));
    bf.Decrypt(l, r);
    EXPECT_EQ(l, BigEndian(plain.data()));
    EXPECT_EQ(r, BigEndian(plain.data() + 4));
  }
}

TEST(Blowfish, WordKeyMatchesTheSameBytes) {
  const auto key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  std::vector<std::uint32_t> words;
  // Gives six words for the 24 bytes, and the word constructor is passed the number of words.
  // Stepping by four needs a key length divisible by four.
  for (std::size_t i = 0; i < key.size(); i += 4) words.push_back(BigEndian(key.data() + i));
  const Blowfish by_bytes(key.data(), key.size()), by_words(words.data(), words.size());
  std::uint32_t l1 = 0xFEDCBA98, r1 = 0x76543210, l2 = l1, r2 = r1;
  by_bytes.Encrypt(l1, r1);
  by_words.Encrypt(l2, r2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
  // Comparing with the published left half as well catches two constructors that agree on the same
  // wrong result.
  EXPECT_EQ(l1, 0x05044B62u);
}

// A reader over `data`, giving at most `chunk` bytes a call (so that blocks arrive split).
AceDecoder::ReadFn Source(const std::vector<std::uint8_t>& data, std::size_t chunk) {
  // The closure keeps its place in at, which is why it is mutable. data is held by reference and
  // must outlive the reader. Once everything is given out the third term is zero, and the return
  // of 0 marks the end.
  return [&data, chunk, at = std::size_t{0}](std::uint8_t* buf, std::size_t n) mutable {
    const std::size_t k = std::min({n, chunk, data.size() - at});
    std::memcpy(buf, data.data() + at, k);
    at += k;
    return k;
  };
}

TEST(DecipheringReader, GivesWholeBlocksAndEndsAtACutLastBlock) {
  std::vector<std::uint8_t> data(8 * 5 + 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Chunks of 1 and 3 split blocks over several calls, 8 matches them and 64 exceeds the whole 43
  // bytes. Each pass makes its cipher afresh.
  for (std::size_t chunk : {1, 3, 8, 64}) {
    SCOPED_TRACE(chunk);
    AceCipher cipher("password");
    cipher.StartEntry();
    auto read = DecipheringReader(cipher, Source(data, chunk));
    std::uint8_t buf[64];
    std::size_t total = 0, got;
    // 13 is no multiple of 8, so a call may hand on one block at most and must leave the other
    // five bytes unfilled.
    while ((got = read(buf, 13)) > 0) {
      EXPECT_EQ(got % 8, 0u);
      total += got;
    }
    EXPECT_EQ(total, 40u);  // the three bytes of the cut block are not handed on
    EXPECT_EQ(read(buf, 64), 0u);
  }
}

// passwd.ace: one enciphered LZ77 entry, "passwd.m4", right after the archive's headers.
constexpr std::size_t kPasswdData = 0x61, kPasswdPacked = 4608;
constexpr std::int64_t kPasswdSize = 15859;
constexpr std::uint32_t kPasswdCrc = 0x2DE25B5D;
constexpr std::uint16_t kPasswdParam = 0x000A;

struct Decoded {
  AceResult result;
  std::vector<std::uint8_t> bytes;
  bool crc_ok;
};

// Runs the whole path: Source gives the packed bytes, DecipheringReader deciphers them, AceDecoder
// decodes them and the sink collects them in out. Success is left to the caller to judge, so right
// and wrong passwords share it. The size check is an EXPECT because ASSERT cannot leave a function
// that returns a value.
Decoded DecodePasswd(std::string_view password) {
  const std::string archive = test::ReadFile(test::Fixture("archive/ace/passwd.ace"));
  EXPECT_EQ(archive.size(), kPasswdData + kPasswdPacked);
  // 97 + 4608 = 4705 bytes is the whole file, so the data runs to its end. 4608 is 576 blocks of
  // 8, with no cut block to drop.
  const std::vector<std::uint8_t> packed(archive.begin() + kPasswdData, archive.end());
  AceCipher cipher(password);
  cipher.StartEntry();
  Decoded out;
  AceDecoder decoder;
  decoder.Reset();
  out.result = decoder.Decode(
      DecipheringReader(cipher, Source(packed, 4096)),
      [&out](const std::uint8_t* buf, std::size_t n) {
        out.bytes.insert(out.bytes.end(), buf, buf + n);
        return true;
      },
      1, kPasswdParam, kPasswdSize, false);
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(out.bytes.data(), out.bytes.size(), crc);
  out.crc_ok = crc == kPasswdCrc;  // the header holds the register as it ends, not complemented
  return out;
}

TEST(AceCipher, PasswdAceOpensWithItsPassword) {
  if (!AceCipher::Available()) GTEST_SKIP() << "this build does not decipher ACE entries";
  KAVELIN_REQUIRE_TOOL("md5sum");
  const Decoded d = DecodePasswd("1234");
  ASSERT_EQ(d.result, AceResult::Ok);
  ASSERT_EQ(d.bytes.size(), static_cast<std::size_t>(kPasswdSize));
  EXPECT_TRUE(d.crc_ok);
  test::TempDir t;
  // md5sum -c opens the names in its list relative to its working folder, so the bytes must be
  // written under the listed name.
  test::WriteFile(t / "passwd.m4", std::string(d.bytes.begin(), d.bytes.end()));
  EXPECT_EQ(test::RunTool({"md5sum", "-c", "--quiet", test::Fixture("archive/ace/passwd.ace.md5").string()}, t.path()).exit_code, 0);
}

TEST(AceCipher, WrongPasswordsNeverGiveTheEntry) {
  if (!AceCipher::Available()) GTEST_SKIP() << "this build does not decipher ACE entries";
  for (std::string_view wrong : {"", "1235", "12345", "4321", "password"}) {
    SCOPED_TRACE(std::string(wrong));
    const Decoded d = DecodePasswd(wrong);
    EXPECT_LE(d.bytes.size(), static_cast<std::size_t>(kPasswdSize));
    // A wrong key yields noise, which may stop the decoder or may happen to decode to the end.
    // Neither sign is demanded alone: only Ok together with a matching CRC would mean that the
    // entry was given.
    EXPECT_FALSE(d.result == AceResult::Ok && d.crc_ok);
  }
}

}  // namespace
}  // namespace kavelin::archive::ace

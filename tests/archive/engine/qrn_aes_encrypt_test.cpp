/*
 * Checks AES enciphering of ZIP entries against three kinds of reference: the engine's own reading
 * side, fixed vectors and outside programs (python3, 7z). Encrypt and Decrypt each drive one
 * TqrnAES over two memory streams in the order init, stream, end, and the string passed between
 * them is laid out as salt, two verifier bytes, data and ten code bytes. AesZip wraps that same
 * string in ZIP headers so that 7z can open it. The random generator is compared separately, with
 * its entropy replaced by a counting sequence to make its output repeatable.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_aes_prng.h"
#include "archive/engine/qrn_streams.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<std::uint8_t> Unhex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Contents(TMemoryStream32& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<std::size_t>(m.GetSize()));
}

// Enciphers `plain` as one entry: salt, verifier, data, code.
std::string Encrypt(const std::string& plain, std::string_view password, std::uint16_t mode) {
  TMemoryStream32 in, out;
  in.Write(plain.data(), static_cast<std::int32_t>(plain.size()));
  // Writing has moved the position to the end, and the cipher reads from where the stream stands,
  // so without this rewind it would find no data.
  in.SetPosition(0);
  TqrnAES aes(&in, &out);
  EXPECT_TRUE(aes.qrnEncryptInit(password, mode));
  EXPECT_EQ(aes.qrnEncryptStream(static_cast<std::int64_t>(plain.size())), static_cast<std::int64_t>(plain.size()));
  EXPECT_TRUE(aes.qrnEncryptEnd());
  return Contents(out);
}

// Deciphers one entry with the reading side; nothing when the password or the code is wrong.
std::optional<std::string> Decrypt(const std::string& packed, std::string_view password, std::uint16_t mode) {
  TMemoryStream32 in, out;
  in.Write(packed.data(), static_cast<std::int32_t>(packed.size()));
  in.SetPosition(0);
  TqrnAES aes(&in, &out);
  std::uint8_t overhead = 0;
  // On success overhead counts the bytes of the entry that are not data. For mode 3 that is 16
  // salt + 2 verifier + 10 code = 28, so a 100028-byte entry leaves 100000 to decipher.
  if (!aes.qrnDecryptInit(password, mode, overhead)) return std::nullopt;
  aes.qrnDecryptStream(static_cast<std::int64_t>(packed.size()) - overhead);
  if (!aes.qrnDecryptEnd()) return std::nullopt;
  return Contents(out);
}

TEST(AesEncrypt, RoundTripsThroughTheReadingSide) {
  std::string plain;
  // The i / 300 term shifts the pattern by one every 300 bytes; i * 7 alone would repeat every 256
  // bytes and could hide a block deciphered at the wrong place.
  for (int i = 0; i < 100000; ++i) plain += static_cast<char>(i * 7 + i / 300);
  for (const std::uint16_t mode : {1, 2, 3}) {
    const std::string packed = Encrypt(plain, "secret", mode);
    EXPECT_EQ(packed.size(), plain.size() + SALT_LENGTH(mode) + 2 + 10);
    EXPECT_EQ(Decrypt(packed, "secret", mode), plain) << mode;
    // A two-byte verifier lets about one wrong password in 65536 through, so a mismatch may show
    // either at init or at the final code; Decrypt gives nothing in both cases.
    EXPECT_EQ(Decrypt(packed, "Secret", mode), std::nullopt);
    std::string tampered = packed;
    // Skipping the salt and verifier puts the flipped bit in data byte 500. The password still
    // verifies, which leaves the code as the check that has to refuse.
    tampered[SALT_LENGTH(mode) + 2 + 500] ^= 1;
    EXPECT_EQ(Decrypt(tampered, "secret", mode), std::nullopt);  // the code catches it
  }
}

TEST(AesEncrypt, SaltsDifferPerEntry) {
  const std::string a = Encrypt("same data", "pw", 3), b = Encrypt("same data", "pw", 3);
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a, b);
}

TEST(AesEncrypt, ReinitializeRewritesOnlySaltAndVerifier) {
  TMemoryStream32 in, out;
  // Six bytes already in the stream prove that reinitializing goes back to where the salt was put,
  // not to the start. With mode 2 the salt fills bytes 6 to 17 and the verifier 18 and 19, so data
  // begin at 20.
  out.Write("HEADER", 6);
  TqrnAES aes(&in, &out);
  ASSERT_TRUE(aes.qrnEncryptInit("pw", 2));
  const std::string first = Contents(out);
  ASSERT_EQ(first.size(), 6u + 12 + 2);
  ASSERT_TRUE(aes.qrnEncryptReinitialize());
  const std::string second = Contents(out);
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(second.substr(0, 6), "HEADER");
  EXPECT_NE(second.substr(6, 12), first.substr(6, 12));
  EXPECT_EQ(out.GetPosition(), 20);
  // The new salt is the one in force: data written now decrypt with it.
  std::string data = "payload";
  // qrnEncryptBuf enciphers in the caller's buffer and writes nothing, so the caller writes the
  // result itself before qrnEncryptEnd adds the code.
  aes.qrnEncryptBuf(data.data(), static_cast<std::uint32_t>(data.size()));
  out.Write(data.data(), static_cast<std::int32_t>(data.size()));
  ASSERT_TRUE(aes.qrnEncryptEnd());
  EXPECT_EQ(Decrypt(Contents(out).substr(6), "pw", 2), "payload");
}

TEST(AesEncrypt, RefusedBeforeAnythingIsWritten) {
  // The limits sit just outside what is accepted: 129 characters against a maximum of 128, and
  // mode 0 against 1 to 3. Each refusal has to come before the salt is written, and a later
  // qrnEncryptEnd must fail instead of adding a code to nothing.
  struct Case {
    std::string password;
    std::uint16_t mode;
    bool dead_entropy;
  } cases[] = {
      {"", 3, false},
      {std::string(129, 'x'), 3, false},
      {"pw", 0, false},
      {"pw", 3, true},  // a random source that gives nothing would refill the pool for ever
  };
  for (const Case& c : cases) {
    TMemoryStream32 in, out;
    TqrnAES aes(&in, &out);
    if (c.dead_entropy) aes.Entropy = [](std::uint8_t*, std::size_t) { return std::size_t{0}; };
    EXPECT_FALSE(aes.qrnEncryptInit(c.password, c.mode)) << c.password.size() << " " << c.mode;
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_FALSE(aes.qrnEncryptEnd());
  }
  TMemoryStream32 in, out;
  TqrnAES aes(&in, &out);
  EXPECT_TRUE(aes.qrnEncryptInit(std::string(128, 'x'), 1));
}

TEST(AesPrng, MatchesTheIndependentModel) {
  KAVELIN_REQUIRE_TOOL("python3");
  const auto model = test::RunTool(
      {"python3", (test::SourceDir() / "tests/archive/engine/prng_model.py").string(), "600"});
  ASSERT_EQ(model.exit_code, 0) << model.output;
  std::string expected = model.output;
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();

  // The model's entropy: the bytes 0, 1, 2, ..., at most 8 a call.
  std::size_t counter = 0;
  prng_ctx ctx;
  ASSERT_TRUE(prng_init(
      [&](std::uint8_t* buf, std::size_t len) {
        const std::size_t n = std::min<std::size_t>(len, 8);
        for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(counter++);
        return n;
      },
      ctx));
  // Drawn in uneven pieces, across the output pool's refills.
  std::vector<std::uint8_t> got;
  // The pieces add up to the 600 bytes asked of the model: 1 + 15 + 200 + 100 + 284.
  for (const std::size_t piece : {1u, 15u, 200u, 100u, 284u}) {
    std::vector<std::uint8_t> buf(piece);
    ASSERT_TRUE(prng_rand(buf.data(), piece, ctx));
    got.insert(got.end(), buf.begin(), buf.end());
  }
  prng_end(ctx);
  EXPECT_EQ(Hex(got.data(), got.size()), expected);
}

TEST(AesInverse, Fips197Vectors) {
  const auto plain = Unhex("00112233445566778899aabbccddeeff");
  struct Case {
    std::string key, cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    const auto key = Unhex(c.key);
    aes_encrypt_ctx enc;
    aes_decrypt_ctx dec;
    ASSERT_TRUE(_qrn_aes_set_encrypt_key(key.data(), static_cast<unsigned>(key.size()), enc));
    ASSERT_TRUE(_qrn_aes_set_decrypt_key(key.data(), static_cast<unsigned>(key.size()), dec));
    std::uint8_t out[16], back[16];
    _qrn_aes_encrypt_block(plain.data(), out, enc);
    EXPECT_EQ(Hex(out, 16), c.cipher);
    _qrn_aes_decrypt_block(out, back, dec);
    EXPECT_EQ(Hex(back, 16), Hex(plain.data(), 16));
  }
  aes_decrypt_ctx bad;
  EXPECT_FALSE(_qrn_aes_set_decrypt_key(plain.data(), 15, bad));
}

// A ZIP of one stored AE-2 entry around our ciphertext, as 7-Zip should read it.
std::string AesZip(const std::string& name, const std::string& plain, const std::string& packed, std::uint8_t strength) {
  // ZIP numbers are stored low byte first: 0x9901 is appended as 01 99.
  auto u16 = [](std::string& s, unsigned v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8 & 0xFF); };
  auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  std::string extra;
  // The AES extra field declares seven bytes after its id and size: version 2, the two letters,
  // one strength byte and the two-byte real method.
  u16(extra, 0x9901), u16(extra, 7), u16(extra, 2);
  extra += "AE";
  extra += static_cast<char>(strength);
  u16(extra, 0);  // the data are stored
  std::string zip;
  u32(zip, 0x04034b50), u16(zip, 51), u16(zip, 1), u16(zip, 99), u16(zip, 0), u16(zip, 0x5921);
  // The CRC is zero, as AE-2 leaves integrity to the authentication code. The packed size counts
  // salt, verifier and code along with the data.
  u32(zip, 0), u32(zip, static_cast<std::uint32_t>(packed.size())), u32(zip, static_cast<std::uint32_t>(plain.size()));
  u16(zip, static_cast<unsigned>(name.size())), u16(zip, static_cast<unsigned>(extra.size()));
  zip += name + extra + packed;
  const auto central_at = static_cast<std::uint32_t>(zip.size());
  std::string central;
  u32(central, 0x02014b50), u16(central, 0x033F), u16(central, 51), u16(central, 1), u16(central, 99), u16(central, 0);
  u16(central, 0x5921), u32(central, 0), u32(central, static_cast<std::uint32_t>(packed.size()));
  u32(central, static_cast<std::uint32_t>(plain.size())), u16(central, static_cast<unsigned>(name.size()));
  u16(central, static_cast<unsigned>(extra.size())), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0);
  u32(central, 0);
  central += name + extra;
  zip += central;
  u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1);
  u32(zip, static_cast<std::uint32_t>(central.size())), u32(zip, central_at), u16(zip, 0);
  return zip;
}

TEST(AesEncrypt, SevenZipReadsOurEntries) {
  KAVELIN_REQUIRE_TOOL("7z");
  test::TempDir dir;
  // 70045 bytes end 13 bytes into a 16-byte block, so 7z also has to agree on how a partial last
  // block is handled.
  const std::string plain = "The quick brown fox jumps over the lazy dog.\n" + std::string(70000, 'z');
  for (const std::uint8_t strength : {1, 2, 3}) {
    const auto zip = dir / ("aes" + std::to_string(strength) + ".zip");
    test::WriteFile(zip, AesZip("fox.txt", plain, Encrypt(plain, "p@ss word", strength), strength));
    const auto ok = test::RunTool({"7z", "x", "-y", "-pp@ss word", "-o" + (dir / std::to_string(strength)).string(),
                                   zip.string()});
    EXPECT_EQ(ok.exit_code, 0) << ok.output;
    EXPECT_EQ(test::ReadFile(dir / std::to_string(strength) / "fox.txt"), plain);
    const auto bad = test::RunTool({"7z", "t", "-pwrong", zip.string()});
    EXPECT_NE(bad.exit_code, 0) << bad.output;
  }
}

}  // namespace
}  // namespace kavelin::archive

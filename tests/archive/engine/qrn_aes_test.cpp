/*
 * Checks the AES layer from the bottom up: SHA-1, HMAC, key derivation and the block cipher
 * against published vectors, then whole ZIP entries made by 7z. LoadEntry finds an entry in a
 * fixture and Decipher takes it through TqrnAES as a caller would: position the stream at the
 * salt, init with the password, decipher the data piece by piece, then end, which compares the
 * code that follows the data. The order matters because the stream position left by each step is
 * where the next one reads. The altered and truncated cases reuse Decipher with the offsets of the
 * intact archive.
 */
#include "archive/engine/qrn_aes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_streams.h"
#include "tests/archive/engine/zip_fixture.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string Sha1Hex(const std::string& data) {
  sha1_ctx c;
  sha1_begin(c);
  sha1_hash(data.data(), data.size(), c);
  std::uint8_t h[20];
  sha1_end(h, c);
  return ToHex(h, 20);
}

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million 'a', fed in pieces that do not line up with the blocks.
  sha1_ctx c;
  sha1_begin(c);
  // 997 is 15 blocks of 64 and 37 bytes over, so the pieces keep ending at different places inside
  // a block. After 1003 of them 9 bytes are left for the last call.
  const std::string piece(997, 'a');
  std::size_t left = 1000000;
  while (left > 0) {
    const std::size_t n = std::min(left, piece.size());
    sha1_hash(piece.data(), n, c);
    left -= n;
  }
  std::uint8_t h[20];
  sha1_end(h, c);
  EXPECT_EQ(ToHex(h, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<std::uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<std::uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    hmac_ctx h;
    hmac_sha1_begin(h);
    // The key in two pieces, the second crossing the block size for the long keys.
    EXPECT_EQ(hmac_sha1_key(c.key.data(), 3, h), 0);
    EXPECT_EQ(hmac_sha1_key(c.key.data() + 3, c.key.size() - 3, h), 0);
    hmac_sha1_data(c.data.data(), 5, h);
    EXPECT_EQ(hmac_sha1_key("late", 4, h), -1);  // no key bytes once data came
    hmac_sha1_data(c.data.data() + 5, c.data.size() - 5, h);
    std::uint8_t mac[20];
    hmac_sha1_end(mac, 20, h);
    EXPECT_EQ(ToHex(mac, 20), c.mac);
  }
}

TEST(Pbkdf2, Rfc6070Vectors) {
  // Lengths are passed separately because one password and its salt contain a zero byte. The
  // 25-byte key needs a second 20-byte SHA-1 output, of which five bytes are used; the 16-byte key
  // takes part of one.
  struct Case {
    std::string pwd, salt;
    unsigned iter;
    std::size_t len;
    const char* key;
  } cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> key(c.len);
    derive_key(reinterpret_cast<const std::uint8_t*>(c.pwd.data()), c.pwd.size(),
               reinterpret_cast<const std::uint8_t*>(c.salt.data()), c.salt.size(), c.iter, key.data(), key.size());
    EXPECT_EQ(ToHex(key.data(), key.size()), c.key);
  }
}

TEST(Aes, Fips197Vectors) {
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const auto key = Hex(c.key);
    // The same key length is accepted in bytes or in bits, 16 or 128 for the shortest. A length
    // that fits neither scale is refused: 15, or 64, which would be a bit count of only 8 bytes.
    for (unsigned length : {static_cast<unsigned>(key.size()), static_cast<unsigned>(key.size() * 8)}) {
      aes_encrypt_ctx cx;
      ASSERT_TRUE(_qrn_aes_set_encrypt_key(key.data(), length, cx));
      std::uint8_t out[16];
      _qrn_aes_encrypt_block(plain.data(), out, cx);
      EXPECT_EQ(ToHex(out, 16), c.cipher);
    }
  }
  aes_encrypt_ctx cx;
  EXPECT_FALSE(_qrn_aes_set_encrypt_key(plain.data(), 15, cx));
  EXPECT_FALSE(_qrn_aes_set_encrypt_key(plain.data(), 64, cx));
}

// ----- entries made by 7z -----------------------------------------------------------------------

struct AesEntry {
  std::string zip;
  test::FixtureEntry entry;
};

// When no entry has the name, entry keeps its defaults; with duplicates the last one wins.
// data_offset points at the salt, not at the first enciphered byte.
AesEntry LoadEntry(const char* fixture, const char* name) {
  AesEntry e;
  e.zip = kavelin::test::ReadFile(kavelin::test::Fixture(std::string("archive/") + fixture));
  for (const auto& x : test::LocalEntries(e.zip))
    if (x.name == name) e.entry = x;
  return e;
}

// A memory stream over a copy of the archive bytes.
struct ArchiveStream {
  explicit ArchiveStream(const std::string& bytes) {
    // The position is left at the end, so users set it to the salt before init.
    stream.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  TMemoryStream32 stream;
};


// Deciphers the entry the way an extractor does: check the password, then pass the data through
// in the caller's pieces, then check the authentication code.
struct Outcome {
  bool verified = false, authentic = false;
  std::string data;
};

// The offsets come from e while the bytes come from archive_bytes, which lets a caller pass a
// damaged copy of the same archive.
Outcome Decipher(const AesEntry& e, std::string_view password, const std::string& archive_bytes) {
  ArchiveStream in(archive_bytes);
  in.stream.SetPosition(static_cast<std::int64_t>(e.entry.data_offset));
  TqrnAES aes(&in.stream, nullptr);
  Outcome o;
  std::uint8_t bytes_read = 0;
  o.verified = aes.qrnDecryptInit(password, static_cast<std::uint16_t>(e.entry.aes_strength), bytes_read);
  if (!o.verified) return o;
  // The count already includes the ten code bytes although the stream stands just after the
  // verifier. Strength 1 gives 8 + 2 + 10 = 20, which taken from the packed size leaves the data.
  EXPECT_EQ(bytes_read, SALT_LENGTH(e.entry.aes_strength) + 2 + 10);
  const std::size_t data_len = e.entry.packed - bytes_read;
  o.data.resize(data_len);
  std::size_t done = 0;
  // 1 and 15 complete one cipher block and 17 runs one byte into the third, so the key stream has
  // to continue in mid-block. An entry without data makes every n zero; one above 101033 bytes
  // would not be consumed whole and its code would be read from the wrong place.
  for (std::size_t piece : {1u, 15u, 17u, 1000u, 100000u}) {
    const std::size_t n = std::min(piece, data_len - done);
    in.stream.ReadBuffer(o.data.data() + done, static_cast<std::int32_t>(n));
    aes.qrnDecryptBuf(o.data.data() + done, static_cast<std::uint32_t>(n));
    done += n;
  }
  o.authentic = aes.qrnDecryptEnd();
  return o;
}

TEST(ZipAes, SevenZipEntriesDecipherWithTheRightPassword) {
  const std::string plain = kavelin::test::ReadFile(kavelin::test::Fixture("archive/plain.txt"));
  struct Case {
    const char* fixture;
    const char* name;
    int strength;
  } cases[] = {
      {"aes128_stored.zip", "plain.txt", 1},
      {"aes256_stored.zip", "plain.txt", 3},
      {"aes256_deflate.zip", "plain.txt", 3},
      {"aes128_stored.zip", "empty.txt", 1},  // no data: the code is the HMAC of nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + "/" + c.name);
    const AesEntry e = LoadEntry(c.fixture, c.name);
    ASSERT_EQ(e.entry.method, 99);
    ASSERT_EQ(e.entry.aes_strength, c.strength);
    Outcome o = Decipher(e, "Secret123", e.zip);
    ASSERT_TRUE(o.verified);
    EXPECT_TRUE(o.authentic);
    const std::string want = std::string(c.name) == "empty.txt" ? std::string() : plain;
    // aes_method is the compression used beneath the cipher; 8 means the deciphered bytes are
    // still deflated and have to be inflated before the comparison.
    EXPECT_EQ(e.entry.aes_method == 8 ? test::InflateRaw(o.data, want.size()) : o.data, want);
  }
}

TEST(ZipAes, WrongPasswordRewindsToTheSaltForTheNextCandidate) {
  const AesEntry e = LoadEntry("aes256_stored.zip", "plain.txt");
  ArchiveStream in(e.zip);
  const auto salt_at = static_cast<std::int64_t>(e.entry.data_offset);
  in.stream.SetPosition(salt_at);
  TqrnAES aes(&in.stream, nullptr);
  std::uint8_t bytes_read = 0;
  // Differs from the right password by the case of one letter. The position must return to the
  // salt, or the next candidate would read its salt from the wrong bytes.
  EXPECT_FALSE(aes.qrnDecryptInit("secret123", 3, bytes_read));
  EXPECT_EQ(in.stream.GetPosition(), salt_at);
  EXPECT_FALSE(aes.qrnDecryptInit(std::string(129, 'S'), 3, bytes_read));  // too long: never verifies
  EXPECT_EQ(in.stream.GetPosition(), salt_at);
  EXPECT_FALSE(aes.qrnDecryptInit("", 3, bytes_read));
  EXPECT_EQ(bytes_read, 0);
  EXPECT_FALSE(aes.qrnDecryptInit("Secret123", 0, bytes_read));  // strength 0 does not exist
  EXPECT_EQ(in.stream.GetPosition(), salt_at);
  // The same object accepts the right password after four refusals, so a failed init leaves
  // nothing behind that spoils the next. The position is then past 16 salt and 2 verifier bytes,
  // at the data.
  ASSERT_TRUE(aes.qrnDecryptInit("Secret123", 3, bytes_read));
  EXPECT_EQ(in.stream.GetPosition(), salt_at + 16 + 2);
}

TEST(ZipAes, AlteredOrTruncatedDataFailsAuthentication) {
  const AesEntry e = LoadEntry("aes128_stored.zip", "plain.txt");
  const std::size_t mac_at = e.entry.data_offset + e.entry.packed - 10;
  {  // the last byte of the stored code differs
    std::string bytes = e.zip;
    bytes[mac_at + 9] ^= 1;
    Outcome o = Decipher(e, "Secret123", bytes);
    ASSERT_TRUE(o.verified);
    EXPECT_FALSE(o.authentic);
  }
  {  // one data byte differs: the data still deciphers, but the code does not match
    std::string bytes = e.zip;
    // 8 salt bytes and 2 verifier bytes precede the data, so this is data byte 100 and the
    // password check is unaffected.
    bytes[e.entry.data_offset + 8 + 2 + 100] ^= 0x40;
    Outcome o = Decipher(e, "Secret123", bytes);
    ASSERT_TRUE(o.verified);
    EXPECT_FALSE(o.authentic);
  }
  {  // the archive ends inside the code
    // Four of the ten code bytes remain, too few for a match.
    Outcome o = Decipher(e, "Secret123", e.zip.substr(0, mac_at + 4));
    ASSERT_TRUE(o.verified);
    EXPECT_FALSE(o.authentic);
  }
}

TEST(ZipAes, StreamRoutineAndContextRoutine) {
  const std::string plain = kavelin::test::ReadFile(kavelin::test::Fixture("archive/plain.txt"));
  const AesEntry e = LoadEntry("aes128_stored.zip", "plain.txt");
  ArchiveStream in(e.zip);
  in.stream.SetPosition(static_cast<std::int64_t>(e.entry.data_offset));
  TMemoryStream32 out;
  EngineContext ctx;
  ctx.AES = std::make_unique<TqrnAES>(&in.stream, &out);
  std::uint8_t bytes_read = 0;
  ASSERT_TRUE(ctx.AES->qrnDecryptInit("Secret123", 1, bytes_read));
  // The first block through the context's routine, the rest through the stream routine.
  std::string first(16, '\0');
  in.stream.ReadBuffer(first.data(), 16);
  // Deciphers in place and writes nothing to out, which is why out later holds the text from byte
  // 16 on. Both routines share one cipher state and one authentication, so the final check covers
  // the first block as well.
  qrnDecryptBuf(ctx, first.data(), 16);
  EXPECT_EQ(first, plain.substr(0, 16));
  EXPECT_EQ(ctx.AES->qrnDecryptStream(static_cast<std::int64_t>(plain.size()) - 16),
            static_cast<std::int64_t>(plain.size()) - 16);
  EXPECT_EQ(std::string(static_cast<char*>(out.Memory()), out.Size()), plain.substr(16));
  EXPECT_TRUE(ctx.AES->qrnDecryptEnd());
}

TEST(ZipAes, EncryptThenDecryptRoundTrip) {
  // Both contexts need the same salt to derive the same keys. Mode 1 uses the first 8 bytes, mode
  // 2 the first 12 and mode 3 the full 16.
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string pw = "pw";
  for (unsigned mode : {1u, 2u, 3u}) {
    fcrypt_ctx enc, dec;
    std::uint8_t v1[2], v2[2];
    ASSERT_EQ(fcrypt_init(mode, reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size(), salt, v1, enc), 0);
    ASSERT_EQ(fcrypt_init(mode, reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size(), salt, v2, dec), 0);
    EXPECT_EQ(v1[0], v2[0]);
    std::string data(1000, 'z');
    fcrypt_encrypt(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), enc);
    EXPECT_NE(data, std::string(1000, 'z'));
    fcrypt_decrypt(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), dec);
    EXPECT_EQ(data, std::string(1000, 'z'));
    std::uint8_t m1[10], m2[10];
    EXPECT_EQ(fcrypt_end(m1, enc), 10);
    fcrypt_end(m2, dec);
    // Equal codes mean both directions authenticate the same bytes, the ciphertext: one takes them
    // after enciphering, the other before deciphering.
    EXPECT_EQ(ToHex(m1, 10), ToHex(m2, 10));
  }
  fcrypt_ctx cx;
  std::uint8_t v[2];
  const std::string long_pw(129, 'x');
  EXPECT_EQ(fcrypt_init(3, reinterpret_cast<const std::uint8_t*>(long_pw.data()), 129, salt, v, cx), PASSWORD_TOO_LONG);
}

}  // namespace
}  // namespace kavelin::archive

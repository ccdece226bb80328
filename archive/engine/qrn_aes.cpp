/*
 * Builds password-based file encryption in layers: SHA-1 feeds HMAC, HMAC feeds the key
 * derivation, and the AES block cipher turns a counter into keystream. fcrypt_init splits the
 * derived bytes into a cipher key, an authentication key and a password verifier. After that all
 * data pass through one fcrypt_ctx, which carries the counter, the keystream position and the
 * running code from call to call, so pieces must arrive in order. TqrnAES drives this for one
 * entry on its streams: a successful init, then the data, then the end call that deals with the
 * authentication code. The inverse block cipher at the bottom stands apart, because counter mode
 * deciphers with the forward cipher.
 */
#include "archive/engine/qrn_aes.h"

#include <algorithm>
#include <cstring>

#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {
namespace {

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

// ----- SHA-1 (FIPS 180-1) ---------------------------------------------------------------------

void sha1_begin(sha1_ctx& ctx) {
  ctx.count[0] = ctx.count[1] = 0;
  ctx.hash[0] = 0x67452301;
  ctx.hash[1] = 0xEFCDAB89;
  ctx.hash[2] = 0x98BADCFE;
  ctx.hash[3] = 0x10325476;
  ctx.hash[4] = 0xC3D2E1F0;
}

// Mixes wbuf into the five chaining words and leaves the byte count alone, so sha1_hash and
// sha1_end must fill the whole block first. The sums rely on unsigned 32-bit wrap-around.
void sha1_compile(sha1_ctx& ctx) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(ctx.wbuf + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = ctx.hash[0], b = ctx.hash[1], c = ctx.hash[2], d = ctx.hash[3], e = ctx.hash[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  ctx.hash[0] += a;
  ctx.hash[1] += b;
  ctx.hash[2] += c;
  ctx.hash[3] += d;
  ctx.hash[4] += e;
}

// Collects input in wbuf and compresses each time 64 bytes are there; the fill level isn't stored
// but taken from the byte count modulo 64. With 60 bytes counted and 10 more coming, 4 complete
// the block and 6 start the next one.
void sha1_hash(const void* data, std::size_t len, sha1_ctx& ctx) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t pos = ctx.count[0] & (SHA1_BLOCK_SIZE - 1);
  const std::uint64_t total = ((std::uint64_t(ctx.count[1]) << 32) | ctx.count[0]) + len;
  ctx.count[0] = static_cast<std::uint32_t>(total);
  ctx.count[1] = static_cast<std::uint32_t>(total >> 32);
  while (len > 0) {
    const std::size_t n = std::min(len, SHA1_BLOCK_SIZE - pos);
    std::memcpy(ctx.wbuf + pos, p, n);
    p += n;
    len -= n;
    pos += n;
    if (pos == SHA1_BLOCK_SIZE) {
      sha1_compile(ctx);
      pos = 0;
    }
  }
}

// Pads with 0x80, zeros and the length in bits as a big-endian 64-bit number. The context is used
// up afterwards and needs sha1_begin before it can hash again.
void sha1_end(std::uint8_t hval[SHA1_DIGEST_SIZE], sha1_ctx& ctx) {
  const std::uint64_t bits = ((std::uint64_t(ctx.count[1]) << 32) | ctx.count[0]) << 3;
  std::size_t pos = ctx.count[0] & (SHA1_BLOCK_SIZE - 1);
  ctx.wbuf[pos++] = 0x80;
  // The length needs the last 8 bytes of a block. A 55-byte tail plus 0x80 ends at 56 and just
  // fits; a 56-byte tail ends at 57, so this block is zero-filled and compressed and the length
  // goes into another.
  if (pos > SHA1_BLOCK_SIZE - 8) {
    std::memset(ctx.wbuf + pos, 0, SHA1_BLOCK_SIZE - pos);
    sha1_compile(ctx);
    pos = 0;
  }
  std::memset(ctx.wbuf + pos, 0, SHA1_BLOCK_SIZE - 8 - pos);
  StoreBe32(ctx.wbuf + 56, static_cast<std::uint32_t>(bits >> 32));
  StoreBe32(ctx.wbuf + 60, static_cast<std::uint32_t>(bits));
  sha1_compile(ctx);
  for (int i = 0; i < 5; ++i) StoreBe32(hval + 4 * i, ctx.hash[i]);
}

// ----- HMAC-SHA1 (RFC 2104) -------------------------------------------------------------------

void hmac_sha1_begin(hmac_ctx& cx) {
  std::memset(cx.key, 0, sizeof cx.key);
  cx.klen = 0;
  sha1_begin(cx.ctx);
}

// The key may come in several pieces. While klen is at most 64 the bytes sit in cx.key; beyond
// that they live only in the running hash, and klen serves to show that the hash has to be
// finished.
int hmac_sha1_key(const void* key, std::size_t key_len, hmac_ctx& cx) {
  if (cx.klen == HMAC_IN_DATA) return -1;
  const auto* k = static_cast<const std::uint8_t*>(key);
  if (cx.klen + key_len > SHA1_BLOCK_SIZE) {
    // Too long for one block: the key becomes its hash (the part gathered so far included).
    if (cx.klen <= SHA1_BLOCK_SIZE) {
      // Runs once, when the limit is first passed: with 40 bytes gathered and 30 arriving, the 40
      // are hashed here and the 30 below. Later pieces find klen above 64 and just continue the
      // hash.
      sha1_begin(cx.ctx);
      sha1_hash(cx.key, cx.klen, cx.ctx);
    }
    sha1_hash(k, key_len, cx.ctx);
  } else {
    std::memcpy(cx.key + cx.klen, k, key_len);
  }
  cx.klen += static_cast<std::uint32_t>(key_len);
  return 0;
}

// The first call fixes the key: a long one is replaced by its 20-byte digest, the rest is
// zero-filled, and the inner pad goes in as the first hashed block. A call with no data does just
// that, which derive_key and hmac_sha1_end make use of.
void hmac_sha1_data(const void* data, std::size_t data_len, hmac_ctx& cx) {
  if (cx.klen != HMAC_IN_DATA) {
    if (cx.klen > SHA1_BLOCK_SIZE) {
      sha1_end(cx.key, cx.ctx);
      cx.klen = SHA1_DIGEST_SIZE;
    }
    std::memset(cx.key + cx.klen, 0, SHA1_BLOCK_SIZE - cx.klen);
    for (auto& b : cx.key) b ^= 0x36;
    sha1_begin(cx.ctx);
    sha1_hash(cx.key, SHA1_BLOCK_SIZE, cx.ctx);
    cx.klen = HMAC_IN_DATA;
  }
  if (data_len != 0) sha1_hash(data, data_len, cx.ctx);
}

// Hashes the outer pad followed by the inner digest. cx.key is left holding the outer pad and klen
// still says the key is fixed, so the context needs hmac_sha1_begin before another use.
void hmac_sha1_end(std::uint8_t* mac, std::size_t mac_len, hmac_ctx& cx) {
  if (cx.klen != HMAC_IN_DATA) hmac_sha1_data(nullptr, 0, cx);
  std::uint8_t inner[SHA1_DIGEST_SIZE];
  sha1_end(inner, cx.ctx);
  // The key bytes already carry 0x36, so XOR with 0x36 ^ 0x5C = 0x6A cancels it and leaves key ^
  // 0x5C, with no need for a second copy of the key.
  for (auto& b : cx.key) b ^= 0x36 ^ 0x5C;  // the inner pad becomes the outer pad
  sha1_begin(cx.ctx);
  sha1_hash(cx.key, SHA1_BLOCK_SIZE, cx.ctx);
  sha1_hash(inner, SHA1_DIGEST_SIZE, cx.ctx);
  std::uint8_t outer[SHA1_DIGEST_SIZE];
  sha1_end(outer, cx.ctx);
  std::memcpy(mac, outer, std::min(mac_len, SHA1_DIGEST_SIZE));
}

// ----- PBKDF2 (RFC 2898) ----------------------------------------------------------------------

void derive_key(const std::uint8_t* pwd, std::size_t pwd_len, const std::uint8_t* salt, std::size_t salt_len,
                unsigned iter, std::uint8_t* key, std::size_t key_len) {
  // The password-keyed state is set up once and copied for every HMAC of the derivation.
  hmac_ctx keyed;
  hmac_sha1_begin(keyed);
  hmac_sha1_key(pwd, pwd_len, keyed);
  // Absorbs the inner pad now, so each copy of this state starts one compression further on and
  // the password isn't processed again.
  hmac_sha1_data(nullptr, 0, keyed);

  std::uint32_t block = 0;
  // Each turn yields up to 20 bytes, and the last may be cut short: 66 bytes take four turns
  // giving 20, 20, 20 and 6. A turn costs iter HMACs, so the time grows with the key length as
  // well as with iter.
  for (std::size_t done = 0; done < key_len; done += SHA1_DIGEST_SIZE) {
    std::uint8_t index[4];
    // Block numbers start at 1 and are hashed big-endian after the salt, which makes each 20-byte
    // block different.
    StoreBe32(index, ++block);
    hmac_ctx c = keyed;
    hmac_sha1_data(salt, salt_len, c);
    hmac_sha1_data(index, 4, c);
    std::uint8_t u[SHA1_DIGEST_SIZE], t[SHA1_DIGEST_SIZE];
    hmac_sha1_end(u, SHA1_DIGEST_SIZE, c);
    std::memcpy(t, u, sizeof t);
    // The first HMAC was done above, so iter - 1 remain. Each one hashes the previous result u,
    // while t gathers the XOR of them all.
    for (unsigned i = 1; i < iter; ++i) {
      c = keyed;
      hmac_sha1_data(u, SHA1_DIGEST_SIZE, c);
      hmac_sha1_end(u, SHA1_DIGEST_SIZE, c);
      for (std::size_t j = 0; j < SHA1_DIGEST_SIZE; ++j) t[j] ^= u[j];
    }
    std::memcpy(key + done, t, std::min(SHA1_DIGEST_SIZE, key_len - done));
  }
}

// ----- AES (FIPS-197), encryption only ---------------------------------------------------------

namespace {

// Multiplies by 2 in the AES field: a bit shifted out at the top is folded back as 0x1B, so 0x80
// becomes 0x1B.
constexpr std::uint8_t XTime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// The S-box from the multiplicative inverse in GF(2^8) and the affine map.
constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> s{};
  std::uint8_t p = 1, q = 1;
  do {
    p = static_cast<std::uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));  // p *= 3
    q ^= static_cast<std::uint8_t>(q << 1);                                   // q /= 3
    q ^= static_cast<std::uint8_t>(q << 2);
    q ^= static_cast<std::uint8_t>(q << 4);
    if (q & 0x80) q ^= 0x09;
    const auto r = [](std::uint8_t x, int n) { return static_cast<std::uint8_t>((x << n) | (x >> (8 - n))); };
    s[p] = static_cast<std::uint8_t>(q ^ r(q, 1) ^ r(q, 2) ^ r(q, 3) ^ r(q, 4) ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and the loop never reaches it, so its entry is set by hand to the affine
  // constant.
  s[0] = 0x63;
  return s;
}
constexpr auto kSbox = MakeSbox();

// Round tables: column (2s, s, s, 3s) and its rotations.
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t s = kSbox[i];
    const std::uint8_t s2 = XTime(s);
    const std::uint8_t s3 = static_cast<std::uint8_t>(s2 ^ s);
    const std::uint32_t w = (std::uint32_t(s2) << 24) | (std::uint32_t(s) << 16) | (std::uint32_t(s) << 8) | s3;
    t[0][i] = w;
    t[1][i] = Rotr(w, 8);
    t[2][i] = Rotr(w, 16);
    t[3][i] = Rotr(w, 24);
  }
  return t;
}
constexpr auto kTe = MakeTe();

std::uint32_t SubWord(std::uint32_t w) {
  return (std::uint32_t(kSbox[w >> 24]) << 24) | (std::uint32_t(kSbox[(w >> 16) & 0xFF]) << 16) |
         (std::uint32_t(kSbox[(w >> 8) & 0xFF]) << 8) | kSbox[w & 0xFF];
}

}  // namespace

bool _qrn_aes_set_encrypt_key(const std::uint8_t* key, unsigned length, aes_encrypt_ctx& cx) {
  // The accepted bit counts and byte counts don't overlap, so the unit is clear from the number
  // itself.
  if (length == 128 || length == 192 || length == 256) length /= 8;
  if ((length != 16 && length != 24 && length != 32) || key == nullptr) {
    cx.rounds = 0;
    return false;
  }
  const unsigned nk = length / 4;
  cx.rounds = static_cast<int>(nk) + 6;
  // One four-word key per round plus one for the initial whitening: 44 words for 16-byte keys, 52
  // for 24 and 60 for 32, which fills ks exactly.
  const unsigned total = 4 * (static_cast<unsigned>(cx.rounds) + 1);
  for (unsigned i = 0; i < nk; ++i) cx.ks[i] = LoadBe32(key + 4 * i);
  std::uint32_t rcon = 0x01;
  for (unsigned i = nk; i < total; ++i) {
    std::uint32_t t = cx.ks[i - 1];
    if (i % nk == 0) {
      t = SubWord(Rotl(t, 8)) ^ (rcon << 24);
      rcon = XTime(static_cast<std::uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    cx.ks[i] = cx.ks[i - nk] ^ t;
  }
  return true;
}

// Works on four big-endian column words. The input is read completely before the output is
// written, so both may be the same buffer.
void _qrn_aes_encrypt_block(const std::uint8_t in[AES_BLOCK_SIZE], std::uint8_t out[AES_BLOCK_SIZE],
                            const aes_encrypt_ctx& cx) {
  const std::uint32_t* rk = cx.ks;
  std::uint32_t s0 = LoadBe32(in) ^ rk[0], s1 = LoadBe32(in + 4) ^ rk[1];
  std::uint32_t s2 = LoadBe32(in + 8) ^ rk[2], s3 = LoadBe32(in + 12) ^ rk[3];
  const auto& T0 = kTe[0];
  const auto& T1 = kTe[1];
  const auto& T2 = kTe[2];
  const auto& T3 = kTe[3];
  for (int r = 1; r < cx.rounds; ++r) {
    rk += 4;
    // Taking each byte from the next column along performs the row shift, and the tables do the
    // rest of the round. All four results need the old state, so s0 to s3 are replaced only after
    // t3.
    const std::uint32_t t0 = T0[s0 >> 24] ^ T1[(s1 >> 16) & 0xFF] ^ T2[(s2 >> 8) & 0xFF] ^ T3[s3 & 0xFF] ^ rk[0];
    const std::uint32_t t1 = T0[s1 >> 24] ^ T1[(s2 >> 16) & 0xFF] ^ T2[(s3 >> 8) & 0xFF] ^ T3[s0 & 0xFF] ^ rk[1];
    const std::uint32_t t2 = T0[s2 >> 24] ^ T1[(s3 >> 16) & 0xFF] ^ T2[(s0 >> 8) & 0xFF] ^ T3[s1 & 0xFF] ^ rk[2];
    const std::uint32_t t3 = T0[s3 >> 24] ^ T1[(s0 >> 16) & 0xFF] ^ T2[(s1 >> 8) & 0xFF] ^ T3[s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The final round has no column mixing, so it uses the plain S-box instead of the round tables.
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t(kSbox[a >> 24]) << 24) | (std::uint32_t(kSbox[(b >> 16) & 0xFF]) << 16) |
            (std::uint32_t(kSbox[(c >> 8) & 0xFF]) << 8) | kSbox[d & 0xFF]) ^
           k;
  };
  StoreBe32(out, last(s0, s1, s2, s3, rk[0]));
  StoreBe32(out + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBe32(out + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBe32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// ----- the file-encryption layer --------------------------------------------------------------

int fcrypt_init(unsigned mode, const std::uint8_t* pwd, std::size_t pwd_len, const std::uint8_t* salt,
                std::uint8_t pwd_ver[PWD_VER_LENGTH], fcrypt_ctx& cx) {
  if (pwd_len > MAX_PWD_LENGTH) return PASSWORD_TOO_LONG;
  if (!IsValidAesMode(mode)) return BAD_MODE;
  const std::size_t key_len = KEY_LENGTH(mode);
  cx.mode = mode;
  cx.pwd_len = static_cast<std::uint32_t>(pwd_len);
  std::uint8_t material[2 * MAX_KEY_LENGTH + PWD_VER_LENGTH];
  derive_key(pwd, pwd_len, salt, SALT_LENGTH(mode), KEYING_ITERATIONS, material, 2 * key_len + PWD_VER_LENGTH);
  std::memset(cx.nonce, 0, sizeof cx.nonce);
  // Marks the keystream block as used up, so the first data byte makes EncryptData step the zero
  // counter and produce a block.
  cx.encr_pos = AES_BLOCK_SIZE;
  _qrn_aes_set_encrypt_key(material, static_cast<unsigned>(key_len), cx.encr_ctx);
  hmac_sha1_begin(cx.auth_ctx);
  hmac_sha1_key(material + key_len, key_len, cx.auth_ctx);
  std::memcpy(pwd_ver, material + 2 * key_len, PWD_VER_LENGTH);
  std::memset(material, 0, sizeof material);
  return 0;
}

namespace {
// The counter block counts up as a little-endian number; its first value used is 1.
void EncryptData(std::uint8_t* data, std::size_t n, fcrypt_ctx& cx) {
  std::uint32_t pos = cx.encr_pos;
  for (std::size_t i = 0; i < n; ++i) {
    if (pos == AES_BLOCK_SIZE) {
      // The condition does the work: a byte that wraps to 0 carries into the next one. After FF 00
      // the counter becomes 00 01.
      for (std::size_t j = 0; j < AES_BLOCK_SIZE && ++cx.nonce[j] == 0; ++j) {
      }
      _qrn_aes_encrypt_block(cx.nonce, cx.encr_bfr, cx.encr_ctx);
      pos = 0;
    }
    data[i] ^= cx.encr_bfr[pos++];
  }
  cx.encr_pos = pos;
}
}  // namespace

void fcrypt_decrypt(std::uint8_t* data, std::size_t data_len, fcrypt_ctx& cx) {
  if (data == nullptr || data_len == 0) return;
  // The code covers the ciphertext, which the in-place deciphering below overwrites, so this must
  // come first.
  hmac_sha1_data(data, data_len, cx.auth_ctx);
  EncryptData(data, data_len, cx);
}

void fcrypt_encrypt(std::uint8_t* data, std::size_t data_len, fcrypt_ctx& cx) {
  if (data == nullptr || data_len == 0) return;
  EncryptData(data, data_len, cx);
  hmac_sha1_data(data, data_len, cx.auth_ctx);
}

int fcrypt_end(std::uint8_t mac[MAC_LENGTH], fcrypt_ctx& cx) {
  hmac_sha1_end(mac, MAC_LENGTH, cx.auth_ctx);
  return static_cast<int>(MAC_LENGTH);
}

// ----- TqrnAES --------------------------------------------------------------------------------

TqrnAES::TqrnAES(TStream32* input, TStream32* output) : fInput(input), fOutput(output) {}

bool TqrnAES::qrnDecryptInit(std::string_view password, std::uint16_t mode, std::uint8_t& bytes_read) {
  // Clamped, not just cast: a 65,540-byte password would otherwise wrap to length 4 and be tried
  // as a short one. At 65,535 it is still over the limit and fcrypt_init refuses it.
  const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(password.size(), 0xFFFF));
  return qrnDecryptInit(reinterpret_cast<const std::uint8_t*>(password.data()), len, mode, bytes_read);
}

bool TqrnAES::qrnDecryptInit(const std::uint8_t* password, std::uint16_t length, std::uint16_t mode,
                             std::uint8_t& bytes_read) {
  bytes_read = 0;
  fInitialized = false;
  if (password == nullptr || length == 0 || fInput == nullptr || !IsValidAesMode(mode)) return false;
  fMode = mode;
  fPwdLen = length;
  fCtx = fcrypt_ctx{};
  fSalt.fill(0);
  fStored.fill(0);
  fComputed.fill(0);

  const std::int64_t start = fInput->GetPosition();
  const auto salt_len = static_cast<std::int32_t>(SALT_LENGTH(mode));
  const std::int32_t got_salt = fInput->Read(fSalt.data(), salt_len);
  bytes_read = static_cast<std::uint8_t>(bytes_read + std::max(got_salt, 0));
  const int init = got_salt == salt_len ? fcrypt_init(mode, password, length, fSalt.data(), fComputed.data(), fCtx)
                                        : -1;
  const std::int32_t got_ver = got_salt == salt_len ? fInput->Read(fStored.data(), PWD_VER_LENGTH) : 0;
  bytes_read = static_cast<std::uint8_t>(bytes_read + std::max(got_ver, 0));
  // Two bytes are a quick filter: about one wrong password in 65,536 passes, and only the
  // authentication code checked in qrnDecryptEnd shows it up.
  if (init == 0 && got_ver == static_cast<std::int32_t>(PWD_VER_LENGTH) && fStored[0] == fComputed[0] &&
      fStored[1] == fComputed[1]) {
    // The code is counted although it hasn't been read, so the packed size less bytes_read is the
    // length of the data. For strength 3 that is 16 + 2 + 10 = 28.
    bytes_read = static_cast<std::uint8_t>(bytes_read + MAC_LENGTH);
    fInitialized = true;
    return true;
  }
  fInput->Seek(start, soBeginning);
  return false;
}

void TqrnAES::qrnDecryptBuf(void* buffer, std::uint32_t count) {
  if (!fInitialized) return;
  fcrypt_decrypt(static_cast<std::uint8_t*>(buffer), count, fCtx);
}

// Call it once, after exactly the entry's data have been read, since the stored code is taken from
// the input's current position. The object then counts as uninitialized, whatever the result.
bool TqrnAES::qrnDecryptEnd() {
  if (!fInitialized || fInput == nullptr) return false;
  fcrypt_end(fComputed.data(), fCtx);
  const std::int32_t got = fInput->Read(fStored.data(), MAC_LENGTH);
  std::uint8_t diff = 0;
  // Gathers the differences over all ten bytes, so the time taken doesn't reveal where the first
  // mismatch is. A short read is caught separately through got.
  for (std::size_t i = 0; i < MAC_LENGTH; ++i) diff |= fStored[i] ^ fComputed[i];
  fInitialized = false;
  fSalt.fill(0);
  fStored.fill(0);
  fComputed.fill(0);
  return got == static_cast<std::int32_t>(MAC_LENGTH) && diff == 0;
}

std::int64_t TqrnAES::qrnDecryptStream(std::int64_t count) {
  if (!fInitialized || fInput == nullptr || fOutput == nullptr) return 0;
  return CipherStream(count, false);
}

std::int64_t TqrnAES::CipherStream(std::int64_t count, bool encrypt) {
  constexpr std::int32_t kPiece = 32768;
  std::array<std::uint8_t, kPiece> buf;
  std::int64_t written = 0;
  while (count > 0) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(count, kPiece));
    const std::int32_t got = fInput->Read(buf.data(), want);
    if (got <= 0) break;
    if (encrypt)
      qrnEncryptBuf(buf.data(), static_cast<std::uint32_t>(got));
    else
      qrnDecryptBuf(buf.data(), static_cast<std::uint32_t>(got));
    const std::int32_t put = fOutput->Write(buf.data(), got);
    // Bytes of a partial write still count in the result before the loop stops, so callers detect
    // failure by comparing the result with count.
    if (put > 0) written += put;
    if (put != got) break;
    count -= got;
  }
  return written;
}

void qrnDecryptBuf(EngineContext& ctx, void* buffer, std::uint32_t count) {
  if (ctx.AES) ctx.AES->qrnDecryptBuf(buffer, count);
}

}  // namespace kavelin::archive

// ----- AES, decryption direction (FIPS-197's inverse cipher) ----------------------------------

namespace kavelin::archive {
namespace {

constexpr std::array<std::uint8_t, 256> MakeInvSbox() {
  std::array<std::uint8_t, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[kSbox[i]] = static_cast<std::uint8_t>(i);
  return inv;
}
constexpr auto kInvSbox = MakeInvSbox();

// Adds up the doublings of a chosen by the bits of b: for b = 9 (binary 1001) the result is a ^
// 8a.
constexpr std::uint8_t GMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

void InvMixColumn(std::uint8_t* c) {
  const std::uint8_t a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3];
  c[0] = GMul(a0, 14) ^ GMul(a1, 11) ^ GMul(a2, 13) ^ GMul(a3, 9);
  c[1] = GMul(a0, 9) ^ GMul(a1, 14) ^ GMul(a2, 11) ^ GMul(a3, 13);
  c[2] = GMul(a0, 13) ^ GMul(a1, 9) ^ GMul(a2, 14) ^ GMul(a3, 11);
  c[3] = GMul(a0, 11) ^ GMul(a1, 13) ^ GMul(a2, 9) ^ GMul(a3, 14);
}

// Key words hold their first byte on top, so row r of a column is found by shifting right 24 - 8 *
// r.
void AddRoundKey(std::uint8_t* s, const std::uint32_t* rk) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) s[4 * c + r] ^= static_cast<std::uint8_t>(rk[c] >> (24 - 8 * r));
}

}  // namespace

// The schedule is copied in encryption order; _qrn_aes_decrypt_block walks it from the last round
// key back to the first.
bool _qrn_aes_set_decrypt_key(const std::uint8_t* key, unsigned length, aes_decrypt_ctx& cx) {
  aes_encrypt_ctx enc;
  if (!_qrn_aes_set_encrypt_key(key, length, enc)) {
    cx.rounds = 0;
    return false;
  }
  cx.rounds = enc.rounds;
  std::copy(std::begin(enc.ks), std::end(enc.ks), std::begin(cx.ks));
  return true;
}

void _qrn_aes_decrypt_block(const std::uint8_t in[AES_BLOCK_SIZE], std::uint8_t out[AES_BLOCK_SIZE],
                            const aes_decrypt_ctx& cx) {
  std::uint8_t s[16];
  std::memcpy(s, in, 16);
  AddRoundKey(s, cx.ks + 4 * cx.rounds);
  for (int round = cx.rounds - 1; round >= 0; --round) {
    // InvShiftRows: row r moves right by r columns.
    std::uint8_t t[16];
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    for (int i = 0; i < 16; ++i) s[i] = kInvSbox[t[i]];
    AddRoundKey(s, cx.ks + 4 * round);
    // The last encryption round mixed no columns, so the first one undone is followed by mixing,
    // and only the closing step with round key 0 goes without.
    if (round > 0)
      for (int c = 0; c < 4; ++c) InvMixColumn(s + 4 * c);
  }
  std::memcpy(out, s, 16);
}

}  // namespace kavelin::archive

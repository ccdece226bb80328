// ZIP AES (WinZip's AE-1 and AE-2): the building blocks, SHA-1, HMAC-SHA1, PBKDF2 and the AES
// block cipher in the encryption direction, the file-encryption layer in counter mode (fcrypt_*),
// and TqrnAES, which deciphers one entry's data straight from the archive stream.
//
// Entry layout inside the packed data: salt (8, 12 or 16 bytes for strength 1, 2, 3), a 2-byte
// password verifier, the encrypted data, and a 10-byte authentication code (HMAC-SHA1 of the
// encrypted data, truncated).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kavelin::archive {

class TStream32;
class EngineContext;

// ----- SHA-1 ----------------------------------------------------------------------------------
inline constexpr std::size_t SHA1_BLOCK_SIZE = 64;
inline constexpr std::size_t SHA1_DIGEST_SIZE = 20;

struct sha1_ctx {
  std::uint32_t count[2] = {0, 0};  // bytes hashed, low and high word
  std::uint32_t hash[5] = {};
  std::uint8_t wbuf[SHA1_BLOCK_SIZE] = {};
};

void sha1_begin(sha1_ctx& ctx);
void sha1_hash(const void* data, std::size_t len, sha1_ctx& ctx);
void sha1_end(std::uint8_t hval[SHA1_DIGEST_SIZE], sha1_ctx& ctx);
// One compression of the 64-byte block in ctx.wbuf.
void sha1_compile(sha1_ctx& ctx);

// ----- HMAC-SHA1 ------------------------------------------------------------------------------
inline constexpr std::uint32_t HMAC_IN_DATA = 0xFFFFFFFF;

struct hmac_ctx {
  std::uint8_t key[SHA1_BLOCK_SIZE] = {};
  sha1_ctx ctx;
  std::uint32_t klen = 0;  // key bytes so far; HMAC_IN_DATA once data has been added
};

void hmac_sha1_begin(hmac_ctx& cx);
// Adds key bytes; -1 once data has been added (the key is then fixed). A key longer than one
// block is hashed first.
int hmac_sha1_key(const void* key, std::size_t key_len, hmac_ctx& cx);
void hmac_sha1_data(const void* data, std::size_t data_len, hmac_ctx& cx);
// Writes the first `mac_len` bytes (at most 20) of the code.
void hmac_sha1_end(std::uint8_t* mac, std::size_t mac_len, hmac_ctx& cx);

// ----- PBKDF2 with HMAC-SHA1 ------------------------------------------------------------------
void derive_key(const std::uint8_t* pwd, std::size_t pwd_len, const std::uint8_t* salt, std::size_t salt_len,
                unsigned iter, std::uint8_t* key, std::size_t key_len);

// ----- AES, encryption direction --------------------------------------------------------------
inline constexpr std::size_t AES_BLOCK_SIZE = 16;

struct aes_encrypt_ctx {
  std::uint32_t ks[60] = {};  // round keys
  int rounds = 0;             // 10, 12 or 14; 0 before a key is set
};

// Accepts keys of 16, 24 or 32 bytes (or the same given in bits: 128, 192, 256); false otherwise.
bool _qrn_aes_set_encrypt_key(const std::uint8_t* key, unsigned length, aes_encrypt_ctx& cx);
void _qrn_aes_encrypt_block(const std::uint8_t in[AES_BLOCK_SIZE], std::uint8_t out[AES_BLOCK_SIZE],
                            const aes_encrypt_ctx& cx);

// ----- AES, decryption direction (the inverse cipher; ZIP AES needs only the forward one) ------
struct aes_decrypt_ctx {
  std::uint32_t ks[60] = {};  // round keys in the order the inverse cipher uses them
  int rounds = 0;
};

bool _qrn_aes_set_decrypt_key(const std::uint8_t* key, unsigned length, aes_decrypt_ctx& cx);
void _qrn_aes_decrypt_block(const std::uint8_t in[AES_BLOCK_SIZE], std::uint8_t out[AES_BLOCK_SIZE],
                            const aes_decrypt_ctx& cx);

// ----- the file-encryption layer --------------------------------------------------------------
inline constexpr std::size_t MAX_KEY_LENGTH = 32;
inline constexpr std::size_t MAX_SALT_LENGTH = 16;
inline constexpr std::size_t PWD_VER_LENGTH = 2;
inline constexpr std::size_t MAC_LENGTH = 10;
inline constexpr std::size_t MAX_PWD_LENGTH = 128;
inline constexpr unsigned KEYING_ITERATIONS = 1000;
inline constexpr int PASSWORD_TOO_LONG = -100;
inline constexpr int BAD_MODE = -101;

// By the strength (1 = AES-128, 2 = AES-192, 3 = AES-256; the low two bits of the mode count).
constexpr std::size_t KEY_LENGTH(unsigned mode) { return 8 * (mode & 3) + 8; }
constexpr std::size_t SALT_LENGTH(unsigned mode) { return 4 * (mode & 3) + 4; }
constexpr bool IsValidAesMode(unsigned mode) { return (mode & 3) != 0; }

struct fcrypt_ctx {
  std::uint8_t nonce[AES_BLOCK_SIZE] = {};   // the counter block
  std::uint8_t encr_bfr[AES_BLOCK_SIZE] = {};  // the keystream block
  std::uint32_t encr_pos = 0;                // position in the keystream block
  std::uint32_t pwd_len = 0;
  aes_encrypt_ctx encr_ctx;
  hmac_ctx auth_ctx;
  unsigned mode = 0;
};

// Derives the keys from the password and salt and returns the 2-byte verifier. 0, or
// PASSWORD_TOO_LONG for a password over 128 bytes, or BAD_MODE for strength 0 (nothing is done
// then).
int fcrypt_init(unsigned mode, const std::uint8_t* pwd, std::size_t pwd_len, const std::uint8_t* salt,
                std::uint8_t pwd_ver[PWD_VER_LENGTH], fcrypt_ctx& cx);
// Authenticates the ciphertext, then deciphers it in place.
void fcrypt_decrypt(std::uint8_t* data, std::size_t data_len, fcrypt_ctx& cx);
// Enciphers in place, then authenticates the ciphertext.
void fcrypt_encrypt(std::uint8_t* data, std::size_t data_len, fcrypt_ctx& cx);
// The 10-byte authentication code; returns its length.
int fcrypt_end(std::uint8_t mac[MAC_LENGTH], fcrypt_ctx& cx);

// ----- TqrnAES --------------------------------------------------------------------------------
// Deciphers one entry read from `input` (positioned at the salt), or enciphers one entry from
// `input` (the plain data) into `output` (the archive being written). Create a fresh object for
// each entry.
class TqrnAES {
 public:
  TqrnAES(TStream32* input, TStream32* output);
  ~TqrnAES();

  // Reads the salt and the stored verifier and checks the password against them. True when the
  // verifier matches: the input then stands at the first data byte and `bytes_read` counts the
  // salt, the verifier and the authentication code still to come. False for an empty password,
  // a password over 128 bytes, strength 0, a wrong password or a short read; the input is then
  // back where it was, so the next candidate starts from the same place.
  bool qrnDecryptInit(const std::uint8_t* password, std::uint16_t length, std::uint16_t mode,
                      std::uint8_t& bytes_read);
  bool qrnDecryptInit(std::string_view password, std::uint16_t mode, std::uint8_t& bytes_read);
  // Authenticates and deciphers in place, continuing across calls.
  void qrnDecryptBuf(void* buffer, std::uint32_t count);
  // Reads the stored authentication code that follows the data and compares it with the one
  // computed; false when it differs or cannot be read whole.
  bool qrnDecryptEnd();
  // Deciphers `count` bytes from the input to the output in 32 KB pieces; returns the bytes
  // written (fewer when the input ends early or the output fails).
  std::int64_t qrnDecryptStream(std::int64_t count);

  bool Initialized() const { return fInitialized; }
  // Where the data and the authentication code are read from from now on.
  void SetInput(TStream32* input) { fInput = input; }

  // --- enciphering --------------------------------------------------------------------------
  // Draws a salt from a fresh random pool and writes salt and verifier to the output. False,
  // with nothing written, for an empty password, one over 128 bytes, strength 0, or a random
  // source that gives nothing; else whether the writes went through.
  bool qrnEncryptInit(const std::uint8_t* password, std::uint16_t length, std::uint16_t mode);
  bool qrnEncryptInit(std::string_view password, std::uint16_t mode);
  // For writing the same entry again: moves the output back over the salt and verifier just
  // written and writes a new salt and its verifier there.
  bool qrnEncryptReinitialize();
  // Enciphers in place, then authenticates the ciphertext, continuing across calls.
  void qrnEncryptBuf(void* buffer, std::uint32_t count);
  // Enciphers `count` bytes from the input to the output in 32 KB pieces; the bytes written.
  std::int64_t qrnEncryptStream(std::int64_t count);
  // Writes the 10-byte authentication code; whether it was written whole.
  bool qrnEncryptEnd();
  bool Encrypting() const { return fEncrypting; }
  // The random source the salts are drawn from (getrandom by default); tests fix it.
  std::function<std::size_t(std::uint8_t* buf, std::size_t len)> Entropy;

 private:
  bool WriteSaltAndVerifier();
  // Count bytes from the input through the cipher to the output, in 32 KB pieces.
  std::int64_t CipherStream(std::int64_t count, bool encrypt);
  bool fEncrypting = false;
  std::vector<std::uint8_t> fPassword;

  TStream32* fInput;
  TStream32* fOutput;
  std::uint16_t fMode = 0;
  std::uint16_t fPwdLen = 0;
  fcrypt_ctx fCtx;
  std::array<std::uint8_t, MAX_SALT_LENGTH> fSalt{};
  std::array<std::uint8_t, 16> fStored{};
  std::array<std::uint8_t, 16> fComputed{};
  bool fInitialized = false;
};

// The plain routine over the context's current AES object (nothing when there is none).
void qrnDecryptBuf(EngineContext& ctx, void* buffer, std::uint32_t count);
void qrnEncryptBuf(EngineContext& ctx, void* buffer, std::uint32_t count);

}  // namespace kavelin::archive

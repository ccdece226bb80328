// The enciphering half of ZIP AES: salt and verifier before the data, counter-mode encryption
// with an HMAC-SHA1 over the ciphertext, the 10-byte code after it. Salts come from the random
// pool, seeded afresh for each entry.
#include <algorithm>
#include <array>
#include <cstring>

#include "archive/engine/qrn_aes.h"
#include "archive/engine/qrn_aes_prng.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

TqrnAES::~TqrnAES() {
  // Overwrites the password bytes before the vector releases its memory.
  std::fill(fPassword.begin(), fPassword.end(), 0);
  fCtx = fcrypt_ctx{};
}

// Starts the entry's cipher state from scratch: new salt, new keys, counter and authentication
// code back at their start. fMode and fPassword must be set already. A false result may leave part
// of the output written.
bool TqrnAES::WriteSaltAndVerifier() {
  const std::size_t salt_len = SALT_LENGTH(fMode);
  prng_ctx pool;
  const bool drawn = prng_init(Entropy ? Entropy : prng_entropy_fn(SystemEntropy), pool) &&
                     prng_rand(fSalt.data(), salt_len, pool);
  // The pool is closed whether or not the draw succeeded, hence the check only afterwards.
  prng_end(pool);
  if (!drawn) return false;
  fCtx = fcrypt_ctx{};
  std::array<std::uint8_t, PWD_VER_LENGTH> verifier{};
  if (fcrypt_init(fMode, fPassword.data(), fPassword.size(), fSalt.data(), verifier.data(), fCtx) != 0) return false;
  const auto n = static_cast<std::int32_t>(salt_len);
  if (fOutput->Write(fSalt.data(), n) != n) return false;
  return fOutput->Write(verifier.data(), PWD_VER_LENGTH) == static_cast<std::int32_t>(PWD_VER_LENGTH);
}

bool TqrnAES::qrnEncryptInit(std::string_view password, std::uint16_t mode) {
  const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(password.size(), 0xFFFF));
  return qrnEncryptInit(reinterpret_cast<const std::uint8_t*>(password.data()), len, mode);
}

bool TqrnAES::qrnEncryptInit(const std::uint8_t* password, std::uint16_t length, std::uint16_t mode) {
  fEncrypting = false;
  fInitialized = false;
  // Refused before anything is written: the key could not be derived from such a password.
  if (password == nullptr || length == 0 || length > MAX_PWD_LENGTH || fOutput == nullptr || !IsValidAesMode(mode))
    return false;
  fMode = mode;
  fPwdLen = length;
  // Cleared before assign, which may move to a larger buffer and release this one with the old
  // password still in it.
  std::fill(fPassword.begin(), fPassword.end(), 0);
  fPassword.assign(password, password + length);
  fEncrypting = WriteSaltAndVerifier();
  return fEncrypting;
}

// Needs the output to stand right behind the verifier, as the step back is relative: 18 bytes for
// strength 3. The fresh salt brings new keys, so restarting the counter doesn't reuse keystream on
// changed data.
bool TqrnAES::qrnEncryptReinitialize() {
  if (!fEncrypting || fOutput == nullptr) return false;
  const auto back = static_cast<std::int64_t>(SALT_LENGTH(fMode) + PWD_VER_LENGTH);
  fOutput->Seek(-back, soCurrent);
  fEncrypting = WriteSaltAndVerifier();
  return fEncrypting;
}

void TqrnAES::qrnEncryptBuf(void* buffer, std::uint32_t count) {
  // Without a successful qrnEncryptInit the buffer stays as it was, so its result must be checked
  // before data are passed on.
  if (!fEncrypting) return;
  fcrypt_encrypt(static_cast<std::uint8_t*>(buffer), count, fCtx);
}

std::int64_t TqrnAES::qrnEncryptStream(std::int64_t count) {
  if (!fEncrypting || fInput == nullptr || fOutput == nullptr) return 0;
  return CipherStream(count, true);
}

bool TqrnAES::qrnEncryptEnd() {
  if (!fEncrypting || fOutput == nullptr) return false;
  // Ends the entry even if the write below fails. With the password wiped too,
  // qrnEncryptReinitialize is no longer possible and a new entry needs qrnEncryptInit.
  fEncrypting = false;
  std::array<std::uint8_t, MAC_LENGTH> mac{};
  fcrypt_end(mac.data(), fCtx);
  std::fill(fPassword.begin(), fPassword.end(), 0);
  fPassword.clear();
  fSalt.fill(0);
  return fOutput->Write(mac.data(), MAC_LENGTH) == static_cast<std::int32_t>(MAC_LENGTH);
}

void qrnEncryptBuf(EngineContext& ctx, void* buffer, std::uint32_t count) {
  if (ctx.AES) ctx.AES->qrnEncryptBuf(buffer, count);
}

}  // namespace kavelin::archive

// The traditional ZIP stream cipher (PKWARE's APPNOTE), with two key sets: the data keys that
// decipher entry data, and the header keys of the family's enciphered-header ZIP variant. The key
// sets live in the component's EngineContext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_context.h"
#include "archive/engine/qrn_crc.h"

namespace kavelin::archive {

// Length of the encryption header in front of every enciphered entry's data.
inline constexpr std::size_t kCryptHeaderLength = 12;

namespace detail {
constexpr void UpdateKeys(TSeedKeyRecord& k, std::uint8_t byte) {
  k.Key0 = Crc32Step(k.Key0, byte);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = Crc32Step(k.Key2, static_cast<std::uint8_t>(k.Key1 >> 24));
}
constexpr std::uint8_t KeystreamByte(const TSeedKeyRecord& k) {
  const std::uint32_t t = (k.Key2 & 0xFFFF) | 2;
  return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}
}  // namespace detail

inline TCipherKeySet& KeySetOf(EngineContext& ctx, bool header_set) {
  return header_set ? ctx.HeadKeys : ctx.DataKeys;
}

// Feeds one plain byte into the working keys of the chosen set.
inline void update_keys(EngineContext& ctx, bool header_set, std::uint8_t byte) {
  detail::UpdateKeys(KeySetOf(ctx, header_set).Work, byte);
}
// The next keystream byte of the data set (of the header set with `header_set`).
inline std::uint8_t qrnDecryptByte(const EngineContext& ctx, bool header_set = false) {
  return detail::KeystreamByte(header_set ? ctx.HeadKeys.Work : ctx.DataKeys.Work);
}

// Deciphers / enciphers a buffer in place, continuing the chosen set's key stream.
void qrnDecodeBuf(EngineContext& ctx, bool header_set, void* buffer, std::size_t count);
void qrnEncodeBuf(EngineContext& ctx, bool header_set, void* buffer, std::size_t count);
// One byte with the data set.
void qrnDecodeByte(EngineContext& ctx, std::uint8_t& byte);
std::uint8_t qrnEncodeByte(EngineContext& ctx, std::uint8_t byte);

// Working data keys := starting data keys, then every password byte fed in. Always 0 (success).
int seed_keys(EngineContext& ctx, std::string_view password);

// The 12-byte encryption header for an entry with this CRC: ten random bytes and the CRC's two
// high bytes, enciphered; the data that follows continues with the same working keys.
std::string qrnEncryptHead(EngineContext& ctx, std::string_view password, std::uint32_t crc);

// The password check of an enciphered entry. `buffer` holds the 12 enciphered header bytes at
// positions 12 to 23; they are deciphered into positions 0 to 11. The last plain byte must equal
// the high byte of the DOS time when flags bit 3 is set (sizes in a data descriptor), else the
// high byte of the CRC. An empty password fails without touching the keys. After success the
// working data keys stand ready for the entry's data. About one wrong password in 256 passes the
// one-byte check; the entry's CRC check catches it.
bool decrypt_pw(EngineContext& ctx, std::span<std::uint8_t, 24> buffer, std::uint16_t flags, std::uint32_t crc,
                std::uint32_t file_time, std::string_view password);

// A malformed number given as a key.
class EConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum TSeedKeyType : std::uint8_t { skDataKeys, skHeaderKeys };

// A view on one key set of a context, as three numbers a component publishes. Creating one
// resets its set to the defaults; Key0..Key2 read and write the working keys only (a header
// restart goes back to the starting keys), SetKeys changes both.
class TSeedKeys {
 public:
  TSeedKeys(EngineContext& ctx, TSeedKeyType type);

  TSeedKeyType KeyType() const { return fKeyType; }
  void SetDefaultKeys();
  void SetKeys(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2);
  // Decimal, or hexadecimal after '$' or "0x"; a malformed text raises EConvertError.
  void SetKeys(std::string_view s0, std::string_view s1, std::string_view s2);

  std::uint32_t GetKeyValue(int index) const;
  void SetKeyValue(int index, std::uint32_t value);
  std::uint32_t GetDefaultKeyValue(int index) const;

  std::uint32_t Key0() const { return GetKeyValue(0); }
  std::uint32_t Key1() const { return GetKeyValue(1); }
  std::uint32_t Key2() const { return GetKeyValue(2); }
  void SetKey0(std::uint32_t v) { SetKeyValue(0, v); }
  void SetKey1(std::uint32_t v) { SetKeyValue(1, v); }
  void SetKey2(std::uint32_t v) { SetKeyValue(2, v); }

 private:
  TCipherKeySet& Set() const { return KeySetOf(fContext, fKeyType == skHeaderKeys); }
  const TSeedKeyRecord& Defaults() const { return fKeyType == skHeaderKeys ? DEFAULT_HEAD_KEYS : DEFAULT_DATA_KEYS; }

  EngineContext& fContext;
  TSeedKeyType fKeyType;
};

}  // namespace kavelin::archive

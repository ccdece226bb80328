/*
 * Runs the ZIP stream cipher over the key sets held in the engine context. The buffer routines
 * load the chosen set's working keys, advance them by one plain byte per position and store them
 * back, so consecutive calls form one stream and must follow the order of the data. seed_keys
 * starts that stream; qrnEncryptHead and decrypt_pw call it, then process the 12 header bytes,
 * which leaves the keys where the entry's data begins. TSeedKeys edits the same context state.
 */
#include "archive/engine/qrn_crypt.h"

#include "archive/engine/qrn_aes_prng.h"

#include <charconv>
#include <random>

namespace kavelin::archive {

void qrnDecodeBuf(EngineContext& ctx, bool header_set, void* buffer, std::size_t count) {
  if (buffer == nullptr) return;
  TSeedKeyRecord k = KeySetOf(ctx, header_set).Work;  // a local copy keeps the loop in registers
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) {
    // The keystream byte is taken before the keys move on, and they are fed the plain byte, which
    // here exists only after the xor.
    const std::uint8_t plain = p[i] ^ detail::KeystreamByte(k);
    p[i] = plain;
    detail::UpdateKeys(k, plain);
  }
  KeySetOf(ctx, header_set).Work = k;
}

void qrnEncodeBuf(EngineContext& ctx, bool header_set, void* buffer, std::size_t count) {
  if (buffer == nullptr) return;
  TSeedKeyRecord k = KeySetOf(ctx, header_set).Work;
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t key = detail::KeystreamByte(k);
    // The keys need the plain byte before the next line overwrites it; otherwise they would part
    // from those of qrnDecodeBuf.
    detail::UpdateKeys(k, p[i]);
    p[i] ^= key;
  }
  KeySetOf(ctx, header_set).Work = k;
}

void qrnDecodeByte(EngineContext& ctx, std::uint8_t& byte) { qrnDecodeBuf(ctx, false, &byte, 1); }

std::uint8_t qrnEncodeByte(EngineContext& ctx, std::uint8_t byte) {
  qrnEncodeBuf(ctx, false, &byte, 1);
  return byte;
}

int seed_keys(EngineContext& ctx, std::string_view password) {
  ctx.DataKeys.Restart();
  for (char c : password) update_keys(ctx, false, static_cast<std::uint8_t>(c));
  return 0;
}

std::string qrnEncryptHead(EngineContext& ctx, std::string_view password, std::uint32_t crc) {
  seed_keys(ctx, password);
  std::string head(kCryptHeaderLength, '\0');
  // Ten unpredictable bytes from the system (getrandom), else from the standard random device.
  std::uint8_t random[10] = {};
  // A short result is not topped up: the fallback fills the ten bytes afresh.
  if (SystemEntropy(random, sizeof random) != sizeof random) {
    std::random_device rd;
    for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(rd());
  }
  for (std::size_t i = 0; i < 10; ++i) head[i] = static_cast<char>(random[i]);
  // For crc 0xA1B2C3D4, byte 10 becomes 0xB2 and byte 11 becomes 0xA1, the one decrypt_pw compares
  // when flags bit 3 is clear.
  head[10] = static_cast<char>((crc >> 16) & 0xFF);
  head[11] = static_cast<char>((crc >> 24) & 0xFF);
  qrnEncodeBuf(ctx, false, head.data(), head.size());
  return head;
}

bool decrypt_pw(EngineContext& ctx, std::span<std::uint8_t, 24> buffer, std::uint16_t flags, std::uint32_t crc,
                std::uint32_t file_time, std::string_view password) {
  if (password.empty()) return false;
  seed_keys(ctx, password);
  for (std::size_t i = 0; i < kCryptHeaderLength; ++i) buffer[i] = buffer[i + kCryptHeaderLength];
  qrnDecodeBuf(ctx, false, buffer.data(), kCryptHeaderLength);
  // With bit 3 set, file_time 0x58A17B20 gives 0x7B.
  const std::uint8_t check = (flags & 0x0008) != 0 ? static_cast<std::uint8_t>((file_time >> 8) & 0xFF)
                                                   : static_cast<std::uint8_t>(crc >> 24);
  return buffer[kCryptHeaderLength - 1] == check;
}

// ----- TSeedKeys ------------------------------------------------------------------------------

namespace {

std::uint32_t& KeyAt(TSeedKeyRecord& r, int index) {
  return index == 0 ? r.Key0 : index == 1 ? r.Key1 : r.Key2;
}

std::uint32_t ParseKey(std::string_view text) {
  auto fail = [&]() -> std::uint32_t {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  };
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return fail();
  std::uint64_t value = 0;
  // No sign is accepted for an unsigned value, so "--5" fails here; the end test rejects leftovers
  // such as the blank in "12 ".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return fail();
  // Hexadecimal takes any 32-bit pattern; decimal any value a signed or unsigned word can hold.
  if (value > 0xFFFFFFFFu || (negative && value > 0x80000000u)) return fail();
  // Unsigned negation wraps: "-1" gives 0xFFFFFFFF, and "-2147483648", the lowest accepted, gives
  // 0x80000000.
  return negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                  : static_cast<std::uint32_t>(value);
}

}  // namespace

TSeedKeys::TSeedKeys(EngineContext& ctx, TSeedKeyType type) : fContext(ctx), fKeyType(type) { SetDefaultKeys(); }

void TSeedKeys::SetDefaultKeys() { Set().Reset(Defaults()); }

void TSeedKeys::SetKeys(std::uint32_t k0, std::uint32_t k1, std::uint32_t k2) { Set().Reset({k0, k1, k2}); }

void TSeedKeys::SetKeys(std::string_view s0, std::string_view s1, std::string_view s2) {
  // The three texts are parsed before the set is touched, so a malformed one throws with the old
  // keys intact.
  const std::uint32_t k0 = ParseKey(s0), k1 = ParseKey(s1), k2 = ParseKey(s2);
  SetKeys(k0, k1, k2);
}

// An index outside 0 to 2 reads as 0, which a real key may also be; SetKeyValue ignores such an
// index.
std::uint32_t TSeedKeys::GetKeyValue(int index) const {
  if (index < 0 || index > 2) return 0;
  return Set().Work[index];
}

void TSeedKeys::SetKeyValue(int index, std::uint32_t value) {
  if (index < 0 || index > 2) return;
  KeyAt(Set().Work, index) = value;
}

std::uint32_t TSeedKeys::GetDefaultKeyValue(int index) const {
  if (index < 0 || index > 2) return 0;
  return Defaults()[index];
}

}  // namespace kavelin::archive

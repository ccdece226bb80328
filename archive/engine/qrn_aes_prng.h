// The random pool that ZIP AES salts are drawn from: 260 bytes (thirteen SHA-1 digests) stirred
// with the bare SHA-1 compression function, refilled from an entropy source, and an output pool
// that the draws take bytes from. Salts need not be secret, only never the same twice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavelin::archive {

inline constexpr std::size_t PRNG_POOL_SIZE = 260;

// Fills up to `len` bytes of `buf` and returns how many it filled.
using prng_entropy_fn = std::function<std::size_t(std::uint8_t* buf, std::size_t len)>;

struct prng_ctx {
  std::array<std::uint8_t, PRNG_POOL_SIZE> rbuf{};  // the pool
  std::array<std::uint8_t, PRNG_POOL_SIZE> obuf{};  // the output pool
  std::size_t pos = 0;                              // bytes of the output pool taken
  prng_entropy_fn entropy;
  bool failed = false;  // the entropy source stopped giving bytes
};

// Bytes from the system's random source (getrandom); 0 when it has none to give.
std::size_t SystemEntropy(std::uint8_t* buf, std::size_t len);

// False when the entropy source gives nothing (the pool would never fill): draw nothing then.
bool prng_init(prng_entropy_fn entropy, prng_ctx& ctx);
// False, with `out` zeroed, when the pool could not be refilled.
bool prng_rand(std::uint8_t* out, std::size_t len, prng_ctx& ctx);
void prng_end(prng_ctx& ctx);

// One stir of a 260-byte pool (exposed for tests against an independent model).
void prng_mix(std::array<std::uint8_t, PRNG_POOL_SIZE>& pool);

}  // namespace kavelin::archive

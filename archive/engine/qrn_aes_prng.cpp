/*
 * Keeps two 260-byte pools and hands random bytes out of the second. A refill moves the old pool
 * to the output side, fills the pool anew from the entropy source, folds the old bytes in and
 * stirs both. The context must go through prng_init before the first draw, because the draw
 * position and the entropy source live there. Once a refill fails, the failure stays set until the
 * context is reset.
 */
#include "archive/engine/qrn_aes_prng.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/engine/qrn_aes.h"

namespace kavelin::archive {
namespace {

// A source that gives no bytes this many times in a row is taken as dead.
constexpr int kMaxEmptyRefills = 16;

bool UpdatePool(prng_ctx& ctx) {
  ctx.obuf = ctx.rbuf;
  std::size_t filled = 0;
  int empty = 0;
  while (filled < PRNG_POOL_SIZE) {
    const std::size_t n = ctx.entropy ? ctx.entropy(ctx.rbuf.data() + filled, PRNG_POOL_SIZE - filled) : 0;
    if (n == 0 || n > PRNG_POOL_SIZE - filled) {
      // Empty answers count only in a row, while an answer larger than the space asked for ends
      // the refill at once, since its count cannot be used as an offset.
      if (n != 0 || ++empty >= kMaxEmptyRefills) {
        ctx.failed = true;
        return false;
      }
      continue;
    }
    empty = 0;
    filled += n;
  }
  for (std::size_t i = 0; i < PRNG_POOL_SIZE; ++i) ctx.rbuf[i] ^= static_cast<std::uint8_t>(~ctx.obuf[i]);
  prng_mix(ctx.rbuf);
  prng_mix(ctx.obuf);
  return true;
}

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::size_t SystemEntropy(std::uint8_t* buf, std::size_t len) {
  for (;;) {
    const ssize_t n = ::getrandom(buf, len, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void prng_mix(std::array<std::uint8_t, PRNG_POOL_SIZE>& pool) {
  sha1_ctx ctx;
  for (std::size_t p = 0; p < PRNG_POOL_SIZE; p += SHA1_DIGEST_SIZE) {
    // The chaining state is the digest before this one (the last one for the first), its words
    // in the pool low byte first; the block is the 64 pool bytes from p on, wrapping round.
    const std::uint8_t* prev = pool.data() + (p != 0 ? p : PRNG_POOL_SIZE) - SHA1_DIGEST_SIZE;
    for (int w = 0; w < 5; ++w) ctx.hash[w] = LoadLe32(prev + 4 * w);
    // At p = 200 the block is bytes 200 to 259 and then 0 to 3, which this pass has already
    // rewritten, so the digests must be made in ascending order.
    for (std::size_t i = 0; i < SHA1_BLOCK_SIZE; ++i) ctx.wbuf[i] = pool[(p + i) % PRNG_POOL_SIZE];
    sha1_compile(ctx);
    for (int w = 0; w < 5; ++w) StoreLe32(pool.data() + p + 4 * w, ctx.hash[w]);
  }
}

bool prng_init(prng_entropy_fn entropy, prng_ctx& ctx) {
  ctx = prng_ctx{};
  ctx.entropy = std::move(entropy);
  if (!UpdatePool(ctx)) return false;
  for (int i = 0; i < 20; ++i) prng_mix(ctx.rbuf);
  // The second refill moves the stirred pool into the output side, replacing the bytes the first
  // one left there.
  return UpdatePool(ctx);
}

bool prng_rand(std::uint8_t* out, std::size_t len, prng_ctx& ctx) {
  std::size_t done = 0;
  while (done < len) {
    if (ctx.failed) {
      // Bytes already copied by earlier rounds are cleared too, so a failed draw leaves no partial
      // result.
      std::memset(out, 0, len);
      return false;
    }
    if (ctx.pos == PRNG_POOL_SIZE) {
      // The failed flag is now set, so going round again ends in the zeroing branch above.
      if (!UpdatePool(ctx)) continue;
      ctx.pos = 0;
    }
    const std::size_t n = std::min(len - done, PRNG_POOL_SIZE - ctx.pos);
    std::memcpy(out + done, ctx.obuf.data() + ctx.pos, n);
    ctx.pos += n;
    done += n;
  }
  return true;
}

void prng_end(prng_ctx& ctx) {
  ctx.rbuf.fill(0);
  ctx.obuf.fill(0);
  ctx = prng_ctx{};
}

}  // namespace kavelin::archive

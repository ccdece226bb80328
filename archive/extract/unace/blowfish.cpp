/*
 * Encrypts and decrypts 64-bit blocks with Blowfish, each block held as two 32-bit halves. Both
 * constructors copy the initial tables, mix the key into p_ and call Schedule, which replaces p_
 * and then s_ with the cipher's own output. After that Encrypt and Decrypt only read the tables.
 */
#include "archive/extract/unace/blowfish.h"

#include <cstring>

namespace kavelin::archive::ace {

namespace {
#include "archive/extract/unace/blowfish_tables.inc"
}  // namespace

Blowfish::Blowfish(const std::uint8_t* key, std::size_t len) {
  std::memcpy(p_, kBlowfishInitP, sizeof p_);
  std::memcpy(s_, kBlowfishInitS, sizeof s_);
  if (len > 0) {
    std::size_t at = 0;
    for (std::uint32_t& p : p_) {
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        // `at` runs on from word to word: key bytes 01 02 03 give 0x01020301, then 0x02030102.
        word = word << 8 | key[at];
        at = (at + 1) % len;
      }
      p ^= word;
    }
  }
  Schedule();
}

Blowfish::Blowfish(const std::uint32_t* key_words, std::size_t count) {
  std::memcpy(p_, kBlowfishInitP, sizeof p_);
  std::memcpy(s_, kBlowfishInitS, sizeof s_);
  for (std::size_t i = 0; count > 0 && i < 18; ++i) p_[i] ^= key_words[i % count];
  Schedule();
}

// The keyed P-array and S-boxes replaced, in order, by the cipher's own output from a zero block.
void Blowfish::Schedule() {
  // The halves are never reset between steps, and each Encrypt already uses the entries replaced
  // before it, so the order of both loops matters.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    Encrypt(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (int i = 0; i < 256; i += 2) {
      Encrypt(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  }
}

inline std::uint32_t Blowfish::Round(std::uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void Blowfish::Encrypt(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= Round(l);
    r ^= p_[i + 1];
    l ^= Round(r);
  }
  left = r ^ p_[17];
  right = l ^ p_[16];
}

void Blowfish::Decrypt(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left, r = right;
  // Takes p_ from the end backwards, which undoes Encrypt's rounds in reverse.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= Round(l);
    r ^= p_[i - 1];
    l ^= Round(r);
  }
  left = r ^ p_[0];
  right = l ^ p_[1];
}

}  // namespace kavelin::archive::ace

// Blowfish: a 64-bit block cipher keyed by 4 to 56 bytes, its block taken as two 32-bit halves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavelin::archive::ace {

class Blowfish {
 public:
  // Keys the cipher with `key`'s bytes, taken four at a time as big-endian words and repeated
  // over the P-array (the cipher's usual key schedule). An empty key leaves the initial tables.
  Blowfish(const std::uint8_t* key, std::size_t len);
  // Keys the cipher with 32-bit words, each XORed in turn into the P-array and repeated: for a
  // key whose length is a multiple of four this is the same as the byte form.
  Blowfish(const std::uint32_t* key_words, std::size_t count);

  void Encrypt(std::uint32_t& left, std::uint32_t& right) const;
  void Decrypt(std::uint32_t& left, std::uint32_t& right) const;

 private:
  void Schedule();
  std::uint32_t Round(std::uint32_t x) const;

  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

}  // namespace kavelin::archive::ace

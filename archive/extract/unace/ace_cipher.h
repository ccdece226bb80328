// Deciphering of enciphered ACE entries: the key made from the password, and a reader that
// hands an entry's packed data to the decoder deciphered, in whole 8-byte blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "archive/extract/unace/ace_decode.h"

namespace kavelin::archive::ace {

class AceCipher {
 public:
  // The key made from the password's bytes as given.
  explicit AceCipher(std::string_view password);
  ~AceCipher();
  AceCipher(const AceCipher&) = delete;
  AceCipher& operator=(const AceCipher&) = delete;

  // Called before the packed data of each enciphered entry: sets the chaining state the entry
  // starts from.
  void StartEntry();

  // Deciphers `n` bytes in place, going on from the previous call; `n` is a multiple of 8.
  void Decipher(std::uint8_t* buf, std::size_t n);

  // False while this build cannot decipher ACE entries.
  static bool Available();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A reader of an enciphered entry's packed data: reads whole blocks through `read` and gives
// them deciphered by `cipher` (which outlives the reader). A last block cut short is damage:
// the reader ends there.
AceDecoder::ReadFn DecipheringReader(AceCipher& cipher, AceDecoder::ReadFn read);

}  // namespace kavelin::archive::ace

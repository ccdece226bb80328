#include "archive/extract/unace/ace_cipher.h"

namespace kavelin::archive::ace {

// Not built yet: Available() says so and the extractor refuses enciphered entries before
// calling anything here.
struct AceCipher::State {};

AceCipher::AceCipher(std::string_view) : s_(std::make_unique<State>()) {}
AceCipher::~AceCipher() = default;
void AceCipher::StartEntry() {}
void AceCipher::Decipher(std::uint8_t*, std::size_t) {}
bool AceCipher::Available() { return false; }

AceDecoder::ReadFn DecipheringReader(AceCipher& cipher, AceDecoder::ReadFn read) {
  return [&cipher, read = std::move(read)](std::uint8_t* buf, std::size_t n) {
    n -= n % 8;
    std::size_t got = 0;
    while (got < n) {
      const std::size_t r = read(buf + got, n - got);
      if (r == 0) break;
      got += r;
    }
    got -= got % 8;  // a block cut short ends the data
    cipher.Decipher(buf, got);
    return got;
  };
}

}  // namespace kavelin::archive::ace

// The checks of an LHA header, shared by the catalogue's LHA reader and the LHA extractor: a
// header that fails them is damaged, and the walk ends there (as Lhasa's does).
#pragma once

#include <cstdint>
#include <string>

#include "archive/engine/qrn_crc.h"

namespace kavelin::archive {

// Levels 0 and 1: the byte sum of the base header after its first two bytes stands in its second.
// `Base`: the base header's bytes (its size byte + 2).
inline bool LhaHeaderSumOk(const std::string& Base) {
  if (Base.size() < 2) return false;
  std::uint32_t sum = 0;
  for (std::size_t i = 2; i < Base.size(); ++i) sum += static_cast<std::uint8_t>(Base[i]);
  return (sum & 0xFF) == static_cast<std::uint8_t>(Base[1]);
}

// The common extended header (type 0) keeps the CRC-16 of the whole header, its own two CRC
// bytes counted as 0. `Header`: the whole header (level 1: the base header and the extended
// headers after it); `CrcAt`: where the CRC stands in it.
inline bool LhaHeaderCrcOk(std::string Header, std::size_t CrcAt) {
  if (CrcAt + 2 > Header.size()) return false;
  const std::uint16_t stored = static_cast<std::uint8_t>(Header[CrcAt]) |
                               static_cast<std::uint16_t>(static_cast<std::uint8_t>(Header[CrcAt + 1]) << 8);
  Header[CrcAt] = Header[CrcAt + 1] = '\0';
  std::uint32_t crc = 0;
  Crc16_buf(Header.data(), Header.size(), crc);
  return crc == stored;
}

}  // namespace kavelin::archive

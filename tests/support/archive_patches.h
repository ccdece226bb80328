// Changes to one header field of an archive that a real tool made, for the tests of what the
// extraction makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavelin::test {

namespace patches {

inline std::uint32_t Crc32(const char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint8_t>(data[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline std::uint32_t Get(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
  return v;
}

inline void Put(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace patches

// The ARJ file header of `entry` asks for `version` to be extracted; its header CRC is made
// again. False when no file header has that name.
inline bool ArjNeedsVersion(std::string& arj, const std::string& entry, std::uint8_t version) {
  using namespace patches;
  std::size_t pos = 0;
  for (bool main = true; pos + 4 <= arj.size(); main = false) {
    if (static_cast<std::uint8_t>(arj[pos]) != 0x60 || static_cast<std::uint8_t>(arj[pos + 1]) != 0xEA) return false;
    const std::size_t size = Get(arj, pos + 2, 2);
    if (size == 0 || pos + 4 + size + 4 > arj.size()) return false;
    // The basic header: its first part's size, ..., +2 the version needed; the name after the
    // first part.
    const std::size_t basic = pos + 4;
    const std::size_t first = static_cast<std::uint8_t>(arj[basic]);
    const std::size_t name_end = arj.find('\0', basic + first);
    if (!main && arj.compare(basic + first, name_end - (basic + first), entry) == 0) {
      arj[basic + 2] = static_cast<char>(version);
      Put(arj, basic + size, Crc32(arj.data() + basic, size), 4);
      return true;
    }
    // The extended headers (each a size, its bytes and their CRC), then the packed data.
    std::size_t end = basic + size + 4;
    for (std::size_t n; end + 2 <= arj.size() && (n = Get(arj, end, 2)) != 0;) end += 2 + n + 4;
    pos = end + 2 + (main ? 0 : Get(arj, basic + 12, 4));
  }
  return false;
}

// The ZIP directory record of `entry` points at `offset` for its local header. False when no
// record has that name.
inline bool ZipLocalHeaderAt(std::string& zip, const std::string& entry, std::uint32_t offset) {
  using namespace patches;
  for (std::size_t i = zip.find("PK\x01\x02"); i != std::string::npos && i + 46 <= zip.size();
       i = zip.find("PK\x01\x02", i + 4)) {
    const std::size_t name_length = Get(zip, i + 28, 2);
    if (zip.compare(i + 46, name_length, entry) == 0) {
      Put(zip, i + 42, offset, 4);
      return true;
    }
  }
  return false;
}

}  // namespace kavelin::test

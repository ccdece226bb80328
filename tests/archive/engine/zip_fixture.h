// Reads the local headers of the small ZIP fixtures, just enough for the cipher tests to find an
// entry's packed data (the engine's own ZIP record reader is tested on its own).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavelin::archive::test {

struct FixtureEntry {
  std::string name;
  std::uint16_t flags = 0, method = 0, dos_time = 0;
  std::uint32_t crc = 0, packed = 0, unpacked = 0;
  std::size_t data_offset = 0;  // first byte after the local header, name and extra field
  int aes_strength = 0;         // from the 0x9901 field, 0 without one
  std::uint16_t aes_method = 0;
};

inline std::uint32_t Le(const std::string& d, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(d.at(at + i));
  return v;
}

inline std::vector<FixtureEntry> LocalEntries(const std::string& zip) {
  std::vector<FixtureEntry> out;
  std::size_t at = 0;
  while (at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034B50) {
    FixtureEntry e;
    e.flags = static_cast<std::uint16_t>(Le(zip, at + 6, 2));
    e.method = static_cast<std::uint16_t>(Le(zip, at + 8, 2));
    e.dos_time = static_cast<std::uint16_t>(Le(zip, at + 10, 2));
    e.crc = Le(zip, at + 14, 4);
    e.packed = Le(zip, at + 18, 4);
    e.unpacked = Le(zip, at + 22, 4);
    const std::size_t name_len = Le(zip, at + 26, 2), extra_len = Le(zip, at + 28, 2);
    e.name = zip.substr(at + 30, name_len);
    std::size_t x = at + 30 + name_len;
    const std::size_t extra_end = x + extra_len;
    while (x + 4 <= extra_end) {
      const std::uint32_t id = Le(zip, x, 2), size = Le(zip, x + 2, 2);
      if (id == 0x9901 && size >= 7) {
        e.aes_strength = static_cast<std::uint8_t>(zip[x + 8]);
        e.aes_method = static_cast<std::uint16_t>(Le(zip, x + 9, 2));
      }
      x += 4 + size;
    }
    e.data_offset = extra_end;
    at = extra_end + e.packed;
    if (e.flags & 8) at += Le(zip, at, 4) == 0x08074B50 ? 16 : 12;
    out.push_back(e);
  }
  return out;
}

// Raw deflate data inflated by zlib, the oracle for what the ciphers give back.
inline std::string InflateRaw(const std::string& raw, std::size_t expected) {
  std::string out(expected + 1, '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out.substr(0, z.total_out) : std::string("<inflate failed>");
}

}  // namespace kavelin::archive::test

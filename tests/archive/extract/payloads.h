// The packed data of each entry of a real LHA or ARJ archive, found by walking its headers as
// the formats lay them out (LHA levels 0 to 2, ARJ with its extended headers), for feeding a
// decoder the bytes a tool wrote.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavelin::archive::test {

struct Payload {
  std::string method;  // "-lh5-", or the ARJ method number as text
  std::string name;
  std::string packed;
  std::int64_t original = 0;
  std::uint32_t crc = 0;  // CRC-16 for LHA, CRC-32 for ARJ
};

inline std::uint32_t Le(const std::string& d, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > d.size()) throw std::runtime_error("header past the end");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
  return v;
}

inline std::vector<Payload> LhaPayloads(const std::string& a) {
  std::vector<Payload> out;
  std::size_t at = 0;
  while (at < a.size() && a[at] != 0) {
    const int level = static_cast<unsigned char>(a.at(at + 20));
    Payload p;
    p.method = a.substr(at + 2, 5);
    std::size_t packed = Le(a, at + 7, 4);
    p.original = Le(a, at + 11, 4);
    std::size_t data = 0;
    if (level == 0 || level == 1) {
      const std::size_t size = static_cast<unsigned char>(a[at]);
      const std::size_t name_len = static_cast<unsigned char>(a.at(at + 21));
      p.name = a.substr(at + 22, name_len);
      p.crc = Le(a, at + 22 + name_len, 2);
      data = at + 2 + size;
      if (level == 1) {
        // Extended headers follow the base header; the packed size counts them.
        for (std::size_t next = Le(a, data - 2, 2); next != 0; next = Le(a, data - 2, 2)) {
          data += next;
          packed -= next;
        }
      }
    } else if (level == 2) {
      p.crc = Le(a, at + 21, 2);
      data = at + Le(a, at, 2);
      // The name is in an extended header of type 1.
      for (std::size_t e = at + 24; Le(a, e, 2) != 0; e += Le(a, e, 2))
        if (a.at(e + 2) == 1) p.name = a.substr(e + 3, Le(a, e, 2) - 3);
    } else {
      throw std::runtime_error("LHA level " + std::to_string(level));
    }
    p.packed = a.substr(data, packed);
    out.push_back(p);
    at = data + packed;
  }
  return out;
}

inline std::vector<Payload> ArjPayloads(const std::string& a) {
  std::vector<Payload> out;
  std::size_t at = 0;
  bool main_header = true;
  for (;;) {
    if (Le(a, at, 2) != 0xEA60) throw std::runtime_error("no ARJ header");
    const std::size_t size = Le(a, at + 2, 2);
    if (size == 0) break;
    const std::size_t h = at + 4;
    std::size_t next = h + size + 4;  // the header and its CRC-32
    for (std::size_t ext = Le(a, next, 2); ext != 0; ext = Le(a, next, 2)) next += 2 + ext + 4;
    next += 2;
    if (main_header) {
      main_header = false;
      at = next;
      continue;
    }
    Payload p;
    const std::size_t first = static_cast<unsigned char>(a.at(h));
    p.method = std::to_string(static_cast<unsigned char>(a.at(h + 5)));
    const std::size_t packed = Le(a, h + 12, 4);
    p.original = Le(a, h + 16, 4);
    p.crc = Le(a, h + 20, 4);
    p.name = a.substr(h + first, a.find('\0', h + first) - (h + first));
    p.packed = a.substr(next, packed);
    out.push_back(p);
    at = next + packed;
  }
  return out;
}

// ARC: 0x1A, the method, a 13-byte name, the packed size, date, time, CRC-16 and (but for
// method 1) the original size; the data follow; 0x1A 0x00 ends the archive.
inline std::vector<Payload> ArcPayloads(const std::string& a) {
  std::vector<Payload> out;
  std::size_t at = 0;
  while (at + 2 <= a.size() && a[at] == 0x1A && a[at + 1] != 0) {
    const int method = static_cast<unsigned char>(a[at + 1]);
    Payload p;
    p.method = std::to_string(method);
    p.name = a.substr(at + 2, 13);
    p.name = p.name.substr(0, p.name.find('\0'));
    const std::size_t packed = Le(a, at + 15, 4);
    p.crc = Le(a, at + 23, 2);
    const std::size_t header = method == 1 ? 25 : 29;
    p.original = method == 1 ? static_cast<std::int64_t>(packed) : Le(a, at + 25, 4);
    p.packed = a.substr(at + header, packed);
    out.push_back(p);
    at += header + packed;
  }
  return out;
}

// ZOO: the archive header names the first entry; each entry (tag FDC4A7DC) names the next one,
// its data's offset and sizes; an entry whose next offset is 0 ends the list.
inline std::vector<Payload> ZooPayloads(const std::string& a) {
  std::vector<Payload> out;
  for (std::size_t at = Le(a, 24, 4); at != 0 && Le(a, at + 6, 4) != 0;) {
    if (Le(a, at, 4) != 0xFDC4A7DC) throw std::runtime_error("no ZOO entry");
    Payload p;
    p.method = std::to_string(static_cast<unsigned char>(a.at(at + 5)));
    const std::size_t data = Le(a, at + 10, 4);
    p.crc = Le(a, at + 18, 2);
    p.original = Le(a, at + 20, 4);
    p.packed = a.substr(data, Le(a, at + 24, 4));
    p.name = a.substr(at + 38, 13);
    p.name = p.name.substr(0, p.name.find('\0'));
    out.push_back(p);
    at = Le(a, at + 6, 4);
  }
  return out;
}

}  // namespace kavelin::archive::test

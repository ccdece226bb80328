// The fields of a tar header block and of pax extended headers, shared by the catalogue's tar
// reader and the tar extractor.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/engine/qrn_catalogue.h"

namespace kavelin::archive::catalogue {

// One 512-byte header block:
//  +0 name (100) | +100 mode (8) | +108 uid (8) | +116 gid (8) | +124 size (12) | +136 mtime (12)
//  +148 chksum (8) | +156 typeflag (1) | +157 linkname (100) | +257 magic "ustar" (6) | +263 version (2)
//  +265 uname (32) | +297 gname (32) | +329 devmajor (8) | +337 devminor (8) | +345 prefix (155)
//  old GNU: +482 isextended (1) | +483 realsize of a sparse file (12); an extension block of
//  sparse maps has its own isextended flag at +504
struct TarBlock {
  static constexpr std::size_t kSize = 512, kName = 0, kNameLen = 100, kMode = 100, kSizeField = 124,
                               kNumLen = 12, kMtime = 136, kChksum = 148, kChksumLen = 8, kType = 156,
                               kLinkName = 157, kLinkNameLen = 100, kMagic = 257, kPrefix = 345,
                               kPrefixLen = 155, kGnuIsExtended = 482, kGnuRealSize = 483, kExtIsExtended = 504;
};

// A numeric field: octal text, or base-256 when its first byte has the high bit.
inline std::int64_t Number(Bytes b, std::size_t off, std::size_t len) {
  const std::string_view f = b.Text(off, len);
  if (f.empty()) return 0;
  if (static_cast<unsigned char>(f[0]) & 0x80) {
    std::uint64_t v = static_cast<unsigned char>(f[0]) & 0x3F;
    const bool negative = static_cast<unsigned char>(f[0]) & 0x40;
    for (std::size_t i = 1; i < f.size(); ++i) v = (v << 8) | static_cast<unsigned char>(f[i]);
    return negative ? 0 : SizeOf(v);
  }
  std::uint64_t v = 0;
  for (char c : f) {
    if (c == '\0') break;
    if (c < '0' || c > '7') continue;
    v = (v << 3) | static_cast<unsigned>(c - '0');
  }
  return SizeOf(v);
}

inline bool ChecksumOk(Bytes b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < TarBlock::kSize; ++i)
    sum += (i >= TarBlock::kChksum && i < TarBlock::kChksum + TarBlock::kChksumLen) ? 32u : b.p[i];
  return sum == static_cast<std::uint32_t>(Number(b, TarBlock::kChksum, TarBlock::kChksumLen));
}

inline bool AllZero(Bytes b) {
  for (std::size_t i = 0; i < b.n; ++i)
    if (b.p[i]) return false;
  return true;
}

struct PaxValues {
  std::string path, linkpath;
  bool has_size = false, has_mtime = false;
  std::int64_t size = 0, mtime = 0;
  bool has_real = false;
  std::int64_t real_size = 0;
};

// "LEN key=value\n" records; a record that does not fit ends the parse.
inline void ParsePax(std::string_view data, PaxValues& v) {
  while (!data.empty()) {
    std::size_t i = 0, len = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9' && len < (1u << 30)) len = len * 10 + (data[i++] - '0');
    if (i == 0 || i >= data.size() || data[i] != ' ' || len <= i + 1 || len > data.size()) return;
    std::string_view rec = data.substr(i + 1, len - i - 1);
    data.remove_prefix(len);
    if (!rec.empty() && rec.back() == '\n') rec.remove_suffix(1);
    const std::size_t eq = rec.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
    const std::string text(value);
    auto number = [&] { return std::clamp<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10), 0, kMaxSize); };
    if (key == "path" || key == "GNU.sparse.name") v.path = text;
    else if (key == "linkpath") v.linkpath = text;
    else if (key == "size") v.has_size = true, v.size = number();
    else if (key == "mtime") v.has_mtime = true, v.mtime = number();
    else if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") v.has_real = true, v.real_size = number();
  }
}

// What a header block says of its entry once the extended headers before it are applied (pax
// for this entry, pax global, GNU long name, then the block's own ustar name and prefix). The
// link's target likewise: pax linkpath, GNU long link name ('K'), then the block's linkname,
// which has no prefix.
struct TarEntryFields {
  std::string name, link;
  std::int64_t mtime = 0, stored = 0;
};
inline TarEntryFields TarFields(Bytes b, std::int64_t size, const std::string& long_name, const PaxValues& pax,
                                const PaxValues& global, const std::string& long_link = {}) {
  TarEntryFields f;
  if (!pax.linkpath.empty()) f.link = pax.linkpath;
  else if (!global.linkpath.empty()) f.link = global.linkpath;
  else if (!long_link.empty()) f.link = long_link;
  else f.link = std::string(b.CText(TarBlock::kLinkName, TarBlock::kLinkNameLen));
  if (!pax.path.empty()) f.name = pax.path;
  else if (!global.path.empty()) f.name = global.path;
  else if (!long_name.empty()) f.name = long_name;
  else {
    f.name = std::string(b.CText(TarBlock::kName, TarBlock::kNameLen));
    if (b.Text(TarBlock::kMagic, 5) == "ustar") {
      const std::string prefix(b.CText(TarBlock::kPrefix, TarBlock::kPrefixLen));
      if (!prefix.empty()) f.name = prefix + "/" + f.name;
    }
  }
  f.mtime = Number(b, TarBlock::kMtime, TarBlock::kNumLen);
  if (global.has_mtime) f.mtime = global.mtime;
  if (pax.has_mtime) f.mtime = pax.mtime;
  f.stored = size;
  if (global.has_size) f.stored = global.size;
  if (pax.has_size) f.stored = pax.size;
  return f;
}

}  // namespace kavelin::archive::catalogue

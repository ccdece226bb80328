/*
 * Reads optional ZIP metadata: fields in a header's extra data, and the data descriptor that may
 * follow an entry's packed bytes. The field helpers all rest on FindExtraField, which works on a
 * buffer in memory. The descriptor functions read from the stream and leave its position moved:
 * FindDataDescriptor searches when the packed size is unknown, DataDescriptorAt checks a known
 * end. Both fill `found` only when they return true.
 */
#include "archive/engine/qrn_zip_scan.h"

#include <algorithm>
#include <vector>

#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_zip_records.h"
#include "platform/codepage.h"

namespace kavelin::archive {

std::optional<ExtraField> FindExtraField(const std::uint8_t* extra, std::size_t len, std::uint16_t id) {
  // Each field is an id, a data size (2 bytes each) and the data, so a first field with 9 data
  // bytes puts the next at 13. Only the 4-byte header is checked against `len`; a caller must
  // check that the data fit before reading them.
  for (std::size_t p = 0; p + 4 <= len; p += 4 + GetU16(extra + p + 2))
    if (GetU16(extra + p) == id) return ExtraField{p + 4, GetU16(extra + p + 2)};
  return std::nullopt;
}

bool HasExtraField(const std::uint8_t* extra, std::size_t len, std::uint16_t id) {
  return FindExtraField(extra, len, id).has_value();
}

bool HasZip64Field(const std::uint8_t* extra, std::size_t len) { return HasExtraField(extra, len, extra_id::kZip64); }

std::optional<std::string> UnicodePathName(const std::uint8_t* extra, std::size_t len, std::string_view Raw,
                                           std::uint16_t Flags) {
  //  +0 version (1) | +1 CRC-32 of the header's name field (4) | +5 the name in UTF-8
  constexpr std::size_t kVersion = 0, kNameCrc = 1, kName = 5;
  // Flag bit 0x0800 says that the header's own name is already UTF-8.
  if (Flags & 0x0800) return std::nullopt;
  const std::optional<ExtraField> field = FindExtraField(extra, len, extra_id::kUnicodePath);
  if (!field || field->at + field->size > len || field->size <= kName) return std::nullopt;
  const std::uint8_t* d = extra + field->at;
  if (d[kVersion] != 1) return std::nullopt;
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(Raw.data(), Raw.size(), crc);
  // The stored CRC ties the field to the raw name bytes. If the header's name was changed without
  // the field, they differ and the outdated Unicode name is ignored. `Raw` must therefore be the
  // name before any decoding.
  if (~crc != GetU32(d + kNameCrc)) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(d + kName), field->size - kName);
  if (name.find('\0') != std::string::npos || !codepage::IsValidUtf8(name)) return std::nullopt;
  return name;
}

bool FindDataDescriptor(TStream32& s, std::int64_t data_pos, bool zip64, TDataDescriptor& found) {
  constexpr std::size_t kChunk = 1 << 16, kKeep = 24;
  std::vector<std::uint8_t> buf(kChunk + kKeep);
  std::int64_t at = data_pos;  // file position of buf[0]
  std::size_t have = 0;
  for (;;) {
    s.SetPosition(at + static_cast<std::int64_t>(have));
    const std::int32_t n = s.Read(buf.data() + have, static_cast<std::int32_t>(buf.size() - have));
    if (n > 0) have += static_cast<std::size_t>(n);
    const bool last = n <= 0 || have < buf.size();
    const std::size_t scan_to = last ? have : have - kKeep;
    for (std::size_t i = 0; i + 4 <= scan_to; ++i) {
      if (buf[i] != 'P' || buf[i + 1] != 'K' || buf[i + 2] != 7 || buf[i + 3] != 8) continue;
      // The mark can also occur by chance inside packed data, so a candidate counts only if its
      // packed size equals its distance from `data_pos`: with data at 100 and a mark at 350, it
      // must say 250.
      const std::uint64_t distance = static_cast<std::uint64_t>(at + static_cast<std::int64_t>(i) - data_pos);
      // `zip64` only sets which width is tried first; the other is still accepted.
      for (const bool wide : {zip64, !zip64}) {
        const std::size_t len = wide ? 24 : 16;
        // The length test must come first, since it keeps the reads within the bytes loaded.
        if (i + len > have || (wide ? GetU64(&buf[i + 8]) : GetU32(&buf[i + 8])) != distance) continue;
        found.Crc = GetU32(&buf[i + 4]);
        found.PackedSize = distance;
        found.UnpackedSize = wide ? GetU64(&buf[i + 16]) : GetU32(&buf[i + 12]);
        found.End = at + static_cast<std::int64_t>(i + len);
        return true;
      }
    }
    if (last) return false;
    std::copy(buf.begin() + static_cast<std::ptrdiff_t>(scan_to), buf.begin() + static_cast<std::ptrdiff_t>(have),
              buf.begin());
    at += static_cast<std::int64_t>(scan_to);
    have -= scan_to;
  }
}

bool DataDescriptorAt(TStream32& s, std::int64_t data_end, std::uint64_t packed, bool zip64,
                      TDataDescriptor& found) {
  std::uint8_t d[24] = {};
  s.SetPosition(data_end);
  const std::int32_t n = s.Read(d, static_cast<std::int32_t>(sizeof d));
  for (const bool wide : {zip64, !zip64}) {
    for (const bool signed_ : {true, false}) {
      // The signature is optional, which gives four lengths: 24 or 20 bytes with 64-bit sizes, 16
      // or 12 with 32-bit ones. `at` is where the CRC starts.
      const std::size_t at = signed_ ? 4 : 0, len = at + (wide ? 20 : 12);
      // Near the end of the file a short read rules out just the forms that don't fit; with 12
      // bytes left, the shortest can still match.
      if (n < static_cast<std::int32_t>(len) || (signed_ && GetU32(d) != 0x08074B50)) continue;
      if ((wide ? GetU64(d + at + 4) : GetU32(d + at + 4)) != packed) continue;
      found.Crc = GetU32(d + at);
      found.PackedSize = packed;
      found.UnpackedSize = wide ? GetU64(d + at + 12) : GetU32(d + at + 8);
      found.End = data_end + static_cast<std::int64_t>(len);
      return true;
    }
  }
  return false;
}

}  // namespace kavelin::archive

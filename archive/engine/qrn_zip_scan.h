// Reading a ZIP entry that no directory describes: the data descriptor that closes the data of
// an entry whose local header left its sizes to it (a streamed archive cut before its central
// directory). Shared by the catalogue's local-header walk and the extractor's recovery scan, so
// that the two find the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

// The first field of `id` among an entry's extra fields: where its data begin, and the size its
// head gives them (which may run past the extra bytes, in a damaged header). None when there is
// no such field.
struct ExtraField {
  std::size_t at = 0;
  std::size_t size = 0;
};
std::optional<ExtraField> FindExtraField(const std::uint8_t* extra, std::size_t len, std::uint16_t id);
// True when the extra fields hold a field of `id`; a ZIP64 field.
bool HasExtraField(const std::uint8_t* extra, std::size_t len, std::uint16_t id);
bool HasZip64Field(const std::uint8_t* extra, std::size_t len);

// The name an Info-ZIP Unicode Path field (0x7075) among a header's extra fields gives its entry,
// in UTF-8 as the field holds it: version 1, the CRC-32 of the header's own name field (`Raw`),
// then the name. Archivers on Windows write '?' in the name field for each character their code
// page lacks and the whole name here. None when there is no such field, when it is cut short or
// of another version, when its CRC is of another name (a tool renamed the entry and left the
// field as it was; unzip ignores it then), when it holds no UTF-8 name, and when the header's
// flags mark its own name as UTF-8 already (bit 11): unzip and 7z keep that one.
std::optional<std::string> UnicodePathName(const std::uint8_t* extra, std::size_t len, std::string_view Raw,
                                           std::uint16_t Flags);

// What a data descriptor holds, and where it ends.
struct TDataDescriptor {
  std::uint32_t Crc = 0;
  std::uint64_t PackedSize = 0;
  std::uint64_t UnpackedSize = 0;
  std::int64_t End = 0;  // the position right after the descriptor
};

// The signed data descriptor that ends an entry's data starting at `DataPos`: the first
// "PK\7\8" whose packed size is its own distance from there. Its sizes are 64-bit when the local
// header has a ZIP64 field (tried first then: the low half of a 64-bit size reads as a 32-bit
// one too). False when none is found before the end of the stream.
bool FindDataDescriptor(TStream32& Stream, std::int64_t DataPos, bool Zip64, TDataDescriptor& Found);

// The data descriptor right at `DataEnd` after data whose size the local header gives as
// `Packed` (zip -e and others write both): with or without its signature, 32- or 64-bit (64 tried
// first when `Zip64`), told by its packed size. False when none stands there.
bool DataDescriptorAt(TStream32& Stream, std::int64_t DataEnd, std::uint64_t Packed, bool Zip64,
                      TDataDescriptor& Found);

}  // namespace kavelin::archive

// Reading a ZIP entry that no directory describes: the data descriptor that closes the data of
// an entry whose local header left its sizes to it (a streamed archive cut before its central
// directory). Shared by the catalogue's local-header walk and the extractor's recovery scan, so
// that the two find the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

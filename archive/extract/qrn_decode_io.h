// What the format decoders move data through. A decoder takes the packed bytes from Read and
// gives the decoded bytes to Write, and knows nothing else of the archive: ComponentIo binds the
// pair to a component's read and write callbacks (which decipher, keep the running CRC and put
// the bytes where the extraction target says), and tests bind it to memory. Every decode keeps
// its state in the call.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/engine/qrn_base.h"

namespace kavelin::archive {

struct TDecodeIo {
  // Up to Count packed bytes into Buf; the count read, 0 at the end of the data.
  std::function<std::uint32_t(void* Buf, std::uint32_t Count)> Read;
  // Count decoded bytes; the count written (fewer is a failed write).
  std::function<std::uint32_t(const void* Buf, std::uint32_t Count)> Write;
  // Optional: true once the user cancelled; the decode stops after its current step.
  std::function<bool()> Cancelled;
  // Optional: packed bytes used so far of the entry's packed size, after each write.
  std::function<void(std::int64_t Used, std::int64_t PackedSize)> Progress;
};

// How a decode ended.
enum class TDecodeResult : std::uint8_t {
  Ok,           // the whole entry was decoded and written
  Damaged,      // the packed data cannot be decoded (or ended before the entry did)
  WriteFailed,  // the write callback took fewer bytes than given
  Cancelled,
};

// The component's callbacks for one entry: reads from `In` (deciphered when `ReadEncrypted`),
// writes to `Out` with the CRC kind `CrcKind` (16, 32, or 0 for none), progress through the
// component's progress procedure.
TDecodeIo ComponentIo(TZipCommon& Owner, TStream32& In, TStream32* Out, std::uint8_t CrcKind, bool ReadEncrypted);

}  // namespace kavelin::archive

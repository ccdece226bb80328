// The per-entry steps shared by the extractors that walk their own headers (GZIP, TAR, ARJ, LHA,
// ARC, ZOO, BH and the text decoders): each walk fills a TNativeEntry per selected entry and
// hands it, with its decoder, to ExtractEntry, which names the output through SetFilename and
// runs the driver's steps in their order (begin event, output under the driver's rule, decoder,
// date and attributes, end check).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/engine/qrn_unbase.h"
#include "archive/extract/qrn_decode_io.h"

namespace kavelin::archive {

struct TNativeEntry {
  std::string name;  // as stored ('\' or '/' separators)
  std::int64_t header_pos = 0, data_pos = 0;
  std::int64_t packed = 0, unpacked = 0;
  std::uint32_t crc = 0;
  std::uint8_t crc_kind = 32;  // 16, 32, or 0: the format keeps no checksum of the data
  std::uint32_t dos = 0;       // DOS date and time
  std::uint32_t attr = 0x20;
  bool unix_mode = false;      // attr's high word holds Unix permissions
  bool folder = false;
  bool quiet = false;          // a folder that raises no events
  std::uint16_t flags = 0;
  std::uint32_t method = 0;
  // A failed entry leaves no output (enciphered data: a wrong password decodes to garbage).
  bool discard_on_fail = false;
  // `unpacked` is what the data decode to: any other count fails the entry, whatever its CRC.
  bool sized = false;
  // A report that fails the entry before any output (unsupported method, unknown type).
  int refuse_code = 0;
  std::string refuse_text;
};

class TUnNative : public TUnBase {
 public:
  explicit TUnNative(ArchiveHost* host = nullptr) : TUnBase(host) {}

 protected:
  // Writes the entry's data to `out`; false when the entry failed (its report already made).
  using TDecodeFn = std::function<bool(TStream32* out)>;
  // One entry; the end check's result.
  bool ExtractEntry(const TNativeEntry& e, const TDecodeFn& decode);
  // The component's read and write callbacks for the current entry, reading from `in`.
  TDecodeIo Io(TStream32& in, TStream32* out, std::uint8_t crc_kind, bool encrypted = false);
  // How a decoder ended, as the entry's result: a damaged entry is reported with `Damage` (a
  // message id; a bad block unless the decoder named the damage).
  bool Finished(TDecodeResult r, int Damage = msg::BadBlock);
  // Copies `size` stored bytes from `in`; false when the data end first.
  bool CopyStored(TStream32& in, TStream32* out, std::uint8_t crc_kind, std::int64_t size, bool encrypted = false);
  // Lists an entry for the walk: selection by the masks, totals, newest date.
  bool Select(const std::string& name, std::int64_t header_pos, std::uint32_t attr, std::int64_t packed,
              std::int64_t unpacked, std::uint32_t dos);
  // The archive's own date (for entries that keep none).
  std::uint32_t ArchiveDosDate() const;
  // A walk that stopped before the archive's end mark (a damaged header, a cut file) reports it
  // against the archive, with the listing's message `Code`, once the entries before it are
  // extracted; 0: the walk read the whole archive.
  void ReportWalkEnd(int Code);
};

// A Unix time as a DOS date and time; 0, or one the DOS form cannot hold, gives 1980-01-01 00:01.
std::uint32_t UnixDosDate(std::int64_t T);

}  // namespace kavelin::archive

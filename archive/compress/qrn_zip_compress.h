// Our ZIP writer: new archives and updates of ZIP and JAR archives (self-extractors keep their
// program in front). Each entry is written as a local header (the fixed part, the name, every
// extra field: ZIP64, then AES), the cipher's prologue (12-byte header, or salt and verifier),
// the data and the AES code; the local header is written again with the real sizes and CRC once
// the data are out, so no data descriptor is needed. Entries kept from the old archive keep
// their bytes, data descriptor included, at their new offset. ZIP64 fields appear where a value
// needs them; the ZIP64 end records past 65,535 entries or 4 GiB.
//
// The old archive's directory is walked by its size; an end record whose count disagrees with
// the records found (other than by the 16-bit field's wrap) refuses the update. The last volume
// of a multi-volume set (x.z01 ... x.zip) is updated with the entries of every volume; the new
// archive is one file, and the set's other volumes are removed once it is in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/compress/qrn_compbase.h"

namespace kavelin::archive {

class TZipCompressor : public TCustomCClass {
 public:
  explicit TZipCompressor(ArchiveHost* host = nullptr);

  // One entry of the archive as written (or read from the old one).
  struct Entry {
    std::string Name;       // as stored, '/' separated, UTF-8 with flag bit 11 when not ASCII
    std::uint16_t VersionMadeBy = 0x031E;
    std::uint16_t VersionNeeded = 20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;  // 99 for AES, whose extra field names the real one
    std::uint32_t DosDate = 0;
    std::uint32_t Crc = 0;
    std::uint64_t PackedSize = 0;
    std::uint64_t UnpackedSize = 0;
    std::uint16_t InternalAttr = 0;
    std::uint32_t ExternalAttr = 0;
    std::uint64_t Offset = 0;  // of the local header, in the file
    std::string Extra;         // central extra fields but ZIP64 (kept: AES, times, ...)
    std::string Comment;
    std::uint8_t AesStrength = 0;
    std::uint16_t RealMethod = 0;
    std::uint32_t FileCrc = 0;  // the data's CRC-32, also where the header holds 0 (AE-2)
  };

  const std::vector<Entry>& Written() const { return fWritten; }

 protected:
  bool ArcToList(TStream32& Archive, TCompressHeaderObj& List) override;
  bool doPCopy(TStream32& Archive, TStream32& Out, TCompressFileInfo& Record) override;
  bool AddFileProc(TStream32& Out, TCompressFileInfo& Record) override;
  bool doCleanUp(TStream32& Out, TCompressHeaderObj& List) override;
  bool GetFirst(TStream32& Archive) override;
  bool getNext(TStream32& Archive) override;
  void DecypherHeader() override;
  void doFinish() override;
  std::string DefaultExtension() const override { return ".zip"; }
  std::int32_t GetHeadSize() const override { return 30; }
  std::int64_t StubSize() const override { return fStub; }
  bool ArchiveKindWriteable(TArcType Type) const override;

 private:
  class VolumeSet;
  // Reads the old archive's directory into fOld (the volumes of a set opened with it); false,
  // reported, when it is damaged or its count disagrees with it.
  bool ReadDirectory(TStream32& Archive);
  bool PackData(TStream32& Out, TCompressFileInfo& Record, Entry& E, bool Deflate, std::uint32_t PreCrc,
                std::int64_t& Read);

  std::shared_ptr<VolumeSet> fVolumes;  // the old set's volumes as one stream (a set only)
  std::size_t fListed = 0;              // the entry the listing walk stands on
  std::vector<Entry> fOld;      // the old archive's entries by index
  std::vector<Entry> fWritten;  // the new archive's, in order
  std::string fArchiveComment;
  std::int64_t fStub = 0;
  std::int64_t fShift = 0;  // where the old archive's offsets really point, less what they say
};

}  // namespace kavelin::archive

// TUnZip and TUnJar: the ZIP and JAR extractors. They collect the selected entries from the
// central directory (or, when only local headers were found, by scanning them), then extract
// each one with the driver's per-entry steps: methods 0 (stored), 1 (shrunk), 2-5 (reduced),
// 6 (imploded), 8 (deflated), 9 (Deflate64) and 99 (ZIP AES around one of them), the
// traditional cipher, data descriptors and ZIP64 sizes. Any other method is reported as
// unsupported and leaves nothing on disk; the other entries go on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/engine/qrn_unbase.h"

namespace kavelin::archive {

class TUnZip : public TUnBase {
 public:
  explicit TUnZip(ArchiveHost* host = nullptr);

 protected:
  void _Extract(TStream32& InStream) override;
  bool IsJar() const { return ArcType() == atJar || ArcType() == atJarExe; }

 private:
  struct EntryHeader;
  std::size_t BuildHeadArray(TStream32& s);
  std::size_t RecoveryBuildHeadArray(TStream32& s);
  void ProcessHeaders(TStream32& s, bool recovery);
  void OpenAndExtractFile(TStream32& s, const EntryHeader& e);
  // Decodes the entry's data (at the stream's position) into `out`; false when the entry failed.
  bool ExtractFile(TStream32& s, TStream32* out, const EntryHeader& e, std::int64_t data_len);
  bool ExtractInflate(TStream32& s, TStream32* out, std::int64_t data_len, std::int64_t unpacked);
  // Multi-volume sets: opens volume `disk` (0-based; the last one is the archive itself).
  bool OpenVolume(std::uint32_t disk);

  // The stream being read: the archive, or the volume of a multi-volume set that is open.
  TStream32* cur_ = nullptr;
  std::unique_ptr<TFileStream32> vol_;
  bool multi_ = false;
  std::uint32_t cur_disk_ = 0, total_disks_ = 1;
  // The folder entries made, with their DOS dates.
  std::vector<std::pair<std::string, std::uint32_t>> folder_dates_;
};

class TUnJar : public TUnZip {
 public:
  explicit TUnJar(ArchiveHost* host = nullptr) : TUnZip(host) {}
};

// The name of a ZIP compression method number that the extractors do not decode ("BZip2").
std::string ZipMethodName(std::uint16_t method);

}  // namespace kavelin::archive

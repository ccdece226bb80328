// TUnZip and TUnJar: the ZIP and JAR extractors. They collect the selected entries from the
// central directory (or, when only local headers were found, by scanning them), then extract
// each one with the driver's per-entry steps: methods 0 (stored), 1 (shrunk), 2-5 (reduced),
// 6 (imploded), 8 (deflated), 9 (Deflate64) and 99 (ZIP AES around one of them), the
// traditional cipher, data descriptors and ZIP64 sizes. Any other method is reported as
// unsupported and leaves nothing on disk; the other entries go on.
//
// Split sets: the volumes of a multi-volume set (x.z01, x.z02, ... x.zip) are opened beside the
// archive through OnNextVolume; the disks of a set spanned over removable disks are asked for
// through OnGetZipLastDisk, OnGetZipFirstDisk and OnGetZipNextDisk and told by their labels. The
// directory is read across the disks it spans, and an entry's data go on from the start of the
// next disk whatever its method and cipher. A directory that cannot be read whole is reported
// against the archive (25114 "Bad file header"); a disk or volume refused ends the extraction
// with the cancel flag set. A volume chosen without the set's last volume (refused) is read from
// its local headers: an entry whose data go on into the next volume is reported against the
// volume refused (25903 "Next volume in set") and leaves nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/engine/qrn_unbase.h"
#include "archive/engine/qrn_volumes.h"

namespace kavelin::archive {

class TUnZip : public TUnBase {
 public:
  explicit TUnZip(ArchiveHost* host = nullptr);

 protected:
  void _Extract(TStream32& InStream) override;
  bool IsJar() const { return ArcType() == atJar || ArcType() == atJarExe; }

 private:
  struct EntryHeader;
  // From the central directory (read from cur_, across the disks of a split set).
  std::size_t BuildHeadArray();
  std::size_t RecoveryBuildHeadArray(TStream32& s);
  void ProcessHeaders(TStream32& s, bool recovery);
  void OpenAndExtractFile(TStream32& s, const EntryHeader& e);
  // What of an entry's headers (the directory's record, the local header just read with its
  // name and extra fields in `var`) cannot be: its message id and `what`, 0 when nothing.
  int HeaderDamage(const EntryHeader& e, const std::vector<std::uint8_t>& var, std::string& what) const;
  // Where a record of the directory puts its entry: the local header's disk and position, where
  // its data end, its index in the entry list (-1: not selected) and its name.
  struct EntrySpan {
    std::uint32_t disk = 0;
    std::int64_t at = 0, end = 0;
    std::ptrdiff_t listed = -1;
    std::string name;
  };
  // Finds the selected entries that overlap another (`spans`: every record of the directory, in
  // its order; the directory from `dir_start` to `dir_end`) and notes why in overlaps_. Records
  // claim their local header and data in the directory's order, as unzip takes them: one whose
  // span meets what an earlier record claimed (its local header, or data running into it) is
  // refused, whichever of the two a damaged offset or a bomb's layout made, and so is one whose
  // span meets the directory. On a split set positions count per disk, and only the fixed part of
  // a local header is counted.
  void RefuseOverlaps(const std::vector<EntrySpan>& spans, std::int64_t dir_start, std::int64_t dir_end);
  // Decodes the entry's data (at the stream's position) into `out`; false when the entry failed.
  bool ExtractFile(TStream32& s, TStream32* out, const EntryHeader& e, std::int64_t data_len);
  bool ExtractInflate(TStream32& s, TStream32* out, std::int64_t data_len, std::int64_t unpacked);
  // Split sets: puts disk `disk` (0-based; the last one holds the ending record) in place, for
  // the header at `offset` (negative: none, the data go on there). False when it was refused.
  bool GoToDisk(std::uint32_t disk, std::int64_t offset);
  class SpanStream;
  class WindowStream;
  // Puts `s` in place as the stream being read, through the window.
  void Use(TStream32* s);

  // The stream being read: the archive, or the volume or disk of a split set in place, read
  // through a window of it (window_, during an extraction).
  TStream32* cur_ = nullptr;
  WindowStream* window_ = nullptr;
  std::unique_ptr<TFileStream32> vol_;
  bool split_ = false;    // a multi-volume or spanned set
  bool spanned_ = false;  // on removable disks
  std::uint32_t cur_disk_ = 0, total_disks_ = 1;
  TDiskSpannObj spann_;
  // The folder entries made, with their DOS dates.
  std::vector<std::pair<std::string, std::uint32_t>> folder_dates_;
  // Per entry of the list: how it overlaps another (empty: it does not). Such an entry is refused
  // before anything of it is written.
  std::vector<std::string> overlaps_;
  // A volume of a split set read without the set's last volume: that volume, as the set names
  // it (empty otherwise). An entry whose data go on past the volume's end is cut by it.
  std::string lacking_last_;
};

class TUnJar : public TUnZip {
 public:
  explicit TUnJar(ArchiveHost* host = nullptr) : TUnZip(host) {}
};

// The name of a ZIP compression method number that the extractors do not decode ("BZip2").
std::string ZipMethodName(std::uint16_t method);

}  // namespace kavelin::archive

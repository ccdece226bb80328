// TQuarn, the catalogue component: given an archive of any kind the engine detects, it walks the
// archive's headers itself (nothing is decompressed) and reports every entry that passes its
// masks through OnRead, the entry's data standing in the current-entry fields of TZipCommon
// (FileName with '\' separators, PackedSize, UnpackedSize, Ratio, FileDateTime, FileCRC,
// Encrypted, ExternalAttr, InternalAttr, CompressMethod, CompressMethodStr, VersionMadeBy,
// VersionNeeded, FileComment, VolumeName) and in the few fields of its own below.
//
// Event order of one Activate: OnActivate; per entry OnReadFile (name known, before the
// masks), then for a selected entry OnReadBegin, OnRead, OnReadEnd; after the walk OnTotals,
// OnDeactivate, OnElapsedTime. Problems go to OnError with the engine's message ids; a damaged
// archive lists what it can and ends with a report. An entry that continues in another volume
// asks through OnNextVolume; without a handler the listing stops at that entry (the panel's
// handler opens an existing volume without a question and asks only for a missing one).
//
// Threads: a TQuarn belongs to the thread that runs Activate. RequestCancel may be called from
// any thread; the walk stops before its next header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_volumes.h"
#include "archive/engine/qrn_wildcard.h"

namespace kavelin::archive {

enum TqrnOperation : std::uint8_t { opRead, opFileOnly, opQueryFile };

namespace catalogue {
class KindReader;
}

class TQuarn : public TZipCommon {
 public:
  explicit TQuarn(ArchiveHost* host = nullptr);
  ~TQuarn() override;

  // --- options (ArchiveFile, FileSpec, ExcludeSpec, RecurseDirs, Password, SeedHeaderKeys and
  // TranslateOemChar come from the bases) -----------------------------------------------------
  bool ShowEmptyDirs = false;

  // --- events beyond the bases' (OnRead, OnActivate, OnDeactivate, OnError, OnExcludeFile,
  // OnNextVolume, OnCorruptZipHeader, OnGetZipFirstDisk, OnGetZipNextDisk, OnGetZipLastDisk,
  // OnInsertDisk and OnElapsedTime) -------------------------------------------------------------
  TOnReadFile OnReadFile;
  TNotifyEvent OnReadBegin, OnReadEnd;
  TOnTotals OnTotals;

  // --- the walk ------------------------------------------------------------------------------
  // Lists the archive named by ArchiveFile. False when the file is missing (25192), OnRead is
  // not assigned (25270), the component is already walking, or the walk failed by an error;
  // true otherwise, also for an archive that could not be opened (25235, nothing listed).
  bool Activate();
  // The same walk over a stream the caller opened and keeps; the kind is detected on it.
  bool Activate(TStream32* Stream);
  // The walk over a stream as an archive of the given kind whose first header (for the ZIP
  // kinds: the central directory, or the first local header when `Heads` lacks htCentral) is at
  // `Start`; no detection runs. For tests and fuzzing of the readers.
  bool ActivateAs(TStream32* Stream, TArcType Kind, std::int64_t Start, THeaderTypeState Heads = {});
  // Asks a running walk to stop before its next header; safe from any thread.
  void RequestCancel() { cancel_request_.store(true, std::memory_order_relaxed); }
  bool Busy() const { return busy_; }
  TqrnOperation Mode() const { return mode_; }

  // The catalogue keeps entry names as the archive stores them: OEM bytes to UTF-8 when
  // TranslateOemChar is set, every '/' turned into '\'. No output path is built.
  bool SetFilename(const std::string& Name) override;

  // --- what the walk found beyond the current-entry fields of the base ------------------------
  // The header position of the entry being reported, in 64 bits (OnRead's Offset is its low
  // 32 bits): for the ZIP central walk the local header's place in the file.
  std::int64_t EntryOffset = 0;
  // The entry is a folder (its FileName then ends with '\').
  bool IsFolder = false;
  // The Attr column's text: the attribute letters with '_' for clear bits, then " (", the
  // attribute value in decimal and ")".
  std::string AttrText() const;
  // The comment of the archive (ZIP archive comment, ZOO archive comment), empty when none.
  const std::string& ArchiveCommentText() const { return archive_comment_; }
  // Entries the archive declares (ZIP ending record, CAB cFiles), -1 when it declares none.
  std::int64_t DeclaredEntries() const { return declared_entries_; }
  // The volumes opened by the last walk, the first included.
  std::int32_t VolumesRead() const { return volumes_read_; }

  // --- queries -----------------------------------------------------------------------------
  // Every selected entry's name into `List` (emptied when the walk fails).
  bool FilesInArchive(std::vector<std::string>* List);
  // Walks for the one name; the current-entry fields then describe the last entry that matched.
  bool GetFileInfo(const std::string& Name);
  // -1 (the date: 1980-01-01 00:01) when the name is not in the archive.
  std::int64_t GetFileCrc(const std::string& Name);
  std::int64_t GetFilePackedSize(const std::string& Name);
  std::int64_t GetFileUnpackedSize(const std::string& Name);
  TDateTime GetFileDate(const std::string& Name);

  TDiskSpannObj& DiskSpann() { return disk_spann_; }

 private:
  friend class catalogue::KindReader;
  // Sets the busy flag and clears the cancel flags; false when a walk runs already.
  bool StartWalk();
  bool Walk(TStream32& Stream, bool own_file);
  bool doQueryInfo();
  // The report step for one selected entry at `Offset`.
  void ReportEntry(std::int64_t Offset);

  bool busy_ = false;
  TqrnOperation mode_ = opRead;
  std::vector<std::string>* query_list_ = nullptr;
  std::atomic<bool> cancel_request_{false};
  std::string archive_comment_;
  std::int64_t declared_entries_ = -1;
  std::int32_t volumes_read_ = 0;
  std::int32_t reported_ = 0;
  TMainCommentStream comment_stream_;
  TDiskSpannObj disk_spann_;
};

}  // namespace kavelin::archive

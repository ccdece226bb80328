// The extraction driver, base of every extractor: it opens the archive, resets the counters,
// raises the operation events and runs the extractor's own walk (_Extract), which calls the
// per-entry steps below in a fixed order: doOnBegin, RequestPassword, Open_OutFile, the decoder
// through the write callback, CloseAndSetDate, doOnEnd.
//
// Output to disk: each entry goes to a new temporary file in its target folder, which gets the
// entry's date and attributes and is renamed to the entry's name when the entry passes its end
// check. A failed entry keeps its output under its name only when no file of that name existed
// before (so a damaged file can still be salvaged); a cancelled entry, a refused password, an
// unsupported method or output that the target cut short (a full disk, a failed write or close)
// leaves nothing, and an existing file is never replaced by such output.
// Existing folders, FIFOs, devices and sockets of the name are never replaced. Folders are made
// only inside the extract folder, never through a link.
//
// Every entry the walk selected and reported on ends with OnEnd, so that whoever shows the ends
// shows every refusal: an entry refused at its begin with a report (a folder or FIFO in the way,
// a name the rule refuses, no OnFileExists to ask) ends there as failed; so does a report that
// names an entry while none is open (one the walk refused before its begin), once it is made.
// An entry the user skipped ends with no event.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"

namespace kavelin::archive {

// One selected entry.
struct TUnBaseFileInfo {
  std::uint32_t ExternalAttr = 0;
  std::uint32_t DiskNumber = 0;
  std::int64_t HeaderPos = 0;
};

// The entry list: per entry its record and an optional block (a copy of its central header).
class TUnBaseHeaderObj {
 public:
  void Init() { CLEAR_LIST(); }
  bool AddItem(const TUnBaseFileInfo& Info, const void* Extra, std::size_t ExtraLen);
  const TUnBaseFileInfo& FileLocationData(std::size_t Index) const { return items_.at(Index); }
  const std::vector<std::uint8_t>& ExtraData(std::size_t Index) const { return extras_.at(Index); }
  std::size_t Count() const { return items_.size(); }
  void CLEAR_LIST() {
    items_.clear();
    extras_.clear();
  }
  void DONE() { CLEAR_LIST(); }

 private:
  std::vector<TUnBaseFileInfo> items_;
  std::vector<std::vector<std::uint8_t>> extras_;
};

// A memory stream that receives several extracted files one after the other, with a header
// per file: its DOS date-time, size, first byte's position and stored name.
class TDecompMemoryStream : public TMemoryStream32 {
 public:
  struct TStreamHeader {
    std::uint32_t DosDate = 0;
    std::int64_t Size = 0;
    std::int64_t Position = 0;
    std::string Name;  // whole, however long
  };
  bool AddItem(const TStreamHeader& Header);
  std::size_t Count() const { return headers_.size(); }
  const std::string& GetFileName(std::size_t Index) const { return headers_.at(Index).Name; }
  std::int64_t GetFileSize(std::size_t Index) const { return headers_.at(Index).Size; }
  std::int64_t GetFileOffset(std::size_t Index) const { return headers_.at(Index).Position; }
  // Never before 1980-01-01 00:01.
  std::uint32_t GetFileDate(std::size_t Index) const;
  void ClearList() { headers_.clear(); }
  void ClearMemory() {
    ClearList();
    Clear();
  }
  // Drops the last file (an entry that failed): its header and its bytes.
  void DropLast();

 private:
  std::vector<TStreamHeader> headers_;
};

class TCustomDClass : public TZipCommon {
 public:
  explicit TCustomDClass(ArchiveHost* host = nullptr);
  ~TCustomDClass() override;

  bool CreateStoredDirs = false;
  bool RestoreFileAttr = true;
  TUnBase_OnFileExists OnFileExists;

  // Extraction forms; each returns the number of entries extracted.
  std::int32_t Extract();
  std::int32_t ExtractToVerify();
  std::int32_t ExtractToNul();
  std::int32_t ExtractToSearch();
  std::int32_t ExtractToMemoryStream(TDecompMemoryStream* MemStream);
  // To disk files, from an archive the caller opened (its kind is detected on the stream).
  std::int32_t ExtractStreamToDisk(TStream32& Stream);
  std::int32_t ExtractToFileStream(const std::string& Name, TStream32* FileStream);
  // The entry `Name` into the caller's block of `Capacity` bytes.
  std::int32_t ExtractToPointer(const std::string& Name, void* Buffer, std::size_t Capacity);

  // The first message reported for the current entry (0 / empty when none), readable in OnEnd.
  int EntryMessageId() const { return entry_msg_id_; }
  const std::string& EntryMessage() const { return entry_msg_; }
  const std::string& EntryExtendedMessage() const { return entry_msg_ext_; }
  // Why the current entry failed, as the diagnostic program and the archive panel say it: its
  // first message, or what tells more (the detail of a refusal to decipher it, the system's
  // reason why its output could not be made). `RefusedVolume`: the volume the user did not
  // give, which a cancelled entry was cut by.
  std::string EntryFailureReason(const std::string& RefusedVolume = {}) const;
  // The entry's name as the archive holds it ('\' separators).
  const std::string& StoredName() const { return StoredName_; }

  // The ARJ garble key of a password: each character less (`Subtract`) or plus `Modifier`,
  // modulo 256.
  static std::string CPassword(bool Subtract, const std::string& Password, std::uint8_t Modifier);

  void RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
                     int ECode) override;
  // Writes as the base does; output that the target cut short (a full disk, any write error)
  // fails its entry and is left nowhere.
  std::uint32_t ExtractWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size, std::uint32_t Count,
                                 TDataType WriteType) override;

 protected:
  // The extractor's walk.
  virtual void _Extract(TStream32& InStream) {}
  virtual bool VerifyPassword(std::span<std::uint8_t, 24> Header) { return false; }

  // --- per-entry steps -------------------------------------------------------------------------
  // Clears what the previous entry left (its first message, its failure marks).
  void StartEntry();
  // Starts an entry: the begin event, renaming and the overwrite decision. False: skip it.
  bool doOnBegin(bool Quiet);
  // doOnBegin's questions: the begin event, renaming, the overwrite decision.
  bool AskBegin();
  // Verifies a password for the enciphered current entry (traditional cipher, or ZIP AES with
  // `AesStrength` 1 to 3), reading the cipher header from `Stream`.
  bool RequestPassword(TStream32& Stream, int AesStrength, std::uint16_t Flags, std::uint32_t Crc,
                       std::uint32_t DosTime);
  // Opens the output of the current entry (for disk targets a temporary file beside FileName).
  bool Open_OutFile(std::unique_ptr<TStream32>& OutStream);
  // Closes the output and gives it its date and attributes.
  void CloseAndSetDate(std::unique_ptr<TStream32>& OutStream, std::uint32_t Attr, std::uint32_t DosDate,
                       bool UnixMode);
  // The end check: passes when not failed, not cancelled, and `Crc` equals the running CRC or its
  // complement. Puts the disk output in place (or removes it), then raises OnEnd.
  virtual bool doOnEnd(int CrcSize, std::uint32_t Crc);
  void AdjustProgress(const TInflateRec& Rec);
  // Ends an entry that the walk selected but does not extract (a version it cannot read, a run
  // stopped before it): the report `Code` against `Name` (as stored), then a failed end with no
  // begin event and nothing written.
  void RefuseEntry(const std::string& Name, const std::string& ExtendedMsg, int Code);
  // Marks the current entry as failed whatever its checksum; `Discard`: its output is left nowhere
  // (a cancel, a refused password, an unsupported method, a write that failed).
  void FailEntry(bool Discard) {
    entry_failed_ = true;
    if (Discard) entry_discard_ = true;
  }
  // Makes a folder (and its parents) inside the extract folder, never through a link.
  bool MakeFolderInside(const std::string& Folder);
  // Reports the folder that MakeFolderInside did not make for the entry `Name`: with the
  // system's reason where the system refused it, else as a name that may not be written.
  void ReportFolderNotMade(const std::string& Name);
  // Gives a folder made by the extraction its date (the entry's, or as DateAttribute says);
  // a link is never followed.
  void SetFolderDate(const std::string& Folder, std::uint32_t DosDate);
  // Ends a folder entry that doOnBegin took: the folder is made when writing with
  // CreateStoredDirs, then the end check with `Crc`.
  void EndFolderEntry(std::uint32_t Crc);
  // Drops the output of an entry that never reached doOnEnd.
  void DiscardOutput();
  // Takes the current entry's item out of the memory target again (its data go elsewhere).
  void DropMemoryItem();
  // Ends appending to an existing file: its new bytes kept, or cut off again.
  void EndAppend(bool Keep);

  TInflateRec Rec;
  std::string StoredName_;
  TUnBaseHeaderObj HeaderList;
  bool CannotDecipher = false;
  TStream32* ArcStream = nullptr;

 private:
  std::int32_t Run(TFileAccessMethod Method, TStream32* Given = nullptr);
  void Reset();
  // Whether a report names an entry rather than the archive or one of its volumes (or the entry
  // that ended last, whose line is given).
  bool NamesAnotherEntry(const std::string& File, const std::string& VolumeID) const;
  // The failed end of an entry that wrote nothing and whose report is made: OnEnd only (a
  // missing OnEnd adds no CRC report).
  void EndUnextracted();
  // Names such an entry by `Name` as reported: StoredName and, for disk targets, the output.
  void NameUnextracted(const std::string& Name);

  bool running_ = false;
  TDecompMemoryStream* memory_target_ = nullptr;
  bool memory_item_open_ = false;
  int entry_msg_id_ = 0;
  std::string entry_msg_, entry_msg_ext_;
  // The errno of the output that could not be made for the current entry (0: none), which the
  // extractor's report of it carries.
  int output_errno_ = 0;
  // The errno of the folder the last MakeFolderInside could not make (0: none, or refused).
  int folder_errno_ = 0;
  bool entry_failed_ = false;
  bool entry_discard_ = false;
  // An entry is open from StartEntry until its end, or until its begin refused it.
  bool entry_open_ = false;
  // The begin refused the current entry with a report and ended it: the extractor's own end
  // call that may follow is no second end.
  bool ended_at_begin_ = false;
  // The reports made so far (those of a refused begin are told from a skip by it).
  std::uint64_t reports_ = 0;
  // The names of the entry that ended (or was skipped) last.
  std::string last_file_, last_stored_;
  // Disk output of the current entry.
  std::string temp_name_;
  bool target_existed_ = false;
  // Appended output: the file (its own descriptor) and its size before the entry.
  int append_fd_ = -1;
  std::int64_t append_size_ = 0;
};

using TUnBase = TCustomDClass;

// The file-system part of the output rule, shared with tests: whether a name may be written
// (nothing there, or a regular file or a link, which the rename replaces).
bool ReplaceableOutput(const std::string& Path, bool& Exists);

// Makes `Folder` (and its parents) inside `Base`, never through a link below `Base`. False when
// the folder would lie outside, or a part of it is a file or a link (`Errno` 0), or the system
// refused to make it (`Errno` its errno).
bool MakeFolderUnder(const std::string& Base, const std::string& Folder, int* Errno = nullptr);

}  // namespace kavelin::archive

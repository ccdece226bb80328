// The compressing side's driver: TCustomCClass collects the files FileSpec names, compares them
// with the entries already in the archive, and writes the new archive into a temporary file that
// replaces the old one only once it is complete. The format's own work (reading the existing
// entries, packing one file, writing the directory) is done by virtual operations that a
// format's compressor overrides; TZipCompressor (qrn_zip_compress.h) is ours.
//
// An update never loses the archive: the new one is built beside it (in its folder, so the final
// rename is one step on one file system) and renamed over it after its directory was written and
// flushed to disk; any failure, exception or cancel before that removes the temporary file and
// leaves the old archive as it was. Before anything is read, the drive that holds the archive is
// examined (there, and writable for a run that writes).
//
// Three choices of ours. Every folder the scan meets is stored, not only the empty ones: the
// archive then holds the tree with its folders' dates and modes, as zip -r stores it. Move mode
// deletes only the files it packed into the new archive, never one that could not be packed. And
// there is no tar-then-gzip path (an archive named "x.tar.gz" built as a tar and gzipped at the
// end): it needs a compressor that writes tar, and the only one here writes ZIP, so
// SetArchiveFile takes every name as it stands and deletes nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_streams.h"

namespace kavelin::archive {

// How the stored names are formed from the files' paths.
enum TStoredDirNames : std::uint8_t {
  sdNone,              // the file name alone
  sdAbsolute,          // the full path
  sdAbsoluteNoDrv,     // the full path (Linux paths have no drive)
  sdAbsoluteNoRoot,    // the full path without its leading '/'
  sdRelative,          // the path below the scan root
  sdRelativeStoreStart,  // the path from the scan root's last folder on
  sdExplorer_Auto,     // the path below the folder all FileSpec lines share
  sdExplorer_UserDefineDefaultDir,  // the path below DefaultDir
};

// One record of a compression run.
struct TCompressFileInfo {
  THeaderStatus Status = hsAdd;  // hsRename: an old entry copied under the new Name
  std::string Name;        // the stored name, '/' separated
  std::string SourcePath;  // the file packed (hsAdd)
  std::int64_t SourceSize = 0;
  std::int32_t ArchiveIndex = -1;  // the old archive's entry (hsCopy)
  bool Replaces = false;           // an added file that takes an old entry's place
  bool Folder = false;
  std::uint32_t Attr = 0;     // DOS attribute bits
  std::uint32_t Mode = 0;     // the Unix mode
  std::uint32_t DosDate = 0;  // the file's local DOS date-time, clamped to 1980
  TEncryptionMethod Encryption = emNone;
  std::string ExtraData;
  bool Written = false;  // in the new archive
};

class TCompressHeaderObj {
 public:
  void Init() { CLEAR_LIST(); }
  bool AddItem(TCompressFileInfo Info) {
    fItems.push_back(std::move(Info));
    return true;
  }
  TCompressFileInfo& FileLocationData(std::size_t Index) { return fItems.at(Index); }
  std::size_t Count() const { return fItems.size(); }
  void CLEAR_LIST() { fItems.clear(); }
  void DONE() { CLEAR_LIST(); }
  std::vector<TCompressFileInfo>& Items() { return fItems; }
  const std::vector<TCompressFileInfo>& Items() const { return fItems; }

 private:
  std::vector<TCompressFileInfo> fItems;
};

// The new archive while it is written: a file created with mkstemp in the target's folder. Write
// errors are kept with their errno; Commit renames it over the target, anything else removes it.
class TTempFileStream : public TStream32 {
 public:
  // `target`: the archive (a symbolic link is followed: its target is replaced).
  explicit TTempFileStream(const std::string& target);
  ~TTempFileStream() override;  // removes the file unless committed

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& TempName() const { return temp_; }
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override;
  void SetSize(std::int64_t new_size) override;
  // The errno of the first failed write or flush (0: none).
  int WriteError() const { return error_; }
  // Flushes the data to disk, gives the file `mode`, renames it over the target and flushes the
  // folder. False (errno in WriteError) when any step failed; the target is then untouched.
  bool Commit(mode_t mode, const std::function<void()>& before, const std::function<void()>& after);
  // The real file replaced (the link's target for a link).
  const std::string& Target() const { return target_; }
  // Device and inode of the temporary file, so that a scan passes it over.
  dev_t Device() const { return dev_; }
  ino_t Inode() const { return ino_; }

  // A test seam: writes past this many bytes fail with ENOSPC (negative: never).
  static std::int64_t FailAfterBytes;

 private:
  int fd_ = -1;
  std::string target_;
  std::string temp_;
  std::int64_t pos_ = 0;
  int error_ = 0;
  bool committed_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The new archive is built in a file in every case: an archive built in memory would be lost
// with the process, and a large one would not fit.
using TTempMemStream = TTempFileStream;

using TOnReplaceFile = std::function<void(TZipCommon& Sender, const std::string& FileName, const std::string& NewFileName,
                                          TDateTime Date, TDateTime NewDate, std::int64_t FileSize,
                                          std::int64_t NewFileSize, std::uint32_t Attr, std::uint32_t NewAttr,
                                          bool& Replace)>;
using TOnRenameDupeFile =
    std::function<void(TZipCommon& Sender, const std::string& FileName, std::string& NewFileName, bool& Rename)>;
using TOnNonWriteableArchive = std::function<void(TZipCommon& Sender, const std::string& ArchiveFile, bool& WriteToFile)>;
using TOnDeleteFile =
    std::function<void(TZipCommon& Sender, const std::string& FileName, std::int32_t Count, std::int32_t MaxCount)>;
using TOnCompressScanFile = std::function<void(TZipCommon& Sender, const std::string& FileName, std::int32_t FilesCount,
                                               std::int64_t FilesSize)>;
// On entering each folder of the file scan.
using TOnCompressRecurseDir = std::function<void(TZipCommon& Sender, const std::string& Directory)>;
// After each record: what became of it ("added", "replaced", "copied"), for reports.
using TOnRecordDone = std::function<void(TZipCommon& Sender, const TCompressFileInfo& Record)>;

class TCustomCClass : public TZipCommon {
 public:
  explicit TCustomCClass(ArchiveHost* host = nullptr);
  ~TCustomCClass() override;

  // The number of records processed (in mode 4 the entries listed), or 0 after a failure or a
  // cancel (the old archive then stays as it was). A run that wrote the archive but could not
  // pack some of the files counts them in FilesFailed.
  std::int32_t Compress();
  // Takes the name as it is: nothing is deleted, whatever its extension. A name without an
  // extension that names no existing file gets the default extension.
  void SetArchiveFile(const std::string& name) override;
  // The archive named, whether it exists yet or not.
  std::string GetArchiveFile() const override { return fArchiveName; }
  // "." or empty restores the format's own; otherwise a dot in front, at most 4 characters,
  // lower-cased. An archive name without extension gets it, one with the previous default the
  // new one.
  void SetDefaultExt(const std::string& Ext);
  const std::string& DefaultExt() const { return fDefaultExt; }
  // Opens volume Number + 1 of the multi-volume set ArchiveFile belongs to (Number is advanced;
  // the last of Total volumes is ArchiveFile itself) for reading into TempStream. A volume that
  // is not there is asked for through OnNextVolume. False, reported, when it cannot be opened.
  virtual bool OpenNextZipVolume(std::unique_ptr<TFileStream32>& TempStream, std::int32_t& Number,
                                 std::int32_t Total);
  void SetRootDir(const std::string& Dir);
  const std::string& RootDir() const { return fRootDir; }
  // The ZIP flag word's bits 1-2 for a deflate level.
  static std::uint16_t DeflateBitFlag(TDeflateType Type);
  // Windows attribute bits of the scanner's attribute set.
  static std::uint32_t AttributesToInt(const TqrnFileAttributes& Attr);

  TDeflateType DeflateType = dtDeflateN;
  TCompressionMethod CompressionMethod = cmTempFile;
  TStoredDirNames StoredDirNames = sdRelative;
  // 0 add and replace, 1 only replace older entries, 2 move (the sources go once the archive is
  // written), 3 no file scan, 4 list only (OnRead per entry).
  std::uint8_t UpdateMode = 0;
  bool StoreFolders = true;
  // The scan also enters folders whose name begins with '.'.
  bool IncludeHiddenDirs = false;
  std::string DefaultDir;
  std::vector<std::string> StoreFilesOfType;  // extensions stored, not deflated
  bool CompressionOff = false;                // store every file

  TOnReplaceFile OnReplaceFile;
  TOnRenameDupeFile OnRenameDupeFile;
  TOnNonWriteableArchive OnNonWriteableArchive;
  TOnDeleteFile OnDeleteFile;
  TOnCompressScanFile OnScanFile;
  TOnCompressRecurseDir OnRecurseDir;
  TOnRecordDone OnRecordDone;
  std::function<void()> OnTempFileMoveBegin, OnTempFileMoveEnd;

  // In mode 4, the header position of the entry being reported, in 64 bits (OnRead's Offset is
  // its low 32 bits): the place of its local header in the archive.
  std::int64_t EntryOffset() const { return fHeaderPos; }

  std::int32_t FilesAdded() const { return fAdded; }
  std::int32_t FilesSkipped() const { return fSkipped; }
  // Files that were to be added but could not be packed (reported; an entry they were to
  // replace is kept), and FileSpec lines that named no file (reported with 25192).
  std::int32_t FilesFailed() const { return fFailed; }
  TCompressHeaderObj& List() { return fList; }

 protected:
  // --- the format's operations ---------------------------------------------------------------
  // Reads the existing archive's entries into the list (hsCopy). False ends the run.
  virtual bool ArcToList(TStream32& Archive, TCompressHeaderObj& List) { return true; }
  // Copies an entry of the old archive to the output (hsRename: under the record's new name).
  virtual bool doPCopy(TStream32& Archive, TStream32& Out, TCompressFileInfo& Record) { return false; }
  // The listing walk of mode 4: the first and the next header of the archive, false when there
  // is none (a damaged one is reported and sets fHeaderError); DecypherHeader fills the
  // current-entry fields and fHeaderPos from the header read.
  virtual bool GetFirst(TStream32& Archive) { return false; }
  virtual bool getNext(TStream32& Archive) { return false; }
  virtual void DecypherHeader() {}
  // After the new archive replaced the old one.
  virtual void doFinish() {}
  // The format's own archive extension (".zip").
  virtual std::string DefaultExtension() const { return {}; }
  // Packs one file; false when it could not be packed (the output is cut back by the driver).
  virtual bool AddFileProc(TStream32& Out, TCompressFileInfo& Record) { return false; }
  // Writes what follows the entries (the directory); false on failure.
  virtual bool doCleanUp(TStream32& Out, TCompressHeaderObj& List) { return true; }
  virtual std::int32_t GetHeadSize() const { return 0; }
  // The name of an archive entry equal to `Name`, as the format compares them.
  virtual bool SameName(const std::string& A, const std::string& B) const { return A == B; }
  // The stub of a self-extracting archive (bytes before the first entry), copied first.
  virtual std::int64_t StubSize() const { return 0; }
  virtual bool ArchiveKindWriteable(TArcType Type) const { return false; }

  // Reports a failed write of the output: 25160 for a full disk or quota, else 25136.
  void ReportWriteError(int Errno, const std::string& Name);
  // The stored name of a file path by StoredDirNames.
  std::string FormatFileName(const std::string& Path) const;
  bool StoreOnly(const std::string& Path) const;
  // A file dropped by ExcludeSpec: a mask with a folder part needs that folder in the file's
  // folder (anywhere with RecurseDirs, at its end without) and, for a file, its name part to
  // match; a mask without one is matched against the file name. Letter case does not count.
  bool FileInExcludeList(const std::string& Path, bool Folder) const;

  TCompressHeaderObj fList;
  TTempFileStream* fOut = nullptr;  // during a run
  std::int64_t fHeaderPos = 0;      // of the header the listing walk stands on
  bool fHeaderError = false;        // the listing walk met a damaged header

 private:
  // The disk manager's look at the drive the archive is on: there, and writable unless the run
  // only lists. Reported (25170, 25171, 25443) and false otherwise.
  bool DriveReady();
  bool doCompress();
  bool _Compress();
  bool ReadFileInfo();
  void doFileScan();
  void SelectFile(const std::string& Path, bool Folder);
  // Asks OnRenameDupeFile for a name no other record holds; false when the handler declines.
  bool AskDupeName(const std::string& Name, std::string& NewName);
  bool NameTaken(const std::string& Name, const TCompressFileInfo* Except) const;
  // The records in order, timed for OnElapsedTime.
  bool ExecuteCompression(TStream32* Archive, TTempFileStream& Out);
  bool ExecuteRecords(TStream32* Archive, TTempFileStream& Out);
  // OnBegin (Go: its answer), OnRenameFile, then the packer; whether the file was packed.
  bool PackFile(TStream32& Out, TCompressFileInfo& Record, bool& Go);
  bool ArchiveWriteable();

  std::string fArchiveName;
  std::string fDefaultExt;
  std::string fRootDir;
  std::int32_t fAdded = 0, fSkipped = 0, fFailed = 0;
  std::size_t fOldCount = 0;  // records of the old archive
  std::size_t fKept = 0;      // of them copied unchanged to the new one
  bool fSelectFailed = false;  // a file could not be selected as it should (reported)
  bool fNewArchive = false;
  std::vector<std::string> fMoved;  // sources packed, deleted once the archive is in place
};

}  // namespace kavelin::archive

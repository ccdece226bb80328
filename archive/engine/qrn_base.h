// TZipCommon, the common base of every archive component (the catalogue reader, the extraction
// driver and its extractors, the compression driver): the options the descendants publish, the
// current-entry fields through which a component reports the entry it works on, the events,
// error reporting with the cancel rule, progress, the stopwatch, the read and write callbacks
// through which every decoder moves data, the stored-data copier, the ZIP extra-field reader,
// output naming and a few queries.
//
// Entry names keep '\' as their separator inside the engine; output paths are Linux paths, made
// by SetFilename under the one rule of the engine: both separators separate, drive letters,
// leading separators, "." and ".." parts are dropped, a NUL ends the name, and the result must
// lie inside the extract folder or the entry is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/engine/qrn_crypt.h"
#include "archive/engine/qrn_root.h"
#include "platform/datetime.h"

namespace kavelin::archive {

class TZipCommon;

enum TOverwriteMode : std::uint8_t { omOverwrite, omSkip };
// The date an output file gets: the entry's, the current time, or the newest entry date.
enum TDateAttribute : std::uint8_t { daFileDate, daSysDate, daMaxFileDate };
// What a read or write moves: a header (no checksum, no cipher) or entry data.
enum TDataType : std::uint8_t { dtHeader, dtData };
// Where the write callback sends entry data.
enum TFileAccessMethod : std::uint8_t {
  faFile,          // the stream it is given (a disk file)
  faMemoryStream,  // the output memory stream
  faUserStream,    // the caller's stream
  faPointer,       // the caller's memory block, within its capacity
  faVerify,        // nowhere; counted as written
  faNul,
  faSearch,
  faAppend,
};

// The record handed to every decoder for one entry.
struct TInflateRec {
  std::uint16_t Flags = 0;  // general-purpose flags; bit 0: enciphered
  std::uint32_t Method = 0;
  std::int64_t PackedSize = 0;
  std::int64_t UnpackedSize = 0;
  std::int64_t ProgressBase = 0;  // archive bytes already accounted for when the entry starts
};

// The stopwatch of an operation; suspended while the user is asked something.
class TZipTimer {
 public:
  void Start();
  void Stop();
  void Suspend();
  void Resume();
  float ElapsedTime = 0;  // seconds

 private:
  using Clock = std::chrono::steady_clock;
  bool started_ = false;
  bool suspended_ = false;
  Clock::time_point start_{}, suspend_{};
};

// Events. Sender is the component that raises them.
using TNotifyEvent = std::function<void(TRegisterQuarn& Sender)>;
using TOnRead = std::function<void(TRegisterQuarn& Sender, std::uint32_t Offset, std::uint32_t Filenum)>;
using TOnReadFile = std::function<void(TRegisterQuarn& Sender, const std::string& FileName)>;
using TOnTotals = std::function<void(TRegisterQuarn& Sender, std::int64_t UnpackSize, std::int64_t PackSize,
                                     std::int32_t Ratio, std::int32_t NumFiles)>;
using TOnBegin = std::function<void(TRegisterQuarn& Sender, const std::string& FileName, std::int32_t Count,
                                    bool& Extract)>;
using TOnEnd = std::function<void(TRegisterQuarn& Sender, const std::string& FileName, bool CRC_PASS)>;
using TUnBase_OnFileExists = std::function<void(TRegisterQuarn& Sender, const std::string& FileName,
                                                std::string& NewFileName, TOverwriteMode& OverwriteMode)>;
using TOnGetPassword = std::function<void(TRegisterQuarn& Sender, const std::string& FileName, std::string& Password,
                                          TSeedKeyRecord& HeaderKeys, TSeedKeyRecord& DataKeys, bool& TryAgain)>;
using TOnProgress = std::function<void(TRegisterQuarn& Sender, std::uint8_t ByFile, std::uint8_t ByArchive)>;
using TOnElapsedTime = std::function<void(TRegisterQuarn& Sender, float ElapsedTime)>;
using TOnNextVolume = std::function<void(TRegisterQuarn& Sender, std::string& VolumeName, std::int32_t VolumeID,
                                         bool FExists, bool& Cancel)>;
using TOnCorruptZipHeader = std::function<void(TRegisterQuarn& Sender, THeaderTypeState HeadFlag, bool& Cancel)>;
using TOnExcludeFile = std::function<void(TRegisterQuarn& Sender, const std::string& FileName)>;
using TOnRenameFile = std::function<void(TRegisterQuarn& Sender, const std::string& FileName, std::string& NewFileName)>;
using TOnNestedTarFile = std::function<void(TRegisterQuarn& Sender, const std::string& FileName, bool& DoUnTar)>;
using TOnChangeArchive = std::function<void(TRegisterQuarn& Sender, const std::string& ArchiveName, TArcType ArcType)>;
using TOnGetZipDisk = std::function<void(TRegisterQuarn& Sender, bool& Cancel)>;
using TOnInsertDisk = std::function<void(TRegisterQuarn& Sender, const std::string& VolumeName, bool& Cancel)>;

// The callbacks through which decoders move data.
// (f: the archive stream, Stream: a second stream of the operation, Buf, IsEncrypted, Size: the
// CRC kind 16 or 32 (0: none), Count, ReadType) -> bytes read.
using TReadBlock = std::function<std::uint32_t(TStream32& f, TStream32* Stream, void* Buf, bool IsEncrypted,
                                               std::uint8_t Size, std::uint32_t Count, TDataType ReadType)>;
// (f: the output stream of a disk target, Buf, IsEncrypted, Size, Count, WriteType) -> bytes written.
using TWriteBlock = std::function<std::uint32_t(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                                std::uint32_t Count, TDataType WriteType)>;
using TProgress = std::function<void(std::uint8_t ByFile, std::uint8_t ByArchive)>;

class TZipCommon : public TRegisterQuarn {
 public:
  explicit TZipCommon(ArchiveHost* host = nullptr);
  ~TZipCommon() override;

  // --- options ---------------------------------------------------------------------------------
  std::vector<std::string> FileSpec;     // include masks
  std::vector<std::string> ExcludeSpec;  // exclude masks
  bool RecurseDirs = true;
  bool UseStoredDirs = true;
  bool ConfirmOverwrites = false;
  TOverwriteMode OverwriteMode = omOverwrite;
  TDateAttribute DateAttribute = daFileDate;
  TDeleteOptions DeleteOptions = doAllowUndo;
  TqrnFileAttributes Attributes = kDefaultScanAttributes;
  TqrnFileAttributes AttributesEx;  // the compression side's second attribute word
  bool AsciiTranslation = false;  // write a lone LF as CR LF
  bool TranslateOemChar = true;
  std::string Password;
  std::vector<std::string> Passwords;
  std::int32_t PasswordAttempts = 3;
  TSeedKeys SeedDataKeys;
  TSeedKeys SeedHeaderKeys;
  TEncryptionMethod EncryptionMethod = emNone;
  std::vector<std::string> ExcludeExts;

  const std::string& ExtractDir() const { return ExtractDir_; }
  // The output folder, kept with one trailing '/'; empty gives the archive's folder.
  void SetExtractDir(const std::string& Dir);
  void SetFileSpec(const std::vector<std::string>& List) { FileSpec = List; }
  void SetExcludeSpec(const std::vector<std::string>& List) { ExcludeSpec = List; }
  void SetPasswords(const std::vector<std::string>& List) { Passwords = List; }
  // Empties the exclude-extension list; the list given is not taken over.
  virtual void SetExcludeExts(const std::vector<std::string>& List) { ExcludeExts.clear(); }
  virtual void SetEncryptionMethod(TEncryptionMethod Value) { EncryptionMethod = Value; }
  void SetAttribute(int Attr, bool On);
  void SetAttributeEx(int Attr, bool On);
  // The folder for intermediate files: the stored one while it exists, else the system's.
  std::string ReadTempDir();
  // A folder that does not exist is created when the user agrees, else the system's is used.
  void SetTempDir(const std::string& Dir);

  // --- the current entry -------------------------------------------------------------------------
  std::string FileName;  // the entry's name; for an extraction the output path
  std::int64_t PackedSize = 0;
  std::int64_t UnpackedSize = 0;
  std::uint8_t Ratio = 0;
  TDateTime FileDateTime = 29221.000694;
  std::uint32_t FileCRC = 0;
  bool Encrypted = false;
  std::uint32_t ExternalAttr = 0;
  std::uint16_t InternalAttr = 0;
  std::uint16_t CompressMethod = 0;
  std::string CompressMethodStr;
  std::uint16_t VersionMadeBy = 0;
  std::uint16_t VersionNeeded = 0;
  std::string FileComment;  // the entry's comment, owned by the component
  std::string VolumeName;
  std::int32_t FileCount = 0;
  // What the readers know of the current header beyond the fields above, for the method names
  // and the attribute text: the creating host (3 is Unix), the ARJ file type (3 a folder), the
  // first word of a gzip-family file.
  std::uint8_t HostOS = 0;
  std::uint8_t HeaderFileType = 0;
  std::uint16_t FileMagic = 0;

  // Running totals of an operation.
  std::int64_t TotalPackedSize = 0;
  std::int64_t TotalUnpackedSize = 0;
  std::int64_t ArchiveBytesLeft = 0;
  std::uint32_t MaxFileDate = 0;  // the newest entry date (DOS), for daMaxFileDate

  // The ZIP extra fields of the current header, as ReadExtraFieldHeader found them.
  TCentral64Hdr ExtraHighWords;
  TAesHeader AesHeader;
  TPkAesHeader PkAesHeader;
  std::uint16_t LastExtraFieldId = 0;

  // --- events --------------------------------------------------------------------------------
  TNotifyEvent OnActivate, OnDeactivate;
  TOnBegin OnBegin;
  TOnCorruptZipHeader OnCorruptZipHeader;
  TOnElapsedTime OnElapsedTime;
  TOnEnd OnEnd;
  TOnExcludeFile OnExcludeFile;
  TOnGetPassword OnGetPassword;
  TOnGetZipDisk OnGetZipFirstDisk, OnGetZipLastDisk;
  TOnInsertDisk OnGetZipNextDisk, OnInsertDisk;
  TOnNestedTarFile OnNestedTarFile;
  TOnNextVolume OnNextVolume;
  TOnProgress OnProgress;
  TOnRenameFile OnRenameFile;
  TOnRead OnRead;

  // --- error reporting and cancel ------------------------------------------------------------
  // Reports; after a cancel the report carries 25443 "User canceled" whatever its own id.
  void RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
                     int ECode) override;
  // Reports, then fails with E_RAISE (the id's text) unless the user cancelled.
  void RaiseError(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID, int ECode);
  virtual bool GetCancel() const { return *CancelRef; }
  // Setting the flag also reports 25443 "User canceled".
  virtual void SetCancel(bool Value);
  // The cancel flag in force; TDiskSpannObj may point it elsewhere.
  bool* CancelRef;

  // --- progress ------------------------------------------------------------------------------
  // Pumps the host's events, then OnProgress.
  void ProgressProc(std::uint8_t ByFile, std::uint8_t ByArchive);
  void doBranchProgress(std::int64_t Done, std::int64_t EntrySize, std::int64_t ArchiveTotal);
  void GlobalProgress(TStream32& Stream);
  std::uint8_t LastByFile() const { return LastByFile_; }
  std::uint8_t LastByArchive() const { return LastByArchive_; }
  TZipTimer Timer;

  // --- data callbacks ------------------------------------------------------------------------
  TReadBlock ReadBlock;      // bound to ReadProc
  TWriteBlock WriteBlock;    // bound to ExtractWriteProc
  TWriteBlock CompressBlock;  // bound to CompressWriteProc
  TProgress Progress;        // bound to ProgressProc; the catalogue detaches it

  virtual std::uint32_t ReadProc(TStream32& f, TStream32* Stream, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                 std::uint32_t Count, TDataType ReadType);
  virtual std::uint32_t ExtractWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                         std::uint32_t Count, TDataType WriteType);
  virtual std::uint32_t CompressWriteProc(TStream32* f, void* Buf, bool IsEncrypted, std::uint8_t Size,
                                          std::uint32_t Count, TDataType WriteType);
  std::uint32_t WriteData(TStream32* Stream, const void* Buf, TDataType WriteType, std::uint32_t Count,
                          std::uint8_t Size);
  void UpdateCrcBuffer(std::uint8_t Size, const void* Buf, std::uint32_t Count);
  void UpdateEncryptBuffer(bool IsEncrypted, void* Buf, std::uint32_t Count);
  // A disk target is freed (closed); the other targets stay with their owners.
  bool Close_OutFile(std::unique_ptr<TStream32>& Stream);
  bool WriteToFile() const { return FileAccessMethod == faFile; }
  // Fails with 25136 "Error writing to file" (for extractors that see a write fail themselves).
  void doWriteError();

  // The write targets.
  TFileAccessMethod FileAccessMethod = faFile;
  TMemoryStream32* OutMemoryStream = nullptr;
  TStream32* OutUserStream = nullptr;
  std::uint8_t* OutPointer = nullptr;   // advances as bytes are written
  std::size_t OutPointerCapacity = 0;   // bytes left in the caller's block

  // Copies a stored entry: the count of bytes not copied (0 when complete).
  std::int64_t Unstore(TStream32& InStream, TStream32* OutStream, std::uint8_t CrcSize, const std::string& FileName,
                       const TInflateRec& Rec);
  // Reads the `Length` bytes of extra fields of the ZIP header in LocalHeader (or CentralHeader)
  // from the stream's position; every field is read within its own declared size.
  void ReadExtraFieldHeader(TStream32& Stream, std::uint32_t Length, TCentral64Hdr& Hdr, bool Central);
  // Reads min(Len, 255) bytes of a name; the count read.
  std::int32_t ReadFilename(TStream32& Stream, std::string& Dest, std::int32_t Len);

  // --- naming --------------------------------------------------------------------------------
  // The output path of the entry `Name` under ExtractDir. False (FileName empty, the refusal
  // reported as 25245 "Invalid file name") when nothing of the name is left, when the path would
  // lie outside the extract folder, or when a symbolic link already stands in its place.
  virtual bool SetFilename(const std::string& Name);

  // --- volumes of a split archive (qrn_volumes.cpp) ------------------------------------------
  // The name of volume `Number` of the set `Name` belongs to; empty for an empty name or a
  // negative number.
  virtual std::string GetNextVolumeName(const std::string& Name, std::int32_t Number);
  // A multi-volume ZIP set: Number is incremented; the last volume (Number >= Total when
  // LastIsArchive) is `Name` itself, the others `Name` with ".z01" ... ".z99", ".z100".
  std::string GetNextVolumeName(const std::string& Name, std::int32_t& Number, bool LastIsArchive,
                                std::int32_t Total);
  // Asks for volume `VolumeID` through OnNextVolume (false after a cancel, beyond 999 volumes
  // or without a name); VolumeNumber advances on success.
  bool GetNextVolume(std::string& VolumeName, std::int32_t VolumeID);
  // Names, asks for and opens the next volume into `Stream` (ArchiveSize its size). False when
  // it was refused or cannot be opened.
  bool doGetNextVolume(std::unique_ptr<TFileStream32>& Stream, std::string& VolumeName);
  // The same for volume `Number` of a multi-volume ZIP set of `Total` volumes.
  bool GetNextZipVolume(std::unique_ptr<TFileStream32>& Stream, std::int32_t Number, std::int32_t Total);
  // A volume before the last of a ZIP split set ("x.z01", ...) chosen without the last volume,
  // which holds the set's directory (detection found no ending record): that volume ("x.zip") is
  // asked for through OnNextVolume. `Given`: the archive is now the volume given, detected again.
  // `Refused`: the chosen volume stays the archive, to be read from its local headers as any ZIP
  // without a directory (the cancel flag stays clear: what the volume holds may still be had).
  // `NotAsked` for any other archive, without OnNextVolume (25270 is reported with the volume's
  // name) and when the file given is no last volume of a set. `Lacking`, when given, gets the
  // last volume as the set names it whenever the chosen volume is read without it (empty when it
  // is given, or the archive is no such volume).
  enum class TLastVolume : std::uint8_t { NotAsked, Given, Refused };
  TLastVolume AskZipSetLastVolume(std::string* Lacking = nullptr);

  // --- search --------------------------------------------------------------------------------
  // The first position of Pattern in the file (case-sensitive, Windows-1252), or -1.
  std::int64_t SearchFile(const std::string& FileName, const std::string& Pattern);
  // The first position of any of the patterns (each as one that can match), or -1.
  std::int64_t SearchFileEx(const std::string& FileName, const std::vector<std::string>& Patterns);

  // --- queries -------------------------------------------------------------------------------
  static std::int32_t IsArchiveExt(const std::string& Ext);
  std::string FileAttrToString(std::uint32_t Attr, char Fill) const;
  std::string _GetFileType(const std::string& Name);
  std::string GetCompressMethodStr(std::uint16_t Method, std::uint16_t Flag) const;
  virtual TDateTime ConvertDate(std::uint32_t DosDate) const;
  std::uint32_t GetDateTime(std::uint32_t DosDate) const;
  std::string ArcTypeName() const { return std::string(ArcTypeNames[ArcType()]); }
  // The cipher code of the current ZIP entry: 0 none, 2 traditional, 3-5 AE-1 and 6-8 AE-2 by
  // strength, 9 strong encryption.
  std::int32_t GetEncryptionMethod() const;
  // A RAR name field (`Len` bytes) whose Unicode part follows the ANSI name and a NUL, as the
  // engine keeps names (UTF-8).
  std::string DecodeRarFileName(std::string_view Name, std::size_t Len) const;

  static bool IsArcValid(TArcType T) { return !Invalid_ArcType.Contains(T); }
  static bool IsArcCompressable(TArcType T) { return Compress_ArcType.Contains(T); }
  static bool IsArcDecompressable(TArcType T) { return Decompress_ArcType.Contains(T); }
  static bool IsArcVerifyable(TArcType T) { return Verify_ArcType.Contains(T); }
  virtual bool IsArcSplitable(TArcType T) const { return Split_ArcType.Contains(T); }
  static bool IsArcSearchable(TArcType T) { return Search_ArcType.Contains(T); }
  static bool IsZipped(TArcType T) { return Zipped_ArcType.Contains(T); }
  static bool IsCommentEditable(TArcType T) { return Comment_Support_ArcType.Contains(T); }

  // Split sizes are the compression side's; the base splits nothing.
  virtual TPartType GetPartType() const { return ptNoSplit; }
  virtual std::int64_t GetPartSize() const { return 65536; }
  virtual TCustomSizeType GetCustomSizeType() const { return stBytes; }
  virtual std::string GetVolumeSizeInBytesStr() const { return {}; }
  // The names of the offered volume sizes (the compression side's list; none here).
  virtual std::vector<std::string> GetVolumeSizeNames() const { return {}; }
  virtual void SetVolumeSizeNames(const std::vector<std::string>&) {}
  virtual void SetPartType(TPartType) {}
  virtual void SetPartSize(std::int64_t) {}
  virtual void SetCustomSizeType(TCustomSizeType) {}
  virtual void doTarGzip() {}

  // The rewritten archive of the compression side replaces its target: renamed when `Move`
  // (copied when the two lie on different file systems, and the temporary file deleted then),
  // else copied with progress. A copy is written beside the target and renamed over it when
  // complete, so the target is whole at every moment. False, with a report (25136, or 25160 for
  // a full disk) and both files kept, when the data cannot be moved; a temporary file that cannot
  // be opened raises EStreamError with its name.
  virtual bool TempFileMoveFile(const std::string& Target, bool Move, const std::string& TempName);

 protected:
  // rename(2): 0, or the errno of the failure.
  virtual int RenameFile(const std::string& From, const std::string& To);
  bool CopyOverTarget(const std::string& Target, const std::string& TempName);

  // True when the entry's data are enciphered with ZIP AES: a 0x9901 field with the vendor id
  // "AE" anywhere in the header, and the method 99.
  bool IsAesEntry() const;

  std::string ExtractDir_;
  std::string TempDir_;

 private:
  // OnNextVolume asked for `VolumeName` until it names a file that exists; false when the handler
  // cancels (`Cancel` set) or names none after 1,000 answers (25235 reported).
  bool AskForVolume(std::string& VolumeName, std::int32_t VolumeID, bool& Cancel);

  bool Cancel_ = false;
  std::uint8_t LastByFile_ = 0, LastByArchive_ = 0;
};

// A new temporary file name (the file is created empty, so the name stays unique) in `Dir`
// when that folder exists, else in the system's temporary folder, with the prefix "qrn".
std::string GetTempFileNameStr(const std::string& Dir);

// The entry name made safe as a path below an extract folder: both separators separate, a NUL
// ends the name, drive letters, empty, "." and ".." parts are dropped. The parts that are left.
std::vector<std::string> SafeNameParts(std::string_view Name);

// The rule of SetFilename: the output path of the entry `Name` under `ExtractDir` (stored folders
// kept when `UseStoredDirs`) into `Out`. False (Out empty) when nothing of the name is left, when
// the path would lie outside the extract folder, or when a symbolic link stands in its place.
bool OutputPathUnder(const std::string& ExtractDir, const std::string& Name, bool UseStoredDirs, std::string& Out);

}  // namespace kavelin::archive

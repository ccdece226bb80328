// An ACE reading library with five entry points: ACEInitDll (the callbacks and buffers of the
// caller), ACEReadArchiveData (the main header), ACEList, ACETest and ACEExtract (a walk of the
// archive's headers raising the callbacks per selected file). Plain C++, over our own decoder
// (ace_decode.h), the engine's CRC-32, masks and output-path rule.
//
// The walk checks every header's CRC and reads names within their header; the entries of a solid
// archive are decoded through one decoder, in order; a multi-volume set goes on into ".c00",
// ".c01", ... each volume asked for through the request callback (ACE_REQUEST_VOLUME), whose
// answer names the volume read. Files are selected by the caller's masks with the engine's test.
//
// Callbacks take one record and return a 32-bit answer: ACE_ANSWER_OK (0) goes on, ACE_ANSWER_NO
// (1) declines what was asked (skips a file, keeps an existing output, a volume that is missing),
// ACE_ANSWER_CANCEL (2) ends the operation (for a volume request: the volume cannot be had).
//
// Per selected file: state ACE_STATE_FILE / ACE_STATE_FILE_START when it starts (ACE_ANSWER_NO
// skips it), request ACE_REQUEST_OVERWRITE when its output exists (ACE_ANSWER_OK replaces it
// once the file passes), request ACE_REQUEST_PASSWORD when it is enciphered and no password was
// given; state ACE_STATE_PROGRESS per decoded block (pointer and length; one of length 0 before
// a failed file's output is kept, where ACE_ANSWER_CANCEL drops it), state ACE_STATE_CRC with the
// result. Errors go to the error callback (ACE_ERROR_...); the walk goes on where the archive
// allows.
//
// Output (ACEExtract): under the destination folder by the engine's path rule, stored folders
// dropped when ExcludePath is nonzero; written into a new temporary file in the output's folder,
// renamed to the name when the file passes its CRC check. A failed file keeps its output only
// where no file of the name existed; a cancelled one, an unsupported mode, a wrong password or a
// failed write or close (ACE_ERROR_FULL when the disk is full) leave nothing. Folders are made
// only inside the destination and never through a link. Files get 0666 less the umask: dates and
// attributes are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavelin::unacev2 {

inline constexpr int kNameChars = 1024;  // 1,023 characters and a NUL

// Results of the five functions and codes of the error callback.
inline constexpr int ACE_ERROR_NOERROR = 0, ACE_ERROR_OPEN = 1, ACE_ERROR_READ = 2, ACE_ERROR_HEADER = 3,
                     ACE_ERROR_DATA = 4, ACE_ERROR_CRC = 5, ACE_ERROR_VOLUME = 6, ACE_ERROR_MODE = 7,
                     ACE_ERROR_PASSWORD = 8, ACE_ERROR_ENCIPHERED = 9, ACE_ERROR_WRITE = 10, ACE_ERROR_NAME = 11,
                     ACE_ERROR_USER = 12, ACE_ERROR_PARAM = 13, ACE_ERROR_NOTINIT = 14, ACE_ERROR_FULL = 15;

inline constexpr std::uint32_t ACE_ANSWER_OK = 0, ACE_ANSWER_NO = 1, ACE_ANSWER_CANCEL = 2;

// Structure types of the callback records.
inline constexpr int ACE_STRUCT_GLOBAL = 0, ACE_STRUCT_ARCHIVE = 1, ACE_STRUCT_FILE = 2, ACE_STRUCT_REAL_FILE = 3;
// Information codes: the operation starts on the archive (281), a further volume is read (282),
// a selected file is found (320).
inline constexpr int ACE_INFO_START = 281, ACE_INFO_VOLUME = 282, ACE_INFO_FILE = 320;
// Request codes: the next volume (archive request), an existing output, a password (file requests).
inline constexpr int ACE_REQUEST_VOLUME = 801, ACE_REQUEST_OVERWRITE = 832, ACE_REQUEST_PASSWORD = 835;
// State types and codes.
inline constexpr int ACE_STATE_FILE = 2, ACE_STATE_PROGRESS = 7, ACE_STATE_CRC = 8;
inline constexpr int ACE_STATE_FILE_START = 1040;
// Operations named in the state records.
inline constexpr int ACE_OP_LIST = 0, ACE_OP_TEST = 1, ACE_OP_EXTRACT = 3;

// Main-header flags, and those of a file header.
inline constexpr std::uint32_t ACE_ARC_SOLID = 0x8000, ACE_ARC_MULTIVOLUME = 0x0800;
inline constexpr std::uint32_t ACE_FILE_FROM_PREVIOUS = 0x1000, ACE_FILE_TO_NEXT = 0x2000,
                               ACE_FILE_ENCIPHERED = 0x4000, ACE_FILE_SOLID = 0x8000;

// The archive being read.
struct ACEArchiveData {
  char ArchiveName[kNameChars] = {};  // the volume being read
  std::uint32_t Flags = 0;            // the main header's
  std::uint32_t Host = 0;             // HOST_CREATED (3 Unix)
  std::uint32_t VolumeNumber = 0;
  std::uint32_t TimeCreated = 0;
  std::uint32_t VersionExtract = 0, VersionCreated = 0;
  std::int64_t StartOffset = 0;  // of the main header in the file
};

// A file of the archive.
struct ACEFileData {
  char SourceFileName[kNameChars] = {};  // as stored ('\' separators)
  char OutputName[kNameChars] = {};      // ACEExtract: the path the library writes
  std::uint32_t HeaderFlags = 0;
  std::uint64_t PackedSize = 0, Size = 0;
  std::uint32_t Time = 0;  // DOS date-time
  std::uint32_t Attributes = 0;
  std::uint32_t CRC32 = 0;
  std::uint32_t Host = 0;
  std::uint32_t CompressionType = 0, Quality = 0, Parameter = 0;
  bool Folder = false;  // by the host's rule: a Unix mode's S_IFDIR, else attribute 0x10
};

struct ACEInfoRecord {
  int StructureType = ACE_STRUCT_GLOBAL;
  int Code = 0;
  int Operation = 0;
  void* Obj = nullptr;  // the caller's pointer from ACEInitDll
  const ACEArchiveData* Archive = nullptr;
};

struct ACEErrorRecord {
  int StructureType = ACE_STRUCT_ARCHIVE;
  int Code = ACE_ERROR_NOERROR;
  void* Obj = nullptr;
  const ACEArchiveData* Archive = nullptr;
  const ACEFileData* File = nullptr;  // null for an error of the archive
  const char* Text = "";               // a detail of the error, may be empty
};

struct ACERequestRecord {
  int StructureType = ACE_STRUCT_ARCHIVE;
  int Code = 0;
  void* Obj = nullptr;
  const ACEArchiveData* Archive = nullptr;
  const ACEFileData* File = nullptr;
  // ACE_REQUEST_VOLUME: the number of the volume wanted, and its name (the library's guess; the
  // answer names the volume read).
  std::uint32_t VolumeNumber = 0;
  char* VolumeName = nullptr;
  std::size_t VolumeNameSize = 0;
  // ACE_REQUEST_PASSWORD: the password, written by the callback.
  char* Password = nullptr;
  std::size_t PasswordSize = 0;
};

struct ACEStateRecord {
  int StructureType = ACE_STATE_FILE;
  int Code = 0;
  int Operation = 0;
  void* Obj = nullptr;
  const ACEArchiveData* Archive = nullptr;
  const ACEFileData* File = nullptr;
  // ACE_STATE_PROGRESS: the decoded block.
  const std::uint8_t* Block = nullptr;
  std::size_t BlockSize = 0;
  // ACE_STATE_CRC: whether the file passed (decoded whole, its CRC-32 equal to the stored one).
  bool CRCOk = false;
};

using ACEInfoCallback = std::uint32_t (*)(ACEInfoRecord*);
using ACEErrorCallback = std::uint32_t (*)(ACEErrorRecord*);
using ACERequestCallback = std::uint32_t (*)(ACERequestRecord*);
using ACEStateCallback = std::uint32_t (*)(ACEStateRecord*);

struct ACEInitDllStruc {
  void* Obj = nullptr;                   // handed back in every callback record
  std::uint32_t MaxArchiveTestBytes = 0;  // how far into a file the archive's start is looked for
  std::uint32_t MaxFileBufSize = 0;       // the largest file list taken
  char* CommentBuf = nullptr;            // the archive comment is not read: left empty
  std::uint32_t CommentBufSize = 0;
  const char* TempDir = nullptr;
  ACEInfoCallback InfoCallbackProc = nullptr;
  ACEErrorCallback ErrorCallbackProc = nullptr;
  ACERequestCallback RequestCallbackProc = nullptr;
  ACEStateCallback StateCallbackProc = nullptr;
};

// Masks separated (or ended) by carriage returns (13); "*" selects every file.
struct ACEFilesStruc {
  const char* SourceDir = "";
  const char* FileList = "*";
  const char* ExcludeList = "";
  int FullMatch = 0;        // taken as given: the masks are always matched by the engine's rule
  bool RecurseDirs = true;  // a mask without a folder also selects files in folders
  // Where the first volume's main header stands (behind a self-extractor's program); -1: looked
  // for within the first MaxArchiveTestBytes bytes.
  std::int64_t StartOffset = -1;
};

struct ACEReadArchiveDataStruc {
  ACEArchiveData Archive;
};

struct ACEListStruc {
  ACEFilesStruc Files;
};

struct ACETestStruc {
  ACEFilesStruc Files;
  const char* DecryptPassword = "";
};

struct ACEExtractStruc {
  ACEFilesStruc Files;
  const char* DestinationDir = "";
  int ExcludePath = 0;  // nonzero: stored folders are dropped
  const char* DecryptPassword = "";
};

int ACEInitDll(ACEInitDllStruc* DllData);
int ACEReadArchiveData(const char* ArchiveName, ACEReadArchiveDataStruc* ArchiveData);
int ACEList(const char* ArchiveName, ACEListStruc* List);
int ACETest(const char* ArchiveName, ACETestStruc* Test);
int ACEExtract(const char* ArchiveName, ACEExtractStruc* Extract);

}  // namespace kavelin::unacev2

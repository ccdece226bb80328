// A RAR reading library with the classic unrar calling interface (open an archive, read each
// entry's header, then skip, test or extract it; a callback for volume changes, processed data
// and passwords), over libarchive. The block headers are also read here, in step with
// libarchive's entries, for what libarchive does not tell: the header flags, CRC, host, packed
// size, method and version, and the raw name field.
//
// Limits of the decoder underneath: no decryption (an enciphered entry gives ERAR_MISSING_PASSWORD
// without data), no RAR 1.5/2.0 compression (such an entry gives ERAR_UNKNOWN_FORMAT before any
// data). Volumes are opened as the data or a header read reaches them, each one asked for
// through UCM_CHANGEVOLUME. A RAR 4 set opened at a later volume may begin with the rest of a file
// whose start lies in a volume before: its record carries RHDF_SPLITBEFORE, and its data cannot
// be had.
#pragma once

#include <cstdint>
#include <string>

namespace kavelin::unrar {

inline constexpr int ERAR_SUCCESS = 0, ERAR_END_ARCHIVE = 10, ERAR_NO_MEMORY = 11, ERAR_BAD_DATA = 12,
                     ERAR_BAD_ARCHIVE = 13, ERAR_UNKNOWN_FORMAT = 14, ERAR_EOPEN = 15, ERAR_ECREATE = 16,
                     ERAR_ECLOSE = 17, ERAR_EREAD = 18, ERAR_EWRITE = 19, ERAR_SMALL_BUF = 20, ERAR_UNKNOWN = 21,
                     ERAR_MISSING_PASSWORD = 22;
inline constexpr unsigned RAR_OM_LIST = 0, RAR_OM_EXTRACT = 1;
inline constexpr int RAR_SKIP = 0, RAR_TEST = 1, RAR_EXTRACT = 2;
// Callback messages. UCM_CHANGEVOLUME: P1 the next volume's name (a buffer of kNameChars bytes the
// callback may rewrite), P2 RAR_VOL_ASK; answer -1 to refuse. UCM_PROCESSDATA: P1 the bytes,
// P2 their count; -1 stops. UCM_NEEDPASSWORD: P1 a buffer of P2 bytes for the password.
inline constexpr unsigned UCM_CHANGEVOLUME = 0, UCM_PROCESSDATA = 1, UCM_NEEDPASSWORD = 2;
inline constexpr std::intptr_t RAR_VOL_ASK = 0, RAR_VOL_NOTIFY = 1;
// Header flags of RARHeaderDataEx (the RAR 4 file header's, also given for RAR 5).
// A folder has all three bits of RHDF_DIRECTORY set.
inline constexpr unsigned RHDF_SPLITBEFORE = 0x01, RHDF_SPLITAFTER = 0x02, RHDF_ENCRYPTED = 0x04, RHDF_SOLID = 0x10,
                          RHDF_DIRECTORY = 0xE0, RHDF_UNICODE = 0x200;
// Archive flags of RAROpenArchiveDataEx.
inline constexpr unsigned ROADF_VOLUME = 0x0001, ROADF_SOLID = 0x0008, ROADF_ENCHEADERS = 0x0080,
                          ROADF_FIRSTVOLUME = 0x0100, ROADF_RAR5 = 0x8000;
// Redirections (RAR 5 links).
inline constexpr unsigned REDIR_NONE = 0, REDIR_UNIXSYMLINK = 1, REDIR_WINSYMLINK = 2, REDIR_JUNCTION = 3,
                          REDIR_HARDLINK = 4, REDIR_FILECOPY = 5;

using UNRARCALLBACK = int (*)(unsigned msg, std::intptr_t UserData, std::intptr_t P1, std::intptr_t P2);

// Names of up to 4,095 bytes (a Linux path) and a NUL; a longer one is cut, never inside a UTF-8
// character.
inline constexpr int kNameChars = 4096;

struct RAROpenArchiveDataEx {
  const char* ArcName = nullptr;       // the archive's path (UTF-8)
  const wchar_t* ArcNameW = nullptr;   // or this one, when ArcName is null
  unsigned OpenMode = RAR_OM_LIST;
  unsigned OpenResult = 0;
  char* CmtBuf = nullptr;
  unsigned CmtBufSize = 0;
  unsigned CmtSize = 0;
  unsigned CmtState = 0;
  unsigned Flags = 0;
  UNRARCALLBACK Callback = nullptr;
  std::intptr_t UserData = 0;
};

struct RARHeaderDataEx {
  char ArcName[kNameChars] = {};
  wchar_t ArcNameW[kNameChars] = {};
  // The raw name field (for RAR 4 with RHDF_UNICODE: the OEM name, a NUL and the encoded
  // Unicode part), NUL-terminated within the buffer; FileNameSize its length.
  char FileName[kNameChars] = {};
  unsigned FileNameSize = 0;
  // The name as Unicode ('/' or '\' separators as stored).
  wchar_t FileNameW[kNameChars] = {};
  unsigned Flags = 0;
  std::uint64_t PackSize = 0;
  std::uint64_t UnpSize = 0;
  unsigned HostOS = 0;
  unsigned FileCRC = 0;
  unsigned FileTime = 0;  // DOS date and time
  unsigned UnpVer = 0;
  unsigned Method = 0;
  unsigned FileAttr = 0;
  char* CmtBuf = nullptr;
  unsigned CmtBufSize = 0;
  unsigned CmtSize = 0;
  unsigned CmtState = 0;
  unsigned RedirType = REDIR_NONE;
  wchar_t RedirName[kNameChars] = {};
  unsigned DirTarget = 0;
  std::int64_t MTime = 0;  // Unix seconds, 0 when not stored
};

using HANDLE = void*;

HANDLE RAROpenArchiveEx(RAROpenArchiveDataEx* ArchiveData);
int RARCloseArchive(HANDLE hArcData);
int RARReadHeaderEx(HANDLE hArcData, RARHeaderDataEx* HeaderData);
// Operation RAR_SKIP, RAR_TEST or RAR_EXTRACT; for an entry split across volumes, the FileCRC of
// the record last given to RARReadHeaderEx becomes the whole file's (its last part's) afterwards; for RAR_EXTRACT the file is written to DestName
// (created anew, never through a link), or under DestPath with the stored name made safe.
int RARProcessFile(HANDLE hArcData, int Operation, const char* DestPath, const char* DestName);
void RARSetCallback(HANDLE hArcData, UNRARCALLBACK Callback, std::intptr_t UserData);
int RARGetDllVersion();

// A record's wide name as UTF-8.
std::string WideToUtf8(const wchar_t* Name);

// Where the archive's signature stands in the file `fd` (0 for a plain archive, past the stub
// of a self-extractor), -1 when there is none; `Rar5` tells the format.
std::int64_t RARFindSignature(int fd, bool* Rar5);

// The name of the volume after `Name` in the set: "x.part2.rar" after "x.part1.rar" (the
// width kept), "x.r00" after "x.rar", "x.r01" after "x.r00", ... ; empty when none follows.
void NextVolumeName(const char* Name, bool NewNumbering, char* Out, std::size_t OutSize);

}  // namespace kavelin::unrar

// The file-decompression interface for cabinets: a context made with FDICreate reads cabinets
// through the caller's file callbacks and announces each entry through a notification callback,
// in this order per cabinet: the cabinet's information, then per file either "partial file" (a
// file begun in an earlier cabinet) or "copy file" (the caller answers with an output handle,
// 0 to skip it or -1 to stop), the data through the write callback and "close file"; "next
// cabinet" where a folder goes on in the following cabinet. Decoding is libmspack's (MSZIP,
// LZX, Quantum, stored), with its checksums enforced.
//
// Seeks: the caller's seek callback gets distances relative to the cabinet's start and answers
// the position relative to it, so a cabinet may stand behind a stub.
#pragma once

#include <cstdint>

namespace kavelin::cabinet {

using INT_PTR = std::intptr_t;

enum FDIERROR : int {
  FDIERROR_NONE = 0,
  FDIERROR_CABINET_NOT_FOUND = 1,
  FDIERROR_NOT_A_CABINET = 2,
  FDIERROR_UNKNOWN_CABINET_VERSION = 3,
  FDIERROR_CORRUPT_CABINET = 4,
  FDIERROR_ALLOC_FAIL = 5,
  FDIERROR_BAD_COMPR_TYPE = 6,
  FDIERROR_MDI_FAIL = 7,
  FDIERROR_TARGET_FILE = 8,
  FDIERROR_RESERVE_MISMATCH = 9,
  FDIERROR_WRONG_CABINET = 10,
  FDIERROR_USER_ABORT = 11,
};

// The error record: the failed operation (an FDIERROR), a detail, and whether it is set.
struct ERF {
  int erfOper = 0;
  int erfType = 0;
  bool fError = false;
};

struct FDICABINETINFO {
  std::int64_t cbCabinet = 0;
  std::uint16_t cFolders = 0;
  std::uint16_t cFiles = 0;
  std::uint16_t setID = 0;
  std::uint16_t iCabinet = 0;
  bool fReserve = false;
  bool hasprev = false;
  bool hasnext = false;
};

enum FDINOTIFICATIONTYPE : int {
  fdintCABINET_INFO = 0,
  fdintPARTIAL_FILE = 1,
  fdintCOPY_FILE = 2,
  fdintCLOSE_FILE_INFO = 3,
  fdintNEXT_CABINET = 4,
  fdintENUMERATE = 5,
};

// One notification. Names are NUL-terminated; for "next cabinet" psz1 and psz3 are buffers of
// 256 bytes the caller may rewrite (the cabinet's name and folder). For "close file" `fdie` is
// FDIERROR_NONE when the file was decoded whole and checked, else why it was not.
struct FDINOTIFICATION {
  std::int64_t cb = 0;
  char* psz1 = nullptr;
  char* psz2 = nullptr;
  char* psz3 = nullptr;
  void* pv = nullptr;
  INT_PTR hf = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t attribs = 0;
  std::uint16_t setID = 0;
  std::uint16_t iCabinet = 0;
  std::uint16_t iFolder = 0;
  FDIERROR fdie = FDIERROR_NONE;
};

// Open flags of the open callback.
inline constexpr int kFdiOpenReadOnly = 0x0000, kFdiOpenWriteOnly = 0x0001, kFdiOpenReadWrite = 0x0002,
                     kFdiOpenCreate = 0x0100, kFdiOpenExclusive = 0x0400, kFdiOpenBinary = 0x8000;
// Seek origins.
inline constexpr int kFdiSeekSet = 0, kFdiSeekCur = 1, kFdiSeekEnd = 2;

using PFNALLOC = void* (*)(std::uint32_t cb);
using PFNFREE = void (*)(void* pv);
// A handle, or -1.
using PFNOPEN = INT_PTR (*)(const char* pszFile, int oflag, int pmode);
// The count moved, or (unsigned)-1 for a failure.
using PFNREAD = std::uint32_t (*)(INT_PTR hf, void* pv, std::uint32_t cb);
using PFNWRITE = std::uint32_t (*)(INT_PTR hf, const void* pv, std::uint32_t cb);
using PFNCLOSE = int (*)(INT_PTR hf);
// The new position, or -1.
using PFNSEEK = std::int64_t (*)(INT_PTR hf, std::int64_t dist, int seektype);
using PFNFDINOTIFY = INT_PTR (*)(FDINOTIFICATIONTYPE fdint, FDINOTIFICATION* pfdin);
using PFNFDIDECRYPT = int (*)(void* pfdid);

struct FdiContext;
using HFDI = FdiContext*;

// Processor kinds of FDICreate (only recorded).
inline constexpr int cpuUNKNOWN = -1, cpu80286 = 0, cpu80386 = 1;

HFDI FDICreate(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen, PFNREAD pfnread, PFNWRITE pfnwrite,
               PFNCLOSE pfnclose, PFNSEEK pfnseek, int cpuType, ERF* perf);
// Whether the file open as `hf` (positioned at the cabinet) is a cabinet; fills `pfdici`.
bool FDIIsCabinet(HFDI hfdi, INT_PTR hf, FDICABINETINFO* pfdici);
// Extracts what the notifications ask for from the cabinet `pszCabPath` + `pszCabinet`. False,
// with the error record set, when a file failed, the cabinet could not be read, or the caller
// stopped (FDIERROR_USER_ABORT). A file whose write fails ends with FDIERROR_TARGET_FILE and the
// files after it in its folder are decoded again from the folder's start (eight times at most
// per folder; past that they fail so too).
bool FDICopy(HFDI hfdi, const char* pszCabinet, const char* pszCabPath, int flags, PFNFDINOTIFY pfnfdin,
             PFNFDIDECRYPT pfnfdid, void* pvUser);
bool FDIDestroy(HFDI hfdi);

// The processor kind recorded by FDICreate.
int FDIContextCpuType(HFDI hfdi);

}  // namespace kavelin::cabinet

// Split archives: the names of the volumes of a set, and the spanned-disk object that asks for
// the first, next and last disk of a ZIP set spread over removable disks and checks that the
// disk in the drive holds the header that is wanted. The volume routines themselves are
// members of TZipCommon (qrn_base.h): GetNextVolumeName, GetNextVolume, doGetNextVolume and
// GetNextZipVolume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/engine/qrn_base.h"

namespace kavelin::archive {

// How GetNextVolName numbers the parts of a multi-part text-encoded file.
enum TNextVolMode : std::uint8_t { nvChangeFilename, nvChangeExt };

// The name of part `Number` of a multi-part text-encoded file: the number in decimal is put at
// the end of the base name (nvChangeFilename) or over the end of the extension (nvChangeExt).
std::string GetNextVolName(const std::string& Name, std::int32_t Number, TNextVolMode Mode, bool ShortNames);

// The multi-volume name of a name in the same folder, as the set's files are named: when the
// built name does not exist, a file of the folder that differs only in letter case ("x.C00" for
// "x.c00"); else the built name itself.
std::string FindVolumeFile(const std::string& Built);

// Where a RAR volume stands in its set. `Volume`: `Name` is a volume of a set, by its main header;
// `Later`: a volume after the first, by its name ("x.part3.rar", "x.r01") and its main header;
// `First`: then the first volume's name as the set names it ("x.part1.rar", "x.rar"), found in any
// letter case; `FirstFound`: that file is there and is the first volume of a set.
struct TRarSetPlace {
  bool Volume = false;
  bool Later = false;
  std::string First;
  bool FirstFound = false;
};
TRarSetPlace RarSetPlace(const std::string& Name);

// Where an ARJ volume stands in its set, by its name: `Later` for a volume after the first
// ("x.a01" to "x.a99", then "x.100" and on, as arj names them); `First` then the first volume's
// name ("x.arj", found in any letter case); `FirstFound`: that file is there and is an ARJ
// archive whose main header says that it goes on in a next volume.
struct TArjSetPlace {
  bool Later = false;
  std::string First;
  bool FirstFound = false;
};
TArjSetPlace ArjSetPlace(const std::string& Name);

// The last volume of the ZIP split set that `Name` belongs to by its name ("x.z01", "x.z07"):
// "x.zip" of the same folder, found in any letter case, whether it is there or not. Empty when
// `Name` is no such volume.
std::string ZipSetLastVolumeFile(const std::string& Name);
// The same, and empty as well when that file is not there.
std::string ZipSetLastVolumeName(const std::string& Name);
// A volume after the first of a ZIP split set by its name ("x.z02", "x.z17") whose set's first
// volume ("x.z01", found in any letter case) stands beside it and begins as a set's first volume
// does: with the split mark or a local header.
bool IsZipSetLaterVolume(const std::string& Name);

// Where the central directory of a ZIP set starts and what its ending records declare (the
// ZIP64 record's values where the 16- and 32-bit fields are full). Disks count from 0.
struct TZipSetDirectory {
  std::uint32_t FirstDisk = 0;  // the disk the directory starts on
  std::int64_t Offset = 0;      // its position on that disk
  std::uint32_t LastDisk = 0;   // the disk of the ending record
  std::int64_t Entries = -1;    // the entries of the whole set; -1 without an ending record
  std::int64_t Size = 0;        // the directory's bytes, over all its disks
};
TZipSetDirectory ZipSetDirectory(const TRegisterQuarn& Q);

// The spanned-disk object of a component: which disk of a spanned or multi-volume ZIP set it
// needs next, and the prompts for it.
class TDiskSpannObj {
 public:
  TDiskSpannObj() = default;

  // Binds the object to `Owner` (whose disk events it raises) for one operation, which starts by
  // asking for the last disk; the owner's cancel flag becomes `CancelFlag`.
  void Init(TZipCommon* Owner, bool* CancelFlag);
  // Makes sure the disk that holds the header at `Offset` is there and opens the archive on it
  // into `Stream`; a negative `Offset` wants no header (entry data go on at the disk's start).
  // False (cancel flag set) when the user refuses or the archive cannot be opened.
  bool GetDisk(std::unique_ptr<TFileStream32>& Stream, std::int64_t Offset);

  // 0: the last disk is needed, 1: the first, 2 and above: the next (disks handled so far + 1).
  // Set it to a disk's number (its label's, counted from 1) to ask for that disk.
  std::uint16_t DiskState = 0;

 private:
  bool CheckDisk(std::int64_t Offset);
  TZipCommon* owner_ = nullptr;
};

}  // namespace kavelin::archive

// The disk manager: what the archive components learn about the drive that holds an archive
// before they read it. A ZIP set spread over removable disks is told from a multi-volume set on
// fixed media by the drive type and by the disk's volume label ("PKBACK# " and the disk number).
//
// On Linux the "drive" of a path is the mounted file system that holds it. Its label, serial
// number, file-system name, type (removable, fixed, network, CD-ROM, RAM) and free space come
// from the host's drive layer. A read-only mount is the drive's write protection: it is reported
// in `WriteProtected` and fails an examination only when the caller means to write to the drive
// (`RequireWritable`); nothing is ever written to a drive to find out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_host.h"

namespace kavelin::archive {

class TDiskCommon;

// Report handlers: (FileName, ExtendedMsg, VolumeID, ECode).
using TRaiseError = std::function<void(const std::string& FileName, const std::string& ExtendedMsg,
                                       const std::string& VolumeID, int ECode)>;
using TRaiseErrorStr = TRaiseError;
// A drive problem the user may mend (insert the disk, remove the protection): leave Abort true
// to give up, set it false to try again.
using TOnDiskError = std::function<void(TDiskCommon& Sender, bool& Abort)>;

class TDiskCommon {
 public:
  explicit TDiskCommon(ArchiveHost* host = nullptr) : host_(host ? host : &HeadlessArchiveHost()) {}
  virtual ~TDiskCommon() = default;

  TRaiseError OnRaiseError;  // stored for the spanned-disk handler; the disk manager never calls it
  TRaiseErrorStr OnRaiseErrorStr;
  TOnDiskError OnWriteProtected;
  TOnDiskError OnNoDisk;

  ArchiveHost& Host() const { return *host_; }
  void SetHost(ArchiveHost* host) { host_ = host ? host : &HeadlessArchiveHost(); }

 protected:
  void Report(const std::string& drive, int code) {
    if (OnRaiseErrorStr) OnRaiseErrorStr(drive, "0", "0", code);
  }

 private:
  ArchiveHost* host_;
};

class TDiskManager : public TDiskCommon {
 public:
  struct TVolumeInfo {
    std::uint32_t SerialNumber = 0;
    std::uint32_t MaxComponentLength = 0;
    std::uint32_t FileSystemFlags = 0;
    std::string VolumeName;
    std::string FileSystemName;
  };

  using TDiskCommon::TDiskCommon;

  std::uint32_t FileSystemFlags = 0;
  std::string DriveTypeName;
  std::string SerialNumberStr;  // 8 upper-case hexadecimal digits
  std::uint32_t SerialNumber = 0;
  std::string FileSystemName;  // as the kernel names it ("vfat", "ext4")
  std::uint32_t DiskNumber = 0;  // from a "PKBACK# nnn" label, else 0
  std::string VolumeLabel;
  std::string DrivePath;  // the folder last examined
  TqrnDriveType DriveType = dtUnknown;
  std::int64_t FreeSpace = 0;
  std::int64_t TotalSpace = 0;
  TVolumeInfo VolumeInfo;
  std::uint32_t MaxComponentLength = 0;
  std::string MountPoint;  // the mount that holds DrivePath
  bool WriteProtected = false;
  // Set by callers that are about to write to the drive: a write-protected drive then fails the
  // examination (after the write-protect handler had its chance).
  bool RequireWritable = false;

  // Examines the drive of `Path`: its folder, or the current folder for a bare file name.
  bool GetDriveInfo(const std::string& Path, TRaiseError error, TRaiseErrorStr error_str,
                    TOnDiskError write_protected, TOnDiskError no_disk);
  // Examines the drive of the folder `Drive`. Problems are reported through the error-text
  // handler (25170 "is not accessible", 25171 "disk is write protected", 25443 "User canceled")
  // and give false; nothing is raised.
  bool ExamineDrive(const std::string& Drive, TRaiseError error, TRaiseErrorStr error_str,
                    TOnDiskError write_protected, TOnDiskError no_disk);
  // The volume query into VolumeInfo; false for an empty path or a failed query.
  bool GetVolumeInfo(const std::string& Path);
  void GetDiscFreeSpace(const std::string& Path);
  // True when the drive is write-protected (mounted read-only).
  bool GetDriveProtectionStatus(const std::string& Path);
  // True at once for a relative path; otherwise asks until the volume can be read or the user
  // gives up.
  bool CheckDrive(const std::string& Path);
  // Asks the user to retry an inaccessible drive.
  bool Retry(const std::string& Path);
  // The disk number of a spanned-set label: "PKBACK# 003" gives 3; anything else 0.
  static std::uint32_t ZipDiskLabelToNum(const std::string& Label);
  // The first blank-delimited word of the label, upper-cased, is "PKBACK#": one disk of a ZIP
  // set spanned over removable disks.
  bool IsSpannedSetLabel() const;

 private:
  std::string last_error_;
  DriveInfo last_info_;
};

// The drive type of a path; dtNoDrive for an empty path or one whose file system is unreachable.
TqrnDriveType GetDriveType(ArchiveHost& host, const std::string& Path);
// True when the file system of `Path` can be reached.
bool DiskInDrive(ArchiveHost& host, const std::string& Path);

}  // namespace kavelin::archive

/*
 * Finds out which drive a path lies on and keeps what is learned about it in TDiskManager: label,
 * serial number, file system, space and write protection. GetDriveInfo turns a path into a folder
 * and hands it to ExamineDrive, which waits for a usable disk, then fills the fields. The facts
 * come from the host's Drives().Examine, and GetVolumeInfo leaves its result in last_info_ and
 * VolumeInfo for the later steps to read. A failed look leaves its error text in last_error_,
 * which Retry shows to the user.
 */
#include "archive/engine/qrn_disk.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

// The folder whose drive a path names: its own folder part, or the current folder.
std::string DriveFolderOf(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  // "/mnt/a/x.zip" gives "/mnt/a", while a bare "x.zip" gives the current folder. The error_code
  // overloads keep a file system error from being thrown.
  fs::path folder = p.has_parent_path() ? p.parent_path() : fs::current_path(ec);
  if (folder.is_relative()) folder = fs::absolute(folder, ec);
  return folder.string();
}

std::string WithTrailingSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

}  // namespace

TqrnDriveType GetDriveType(ArchiveHost& host, const std::string& Path) {
  if (Path.empty()) return dtNoDrive;
  std::string error;
  const auto info = host.Drives().Examine(Path, &error);
  return info ? info->type : dtNoDrive;
}

bool DiskInDrive(ArchiveHost& host, const std::string& Path) {
  std::string error;
  return !Path.empty() && host.Drives().Examine(Path, &error).has_value();
}

bool TDiskManager::GetDriveInfo(const std::string& Path, TRaiseError error, TRaiseErrorStr error_str,
                                TOnDiskError write_protected, TOnDiskError no_disk) {
  return ExamineDrive(DriveFolderOf(Path), std::move(error), std::move(error_str), std::move(write_protected),
                      std::move(no_disk));
}

// Stores the handlers first, because the waiting loops below call them. Fields are filled only
// once the volume has been read, yet a later dtNoDrive still returns false with most of them
// already changed.
bool TDiskManager::ExamineDrive(const std::string& Drive, TRaiseError error, TRaiseErrorStr error_str,
                                TOnDiskError write_protected, TOnDiskError no_disk) {
  OnRaiseError = std::move(error);
  OnRaiseErrorStr = std::move(error_str);
  OnWriteProtected = std::move(write_protected);
  OnNoDisk = std::move(no_disk);
  DrivePath = Drive;
  // The user may mend a drive problem through its handler: true to look again. Without a
  // handler the problem is reported with its own id, a handler that gives up with 25443.
  auto mended = [&](const TOnDiskError& handler, int code) {
    if (!handler) {
      Report(Drive, code);
      return false;
    }
    // Starts as true, so a handler that leaves it untouched gives up.
    bool abort = true;
    handler(*this, abort);
    if (abort) Report(Drive, msg::UserCanceled);
    return !abort;
  };
  try {
    // Until the disk is there (and, for a writer, writable) or the user gives up.
    for (;;) {
      if (DiskInDrive(Host(), Drive)) {
        // The protection is read afresh on every pass, so a disk swapped by the user counts. A
        // failed look reads as not protected and is left for GetVolumeInfo to catch.
        while (RequireWritable && GetDriveProtectionStatus(Drive))
          if (!mended(OnWriteProtected, msg::DiskIsWriteProtected)) return false;
        break;
      }
      if (!mended(OnNoDisk, msg::IsNotAccessible)) return false;
    }

    while (!GetVolumeInfo(Drive)) {
      if (!Retry(Drive)) {
        Report(Drive, msg::IsNotAccessible);
        return false;
      }
    }
    VolumeLabel = VolumeInfo.VolumeName;
    DiskNumber = ZipDiskLabelToNum(VolumeLabel);
    SerialNumber = VolumeInfo.SerialNumber;
    // Eight hex digits and the closing null: serial 0x1A2B becomes "00001A2B".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", SerialNumber);
    SerialNumberStr = hex;
    MaxComponentLength = VolumeInfo.MaxComponentLength;
    FileSystemName = VolumeInfo.FileSystemName;
    MountPoint = last_info_.mount_point;
    WriteProtected = last_info_.read_only;
    DriveType = last_info_.type;
    if (DriveType == dtNoDrive) {
      Report(Drive, msg::IsNotAccessible);
      return false;
    }
    GetDiscFreeSpace(Drive);
    DriveTypeName = std::string(DriveNames[DriveType]);
    FileSystemFlags = VolumeInfo.FileSystemFlags;
    return true;
  } catch (...) {
    return false;
  }
}

bool TDiskManager::GetVolumeInfo(const std::string& Path) {
  if (Path.empty()) return false;
  auto info = Host().Drives().Examine(Path, &last_error_);
  if (!info) return false;
  last_info_ = *info;
  VolumeInfo.SerialNumber = info->serial;
  VolumeInfo.MaxComponentLength = info->max_component_length;
  VolumeInfo.FileSystemFlags = info->flags;
  VolumeInfo.VolumeName = info->label.substr(0, 256);
  VolumeInfo.FileSystemName = info->file_system.substr(0, 256);
  return true;
}

// When the look fails, both sizes keep their former values.
void TDiskManager::GetDiscFreeSpace(const std::string& Path) {
  std::string error;
  if (auto info = Host().Drives().Examine(Path, &error)) {
    FreeSpace = info->free_bytes;
    TotalSpace = info->total_bytes;
  }
}

bool TDiskManager::GetDriveProtectionStatus(const std::string& Path) {
  std::string error;
  const auto info = Host().Drives().Examine(Path, &error);
  return info && info->read_only;
}

// Only paths that start with '/' are looked at; an empty or relative one passes at once. Otherwise
// it asks through Retry until the volume can be read or the user declines.
bool TDiskManager::CheckDrive(const std::string& Path) {
  if (Path.empty() || Path.front() != '/') return true;
  VolumeInfo = TVolumeInfo{};
  const std::string drive = DriveFolderOf(Path);
  while (!GetVolumeInfo(drive))
    if (!Retry(drive)) return false;
  return true;
}

bool TDiskManager::Retry(const std::string& Path) {
  // No blank between the folder and the message: the folder's trailing separator stands there.
  const std::string text =
      WithTrailingSlash(Path) + std::string(LoadStr(msg::IsNotAccessible)) + "\r\n\r\n" + last_error_;
  return Host().AskRetry(Host().ApplicationTitle(), text);
}

std::uint32_t TDiskManager::ZipDiskLabelToNum(const std::string& Label) {
  static const std::string kMark = "PKBACK# ";
  // The last mark counts, and everything after it must be digits: "PKBACK# 012" goes 0, 1, 12. A
  // result of 0 also stands for no number.
  std::size_t at = Label.rfind(kMark);
  if (at == std::string::npos) return 0;
  const std::string digits = Label.substr(at + kMark.size());
  // Nine digits reach at most 999999999, so the sum below cannot overflow 32 bits.
  if (digits.empty() || digits.size() > 9) return 0;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

bool TDiskManager::IsSpannedSetLabel() const {
  // Without a blank, find gives npos and the whole label is taken as the word.
  std::string word = VolumeLabel.substr(0, VolumeLabel.find(' '));
  // toupper needs a non-negative value, hence the unsigned char cast for bytes above 127.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "PKBACK#";
}

}  // namespace kavelin::archive

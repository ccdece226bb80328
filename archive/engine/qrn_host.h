// What the archive components ask of the program that runs them. The engine itself shows no
// window, pumps no message queue and queries no desktop: where a component would show a message
// box, keep the window responsive during a long loop, ask for a disk, name a file type, or use
// the clipboard, it calls its host. The application fills a host over Qt; tests fake one; a
// component without a host of its own uses the headless one, which pumps nothing, declines every
// question and knows no file types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/engine/qrn_consts.h"

namespace kavelin::archive {

// What the drive layer knows about the file system that holds a path.
struct DriveInfo {
  std::string mount_point;  // the folder the file system is mounted on
  std::string device;       // the mount's source ("/dev/sdb1", "server:/export", "tmpfs")
  std::string file_system;  // the type as the kernel names it ("vfat", "ext4", "nfs4")
  std::string label;        // the volume label, empty when the file system has none
  std::uint32_t serial = 0;  // the volume serial number (from the file system's UUID), 0 if none
  TqrnDriveType type = dtUnknown;
  bool read_only = false;  // mounted read-only: the drive's write protection
  std::int64_t free_bytes = 0;
  std::int64_t total_bytes = 0;
  std::uint32_t max_component_length = 255;
  std::uint32_t flags = 0;  // the mount flags (statvfs f_flag)
};

// Examines the file system that holds a path. Nothing is written anywhere to find out.
class DriveLayer {
 public:
  virtual ~DriveLayer() = default;
  // Fails (with `error` set to the system's words) when the path's file system cannot be reached.
  virtual std::optional<DriveInfo> Examine(const std::string& path, std::string* error) = 0;
};

// The drive layer of a Linux system: /proc/self/mountinfo for the mount, statvfs for sizes and
// the read-only flag, /dev/disk/by-label and by-uuid for label and serial, /sys for the
// removable flag. The paths of those system folders can be moved for tests.
class LinuxDriveLayer : public DriveLayer {
 public:
  struct Roots {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string dev_disk = "/dev/disk";
    std::string sys_dev_block = "/sys/dev/block";
  };
  LinuxDriveLayer() = default;
  explicit LinuxDriveLayer(Roots roots) : roots_(std::move(roots)) {}
  std::optional<DriveInfo> Examine(const std::string& path, std::string* error) override;

 private:
  Roots roots_;
};

class ArchiveHost {
 public:
  virtual ~ArchiveHost() = default;

  // Lets the user interface handle its pending events (a Cancel button that calls SetCancel).
  virtual void ProcessMessages() {}
  // The caption of the engine's message boxes.
  virtual std::string ApplicationTitle() { return "Kavelin"; }
  // A box with the error icon and the buttons Retry and Cancel; true when Retry was chosen.
  virtual bool AskRetry(const std::string& caption, const std::string& text) { return false; }
  // A confirmation box with the buttons Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) { return false; }
  // A message box with an OK button (a decoder's failure text during an extraction).
  virtual void ShowMessage(const std::string& text) {}
  // The desktop's type name of a file, by its name alone ("PNG image"); empty when unknown.
  virtual std::string FileTypeName(const std::string& file_name) { return {}; }
  // The index of a file's icon in the desktop's icon list, by its name alone; -1 when none.
  virtual int SystemImageIndex(const std::string& file_name) { return -1; }
  // The drives of the machine.
  virtual DriveLayer& Drives();
  // The clipboard, for one data format known by name.
  virtual bool SetClipboardData(std::string_view format, std::string_view data) { return false; }
  virtual std::optional<std::string> ClipboardData(std::string_view format) { return std::nullopt; }
};

// The host of components that were given none.
ArchiveHost& HeadlessArchiveHost();

}  // namespace kavelin::archive

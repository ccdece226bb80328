// A host for archive components under test: drives as the test describes them, every question
// answered as the test says, every message box remembered.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/engine/qrn_host.h"

namespace kavelin::archive::test {

class FakeDrives : public DriveLayer {
 public:
  // The drive every path is on; none: no drive can be reached.
  std::optional<DriveInfo> drive;
  std::string error = "No medium found";
  int calls = 0;
  std::vector<std::string> paths;

  std::optional<DriveInfo> Examine(const std::string& path, std::string* why) override {
    ++calls;
    paths.push_back(path);
    if (!drive && why) *why = error;
    return drive;
  }
};

class FakeHost : public ArchiveHost {
 public:
  FakeDrives drives;
  int retries_left = 0;  // how many times AskRetry answers Retry
  std::vector<std::string> boxes;  // caption + "|" + text of every box shown
  std::map<std::string, std::string> clipboard;
  std::map<std::string, std::string> type_names;
  int pumped = 0;

  DriveLayer& Drives() override { return drives; }
  void ProcessMessages() override { ++pumped; }
  std::string ApplicationTitle() override { return "Kavelin test"; }
  bool AskRetry(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + "|" + text);
    if (retries_left <= 0) return false;
    --retries_left;
    return true;
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + "|" + text);
    return yes;
  }
  bool yes = false;
  std::string FileTypeName(const std::string& name) override {
    const auto dot = name.rfind('.');
    const auto it = type_names.find(dot == std::string::npos ? "" : name.substr(dot));
    return it == type_names.end() ? std::string() : it->second;
  }
  bool SetClipboardData(std::string_view format, std::string_view data) override {
    clipboard[std::string(format)] = std::string(data);
    return true;
  }
  std::optional<std::string> ClipboardData(std::string_view format) override {
    const auto it = clipboard.find(std::string(format));
    if (it == clipboard.end()) return std::nullopt;
    return it->second;
  }
};

inline DriveInfo FixedDrive() {
  DriveInfo d;
  d.mount_point = "/";
  d.device = "/dev/sda1";
  d.file_system = "ext4";
  d.type = dtFixed;
  d.total_bytes = 1 << 30;
  d.free_bytes = 1 << 29;
  return d;
}

inline DriveInfo RemovableDrive(const std::string& label) {
  DriveInfo d = FixedDrive();
  d.mount_point = "/media/stick";
  d.device = "/dev/sdb1";
  d.file_system = "vfat";
  d.type = dtRemovable;
  d.label = label;
  d.serial = 0x1234ABCD;
  return d;
}

}  // namespace kavelin::archive::test

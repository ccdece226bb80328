/*
 * Checks how the drive behind a path is examined and how failures are reported. Most cases run
 * TDiskManager against a FakeHost, whose drives.drive holds the volume that a query finds, or
 * nothing when no disk is in. ExamineDrive fills the manager's fields from that volume. If the
 * volume is absent or unsuitable, it sends a code to the error handler, or first asks a callback
 * that may change the fake drive and clear its abort flag. The last cases run LinuxDriveLayer,
 * once on made-up system files and once on the machine's own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/engine/qrn_disk.h"
#include "tests/archive/engine/fake_host.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using test::FakeHost;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

// The number counts only when it follows "PKBACK# " with its blank and consists of digits to the
// end, so "PKBACK#003" and "PKBACK# 12a" both give 0. When the mark stands twice in a label the
// last one counts: "PKBACK# 01 PKBACK# 7" gives 7.
TEST(DiskManager, ZipDiskLabelToNum) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"PKBACK# 003", 3}, {"PKBACK# 1", 1},    {"HOLIDAY", 0}, {"PKBACK# ABC", 0}, {"PKBACK# ", 0},
      {"PKBACK#003", 0},  {"PKBACK# 01 PKBACK# 7", 7}, {"", 0},  {"PKBACK# 12a", 0},
  };
  for (const auto& [label, n] : cases) EXPECT_EQ(TDiskManager::ZipDiskLabelToNum(label), n) << label;
}

// Gathers what the error handler is told, in call order, so codes[i] belongs to drives[i]. The
// handler keeps this object's address, so a Reports must outlive every call of a handler it gave
// out.
struct Reports {
  std::vector<int> codes;
  std::vector<std::string> drives;
  TRaiseErrorStr Handler() {
    return [this](const std::string& file, const std::string& ext, const std::string& vol, int code) {
      codes.push_back(code);
      drives.push_back(file);
      EXPECT_EQ(ext, "0");
      EXPECT_EQ(vol, "0");
    };
  }
};

TEST(DiskManager, ExamineReadsTheVolume) {
  FakeHost host;
  host.drives.drive = test::RemovableDrive("PKBACK# 004");
  TDiskManager dm(&host);
  Reports r;
  ASSERT_TRUE(dm.ExamineDrive("/media/stick/sets", nullptr, r.Handler(), nullptr, nullptr));
  EXPECT_TRUE(r.codes.empty());
  EXPECT_EQ(dm.VolumeLabel, "PKBACK# 004");
  EXPECT_EQ(dm.DiskNumber, 4u);
  EXPECT_EQ(dm.DriveType, dtRemovable);
  EXPECT_EQ(dm.DriveTypeName, "Removable");
  EXPECT_EQ(dm.FileSystemName, "vfat");
  EXPECT_EQ(dm.SerialNumberStr, "1234ABCD");
  // The path asked for was the folder "sets" below the mount; the mount's own folder is what is
  // kept.
  EXPECT_EQ(dm.MountPoint, "/media/stick");
  EXPECT_EQ(dm.TotalSpace, 1 << 30);
  EXPECT_EQ(dm.FreeSpace, 1 << 29);
  EXPECT_TRUE(dm.IsSpannedSetLabel());
}

// The fake has no drive set and the null disk callback leaves nobody to ask, so the failure goes
// straight to the error handler, with the path as it was passed.
TEST(DiskManager, NoDiskWithoutHandlerReportsOnce) {
  FakeHost host;
  TDiskManager dm(&host);
  Reports r;
  EXPECT_FALSE(dm.ExamineDrive("/media/cdrom", nullptr, r.Handler(), nullptr, nullptr));
  EXPECT_EQ(r.codes, std::vector<int>{msg::IsNotAccessible});
  EXPECT_EQ(r.drives, std::vector<std::string>{"/media/cdrom"});
}

// The callback only counts and leaves abort as it came, which is taken as giving up. The code is
// then UserCanceled in place of IsNotAccessible, and the callback is not asked again.
TEST(DiskManager, NoDiskHandlerThatGivesUp) {
  FakeHost host;
  TDiskManager dm(&host);
  Reports r;
  int asked = 0;
  EXPECT_FALSE(dm.ExamineDrive("/media/cdrom", nullptr, r.Handler(), nullptr,
                               [&](TDiskCommon&, bool& abort) { ++asked; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.codes, std::vector<int>{msg::UserCanceled});
}

TEST(DiskManager, NoDiskHandlerThatInsertsTheDisk) {
  FakeHost host;
  TDiskManager dm(&host);
  Reports r;
  EXPECT_TRUE(dm.ExamineDrive("/media/cdrom", nullptr, r.Handler(), nullptr, [&](TDiskCommon&, bool& abort) {
    // Both steps are needed: the drive must be present for the next query, and abort must be
    // cleared, since left alone it ends the examination.
    host.drives.drive = test::FixedDrive();
    abort = false;
  }));
  EXPECT_TRUE(r.codes.empty());
}

// A read-only drive is fine for reading: its protection is only reported.
TEST(DiskManager, WriteProtectionIsAPropertyForReaders) {
  FakeHost host;
  host.drives.drive = test::RemovableDrive("CARD");
  host.drives.drive->read_only = true;
  TDiskManager dm(&host);
  Reports r;
  int asked = 0;
  // Leaves abort alone, so wherever it is asked the examination ends as cancelled.
  auto protect = [&](TDiskCommon&, bool&) { ++asked; };
  EXPECT_TRUE(dm.ExamineDrive("/media/stick", nullptr, r.Handler(), protect, nullptr));
  EXPECT_TRUE(dm.WriteProtected);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(r.codes.empty());

  // From here protection is a failure. Without a callback it is reported as such; with one that
  // gives up, the code is UserCanceled. The codes are cleared between the runs because Reports
  // only appends.
  dm.RequireWritable = true;
  EXPECT_FALSE(dm.ExamineDrive("/media/stick", nullptr, r.Handler(), nullptr, nullptr));
  EXPECT_EQ(r.codes, std::vector<int>{msg::DiskIsWriteProtected});
  r.codes.clear();
  EXPECT_FALSE(dm.ExamineDrive("/media/stick", nullptr, r.Handler(), protect, nullptr));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(r.codes, std::vector<int>{msg::UserCanceled});
  r.codes.clear();
  EXPECT_TRUE(dm.ExamineDrive("/media/stick", nullptr, r.Handler(), [&](TDiskCommon&, bool& abort) {
    // Lifts the protection in the fake itself, so that the drive is found writable when it is
    // looked at again.
    host.drives.drive->read_only = false;
    abort = false;
  }, nullptr));
  EXPECT_TRUE(r.codes.empty());
}

// The drive of a bare file name is the current folder's.
TEST(DiskManager, GetDriveInfoOfABareName) {
  FakeHost host;
  host.drives.drive = test::FixedDrive();
  TDiskManager dm(&host);
  ASSERT_TRUE(dm.GetDriveInfo("archive.zip", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(dm.DrivePath, std::filesystem::current_path().string());
  // With a folder in the name, that folder is used and the file name is cut off.
  ASSERT_TRUE(dm.GetDriveInfo("/srv/data/archive.zip", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(dm.DrivePath, "/srv/data");
}

TEST(DiskManager, RetryText) {
  FakeHost host;
  host.drives.error = "No medium found";
  TDiskManager dm(&host);
  // One retry and then a cancel make two message boxes, one for each failed query. The text in
  // drives.error is expected at the end of the box, after a blank line.
  host.retries_left = 1;
  // The volume query fails twice; the user retries once, then cancels.
  EXPECT_FALSE(dm.CheckDrive("/media/floppy/a.zip"));
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[0], "Kavelin test|/media/floppy/is not accessible\r\n\r\nNo medium found");
}

// A relative path passes without a volume query, even though the fake has no drive at that point.
// The absolute path at the end shows that the call counter does move.
TEST(DiskManager, CheckDriveOfARelativePathTouchesNothing) {
  FakeHost host;
  TDiskManager dm(&host);
  EXPECT_TRUE(dm.CheckDrive("a.zip"));
  EXPECT_TRUE(dm.CheckDrive("sub/a.zip"));
  EXPECT_EQ(host.drives.calls, 0);
  host.drives.drive = test::FixedDrive();
  EXPECT_TRUE(dm.CheckDrive("/srv/a.zip"));
  EXPECT_EQ(host.drives.calls, 1);
}

// An empty path and a path whose volume is not found give the same dtNoDrive, so the result alone
// does not tell them apart.
TEST(DiskManager, DriveTypeOfPaths) {
  FakeHost host;
  EXPECT_EQ(GetDriveType(host, ""), dtNoDrive);
  EXPECT_EQ(GetDriveType(host, "/x"), dtNoDrive);
  host.drives.drive = test::FixedDrive();
  host.drives.drive->type = dtNetwork;
  EXPECT_EQ(GetDriveType(host, "/x"), dtNetwork);
  EXPECT_TRUE(DiskInDrive(host, "/x"));
}

// The Linux layer over a made-up system: a vfat stick on a USB bus with a label and a serial.
TEST(LinuxDriveLayer, LabelSerialAndRemovableFromTheSystemFolders) {
  TempDir root;
  const auto mnt = root / "mnt";
  std::filesystem::create_directories(mnt / "stick" / "sets");
  std::filesystem::create_directories(root / "dev");
  WriteFile(root / "dev" / "sdb1", "");
  // Three mounts compete for the path "stick/sets". The root mount contains it too, but the
  // stick's mount is the deeper one and must win. The tmpfs lies below the path asked for, so it
  // must not be chosen; \040 in its name is the octal escape of a blank.
  WriteFile(root / "mountinfo",
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "90 22 8:17 / " + (mnt / "stick").string() +
                " rw,nosuid shared:50 - vfat " + (root / "dev" / "sdb1").string() + " rw,uid=1000\n"
            "91 22 0:40 / " + (mnt / "stick" / "sets").string() + "/with\\040blank rw - tmpfs tmpfs rw\n");
  std::filesystem::create_directories(root / "disk" / "by-label");
  std::filesystem::create_directories(root / "disk" / "by-uuid");
  // Label and serial are names of links to the device, so they are found by where the links point.
  // The blank in the label is written \x20 in the link name and must come back as a blank.
  std::filesystem::create_symlink(root / "dev" / "sdb1", root / "disk" / "by-label" / "PKBACK#\\x20001");
  std::filesystem::create_symlink(root / "dev" / "sdb1", root / "disk" / "by-uuid" / "1A2B-3C4D");
  const auto block = root / "sys" / "devices" / "pci0000:00" / "usb1" / "1-1" / "block" / "sdb";
  std::filesystem::create_directories(block / "sdb1");
  // The flag says 0 and the stick must still come out as dtRemovable, so the flag cannot be the
  // only sign used. The folder "usb1" in the device's path marks the bus. The link "8:17" below
  // carries the device number from the stick's line in mountinfo and leads to this path.
  WriteFile(block / "removable", "0\n");
  std::filesystem::create_directories(root / "sys" / "dev" / "block");
  std::filesystem::create_symlink(block / "sdb1", root / "sys" / "dev" / "block" / "8:17");

  LinuxDriveLayer layer({(root / "mountinfo").string(), (root / "disk").string(), (root / "sys" / "dev" / "block").string()});
  std::string error;
  const auto info = layer.Examine((mnt / "stick" / "sets").string(), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->mount_point, (mnt / "stick").string());
  EXPECT_EQ(info->file_system, "vfat");
  EXPECT_EQ(info->label, "PKBACK# 001");
  EXPECT_EQ(info->serial, 0x1A2B3C4Du);
  EXPECT_EQ(info->type, dtRemovable);

  // A path that does not exist gives no result and must leave a text in error.
  EXPECT_FALSE(layer.Examine((root / "missing").string(), &error));
  EXPECT_FALSE(error.empty());
}

// Asserts only what holds on any machine, since the mount and file system below the temporary
// folder are not known here.
TEST(LinuxDriveLayer, TheRealSystem) {
  TempDir dir;
  LinuxDriveLayer layer;
  std::string error;
  const auto info = layer.Examine(dir.path().string(), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_FALSE(info->mount_point.empty());
  EXPECT_NE(info->type, dtNoDrive);
  EXPECT_GT(info->total_bytes, 0);
}

}  // namespace
}  // namespace kavelin::archive

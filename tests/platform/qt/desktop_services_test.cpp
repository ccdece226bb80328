// Moving entries to the trash: the home trash (made when missing), the trash of another disk, and
// what cannot go, each with its reason.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/desktop_services.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable and the working folder for one test, and puts both back.
class Surroundings {
 public:
  Surroundings(const char* name, const std::string& value, const fs::path& cwd)
      : name_(name), old_cwd_(fs::current_path()) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
    fs::current_path(cwd);
  }
  ~Surroundings() {
    fs::current_path(old_cwd_);
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  fs::path old_cwd_;
  std::optional<std::string> old_;
};

// The home folder is made inside the test's own folder too: the trash of a file on another file
// system than the home folder's is the top folder of that file system (Qt's .Trash-UID), which
// for a temporary folder mounted on its own (a tmpfs /tmp) lies outside the test's reach and
// outlasts it.
TEST(MoveToTrash, MakesTheDataFolderItsTrashNeedsAndLeavesTheWorkingFolderAlone) {
  const test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data = home / "fresh" / "share";  // no such folder yet
  const fs::path shown = dir / "shown";
  fs::create_directories(home);
  test::WriteFile(shown / "doomed.txt", "bye");
  const Surroundings at_home("HOME", home.string(), dir.path());
  const Surroundings env("XDG_DATA_HOME", data.string(), shown);
  ASSERT_TRUE(QStorageInfo(QString::fromStdString(shown.string())) == QStorageInfo(QDir::homePath()));

  QString error;
  ASSERT_TRUE(SystemDesktopServices().MoveToTrash(QString::fromStdString((shown / "doomed.txt").string()), &error))
      << error.toStdString();
  EXPECT_FALSE(fs::exists(shown / "doomed.txt"));
  // Nothing of the trash lands in the folder being looked at.
  EXPECT_TRUE(fs::is_empty(shown));
  EXPECT_EQ(test::ReadFile(data / "Trash" / "files" / "doomed.txt"), "bye");
  EXPECT_TRUE(fs::exists(data / "Trash" / "info" / "doomed.txt.trashinfo"));
}

// The entry's trash info: where it came from, and a deletion date of the form every desktop's
// trash reads.
void ExpectInfo(const fs::path& info, const std::string& recorded_path) {
  const std::string text = test::ReadFile(info);
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + recorded_path + "\nDeletionDate=")) << text;
  EXPECT_TRUE(QRegularExpression(R"(\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$)").match(QString::fromStdString(text)).hasMatch())
      << text;
}

bool NothingIn(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

std::string Trash(const fs::path& entry, bool* ok) {
  QString error;
  *ok = SystemDesktopServices().MoveToTrash(Q(entry), &error);
  return error.toStdString();
}

TEST(MoveToTrash, TheHomeTrashKeepsWhereEachEntryCameFrom) {
  const test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path trash = data / "Trash";
  const fs::path from = dir / "from";
  test::WriteFile(from / "a b%.txt", "first");
  test::WriteFile(from / "folder" / "inner.txt", "inner");
  fs::create_directories(dir / "target");
  fs::create_directory_symlink(dir / "target", from / "link");
  const Surroundings env("XDG_DATA_HOME", data.string(), dir.path());

  for (const char* name : {"a b%.txt", "folder", "link"}) {
    SCOPED_TRACE(name);
    bool ok = false;
    const std::string error = Trash(from / name, &ok);
    EXPECT_TRUE(ok) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(from / name)));
  }
  EXPECT_EQ(test::ReadFile(trash / "files" / "a b%.txt"), "first");
  EXPECT_EQ(test::ReadFile(trash / "files" / "folder" / "inner.txt"), "inner");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));  // the link went, not what it points to
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  ExpectInfo(trash / "info" / "a b%.txt.trashinfo", from.string() + "/a%20b%25.txt");
  ExpectInfo(trash / "info" / "folder.trashinfo", from.string() + "/folder");
  // The trash is the user's alone.
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second entry of a name already in the trash takes a name of its own there.
  test::WriteFile(from / "a b%.txt", "second");
  bool ok = false;
  const std::string error = Trash(from / "a b%.txt", &ok);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(test::ReadFile(trash / "files" / "a b%.txt"), "first");
  EXPECT_EQ(test::ReadFile(trash / "files" / "a b%.txt.2"), "second");
  ExpectInfo(trash / "info" / "a b%.txt.2.trashinfo", from.string() + "/a%20b%25.txt");
}

// What cannot go says why, stays where it was, and leaves no info file in the trash.
TEST(MoveToTrash, WhatCannotGoSaysWhyAndStays) {
  const test::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path data = home / ".local" / "share";
  test::WriteFile(home / "notes.txt", "notes");
  fs::create_directories(data);
  const Surroundings env("XDG_DATA_HOME", data.string(), dir.path());
  const struct {
    fs::path entry;
    const char* reason;
  } cases[] = {
      {home / "missing.txt", "no longer exists"},
      // Ctrl+A in the home folder takes these along: they hold the trash itself.
      {home, "holds the trash itself, so it cannot go into the trash"},
      {home / ".local", "holds the trash itself, so it cannot go into the trash"},
      {data / "Trash", "holds the trash itself, so it cannot go into the trash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.string());
    bool ok = true;
    EXPECT_EQ(Trash(c.entry, &ok), c.reason);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(test::ReadFile(home / "notes.txt"), "notes");
  EXPECT_TRUE(NothingIn(data / "Trash" / "info"));
  EXPECT_TRUE(NothingIn(data / "Trash" / "files"));
}

// A folder the user may not change: its entries stay, and the reason is the permission. Run as a
// user who is not the superuser, for whom the folder's permissions hold.
TEST(MoveToTrash, AnEntryTheUserMayNotMoveSaysPermissionDenied) {
  KAVELIN_RUN_AS_ANOTHER_USER();
  const test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path locked = dir / "locked";
  test::WriteFile(locked / "kept.txt", "kept");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const Surroundings env("XDG_DATA_HOME", data.string(), dir.path());
  bool ok = true;
  EXPECT_EQ(Trash(locked / "kept.txt", &ok), "cannot be moved: permission denied");
  EXPECT_FALSE(ok);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(test::ReadFile(locked / "kept.txt"), "kept");
  EXPECT_TRUE(NothingIn(data / "Trash" / "info"));
}

// Entries on another disk go into that disk's own trash (".Trash/$uid" below a shared ".Trash"
// with the sticky bit, else ".Trash-$uid"), with their path from the disk's top; a disk that has
// none refuses, and its entries stay. Run again in a mount namespace of its own, with small disks.
TEST(MoveToTrash, AnotherDiskUsesItsOwnTrashOrRefuses) {
  constexpr char kInside[] = "KAVELIN_TRASH_OTHER_DISK";
  const test::TempDir dir;
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(dir.path(), kInside);
  const std::string uid = std::to_string(::getuid());
  const fs::path data = dir / "data";
  const fs::path disk = dir / "disk";
  const fs::path shared = dir / "shared";
  for (const fs::path& mount : {disk, shared}) {
    fs::create_directories(mount);
    ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  }
  struct Unmount {
    std::vector<fs::path> disks;
    ~Unmount() {
      for (const fs::path& d : disks) ::umount2(d.c_str(), MNT_DETACH);
    }
  } unmount{{disk, shared}};
  const Surroundings env("XDG_DATA_HOME", data.string(), dir.path());

  // No trash can be made there: its place is taken by a file.
  test::WriteFile(disk / "sub" / "a.txt", "a");
  test::WriteFile(disk / (".Trash-" + uid), "not a folder");
  bool ok = true;
  EXPECT_EQ(Trash(disk / "sub" / "a.txt", &ok), "is on another disk that has no trash");
  EXPECT_FALSE(ok);
  EXPECT_EQ(test::ReadFile(disk / "sub" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(data / "Trash" / "files" / "a.txt"));

  // Once it can be made, the entry goes there.
  fs::remove(disk / (".Trash-" + uid));
  const std::string error = Trash(disk / "sub" / "a.txt", &ok);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(test::ReadFile(disk / (".Trash-" + uid) / "files" / "a.txt"), "a");
  ExpectInfo(disk / (".Trash-" + uid) / "info" / "a.txt.trashinfo", "sub/a.txt");

  // A shared trash with the sticky bit takes it first.
  fs::create_directories(shared / ".Trash");
  ASSERT_EQ(::chmod((shared / ".Trash").c_str(), 01777), 0);
  test::WriteFile(shared / "b.txt", "b");
  const std::string shared_error = Trash(shared / "b.txt", &ok);
  EXPECT_TRUE(ok) << shared_error;
  EXPECT_EQ(test::ReadFile(shared / ".Trash" / uid / "files" / "b.txt"), "b");
  ExpectInfo(shared / ".Trash" / uid / "info" / "b.txt.trashinfo", "b.txt");

  // The folder a disk is mounted on stays.
  EXPECT_EQ(Trash(disk, &ok), "is in use (a disk is mounted on it)");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(fs::exists(disk / (".Trash-" + uid)));
}

}  // namespace
}  // namespace kavelin

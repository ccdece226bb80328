// Moving files to the trash on an account whose data folder does not exist yet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QStorageInfo>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace kavelin

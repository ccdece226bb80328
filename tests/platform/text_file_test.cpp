#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include "platform/program_home.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

TEST(TextFile, SplitLines) {
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(TextFile, LinePairsIgnoreOddLastLine) {
  auto pairs = LinePairs({"d1", "p1", "d2", "p2", "odd"});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "d2");
  EXPECT_EQ(pairs[1].second, "p2");
}

TEST(TextFile, MissingListIsEmpty) {
  test::TempDir dir;
  bool ok = true;
  EXPECT_TRUE(LoadTextLines(dir / "none.txt", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(TextFile, ReadWholeFileRefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(ReadWholeFile(dir / "fifo", 100, &error));  // must not block
  EXPECT_NE(error.find("not a regular file"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile("/dev/zero", 100));
  EXPECT_FALSE(ReadWholeFile(dir.path(), 100));
  test::WriteFile(dir / "f", "12345");
  EXPECT_FALSE(ReadWholeFile(dir / "f", 4));
  EXPECT_EQ(ReadWholeFile(dir / "f", 5), "12345");
}

TEST(TextFile, AtomicWriteKeepsPermissions) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "old");
  std::filesystem::permissions(dir / "f", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
  ASSERT_TRUE(WriteFileAtomically(dir / "f", "new"));
  EXPECT_EQ(test::ReadFile(dir / "f"), "new");
  EXPECT_EQ(std::filesystem::status(dir / "f").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
  // Nothing but the file itself is left in the folder.
  int count = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path())) ++count;
  EXPECT_EQ(count, 1);
}

TEST(ProgramHome, EnvironmentDecides) {
  ::setenv("KAVELIN_HOME", "/opt/k", 1);
  EXPECT_EQ(ProgramHome(), "/opt/k");
  EXPECT_EQ(ProgramFile("ini\\config.ini"), "/opt/k/ini/config.ini");
  ::unsetenv("KAVELIN_HOME");
  ::setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(ProgramHome(), "/x/cfg/kavelin");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(ProgramHome(), "/home/u/.config/kavelin");
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(DataHome(), "/x/data/kavelin");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DataHome(), "/home/u/.local/share/kavelin");
}

TEST(ProgramHome, DefaultsFillOnlyWhatIsMissing) {
  test::TempDir defaults, home;
  test::WriteFile(defaults / "ini/filefilter.txt", "*.*\nAll\n");
  test::WriteFile(defaults / "ffolders/folders.txt", "");
  test::WriteFile(home / "ini/filefilter.txt", "mine\n");
  ASSERT_TRUE(InstallDefaultFiles(defaults.path(), home.path()));
  EXPECT_EQ(test::ReadFile(home / "ini/filefilter.txt"), "mine\n");
  EXPECT_TRUE(std::filesystem::exists(home / "ffolders/folders.txt"));
}

// A defaults folder holding a folder that cannot be opened: the walk reports it and gives up,
// in place of an exception that would end the program. Run in a child that is no superuser, for
// whom the folder's permissions hold.
TEST(ProgramHome, UnreadableDefaultsFolderIsReportedNotThrown) {
  test::TempDir defaults, home;
  test::WriteFile(defaults / "ini/filefilter.txt", "*.*\nAll\n");
  std::filesystem::create_directories(defaults / "locked");
  test::WriteFile(defaults / "locked/inner.txt", "x");
  std::filesystem::permissions(defaults.path(), std::filesystem::perms::all);
  std::filesystem::permissions(home.path(), std::filesystem::perms::all);
  std::filesystem::permissions(defaults / "ini", std::filesystem::perms::all);
  std::filesystem::permissions(defaults / "locked", std::filesystem::perms::none);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(99);
    int code = 0;
    try {
      std::string error;
      const bool ok = InstallDefaultFiles(defaults.path(), home.path(), &error);
      code = !ok && error.find("locked") != std::string::npos ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::filesystem::permissions(defaults / "locked", std::filesystem::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 99) << "could not give up the superuser";
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "the walk threw" : "no report of the folder");
}

}  // namespace
}  // namespace kavelin

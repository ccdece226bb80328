#include "platform/text_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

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

// A save through a symbolic link replaces the file it names; the link stays a link.
TEST(TextFile, AtomicWriteGoesThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link -> target, in the order made
    const char* saved_through;
    const char* written;  // the file that gets the new bytes
  };
  const std::vector<Case> cases = {
      {"relative", {{"l", "f"}}, "l", "f"},
      {"into another folder", {{"l", "sub/f"}}, "l", "sub/f"},
      {"chain", {{"l2", "f"}, {"l1", "l2"}}, "l1", "f"},
      {"dangling", {{"l", "sub/new"}}, "l", "sub/new"},
      {"relative from a link in a folder", {{"sub/l", "../f"}}, "sub/l", "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir / "f", "old");
    test::WriteFile(dir / "sub/f", "old");
    for (const auto& [from, to] : c.links) fs::create_symlink(to, dir / from);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / c.saved_through, "new", &error)) << error;
    EXPECT_EQ(test::ReadFile(dir / c.written), "new");
    for (const auto& [from, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / from)) << from;
      EXPECT_EQ(fs::read_symlink(dir / from), to) << from;
    }
  }
  // A loop of links is refused and left alone.
  test::TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir / "a", "new", &error));
  EXPECT_NE(error.find("symbolic links"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(dir / "a"));
  EXPECT_TRUE(fs::is_symlink(dir / "b"));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A saved file keeps its owner and group; a superuser can give a file another owner to show it.
TEST(TextFile, AtomicWriteKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a superuser can make a file of another owner";
  test::TempDir dir;
  test::WriteFile(dir / "f", "old");
  ASSERT_EQ(::chown((dir / "f").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 02640), 0);  // the set-group-id bit survives the change of owner
  ASSERT_TRUE(WriteFileAtomically(dir / "f", "new"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(test::ReadFile(dir / "f"), "new");
}

// A file with another hard link stays one file with two names: written in place, after a backup
// that a failed or cancelled write puts back, and that is gone afterwards.
TEST(TextFile, AtomicWriteKeepsHardLinks) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "old content");
  std::filesystem::create_hard_link(dir / "f", dir / "g");
  struct stat before {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir / "f", "new", &error)) << error;
  EXPECT_EQ(test::ReadFile(dir / "g"), "new");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "g").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"f", "g"}));
  // A cancel halfway leaves the old content under both names, and no backup.
  const std::string large(3000, 'x');
  EXPECT_THROW(WriteFileAtomically(dir / "g", large, &error,
                                   [](std::size_t done, std::size_t) {
                                     if (done >= 2000) throw std::runtime_error("cancel");
                                   },
                                   1000),
               std::runtime_error);
  EXPECT_EQ(test::ReadFile(dir / "f"), "new");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"f", "g"}));
}

// Runs `run` in a child process as the user and group 65534 (nobody, nogroup) with no other
// groups, for whom permissions hold as for any user; its result is the child's exit code, 99 when
// it could not become that user. As another user the test runs as that user already.
int AsNobody(const std::function<int()>& run) {
  const pid_t child = fork();
  if (child < 0) return 98;
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(run());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 97;
  return WEXITSTATUS(status);
}

// A folder where anyone may make files (a temporary folder for the other user).
std::filesystem::path OpenFolder(const test::TempDir& dir, const char* name) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::create_directories(dir / name);
  ::chmod((dir / name).c_str(), 01777);
  return dir / name;
}

// The user's saves that their permissions allow work, and keep the file what it was: a root file
// that anyone may write, in a folder anyone may write in (a new file cannot be given root's
// owner), in a folder like /tmp (where even the rename would be refused) and in a folder the user
// may not write in (no file can be made beside it). Each is written in place after a backup copy,
// beside the file or in the temporary folder; no copy is left. Run as another user.
TEST(TextFile, AnotherUsersSaveKeepsTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a superuser can make a file of another owner";
  const struct Case {
    const char* name;
    mode_t folder_mode;
  } cases[] = {{"folder anyone writes in", 0777}, {"folder like /tmp", 01777}, {"folder the user cannot write", 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path temp = OpenFolder(dir, "tmp"), folder = dir / "folder";
    test::WriteFile(folder / "f", "old content");
    ASSERT_EQ(::chmod((folder / "f").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const int code = AsNobody([&] {
      ::setenv("TMPDIR", temp.c_str(), 1);
      std::string error;
      if (WriteFileAtomically(folder / "f", "new", &error)) return 0;
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    });
    ASSERT_NE(code, 99) << "could not become another user";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::ReadFile(folder / "f"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
    EXPECT_TRUE(Names(temp).empty());
  }
}

// A save is refused with the reason, and the file keeps its content and its folder its names,
// where the user's permissions forbid it: a read-only file (though its folder would allow a
// rename), and a file written in place (no file can be made beside it; other hard links) when no
// backup copy can be made, beside it or in the temporary folder. Run as another user.
TEST(TextFile, SaveThatPermissionsForbidIsRefused) {
  struct Case {
    bool hard_link;
    std::vector<const char*> said;
    bool read_only_file = false;  // in a folder the user may write in
  } cases[] = {
      {false, {"No file can be made beside", "Permission denied", "Nothing was written"}},
      {true, {"2 hard links", "Nothing was written"}},
      {false, {"Cannot write", "Permission denied", "Nothing was written"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_only_file ? "read-only file" : c.hard_link ? "hard-linked" : "one name");
    test::TempDir dir;
    const std::filesystem::path folder = dir / "locked", temp = OpenFolder(dir, "tmp");
    test::WriteFile(folder / "f", "old");
    if (c.hard_link) std::filesystem::create_hard_link(folder / "f", folder / "g");
    const std::vector<std::string> names = Names(folder);
    ASSERT_EQ(::chmod((folder / "f").c_str(), c.read_only_file ? 0444 : 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.read_only_file ? 0777 : 0555), 0);
    ASSERT_EQ(::chmod(temp.c_str(), 0555), 0);
    const int code = AsNobody([&] {
      ::setenv("TMPDIR", temp.c_str(), 1);
      std::string error;
      const bool ok = WriteFileAtomically(folder / "f", "new", &error);
      bool said = !ok;
      for (const char* words : c.said) said = said && error.find(words) != std::string::npos;
      if (!said) std::fprintf(stderr, "%s\n", ok ? "saved" : error.c_str());
      return said ? 0 : 1;
    });
    ::chmod(folder.c_str(), 0755);
    ASSERT_NE(code, 99) << "could not give up the superuser";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::ReadFile(folder / "f"), "old");
    EXPECT_EQ(Names(folder), names);
  }
}

// The user's extended attributes (a desktop's tags, a download's origin) stay with the saved file,
// replaced by a rename or, where a new file cannot take them, written in place.
TEST(TextFile, AtomicWriteKeepsUserAttributes) {
  test::TempDir dir;
  test::WriteFile(dir / "f", "old");
  const std::string tag(300, 't');  // longer than a first guess at its size would be
  if (::setxattr((dir / "f").c_str(), "user.xdg.tags", tag.data(), tag.size(), 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  ASSERT_EQ(::setxattr((dir / "f").c_str(), "user.empty", "", 0, 0), 0);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir / "f", "new", &error)) << error;
  EXPECT_EQ(test::ReadFile(dir / "f"), "new");
  char value[512];
  EXPECT_EQ(::getxattr((dir / "f").c_str(), "user.xdg.tags", value, sizeof value), static_cast<ssize_t>(tag.size()));
  EXPECT_EQ(std::string(value, tag.size()), tag);
  EXPECT_EQ(::getxattr((dir / "f").c_str(), "user.empty", value, sizeof value), 0);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}

// Names up to the file system's limit save (the temporary name beside them is cut to fit, never
// within a UTF-8 character), new files and existing ones.
TEST(TextFile, AtomicWriteSavesFilesWithLongNames) {
  std::string accents;
  for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";  // 254 bytes
  for (const std::string& name : {std::string(248, 'a'), std::string(255, 'b'), accents}) {
    SCOPED_TRACE(name.size());
    test::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / name, "first", &error)) << error;
    ASSERT_TRUE(WriteFileAtomically(dir / name, "second", &error)) << error;
    EXPECT_EQ(test::ReadFile(dir / name), "second");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
  }
}

// The save the test below watches; it runs only when asked for by name.
TEST(TextFile, DISABLED_SaveWatchedByStrace) {
  const char* target = std::getenv("KAVELIN_SAVE_TARGET");
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(WriteFileAtomically(target, "new"));
}

// Runs the save test `test` of this program on `target` under strace with the expression
// `expression`, its trace to `log`; nothing where strace may not trace.
std::optional<test::ToolResult> SaveUnderStrace(const std::filesystem::path& target, const std::string& log,
                                                const std::string& expression, const std::string& test) {
  ::setenv("KAVELIN_SAVE_TARGET", target.c_str(), 1);
  // (LeakSanitizer cannot run under a tracer: the traced test goes without it.)
  auto run = test::RunTool({"strace", "-f", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", expression,
                            std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                            "--gtest_filter=" + test});
  ::unsetenv("KAVELIN_SAVE_TARGET");
  if (run.exit_code != 0 && run.output.find("Operation not permitted") != std::string::npos) return std::nullopt;
  return run;
}

// The save the test below makes fail at the folder's flush; it runs only when asked for by name.
TEST(TextFile, DISABLED_SaveWhoseFolderFlushFails) {
  const char* target = std::getenv("KAVELIN_SAVE_TARGET");
  ASSERT_NE(target, nullptr);
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(target, "new", &error));
  EXPECT_NE(error.find("cannot flush the folder"), std::string::npos) << error;
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

// A folder that cannot be flushed after the rename makes the save a failure that says so, not a
// success: strace fails the second fsync (the first is the file's own).
TEST(TextFile, AFolderThatCannotBeFlushedIsReported) {
  KAVELIN_REQUIRE_TOOL("strace");
  test::TempDir dir;
  test::WriteFile(dir / "f", "old");
  const auto run = SaveUnderStrace(dir / "f", "/dev/null", "inject=fsync:error=EIO:when=2",
                                   "TextFile.DISABLED_SaveWhoseFolderFlushFails");
  if (!run) GTEST_SKIP() << "strace may not trace here";
  EXPECT_EQ(run->exit_code, 0) << run->output;
}

// After the rename, the folder is flushed too (else the new name may not survive a crash): strace
// sees an fsync of the folder's descriptor after the rename.
TEST(TextFile, AtomicWriteFlushesTheFolderAfterTheRename) {
  KAVELIN_REQUIRE_TOOL("strace");
  test::TempDir dir;
  test::WriteFile(dir / "f", "old");
  const std::string log = (dir / "trace.log").string();
  const auto run = SaveUnderStrace(dir / "f", log, "trace=openat,rename,renameat,renameat2,fsync,close",
                                   "TextFile.DISABLED_SaveWatchedByStrace");
  if (!run) GTEST_SKIP() << "strace may not trace here";
  ASSERT_EQ(run->exit_code, 0) << run->output;
  EXPECT_EQ(test::ReadFile(dir / "f"), "new");
  // strace pads short calls before " = result": one blank in their place.
  std::string trace;
  for (const char c : test::ReadFile(log)) {
    if (c != ' ' || trace.empty() || trace.back() != ' ') trace += c;
  }
  const std::size_t rename = trace.find("\"" + (dir / "f").string() + "\") = 0");
  ASSERT_NE(rename, std::string::npos) << trace;
  // The folder opened as one after the rename, and its descriptor flushed.
  const std::string opened = "\"" + dir.path().string() + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = ";
  const std::size_t open = trace.find(opened, rename);
  ASSERT_NE(open, std::string::npos) << trace.substr(rename);
  const std::size_t fd_start = open + opened.size();
  const std::string fd = trace.substr(fd_start, trace.find('\n', fd_start) - fd_start);
  EXPECT_NE(trace.find("fsync(" + fd + ") = 0", open), std::string::npos) << trace.substr(rename);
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
  // An installed file may be read-only; the user's copy is not, or no save could change it.
  ASSERT_EQ(::chmod((defaults / "ffolders/folders.txt").c_str(), 0444), 0);
  ASSERT_TRUE(InstallDefaultFiles(defaults.path(), home.path()));
  EXPECT_EQ(test::ReadFile(home / "ini/filefilter.txt"), "mine\n");
  EXPECT_TRUE(std::filesystem::exists(home / "ffolders/folders.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((home / "ffolders/folders.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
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
  const int code = AsNobody([&] {
    try {
      std::string error;
      const bool ok = InstallDefaultFiles(defaults.path(), home.path(), &error);
      return !ok && error.find("locked") != std::string::npos ? 0 : 1;
    } catch (...) {
      return 2;
    }
  });
  std::filesystem::permissions(defaults / "locked", std::filesystem::perms::owner_all);
  ASSERT_NE(code, 99) << "could not give up the superuser";
  EXPECT_EQ(code, 0) << (code == 2 ? "the walk threw" : "no report of the folder");
}

}  // namespace
}  // namespace kavelin

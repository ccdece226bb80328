// Helpers shared by the tests: temporary folders, fixture paths, running a tool.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelin::test {

// A fresh folder below the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The repository's folder (KAVELIN_SOURCE_DIR, set by CTest; else the tree the tests were built from).
std::filesystem::path SourceDir();
// The public test files (../shared/fixtures beside the repository); empty when absent.
std::filesystem::path SharedFixturesDir();
// A committed fixture: SourceDir()/tests/fixtures/<relative>.
std::filesystem::path Fixture(std::string_view relative);

std::string ReadFile(const std::filesystem::path& path);
// How many times `part` stands in `text` (overlapping ones too).
std::size_t CountOf(std::string_view text, std::string_view part);
void WriteFile(const std::filesystem::path& path, std::string_view data);
// Gives a file the modification time `when` (seconds since 1970, UTC).
void SetModificationTime(const std::filesystem::path& path, std::int64_t when);

// True when a program of that name is on PATH.
bool HaveTool(std::string_view name);

struct ToolResult {
  int exit_code = -1;  // -1 when a signal ended it
  std::string output;  // standard output and standard error together
  int signal = 0;      // the signal that ended it, else 0
};
// Runs argv[0] with its arguments (no shell) in `cwd`, waits for it, and returns its exit code and
// output.
ToolResult RunTool(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {});

// How RunProgram starts a program of ours: as a shell does (every signal at its default
// disposition and none blocked, whatever this test process set), here under `ulimit -f`.
struct ProgramStart {
  std::int64_t file_size_limit = -1;  // bytes; negative: the limit this process has
  // Once the output holds a whole line that begins with this text, the program is ended with
  // SIGTERM (for a program that runs until its user quits it; one that prints no such line in two
  // minutes is taken as hung and killed); empty: it runs to its own end.
  std::string stop_at;
};
ToolResult RunProgram(const std::vector<std::string>& argv, const ProgramStart& start,
                      const std::filesystem::path& cwd = {});

// The name of the running test, as --gtest_filter takes it.
std::string RunningTest();
// Runs this program's test `name` again under the command `prefix` (a namespace of its own,
// another user), with what `prefix` sets up around it.
ToolResult RunTestAgain(std::vector<std::string> prefix, const std::string& name);
// True for a run of RunTestAgain that passed its one test.
bool PassedAgain(const ToolResult& run);
// The prefix for RunTestAgain that runs this program as the user and group 65534 (nobody,
// nogroup) with no other groups, for whom permissions hold as for any user; empty when setpriv
// is missing or that user cannot run this program here.
std::vector<std::string> AsAnotherUser();
// The prefix for RunTestAgain that runs this program in a mount namespace of its own (inside a
// user namespace too when not the superuser), where it may mount a small disk; empty when
// unshare or mount is missing or no tmpfs can be mounted on `probe` in such a namespace.
std::vector<std::string> InMountNamespace(const std::filesystem::path& probe);

}  // namespace kavelin::test

// Skips the running test when a tool is missing (the CI machine has every tool installed).
#define KAVELIN_REQUIRE_TOOL(name)                                          \
  do {                                                                      \
    if (!::kavelin::test::HaveTool(name)) GTEST_SKIP() << name " missing";  \
  } while (0)

// Runs the running test again as another user than the superuser (AsAnotherUser), and ends this
// run with that run's result; a test run by another user goes on past it. Skips the test where no
// other user can run it.
#define KAVELIN_RUN_AS_ANOTHER_USER()                                                        \
  do {                                                                                       \
    if (::geteuid() == 0) {                                                                  \
      const std::vector<std::string> as_user_ = ::kavelin::test::AsAnotherUser();            \
      if (as_user_.empty()) GTEST_SKIP() << "no other user can run this test here";          \
      const auto ran_ = ::kavelin::test::RunTestAgain(as_user_, ::kavelin::test::RunningTest()); \
      EXPECT_TRUE(::kavelin::test::PassedAgain(ran_)) << ran_.output;                        \
      return;                                                                                \
    }                                                                                        \
  } while (0)

// Runs the running test again in a mount namespace of its own (InMountNamespace, probed on the
// folder `probe`), where it may mount small disks, and ends this run with that run's result; the
// run inside, told apart by the environment variable `marker`, goes on past it. Skips the test
// where no such namespace can be made.
#define KAVELIN_RUN_IN_MOUNT_NAMESPACE(probe, marker)                                        \
  do {                                                                                       \
    if (!std::getenv(marker)) {                                                              \
      const std::vector<std::string> unshare_ = ::kavelin::test::InMountNamespace(probe);    \
      if (unshare_.empty()) GTEST_SKIP() << "no small disk can be mounted in a namespace here"; \
      ::setenv(marker, "1", 1);                                                              \
      const auto ran_ = ::kavelin::test::RunTestAgain(unshare_, ::kavelin::test::RunningTest()); \
      ::unsetenv(marker);                                                                    \
      EXPECT_TRUE(::kavelin::test::PassedAgain(ran_)) << ran_.output;                        \
      return;                                                                                \
    }                                                                                        \
  } while (0)

namespace kavelin::test {

// RAR volume sets are committed as NAME.volN.rar; RAR itself names them NAME.partN.rar. Copies every
// volume of the set whose first volume is `first` into `dir` under RAR's names and returns the
// first one's new path.
std::filesystem::path StageRarVolumes(const std::filesystem::path& first, const std::filesystem::path& dir);

}  // namespace kavelin::test

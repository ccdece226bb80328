/*
 * Gives tests their files and folders and runs outside programs for them. RunTool and RunProgram
 * both go through Run, which forks, gathers both output streams from one pipe and waits for the
 * child; a program that cannot start shows up in the ToolResult, while ReadFile and WriteFile
 * throw. To repeat a test in another setting, AsAnotherUser or InMountNamespace first tries its
 * command prefix with RunTool and returns it only if that worked. RunTestAgain then puts the
 * prefix before this program's own path, and PassedAgain judges the result.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavelin::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavelin-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal leaves files behind instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("KAVELIN_SOURCE_DIR")) return dir;
  return KAVELIN_TEST_SOURCE_DIR;
}

std::filesystem::path SharedFixturesDir() {
  if (const char* dir = std::getenv("KAVELIN_FIXTURES"); dir && std::filesystem::is_directory(dir)) return dir;
  auto beside = SourceDir().parent_path() / "shared" / "fixtures";
  return std::filesystem::is_directory(beside) ? beside : std::filesystem::path();
}

std::filesystem::path Fixture(std::string_view relative) { return SourceDir() / "tests" / "fixtures" / relative; }

std::size_t CountOf(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Stepping by one, not by the length of `part`, counts overlaps: "aa" stands twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view data) {
  // A bare file name has no parent, and create_directories would be given an empty path.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void SetModificationTime(const std::filesystem::path& path, std::int64_t when) {
  const struct timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  if (::utimes(path.c_str(), times) != 0) throw std::runtime_error("cannot set the time of " + path.string());
}

bool HaveTool(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

namespace {

// Whether `output` holds a whole line (ended by its line feed) that begins with `text`.
bool HasLineBeginning(const std::string& output, const std::string& text) {
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) return false;
    // The length test matters when `text` itself holds a line feed: the match must not run on into
    // the next line.
    if (output.compare(at, text.size(), text) == 0 && end - at >= text.size()) return true;
    at = end + 1;
  }
  return false;
}

ToolResult Run(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const ProgramStart* start) {
  ToolResult result;
  if (argv.empty()) return result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // A tool that reads standard input meets its end at once instead of waiting on the terminal.
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // 127 is also the exit code when execvp fails, so a bad `cwd` and a missing program look alike
    // to the caller.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (start) {
      // Ignored signals and the blocked mask survive exec, so both are reset here. SIGKILL and
      // SIGSTOP refuse the change, which does no harm.
      for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (start->file_size_limit >= 0) {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        // Only the soft limit changes; a value above the hard limit makes setrlimit fail for an
        // ordinary user, and the child exits with 127.
        limit.rlim_cur = static_cast<rlim_t>(start->file_size_limit);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  const std::string stop_at = start ? start->stop_at : std::string();
  const auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buffer[4096];
  for (;;) {
    if (!stop_at.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hung - std::chrono::steady_clock::now());
      pollfd ready{pipe_fds[0], POLLIN, 0};
      // Time already used up becomes 0, since a negative timeout would make poll wait forever.
      const int polled = left.count() <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        // The note goes into the output so that a failing test's message can show why the program
        // was killed.
        result.output += "\n(no line \"" + stop_at + "\" in two minutes: killed)\n";
        ::kill(pid, SIGKILL);
        break;
      }
    }
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end of the output comes only when every copy of the write end is closed, which is why
    // the parent closed its own before this loop. A background process that inherited the pipe
    // keeps the loop waiting.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    // The whole output is searched each time, because a line may arrive split over several reads.
    if (!stop_at.empty() && HasLineBeginning(result.output, stop_at)) {
      ::kill(pid, SIGTERM);
      break;
    }
  }
  // The pipe stays open until the program has ended, so that a last write of its own cannot end
  // it with SIGPIPE instead.
  int status = 0;
  // After a failed fork or a death by signal, exit_code keeps its -1. A program that catches
  // SIGTERM and exits normally reports its own code, with signal 0.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  ::close(pipe_fds[0]);
  return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  return Run(argv, cwd, nullptr);
}

ToolResult RunProgram(const std::vector<std::string>& argv, const ProgramStart& start,
                      const std::filesystem::path& cwd) {
  return Run(argv, cwd, &start);
}

}  // namespace kavelin::test

namespace kavelin::test {

std::filesystem::path StageRarVolumes(const std::filesystem::path& first, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string name = first.filename().string();
  const std::size_t at = name.rfind(".vol");
  // A name without ".vol" is returned as it came, and nothing is copied.
  if (at == std::string::npos) return first;
  const std::string stem = name.substr(0, at);
  fs::create_directories(dir);
  fs::path staged;
  for (const auto& entry : fs::directory_iterator(first.parent_path())) {
    const std::string other = entry.path().filename().string();
    if (other.rfind(stem + ".vol", 0) != 0) continue;
    // The 4 is the length of ".vol": "set.vol2.rar" with stem "set" leaves "2.rar" and becomes
    // "set.part2.rar".
    const std::string renamed = stem + ".part" + other.substr(stem.size() + 4);
    fs::copy_file(entry.path(), dir / renamed, fs::copy_options::overwrite_existing);
    if (other == name) staged = dir / renamed;
  }
  return staged;
}

std::string RunningTest() {
  // Call this only while a test is running; GoogleTest has no current test at other times and
  // returns null.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

ToolResult RunTestAgain(std::vector<std::string> prefix, const std::string& name) {
  // The link is resolved here because, in the new process, /proc/self/exe would name the prefix's
  // command instead.
  prefix.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  prefix.push_back("--gtest_filter=" + name);
  return RunTool(prefix);
}

bool PassedAgain(const ToolResult& run) {
  // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also ends with 0.
  return run.exit_code == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos;
}

std::vector<std::string> AsAnotherUser() {
  if (!HaveTool("setpriv")) return {};
  std::vector<std::string> as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=/tmp"};
  std::vector<std::string> probe = as_user;
  // The check runs as the other user, so it also fails when a folder on the way to this program is
  // closed to that user.
  probe.insert(probe.end(), {"test", "-x", std::filesystem::read_symlink("/proc/self/exe").string()});
  if (RunTool(probe).exit_code != 0) return {};
  return as_user;
}

std::vector<std::string> InMountNamespace(const std::filesystem::path& probe) {
  if (!HaveTool("unshare") || !HaveTool("mount")) return {};
  std::vector<std::string> unshare = {"unshare", "--mount"};
  // Mounting needs privileges, which an ordinary user gets only as the mapped root of a new user
  // namespace.
  if (::geteuid() != 0) unshare.push_back("--map-root-user");
  std::vector<std::string> mount = unshare;
  mount.insert(mount.end(), {"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", probe.string()});
  // The trial mount disappears with its namespace when the command ends, so a run under the
  // returned prefix starts without it.
  if (RunTool(mount).exit_code != 0) return {};
  return unshare;
}

}  // namespace kavelin::test

// The program itself, started as a shell starts it (every signal at its default disposition), in a
// home and desktop folders of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

// Under a file-size limit smaller than a default file that the start copies into the program's
// home, the copy fails (EFBIG) and is reported, the program goes on, and no cut copy stays: the
// next start copies it again. (The signal of the limit ended the program there.)
TEST(ProgramStart, AFileSizeLimitFailsTheWriteAndTheProgramGoesOn) {
  const char* build = std::getenv("KAVELIN_BUILD_DIR");
  ASSERT_NE(build, nullptr) << "KAVELIN_BUILD_DIR is set by CTest";
  const fs::path program = fs::path(build) / "bin" / "kavelin";
  const fs::path defaults = fs::path(build) / "share" / "kavelin";
  ASSERT_TRUE(fs::exists(program)) << program;
  std::vector<std::pair<fs::path, std::uintmax_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(defaults))
    if (e.is_regular_file()) files.emplace_back(fs::relative(e.path(), defaults), e.file_size());
  std::uintmax_t largest = 0;
  for (const auto& [name, size] : files) largest = std::max(largest, size);
  ASSERT_GT(largest, 2u) << "no default file to cut";
  const std::int64_t limit = static_cast<std::int64_t>(largest / 2);

  test::TempDir user;
  const fs::path home = user / "kavelin";
  fs::create_directories(user / "runtime");
  fs::permissions(user / "runtime", fs::perms::owner_all);
  test::ProgramStart start;
  start.file_size_limit = limit;
  start.stop_at = "kavelin: Cannot copy ";
  const auto ran = test::RunProgram(
      {"env", "HOME=" + user.path().string(), "KAVELIN_HOME=" + home.string(),
       "XDG_CONFIG_HOME=" + (user / "config").string(), "XDG_DATA_HOME=" + (user / "data").string(),
       "XDG_CACHE_HOME=" + (user / "cache").string(), "XDG_RUNTIME_DIR=" + (user / "runtime").string(),
       "QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8", program.string()},
      start);
  // Stopped once it reported the copy, it was still running then.
  EXPECT_EQ(ran.signal, SIGTERM) << "the program was not running when stopped (exit " << ran.exit_code
                                 << ", signal " << ran.signal << ")\n"
                                 << ran.output;
  for (const auto& [name, size] : files) {
    if (static_cast<std::int64_t>(size) <= limit) {
      EXPECT_TRUE(fs::exists(home / name) && test::ReadFile(home / name) == test::ReadFile(defaults / name)) << name;
    } else {
      EXPECT_FALSE(fs::exists(home / name)) << name << ": a cut copy of " << fs::file_size(home / name) << " bytes";
    }
  }
}

}  // namespace
}  // namespace kavelin

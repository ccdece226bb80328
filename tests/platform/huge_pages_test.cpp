#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "tests/support/test_support.h"

namespace kavelin {
namespace {

std::string Probe() { return (std::filesystem::path(std::getenv("KAVELIN_BUILD_DIR")) / "tests/bin/huge_pages_probe").string(); }

bool KernelOffersHugePages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  return std::getline(in, line) && line.find("[never]") == std::string::npos;
}

TEST(HugePages, TheProgramStartsItselfOnceWithTheTunable) {
  if (!KernelOffersHugePages()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  // The name ps, top and pgrep show: the program's file name, cut to the kernel's 15 characters.
  const std::string name = std::filesystem::path(Probe()).filename().string().substr(0, 15);
  struct Case {
    std::vector<std::string> env;
    std::string expected;
    std::string argv0;  // the first argument it is started with; empty for its path
  } cases[] = {
      {{"GLIBC_TUNABLES="}, "starts=2 tunables=glibc.malloc.hugetlb=1 ", ""},
      // Tunables the user set stay; ours is added once.
      {{"GLIBC_TUNABLES=glibc.malloc.check=0"}, "starts=2 tunables=glibc.malloc.check=0:glibc.malloc.hugetlb=1 ", ""},
      // Already set (by the user, or by the first start): no second start.
      {{"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"}, "starts=1 tunables=glibc.malloc.hugetlb=0 ", ""},
      {{"GLIBC_TUNABLES=", "KAVELIN_NO_HUGEPAGES=1"}, "starts=1 tunables= ", ""},
      // A first argument of its own stays what it was, and names nothing.
      {{"GLIBC_TUNABLES="}, "starts=2 tunables=glibc.malloc.hugetlb=1 ", "named-otherwise"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"env", "-u", "KAVELIN_PROBE_STARTS"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    if (c.argv0.empty()) {
      argv.push_back(Probe());
    } else {
      argv.insert(argv.end(), {"bash", "-c", "exec -a \"$1\" \"$0\"", Probe(), c.argv0});
    }
    const auto r = test::RunTool(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind(c.expected, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\ncomm=" + name + " argv0=" + (c.argv0.empty() ? Probe() : c.argv0) + "\n"),
              std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace kavelin

#include "platform/huge_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kavelin::platform {
namespace {

constexpr const char* kTunable = "glibc.malloc.hugetlb";

// The kernel's mode: "[always]", "[madvise]" or "[never]" is marked in brackets.
bool KernelOffersHugePages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  if (!std::getline(in, line)) return false;
  return line.find("[never]") == std::string::npos;
}

// The program's own file by its path, so that the new process is named after it in ps, top and
// pgrep (the kernel names a process after the last part of the path it was started through:
// "/proc/self/exe" would make it "exe"). Empty when that path no longer leads to the running
// program's file (moved, replaced or deleted since it started).
std::string OwnPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  path[length] = '\0';
  struct stat running {}, named {};
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(path, &named) != 0 || running.st_dev != named.st_dev ||
      running.st_ino != named.st_ino) {
    return {};
  }
  return path;
}

}  // namespace

bool HugePagesTunableSet() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, kTunable) != nullptr;
}

void UseHugePagesForLargeBuffers(char** argv) {
  const char* off = std::getenv("KAVELIN_NO_HUGEPAGES");
  if ((off != nullptr && std::strcmp(off, "1") == 0) || HugePagesTunableSet() || !KernelOffersHugePages()) return;
  const char* old = std::getenv("GLIBC_TUNABLES");
  std::string value = std::string(kTunable) + "=1";
  if (old != nullptr && *old != '\0') value = std::string(old) + ":" + value;
  if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  // The same program, arguments and environment; on failure it simply goes on here (the variable
  // stays set, so no child of ours tries again).
  if (const std::string own = OwnPath(); !own.empty()) ::execv(own.c_str(), argv);
  ::execv("/proc/self/exe", argv);
}

}  // namespace kavelin::platform

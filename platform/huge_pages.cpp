#include "platform/huge_pages.h"

#include <unistd.h>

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
  ::execv("/proc/self/exe", argv);
}

}  // namespace kavelin::platform

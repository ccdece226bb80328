// Started by huge_pages_test: counts its own starts, asks for huge pages, then fills a 64 MiB
// block and prints "starts=N tunables=VALUE anonhuge_kib=K", then "comm=NAME argv0=ARG" (the
// process's name as ps shows it, and its first argument).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/huge_pages.h"

int main(int, char** argv) {
  const char* starts = std::getenv("KAVELIN_PROBE_STARTS");
  const std::string count = std::to_string((starts != nullptr ? std::atoi(starts) : 0) + 1);
  ::setenv("KAVELIN_PROBE_STARTS", count.c_str(), 1);
  kavelin::platform::UseHugePagesForLargeBuffers(argv);
  const std::size_t size = 64u << 20;
  auto* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return 1;
  std::memset(block, 1, size);
  long huge = 0;
  std::ifstream smaps("/proc/self/smaps_rollup");
  for (std::string line; std::getline(smaps, line);)
    if (line.rfind("AnonHugePages:", 0) == 0) huge = std::atol(line.c_str() + 14);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("starts=%s tunables=%s anonhuge_kib=%ld\n", count.c_str(), tunables != nullptr ? tunables : "",
              huge + (block[size - 1] == 1 ? 0 : 1));
  std::free(block);
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  std::printf("comm=%s argv0=%s\n", comm.c_str(), argv[0]);
  return 0;
}

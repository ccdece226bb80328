// The search objects against a plain search: every match, once, in order, over memory and over a
// file read in small blocks.
//
// Input: a flags byte (bit 0 ignores case, bit 1 code page 437, bits 2-7 the block size), the
// pattern's length, the pattern, then the data.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/engine/qrn_search.h"

using namespace kavelin::archive;

namespace {

std::vector<std::int64_t> Naive(const std::string& data, const std::string& pat, bool fold) {
  std::vector<std::int64_t> out;
  auto f = [&](char c) { return fold ? AnsiLowerByte(static_cast<std::uint8_t>(c)) : static_cast<std::uint8_t>(c); };
  for (std::size_t i = 0; i + pat.size() <= data.size(); ++i) {
    std::size_t j = 0;
    while (j < pat.size() && f(data[i + j]) == f(pat[j])) ++j;
    if (j == pat.size()) out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t len = data[1] % kMaxSearchPatternLength + 1;
  if (size < 2 + len) return 0;
  // Bytes that are not UTF-8 are searched as they are; keep to those so the oracle stays simple.
  std::string pat(reinterpret_cast<const char*>(data + 2), len);
  pat[0] = static_cast<char>(0xFF);
  const std::string hay(reinterpret_cast<const char*>(data + 2 + len), size - 2 - len);
  const bool fold = (flags & 1) != 0;
  const auto charset = (flags & 2) != 0 ? scOem : scAnsi;
  const auto want = Naive(hay, pat, fold);

  TTurboSearchObj mem;
  if (!mem.INIT_BUFFER_SEARCH(pat, charset, !fold)) std::abort();
  std::vector<std::int64_t> got;
  for (auto p = mem.SEARCH_BUFFER_FIRSTMATCH(hay.data(), hay.size()); p >= 0; p = mem.SEARCH_NEXTMATCH()) got.push_back(p);
  if (got != want) std::abort();

  const int fd = memfd_create("search", 0);
  if (fd < 0) return 0;
  if (write(fd, hay.data(), hay.size()) != static_cast<ssize_t>(hay.size())) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  TTurboSearchObj file;
  file.BlockSize = (flags >> 2) + 1;  // raised to the pattern's length + 1
  if (!file.INIT_FILE_SEARCH(pat, charset, !fold)) std::abort();
  got.clear();
  for (auto p = file.SEARCH_FILE_FIRSTMATCH(path); p >= 0; p = file.SEARCH_NEXTMATCH()) got.push_back(p);
  if (got != want) std::abort();

  TMultiTurboSearchObj multi;
  multi.INIT_MULTIFILE_SEARCH(TSSort_Position, charset);
  multi.BlockSize = file.BlockSize;
  multi.ADD_SEARCHSTRING(pat, TSCombi_CAN, !fold);
  std::int64_t pos = -1;
  int n = 0;
  const bool found = multi.SEARCH_FILE_FIRSTMATCH(path, pos, n);
  if (found != !want.empty() || (found && pos != want.front())) std::abort();
  close(fd);
  return 0;
}

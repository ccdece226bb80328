// qrn search DIR MASK [TEXT] [-i] [--oem] [--all]
//
// The files below DIR whose names fit MASK (the scanner's walk and masks), in path order. Without
// TEXT each path is printed; with TEXT each file's own bytes are searched (an archive's too, never
// its entries) and "PATH<TAB>OFFSET" printed for the first match, or for every match with --all.
// -i ignores case (Windows-1252 letters), --oem searches the text as code page 437 bytes.
// Exit 0 when something was found, 1 when nothing was, 2 on an error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "archive/engine/qrn_file_scan.h"
#include "archive/engine/qrn_search.h"
#include "bench/qrn/qrn_commands.h"

namespace qrn {

using namespace kavelin::archive;

int Search(int argc, char** argv) {
  std::vector<std::string> words;
  bool ignore_case = false, oem = false, all = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "-i") == 0) ignore_case = true;
    else if (std::strcmp(argv[i], "--oem") == 0) oem = true;
    else if (std::strcmp(argv[i], "--all") == 0) all = true;
    else words.emplace_back(argv[i]);
  }
  if (words.size() < 2 || words.size() > 3) {
    std::fprintf(stderr, "usage: qrn search DIR MASK [TEXT] [-i] [--oem] [--all]\n");
    return 2;
  }
  struct stat st {};
  if (::stat(words[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "qrn search: not a folder: %s\n", words[0].c_str());
    return 2;
  }
  // Every match is collected only when every match is printed; the first alone stops the scan
  // there (a file of one repeated letter would otherwise fill memory with positions).
  TTurboSearchObj every;
  TSingleFindSearchObj first;
  const bool with_text = words.size() == 3;
  const auto charset = oem ? scOem : scAnsi;
  if (with_text && !(all ? every.INIT_FILE_SEARCH(words[2], charset, !ignore_case)
                         : first.INIT_FILE_SEARCH(words[2], charset, !ignore_case))) {
    std::fprintf(stderr, "qrn search: the text cannot be searched%s\n", oem ? " as code page 437" : "");
    return 2;
  }

  TqrnFileScan scan;
  scan.SetRootDir(words[0]);
  scan.SetFileMask(words[1]);
  scan.Scan();
  std::vector<std::string> paths;
  for (int i = 0; i < scan.Files().Count(); ++i) {
    const TFileObject& f = scan.Files()[i];
    if (!f.FileName.empty()) paths.push_back(f.FilePath + f.FileName);
  }
  std::sort(paths.begin(), paths.end());

  bool found = false;
  for (const std::string& path : paths) {
    struct stat fst {};
    if (::lstat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;  // FIFOs, devices, links
    if (!with_text) {
      std::printf("%s\n", path.c_str());
      found = true;
      continue;
    }
    std::int64_t pos = all ? every.SEARCH_FILE_FIRSTMATCH(path) : first.SEARCH_FILE_FIRSTMATCH(path);
    for (; pos >= 0; pos = all ? every.SEARCH_NEXTMATCH() : -1) {
      std::printf("%s\t%lld\n", path.c_str(), static_cast<long long>(pos));
      found = true;
    }
  }
  every.DONE();
  first.DONE();
  return found ? 0 : 1;
}

}  // namespace qrn

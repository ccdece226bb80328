// Files and folders for the extractor tests: a temporary folder, tools run through the shell,
// and trees compared with what an independent tool extracted.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace kavelin::archive::testing_files {

namespace fs = std::filesystem;

inline std::string Source() { return KAVELIN_SOURCE_DIR_FOR_TESTS; }
inline std::string Fixtures() { return Source() + "/tests/fixtures/archive"; }

// A temporary folder named by a string, for tests that build their paths by concatenation.
class TempDir {
 public:
  const std::string& path() const { return path_; }

 private:
  test::TempDir dir_;
  std::string path_ = dir_.path().string();
};

// Runs a command line (quiet); its exit status as std::system gives it.
inline int Sh(const std::string& cmd) { return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()); }

using test::ReadFile;
using test::WriteFile;

// Every path under `root`: "D" for a folder, else "F" and the bytes (a link as its text).
inline std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st))
      out[rel] = "L" + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      out[rel] = "D";
    else
      out[rel] = "F" + ReadFile(it->path().string());
  }
  return out;
}

// `ours` holds exactly what `theirs` holds, byte for byte.
inline void ExpectSameTree(const std::string& ours, const std::string& theirs, const std::string& what) {
  const auto a = Tree(ours), b = Tree(theirs);
  EXPECT_FALSE(b.empty()) << what;
  for (const auto& [name, content] : b) {
    auto it = a.find(name);
    if (it == a.end()) {
      ADD_FAILURE() << what << ": missing " << name;
      continue;
    }
    EXPECT_TRUE(it->second == content) << what << ": " << name << " differs";
  }
  for (const auto& [name, content] : a)
    if (!b.count(name)) ADD_FAILURE() << what << ": extra " << name;
}

}  // namespace kavelin::archive::testing_files

// What another program may do to a file a panel shows, between the load and the save: the cases
// each panel's save is tried against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin::test {

// Files a test makes carry this time (2021-03-15 13:02:03), so that a change of time is one the
// test chose, not one the clock gave.
inline constexpr std::int64_t kShownTime = 1615813323;

struct DiskChange {
  const char* what;
  // Changes the file at the path; the folder is free for a file of its own.
  std::function<void(const std::filesystem::path&)> make;
  // The file's bytes afterwards; nothing when it is gone.
  std::function<std::optional<std::string>(const std::string& before)> after;
  const char* question;  // how the question ends
};

inline std::vector<DiskChange> OtherProgramsChanges() {
  return {
      {"a line appended (printf >>)",
       [](const std::filesystem::path& p) {
         std::FILE* f = std::fopen(p.c_str(), "ab");
         std::fputs("line\n", f);
         std::fclose(f);
         SetModificationTime(p, kShownTime);  // the size alone tells
       },
       [](const std::string& before) { return std::optional<std::string>(before + "line\n"); },
       " changed on disk since it was opened. Overwrite it?"},
      {"rewritten in place, same size, another time",
       [](const std::filesystem::path& p) {
         std::string bytes = ReadFile(p);
         bytes[0] = bytes[0] == 'Z' ? 'Y' : 'Z';
         std::FILE* f = std::fopen(p.c_str(), "r+b");
         std::fwrite(bytes.data(), 1, bytes.size(), f);
         std::fclose(f);
         SetModificationTime(p, kShownTime + 60);
       },
       [](std::string before) {
         before[0] = before[0] == 'Z' ? 'Y' : 'Z';
         return std::optional<std::string>(before);
       },
       " changed on disk since it was opened. Overwrite it?"},
      // (An editor's save: a new file renamed over the old one; here of its size and time.)
      {"replaced by a rename, same size and time",
       [](const std::filesystem::path& p) {
         std::string bytes = ReadFile(p);
         bytes[0] = bytes[0] == 'Z' ? 'Y' : 'Z';
         const std::filesystem::path made = p.parent_path() / "made-elsewhere";
         WriteFile(made, bytes);
         SetModificationTime(made, kShownTime);
         std::filesystem::rename(made, p);
       },
       [](std::string before) {
         before[0] = before[0] == 'Z' ? 'Y' : 'Z';
         return std::optional<std::string>(before);
       },
       " changed on disk since it was opened. Overwrite it?"},
      {"deleted",
       [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       [](const std::string&) { return std::optional<std::string>(); },
       " was moved or deleted since it was opened. Save it there again?"},
  };
}

// The file's bytes, or nothing when there is none.
inline std::optional<std::string> BytesOf(const std::filesystem::path& p) {
  if (!std::filesystem::exists(p)) return std::nullopt;
  return ReadFile(p);
}

}  // namespace kavelin::test

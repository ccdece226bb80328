// `qrn extract` as a shell starts it gives every selected entry one line, for every archive kind:
// an entry that is refused before it begins, or that a failure stopping the run never reaches,
// says so with ERR, and the exit status is 1. (An entry whose output name was taken by a folder,
// an ARJ entry of a later version, the files after the damage of a solid RAR archive or after a
// cabinet entry whose output could not be made, and the RAR entries after a failed write, ended
// with no line at all, most of them with exit status 0.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/archive_patches.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

// The report of an entry whose place a folder takes.
constexpr char kFolderInTheWay[] = "Error writing to file";
constexpr char kAnyReason[] = "*";

struct LineCase {
  const char* name;
  std::vector<std::string> tools;
  std::string make;     // a shell command run beside a.txt, b.txt and c.txt; empty: `archive` is a fixture
  std::string archive;  // the archive made, or below tests/fixtures/archive
  // Changes the archive's bytes, or the target folder before the run.
  std::function<void(std::string& bytes)> patch;
  std::function<void(const fs::path& out)> prepare;
  // An entry whose place in the target a folder takes.
  std::string folder_at;
  // The entries that fail, with the start of their reason (kAnyReason: any); every other entry
  // the listing names is OK.
  std::map<std::string, std::string> failing;
  std::int64_t file_size_limit = -1;
  // Fixtures copied beside the archive (the other cabinets of a set).
  std::vector<std::string> beside = {};
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The ARJ file header of `entry` asks for version 4 to be extracted.
std::function<void(std::string&)> ArjNeedsVersion4(const std::string& entry) {
  return [entry](std::string& b) { ASSERT_TRUE(test::ArjNeedsVersion(b, entry, 4)) << entry; };
}

const std::vector<LineCase>& Cases() {
  static const std::vector<LineCase> cases = {
      // A folder where an entry's file would go.
      {"zip", {"zip"}, "zip -q a.zip a.txt b.txt c.txt", "a.zip", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"jar", {"fastjar"}, "fastjar cf a.jar a.txt b.txt c.txt", "a.jar", {}, {}, "b.txt",
       {{"b.txt", kFolderInTheWay}}},
      {"gzip", {"gzip"}, "gzip -c b.txt > b.txt.gz", "b.txt.gz", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"tar", {"tar"}, "tar cf a.tar a.txt b.txt c.txt", "a.tar", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"arj", {"arj"}, "arj a a.arj a.txt b.txt c.txt", "a.arj", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"lha", {"jlha"}, "jlha a a.lzh a.txt b.txt c.txt", "a.lzh", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"cab", {"gcab"}, "gcab -c a.cab a.txt b.txt c.txt", "a.cab", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"arc", {"arc"}, "arc a a.arc a.txt b.txt c.txt", "a.arc", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"uu", {"uuencode"}, "uuencode b.txt b.txt > b.uue", "b.uue", {}, {}, "b.txt", {{"b.txt", kFolderInTheWay}}},
      {"rar", {}, "", "listing/libarchive/test_read_format_rar5_win32.rar", {}, {}, "test1.bin",
       {{"test1.bin", kFolderInTheWay}}},
      {"ace", {}, "", "ace/zdir.ace", {}, {}, "zman/man1/gftp.1", {{"zman/man1/gftp.1", kFolderInTheWay}}},
      {"zoo", {}, "", "zoo/lzd.zoo", {}, {}, "long.txt", {{"long.txt", kFolderInTheWay}}},
      {"bh", {}, "", "bh/small.bh", {}, {}, "a.txt", {{"a.txt", kFolderInTheWay}}},
      // Refused by the walk, before its begin.
      {"arj_version_4", {"arj"}, "arj a -m1 a.arj a.txt b.txt c.txt", "a.arj", ArjNeedsVersion4("b.txt"), {}, "",
       {{"b.txt", "Version error"}}},
      // Stopped runs: the entries after the stop are skipped, each with its line.
      {"rar_solid_damaged", {}, "", "listing/libarchive/test_read_format_rar5_solid.rar",
       [](std::string& b) {
         for (std::size_t i = 110; i < 116; ++i) b[i] = static_cast<char>(~b[i]);
       },
       {}, "",
       {{"test.bin", kAnyReason},
        {"test1.bin", "Skipped File"},
        {"test2.bin", "Skipped File"},
        {"test3.bin", "Skipped File"},
        {"test4.bin", "Skipped File"},
        {"test5.bin", "Skipped File"},
        {"test6.bin", "Skipped File"}}},
      // The folder of b.txt cannot be made (a file has its name): a cabinet stops there.
      {"cab_output_not_made", {"gcab"}, "mkdir sub && cp b.txt sub/ && gcab -c a.cab a.txt sub/b.txt c.txt", "a.cab",
       {},
       [](const fs::path& out) { test::WriteFile(out / "sub", "a file of the user's\n"); }, "",
       {{"sub/b.txt", "Invalid file name"}, {"c.txt", "Skipped File"}}},
      // A write that fails: the RAR entries after it are extracted as far as they fit.
      {"rar_write_failed", {}, "", "listing/libarchive/test_read_format_rar5_win32.rar", {}, {}, "",
       {{"test1.bin", "Error writing to file"},
        {"test2.bin", "Error writing to file"},
        {"test3.bin", "Error writing to file"},
        {"test4.bin", "Error writing to file"},
        {"test5.bin", "Error writing to file"},
        {"test6.bin", "Error writing to file"}},
       4095},
      // A set of three cabinets (a.txt and big.bin in the first, big.bin going on through the
      // second into the third, which holds c.txt, dir/d.txt and ü.txt besides). A failure in the
      // first cabinet leaves the files of the later ones with their lines: extracted after a
      // failed write, skipped after an output that could not be made.
      {"cab_set_write_failed", {}, "", "extract/set1.cab", {}, {}, "", {{"big.bin", "Error writing to file"}}, 8191,
       {"extract/set2.cab", "extract/set3.cab"}},
      {"cab_set_output_not_made", {}, "", "extract/set1.cab", {},
       [](const fs::path& out) {
         // The target is a link to a folder that is not there: no output can be opened.
         fs::remove(out);
         fs::create_directory_symlink(out.parent_path() / "gone", out);
       },
       "",
       {{"a.txt", "Error opening file"},
        {"big.bin", "Skipped File"},
        {"c.txt", "Skipped File"},
        {"dir/d.txt", "Skipped File"},
        {"\u00fc.txt", "Skipped File"}},
       -1,
       {"extract/set2.cab", "extract/set3.cab"}},
  };
  return cases;
}

class QrnEntryLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(QrnEntryLines, EverySelectedEntryEndsWithOneLine) {
  const LineCase& c = GetParam();
  for (const std::string& tool : c.tools)
    if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  const char* build = std::getenv("KAVELIN_BUILD_DIR");
  const fs::path qrn = build ? fs::path(build) / "bin" / "qrn" : fs::path();
  if (qrn.empty() || !fs::exists(qrn)) GTEST_SKIP() << "qrn is not built";
  test::TempDir work;
  fs::path archive;
  if (c.make.empty()) {
    archive = work.path() / fs::path(c.archive).filename();
    fs::copy_file(test::Fixture("archive/" + c.archive), archive);
    for (const std::string& other : c.beside)
      fs::copy_file(test::Fixture("archive/" + other), work.path() / fs::path(other).filename());
  } else {
    const fs::path src = work / "src";
    test::WriteFile(src / "a.txt", "the first file\n");
    test::WriteFile(src / "b.txt", std::string(3000, 'b') + "\n");
    test::WriteFile(src / "c.txt", "the last file\n");
    const auto made = test::RunTool({"sh", "-c", c.make}, src);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    archive = src / c.archive;
  }
  if (c.patch) {
    std::string bytes = test::ReadFile(archive);
    c.patch(bytes);
    if (HasFatalFailure()) return;
    test::WriteFile(archive, bytes);
  }
  // The files of the archive as the listing names them.
  const auto listed = test::RunTool({qrn.string(), "list", archive.string()});
  std::vector<std::string> files;
  std::istringstream rows(listed.output);
  for (std::string row; std::getline(rows, row);) {
    const std::size_t tab = row.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = row.substr(0, tab);
    for (char& ch : name)
      if (ch == '\\') ch = '/';
    files.push_back(name);
  }
  ASSERT_GE(files.size(), c.failing.size()) << listed.output;

  const fs::path out = work / "out";
  fs::create_directories(out);
  if (c.prepare) c.prepare(out);
  if (!c.folder_at.empty()) fs::create_directories(out / c.folder_at);
  test::ProgramStart start;
  start.file_size_limit = c.file_size_limit;
  const auto ran = test::RunProgram({qrn.string(), "extract", archive.string(), out.string()}, start);
  ASSERT_EQ(ran.signal, 0) << ran.output;
  EXPECT_EQ(ran.exit_code, 1) << ran.output;
  // Each entry's lines by its name (a folder entry's name ends with '/').
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream printed(ran.output);
  for (std::string line; std::getline(printed, line);) {
    std::string name, reason = "OK";
    if (line.rfind("OK ", 0) == 0) {
      name = line.substr(3);
    } else if (line.rfind("ERR ", 0) == 0) {
      const std::size_t colon = line.find(": ", 4);
      name = line.substr(4, colon == std::string::npos ? std::string::npos : colon - 4);
      reason = colon == std::string::npos ? "" : line.substr(colon + 2);
    } else {
      ADD_FAILURE() << "a line of no entry: " << line;
      continue;
    }
    lines[name].push_back(reason);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto it = lines.find(file);
    ASSERT_NE(it, lines.end()) << "no line\n" << ran.output;
    ASSERT_EQ(it->second.size(), 1u) << ran.output;
    const std::string& reason = it->second[0];
    const auto failing = c.failing.find(file);
    if (failing == c.failing.end()) {
      EXPECT_EQ(reason, "OK") << ran.output;
    } else if (failing->second == kAnyReason) {
      EXPECT_NE(reason, "OK") << ran.output;
    } else {
      EXPECT_EQ(reason.rfind(failing->second, 0), 0u) << reason;
    }
  }
  // A folder entry has its line too, once.
  for (const auto& [name, reasons] : lines) EXPECT_EQ(reasons.size(), 1u) << name << "\n" << ran.output;
  // What stood in the way is still there.
  if (!c.folder_at.empty()) EXPECT_TRUE(fs::is_directory(out / c.folder_at));
}

INSTANTIATE_TEST_SUITE_P(Kinds, QrnEntryLines, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavelin::archive

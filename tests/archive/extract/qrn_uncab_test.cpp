// TUnCab on cabinets made by gcab, the public libarchive cabinets, cabinets behind an executable
// stub and a three-cabinet set, each compared byte for byte with what cabextract extracts;
// damaged cabinets fail where `cabextract -t` fails.
#include "archive/extract/qrn_uncab.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tests/archive/extract/extract_test_files.h"

namespace kavelin::archive {
namespace {

using namespace testing_files;

struct Line {
  bool ok;
  int id;
  std::string message;
};

// Extracts (or, with `dir` empty, tests) as `qrn extract` does; the result per stored name.
std::map<std::string, Line> RunCab(const std::string& archive, const std::string& dir,
                                   std::function<void(TUnCab&)> setup = {}, std::vector<int>* reports = nullptr) {
  std::map<std::string, Line> lines;
  TUnCab c;
  c.SetArchiveFile(archive);
  if (!dir.empty()) c.SetExtractDir(dir);
  c.CreateStoredDirs = true;
  c.FileSpec = {"*"};
  c.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  c.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    std::string name = c.StoredName();
    for (char& ch : name)
      if (ch == '\\') ch = '/';
    lines[name] = {pass, c.EntryMessageId(), c.EntryMessage()};
  };
  if (reports)
    c.OnError = [reports](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      reports->push_back(code);
    };
  if (setup) setup(c);
  if (dir.empty())
    c.ExtractToVerify();
  else
    c.Extract();
  return lines;
}

// The files cabextract extracts from `archive` into `dir`.
void Cabextract(const std::string& archive, const std::string& dir) {
  fs::create_directories(dir);
  ASSERT_EQ(Sh("cabextract -q -d " + dir + " " + archive), 0) << archive;
}

// The contents of a tree without its names (for names the two tools decode differently).
std::multiset<std::string> Contents(const std::string& root) {
  std::multiset<std::string> out;
  for (const auto& [name, content] : Tree(root)) out.insert(content);
  return out;
}

class UnCab : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = t_.path() + "/src";
    fs::create_directories(src_ + "/dir");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a text\n";
    WriteFile(src_ + "/text.txt", text);
    std::mt19937 rng(5);
    std::string rnd(150000, '\0');
    for (auto& ch : rnd) ch = static_cast<char>(rng());
    WriteFile(src_ + "/dir/rand.bin", rnd);
    WriteFile(src_ + "/empty", "");
    ASSERT_EQ(Sh("cd " + src_ + " && gcab -c " + t_.path() + "/plain.cab text.txt dir/rand.bin empty"), 0);
    ASSERT_EQ(Sh("cd " + src_ + " && gcab -c -z " + t_.path() + "/mszip.cab text.txt dir/rand.bin empty"), 0);
  }
  TempDir t_;
  std::string src_;
};

TEST_F(UnCab, CabinetsMatchCabextract) {
  const std::string lib = Fixtures() + "/listing/libarchive/";
  const std::string pe = Source() + "/tests/fixtures/pe/pefapp32.exe";
  // Behind a stub: the executable is larger than the small cabinet, smaller than the MSZIP one.
  ASSERT_EQ(Sh("cat " + pe + " " + lib + "test_read_format_cab_2.cab > " + t_.path() + "/large_stub.exe"), 0);
  ASSERT_EQ(Sh("cat " + pe + " " + t_.path() + "/mszip.cab > " + t_.path() + "/small_stub.exe"), 0);
  struct Case {
    std::string archive;
    bool same_names;
  };
  const Case cases[] = {
      {t_.path() + "/plain.cab", true},
      {t_.path() + "/mszip.cab", true},
      {lib + "test_read_format_cab_2.cab", true},  // MSZIP
      {lib + "test_read_format_cab_3.cab", true},  // LZX
      // Shift-JIS names: cabextract reads them as Latin-1, the engine as its OEM code page.
      {Fixtures() + "/extract/test_read_format_cab_filename_cp932.cab", false},
      {t_.path() + "/large_stub.exe", true},
      {t_.path() + "/small_stub.exe", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ours = t_.path() + "/ours" + std::to_string(n), theirs = t_.path() + "/theirs" + std::to_string(n);
    ++n;
    Cabextract(c.archive, theirs);
    const auto lines = RunCab(c.archive, ours);
    EXPECT_FALSE(lines.empty()) << c.archive;
    for (const auto& [name, line] : lines) EXPECT_TRUE(line.ok) << c.archive << ": " << name << ": " << line.message;
    if (c.same_names)
      ExpectSameTree(ours, theirs, c.archive);
    else
      EXPECT_EQ(Contents(ours), Contents(theirs)) << c.archive;
    // The test form reads the same entries and passes them.
    const auto tested = RunCab(c.archive, "");
    EXPECT_EQ(tested.size(), lines.size()) << c.archive;
    for (const auto& [name, line] : tested) EXPECT_TRUE(line.ok) << c.archive << ": " << name;
  }
}

TEST_F(UnCab, ThreeCabinetSetIsFollowedOneCabinetAtATime) {
  const std::string set = Fixtures() + "/extract/";
  Cabextract(set + "set1.cab", t_.path() + "/theirs");
  std::vector<std::string> asked;
  const auto lines = RunCab(set + "set1.cab", t_.path() + "/ours", [&](TUnCab& c) {
    c.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.push_back(fs::path(name).filename().string());
      cancel = !exists;
    };
  });
  ExpectSameTree(t_.path() + "/ours", t_.path() + "/theirs", "set1.cab");
  for (const auto& [name, line] : lines) EXPECT_TRUE(line.ok) << name << ": " << line.message;
  // Each following cabinet is asked for once.
  EXPECT_EQ(asked, (std::vector<std::string>{"set2.cab", "set3.cab"}));

  // From the last cabinet: only the files that begin in it.
  const auto last = RunCab(set + "set3.cab", t_.path() + "/last");
  std::set<std::string> names;
  for (const auto& [name, line] : last) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"c.txt", "dir/d.txt", "\xC3\xBC.txt"}));

  // A refused next cabinet fails the file that goes on in it and leaves nothing of it.
  const auto refused = RunCab(set + "set1.cab", t_.path() + "/refused", [](TUnCab& c) {
    c.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool& cancel) { cancel = true; };
  });
  ASSERT_TRUE(refused.count("a.txt"));
  EXPECT_TRUE(refused.at("a.txt").ok);
  EXPECT_FALSE(fs::exists(t_.path() + "/refused/big.bin"));
  EXPECT_FALSE(fs::exists(t_.path() + "/refused/c.txt"));
}

TEST_F(UnCab, DamagedCabinetsFailWhereCabextractFails) {
  const std::string good = ReadFile(t_.path() + "/mszip.cab");
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x55;
  std::string flipped_late = good;
  flipped_late[flipped_late.size() - 100] ^= 0x01;
  const Case cases[] = {
      {"a flipped byte", flipped},
      {"a flipped byte near the end", flipped_late},
      {"cut at two thirds", good.substr(0, good.size() * 2 / 3)},
      {"cut inside the file table", good.substr(0, 70)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = t_.path() + "/bad" + std::to_string(n) + ".cab";
    const std::string out = t_.path() + "/bad" + std::to_string(n);
    ++n;
    WriteFile(archive, c.bytes);
    // cabextract -t names each file it tests: "  name  OK" or "  name  failed (...)".
    const std::string report = t_.path() + "/report.txt";
    Sh("cabextract -t " + archive + " > " + report + " 2>&1");
    const std::string text = ReadFile(report);
    std::vector<int> reports;
    const auto lines = RunCab(archive, out, {}, &reports);
    bool any_failed = false;
    for (const auto& [name, line] : lines) {
      const bool theirs_ok = text.find("  " + name + "  OK") != std::string::npos;
      EXPECT_EQ(line.ok, theirs_ok) << c.what << ": " << name;
      if (!line.ok) {
        any_failed = true;
        EXPECT_EQ(line.id, msg::CorruptInput) << c.what << ": " << name;
      }
    }
    if (lines.empty()) {
      // Nothing readable: cabextract finds no file either, and the cabinet is reported damaged.
      EXPECT_EQ(text.find("  OK"), std::string::npos) << c.what;
      EXPECT_NE(std::find(reports.begin(), reports.end(), msg::CorruptInput), reports.end()) << c.what;
      EXPECT_TRUE(Tree(out).empty()) << c.what;
    } else {
      EXPECT_TRUE(any_failed) << c.what;
    }
  }
}

// What libmspack decodes and what the header says must be the same cabinet: a file table that
// is not where the header places it (the decoder reads it after the folders, whatever the header
// says), and data blocks that run past the cabinet's size, fail the cabinet (cabextract takes the
// first as it finds the files, and finds no cabinet in the second).
TEST_F(UnCab, AHeaderThatDisagreesWithTheCabinetFailsIt) {
  const std::string good = ReadFile(t_.path() + "/plain.cab");
  auto u32 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
                                      static_cast<std::uint8_t>(b[at + 2]) << 16) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
  };
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      // (These read as two of the three files, and as none, where the files are not.)
      {"the file table eight bytes further on", [&](std::string& b) { put32(b, 16, u32(b, 16) + 8); }},
      {"the file table inside the header", [&](std::string& b) { put32(b, 16, 18); }},
      {"a cabinet size that ends inside the data", [&](std::string& b) { put32(b, 8, u32(b, 8) - 200); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    const std::string archive = t_.path() + "/odd" + std::to_string(n) + ".cab";
    const std::string out = t_.path() + "/odd" + std::to_string(n++);
    WriteFile(archive, bytes);
    std::vector<int> reports;
    const auto lines = RunCab(archive, out, {}, &reports);
    bool all_ok = !lines.empty();
    for (const auto& [name, line] : lines) all_ok = all_ok && line.ok;
    EXPECT_FALSE(all_ok);
    EXPECT_NE(std::find(reports.begin(), reports.end(), msg::CorruptInput), reports.end());
  }
}

TEST_F(UnCab, FailedFileNeverReplacesAnExistingOne) {
  std::string bytes = ReadFile(t_.path() + "/mszip.cab");
  bytes[bytes.size() / 2] ^= 0x55;
  WriteFile(t_.path() + "/bad.cab", bytes);
  const std::string out = t_.path() + "/out";
  fs::create_directories(out + "/dir");
  WriteFile(out + "/dir/rand.bin", "kept");
  WriteFile(out + "/text.txt", "kept");
  const auto lines = RunCab(t_.path() + "/bad.cab", out);
  for (const auto& [name, line] : lines) {
    if (line.ok) continue;
    EXPECT_EQ(ReadFile(out + "/" + name), "kept") << name;
  }
  // No temporary file is left beside them.
  for (const auto& [name, content] : Tree(out)) EXPECT_EQ(name.find(".qrn-"), std::string::npos) << name;
}

TEST_F(UnCab, AnOutputThatCannotBeOpenedEndsTheExtraction) {
  // gcab keeps the order given: the second file's folder is blocked by a plain file.
  ASSERT_EQ(Sh("cd " + src_ + " && gcab -c " + t_.path() + "/order.cab text.txt dir/rand.bin empty"), 0);
  const std::string out = t_.path() + "/out";
  fs::create_directories(out);
  WriteFile(out + "/dir", "a file where a folder would go");
  const auto lines = RunCab(t_.path() + "/order.cab", out);
  ASSERT_TRUE(lines.count("text.txt"));
  EXPECT_TRUE(lines.at("text.txt").ok);
  ASSERT_TRUE(lines.count("dir/rand.bin"));
  EXPECT_FALSE(lines.at("dir/rand.bin").ok);
  // The entry after it is not extracted, and ends as skipped.
  ASSERT_TRUE(lines.count("empty"));
  EXPECT_FALSE(lines.at("empty").ok);
  EXPECT_EQ(lines.at("empty").id, msg::SkippedFile);
  EXPECT_FALSE(fs::exists(out + "/empty"));
}

TEST_F(UnCab, AMemoryTargetHoldsEachFileAfterTheOther) {
  TUnCab c;
  c.SetArchiveFile(t_.path() + "/mszip.cab");
  c.FileSpec = {"*"};
  TDecompMemoryStream mem;
  EXPECT_EQ(c.ExtractToMemoryStream(&mem), 3);
  ASSERT_EQ(mem.Count(), 3u);
  const auto* bytes = static_cast<const char*>(mem.Memory());
  for (std::size_t i = 0; i < mem.Count(); ++i) {
    std::string name = mem.GetFileName(i);
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string got(bytes + mem.GetFileOffset(i), static_cast<std::size_t>(mem.GetFileSize(i)));
    EXPECT_EQ(got, ReadFile(src_ + "/" + name)) << name;
  }
}

TEST_F(UnCab, WithoutTheLibraryNothingIsExtracted) {
  BindCabinetLibrary(false);
  int reported = 0;
  const auto lines = RunCab(t_.path() + "/plain.cab", t_.path() + "/out", [&](TUnCab& c) {
    c.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      if (code == msg::CabinetLibNotFound) ++reported;
    };
  });
  BindCabinetLibrary(true);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(reported, 1);
  EXPECT_TRUE(Tree(t_.path() + "/out").empty());
}

TEST_F(UnCab, CancelLeavesNothingOfTheFileInProgress) {
  const auto lines = RunCab(t_.path() + "/plain.cab", t_.path() + "/out", [](TUnCab& c) {
    c.OnProgress = [&c](TRegisterQuarn&, std::uint8_t, std::uint8_t) {
      if (c.StoredName() == "dir\\rand.bin") c.SetCancel(true);
    };
  });
  EXPECT_FALSE(fs::exists(t_.path() + "/out/dir/rand.bin"));
  EXPECT_FALSE(fs::exists(t_.path() + "/out/empty"));
  for (const auto& [name, content] : Tree(t_.path() + "/out")) EXPECT_EQ(name.find(".qrn-"), std::string::npos);
}

}  // namespace
}  // namespace kavelin::archive

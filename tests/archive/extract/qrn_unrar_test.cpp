// TUnRar on the public libarchive RAR archives (RAR 2.9 Unicode names, a self-extractor, RAR 5
// compressed, solid, Unicode and Windows archives), compared byte for byte with bsdtar and unar;
// volume sets made by a generator and checked by unar; what the decoder cannot do (enciphered
// entries and headers, RAR 2.0 compression) and damaged headers.
#include "tests/support/test_support.h"
#include "archive/extract/qrn_unrar.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/archive/extract/extract_test_files.h"

namespace kavelin::archive {
namespace {

using namespace testing_files;

struct Line {
  bool ok;
  int id;
  std::string message, detail;
};

struct Result {
  std::map<std::string, Line> lines;
  std::vector<int> reports;
  std::vector<std::string> extended;
  std::vector<std::string> volumes_asked;
  int passwords_asked = 0;
};

// Extracts (or, with `dir` empty, tests) as `qrn extract` does, taking volumes from beside the
// archive.
Result RunRar(const std::string& archive, const std::string& dir, std::function<void(TUnRar&)> setup = {}) {
  Result r;
  TUnRar u;
  u.SetArchiveFile(archive);
  if (!dir.empty()) u.SetExtractDir(dir);
  u.CreateStoredDirs = true;
  u.FileSpec = {"*"};
  u.OnNextVolume = [&r](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
    r.volumes_asked.push_back(fs::path(name).filename().string());
    cancel = !exists;
  };
  u.OnGetPassword = [&r](TRegisterQuarn&, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                         bool& again) {
    ++r.passwords_asked;
    again = false;
  };
  u.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    std::string name = u.StoredName();
    std::replace(name.begin(), name.end(), '\\', '/');
    r.lines[name] = {pass, u.EntryMessageId(), u.EntryMessage(), u.EntryExtendedMessage()};
  };
  u.OnError = [&r](TRegisterQuarn&, const std::string&, const std::string& extended, const std::string&, int code) {
    r.reports.push_back(code);
    r.extended.push_back(extended);
  };
  if (setup) setup(u);
  if (dir.empty())
    u.ExtractToVerify();
  else
    u.Extract();
  return r;
}

// What an independent tool extracted, with each symbolic link as the plain file holding its
// text that the extractors write in its place.
std::map<std::string, std::string> TheirTree(const std::string& root) {
  auto t = Tree(root);
  for (auto& [name, content] : t)
    if (!content.empty() && content[0] == 'L') content[0] = 'F';
  return t;
}

void ExpectSame(const std::string& ours, const std::string& theirs, const std::string& what,
                const std::string& skip = "") {
  auto a = Tree(ours), b = TheirTree(theirs);
  a.erase(skip);
  b.erase(skip);
  EXPECT_FALSE(b.empty()) << what;
  EXPECT_EQ(a.size(), b.size()) << what;
  for (const auto& [name, content] : b) {
    auto it = a.find(name);
    if (it == a.end())
      ADD_FAILURE() << what << ": missing " << name;
    else
      EXPECT_TRUE(it->second == content) << what << ": " << name << " differs";
  }
}

const std::string kLib = Fixtures() + "/listing/libarchive/";
const std::string kMade = Fixtures() + "/extract/";

TEST(UnRar, LibarchiveArchivesMatchBsdtarAndUnar) {
  struct Case {
    const char* file;
    bool unar;              // unar 1.10 fails the solid one
    const char* unar_skip;  // a hard link, which unar makes a symbolic link
  };
  const Case cases[] = {
      {"test_read_format_rar_unicode.rar", true, ""},
      {"test_read_format_rar_sfx.exe", true, ""},
      {"test_read_format_rar5_compressed.rar", true, ""},
      {"test_read_format_rar5_solid.rar", false, ""},
      {"test_read_format_rar5_unicode.rar", true, "\u24bd\u24d0\u24e1\u24d3 \u24c1\u24d8\u24dd\u24da.txt"},
      {"test_read_format_rar5_win32.rar", true, ""},
  };
  TempDir t;
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = kLib + c.file;
    const std::string base = t.path() + "/" + std::to_string(n++);
    const auto r = RunRar(archive, base + ".ours");
    EXPECT_FALSE(r.lines.empty()) << c.file;
    for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << c.file << ": " << name << ": " << line.message;
    fs::create_directories(base + ".bsdtar");
    ASSERT_EQ(Sh("cd " + base + ".bsdtar && LANG=C.UTF-8 TZ=UTC bsdtar -xf " + archive), 0) << c.file;
    ExpectSame(base + ".ours", base + ".bsdtar", std::string(c.file) + " (bsdtar)");
    if (c.unar) {
      ASSERT_EQ(Sh("LANG=C.UTF-8 unar -q -D -o " + base + ".unar " + archive), 0) << c.file;
      ExpectSame(base + ".ours", base + ".unar", std::string(c.file) + " (unar)", c.unar_skip);
    }
    // Dates as bsdtar sets them (the DOS form keeps even seconds).
    for (const auto& [name, content] : Tree(base + ".ours")) {
      if (content[0] != 'F') continue;
      struct stat a {}, b {};
      if (::lstat((base + ".bsdtar/" + name).c_str(), &b) != 0 || S_ISLNK(b.st_mode)) continue;
      ASSERT_EQ(::stat((base + ".ours/" + name).c_str(), &a), 0);
      EXPECT_LE(std::abs(static_cast<long>(a.st_mtime - b.st_mtime)), 1) << c.file << ": " << name;
    }
    // The test form passes the same entries.
    const auto tested = RunRar(archive, "");
    EXPECT_EQ(tested.lines.size(), r.lines.size()) << c.file;
    for (const auto& [name, line] : tested.lines) EXPECT_TRUE(line.ok) << c.file << ": " << name;
  }
}

TEST(UnRar, VolumeSetsAreReadAsTheirVolumesAreReached) {
  struct Case {
    const char* first;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"rset.rar", {"rset.r00", "rset.r01"}},
      {"pset.vol1.rar", {"pset.part2.rar", "pset.part3.rar"}},
  };
  TempDir t;
  for (const Case& c : cases) {
    const std::string ours = t.path() + "/" + c.first + ".ours", theirs = t.path() + "/" + c.first + ".unar";
    const std::string first = test::StageRarVolumes(kMade + c.first, t.path() + "/staged").string();
    const auto r = RunRar(first, ours);
    for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << c.first << ": " << name << ": " << line.message;
    EXPECT_EQ(r.volumes_asked, c.asked) << c.first;
    ASSERT_EQ(Sh("LANG=C.UTF-8 unar -q -D -o " + theirs + " " + first), 0);
    ExpectSame(ours, theirs, c.first);
  }
  // A refused volume: the split file fails with the broken chain and leaves nothing.
  const std::string out = t.path() + "/refused";
  const auto r = RunRar(kMade + "rset.rar", out, [](TUnRar& u) {
    u.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool& cancel) { cancel = true; };
  });
  ASSERT_TRUE(r.lines.count("big.bin"));
  EXPECT_FALSE(r.lines.at("big.bin").ok);
  EXPECT_EQ(r.lines.at("big.bin").id, msg::BrokenMultiVolumeChain);
  EXPECT_TRUE(r.lines.at("a.txt").ok);
  EXPECT_FALSE(fs::exists(out + "/big.bin"));

  // A FIFO under the next volume's name is no volume: the chain breaks at once (reading it
  // would wait for a writer for ever).
  const std::string lone = t.path() + "/fifo";
  fs::create_directories(lone);
  fs::copy_file(kMade + "rset.rar", lone + "/rset.rar");
  ASSERT_EQ(::mkfifo((lone + "/rset.r00").c_str(), 0600), 0);
  const auto f = RunRar(lone + "/rset.rar", t.path() + "/fifo-out");
  ASSERT_TRUE(f.lines.count("big.bin"));
  EXPECT_EQ(f.lines.at("big.bin").id, msg::BrokenMultiVolumeChain);
  EXPECT_FALSE(fs::exists(t.path() + "/fifo-out/big.bin"));
}

// A set opened at a later volume is read from its first, as unar reads it.
TEST(UnRar, ASetOpenedAtALaterVolumeIsReadFromItsFirst) {
  const struct {
    const char* first;
    std::vector<std::string> later;
  } cases[] = {
      {"rset.rar", {"rset.r00", "rset.r01"}},
      {"pset.part1.rar", {"pset.part2.rar", "pset.part3.rar"}},
  };
  // Both sets under RAR's names in one folder.
  TempDir t;
  const std::string staged = t.path() + "/staged";
  test::StageRarVolumes(kMade + std::string("pset.vol1.rar"), staged);
  for (const char* v : {"rset.rar", "rset.r00", "rset.r01"}) fs::copy_file(kMade + v, staged + "/" + v);
  for (const auto& c : cases) {
    const std::string theirs = t.path() + "/" + c.first + ".unar";
    ASSERT_EQ(Sh("LANG=C.UTF-8 unar -q -D -o " + theirs + " " + staged + "/" + c.first), 0);
    for (const std::string& later : c.later) {
      const std::string ours = t.path() + "/" + later + ".ours";
      const auto r = RunRar(staged + "/" + later, ours);
      EXPECT_EQ(r.lines.size(), 3u) << later;
      for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << later << ": " << name << ": " << line.message;
      EXPECT_TRUE(r.reports.empty()) << later;
      ExpectSame(ours, theirs, later);
    }
  }
}

// An entry selected alone comes out whichever volume was chosen, wherever it lies in the set (the
// Unicode name lies in the last volume, which the walk before the run does not see).
TEST(UnRar, AnEntrySelectedAloneComesOutWhereverItLiesInTheSet) {
  TempDir t;
  const std::string staged = t.path() + "/staged";
  test::StageRarVolumes(kMade + std::string("pset.vol1.rar"), staged);
  for (const char* v : {"rset.rar", "rset.r00", "rset.r01"}) fs::copy_file(kMade + v, staged + "/" + v);
  const std::string theirs = t.path() + "/theirs";
  ASSERT_EQ(Sh("LANG=C.UTF-8 unar -q -D -o " + theirs + " " + staged + "/rset.rar"), 0);
  int n = 0;
  for (const char* chosen : {"rset.rar", "rset.r01", "pset.part1.rar", "pset.part2.rar", "pset.part3.rar"}) {
    for (const std::string name : {"a.txt", "big.bin", "\u00fcber-\u540d\u524d.txt"}) {
      const std::string out = t.path() + "/out" + std::to_string(++n);
      const auto r = RunRar(staged + "/" + chosen, out, [&](TUnRar& u) { u.FileSpec = {name}; });
      ASSERT_EQ(r.lines.size(), 1u) << chosen << " " << name;
      EXPECT_TRUE(r.lines.begin()->second.ok) << chosen << " " << name;
      EXPECT_TRUE(r.reports.empty()) << chosen << " " << name;
      EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(theirs + "/" + name)) << chosen << " " << name;
    }
  }
}

// Without its first volume a set extracts what the volumes chosen hold whole; the rest of a file
// begun in the missing volume fails, and the set is reported as broken.
TEST(UnRar, ASetWithoutItsFirstVolumeReportsWhatItCannotExtract) {
  TempDir t;
  const fs::path first = test::StageRarVolumes(kMade + std::string("pset.vol1.rar"), t.path() + "/staged");
  fs::remove(first);
  for (const char* chosen : {"pset.part2.rar", "pset.part3.rar"}) {
    const std::string out = t.path() + "/" + chosen + ".out";
    const auto r = RunRar(t.path() + "/staged/" + chosen, out);
    ASSERT_EQ(r.lines.size(), 2u) << chosen;
    EXPECT_FALSE(r.lines.at("big.bin").ok) << chosen;
    EXPECT_EQ(r.lines.at("big.bin").id, msg::BrokenMultiVolumeChain) << chosen;
    EXPECT_TRUE(r.lines.at("\u00fcber-\u540d\u524d.txt").ok) << chosen;
    EXPECT_FALSE(fs::exists(out + "/big.bin")) << chosen;
    ASSERT_FALSE(r.reports.empty()) << chosen;
    EXPECT_EQ(r.reports.back(), msg::BrokenMultiVolumeChain) << chosen;
    EXPECT_EQ(r.extended.back(), "pset.part1.rar") << chosen;
  }
}

TEST(UnRar, SetsThatCannotBeFinished) {
  TempDir t;
  // Two parts of a longer RAR 5 set: the chain breaks when the third is asked for.
  const auto r5 = RunRar(
      test::StageRarVolumes(kLib + "test_read_format_rar5_multiarchive.vol01.rar", t.path() + "/staged").string(),
      t.path() + "/r5");
  ASSERT_FALSE(r5.volumes_asked.empty());
  EXPECT_EQ(r5.volumes_asked.back(), "test_read_format_rar5_multiarchive.part03.rar");
  ASSERT_EQ(r5.lines.size(), 1u);
  EXPECT_EQ(r5.lines.begin()->second.id, msg::BrokenMultiVolumeChain);
  for (const auto& [name, content] : Tree(t.path() + "/r5")) EXPECT_EQ(content, "D") << name;

  // The RAR 3 four-part set: the decoder fails its first entry; nothing of it is left and the
  // run ends there.
  const auto r3 = RunRar(
      test::StageRarVolumes(kLib + "test_read_format_rar_multivolume.vol0001.rar", t.path() + "/staged").string(),
      t.path() + "/r3");
  ASSERT_EQ(r3.lines.size(), 1u);
  EXPECT_FALSE(r3.lines.begin()->second.ok);
  EXPECT_EQ(r3.lines.begin()->second.id, msg::BadBlock);
  for (const auto& [name, content] : Tree(t.path() + "/r3")) EXPECT_EQ(content, "D") << name;
}

TEST(UnRar, EncipheredEntriesAndHeadersAreReportedNotExtracted) {
  TempDir t;
  const auto r = RunRar(kLib + "test_read_format_rar_encryption_data.rar", t.path() + "/data");
  EXPECT_EQ(r.passwords_asked, 0);
  ASSERT_EQ(r.lines.size(), 2u);
  for (const char* name : {"foo.txt", "bar.txt"}) {
    ASSERT_TRUE(r.lines.count(name)) << name;
    EXPECT_FALSE(r.lines.at(name).ok);
    EXPECT_EQ(r.lines.at(name).id, msg::PasswordProtected);
    EXPECT_EQ(r.lines.at(name).detail, "encrypted RAR archives cannot be extracted");
  }
  EXPECT_TRUE(Tree(t.path() + "/data").empty());
  for (const char* file : {"enc_headers4.rar", "enc_headers5.rar"}) {
    const auto h = RunRar(kMade + file, t.path() + "/" + file);
    EXPECT_TRUE(h.lines.empty()) << file;
    EXPECT_EQ(h.passwords_asked, 0) << file;
    ASSERT_FALSE(h.reports.empty()) << file;
    EXPECT_EQ(h.reports[0], msg::PasswordProtected) << file;
    EXPECT_EQ(h.extended[0], "encrypted RAR archives cannot be extracted") << file;
    EXPECT_TRUE(Tree(t.path() + "/" + file).empty()) << file;
  }
}

TEST(UnRar, OldCompressionFailsItsEntryAndTheRunGoesOn) {
  TempDir t;
  const auto r = RunRar(kMade + "old_method.rar", t.path() + "/out");
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_TRUE(r.lines.at("one.txt").ok);
  EXPECT_FALSE(r.lines.at("two.txt").ok);
  EXPECT_EQ(r.lines.at("two.txt").id, msg::InvalidArcTypeForOperation);
  EXPECT_TRUE(r.lines.at("three.txt").ok);
  EXPECT_FALSE(fs::exists(t.path() + "/out/two.txt"));
  EXPECT_EQ(ReadFile(t.path() + "/out/three.txt"), "third stored file\n");
}

TEST(UnRar, DamagedHeadersEndTheWalk) {
  TempDir t;
  // A header size of 0 once looped forever; a file header too small to hold itself; a block
  // whose data size would stand past its header.
  for (const char* file : {"zero_header.rar", "short_file_header.rar", "long_block_short_header.rar"}) {
    const auto r = RunRar(kMade + file, t.path() + "/" + file);
    EXPECT_NE(std::find(r.reports.begin(), r.reports.end(), msg::ErrorReadingFile), r.reports.end()) << file;
    EXPECT_TRUE(Tree(t.path() + "/" + file).empty()) << file;
  }
}

// An archive cut short never ends as if it were whole: entries that lie whole before the cut
// come out, and the cut is reported (libarchive ends such a walk of RAR 5 without an error).
TEST(UnRar, ACutArchiveIsReported) {
  TempDir t;
  for (const char* file : {"test_read_format_rar5_solid.rar", "test_read_format_rar5_win32.rar",
                           "test_read_format_rar_unicode.rar"}) {
    const std::string whole = ReadFile(kLib + file);
    const std::string cut = t.path() + "/cut-" + file;
    WriteFile(cut, whole.substr(0, whole.size() / 2));
    const auto r = RunRar(cut, t.path() + "/" + file + ".out");
    EXPECT_FALSE(r.reports.empty()) << file;
    const auto tested = RunRar(kLib + file, t.path() + "/" + file + ".whole");
    EXPECT_TRUE(tested.reports.empty()) << file;
  }
}

// RAR 5 headers carry a CRC, and every RAR 5 archive ends with its end-of-archive block:
// libarchive passes over a damaged end block and a cut just before it, 7z reports both.
TEST(UnRar, ARar5HeaderThatFailsItsCrcOrAMissingEndIsReported) {
  TempDir t;
  const std::string whole = ReadFile(kLib + "test_read_format_rar5_unicode.rar");
  std::string flipped = whole;
  flipped[flipped.size() - 2] ^= 0x01;  // in the end block
  const struct {
    const char* what;
    std::string bytes;
    int report;
  } cases[] = {
      {"a damaged end block", flipped, msg::HeaderCrcError},
      {"no end block", whole.substr(0, whole.size() - 8), msg::ErrorReadingFile},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = t.path() + "/r" + std::to_string(n++) + ".rar";
    WriteFile(archive, c.bytes);
    const auto r = RunRar(archive, archive + ".out");
    EXPECT_NE(std::find(r.reports.begin(), r.reports.end(), c.report), r.reports.end());
  }
  EXPECT_TRUE(RunRar(kLib + "test_read_format_rar5_unicode.rar", t.path() + "/whole").reports.empty());
}

TEST(UnRar, AFailedEntryNeverReplacesAnExistingFile) {
  TempDir t;
  for (const char* v : {"rset.rar", "rset.r00", "rset.r01"}) fs::copy_file(kMade + v, t.path() + "/" + v);
  // A flipped byte in the middle volume's part of big.bin.
  std::string mid = ReadFile(t.path() + "/rset.r00");
  mid[mid.size() / 2] ^= 0x20;
  WriteFile(t.path() + "/rset.r00", mid);
  fs::create_directories(t.path() + "/out");
  WriteFile(t.path() + "/out/big.bin", "kept");
  const auto r = RunRar(t.path() + "/rset.rar", t.path() + "/out", [](TUnRar& u) { u.OverwriteMode = omOverwrite; });
  ASSERT_TRUE(r.lines.count("big.bin"));
  EXPECT_FALSE(r.lines.at("big.bin").ok);
  EXPECT_EQ(ReadFile(t.path() + "/out/big.bin"), "kept");
  for (const auto& [name, content] : Tree(t.path() + "/out")) EXPECT_EQ(name.find(".qrn-"), std::string::npos);
}

TEST(UnRar, AMemoryTargetHoldsEachFileAfterTheOther) {
  TUnRar u;
  u.SetArchiveFile(kLib + "test_read_format_rar5_solid.rar");
  u.FileSpec = {"*"};
  TDecompMemoryStream mem;
  EXPECT_EQ(u.ExtractToMemoryStream(&mem), 7);
  TempDir t;
  ASSERT_EQ(Sh("cd " + t.path() + " && bsdtar -xf " + kLib + "test_read_format_rar5_solid.rar"), 0);
  ASSERT_EQ(mem.Count(), 7u);
  const auto* bytes = static_cast<const char*>(mem.Memory());
  for (std::size_t i = 0; i < mem.Count(); ++i) {
    const std::string got(bytes + mem.GetFileOffset(i), static_cast<std::size_t>(mem.GetFileSize(i)));
    EXPECT_EQ(got, ReadFile(t.path() + "/" + mem.GetFileName(i))) << mem.GetFileName(i);
  }
  // A name of more than 255 bytes is kept whole.
  TUnRar l;
  l.SetArchiveFile(kMade + "long_name.rar");
  l.FileSpec = {"*"};
  TDecompMemoryStream long_mem;
  ASSERT_EQ(l.ExtractToMemoryStream(&long_mem), 1);
  ASSERT_EQ(long_mem.Count(), 1u);
  EXPECT_GT(long_mem.GetFileName(0).size(), 300u);
  EXPECT_EQ(long_mem.GetFileName(0).substr(long_mem.GetFileName(0).size() - 23), "the-file-at-the-end.txt");
}

TEST(UnRar, WithoutTheLibraryNothingIsExtracted) {
  TempDir t;
  BindRarLibrary(false);
  const auto r = RunRar(kLib + "test_read_format_rar5_compressed.rar", t.path() + "/out");
  BindRarLibrary(true);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(r.reports, std::vector<int>{msg::RarLibNotFound});
  EXPECT_EQ(RARGetDllVersion() > 0, true);
}

}  // namespace
}  // namespace kavelin::archive

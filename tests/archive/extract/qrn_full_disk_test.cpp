// A file that the target cuts short is no salvage. An entry that a full disk or a failed write
// cuts leaves nothing under its name (nor a temporary file), a file of that name that was there
// before keeps its bytes, every other file stays as it was, and the entries that fit come out as
// they do onto a roomy disk, for every archive kind. (The cut file stayed under the entry's name,
// as the output of a damaged entry does for its salvage.)
//
// A full disk is a small tmpfs mounted in a mount namespace of the test's own (as another user than
// root, inside a user namespace too); a failed write is the file-size limit of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/extract/qrn_extractors.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

constexpr char kInside[] = "KAVELIN_FULL_DISK_INSIDE";
constexpr std::int64_t kKiB = 1024;

// An archive kind: how its archive is made (a command run beside small.txt and the 200,000 bytes
// of big.bin) or which committed archive it is, and the entry that the room left cuts.
struct Kind {
  const char* name;
  std::vector<std::string> tools;
  std::string make;     // a shell command; empty: `archive` lies below tests/fixtures/archive
  std::string archive;  // the archive made, or the fixture
  std::string cut;      // the entry that does not fit
  std::vector<std::string> whole;  // entries that fit before or after it
  std::int64_t room = 64 * kKiB;   // the disk's free bytes when the extraction starts (whole pages)
  std::int64_t limit = 64 * kKiB - 1;  // the largest file the process may write
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"zip", {"zip"}, "zip -q a.zip small.txt big.bin", "a.zip", "big.bin", {"small.txt"}},
      {"arj", {"arj"}, "arj a a.arj small.txt big.bin", "a.arj", "big.bin", {"small.txt"}},
      {"lha", {"jlha"}, "jlha a a.lzh small.txt big.bin", "a.lzh", "big.bin", {"small.txt"}},
      // ARC keeps its entries in name order: big.bin comes first, and small.txt has room once the
      // cut file is gone.
      {"arc", {"arc"}, "arc a a.arc small.txt big.bin", "a.arc", "big.bin", {"small.txt"}},
      {"gzip", {"gzip"}, "gzip -c big.bin > big.bin.gz", "big.bin.gz", "big.bin", {}},
      {"compress", {"compress"}, "compress -c big.bin > big.bin.Z", "big.bin.Z", "big.bin", {}},
      {"uu", {"uuencode"}, "uuencode big.bin big.bin > big.uue", "big.uue", "big.bin", {}},
      {"uu_parts", {"uuenview"}, "uuenview -u -2000 -o big.bin", "big.001", "big.bin", {}},
      {"tar", {"tar"}, "tar cf a.tar small.txt big.bin", "a.tar", "big.bin", {"small.txt"}},
      // Without a handler for the tar inside, the gzip extractor writes the tar archive.
      {"tar_gz", {"tar", "gzip"}, "tar cf a.tar small.txt big.bin && gzip a.tar", "a.tar.gz", "a.tar", {}},
      {"cab", {"gcab"}, "gcab -c -z a.cab small.txt big.bin", "a.cab", "big.bin", {"small.txt"}},
      // The entry after the cut one lies in its folder, which the library gives up after a failed
      // write: it is decoded again from the folder's start and comes out whole.
      {"cab_after", {"gcab"}, "printf 'after\\n' > after.txt && gcab -c -z a.cab small.txt big.bin after.txt", "a.cab",
       "big.bin", {"small.txt", "after.txt"}},
      // A set of three cabinets: the cut entry lies in the first, c.txt in the last, which the
      // extraction still goes on to.
      {"cab_set", {}, "", "extract/set1.cab", "big.bin", {"a.txt", "c.txt"}, 8 * kKiB, 8 * kKiB - 1},
      {"zoo", {}, "", "zoo/lzd.zoo", "long.txt", {"short.txt", "noise.bin"}, 16 * kKiB, 16 * kKiB - 1},
      {"bh", {}, "", "bh/small.bh", "docs/b.txt", {"a.txt"}, 8 * kKiB, 8 * kKiB - 1},
      {"ace", {}, "", "ace/onefile.ace", "CHANGES.LOG", {}, 16 * kKiB, 16 * kKiB - 1},
      // Solid: the files after the cut one are decoded from the same stream (lib-prefix.m4 fits
      // into the room the cut file gave back).
      {"ace_solid", {}, "", "ace/dir2.ace", "dir2/lib-link.m4",
       {"dir2/lessecho", "dir2/Tunis", "dir2/gtk-3.0.m4", "dir2/gtk-2.0.m4", "dir2/lib-prefix.m4"}, 68 * kKiB,
       32 * kKiB - 1},
      {"rar", {}, "", "listing/libarchive/test_read_format_rar5_win32.rar", "test1.bin", {"test.bin"}, 4 * kKiB, 4 * kKiB - 1},
  };
  return kinds;
}

// One entry's end as the extraction reported it.
struct End {
  std::string name;  // stored name, '/' between its parts
  bool pass = false;
  int code = 0;      // its first report
};

struct Outcome {
  std::vector<End> ends;
  std::vector<int> codes;  // every report's id
  int open_before = 0, open_after = 0;  // the process's descriptors
  int count = 0;                        // what Extract gave
};

int OpenDescriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

std::string Shown(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

// Extracts every entry as the diagnostic program does.
Outcome ExtractAll(const fs::path& archive, const fs::path& out) {
  Outcome o;
  std::unique_ptr<TUnBase> x;
  {
    TRegisterQuarn probe;
    probe.SetArchiveFile(archive.string());
    x = MakeExtractor(probe.ArcType());
  }
  if (!x) {
    ADD_FAILURE() << archive << ": no extractor";
    return o;
  }
  x->SetArchiveFile(archive.string());
  x->SetExtractDir(out.string());
  x->UseStoredDirs = true;
  x->CreateStoredDirs = true;
  x->FileSpec = {"*"};
  x->OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  x->OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    o.ends.push_back({Shown(x->StoredName()), pass, x->EntryMessageId()});
  };
  x->OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    o.codes.push_back(code);
  };
  o.open_before = OpenDescriptors();
  o.count = x->Extract();
  x.reset();
  o.open_after = OpenDescriptors();
  return o;
}

// Every regular file below `dir` (by its path relative to `dir`) with its bytes.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = test::ReadFile(e.path());
  return files;
}

class FullDiskTest : public ::testing::TestWithParam<Kind> {
 protected:
  void RequireTools() {
    for (const std::string& tool : GetParam().tools)
      if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }

  // The archive of the kind (made in the work folder) and its extraction onto a roomy disk.
  void Prepare() {
    const Kind& kind = GetParam();
    if (kind.make.empty()) {
      archive = test::Fixture("archive/" + kind.archive);
    } else {
      const fs::path src = work / "src";
      fs::create_directories(src);
      test::WriteFile(src / "small.txt", "a small file that fits\n");
      std::string big(200000, '\0');
      std::uint32_t seed = 12345;
      for (char& c : big) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
      }
      test::WriteFile(src / "big.bin", big);
      const auto made = test::RunTool({"sh", "-c", kind.make}, src);
      ASSERT_EQ(made.exit_code, 0) << made.output;
      archive = src / kind.archive;
    }
    roomy = ExtractAll(archive, work / "roomy");
    roomy_files = Files(work / "roomy");
    for (const auto& [name, bytes] : roomy_files) {
      if (!kind.make.empty() && fs::exists(work / "src" / name)) {
        EXPECT_TRUE(bytes == test::ReadFile(work / "src" / name)) << name << " is not what was packed";
      }
    }
    const auto cut = std::find_if(roomy.ends.begin(), roomy.ends.end(), [&](const End& e) { return e.name == kind.cut; });
    ASSERT_NE(cut, roomy.ends.end()) << kind.cut;
    ASSERT_TRUE(cut->pass) << kind.cut;
    ASSERT_GT(roomy_files[kind.cut].size(), static_cast<std::size_t>(kind.limit));
  }

  // Prepares, then runs `extract` into an empty folder and into one that holds an older file of
  // the cut entry's name.
  void IntoBothFolders(const std::function<void(bool older)>& extract) {
    Prepare();
    for (const bool older : {false, true}) {
      if (HasFatalFailure() || IsSkipped()) return;
      SCOPED_TRACE(older ? "over older files" : "into an empty folder");
      extract(older);
    }
  }

  // What was in `out` before the extraction: a file of the cut entry's name when `older`, and
  // one that no entry names.
  std::map<std::string, std::string> Before(const fs::path& out, bool older) {
    std::map<std::string, std::string> before = {{"kept.txt", "a file of the user's\n"}};
    if (older) before[GetParam().cut] = "an older " + GetParam().cut + "\n";
    for (const auto& [name, bytes] : before) test::WriteFile(out / name, bytes);
    return before;
  }

  // The extraction onto `out`, cut by the target with the report `code`, against the one onto
  // the roomy disk.
  void ExpectCutAway(const Outcome& got, const fs::path& out, const std::map<std::string, std::string>& before,
                     int code) {
    const Kind& kind = GetParam();
    EXPECT_NE(std::find(got.codes.begin(), got.codes.end(), code), got.codes.end()) << "no report " << code;
    EXPECT_EQ(got.open_after, got.open_before) << "descriptors left open";
    EXPECT_GE(got.count, 0) << "entries extracted";
    std::map<std::string, const End*> ended;
    for (const End& e : got.ends) ended[e.name] = &e;
    // The cut entry fails with the target's report.
    if (const auto it = ended.find(kind.cut); it != ended.end()) {
      EXPECT_FALSE(it->second->pass) << kind.cut;
      EXPECT_EQ(it->second->code, code) << kind.cut;
    } else {
      ADD_FAILURE() << kind.cut << " did not end";
    }
    for (const std::string& name : kind.whole) {
      const auto it = ended.find(name);
      EXPECT_TRUE(it != ended.end() && it->second->pass) << name << " did not fit";
    }
    // Every other entry ends as onto the roomy disk, or is cut too: none ends without its end
    // (the entries of a RAR archive after the cut one had none).
    for (const End& r : roomy.ends) {
      const auto it = ended.find(r.name);
      if (it == ended.end()) {
        ADD_FAILURE() << r.name << " did not end";
      } else if (it->second->pass) {
        EXPECT_TRUE(r.pass) << r.name;
      } else if (r.pass) {
        EXPECT_EQ(it->second->code, code) << r.name;
      }
    }
    std::vector<std::string> passed;
    for (const End& e : got.ends)
      if (e.pass) passed.push_back(e.name);
    ExpectOnDisk(out, before, passed);
  }

  // On disk: the entries that passed, whole, and what was there before; nothing else.
  void ExpectOnDisk(const fs::path& out, const std::map<std::string, std::string>& before,
                    const std::vector<std::string>& passed) {
    std::map<std::string, std::string> want = before;
    for (const std::string& name : passed)
      if (roomy_files.count(name)) want[name] = roomy_files[name];
    const auto files = Files(out);
    for (const auto& [name, bytes] : files) {
      const auto it = want.find(name);
      if (it == want.end()) {
        ADD_FAILURE() << "left on the disk: " << name << " (" << bytes.size() << " bytes)";
      } else {
        EXPECT_TRUE(bytes == it->second) << name << ": " << bytes.size() << " bytes, not " << it->second.size();
      }
    }
    for (const auto& [name, bytes] : want) EXPECT_TRUE(files.count(name)) << "missing: " << name;
  }

  test::TempDir work;
  fs::path archive;
  Outcome roomy;
  std::map<std::string, std::string> roomy_files;
};

// Fills the disk of `dir` until `room` bytes are free.
void FillTo(const fs::path& dir, std::int64_t room) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
  const std::int64_t free = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  ASSERT_GE(free, room);
  if (free > room) test::WriteFile(dir / "filler", std::string(static_cast<std::size_t>(free - room), '\0'));
  ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
  ASSERT_EQ(static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize), room);
}

TEST_P(FullDiskTest, ADiskThatFillsUpKeepsNoCutFile) {
  RequireTools();
  if (IsSkipped()) return;
  if (!std::getenv(kInside)) {
    KAVELIN_REQUIRE_TOOL("unshare");
    KAVELIN_REQUIRE_TOOL("mount");
    // As root a mount namespace of our own; as another user inside a user namespace too.
    std::vector<std::string> unshare = {"unshare", "--mount"};
    if (::geteuid() != 0) unshare.push_back("--map-root-user");
    std::vector<std::string> probe = unshare;
    probe.insert(probe.end(), {"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", work.path().string()});
    const auto can = test::RunTool(probe);
    if (can.exit_code != 0) GTEST_SKIP() << "no small disk can be mounted in a namespace here: " << can.output;
    ::setenv(kInside, "1", 1);
    const auto ran = test::RunTestAgain(unshare, test::RunningTest());
    ::unsetenv(kInside);
    EXPECT_TRUE(test::PassedAgain(ran)) << ran.output;
    return;
  }
  const Kind& kind = GetParam();
  IntoBothFolders([&](bool older) {
    const fs::path disk = work / (older ? "older" : "empty");
    fs::create_directories(disk);
    const std::string size = "size=" + std::to_string((kind.room + 64 * kKiB) / kKiB) + "k";
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
    struct Unmount {
      fs::path disk;
      ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    const fs::path out = disk / "out";
    const auto before = Before(out, older);
    FillTo(disk, kind.room);
    if (HasFatalFailure()) return;
    ExpectCutAway(ExtractAll(archive, out), out, before, msg::DiskFull);
  });
}

TEST_P(FullDiskTest, AFailedWriteKeepsNoCutFile) {
  RequireTools();
  if (IsSkipped()) return;
  const Kind& kind = GetParam();
  IntoBothFolders([&](bool older) {
    const fs::path out = work / (older ? "older" : "empty");
    const auto before = Before(out, older);
    // Past the limit a write fails with EFBIG (and the signal it would raise is ignored, as qrn and
    // the program do from their start).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= static_cast<rlim_t>(kind.limit))
      GTEST_SKIP() << "the file-size limit is already " << saved.rlim_cur;
    struct rlimit cut = saved;
    cut.rlim_cur = static_cast<rlim_t>(kind.limit);
    const auto signal_was = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    const Outcome got = ExtractAll(archive, out);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, signal_was);
    ExpectCutAway(got, out, before, msg::ErrorWritingToFile);
  });
}

// The diagnostic program as a shell starts it (SIGXFSZ at its default, which ends a process at
// the limit), under the same file-size limit: the write fails and the cut entry with it, exit 1.
// (The signal ended qrn, its temporary file left in the target.)
TEST_P(FullDiskTest, QrnUnderAFileSizeLimitFailsTheCutEntry) {
  RequireTools();
  if (IsSkipped()) return;
  const char* build = std::getenv("KAVELIN_BUILD_DIR");
  const fs::path qrn = build ? fs::path(build) / "bin" / "qrn" : fs::path();
  if (qrn.empty() || !fs::exists(qrn)) GTEST_SKIP() << "qrn is not built";
  const Kind& kind = GetParam();
  const std::string failed = ": " + std::string(LoadStr(msg::ErrorWritingToFile));
  IntoBothFolders([&](bool older) {
    const fs::path out = work / (older ? "older" : "empty");
    const auto before = Before(out, older);
    test::ProgramStart start;
    start.file_size_limit = kind.limit;
    const auto ran = test::RunProgram({qrn.string(), "extract", archive.string(), out.string()}, start);
    ASSERT_EQ(ran.signal, 0) << "qrn was ended by signal " << ran.signal << "\n" << ran.output;
    EXPECT_EQ(ran.exit_code, 1) << ran.output;
    EXPECT_NE(ran.output.find(failed + "\n"), std::string::npos) << ran.output;
    std::vector<std::string> passed;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("OK ", 0) == 0) passed.push_back(line.substr(3));
    EXPECT_EQ(std::count(passed.begin(), passed.end(), kind.cut), 0) << ran.output;
    for (const std::string& name : kind.whole)
      EXPECT_EQ(std::count(passed.begin(), passed.end(), name), 1) << name << " did not fit\n" << ran.output;
    ExpectOnDisk(out, before, passed);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavelin::archive

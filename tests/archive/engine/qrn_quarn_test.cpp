#include "archive/engine/qrn_quarn.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using kavelin::test::Fixture;
using kavelin::test::ReadFile;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

std::string Path(const std::string& rel) { return Fixture("archive/" + rel).string(); }

struct Row {
  std::string name;
  std::int64_t packed, unpacked, offset;
  std::uint32_t filenum;
  bool folder;
};

// A catalogue with every event recorded.
struct Listing {
  TQuarn q;
  std::vector<Row> rows;
  std::vector<int> errors;
  std::vector<std::string> events;
  std::int32_t total_files = -1;
  std::int64_t total_unpacked = -1;

  Listing() {
    q.FileSpec = {"*.*"};
    q.OnRead = [this](TRegisterQuarn&, std::uint32_t, std::uint32_t n) {
      rows.push_back({q.FileName, q.PackedSize, q.UnpackedSize, q.EntryOffset, n, q.IsFolder});
      events.push_back("read");
    };
    q.OnError = [this](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      errors.push_back(code);
    };
    q.OnActivate = [this](TRegisterQuarn&) { events.push_back("activate"); };
    q.OnDeactivate = [this](TRegisterQuarn&) { events.push_back("deactivate"); };
    q.OnElapsedTime = [this](TRegisterQuarn&, float) { events.push_back("elapsed"); };
    q.OnTotals = [this](TRegisterQuarn&, std::int64_t unpacked, std::int64_t, std::int32_t, std::int32_t n) {
      events.push_back("totals");
      total_files = n;
      total_unpacked = unpacked;
    };
  }
  bool List(const std::string& file) {
    q.SetArchiveFile(file);
    return q.Activate();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const Row& r : rows) n.push_back(r.name);
    return n;
  }
  bool HasError(int code) const { return std::find(errors.begin(), errors.end(), code) != errors.end(); }
};

// --- the mask tests ------------------------------------------------------------------------------

struct MaskCase {
  const char* name;
  std::vector<std::string> spec, exclude;
  bool recurse;
  bool first, second;  // CheckWildCard1, CheckWildCard2
};

TEST(QuarnMasks, BothTestsSelectAsTheirRulesSay) {
  const MaskCase cases[] = {
      {"README", {"*.*"}, {}, true, true, true},  // "*.*" takes names without an extension
      {"dir\\a.txt", {"*.txt"}, {}, true, true, true},
      {"dir\\a.txt", {"*.TXT"}, {}, true, true, true},
      {"dir\\a.txt", {"a.txt"}, {}, true, false, true},  // recursion matches the file part
      {"dir\\a.txt", {"a.txt"}, {}, false, false, false},
      {"dir\\a.txt", {"dir\\a.txt"}, {}, false, true, true},  // the whole name, any case
      {"dir\\a.txt", {"DIR\\A.TXT"}, {}, false, true, true},
      {"dir\\a.txt", {"dir\\*.txt"}, {}, false, true, true},
      {"dir\\a.txt", {"other\\*.txt"}, {}, false, false, false},
      {"dir\\a.txt", {"*.*"}, {"*.txt"}, true, false, false},  // excluded
      {"a.txt", {}, {}, true, false, false},                     // no masks: nothing
      {"", {"*.*"}, {}, true, false, false},
      {"Makefile", {"Makefile"}, {}, true, true, true},
      {"src\\Makefile", {"*"}, {}, true, true, true},
      {"a.b.c", {"*.c"}, {}, true, true, true},
      {"abc", {"abc."}, {}, true, true, true},
      // Without RecurseDirs "*" and "*.*" select the names of their folder only.
      {"src\\Makefile", {"*"}, {}, false, true, false},
      {"dir\\a.txt", {"*.*"}, {}, false, true, false},
      {"Makefile", {"*"}, {}, false, true, true},
      {"README", {"*.*"}, {}, false, true, true},
      {"dir\\a.txt", {"dir\\*.*"}, {}, false, true, true},
      {"dir\\sub\\a.txt", {"dir\\*"}, {}, false, true, false},
  };
  for (const MaskCase& c : cases) {
    TZipCommon owner;
    EXPECT_EQ(CheckWildCard1(owner, c.name, c.spec, c.exclude), c.first) << c.name << " " << (c.spec.empty() ? "" : c.spec[0]);
    EXPECT_EQ(CheckWildCard2(owner, c.name, c.spec, c.recurse, c.exclude), c.second)
        << c.name << " " << (c.spec.empty() ? "" : c.spec[0]) << " recurse " << c.recurse;
  }
}

TEST(QuarnMasks, ExclusionIsReportedWithTheEntryName) {
  TZipCommon owner;
  std::vector<std::string> excluded;
  owner.OnExcludeFile = [&](TRegisterQuarn&, const std::string& n) { excluded.push_back(n); };
  EXPECT_FALSE(CheckWildCard2(owner, "d\\x.tmp", {"*.*"}, true, {"*.tmp"}));
  EXPECT_FALSE(CheckWildCard1(owner, "y.tmp", {"*.*"}, {"*.tmp"}));
  EXPECT_EQ(excluded, (std::vector<std::string>{"d\\x.tmp", "y.tmp"}));
}

// --- volume names --------------------------------------------------------------------------------

TEST(QuarnVolumes, NamesOfTheNextVolume) {
  TempDir dir;
  struct Case {
    const char* file;  // an archive of the kind (its bytes are copied from a real one)
    const char* source;
    std::int32_t number;
    const char* expected;
  };
  const Case cases[] = {
      {"a.arj", "catalogue/set.arj", 1, "a.a01"},
      {"a.arj", "catalogue/set.arj", 10, "a.a10"},
      {"a.arj", "catalogue/set.arj", 100, "a.100"},
      {"x.part1.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.part2.rar"},
      {"x.part01.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.part02.rar"},
      {"x.part001.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.part002.rar"},
      {"x.part0001.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.part0002.rar"},
      {"x.part0009.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.part0010.rar"},
      {"x.rar", "listing/libarchive/test_read_format_rar_unicode.rar", 0, "x.r00"},
      {"x.ace", "listing/ace/v1/onefile.ace", 0, "x.C00"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / c.file;
    WriteFile(p, ReadFile(Path(c.source)));
    TZipCommon z;
    z.SetArchiveFile(p.string());
    EXPECT_EQ(fs::path(z.GetNextVolumeName(p.string(), c.number)).filename().string(), c.expected) << c.file;
  }
  TZipCommon z;
  std::int32_t n = 0;
  EXPECT_EQ(z.GetNextVolumeName("s.zip", n, true, 3), "s.z01");
  EXPECT_EQ(z.GetNextVolumeName("s.zip", n, true, 3), "s.z02");
  EXPECT_EQ(z.GetNextVolumeName("s.zip", n, true, 3), "s.zip");
  EXPECT_EQ(z.GetNextVolumeName("", 1), "");
  EXPECT_EQ(GetNextVolName("file.uue", 2, nvChangeExt, false), "file.uu2");
  EXPECT_EQ(GetNextVolName("file.uue", 12, nvChangeExt, false), "file.u12");
  EXPECT_EQ(GetNextVolName("longname.uue", 3, nvChangeFilename, true), "longnam3.uue");
  EXPECT_EQ(GetNextVolName("longname.uue", 3, nvChangeFilename, false), "longnam3.uue");
}

TEST(QuarnVolumes, AskingForAVolume) {
  TempDir dir;
  WriteFile(dir / "v.a01", "x");
  TZipCommon z;
  std::vector<int> errors;
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    errors.push_back(code);
  };
  std::string name = (dir / "v.a01").string();
  EXPECT_TRUE(z.GetNextVolume(name, 1));  // present, no handler: taken
  EXPECT_TRUE(errors.empty());
  name = (dir / "v.a02").string();
  EXPECT_TRUE(z.GetNextVolume(name, 2));  // missing, no handler: reported, the open fails later
  EXPECT_EQ(errors, std::vector<int>{msg::RequiredEventNotAssigned});
  name = (dir / "v.a01").string();
  EXPECT_FALSE(z.GetNextVolume(name, 1000));
  EXPECT_EQ(errors.back(), msg::MaximumVolumes);
  // A handler that cancels ends with the cancel flag set.
  z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool& cancel) { cancel = true; };
  name = (dir / "v.a02").string();
  EXPECT_FALSE(z.GetNextVolume(name, 2));
  EXPECT_TRUE(z.GetCancel());
}

// --- Activate and its events ---------------------------------------------------------------------

TEST(QuarnActivate, MissingFileAndMissingHandlerFailWithTheirReports) {
  Listing l;
  EXPECT_FALSE(l.List(Path("does-not-exist.zip")));
  EXPECT_EQ(l.errors, std::vector<int>{msg::FileNotFound});
  EXPECT_TRUE(l.events.empty());

  TQuarn q;
  std::vector<std::pair<int, std::string>> reports;
  q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string& ext, const std::string&, int code) {
    reports.emplace_back(code, ext);
  };
  q.SetArchiveFile(Path("detect/plain.zip"));
  EXPECT_FALSE(q.Activate());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], std::make_pair(msg::RequiredEventNotAssigned, std::string("OnRead")));
}

TEST(QuarnActivate, AnEmptyArchiveRaisesTheClosingEventsOnly) {
  Listing l;
  EXPECT_TRUE(l.List(Path("detect/empty.zip")));
  EXPECT_EQ(l.events, (std::vector<std::string>{"activate", "totals", "deactivate", "elapsed"}));
  EXPECT_EQ(l.total_files, 0);
  EXPECT_TRUE(l.errors.empty());
}

TEST(QuarnActivate, ANestedActivateFailsAtOnceAndTheWalkGoesOn) {
  Listing l;
  bool nested = true;
  const auto outer = l.q.OnRead;
  l.q.OnRead = [&](TRegisterQuarn& s, std::uint32_t o, std::uint32_t n) {
    nested = nested && !l.q.Activate();
    outer(s, o, n);
  };
  EXPECT_TRUE(l.List(Path("catalogue/folders.zip")));
  EXPECT_TRUE(nested);
  EXPECT_EQ(l.rows.size(), 3u);
}

TEST(QuarnActivate, FoldersOnlyWithShowEmptyDirsAndWithTheirBackslash) {
  Listing plain;
  ASSERT_TRUE(plain.List(Path("catalogue/folders.zip")));
  std::vector<std::string> files = plain.Names();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"d\\README", "d\\a.txt", "d\\sub\\112.bin"}));
  // "*.*" takes README, which has no extension.
  Listing dirs;
  dirs.q.ShowEmptyDirs = true;
  ASSERT_TRUE(dirs.List(Path("catalogue/folders.zip")));
  std::vector<std::string> folders;
  for (const Row& r : dirs.rows)
    if (r.folder) folders.push_back(r.name);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"d\\", "d\\empty\\", "d\\sub\\"}));
  EXPECT_EQ(dirs.total_files, 6);  // folders counted,
  EXPECT_EQ(dirs.total_unpacked, plain.total_unpacked);  // adding nothing to the totals
  Listing none;
  none.q.FileSpec.clear();
  ASSERT_TRUE(none.List(Path("catalogue/folders.zip")));
  EXPECT_TRUE(none.rows.empty());
}

TEST(QuarnActivate, CancelStopsBeforeTheNextHeaderAndKeepsTheRows) {
  Listing l;
  const auto outer = l.q.OnRead;
  l.q.OnRead = [&](TRegisterQuarn& s, std::uint32_t o, std::uint32_t n) {
    outer(s, o, n);
    l.q.RequestCancel();
  };
  l.List(Path("catalogue/folders.zip"));
  EXPECT_EQ(l.rows.size(), 1u);
  EXPECT_TRUE(l.HasError(msg::UserCanceled));
  // The next walk starts afresh.
  l.q.OnRead = outer;
  l.rows.clear();
  EXPECT_TRUE(l.q.Activate());
  EXPECT_EQ(l.rows.size(), 3u);
}

TEST(QuarnActivate, ACancelFromAnotherThreadStopsTheWalk) {
  // Each side waits for the other with a limit: a walk that never reaches its first entry, or
  // does not stop, fails the test instead of hanging it. The worker shares the state, so that
  // one still running when the test gives up touches nothing freed.
  static constexpr auto kLimit = std::chrono::seconds(30);
  struct Shared {
    Listing l;
    std::mutex m;
    std::condition_variable cv;
    bool reading = false, released = false, finished = false;
  };
  const auto st = std::make_shared<Shared>();
  Shared* p = st.get();
  const auto outer = p->l.q.OnRead;
  p->l.q.OnRead = [p, outer](TRegisterQuarn& s, std::uint32_t o, std::uint32_t n) {
    outer(s, o, n);
    if (p->l.rows.size() == 1) {
      std::unique_lock lock(p->m);
      p->reading = true;
      p->cv.notify_all();
      p->cv.wait_for(lock, kLimit, [p] { return p->released; });
    }
  };
  const std::string archive = Path("catalogue/folders.zip");
  ASSERT_TRUE(fs::is_regular_file(archive)) << archive;
  p->l.q.SetArchiveFile(archive);
  std::thread worker([st] {
    st->l.q.Activate();
    const std::lock_guard lock(st->m);
    st->finished = true;
    st->cv.notify_all();
  });
  bool reached = false, ended = false;
  {
    std::unique_lock lock(p->m);
    reached = p->cv.wait_for(lock, kLimit, [p] { return p->reading || p->finished; }) && p->reading;
  }
  p->l.q.RequestCancel();
  {
    const std::lock_guard lock(p->m);
    p->released = true;
  }
  p->cv.notify_all();
  {
    std::unique_lock lock(p->m);
    ended = p->cv.wait_for(lock, kLimit, [p] { return p->finished; });
  }
  if (!ended) {
    worker.detach();
    FAIL() << "the walk did not stop within " << kLimit.count() << " s of the cancel";
  }
  worker.join();
  EXPECT_TRUE(reached) << "the walk ended without reaching its first entry";
  EXPECT_EQ(p->l.rows.size(), 1u);
  EXPECT_FALSE(p->l.q.Busy());
}

TEST(QuarnQueries, FileInfoOfPresentAndMissingNames) {
  TQuarn q;
  q.FileSpec = {"*.*"};
  q.SetArchiveFile(Path("catalogue/folders.zip"));
  EXPECT_EQ(q.GetFileCrc("d\\a.txt"), 0x363A3020);
  EXPECT_EQ(q.GetFileUnpackedSize("d\\sub\\112.bin"), 112);
  EXPECT_EQ(q.GetFileCrc("nothing.here"), -1);
  EXPECT_EQ(q.GetFilePackedSize("nothing.here"), -1);
  std::vector<std::string> names;
  EXPECT_TRUE(q.FilesInArchive(&names));
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(q.FileSpec, std::vector<std::string>{"*.*"});
}

// --- what the readers fill in ----------------------------------------------------------------------

TEST(QuarnZip, EncipheredSizesAndTheOffsetsOfSelfExtractors) {
  Listing enc;
  ASSERT_TRUE(enc.List(Path("catalogue/enc112.zip")));
  ASSERT_EQ(enc.rows.size(), 1u);
  EXPECT_EQ(enc.rows[0].packed, 112);  // 124 stored bytes less the 12 of the cipher header
  EXPECT_TRUE(enc.q.Encrypted);
  // A stub in front, offsets adjusted or not: the offset is where the local header stands.
  for (const char* file : {"detect/sfx_adjusted.zip.exe", "detect/sfx_unadjusted.zip.exe"}) {
    Listing l;
    ASSERT_TRUE(l.List(Path(file))) << file;
    ASSERT_FALSE(l.rows.empty()) << file;
    const std::string bytes = ReadFile(Path(file));
    for (const Row& r : l.rows) {
      ASSERT_LT(static_cast<std::size_t>(r.offset) + 4, bytes.size()) << file;
      EXPECT_EQ(bytes.substr(static_cast<std::size_t>(r.offset), 4), std::string("PK\3\4")) << file << " " << r.name;
    }
  }
}

TEST(QuarnZip, TheArchiveCommentAndTheDeclaredCount) {
  Listing l;
  ASSERT_TRUE(l.List(Path("listing/libarchive/test_read_format_zip_comment_stored_1.zip")));
  EXPECT_EQ(l.q.ArchiveCommentText().rfind("This is a sample file for issue 271.", 0), 0u);
  EXPECT_EQ(l.q.DeclaredEntries(), static_cast<std::int64_t>(l.rows.size()));
  Listing plain;
  ASSERT_TRUE(plain.List(Path("catalogue/folders.zip")));
  EXPECT_EQ(plain.q.ArchiveCommentText(), "");
}

// Archives written to a pipe keep each entry's sizes and CRC in a data descriptor after its data.
// Cut before the central directory, they are listed from their local headers, each entry with
// what its descriptor says, as the extraction's scan recovers them.
struct ListedEntry {
  std::string name;
  std::int64_t unpacked;
  std::uint32_t crc;
  bool operator==(const ListedEntry&) const = default;
};
void PrintTo(const ListedEntry& e, std::ostream* o) { *o << e.name << " " << e.unpacked << " " << std::hex << e.crc; }

TEST(QuarnZip, AStreamedArchiveCutBeforeItsDirectoryIsListedByItsDescriptors) {
  TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  std::string text, noise;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
  std::uint32_t x = 7;
  for (int i = 0; i < 50000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  WriteFile(src / "text.txt", text);
  WriteFile(src / "noise.bin", noise);
  WriteFile(src / "small.txt", "small\n");
  using Entry = ListedEntry;
  auto entry = [](const std::string& name, const std::string& data) {
    return Entry{name, static_cast<std::int64_t>(data.size()),
                 static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                  static_cast<uInt>(data.size())))};
  };
  const std::vector<Entry> expected = {entry("text.txt", text), entry("noise.bin", noise),
                                       entry("small.txt", "small\n")};
  auto list = [](const fs::path& file, Listing& l) {
    std::vector<Entry> entries;
    l.q.OnCorruptZipHeader = [](TRegisterQuarn&, THeaderTypeState, bool& cancel) { cancel = false; };
    l.q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) {
      entries.push_back({l.q.FileName, l.q.UnpackedSize, l.q.FileCRC});
    };
    l.List(file.string());
    return entries;
  };
  struct Maker {
    const char* tool;
    const char* command;
    bool sizes_in_header = false;  // the descriptor repeats them
  };
  // (zip writes descriptors only when its output cannot seek, with -fz their sizes are 64-bit;
  // with -P it writes them after enciphered entries as well, beside the sizes in the header.)
  const Maker makers[] = {{"zip", "zip -q - text.txt noise.bin small.txt | cat > ../s.zip"},
                          {"zip", "zip -q -fz - text.txt noise.bin small.txt | cat > ../s.zip"},
                          {"zip", "rm -f ../s.zip && zip -q -P secret ../s.zip text.txt noise.bin small.txt",
                           true},
                          {"bsdtar", "bsdtar --format zip -cf ../s.zip text.txt noise.bin small.txt"}};
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.command);
    if (!kavelin::test::HaveTool(m.tool)) continue;
    ASSERT_EQ(kavelin::test::RunTool({"sh", "-c", m.command}, src).exit_code, 0);
    const std::string bytes = ReadFile(dir / "s.zip");
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    WriteFile(dir / "cut.zip", bytes.substr(0, central));
    Listing cut;
    EXPECT_EQ(list(dir / "cut.zip", cut), expected);
    EXPECT_FALSE(cut.HasError(msg::ErrorReadingFile));
    // Cut inside the last entry's descriptor: the entries before it as they are, the last one
    // listed as its header says, and the walk says it ended short (where the header gave no
    // sizes).
    WriteFile(dir / "short.zip", bytes.substr(0, central - 10));
    Listing part;
    const std::vector<Entry> got = list(dir / "short.zip", part);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    EXPECT_EQ(got[2].name, expected[2].name);
    if (!m.sizes_in_header) {
      EXPECT_TRUE(part.HasError(msg::ErrorReadingFile));
    }
  }
}

TEST(QuarnDamage, ACutArchiveListsWhatItCanAndSaysItEndedShort) {
  TempDir dir;
  struct Case {
    const char* source;
    std::size_t keep;  // bytes kept from the start; 0: all but the last 10
  };
  const Case cases[] = {
      {"catalogue/folders.zip", 0},           // the ending record and part of the directory gone
      {"detect/plain.arj", 120},              // a record's data cut by the end of the file
      {"detect/plain.tar", 1100},             // the second entry's header cut
      {"listing/libarchive/test_read_format_cab_2.cab", 120},  // fewer files than cFiles
  };
  for (const Case& c : cases) {
    const std::string bytes = ReadFile(Path(c.source));
    const std::size_t keep = c.keep ? c.keep : bytes.size() - 10;
    const fs::path p = dir / fs::path(c.source).filename().string();
    WriteFile(p, bytes.substr(0, keep));
    Listing l;
    l.List(p.string());
    EXPECT_TRUE(l.HasError(msg::ErrorReadingFile) || l.HasError(msg::BadFileHeader) ||
                l.HasError(msg::HeaderNotFound) || l.HasError(msg::RequiredEventNotAssigned))
        << c.source;
    EXPECT_FALSE(l.errors.empty()) << c.source;
  }
}

TEST(QuarnDamage, TheWalkAlwaysMovesForward) {
  TempDir dir;
  // A ZOO entry whose "next" points at itself.
  std::string zoo = ReadFile(Path("detect/hand.zoo"));
  const std::uint32_t first = GetU32(reinterpret_cast<const std::uint8_t*>(zoo.data()) + 24);
  PutU32(reinterpret_cast<std::uint8_t*>(zoo.data()) + first + 6, first);
  WriteFile(dir / "loop.zoo", zoo);
  Listing z;
  z.List((dir / "loop.zoo").string());
  EXPECT_TRUE(z.HasError(msg::BadFileHeader));
  EXPECT_TRUE(z.rows.empty());

  // An ARJ basic header longer than the 2600 bytes it may have.
  std::string arj = ReadFile(Path("detect/plain.arj"));
  const std::size_t local = 4 + GetU16(reinterpret_cast<const std::uint8_t*>(arj.data()) + 2) + 6;
  PutU16(reinterpret_cast<std::uint8_t*>(arj.data()) + local + 2, 2601);
  WriteFile(dir / "long.arj", arj + std::string(3000, '\0'));
  Listing a;
  a.List((dir / "long.arj").string());
  EXPECT_TRUE(a.HasError(msg::BadFileHeader));
  EXPECT_TRUE(a.rows.empty());

  // A cabinet whose next cabinet is itself, and two that name each other.
  std::string cab = ReadFile(Path("listing/libarchive/test_read_format_cab_2.cab"));
  for (const char* name : {"self.cab", "one.cab"}) {
    std::string c = cab;
    // Mark a next cabinet and append its name after the fixed header (the files follow
    // coffFiles, which is moved along).
    const std::string next = std::string(std::string(name) == "self.cab" ? "self.cab" : "two.cab") + '\0' + "disk" + '\0';
    auto* b = reinterpret_cast<std::uint8_t*>(c.data());
    PutU16(b + 30, GetU16(b + 30) | 2);
    PutU32(b + 16, GetU32(b + 16) + static_cast<std::uint32_t>(next.size()));
    PutU32(b + 36, GetU32(b + 36) + static_cast<std::uint32_t>(next.size()));  // the folder's data start
    c.insert(36, next);
    WriteFile(dir / name, c);
    if (std::string(name) == "one.cab") {
      std::string other = c;
      other.replace(36, 7, "one.cab");
      WriteFile(dir / "two.cab", other);
    }
  }
  for (const char* name : {"self.cab", "one.cab"}) {
    Listing l;
    l.q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool&) {};
    l.List((dir / name).string());
    EXPECT_FALSE(l.rows.empty()) << name;
    EXPECT_LE(l.q.VolumesRead(), 2) << name;
  }
  {
    // The same pair reached by a relative name: the next cabinets get their folder's full path,
    // and the first one is still known when the second names it.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    Listing l;
    l.q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool&) {};
    l.List("one.cab");
    fs::current_path(cwd);
    EXPECT_FALSE(l.rows.empty());
    EXPECT_LE(l.q.VolumesRead(), 2);
  }

  // An MSGZ record shorter than its own fixed part.
  std::string m(54, '\0');
  m.replace(0, 4, "\x13\x5d\x65\x8c");
  PutU32(reinterpret_cast<std::uint8_t*>(m.data()) + 41, 54);
  m += std::string(4, '\0');
  std::string rec(29, '\0');
  PutU16(reinterpret_cast<std::uint8_t*>(rec.data()) + 22, 3);
  WriteFile(dir / "short.msgz", m + rec + rec);
  Listing s;
  s.List((dir / "short.msgz").string());
  ASSERT_EQ(s.q.ArcType(), atMsGZ);
  EXPECT_TRUE(s.HasError(msg::BadFileHeader));
}

TEST(QuarnRar, CipheredHeadersAndUnixModes) {
  // foo.txt and bar.txt carry mode 0664: group write (0x10) does not make them folders.
  Listing l;
  ASSERT_TRUE(l.List(Path("listing/libarchive/test_read_format_rar_encryption_data.rar")));
  ASSERT_EQ(l.Names(), (std::vector<std::string>{"foo.txt", "bar.txt"}));
  for (const Row& r : l.rows) EXPECT_FALSE(r.folder);
  EXPECT_EQ(l.q.ExternalAttr, 0100664u);
  EXPECT_EQ(l.q.AttrText(), "_rw_rw_r__ (33204)");
  // Enciphered block headers (main header flag 0x0080): "Password protected", nothing listed.
  TempDir dir;
  std::string rar = ReadFile(Path("listing/libarchive/test_read_format_rar_unicode.rar"));
  rar[7 + 3] = static_cast<char>(rar[7 + 3] | 0x80);
  WriteFile(dir / "locked.rar", rar);
  Listing locked;
  locked.List((dir / "locked.rar").string());
  EXPECT_TRUE(locked.rows.empty());
  EXPECT_TRUE(locked.HasError(msg::PasswordProtected));
}

TEST(QuarnRar, Rar5WithEncipheredHeadersListsNothing) {
  // The signature, the main block of a real RAR 5 archive, then an archive encryption header
  // (type 4) in place of the first file header.
  std::string rar = ReadFile(Path("listing/libarchive/test_read_format_rar5_win32.rar"));
  const std::size_t main_size = static_cast<unsigned char>(rar[12]);  // one-byte size after the CRC
  std::string locked = rar.substr(0, 8 + 4 + 1 + main_size);
  // Its CRC-32 covers it from the size on.
  const std::string header("\x03\x04\x00\x00", 4);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())));
  for (int i = 0; i < 4; ++i) locked += static_cast<char>(crc >> (8 * i));
  locked += header + std::string(40, '\x11');
  TempDir dir;
  WriteFile(dir / "locked.rar", locked);
  Listing l;
  l.List((dir / "locked.rar").string());
  EXPECT_TRUE(l.rows.empty());
  EXPECT_TRUE(l.HasError(msg::PasswordProtected));
}

TEST(QuarnVolumes, TheLastDiskOfASpannedSet) {
  // A disk without the ending record: the handler is asked for the last disk, and Cancel ends.
  TempDir dir;
  const std::string zip = ReadFile(Path("catalogue/folders.zip"));
  WriteFile(dir / "disk.zip", zip.substr(0, 200));
  TZipCommon z;
  std::vector<std::pair<int, std::string>> reports;
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string& ext, const std::string&, int code) {
    reports.emplace_back(code, ext);
  };
  z.SetArchiveFile((dir / "disk.zip").string());
  TDiskSpannObj disks;
  disks.Init(&z, z.CancelRef);
  std::unique_ptr<TFileStream32> stream;
  EXPECT_FALSE(disks.GetDisk(stream, 0));  // no handler
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0], std::make_pair(msg::RequiredEventNotAssigned, std::string("OnGetZipLastDisk")));
  int asked = 0;
  z.OnGetZipLastDisk = [&](TRegisterQuarn&, bool& cancel) {
    ++asked;
    cancel = true;
  };
  EXPECT_FALSE(disks.GetDisk(stream, 0));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(z.GetCancel());
  EXPECT_EQ(stream, nullptr);
  // The whole archive is its own last disk: no question, the archive opened.
  WriteFile(dir / "whole.zip", zip);
  TZipCommon w;
  w.SetArchiveFile((dir / "whole.zip").string());
  TDiskSpannObj whole;
  whole.Init(&w, w.CancelRef);
  w.OnGetZipLastDisk = [&](TRegisterQuarn&, bool& cancel) { cancel = true; };
  EXPECT_TRUE(whole.GetDisk(stream, 0));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(whole.DiskState, 1);
}

TEST(QuarnVolumes, SetsAreListedAcrossTheirVolumes) {
  struct Case {
    const char* first;
    std::int32_t volumes;
    const char* split_entry;
    std::int64_t split_packed;
  };
  const Case cases[] = {
      {"catalogue/set.arj", 3, "big.bin", 25000},
      {"listing/ace/v1/multivolume.ace", 3, nullptr, 0},  // its next volumes are ".c00", ".c01"
      {"listing/libarchive/test_read_format_rar_multivolume.vol0001.rar", 4, "ppmd_lzss_conversion_test.txt", 176602},
  };
  TempDir staged;
  for (const Case& c : cases) {
    const std::string archive = kavelin::test::StageRarVolumes(Path(c.first), staged.path()).string();
    Listing l;
    std::vector<std::string> asked;
    l.q.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.push_back(name);
      cancel = !exists;
    };
    ASSERT_TRUE(l.List(archive)) << c.first;
    EXPECT_EQ(l.q.VolumesRead(), c.volumes) << c.first;
    EXPECT_EQ(static_cast<std::int32_t>(asked.size()), c.volumes - 1) << c.first;
    for (const std::string& a : asked) EXPECT_TRUE(fs::exists(a)) << a;
    if (c.split_entry) {
      bool found = false;
      for (const Row& r : l.rows)
        if (r.name == c.split_entry) {
          found = true;
          EXPECT_EQ(r.packed, c.split_packed) << c.first;
        }
      EXPECT_TRUE(found) << c.first;
    }
    // A second walk of the same component lists the same.
    const std::vector<std::string> first = l.Names();
    l.rows.clear();
    ASSERT_TRUE(l.q.Activate()) << c.first;
    EXPECT_EQ(l.Names(), first) << c.first;
    // Without the handler the listing stops at the first split entry.
    Listing bare;
    bare.List(archive);
    EXPECT_LT(bare.rows.size(), l.rows.size()) << c.first;
  }
  // A missing volume asks, and Cancel keeps the rows read so far.
  TempDir dir;
  fs::copy_file(Path("catalogue/set.arj"), dir / "set.arj");
  fs::copy_file(Path("catalogue/set.a01"), dir / "set.a01");
  Listing l;
  bool asked_missing = false;
  l.q.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
    asked_missing = asked_missing || (!exists && fs::path(name).filename() == "set.a02");
    cancel = !exists;
  };
  l.List((dir / "set.arj").string());
  EXPECT_TRUE(asked_missing);
  EXPECT_TRUE(l.HasError(msg::UserCanceled));
}

// A RAR set chosen at a later volume is listed from its first, when it is there.
TEST(QuarnVolumes, ARarSetChosenAtALaterVolumeIsListedFromItsFirst) {
  TempDir dir;
  for (const char* v : {"rset.rar", "rset.r00", "rset.r01"}) fs::copy_file(Path(std::string("extract/") + v), dir / v);
  kavelin::test::StageRarVolumes(Path("extract/pset.vol1.rar"), dir.path());
  const std::vector<std::string> whole = {"a.txt", "big.bin", "\u00fcber-\u540d\u524d.txt"};
  for (const char* chosen : {"rset.r01", "pset.part2.rar", "pset.part3.rar"}) {
    Listing l;
    l.q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
    ASSERT_TRUE(l.List((dir / chosen).string())) << chosen;
    EXPECT_EQ(l.Names(), whole) << chosen;
    for (const Row& r : l.rows)
      if (r.name == "big.bin") EXPECT_EQ(r.packed, 30000) << chosen;
    EXPECT_EQ(l.q.VolumesRead(), 3) << chosen;
  }
}

// A ZIP split set chosen at a volume before the last is listed whole, from the last volume.
TEST(QuarnVolumes, AZipSetChosenAtAnEarlierVolumeIsListedWhole) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir dir;
  fs::create_directories(dir / "src");
  std::string noise(150000, '\0');
  std::uint32_t x = 7;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  WriteFile(dir / "src" / "noise.bin", noise);
  WriteFile(dir / "src" / "after.txt", "after\n");
  ASSERT_EQ(kavelin::test::RunTool({"sh", "-c", "zip -q -s 64k ../set.zip noise.bin after.txt"}, (dir / "src").string())
                .exit_code,
            0);
  ASSERT_TRUE(fs::exists(dir / "set.z02"));
  const std::vector<std::string> whole = {"noise.bin", "after.txt"};
  for (const char* chosen : {"set.zip", "set.z01", "set.z02"}) {
    Listing l;
    ASSERT_TRUE(l.List((dir / chosen).string())) << chosen;
    EXPECT_EQ(l.Names(), whole) << chosen;
    EXPECT_TRUE(l.errors.empty()) << chosen;
  }
}

// A set listed without the volume that makes it whole says so: a ZIP set without its last
// volume (which holds the directory) asks for it, as 7z names it, and is read from the local
// headers of the volume chosen when it is refused; a RAR set without its first volume is read
// from the chosen one on.
TEST(QuarnVolumes, ASetListedWithoutAVolumeItNeedsIsNoWholeListing) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir dir;
  fs::create_directories(dir / "src");
  std::uint32_t x = 7;
  std::vector<std::string> whole;
  for (int i = 0; i < 200; ++i) {
    std::string noise(800, '\0');
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    WriteFile(dir / "src" / ("f" + std::to_string(i) + ".bin"), noise);
    whole.push_back("f" + std::to_string(i) + ".bin");
  }
  std::sort(whole.begin(), whole.end());
  ASSERT_EQ(kavelin::test::RunTool({"sh", "-c", "zip -q -s 64k ../set.zip f*.bin"}, (dir / "src").string()).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir / "set.z02"));
  fs::create_directories(dir / "elsewhere");
  fs::rename(dir / "set.zip", dir / "elsewhere" / "last.zip");
  for (const char* v : {"rset.r00", "rset.r01"}) fs::copy_file(Path(std::string("extract/") + v), dir / v);
  struct Case {
    const char* chosen;
    const char* given;  // the file the handler names for the volume asked for, or none
  };
  for (const Case& c : {Case{"set.z01", nullptr}, Case{"set.z02", nullptr}, Case{"set.z01", "elsewhere/last.zip"},
                        Case{"rset.r00", nullptr}}) {
    SCOPED_TRACE(std::string(c.chosen) + (c.given ? std::string(" given ") + c.given : std::string()));
    Listing l;
    bool warned = false;
    std::vector<std::pair<std::string, bool>> asked;
    l.q.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.emplace_back(name, exists);
      if (!exists && c.given) name = (dir / c.given).string();
      cancel = !exists && !c.given;
    };
    l.q.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
      warned = true;
      cancel = false;
    };
    l.List((dir / c.chosen).string());
    ASSERT_FALSE(l.rows.empty());
    if (std::string(c.chosen) == "rset.r00") {
      EXPECT_TRUE(l.HasError(msg::BrokenMultiVolumeChain));
      continue;
    }
    // The set's last volume is asked for once, as the set names it; refused, the volume chosen
    // is read from its local headers.
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{(dir / "set.zip").string(), false}}));
    EXPECT_EQ(warned, c.given == nullptr);
    if (c.given) {
      std::vector<std::string> names = l.Names();
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, whole);
      EXPECT_TRUE(l.errors.empty());
      EXPECT_EQ(l.q.GetArchiveFile(), (dir / c.given).string());
    }
  }
}

// A level-2 LHA header of `name` (its name header holds the whole name) and `data` stored, or
// packed with `method` into `data` from `original` bytes.
std::string LhaLevel2(const std::string& name, const std::string& data, const char* method = "-lh0-",
                      std::size_t original = std::string::npos) {
  const std::size_t ext = 1 + name.size() + 2;
  std::string h(26, '\0');
  auto* b = reinterpret_cast<std::uint8_t*>(h.data());
  PutU16(b, static_cast<std::uint16_t>(26 + ext));
  h.replace(2, 5, method);
  PutU32(b + 7, static_cast<std::uint32_t>(data.size()));
  PutU32(b + 11, static_cast<std::uint32_t>(original == std::string::npos ? data.size() : original));
  PutU32(b + 15, 1594000000);
  b[19] = 0x20;
  b[20] = 2;
  b[23] = 'U';
  PutU16(b + 24, static_cast<std::uint16_t>(ext));
  return h + '\x01' + name + std::string(2, '\0') + data;
}

TEST(QuarnKinds, LhaLevel2HeadersLongerThan255Bytes) {
  TempDir dir;
  const std::string long_name = std::string(300, 'n') + ".txt";
  WriteFile(dir / "long.lzh", LhaLevel2(long_name, "first") + LhaLevel2("second.txt", "2nd") + std::string(1, '\0'));
  Listing l;
  ASSERT_TRUE(l.List((dir / "long.lzh").string()));
  ASSERT_EQ(l.q.ArcType(), atLha);
  EXPECT_EQ(l.Names(), (std::vector<std::string>{long_name, "second.txt"}));
  EXPECT_TRUE(l.errors.empty());
}

// Names of more than 255 bytes are listed whole, so that extracting the row finds its entry: an
// ARJ path written by arj, a RAR 4 name (checked by lsar), an ACE name patched into a public
// archive (its header grown by the longer name).
TEST(QuarnKinds, NamesLongerThan255BytesAreListedWhole) {
  KAVELIN_REQUIRE_TOOL("arj");
  TempDir dir;
  std::string folder;
  for (int i = 0; i < 7; ++i) folder += (i ? "/d" : "d") + std::to_string(i) + std::string(40, 'x');
  fs::create_directories(dir / folder);
  WriteFile(dir / folder / "the-file.txt", "deep\n");
  ASSERT_EQ(kavelin::test::RunTool({"arj", "a", "-y", "long.arj", folder + "/the-file.txt"}, dir.path()).exit_code, 0);
  std::string arj_name = folder + "\\the-file.txt";
  std::replace(arj_name.begin(), arj_name.end(), '/', '\\');
  ASSERT_GT(arj_name.size(), 300u);

  std::string ace = ReadFile(Path("listing/ace/v1/onefile.ace"));
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<std::uint8_t>(ace[at]) | static_cast<std::uint8_t>(ace[at + 1]) << 8); };
  const std::size_t file = 4 + u16(2);
  const std::size_t old_len = u16(file + 33);
  const std::string ace_name = std::string(280, 'a') + "\\" + std::string(20, 'b') + ".txt";
  ace.replace(file + 35, old_len, ace_name);
  PutU16(reinterpret_cast<std::uint8_t*>(ace.data() + file + 2), static_cast<std::uint16_t>(u16(file + 2) + ace_name.size() - old_len));
  PutU16(reinterpret_cast<std::uint8_t*>(ace.data() + file + 33), static_cast<std::uint16_t>(ace_name.size()));
  WriteFile(dir / "long.ace", ace);

  std::string rar_name;
  for (int i = 0; i < 6; ++i) rar_name += "folder-" + std::to_string(i) + "-" + std::string(40, 'x') + "\\";
  rar_name += "the-file-at-the-end.txt";
  const struct {
    std::string archive, name;
  } cases[] = {
      {(dir / "long.arj").string(), arj_name},
      {Path("extract/long_name.rar"), rar_name},
      {(dir / "long.ace").string(), ace_name},
  };
  for (const auto& c : cases) {
    Listing l;
    ASSERT_TRUE(l.List(c.archive)) << c.archive;
    EXPECT_EQ(l.Names(), std::vector<std::string>{c.name}) << c.archive;
  }
}

// An LHA row shows the smaller of the packed and the original size: an entry that grew when
// packed shows its original size as packed.
TEST(QuarnKinds, LhaRowsShowTheSmallerOfTheTwoSizes) {
  TempDir dir;
  WriteFile(dir / "grew.lzh", LhaLevel2("grew.txt", std::string(40, 'p'), "-lh5-", 30) +
                                  LhaLevel2("shrank.txt", std::string(10, 'p'), "-lh5-", 300) + std::string(1, '\0'));
  Listing l;
  ASSERT_TRUE(l.List((dir / "grew.lzh").string()));
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[0].packed, 30);
  EXPECT_EQ(l.rows[0].unpacked, 30);
  EXPECT_EQ(l.rows[1].packed, 10);
  EXPECT_EQ(l.rows[1].unpacked, 300);
}

TEST(QuarnKinds, FieldsTheReadersMend) {
  // ZOO entries carry 32 whatever the previous archive left; ARJ from Unix maps its mode.
  Listing zoo;
  zoo.q.ExternalAttr = 0x4000;
  ASSERT_TRUE(zoo.List(Path("detect/hand.zoo")));
  EXPECT_EQ(zoo.q.ExternalAttr, 32u);
  Listing arj;
  ASSERT_TRUE(arj.List(Path("detect/plain.arj")));
  EXPECT_EQ(arj.q.ExternalAttr, FILE_ATTRIBUTE_ARCHIVE);
  // The gzip name block at the end of the file names the entry.
  TempDir dir;
  std::string gz = ReadFile(Path("detect/fox.txt.gz"));
  const std::string name = "renamed.txt";
  std::string block = name;
  block.append("\x1f\x8b\0\0", 4);
  std::string len(4, '\0');
  PutU32(reinterpret_cast<std::uint8_t*>(len.data()), static_cast<std::uint32_t>(name.size()));
  WriteFile(dir / "named.gz", gz + block + len);
  Listing g;
  ASSERT_TRUE(g.List((dir / "named.gz").string()));
  EXPECT_EQ(g.Names(), std::vector<std::string>{"renamed.txt"});
  Listing plain;
  ASSERT_TRUE(plain.List(Path("detect/fox.txt.gz")));
  EXPECT_EQ(g.q.FileCRC, plain.q.FileCRC);
  EXPECT_EQ(g.q.UnpackedSize, plain.q.UnpackedSize);
}

}  // namespace
}  // namespace kavelin::archive

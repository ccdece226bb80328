// The compression driver's modes and events, through our ZIP writer; archives made by zip and
// read back by unzip.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/compress/qrn_zip_compress.h"
#include "tests/archive/engine/fake_host.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
namespace kt = ::kavelin::test;  // test:: here is the fake host's

// The names in an archive as unzip lists them, in archive order.
std::vector<std::string> Names(const fs::path& archive) {
  // -Z1 prints bare names, one to a line, so there is no heading or total to strip. The exit code
  // is not looked at: a failed run shows only as a list that differs from the expected one.
  const auto r = kt::RunTool({"unzip", "-Z1", archive.string()});
  std::vector<std::string> names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// For tests where order does not matter. A set folds equal names, so an entry stored twice would
// not show here; use Names where that counts.
std::set<std::string> NameSet(const fs::path& archive) {
  const auto v = Names(archive);
  return {v.begin(), v.end()};
}

// -p writes the entry's bytes with no banner around them, so the result can be compared with the
// file's exact text.
std::string Entry(const fs::path& archive, const std::string& name) {
  return kt::RunTool({"unzip", "-p", archive.string(), name}).output;
}

// Rewrites a file with a later date (DOS dates count in 2-second steps).
void Rewrite(const fs::path& p, const std::string& data) {
  // The old date must be read before the write, which sets the date to now. Ten seconds on the old
  // date are five DOS steps, so a file packed at 12:00:00 and rewritten at 12:00:10 differs from
  // its entry even after rounding.
  const auto when = fs::last_write_time(p) + std::chrono::seconds(10);
  kt::WriteFile(p, data);
  fs::last_write_time(p, when);
}

// Each test gets a new fixture object, hence its own temporary folder with the same small tree and
// empty report lists. Archives go beside src, not into it, so a scan of src never meets the
// archive being written.
class CompBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src/sub");
    kt::WriteFile(dir / "src/a.txt", "first file\n");
    kt::WriteFile(dir / "src/b.txt", "second file\n");
    kt::WriteFile(dir / "src/sub/c.txt", "third file\n");
  }
  // A writer whose stored names are relative to dir.
  void Prepare(TZipCompressor& zip, const fs::path& archive, std::vector<std::string> spec) {
    zip.SetArchiveFile(archive.string());
    zip.SetRootDir(dir.path().string());
    zip.FileSpec = std::move(spec);
    // The handler holds a pointer to the fixture, so a writer must not outlive the test body. Both
    // lists grow together: the text at an index belongs to the id at that index.
    zip.OnError = [this](TRegisterQuarn&, const std::string&, const std::string& extended, const std::string&, int id) {
      errors.push_back(id);
      extendeds.push_back(extended);
    };
  }
  std::string P(const std::string& relative) const { return (dir / relative).string(); }
  // Looks at the whole list, so it holds even when other reports came before or after. A test that
  // cares which report came first reads errors.front() instead.
  bool Reported(int id) const { return std::find(errors.begin(), errors.end(), id) != errors.end(); }
  // The archive of src made once by our writer.
  fs::path Made() {
    const fs::path archive = dir / "made.zip";
    TZipCompressor zip;
    // Goes through the same Prepare, so a report made here lands in the test's own lists too. A
    // test that counts reports and calls this in between has to clear them.
    Prepare(zip, archive, {P("src")});
    EXPECT_GT(zip.Compress(), 0);
    return archive;
  }

  kt::TempDir dir;
  // The reports of all writers prepared in one test, in the order they came. Tests that loop over
  // cases clear them at the start of a case.
  std::vector<int> errors;
  std::vector<std::string> extendeds;
};

// ----- mode 4: the archive listed ----------------------------------------------------------

TEST_F(CompBaseTest, ListModeReportsEveryEntryAsUnzipSeesIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  const fs::path archive = dir / "listed.zip";
  // A long run of one letter packs far smaller than it is, so packed and unpacked size differ and
  // a listing that swapped them would fail.
  kt::WriteFile(dir / "src/big.txt", std::string(100000, 'x'));
  ASSERT_EQ(kt::RunTool({"zip", "-qr", archive.string(), "src"}, dir.path()).exit_code, 0);
  const std::string before = kt::ReadFile(archive);

  // unzip's view: size, packed size and CRC per name; zipinfo's local header offsets.
  std::map<std::string, std::string> expected;
  {
    std::istringstream lines(kt::RunTool({"unzip", "-v", archive.string()}).output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string length, method, size, ratio, date, time, crc, name;
      // Only entry lines pass. The heading has CRC-32 in this column, six characters long; the
      // ruled line has eight dashes, caught by the first character; the line of totals has too few
      // words to fill eight fields.
      if (f >> length >> method >> size >> ratio >> date >> time >> crc >> name && crc.size() == 8 && crc[0] != '-')
        expected[name] = length + " " + size + " " + crc;
    }
  }
  std::vector<std::uint32_t> offsets;
  {
    // The offset is the last word of its line, so the text after the last blank is the number.
    // Entries come in directory order, which is the order the driver is expected to report them
    // in.
    std::istringstream lines(kt::RunTool({"zipinfo", "-v", archive.string()}).output);
    for (std::string line; std::getline(lines, line);)
      if (line.find("offset of local header from start of archive:") != std::string::npos)
        offsets.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1))));
  }
  // Four files and the two folders src/ and src/sub/. Stopping here keeps an empty or misread tool
  // output from being compared as if it were the truth.
  ASSERT_EQ(expected.size(), 6u);

  TZipCompressor zip;
  // No FileSpec is given: mode 4 works from the archive's directory and needs no files from disk.
  Prepare(zip, archive, {});
  zip.UpdateMode = 4;
  std::map<std::string, std::string> seen;
  std::vector<std::uint32_t> seen_offsets, numbers;
  zip.OnRead = [&](TRegisterQuarn& sender, std::uint32_t offset, std::uint32_t number) {
    // The event passes only an offset and a number. Name, sizes and CRC are read from the sender
    // while the event runs, when they describe the entry being reported.
    auto& z = static_cast<TZipCommon&>(sender);
    // Eight digits and the closing zero. The format pads and uses small letters as unzip does, so
    // a folder's CRC of 0 becomes 00000000 and compares equal as text.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", z.FileCRC);
    seen[z.FileName] = std::to_string(z.UnpackedSize) + " " + std::to_string(z.PackedSize) + " " + crc;
    seen_offsets.push_back(offset);
    numbers.push_back(number);
  };
  EXPECT_EQ(zip.Compress(), 6);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen_offsets, offsets);
  // The number passed to OnRead counts from 1, not from 0, and goes up by one with each entry.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(kt::ReadFile(archive), before);  // listing writes nothing
  EXPECT_TRUE(errors.empty());
}

// Little-endian fields of a record being written.
struct Le {
  // The bytes written so far. Every method appends to them and returns the object, so a record
  // reads as one chain in field order, and b.size() gives the offset of whatever comes next.
  std::string b;
  Le& u16(std::uint32_t v) { return put(v, 2); }
  Le& u32(std::uint64_t v) { return put(v, 4); }
  Le& u64(std::uint64_t v) { return put(v, 8); }
  Le& s(const std::string& t) {
    b += t;
    return *this;
  }
  Le& put(std::uint64_t v, int n) {
    // Lowest byte first: put(0x04034b50, 4) appends 50 4b 03 04, the "PK" mark of a local header.
    // Bits above n bytes are dropped without notice, so the caller must choose a field wide enough
    // or write the ZIP64 marker itself.
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    return *this;
  }
};

// A ZIP64 archive laid out as zip -fz lays it out: a stored entry of 4.5 GB (a hole of the
// sparse file, no data written) and behind it a small one, whose local header lies beyond 4 GiB.
// (Only the directory is read here; the big entry's CRC is not that of its bytes.)
void WriteSparseZip64(const fs::path& path) {
  // Above 4,294,967,295, the most a 32-bit field holds, so both the sizes of this entry and the
  // offset of the next one need ZIP64 fields.
  constexpr std::uint64_t kBig = 4'500'000'000ull;
  // The date is the upper half, the time the lower: 0x5A21 >> 9 is 45, counted from 1980, then
  // month 1 and day 1; the time is 0. Written lowest byte first, the time comes before the date,
  // as the header wants.
  const std::uint32_t dos = 0x5A210000;  // 2025-01-01
  Le a;
  // All ones in both 32-bit sizes send the reader to the extra field. The last two numbers are
  // lengths: 5 for the name, 20 for the extra field, made of a 2-byte id, a 2-byte length and two
  // 8-byte sizes. Changing the name or the extra field means changing these too.
  a.u32(0x04034b50).u16(45).u16(0).u16(0).u32(dos).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(5).u16(20);
  a.s("a.bin").u16(1).u16(16).u64(kBig).u64(kBig);
  // The local header takes 30 bytes, the name 5 and the extra field 20, so the second entry starts
  // at 4,500,000,055. The hole itself is not in a.b; only its length is added.
  const std::uint64_t b_at = a.b.size() + kBig;
  Le b;
  // Its sizes fit in 32 bits, so the local header needs no extra field. Only the directory record
  // has to say where this entry lies.
  b.u32(0x04034b50).u16(20).u16(0).u16(0).u32(dos).u32(0x363A3020).u32(6).u32(6).u16(5).u16(0).s("b.txt").s("hello\n");
  const std::uint64_t cd_at = b_at + b.b.size();
  Le cd;
  // The directory record repeats the marked sizes and the 20-byte extra field. This entry's own
  // offset is 0, which fits, so the extra field holds no offset.
  cd.u32(0x02014b50).u16(0x031E).u16(45).u16(0).u16(0).u32(dos).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
  cd.u16(5).u16(20).u16(0).u16(0).u16(0).u32(0).u32(0).s("a.bin").u16(1).u16(16).u64(kBig).u64(kBig);
  // Here the sizes are plain and the offset is marked instead. A ZIP64 extra field holds only the
  // values whose 32-bit fields are all ones, so it is 12 bytes long: id, length and the one 8-byte
  // offset.
  cd.u32(0x02014b50).u16(0x031E).u16(45).u16(0).u16(0).u32(dos).u32(0x363A3020).u32(6).u32(6);
  cd.u16(5).u16(12).u16(0).u16(0).u16(0).u32(0).u32(0xFFFFFFFF).s("b.txt").u16(1).u16(8).u64(b_at);
  // The locator below must point at the ZIP64 end record, so this is worked out before that record
  // is written.
  const std::uint64_t end64_at = cd_at + cd.b.size();
  Le end;
  // The 44 counts the bytes after the length field itself: two 2-byte versions, two 4-byte disk
  // numbers and four 8-byte values for the two counts, the directory's size and its offset.
  end.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(2).u64(2).u64(cd.b.size()).u64(cd_at);
  end.u32(0x07064b50).u32(0).u64(end64_at).u32(1);
  // The classic end record comes last, where readers look first. Counts and directory size fit;
  // the offset is all ones, which sends the reader back to the locator just before it and so to
  // the ZIP64 end record.
  end.u32(0x06054b50).u16(0).u16(0).u16(2).u16(2).u32(cd.b.size()).u32(0xFFFFFFFF).u16(0);
  kt::WriteFile(path, a.b);
  // Growing the file makes the hole: the bytes up to b_at read as zeros, and a file system with
  // sparse files gives them no space. The size must be exactly b_at, since the second local header
  // is appended right there.
  fs::resize_file(path, b_at);
  // Append mode keeps what is there. Opened for plain output, the stream would cut the file to
  // nothing and lose the first header and the hole.
  std::ofstream f(path, std::ios::binary | std::ios::app);
  f << b.b << cd.b << end.b;
}

TEST_F(CompBaseTest, ListModeGivesOffsetsBeyond4GiBWhole) {
  KAVELIN_REQUIRE_TOOL("zipinfo");
  const fs::path archive = dir / "big.zip";
  WriteSparseZip64(archive);
  std::vector<std::int64_t> expected;
  {
    std::istringstream lines(kt::RunTool({"zipinfo", "-v", archive.string()}).output);
    for (std::string line; std::getline(lines, line);)
      if (line.find("offset of local header from start of archive:") != std::string::npos)
        expected.push_back(std::stoll(line.substr(line.rfind(' ') + 1)));
  }
  ASSERT_EQ(expected.size(), 2u);
  // Makes sure the second entry really lies past the 32-bit range; otherwise the test would pass
  // without trying anything.
  ASSERT_GT(expected[1], 0xFFFFFFFFll);

  TZipCompressor zip;
  Prepare(zip, archive, {});
  zip.UpdateMode = 4;
  std::vector<std::int64_t> seen;
  zip.OnRead = [&](TRegisterQuarn&, std::uint32_t offset, std::uint32_t) {
    // The event's own parameter has 32 bits and so carries only the low part: 4,500,000,055
    // arrives as 205,032,759. EntryOffset() gives the whole value and is read while the event for
    // that entry runs.
    EXPECT_EQ(offset, static_cast<std::uint32_t>(zip.EntryOffset()));
    seen.push_back(zip.EntryOffset());
  };
  EXPECT_EQ(zip.Compress(), 2);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CompBaseTest, ListModeRefusals) {
  const fs::path archive = Made();
  struct Case {
    const char* what;
    fs::path archive;
    bool with_handler;
    int report;
    std::string extended;
  };
  const std::string data = kt::ReadFile(archive);
  // A ZIP closes with an end record of at least 22 bytes, so without its last ten bytes the file
  // has no complete one.
  kt::WriteFile(dir / "cut.zip", data.substr(0, data.size() - 10));
  // A missing handler is reported with its name as the extended text, which is how the caller
  // learns what to assign. The two faults of the archive itself carry no such text.
  const Case cases[] = {
      {"no OnRead", archive, false, 25270, "OnRead"},
      {"no archive", dir / "missing.zip", true, 25235, ""},
      {"a damaged archive", dir / "cut.zip", true, 25236, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lists belong to the fixture and outlive the case; without clearing, front() would return
    // the first report of an earlier case.
    errors.clear();
    extendeds.clear();
    TZipCompressor zip;
    Prepare(zip, c.archive, {});
    zip.UpdateMode = 4;
    int reads = 0;
    if (c.with_handler) zip.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++reads; };
    EXPECT_EQ(zip.Compress(), 0);
    EXPECT_EQ(reads, 0);
    ASSERT_FALSE(errors.empty());
    // The first report has to be the reason for the refusal. More may follow it, and those are not
    // checked.
    EXPECT_EQ(errors.front(), c.report);
    EXPECT_EQ(extendeds.front(), c.extended);
  }
}

// ----- OnRenameDupeFile and hsRename --------------------------------------------------------

TEST_F(CompBaseTest, AnIdenticalFileComesInBesideItsEntryUnderTheNameGiven) {
  KAVELIN_REQUIRE_TOOL("unzip");
  const fs::path archive = Made();
  TZipCompressor zip;
  // The file has not changed since Made packed it, so there is nothing to replace and the driver
  // asks for a second name instead.
  Prepare(zip, archive, {P("src/a.txt")});
  std::vector<std::string> asked;
  zip.OnRenameDupeFile = [&](TZipCommon&, const std::string& name, std::string& new_name, bool& rename) {
    // Kept before new_name is overwritten, so the proposal as it came in is seen. The first call
    // proposes the file's own name; the answer src/b.txt is taken, so the second call comes with
    // that refused name as its proposal, and copies/a.txt ends the asking.
    asked.push_back(name + " " + new_name);
    // First a name the archive holds, then a free one.
    new_name = asked.size() == 1 ? "src/b.txt" : "copies/a.txt";
    rename = true;
  };
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"src/a.txt src/a.txt", "src/a.txt src/b.txt"}));
  EXPECT_EQ(NameSet(archive),
            (std::set<std::string>{"src/", "src/a.txt", "src/b.txt", "src/sub/", "src/sub/c.txt", "copies/a.txt"}));
  EXPECT_EQ(Entry(archive, "copies/a.txt"), "first file\n");
  // The refused answer must not have touched the entry that holds that name.
  EXPECT_EQ(Entry(archive, "src/b.txt"), "second file\n");
}

TEST_F(CompBaseTest, AnEntryNotReplacedIsKeptUnderTheNameGivenAndTheFileAddedUnderItsOwn) {
  KAVELIN_REQUIRE_TOOL("unzip");
  const fs::path archive = Made();
  Rewrite(dir / "src/a.txt", "first file, changed\n");
  TZipCompressor zip;
  Prepare(zip, archive, {P("src/a.txt")});
  // Declining the replacement is what leads on to OnRenameDupeFile; with replace set to true the
  // old entry would give way and no second name would be needed.
  zip.OnReplaceFile = [](TZipCommon&, const std::string&, const std::string&, TDateTime, TDateTime, std::int64_t,
                         std::int64_t, std::uint32_t, std::uint32_t, bool& replace) { replace = false; };
  // Unlike in the test above, the name given here goes to the entry already in the archive, and
  // the file from disk takes the original one.
  zip.OnRenameDupeFile = [&](TZipCommon&, const std::string& name, std::string& new_name, bool& rename) {
    EXPECT_EQ(name, "src/a.txt");
    new_name = "src/a.txt.old";
    rename = true;
  };
  std::map<std::string, THeaderStatus> done;
  zip.OnRecordDone = [&](TZipCommon&, const TCompressFileInfo& r) { done[r.Name] = r.Status; };
  EXPECT_GT(zip.Compress(), 0);
  // The status belongs to the old entry under its new name, not to the file that was added.
  EXPECT_EQ(done["src/a.txt.old"], hsRename);
  EXPECT_EQ(Entry(archive, "src/a.txt.old"), "first file\n");
  EXPECT_EQ(Entry(archive, "src/a.txt"), "first file, changed\n");
  // unzip -t unpacks every entry and checks its CRC, so a renamed header that no longer fits its
  // data or its directory record would be found.
  const auto t = kt::RunTool({"unzip", "-t", archive.string()});
  EXPECT_EQ(t.exit_code, 0) << t.output;
}

TEST_F(CompBaseTest, ADeclinedRenameKeepsTheEntryAndAddsNothing) {
  const fs::path archive = Made();
  // Taken once, before both modes. The second pass relies on the first having left the archive as
  // it was.
  const std::string before = kt::ReadFile(archive);
  Rewrite(dir / "src/a.txt", "first file, changed\n");
  for (std::uint8_t mode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TZipCompressor zip;
    Prepare(zip, archive, {P("src/a.txt")});
    zip.UpdateMode = mode;
    // b.txt was written together with the first a.txt, so an hour before its date is well before
    // the date in the archive, far more than DOS rounding could hide. The file is thus different
    // from its entry but older.
    if (mode == 1) fs::last_write_time(dir / "src/a.txt", fs::last_write_time(dir / "src/b.txt") - std::chrono::hours(1));
    zip.OnReplaceFile = [](TZipCommon&, const std::string&, const std::string&, TDateTime, TDateTime, std::int64_t,
                           std::int64_t, std::uint32_t, std::uint32_t, bool& replace) { replace = false; };
    int asked = 0;
    // Counts the question even though the answer is no, so a question not asked can be told from
    // one declined.
    zip.OnRenameDupeFile = [&](TZipCommon&, const std::string&, std::string&, bool& rename) {
      ++asked;
      rename = false;
    };
    EXPECT_EQ(zip.Compress(), 0);  // nothing to do
    EXPECT_EQ(asked, mode == 1 ? 0 : 1);  // only replacing, mode 1 renames nothing
    EXPECT_EQ(kt::ReadFile(archive), before);
  }
}

TEST_F(CompBaseTest, WithoutOnReplaceFileAChangedFileFailsTheWholeUpdate) {
  const fs::path archive = Made();
  const std::string before = kt::ReadFile(archive);
  Rewrite(dir / "src/a.txt", "first file, changed\n");
  // This file could be added without any question. Leaving it out of the archive as well shows
  // that the update is made whole or not at all.
  kt::WriteFile(dir / "src/new.txt", "new\n");
  TZipCompressor zip;
  Prepare(zip, archive, {P("src")});
  EXPECT_EQ(zip.Compress(), 0);  // not an archive with new.txt and the old a.txt
  ASSERT_TRUE(Reported(25270));
  // The handler's name may come with any of the reports, so the whole list of texts is searched.
  EXPECT_NE(std::find(extendeds.begin(), extendeds.end(), "OnReplaceFile"), extendeds.end());
  EXPECT_EQ(kt::ReadFile(archive), before);
}

// ----- OnRenameFile ------------------------------------------------------------------------

TEST_F(CompBaseTest, ARenamedFileIsStoredUnderAFreeName) {
  KAVELIN_REQUIRE_TOOL("unzip");
  const fs::path archive = dir / "renamed.zip";
  TZipCompressor zip;
  Prepare(zip, archive, {P("src")});
  std::vector<std::string> asked;
  zip.OnRenameFile = [&](TRegisterQuarn& sender, const std::string& name, std::string& new_name) {
    EXPECT_EQ(static_cast<TZipCommon&>(sender).FileName, name);
    // Returning without touching new_name keeps the file's own name, so only c.txt is asked about
    // twice.
    if (name != "src/sub/c.txt") return;
    asked.push_back(new_name);
    // A name another record holds is asked again.
    new_name = asked.size() == 1 ? "src/a.txt" : "moved/./c.txt";
  };
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_EQ(asked.size(), 2u);
  // The renamed file keeps its place in the order. The "." part of the answer is gone from the
  // stored name, and src/sub/ is still stored although its only file went elsewhere.
  EXPECT_EQ(Names(archive), (std::vector<std::string>{"src/", "src/a.txt", "src/b.txt", "src/sub/", "moved/c.txt"}));
  EXPECT_EQ(Entry(archive, "moved/c.txt"), "third file\n");
  EXPECT_EQ(Entry(archive, "src/a.txt"), "first file\n");
}

// ----- the scan: attributes, hidden folders, OnRecurseDir ------------------------------------

TEST_F(CompBaseTest, TheScanTakesFilesByAttributesAndEntersHiddenFoldersOnlyWhenAsked) {
  fs::create_directories(dir / "src/.cache/inner");
  kt::WriteFile(dir / "src/.profile", "hidden file\n");
  kt::WriteFile(dir / "src/.cache/inner/x.txt", "in a hidden folder\n");
  kt::WriteFile(dir / "src/locked.txt", "read-only\n");
  // Leaves no write permission for anyone, which is what the scan takes as the read-only
  // attribute.
  fs::permissions(dir / "src/locked.txt", fs::perms::owner_read | fs::perms::group_read);
  const std::set<std::string> plain{"src/", "src/a.txt", "src/b.txt", "src/sub/", "src/sub/c.txt"};
  auto with = [&](std::initializer_list<const char*> more) {
    std::set<std::string> s = plain;
    for (const char* m : more) s.insert(m);
    return s;
  };
  struct Case {
    const char* what;
    bool hidden_files;
    bool hidden_dirs;
    bool no_read_only;
    std::set<std::string> names;
    std::vector<std::string> entered;
  };
  // The folders in the order OnRecurseDir should report them: a folder before those inside it, and
  // .cache before sub.
  const std::vector<std::string> walked{"src/", "src/sub/"};
  const std::vector<std::string> all{"src/", "src/.cache/", "src/.cache/inner/", "src/sub/"};
  // Hidden files and hidden folders have separate switches: the second case takes .profile but
  // does not enter .cache, the third enters .cache but leaves .profile out.
  const Case cases[] = {
      {"defaults", false, false, false, with({"src/locked.txt"}), walked},
      {"hidden files", true, false, false, with({"src/.profile", "src/locked.txt"}), walked},
      {"hidden folders", false, true, false,
       with({"src/.cache/", "src/.cache/inner/", "src/.cache/inner/x.txt", "src/locked.txt"}), all},
      {"no read-only files", false, false, true, plain, walked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = dir / "scanned.zip";
    // Otherwise a later case would update the archive of the one before and its entries would mix
    // into the result. Removing a file that is not there, as in the first case, is no error.
    fs::remove(archive);
    TZipCompressor zip;
    Prepare(zip, archive, {P("src")});
    // Attributes widens what is taken, while AttributesEx below names what is left out: the same
    // Include call adds hidden files in one and drops read-only files in the other.
    if (c.hidden_files) zip.Attributes.Include(fsHidden);
    zip.IncludeHiddenDirs = c.hidden_dirs;
    if (c.no_read_only) zip.AttributesEx.Include(fsReadOnly);
    std::vector<std::string> entered;
    zip.OnRecurseDir = [&](TZipCommon&, const std::string& folder) {
      // The event gives a full path. Made relative to the temporary folder it keeps its closing
      // slash, so it compares with names such as src/sub/.
      entered.push_back(fs::path(folder).lexically_relative(dir.path()).string());
    };
    EXPECT_GT(zip.Compress(), 0);
    EXPECT_EQ(entered, c.entered);
    std::set<std::string> names;
    for (const auto& e : zip.Written()) names.insert(e.Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(CompBaseTest, WithoutRecursionOnlyTheFolderItselfIsTaken) {
  TZipCompressor zip;
  Prepare(zip, dir / "flat.zip", {P("src")});
  zip.RecurseDirs = false;
  int entered = 0;
  zip.OnRecurseDir = [&](TZipCommon&, const std::string&) { ++entered; };
  EXPECT_GT(zip.Compress(), 0);
  // The event is not sent even for src itself, although the files in it are taken.
  EXPECT_EQ(entered, 0);
  std::vector<std::string> names;
  for (const auto& e : zip.Written()) names.push_back(e.Name);
  // The subfolder is stored as an entry of its own but not entered, so src/sub/c.txt is missing.
  EXPECT_EQ(names, (std::vector<std::string>{"src/", "src/a.txt", "src/b.txt", "src/sub/"}));
}

// ----- ExcludeSpec ---------------------------------------------------------------------------

TEST_F(CompBaseTest, AnExcludeMaskWithAFolderNeedsThatFolderInTheFilesOwn) {
  fs::create_directories(dir / "src/build");
  fs::create_directories(dir / "src/deep/build");
  fs::create_directories(dir / "src/rebuild");
  for (const char* f : {"src/build/x.o", "src/build/x.c", "src/deep/build/y.o", "src/rebuild/z.o"})
    kt::WriteFile(dir / f, f);
  struct Case {
    std::string mask;
    bool recurse;
    const char* file;
    bool excluded;
  };
  // Each case packs one path alone, so the entry is in the result exactly when the mask did not
  // exclude it.
  const Case cases[] = {
      {"*.o", true, "src/build/x.o", true},             // no folder part: the name alone
      {"build/*.o", true, "src/build/x.o", true},
      {"build/*.o", true, "src/build/x.c", false},      // the name part must match too
      {"build/*.o", true, "src/deep/build/y.o", true},  // the folder anywhere in the path
      {"BUILD/*.O", true, "src/build/x.o", true},       // letter case does not count
      {"build/*.o", true, "src/rebuild/z.o", false},    // a whole folder name
      {"src/*.o", true, "src/build/x.o", true},         // with recursion anywhere ...
      {"src/*.o", false, "src/build/x.o", false},       // ... without it at the folder's end
      {"build/*.o", false, "src/build/x.o", true},
      {P("src/build") + "/*.o", false, "src/build/x.o", true},  // an absolute folder
      {"build/*.c", true, "src/build", true},           // a folder goes by its folder part alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask + " " + c.file + (c.recurse ? " recursing" : ""));
    const fs::path archive = dir / "excluded.zip";
    fs::remove(archive);
    TZipCompressor zip;
    Prepare(zip, archive, {P(c.file)});
    zip.ExcludeSpec = {c.mask};
    zip.RecurseDirs = c.recurse;
    // The result is left unchecked because an excluded path leaves nothing to pack. What counts is
    // read from Written() below.
    zip.Compress();
    const bool folder = fs::is_directory(dir / c.file);
    // Folders are stored with a closing slash, so src/build has to be looked for as src/build/;
    // without it the last case would pass whether or not the folder was excluded.
    const std::string stored = std::string(c.file) + (folder ? "/" : "");
    const bool kept = std::any_of(zip.Written().begin(), zip.Written().end(),
                                  [&](const TZipCompressor::Entry& e) { return e.Name == stored; });
    EXPECT_EQ(kept, !c.excluded);
  }
}

// ----- mode 3, OnElapsedTime, omSkip, SetDefaultExt ------------------------------------------

TEST_F(CompBaseTest, ModeThreeScansNothingAndEmptiesDefaultDir) {
  const fs::path archive = Made();
  const std::string before = kt::ReadFile(archive);
  // A scan of src would find this file and add it, so the unchanged archive shows that none took
  // place.
  kt::WriteFile(dir / "src/new.txt", "not scanned\n");
  TZipCompressor zip;
  Prepare(zip, archive, {P("src")});
  zip.UpdateMode = 3;
  zip.StoredDirNames = sdExplorer_UserDefineDefaultDir;
  // Set to something, so that finding it empty afterwards shows the run cleared it.
  zip.DefaultDir = dir.path().string();
  EXPECT_EQ(zip.Compress(), 0);
  EXPECT_TRUE(zip.DefaultDir.empty());
  EXPECT_FALSE(Reported(25271));  // no stored name is formed, so none is wanted
  EXPECT_TRUE(Reported(26859));   // nothing to do
  EXPECT_EQ(kt::ReadFile(archive), before);
}

TEST_F(CompBaseTest, OnElapsedTimeTellsTheTimeOfTheRun) {
  TZipCompressor zip;
  Prepare(zip, dir / "timed.zip", {P("src")});
  std::vector<float> told;
  zip.OnElapsedTime = [&](TRegisterQuarn&, float seconds) { told.push_back(seconds); };
  // Started before the run and stopped after it, this span encloses what the driver measures, so
  // it is an upper bound however slow the machine is.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_GT(zip.Compress(), 0);
  const float wall = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_GE(told[0], 0.0f);
  EXPECT_LE(told[0], wall);
  // A run with nothing to pack packs nothing and times nothing.
  told.clear();
  TZipCompressor again;
  Prepare(again, dir / "timed.zip", {P("src")});
  // The copied handler still refers to the same list, so a time told by the second writer would
  // show up in it. The source files are unchanged since the first run, which is why there is
  // nothing to pack.
  again.OnElapsedTime = zip.OnElapsedTime;
  EXPECT_EQ(again.Compress(), 0);
  EXPECT_TRUE(told.empty());
}

TEST_F(CompBaseTest, AnArchiveThatCannotBeWrittenEndsTheRunOrIsMadeWritableWhenAllowed) {
  const fs::path archive = Made();
  kt::WriteFile(dir / "src/new.txt", "to add\n");
  struct Case {
    const char* what;
    TOverwriteMode mode;
    bool handler;
    bool answer;
    int asked;
    bool written;
    int report;  // 0: none
  };
  // With omSkip the run ends before the handler is reached, even though this one would have
  // allowed writing; hence asked is 0 there. Only omOverwrite with a handler puts the question,
  // and then once.
  const Case cases[] = {
      {"skipping", omSkip, true, true, 0, false, 25106},
      {"no handler", omOverwrite, false, false, 0, false, 25270},
      {"refused", omOverwrite, true, false, 1, false, 0},
      {"allowed", omOverwrite, true, true, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    // Replaces the whole permission set, so each case starts from an archive without write
    // permission, whatever the case before did. The one case that succeeds changes the archive and
    // so stands last.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string before = kt::ReadFile(archive);
    TZipCompressor zip;
    Prepare(zip, archive, {P("src/new.txt")});
    zip.OverwriteMode = c.mode;
    int asked = 0;
    if (c.handler)
      zip.OnNonWriteableArchive = [&](TZipCommon&, const std::string& name, bool& write) {
        EXPECT_EQ(name, archive.string());
        ++asked;
        write = c.answer;
      };
    EXPECT_EQ(zip.Compress() > 0, c.written);
    EXPECT_EQ(asked, c.asked);
    // For a case with 0 the list is not looked at, so such a case does not prove that nothing was
    // reported.
    if (c.report != 0) {
      EXPECT_TRUE(Reported(c.report));
    }
    if (!c.written) {
      EXPECT_EQ(kt::ReadFile(archive), before);
      // A run that does not write must also leave the permissions alone, not only the contents.
      EXPECT_EQ(fs::status(archive).permissions() & fs::perms::owner_write, fs::perms::none);
    } else {
      EXPECT_NE(fs::status(archive).permissions() & fs::perms::owner_write, fs::perms::none);
      // The entries already in the archive come first, so the added file is the last one written.
      EXPECT_NE(zip.Written().back().Name.find("new.txt"), std::string::npos);
    }
  }
}

// A line of FileSpec that names no file, or a mask that matches none, is reported; the archive
// is written with the rest and the run counts the line as failed.
TEST_F(CompBaseTest, ANamedFileThatIsNotThereIsReportedAndTheRestWritten) {
  const fs::path archive = dir / "named.zip";
  TZipCompressor zip;
  // One file that exists, one full name that does not and one mask without a match. The last two
  // go wrong in different ways but are reported under the same id and both count as failed.
  Prepare(zip, archive, {P("src/a.txt"), P("src/none.txt"), P("src/*.nothing")});
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_EQ(zip.FilesFailed(), 2);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 25192), 2);
  EXPECT_EQ(NameSet(archive), std::set<std::string>{"src/a.txt"});
}

// The drive that is to hold the archive is examined first: it must be there, and writable for a
// run that writes; a write-protect handler may mend it or give up.
TEST_F(CompBaseTest, TheArchivesDriveMustBeThereAndWritable) {
  struct Case {
    const char* what;
    bool drive, read_only;
    int handler;  // 0 none, 1 mends the protection, 2 gives up
    bool written;
    int report;   // 0: none
  };
  const Case cases[] = {
      {"a fixed drive", true, false, 0, true, 0},
      {"no drive", false, false, 0, false, 25170},
      {"write-protected", true, true, 0, false, 25171},
      {"write protection removed when asked", true, true, 1, true, 0},
      {"the user gives up", true, true, 2, false, 25443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    // Named after the case, so no archive exists beforehand and its presence afterwards tells
    // whether this case wrote it.
    const fs::path archive = dir / (std::string(c.what) + ".zip");
    // Declared before the writer, which gets its address, so that it is destroyed after it. Its
    // drive is empty until one is assigned, and that stands for the missing drive.
    archive::test::FakeHost host;
    if (c.drive) {
      host.drives.drive = archive::test::FixedDrive();
      host.drives.drive->read_only = c.read_only;
    }
    TZipCompressor zip(&host);
    Prepare(zip, archive, {P("src/a.txt")});
    int asked = 0;
    if (c.handler != 0)
      zip.OnDiskWriteProtected = [&](TDiskCommon&, bool& abort) {
        ++asked;
        abort = c.handler == 2;
        // Mending changes the drive the writer sees and leaves abort false. The writer has to look
        // at the drive again after the event; asked being 1 shows that it then goes on without a
        // second question.
        if (!abort) host.drives.drive->read_only = false;
      };
    EXPECT_EQ(zip.Compress() > 0, c.written);
    EXPECT_EQ(fs::exists(archive), c.written);
    EXPECT_EQ(asked, c.handler != 0 ? 1 : 0);
    if (c.report != 0) {
      EXPECT_TRUE(Reported(c.report));
    }
    if (c.written) {
      // Stricter than the test for a given id: a run that succeeds may report nothing at all, also
      // when the protection had to be removed first.
      EXPECT_TRUE(errors.empty());
    }
  }
  // Listing an archive reads it alone: a write-protected drive is no reason to refuse.
  const fs::path made = Made();
  archive::test::FakeHost host;
  host.drives.drive = archive::test::FixedDrive();
  host.drives.drive->read_only = true;
  TZipCompressor zip(&host);
  Prepare(zip, made, {});
  zip.UpdateMode = 4;
  int listed = 0;
  zip.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++listed; };
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_GT(listed, 0);
}

TEST_F(CompBaseTest, TheDefaultExtension) {
  kt::WriteFile(dir / "plain", "an existing file without extension");
  struct Case {
    const char* archive;
    const char* ext;
    const char* wanted_ext;
    const char* wanted_archive;
  };
  // The extension is stored in small letters, with a dot in front and at most three letters: JAR
  // becomes .jar and .Html becomes .htm. An empty one or a lone dot brings back .zip.
  const Case cases[] = {
      {"a", "JAR", ".jar", "a.jar"},      // a new archive named without extension got .zip ...
      {"a.zip", "jar", ".jar", "a.jar"},  // ... which as the previous default is replaced
      {"a.txt", ".jar", ".jar", "a.txt"},
      {"a.zip", ".Html", ".htm", "a.htm"},
      {"a.zip", ".", ".zip", "a.zip"},
      {"a.zip", "", ".zip", "a.zip"},
      {"plain", "jar", ".jar", "plain"},  // an existing file is named as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.ext);
    TZipCompressor zip;
    // The order matters. The name is set while .zip is the default, so "a" becomes a.zip at once,
    // and the call after it then works on that name. No archive is made; only names are compared.
    zip.SetArchiveFile(P(c.archive));
    zip.SetDefaultExt(c.ext);
    EXPECT_EQ(zip.DefaultExt(), c.wanted_ext);
    EXPECT_EQ(zip.GetArchiveFile(), P(c.wanted_archive));
  }
  TZipCompressor zip;
  zip.SetDefaultExt("jar");
  zip.SetDefaultExt(".");  // back to the format's own
  zip.SetArchiveFile(P("b"));
  EXPECT_EQ(zip.GetArchiveFile(), P("b.zip"));
  // A name without extension that named a file gets the extension once the file is gone.
  kt::WriteFile(dir / "gone", "");
  zip.SetArchiveFile(P("gone"));
  // While the file existed its name was left alone. SetDefaultExt looks at the disk again, so with
  // the file gone the same name is now completed.
  fs::remove(dir / "gone");
  zip.SetDefaultExt("jar");
  EXPECT_EQ(zip.GetArchiveFile(), P("gone.jar"));
}

// ----- a multi-volume set ------------------------------------------------------------------

TEST_F(CompBaseTest, AVolumeOfASetThatIsNotThereIsAskedFor) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("unzip");
  fs::create_directories(dir / "set");
  std::string noise;
  // About 155,000 digits. Stored without packing, they fill two volumes of 64 KiB and run on into
  // a third: v.z01, v.z02 and v.zip. The largest product stays below 317 million and so fits an
  // int.
  for (int i = 0; i < 40000; ++i) noise += std::to_string(i * 7919 % 10007);
  kt::WriteFile(dir / "set/noise.txt", noise);
  kt::WriteFile(dir / "set/small.txt", "small\n");
  ASSERT_EQ(kt::RunTool({"zip", "-q", "-s", "64k", "-Z", "store", "v.zip", "noise.txt", "small.txt"}, dir / "set")
                .exit_code,
            0);
  ASSERT_TRUE(fs::exists(dir / "set/v.z01"));
  // Only the name changes, so the volume is missing where the set expects it but can still be
  // handed over by the handler.
  fs::rename(dir / "set/v.z01", dir / "set/first-volume");
  const std::string before = kt::ReadFile(dir / "set/v.zip");
  kt::WriteFile(dir / "set/added.txt", "added\n");
  // Cancelling comes first because it must leave the set as it was. The other pass turns the set
  // into one archive and removes its volumes, so nothing would be left for a second run.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "found");
    TZipCompressor zip;
    Prepare(zip, dir / "set/v.zip", {P("set/added.txt")});
    // Replaces the root that Prepare set, so the new file is stored as added.txt, beside the names
    // zip gave the others.
    zip.SetRootDir(P("set"));
    zip.DeleteOptions = doFinal;
    std::vector<std::string> asked;
    zip.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t number, bool exists, bool& stop) {
      // The proposed name is noted before the handler changes it. The volume was moved away, so
      // exists is false and the text ends with the number.
      asked.push_back(fs::path(name).filename().string() + " " + std::to_string(number) + (exists ? " there" : ""));
      if (cancel)
        stop = true;
      else
        name = P("set/first-volume");
    };
    EXPECT_EQ(zip.Compress() > 0, !cancel);
    // Asked once in each pass. v.z02 is in its place and is found without a question.
    EXPECT_EQ(asked, (std::vector<std::string>{"v.z01 1"}));
    if (cancel) {
      EXPECT_EQ(kt::ReadFile(dir / "set/v.zip"), before);
    }
  }
  // The set is one archive now, and the volume it was given is gone with the others.
  EXPECT_FALSE(fs::exists(dir / "set/first-volume"));
  EXPECT_FALSE(fs::exists(dir / "set/v.z02"));
  EXPECT_EQ(NameSet(dir / "set/v.zip"), (std::set<std::string>{"noise.txt", "small.txt", "added.txt"}));
  // This entry runs over all three volumes, so getting it back whole shows that they were joined
  // in the right order and without gaps.
  EXPECT_EQ(Entry(dir / "set/v.zip", "noise.txt"), noise);
  const auto t = kt::RunTool({"unzip", "-t", (dir / "set/v.zip").string()});
  EXPECT_EQ(t.exit_code, 0) << t.output;
}

TEST_F(CompBaseTest, ASetSpannedOverRemovableDisksIsNotUpdated) {
  KAVELIN_REQUIRE_TOOL("zip");
  std::string noise;
  for (int i = 0; i < 40000; ++i) noise += std::to_string(i * 7919 % 10007);
  kt::WriteFile(dir / "noise.txt", noise);
  ASSERT_EQ(kt::RunTool({"zip", "-q", "-s", "64k", "-Z", "store", "d.zip", "noise.txt"}, dir.path()).exit_code, 0);
  const std::string before = kt::ReadFile(dir / "d.zip");
  // Its disks all carry the name d.zip: the one in the drive is the last.
  archive::test::FakeHost host;
  host.drives.drive = archive::test::RemovableDrive("PKBACK# 002");
  TZipCompressor zip(&host);
  Prepare(zip, dir / "d.zip", {P("src/a.txt")});
  // The kind of archive is known once the name is set, before any run. Were the set taken for
  // another kind, the refusal below would have a different cause.
  ASSERT_EQ(zip.ArcType(), atZipDS);
  EXPECT_EQ(zip.Compress(), 0);
  EXPECT_TRUE(Reported(25244));
  // Neither the last volume nor the first, checked next, may be touched when the update is
  // refused.
  EXPECT_EQ(kt::ReadFile(dir / "d.zip"), before);
  EXPECT_TRUE(fs::exists(dir / "d.z01"));
}

}  // namespace
}  // namespace kavelin::archive

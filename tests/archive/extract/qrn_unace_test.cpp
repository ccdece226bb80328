// TUnACE on the public ACE test archives: what it writes is checked against the MD5 sums and
// folder lists that come with them (and, for the archives it can read, against `unace x`);
// volume sets, an enciphered entry, hostile names, damaged headers and data, an ACE 2.0 solid
// archive with an entry in a mode we do not decode. The decoder alone on cut and short streams.
#include "archive/extract/unace/qrn_unace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/engine/qrn_consts.h"
#include "archive/engine/qrn_crc.h"
#include "archive/extract/unace/ace_decode.h"
#include "archive/extract/unace/unacev2.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::ReadFile;
using test::RunTool;
using test::TempDir;
using test::WriteFile;

struct Line {
  bool ok = false;
  std::string message;
};

struct Outcome {
  std::map<std::string, Line> lines;  // per stored name ('/' separators)
  std::vector<int> errors;            // every code reported
};

// Extracts (or tests, without `dir`) as `qrn extract` does.
Outcome Extract(const fs::path& archive, const fs::path& dir, std::function<void(TUnACE&)> setup = {}) {
  Outcome run;
  TUnACE z;
  z.SetArchiveFile(archive.string());
  if (!dir.empty()) z.SetExtractDir(dir.string());
  z.UseStoredDirs = true;
  z.CreateStoredDirs = true;
  z.FileSpec = {"*"};
  z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  z.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    std::string name = z.StoredName();
    for (char& c : name)
      if (c == '\\') c = '/';
    run.lines[name] = {pass, z.EntryMessage()};
  };
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    run.errors.push_back(code);
  };
  if (setup) setup(z);
  if (dir.empty())
    z.ExtractToVerify();
  else
    z.Extract();
  return run;
}

bool Reported(const Outcome& r, int code) { return std::find(r.errors.begin(), r.errors.end(), code) != r.errors.end(); }

// Every path below `root`, relative, folders with a trailing '/'.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(root).string() + (it->is_directory() ? "/" : ""));
  return out;
}

// `md5sum -c` of the archive's list in `dir`: the independent check of the bytes.
void ExpectSums(const fs::path& dir, const std::string& archive) {
  KAVELIN_REQUIRE_TOOL("md5sum");
  const auto r = RunTool({"md5sum", "-c", "--quiet", Fixture("archive/ace/" + archive + ".md5").string()}, dir);
  EXPECT_EQ(r.exit_code, 0) << archive << ": " << r.output;
}

TEST(UnACE, PublicArchivesMatchTheirSums) {
  // ACE 1.0 LZ77 at several qualities and dictionaries, solid, with folders and empty folders,
  // and a three-volume set.
  for (const char* name : {"Patch.ace", "ALCHT.ACE", "onefile.ace", "zdir.ace", "multivolume.ace"}) {
    TempDir t;
    const Outcome r = Extract(Fixture(std::string("archive/ace/") + name), t.path());
    ASSERT_FALSE(r.lines.empty()) << name;
    for (const auto& [entry, line] : r.lines) EXPECT_TRUE(line.ok) << name << ": " << entry << ": " << line.message;
    EXPECT_TRUE(r.errors.empty()) << name;
    ExpectSums(t.path(), name);
  }
}

TEST(UnACE, StoredFoldersMatchTheirList) {
  TempDir t;
  Extract(Fixture("archive/ace/zdir.ace"), t.path());
  std::set<std::string> folders;
  for (const auto& p : Tree(t.path()))
    if (p.back() == '/') folders.insert(p.substr(0, p.size() - 1));
  std::set<std::string> listed;
  std::string list = ReadFile(Fixture("archive/ace/zdir.ace.dirs"));
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\n', at);
    const std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) listed.insert(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(folders, listed);
}

TEST(UnACE, WithoutStoredFoldersEveryFileLandsInTheTarget) {
  TempDir t;
  const Outcome r = Extract(Fixture("archive/ace/zdir.ace"), t.path(), [](TUnACE& z) {
    z.UseStoredDirs = false;
    z.CreateStoredDirs = false;
  });
  const auto written = Tree(t.path());
  ASSERT_FALSE(written.empty());
  for (const auto& p : written) EXPECT_EQ(p.find('/'), std::string::npos) << p;
  EXPECT_TRUE(written.count("chattr.1"));
  EXPECT_TRUE(written.count("fsckme.flg"));
  for (const auto& [entry, line] : r.lines) EXPECT_TRUE(line.ok) << entry;
}

TEST(UnACE, AgreesWithUnace) {
  KAVELIN_REQUIRE_TOOL("unace");
  for (const char* name : {"Patch.ace", "ALCHT.ACE"}) {
    TempDir ours, theirs;
    const fs::path archive = Fixture(std::string("archive/ace/") + name);
    Extract(archive, ours.path());
    const auto r = RunTool({"unace", "x", "-y", archive.string()}, theirs.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto files = Tree(theirs.path());
    ASSERT_FALSE(files.empty()) << name;
    EXPECT_EQ(Tree(ours.path()), files) << name;
    for (const auto& f : files)
      if (f.back() != '/') { EXPECT_TRUE(ReadFile(ours / f) == ReadFile(theirs / f)) << name << ": " << f; }
  }
}

TEST(UnACE, TestModeChecksEveryEntryAndWritesNothing) {
  TempDir t;
  const fs::path archive = fs::absolute(Fixture("archive/ace/multivolume.ace"));
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  const Outcome r = Extract(archive, {});
  fs::current_path(cwd);
  ASSERT_FALSE(r.lines.empty());
  for (const auto& [entry, line] : r.lines) EXPECT_TRUE(line.ok) << entry;
  EXPECT_TRUE(Tree(t.path()).empty());
}

TEST(UnACE, OneEntryOfASolidArchive) {
  // Every entry before it is decoded too (its window is theirs), but only it is written.
  TempDir t;
  const Outcome r = Extract(Fixture("archive/ace/zdir.ace"), t.path(), [](TUnACE& z) { z.FileSpec = {"*e2label.8"}; });
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines.begin()->second.ok);
  const std::string sums = ReadFile(Fixture("archive/ace/zdir.ace.md5"));
  const std::size_t at = sums.find("  zman/man8/e2label.8");
  ASSERT_NE(at, std::string::npos);
  WriteFile(t / "one.md5", sums.substr(at - 32, 32 + 22) + "\n");
  const auto c = RunTool({"md5sum", "-c", "--quiet", "one.md5"}, t.path());
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

TEST(UnACE, VolumesAreAskedForAndAMissingOneFailsItsEntry) {
  struct Case {
    const char* what;
    std::function<void(TUnACE&)> setup;
    int report;
    bool left;  // the part decoded stays (a failed entry where no file was), unless cancelled
  } cases[] = {
      {"no handler", [](TUnACE& z) { z.OnNextVolume = nullptr; }, msg::RequiredEventNotAssigned, true},
      {"refused",
       [](TUnACE& z) {
         z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool, bool& cancel) { cancel = true; };
       },
       0, false},
  };
  for (const auto& c : cases) {
    TempDir t;
    const Outcome r = Extract(Fixture("archive/ace/multivolume.ace"), t.path(), c.setup);
    ASSERT_TRUE(r.lines.count("aclocal/libtool.m4")) << c.what;
    EXPECT_FALSE(r.lines.at("aclocal/libtool.m4").ok) << c.what;
    EXPECT_TRUE(r.lines.at("aclocal/ac_check_krb5.m4").ok) << c.what;
    EXPECT_EQ(fs::exists(t / "aclocal/libtool.m4"), c.left) << c.what;
    if (c.report) {
      EXPECT_TRUE(Reported(r, c.report)) << c.what;
    }
  }
  // Volumes asked for by number: the set's names, in order.
  TempDir t;
  std::vector<std::string> asked;
  Extract(Fixture("archive/ace/multivolume.ace"), t.path(), [&](TUnACE& z) {
    z.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.push_back(fs::path(name).filename().string());
      cancel = !exists;
    };
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"multivolume.c00", "multivolume.c01"}));
  // Opened at its second volume: the next one is the third, each entry comes once, and none
  // passes (the set is solid: they build on the first volume's entries).
  TempDir later;
  asked.clear();
  std::size_t ends = 0;
  const Outcome r = Extract(Fixture("archive/ace/multivolume.c00"), later.path(), [&](TUnACE& z) {
    z.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.push_back(fs::path(name).filename().string());
      cancel = !exists;
    };
    auto end = z.OnEnd;
    z.OnEnd = [&ends, end](TRegisterQuarn& q, const std::string& f, bool pass) {
      ++ends;
      end(q, f, pass);
    };
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"multivolume.c01"}));
  EXPECT_EQ(ends, r.lines.size());
  ASSERT_FALSE(r.lines.empty());
  for (const auto& [entry, line] : r.lines) EXPECT_FALSE(line.ok) << entry;
}

TEST(UnACE, EncipheredEntryWritesNothing) {
  TempDir t;
  const Outcome r = Extract(Fixture("archive/ace/passwd.ace"), t.path(), [](TUnACE& z) { z.Password = "1234"; });
  ASSERT_TRUE(r.lines.count("passwd.m4"));
  EXPECT_FALSE(r.lines.at("passwd.m4").ok);
  EXPECT_TRUE(Reported(r, msg::PasswordProtected));
  EXPECT_TRUE(Tree(t.path()).empty());
}

// What stands at `path`, to tell whether anything wrote there: nothing, or its device, inode, size
// and times.
std::string Stamp(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return "nothing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

TEST(UnACE, ClimbingNamesStayInsideTheTarget) {
  // "../../../../../../../tmp/unace-dir-traversal" and "/tmp/unace-dir-traversal". A file of that
  // name may stand in the shared /tmp (another tool's extraction of these archives leaves one):
  // what is there must stay as it was.
  constexpr char kOutside[] = "/tmp/unace-dir-traversal";
  for (const char* name : {"dirtraversal1.ace", "dirtraversal2.ace"}) {
    TempDir t;
    const fs::path target = t / "target";
    fs::create_directories(target);
    const std::string before = Stamp(kOutside);
    const Outcome r = Extract(Fixture(std::string("archive/ace/") + name), target);
    EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"target/", "target/tmp/", "target/tmp/unace-dir-traversal"}))
        << name;
    EXPECT_EQ(Stamp(kOutside), before) << name;
    EXPECT_TRUE(r.errors.empty()) << name;
  }
}

TEST(UnACE, DamagedHeadersAreReportedAndNothingIsWritten) {
  TempDir t;
  const std::string good = ReadFile(Fixture("archive/ace/onefile.ace"));
  std::string flipped_header = good;
  flipped_header[60] ^= 0x01;  // inside the file header: its CRC no longer matches
  WriteFile(t / "flipped.ace", flipped_header);
  WriteFile(t / "cut.ace", good.substr(0, 70));  // the file header cut
  struct Case {
    fs::path archive;
    int report;
  } cases[] = {
      {Fixture("archive/ace/out_of_bounds.ace"), msg::ErrorReadingFile},  // data past the end
      {t / "flipped.ace", msg::BadFileHeader},
      {t / "cut.ace", msg::ErrorReadingFile},
  };
  for (const auto& c : cases) {
    TempDir out;
    const Outcome r = Extract(c.archive, out.path());
    EXPECT_TRUE(Reported(r, c.report)) << c.archive;
    EXPECT_TRUE(Tree(out.path()).empty()) << c.archive;
    for (const auto& [entry, line] : r.lines) EXPECT_FALSE(line.ok) << c.archive << ": " << entry;
  }
}

TEST(UnACE, DamagedDataFailAndNeverReplaceAFile) {
  TempDir t;
  std::string data = ReadFile(Fixture("archive/ace/onefile.ace"));
  data[data.size() / 2] ^= 0x20;
  WriteFile(t / "bad.ace", data);
  fs::create_directories(t / "out");
  WriteFile(t / "out/CHANGES.LOG", "mine");
  const Outcome r = Extract(t / "bad.ace", t / "out", [](TUnACE& z) { z.OverwriteMode = omOverwrite; });
  ASSERT_TRUE(r.lines.count("CHANGES.LOG"));
  EXPECT_FALSE(r.lines.at("CHANGES.LOG").ok);
  EXPECT_EQ(ReadFile(t / "out/CHANGES.LOG"), "mine");
  EXPECT_EQ(Tree(t / "out"), (std::set<std::string>{"CHANGES.LOG"}));
  // The library's report of the damage reaches the caller.
  EXPECT_TRUE(Reported(r, msg::BadBlock) || Reported(r, msg::CrcCheckFailed));
}

TEST(UnACE, DamageInASolidArchiveNeverPassesALaterEntry) {
  // A flipped byte in the first file's data: it fails, and every entry reported as passing still
  // matches its sum (the later ones build on the damaged window).
  TempDir t;
  std::string data = ReadFile(Fixture("archive/ace/zdir.ace"));
  const std::size_t name = data.find("zman\\man1\\chattr.1");
  ASSERT_NE(name, std::string::npos);
  data[name + 40] ^= 0x10;  // inside its packed data
  WriteFile(t / "bad.ace", data);
  fs::create_directories(t / "out");
  const Outcome r = Extract(t / "bad.ace", t / "out");
  ASSERT_TRUE(r.lines.count("zman/man1/chattr.1"));
  EXPECT_FALSE(r.lines.at("zman/man1/chattr.1").ok);
  const std::string sums = ReadFile(Fixture("archive/ace/zdir.ace.md5"));
  for (const auto& [entry, line] : r.lines) {
    if (!line.ok || fs::is_directory(t / "out" / entry)) continue;
    const std::size_t at = sums.find("  " + entry + "\n");
    ASSERT_NE(at, std::string::npos) << entry;
    WriteFile(t / "one.md5", sums.substr(at - 32, 32 + 2 + entry.size()) + "\n");
    EXPECT_EQ(RunTool({"md5sum", "-c", "--quiet", (t / "one.md5").string()}, t / "out").exit_code, 0) << entry;
  }
}

TEST(UnACE, Ace2ArchiveWithTheX86ModeAndAnUndecodedSoundMode) {
  // dir2.ace (ACE 2.0, solid): an executable whose first 4 KB are in the x86 mode, and a WAV
  // file in the sound mode, which we do not decode: that entry fails as unsupported and leaves
  // nothing; every other file matches its sum.
  TempDir t;
  const Outcome r = Extract(Fixture("archive/ace/dir2.ace"), t.path());
  ASSERT_TRUE(r.lines.count("dir2/lessecho"));
  EXPECT_TRUE(r.lines.at("dir2/lessecho").ok);
  ASSERT_TRUE(r.lines.count("dir2/notification.wav"));
  EXPECT_FALSE(r.lines.at("dir2/notification.wav").ok);
  EXPECT_TRUE(Reported(r, msg::UnsupportedCompressionMethod));
  EXPECT_FALSE(fs::exists(t / "dir2/notification.wav"));
  for (const auto& [entry, line] : r.lines)
    if (entry != "dir2/notification.wav") {
      EXPECT_TRUE(line.ok) << entry;
    }
  std::string sums = ReadFile(Fixture("archive/ace/dir2.ace.md5"));
  const std::size_t at = sums.find("  dir2/notification.wav\n");
  ASSERT_NE(at, std::string::npos);
  sums.erase(at - 32, 32 + 24);
  WriteFile(t / "rest.md5", sums);
  const auto c = RunTool({"md5sum", "-c", "--quiet", "rest.md5"}, t.path());
  EXPECT_EQ(c.exit_code, 0) << c.output;
}

// The packed data and sizes of the first file entry of a committed archive.
struct RawEntry {
  std::string packed;
  std::uint8_t type = 0;
  std::uint16_t param = 0;
  std::uint32_t unpacked = 0, crc = 0;
};
RawEntry FirstEntry(const std::string& archive) {
  const std::string d = ReadFile(Fixture("archive/ace/" + archive));
  auto u16 = [&](std::size_t p) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(d[p]) | static_cast<std::uint8_t>(d[p + 1]) << 8); };
  auto u32 = [&](std::size_t p) { return u16(p) | u16(p + 2) << 16; };
  std::size_t p = 4 + u16(2);
  RawEntry e;
  const std::size_t h = p + 4;
  e.type = static_cast<std::uint8_t>(d[h + 23]);
  e.param = static_cast<std::uint16_t>(u16(h + 25));
  e.unpacked = u32(h + 7);
  e.crc = u32(h + 19);
  e.packed = d.substr(h + u16(p + 2), u32(h + 3));
  return e;
}

// One entry's packed bytes through `dec`, the decoded ones appended to `out`.
ace::AceResult DecodeWith(ace::AceDecoder& dec, const std::string& packed, std::uint8_t type, std::uint16_t param,
                          std::int64_t want, bool solid, std::string& out) {
  std::size_t at = 0;
  return dec.Decode(
      [&](std::uint8_t* buf, std::size_t n) {
        n = std::min(n, packed.size() - at);
        std::memcpy(buf, packed.data() + at, n);
        at += n;
        return n;
      },
      [&](const std::uint8_t* buf, std::size_t n) {
        out.append(reinterpret_cast<const char*>(buf), n);
        return true;
      },
      type, param, want, solid);
}

ace::AceResult DecodeBytes(const std::string& packed, const RawEntry& e, std::int64_t want, std::string& out) {
  ace::AceDecoder dec;
  return DecodeWith(dec, packed, e.type, e.param, want, false, out);
}

TEST(AceDecoder, CutStreamsAreDamageAndNothingGoesPastTheSize) {
  const RawEntry e = FirstEntry("Patch.ace");
  ASSERT_EQ(e.type, 1);
  {
    std::string out;
    ASSERT_EQ(DecodeBytes(e.packed, e, e.unpacked, out), ace::AceResult::Ok);
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(out.data(), out.size(), crc);
    EXPECT_EQ(crc, e.crc);
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{40}, e.packed.size() / 2}) {
    std::string out;
    EXPECT_EQ(DecodeBytes(e.packed.substr(0, cut), e, e.unpacked, out), ace::AceResult::Damaged) << cut;
    EXPECT_LT(out.size(), e.unpacked) << cut;
  }
  // A smaller declared size: exactly that many bytes, the first of the real ones.
  std::string whole, part;
  DecodeBytes(e.packed, e, e.unpacked, whole);
  EXPECT_EQ(DecodeBytes(e.packed, e, 1000, part), ace::AceResult::Ok);
  EXPECT_EQ(part, whole.substr(0, 1000));
  // Types the format does not have.
  std::string none;
  RawEntry odd = e;
  odd.type = 7;
  EXPECT_EQ(DecodeBytes(e.packed, odd, e.unpacked, none), ace::AceResult::Unsupported);
  EXPECT_TRUE(none.empty());
}

TEST(AceDecoder, StreamsOfOneValueAreDamageNotALoop) {
  // All-zero and all-one words: code tables of nothing, over-subscribed ones, distances before
  // the data. Each ends as damage, with no byte past the size.
  for (char fill : {'\0', '\xFF', '\x55'}) {
    RawEntry e;
    e.type = 1;
    e.param = 10;
    std::string out;
    const auto r = DecodeBytes(std::string(4096, fill), e, 100000, out);
    EXPECT_EQ(r, ace::AceResult::Damaged) << int(fill);
    EXPECT_LE(out.size(), 100000u);
  }
}


// Bits as the ACE decoder takes them: from the top of little-endian 32-bit words.
class AceBits {
 public:
  void Put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      word_ = word_ << 1 | (value >> i & 1);
      if (++count_ == 32) Flush();
    }
  }
  std::string Bytes() {
    if (count_ > 0) {
      word_ <<= 32 - count_;
      Flush();
    }
    return out_;
  }
  // A code of the one symbol `s`, as the format codes its widths: s + 1 widths (9 bits), the
  // smallest 0 (4 bits), the width steps 0 and 1 and the run code (4 bits: 2), their own code
  // (3 bits each: one bit for each step, no run code), then step 0 for every symbol before s and
  // step 1 for s (the step code gives step 1 the bit 0, step 0 the bit 1).
  void OneSymbolCode(unsigned s) {
    Put(s, 9);
    Put(0, 4);
    Put(2, 4);
    Put(1, 3);
    Put(1, 3);
    Put(0, 3);
    for (unsigned i = 0; i < s; ++i) Put(1, 1);
    Put(0, 1);
  }

 private:
  void Flush() {
    for (int k = 0; k < 4; ++k) out_ += static_cast<char>(word_ >> (8 * k) & 0xFF);
    word_ = 0;
    count_ = 0;
  }
  std::uint32_t word_ = 0;
  unsigned count_ = 0;
  std::string out_;
};

// A solid entry with a larger dictionary than the entry before grows the window; the grown window
// holds only the bytes the smaller one kept, and a distance past them is damage, not a copy of
// bytes never written.
TEST(AceDecoder, AGrownWindowHoldsOnlyWhatTheSmallerOneKept) {
  // 3,000 bytes "a" with a 1 KB dictionary: its literal code, a length code, the symbol count.
  AceBits first;
  first.OneSymbolCode('a');
  first.OneSymbolCode(0);
  first.Put(3000, 15);
  for (int i = 0; i < 3000; ++i) first.Put(0, 1);
  const std::string first_packed = first.Bytes();
  // Then, solid with 4 KB, one match of three bytes at a distance of `dist` + 1: its symbol
  // (260 + the distance's bit count), the distance's low bits, the length code's one symbol.
  struct Case {
    unsigned bits, low;
    ace::AceResult result;
  } cases[] = {
      {10, 999 - 512, ace::AceResult::Ok},      // inside the 1,024 bytes kept
      {11, 1999 - 1024, ace::AceResult::Damaged},  // among the 3,000 decoded but not kept
  };
  for (const Case& c : cases) {
    AceBits second;
    second.OneSymbolCode(260 + c.bits);
    second.OneSymbolCode(0);
    second.Put(1, 15);
    second.Put(0, 1);
    second.Put(c.low, c.bits - 1);
    second.Put(0, 1);
    const std::string second_packed = second.Bytes();
    ace::AceDecoder dec;
    std::string out;
    ASSERT_EQ(DecodeWith(dec, first_packed, 1, 0, 3000, false, out), ace::AceResult::Ok);
    ASSERT_EQ(out, std::string(3000, 'a'));
    out.clear();
    EXPECT_EQ(DecodeWith(dec, second_packed, 1, 2, 3, true, out), c.result) << c.bits;
    if (c.result == ace::AceResult::Ok) EXPECT_EQ(out, "aaa");
  }
}

// --- the ACE library on its own ---------------------------------------------------------------

// What the library's callbacks saw.
struct LibRun {
  std::map<std::string, std::string> blocks;  // per stored name, the bytes of its progress states
  std::map<std::string, bool> ends;           // per stored name, its CRC state
  std::vector<std::string> starts;
  std::set<std::string> folders;
  std::vector<std::uint32_t> volumes;         // numbers asked for
  std::vector<int> requests, errors;
  std::uint32_t start_answer = unacev2::ACE_ANSWER_OK;
  std::uint32_t overwrite_answer = unacev2::ACE_ANSWER_OK;
};
LibRun* g_lib = nullptr;

std::uint32_t LibInfo(unacev2::ACEInfoRecord*) { return unacev2::ACE_ANSWER_OK; }
std::uint32_t LibError(unacev2::ACEErrorRecord* r) {
  g_lib->errors.push_back(r->Code);
  return unacev2::ACE_ANSWER_CANCEL;
}
std::uint32_t LibRequest(unacev2::ACERequestRecord* r) {
  g_lib->requests.push_back(r->Code);
  if (r->Code == unacev2::ACE_REQUEST_VOLUME) {
    g_lib->volumes.push_back(r->VolumeNumber);
    return fs::exists(r->VolumeName) ? unacev2::ACE_ANSWER_OK : unacev2::ACE_ANSWER_NO;
  }
  if (r->Code == unacev2::ACE_REQUEST_OVERWRITE) return g_lib->overwrite_answer;
  return unacev2::ACE_ANSWER_CANCEL;
}
std::uint32_t LibState(unacev2::ACEStateRecord* r) {
  const std::string name = r->File ? r->File->SourceFileName : "";
  if (r->StructureType == unacev2::ACE_STATE_FILE) {
    g_lib->starts.push_back(name);
    if (r->File->Folder) g_lib->folders.insert(name);
    return g_lib->start_answer;
  }
  if (r->StructureType == unacev2::ACE_STATE_PROGRESS && r->BlockSize)
    g_lib->blocks[name].append(reinterpret_cast<const char*>(r->Block), r->BlockSize);
  if (r->StructureType == unacev2::ACE_STATE_CRC) g_lib->ends[name] = r->CRCOk;
  return unacev2::ACE_ANSWER_OK;
}

void InitLib(LibRun& run) {
  g_lib = &run;
  unacev2::ACEInitDllStruc init;
  init.InfoCallbackProc = LibInfo;
  init.ErrorCallbackProc = LibError;
  init.RequestCallbackProc = LibRequest;
  init.StateCallbackProc = LibState;
  ASSERT_EQ(unacev2::ACEInitDll(&init), unacev2::ACE_ERROR_NOERROR);
}

int LibExtract(const fs::path& archive, const fs::path& dir) {
  unacev2::ACEExtractStruc x;
  const std::string d = dir.string();
  x.DestinationDir = d.c_str();
  return unacev2::ACEExtract(archive.c_str(), &x);
}

std::string Slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

TEST(AceLibrary, TestModeHandsEveryDecodedByteThroughItsProgressState) {
  TempDir t;
  LibRun test, extract;
  InitLib(test);
  unacev2::ACETestStruc x;
  EXPECT_EQ(unacev2::ACETest(Fixture("archive/ace/zdir.ace").c_str(), &x), unacev2::ACE_ERROR_NOERROR);
  InitLib(extract);
  EXPECT_EQ(LibExtract(Fixture("archive/ace/zdir.ace"), t.path()), unacev2::ACE_ERROR_NOERROR);
  ExpectSums(t.path(), "zdir.ace");
  std::size_t files = 0;
  for (const auto& [name, ok] : test.ends) {
    EXPECT_TRUE(ok) << name;
    const fs::path written = t / Slashed(name);
    if (test.folders.count(name)) continue;  // folders are the caller's to make
    ++files;
    EXPECT_TRUE(test.blocks[name] == ReadFile(written)) << name;
  }
  EXPECT_GT(files, 10u);
}

TEST(AceLibrary, AnExistingOutputIsAskedAboutAndKeptWhenDeclined) {
  TempDir t, fresh;
  {
    LibRun run;
    InitLib(run);
    LibExtract(Fixture("archive/ace/onefile.ace"), fresh.path());
  }
  WriteFile(t / "CHANGES.LOG", "mine");
  LibRun declined;
  declined.overwrite_answer = unacev2::ACE_ANSWER_NO;
  InitLib(declined);
  LibExtract(Fixture("archive/ace/onefile.ace"), t.path());
  EXPECT_EQ(declined.requests, (std::vector<int>{unacev2::ACE_REQUEST_OVERWRITE}));
  EXPECT_EQ(ReadFile(t / "CHANGES.LOG"), "mine");
  EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"CHANGES.LOG"}));
  EXPECT_TRUE(declined.ends.empty());
  LibRun replaced;
  InitLib(replaced);
  LibExtract(Fixture("archive/ace/onefile.ace"), t.path());
  EXPECT_TRUE(ReadFile(t / "CHANGES.LOG") == ReadFile(fresh / "CHANGES.LOG"));
  EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"CHANGES.LOG"}));
}

TEST(AceLibrary, EachVolumeIsRequestedOnceAndASkippedFileIsNotWritten) {
  LibRun run;
  InitLib(run);
  unacev2::ACETestStruc x;
  EXPECT_EQ(unacev2::ACETest(Fixture("archive/ace/multivolume.ace").c_str(), &x), unacev2::ACE_ERROR_NOERROR);
  EXPECT_EQ(run.volumes, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_FALSE(run.ends.empty());
  for (const auto& [name, ok] : run.ends) EXPECT_TRUE(ok) << name;
  // Every file declined at its start: nothing written, no progress or end states.
  TempDir t;
  LibRun skipped;
  skipped.start_answer = unacev2::ACE_ANSWER_NO;
  InitLib(skipped);
  LibExtract(Fixture("archive/ace/zdir.ace"), t.path());
  EXPECT_FALSE(skipped.starts.empty());
  EXPECT_TRUE(skipped.blocks.empty());
  EXPECT_TRUE(skipped.ends.empty());
  EXPECT_TRUE(Tree(t.path()).empty());
}

TEST(AceLibrary, AFifoUnderAVolumeNameIsNoVolume) {
  // Reading a FIFO would wait for a writer for ever: the set breaks there instead.
  TempDir t;
  fs::copy_file(Fixture("archive/ace/multivolume.ace"), t / "multivolume.ace");
  ASSERT_EQ(::mkfifo((t / "multivolume.c00").c_str(), 0600), 0);
  LibRun run;
  InitLib(run);
  unacev2::ACETestStruc x;
  EXPECT_NE(unacev2::ACETest((t / "multivolume.ace").c_str(), &x), unacev2::ACE_ERROR_NOERROR);
  EXPECT_EQ(run.volumes, (std::vector<std::uint32_t>{1}));
}

TEST(AceLibrary, ReadsTheMainHeaderAndListsWithoutDecoding) {
  LibRun run;
  InitLib(run);
  unacev2::ACEReadArchiveDataStruc a;
  ASSERT_EQ(unacev2::ACEReadArchiveData(Fixture("archive/ace/multivolume.c00").c_str(), &a), 0);
  EXPECT_EQ(a.Archive.VolumeNumber, 1u);
  EXPECT_TRUE(a.Archive.Flags & unacev2::ACE_ARC_MULTIVOLUME);
  EXPECT_TRUE(a.Archive.Flags & unacev2::ACE_ARC_SOLID);
  EXPECT_EQ(unacev2::ACEReadArchiveData((Fixture("archive/ace/zdir.ace.md5")).c_str(), &a), unacev2::ACE_ERROR_HEADER);
  unacev2::ACEListStruc list;
  list.Files.FileList = "*.8\r";
  EXPECT_EQ(unacev2::ACEList(Fixture("archive/ace/zdir.ace").c_str(), &list), 0);
  ASSERT_FALSE(run.starts.empty());
  for (const auto& name : run.starts) EXPECT_EQ(name.substr(name.size() - 2), ".8") << name;
  EXPECT_TRUE(run.blocks.empty());
  EXPECT_TRUE(run.ends.empty());
}

// --- TUnACE over the library -------------------------------------------------------------------

// Binds a library for one test and the linked one again afterwards.
struct BoundLibrary {
  explicit BoundLibrary(const AceLibrary& lib) { BindAceLibrary(lib); }
  ~BoundLibrary() { BindAceLibrary(LinkedAceLibrary()); }
};

TEST(UnACE, AMissingOrFailingLibraryIsReported) {
  AceLibrary failing = LinkedAceLibrary();
  failing.InitDll = [](unacev2::ACEInitDllStruc*) { return unacev2::ACE_ERROR_NOTINIT; };
  AceLibrary partial = LinkedAceLibrary();
  partial.List = nullptr;
  for (const AceLibrary& lib : {AceLibrary{}, partial, failing}) {
    BoundLibrary bound(lib);
    TempDir t;
    const Outcome r = Extract(Fixture("archive/ace/onefile.ace"), t.path());
    EXPECT_TRUE(Reported(r, msg::ErrorLoadingAceLib));
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(Tree(t.path()).empty());
  }
}

// The records the extractor hands to the library.
struct Handed {
  std::string list, excludes;
  int exclude_path = 99;
  bool extract = false, test = false;
} g_handed;

TEST(UnACE, TheLibraryGetsTheMasksAndTheStoredFolderChoice) {
  AceLibrary spy = LinkedAceLibrary();
  spy.Extract = [](const char*, unacev2::ACEExtractStruc* x) {
    g_handed.extract = true;
    g_handed.list = x->Files.FileList;
    g_handed.excludes = x->Files.ExcludeList;
    g_handed.exclude_path = x->ExcludePath;
    return 0;
  };
  spy.Test = [](const char*, unacev2::ACETestStruc* x) {
    g_handed.test = true;
    g_handed.list = x->Files.FileList;
    return 0;
  };
  BoundLibrary bound(spy);
  struct Case {
    std::vector<std::string> spec;
    bool stored_dirs, to_disk;
    std::string list;
    int exclude_path;
  } cases[] = {
      {{}, true, true, "*", 0},
      {{"a.txt", "*.log"}, false, true, "a.txt\r*.log\r", -1},
      {{}, true, false, "*", 99},
  };
  for (const auto& c : cases) {
    g_handed = {};
    TempDir t;
    Extract(Fixture("archive/ace/onefile.ace"), c.to_disk ? t.path() : fs::path(), [&](TUnACE& z) {
      z.FileSpec = c.spec;
      z.ExcludeSpec = {"*.bak"};
      z.UseStoredDirs = c.stored_dirs;
    });
    EXPECT_EQ(g_handed.list, c.list);
    EXPECT_EQ(g_handed.extract, c.to_disk);
    EXPECT_EQ(g_handed.test, !c.to_disk);
    EXPECT_EQ(g_handed.exclude_path, c.exclude_path);
    if (c.to_disk) {
      EXPECT_EQ(g_handed.excludes, "*.bak\r");
    }
  }
}

TEST(UnACE, AnEmptyFileSpecExtractsEveryFile) {
  TempDir t;
  const Outcome r = Extract(Fixture("archive/ace/zdir.ace"), t.path(), [](TUnACE& z) { z.FileSpec.clear(); });
  EXPECT_FALSE(r.lines.empty());
  ExpectSums(t.path(), "zdir.ace");
}

// Whether the library's output stood at its own name when each file ended.
std::map<std::string, bool> g_at_library_name;
unacev2::ACEStateCallback g_state = nullptr;
std::uint32_t WatchState(unacev2::ACEStateRecord* r) {
  if (r->StructureType == unacev2::ACE_STATE_CRC && r->File && r->File->OutputName[0])
    g_at_library_name[Slashed(r->File->SourceFileName)] = fs::exists(r->File->OutputName);
  return g_state(r);
}

TEST(UnACE, ARenamedEntryIsWrittenUnderItsStoredNameThenMoved) {
  AceLibrary watch = LinkedAceLibrary();
  watch.InitDll = [](unacev2::ACEInitDllStruc* d) {
    g_state = d->StateCallbackProc;
    d->StateCallbackProc = WatchState;
    return unacev2::ACEInitDll(d);
  };
  BoundLibrary bound(watch);
  TempDir fresh;
  Extract(Fixture("archive/ace/zdir.ace"), fresh.path());
  const std::string want = ReadFile(fresh / "zman/man8/e2label.8");
  struct Case {
    const char* what;
    bool file_at_stored_name;
    const char* renamed;
  } cases[] = {{"the stored name's folder is new", false, "flat.8"},
               {"a file stands at the stored name", true, "flat.8"},
               {"into a new folder", false, "new/flat.8"}};
  for (const auto& c : cases) {
    TempDir t;
    WriteFile(t / "zman/keep.txt", "kept");
    if (c.file_at_stored_name) WriteFile(t / "zman/man8/e2label.8", "mine");
    g_at_library_name.clear();
    const Outcome r = Extract(Fixture("archive/ace/zdir.ace"), t.path(), [&](TUnACE& z) {
      z.FileSpec = {"*e2label.8"};
      z.CreateStoredDirs = false;
      z.OnBegin = [](TRegisterQuarn&, const std::string&, std::int32_t, bool&) {};
      z.OnRenameFile = [&](TRegisterQuarn&, const std::string&, std::string& renamed) {
        renamed = (t / c.renamed).string();
      };
    });
    ASSERT_EQ(r.lines.size(), 1u) << c.what;
    EXPECT_TRUE(r.lines.begin()->second.ok) << c.what;
    EXPECT_TRUE(g_at_library_name["zman/man8/e2label.8"]) << c.what;
    EXPECT_TRUE(ReadFile(t / c.renamed) == want) << c.what;
    EXPECT_EQ(ReadFile(t / "zman/keep.txt"), "kept") << c.what;
    if (c.file_at_stored_name) {
      EXPECT_EQ(ReadFile(t / "zman/man8/e2label.8"), "mine") << c.what;
      EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"flat.8", "zman/", "zman/keep.txt", "zman/man8/",
                                                       "zman/man8/e2label.8"}));
    } else if (fs::path(c.renamed).has_parent_path()) {
      EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"new/", "new/flat.8", "zman/", "zman/keep.txt"}));
    } else {
      // The folder made for the library's name goes again; the one that was there stays.
      EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"flat.8", "zman/", "zman/keep.txt"}));
    }
  }
}

TEST(UnACE, OverwriteModeSkipKeepsAnExistingFileAsItWas) {
  TempDir t;
  WriteFile(t / "CHANGES.LOG", std::string("mine\0\xFF", 6));
  const Outcome r = Extract(Fixture("archive/ace/onefile.ace"), t.path(), [](TUnACE& z) { z.OverwriteMode = omSkip; });
  EXPECT_EQ(ReadFile(t / "CHANGES.LOG"), std::string("mine\0\xFF", 6));
  EXPECT_EQ(Tree(t.path()), (std::set<std::string>{"CHANGES.LOG"}));
  EXPECT_TRUE(r.errors.empty());
}

// A library of its own that drives the callbacks as a run over two files would: an enciphered
// one that asks for its password, and a plain one.
struct FakeRun {
  std::uint32_t password_answer = 99;
  std::string password;
} g_fake;
unacev2::ACEInitDllStruc g_fake_init;

int FakeTest(const char*, unacev2::ACETestStruc*) {
  using namespace unacev2;
  ACEFileData secret, plain;
  std::strcpy(secret.SourceFileName, "secret.txt");
  secret.HeaderFlags = ACE_FILE_ENCIPHERED;
  std::strcpy(plain.SourceFileName, "plain.txt");
  const std::string text = "hello";
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(text.data(), text.size(), crc);
  plain.CRC32 = crc;
  plain.Size = text.size();
  auto state = [](int type, const ACEFileData* f, bool ok, const std::string* block = nullptr) {
    ACEStateRecord r;
    r.StructureType = type;
    r.Code = type == ACE_STATE_FILE ? ACE_STATE_FILE_START : 0;
    r.Operation = ACE_OP_TEST;
    r.File = f;
    r.CRCOk = ok;
    if (block) {
      r.Block = reinterpret_cast<const std::uint8_t*>(block->data());
      r.BlockSize = block->size();
    }
    return g_fake_init.StateCallbackProc(&r);
  };
  if (state(ACE_STATE_FILE, &secret, false) == ACE_ANSWER_OK) {
    char buf[kNameChars] = {};
    ACERequestRecord q;
    q.StructureType = ACE_STRUCT_FILE;
    q.Code = ACE_REQUEST_PASSWORD;
    q.File = &secret;
    q.Password = buf;
    q.PasswordSize = sizeof buf;
    g_fake.password_answer = g_fake_init.RequestCallbackProc(&q);
    g_fake.password = buf;
    state(ACE_STATE_CRC, &secret, g_fake.password_answer == ACE_ANSWER_OK && g_fake.password == "1234");
  }
  if (state(ACE_STATE_FILE, &plain, false) == ACE_ANSWER_OK) {
    state(ACE_STATE_PROGRESS, &plain, false, &text);
    state(ACE_STATE_CRC, &plain, true);
  }
  return 0;
}

TEST(UnACE, PasswordRequests) {
  AceLibrary fake = LinkedAceLibrary();
  fake.InitDll = [](unacev2::ACEInitDllStruc* d) {
    g_fake_init = *d;
    return 0;
  };
  fake.Test = FakeTest;
  BoundLibrary bound(fake);
  struct Case {
    const char* what;
    std::function<void(TUnACE&)> setup;
    std::uint32_t answer;
    const char* password;
    int report;
    bool secret_ok;
  } cases[] = {
      {"no handler", [](TUnACE& z) { z.OnGetPassword = nullptr; }, unacev2::ACE_ANSWER_CANCEL, "",
       msg::RequiredEventNotAssigned, false},
      {"given",
       [](TUnACE& z) {
         z.OnGetPassword = [](TRegisterQuarn&, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool&) { pw = "1234"; };
       },
       unacev2::ACE_ANSWER_OK, "1234", 0, true},
      {"refused",
       [](TUnACE& z) {
         z.OnGetPassword = [](TRegisterQuarn&, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool& again) { again = false; };
       },
       unacev2::ACE_ANSWER_CANCEL, "", msg::InvalidPassword, false},
      {"empty every time",
       [](TUnACE& z) {
         z.OnGetPassword = [](TRegisterQuarn&, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool&) { pw.clear(); };
       },
       unacev2::ACE_ANSWER_CANCEL, "", msg::PasswordFailed, false},
  };
  for (const auto& c : cases) {
    g_fake = {};
    const Outcome r = Extract(Fixture("archive/ace/onefile.ace"), {}, c.setup);
    EXPECT_EQ(g_fake.password_answer, c.answer) << c.what;
    EXPECT_EQ(g_fake.password, c.password) << c.what;
    if (c.report) {
      EXPECT_TRUE(Reported(r, c.report)) << c.what;
    }
    ASSERT_TRUE(r.lines.count("secret.txt")) << c.what;
    EXPECT_EQ(r.lines.at("secret.txt").ok, c.secret_ok) << c.what;
    // The run goes on.
    ASSERT_TRUE(r.lines.count("plain.txt")) << c.what;
    EXPECT_TRUE(r.lines.at("plain.txt").ok) << c.what;
  }
}

TEST(UnACE, AMemoryTargetHoldsWhatTheFilesHold) {
  TempDir t;
  Extract(Fixture("archive/ace/zdir.ace"), t.path());
  TUnACE z;
  z.SetArchiveFile(Fixture("archive/ace/zdir.ace").string());
  z.FileSpec = {"*"};
  TDecompMemoryStream mem;
  const std::int32_t n = z.ExtractToMemoryStream(&mem);
  ASSERT_GT(mem.Count(), 10u);
  std::size_t files = 0;
  for (std::size_t i = 0; i < mem.Count(); ++i) {
    const fs::path file = t / Slashed(mem.GetFileName(i));
    if (fs::is_directory(file)) continue;
    ++files;
    std::string bytes(static_cast<std::size_t>(mem.GetFileSize(i)), '\0');
    mem.SetPosition(mem.GetFileOffset(i));
    mem.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_TRUE(bytes == ReadFile(file)) << mem.GetFileName(i);
  }
  EXPECT_GT(files, 10u);
  EXPECT_GE(static_cast<std::size_t>(n), mem.Count());  // folders count as entries, hold no bytes
}

// A committed archive with its first file header changed by `edit` (offsets from the header's
// type byte; the size stays), its header CRC made good again.
std::string WithFirstHeader(const std::string& archive, const std::function<void(std::string&)>& edit) {
  std::string d = ReadFile(Fixture("archive/ace/" + archive));
  auto u16 = [&](std::size_t p) { return static_cast<std::size_t>(static_cast<std::uint8_t>(d[p]) | static_cast<std::uint8_t>(d[p + 1]) << 8); };
  const std::size_t p = 4 + u16(2);
  const std::size_t size = u16(p + 2);
  std::string head = d.substr(p + 4, size);
  edit(head);
  std::uint32_t crc = CRC_MASK;
  Crc32_buf(head.data(), head.size(), crc);
  d[p] = static_cast<char>(crc & 0xFF);
  d[p + 1] = static_cast<char>(crc >> 8 & 0xFF);
  d.replace(p + 4, size, head);
  return d;
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

TEST(UnACE, AMemoryTargetGrowsAsBytesArriveNotFromTheDeclaredSize) {
  // A stored entry that says it holds almost 4 GiB and holds a few bytes.
  TempDir t;
  WriteFile(t / "huge.ace", WithFirstHeader("dirtraversal1.ace", [](std::string& h) { Put32(h, 7, 0xFFFFFFF0u); }));
  TUnACE z;
  z.SetArchiveFile((t / "huge.ace").string());
  z.FileSpec = {"*"};
  bool passed = true;
  z.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) { passed = pass; };
  TDecompMemoryStream mem;
  z.ExtractToMemoryStream(&mem);
  EXPECT_FALSE(passed);
  EXPECT_EQ(mem.Count(), 0u);
  EXPECT_LT(mem.Capacity(), 1 << 20);
}

TEST(UnACE, UnixModesDecideFoldersAndKeepOnlyPermissionBits) {
  // dirtraversal1.ace comes from a Unix host: its attributes are a mode.
  struct Case {
    std::uint32_t mode;
    bool folder;
    unsigned perms;
  } cases[] = {
      {0100664, false, 0664},  // group-writable: bit 0x10 set, still a file
      {0104775, false, 0775},  // setuid dropped
      {0040755, true, 0},
  };
  for (const auto& c : cases) {
    TempDir t;
    WriteFile(t / "m.ace", WithFirstHeader("dirtraversal1.ace", [&](std::string& h) { Put32(h, 15, c.mode); }));
    const Outcome r = Extract(t / "m.ace", t / "out");
    const fs::path out = t / "out/tmp/unace-dir-traversal";
    ASSERT_EQ(r.lines.size(), 1u) << std::oct << c.mode;
    EXPECT_TRUE(r.lines.begin()->second.ok) << std::oct << c.mode;
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(out)) << std::oct << c.mode;
    } else {
      ASSERT_TRUE(fs::is_regular_file(out)) << std::oct << c.mode;
      EXPECT_EQ(static_cast<unsigned>(fs::status(out).permissions()), c.perms) << std::oct << c.mode;
    }
  }
}

TEST(UnACE, ANameLongerThanItsHeaderIsDamage) {
  TempDir t;
  WriteFile(t / "long.ace", WithFirstHeader("onefile.ace", [](std::string& h) {
    h[29] = '\xFF';
    h[30] = '\xFF';
  }));
  const Outcome r = Extract(t / "long.ace", t / "out");
  EXPECT_TRUE(Reported(r, msg::BadFileHeader));
  EXPECT_TRUE(r.lines.empty());
  EXPECT_FALSE(fs::exists(t / "out") && !Tree(t / "out").empty());
}

TEST(UnACE, ACancelLeavesNothingOfTheFileBeingWritten) {
  TempDir t;
  std::string cancelled;
  const Outcome r = Extract(Fixture("archive/ace/Patch.ace"), t.path(), [&](TUnACE& z) {
    z.OnBegin = [&](TRegisterQuarn&, const std::string& name, std::int32_t, bool&) { cancelled = name; };
    z.OnProgress = [&](TRegisterQuarn&, std::uint8_t, std::uint8_t) {
      if (!cancelled.empty()) z.SetCancel(true);
    };
  });
  ASSERT_FALSE(cancelled.empty());
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_FALSE(r.lines.begin()->second.ok);
  EXPECT_TRUE(Tree(t.path()).empty());
}

TEST(UnACE, AnArchiveBehindALargeProgramIsReadWhereItStarts) {
  // Farther in than the library looks by itself: the extractor tells it where the archive starts.
  TempDir t;
  std::string stub = "MZ" + std::string(200 * 1024, '\0');
  WriteFile(t / "sfx.exe", stub + ReadFile(Fixture("archive/ace/onefile.ace")));
  const Outcome r = Extract(t / "sfx.exe", t / "out");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines.begin()->second.ok);
  ExpectSums(t / "out", "onefile.ace");
}

}  // namespace
}  // namespace kavelin::archive

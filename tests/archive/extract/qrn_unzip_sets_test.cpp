// TUnZip and the catalogue on ZIP sets split by zip -s: multi-volume sets whose volumes stand
// beside the archive, and sets spanned over removable disks, played through the fake drive layer:
// "inserting" a disk puts its bytes under the one name all disks share and changes the drive's
// label to that disk's "PKBACK# nnn".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_quarn.h"
#include "archive/extract/qrn_unzip.h"
// (before the fake host, whose namespace archive::test would hide kavelin::test there)
#include "tests/archive/extract/extract_test_files.h"
#include "tests/archive/engine/fake_host.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using testing_files::ExpectSameTree;
using testing_files::Sh;
using testing_files::Source;
using testing_files::TempDir;
using kavelin::test::ReadFile;
using kavelin::test::WriteFile;

// `count` small text files in 30 folders: a directory of that many records spans several 64 KB
// volumes.
void MakeManyFiles(const std::string& dir, int count) {
  std::mt19937 rng(5);
  for (int i = 0; i < count; ++i) {
    const std::string folder = dir + "/d" + std::to_string(i % 30);
    fs::create_directories(folder);
    std::string text;
    for (int k = 1 + static_cast<int>(rng() % 40); k > 0; --k) text += "file " + std::to_string(i) + " ";
    WriteFile(folder + "/f" + std::to_string(i) + ".txt", text);
  }
}

// A few files whose data cross 64 KB volumes: random bytes (stored as they are), text, a small one.
void MakeLargeFiles(const std::string& dir) {
  fs::create_directories(dir + "/sub");
  std::mt19937 rng(11);
  std::string rnd(150000, '\0');
  for (auto& c : rnd) c = static_cast<char>(rng());
  WriteFile(dir + "/random.bin", rnd);
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "line " + std::to_string(i) + " of a text spread over volumes\n";
  WriteFile(dir + "/sub/text.txt", text);
  WriteFile(dir + "/small.txt", "small\n");
}

// What the ending record at the end of a set's last volume says (no archive comment).
struct EndRecord {
  int this_disk = 0, directory_disk = 0;
  std::uint32_t directory_offset = 0;
  int entries = 0;
};
EndRecord ReadEnd(const std::string& last_volume) {
  const std::string z = ReadFile(last_volume);
  EndRecord e;
  if (z.size() < 22) return e;
  const auto* p = reinterpret_cast<const std::uint8_t*>(z.data() + z.size() - 22);
  e.this_disk = p[4] | p[5] << 8;
  e.directory_disk = p[6] | p[7] << 8;
  e.entries = p[10] | p[11] << 8;
  e.directory_offset =
      static_cast<std::uint32_t>(p[16] | p[17] << 8 | p[18] << 16) | static_cast<std::uint32_t>(p[19]) << 24;
  return e;
}

// The files of a set made as x.zip: x.z01, x.z02, ..., then x.zip.
std::vector<std::string> Volumes(const std::string& zip) {
  std::vector<std::string> v;
  const std::string base = zip.substr(0, zip.size() - 4);
  for (int n = 1;; ++n) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".z%02d", n);
    if (!fs::exists(base + ext)) break;
    v.push_back(base + ext);
  }
  v.push_back(zip);
  return v;
}

struct Line {
  bool ok = false;
  std::string message;
};

// One extraction and what came of it: the line of every entry, the reports made against the
// archive itself, and whether the run was stopped.
struct Outcome {
  std::map<std::string, Line> lines;
  std::vector<int> archive_reports;
  int extracted = 0;
  bool stopped = false;
};

// (An empty `dir`: every entry decoded and checked, nothing written.)
Outcome ExtractSet(TUnZip& z, const std::string& archive, const std::string& dir, const std::string& password = "") {
  Outcome r;
  z.SetArchiveFile(archive);
  z.SetExtractDir(dir);
  z.CreateStoredDirs = true;
  z.FileSpec = {"*"};
  z.Password = password;
  if (!z.OnNextVolume)
    z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  z.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    std::string name = z.StoredName();
    for (char& c : name)
      if (c == '\\') c = '/';
    r.lines[name] = {pass, z.EntryMessage()};
  };
  z.OnError = [&](TRegisterQuarn&, const std::string& file, const std::string&, const std::string&, int code) {
    if (file == archive && code != msg::UserCanceled) r.archive_reports.push_back(code);
  };
  r.extracted = dir.empty() ? z.ExtractToVerify() : z.Extract();
  r.stopped = z.GetCancel();
  return r;
}

bool AllOk(const Outcome& r) {
  for (const auto& [name, line] : r.lines)
    if (!line.ok) return false;
  return !r.lines.empty();
}

TEST(UnZipSets, ADirectoryThatSpansVolumesIsReadWhole) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeManyFiles(src, 3000);
  fs::create_directories(t.path() + "/set");
  ASSERT_EQ(Sh("cd " + src + " && zip -qr -s 64k " + t.path() + "/set/split.zip ."), 0);
  const EndRecord end = ReadEnd(t.path() + "/set/split.zip");
  ASSERT_LT(end.directory_disk, end.this_disk) << "the directory should begin on an earlier volume";
  {
    TUnZip z;
    const Outcome r = ExtractSet(z, t.path() + "/set/split.zip", t.path() + "/out");
    EXPECT_EQ(r.lines.size(), 3030u);  // 3000 files and their 30 folders
    EXPECT_TRUE(AllOk(r));
    EXPECT_EQ(r.extracted, 3030);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.archive_reports.empty());
    ExpectSameTree(t.path() + "/out", src, "zip -s 64k of 3000 files");
  }
  {
    // The catalogue lists every entry of the set as well.
    TQuarn q;
    q.FileSpec = {"*.*"};
    int rows = 0, errors = 0;
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++rows; };
    q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int) { ++errors; };
    q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
    q.SetArchiveFile(t.path() + "/set/split.zip");
    EXPECT_TRUE(q.Activate());
    EXPECT_EQ(rows, 3000);
    EXPECT_EQ(errors, 0);
  }

  // A set that cannot be read whole never looks whole: the run stops or reports the archive.
  const std::vector<std::string> volumes = Volumes(t.path() + "/set/split.zip");
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    bool stops;  // a volume missing stops the run; a damaged record is reported
  };
  const Case cases[] = {
      {"the volume where the directory begins is missing",
       [&](const std::string& dir) {
         fs::remove(dir + "/" + fs::path(volumes[end.directory_disk]).filename().string());
       },
       true},
      {"a data volume is missing", [&](const std::string& dir) { fs::remove(dir + "/split.z02"); }, true},
      {"a central header in the middle of the directory is damaged",
       [&](const std::string& dir) {
         // The signature of a central header in the volume after the one the directory begins on.
         const std::string name = dir + "/" + fs::path(volumes[end.directory_disk + 1]).filename().string();
         std::string v = ReadFile(name);
         const std::size_t at = v.find("PK\x01\x02", 5000);
         ASSERT_NE(at, std::string::npos);
         v[at + 2] = 9;
         WriteFile(name, v);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = t.path() + "/bad";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& v : volumes) fs::copy_file(v, dir + "/" + fs::path(v).filename().string());
    c.damage(dir);
    TUnZip z;
    const Outcome r = ExtractSet(z, dir + "/split.zip", "");
    EXPECT_FALSE(r.lines.size() == 3030u && AllOk(r));
    if (c.stops) {
      EXPECT_TRUE(r.stopped);
    } else {
      EXPECT_EQ(r.archive_reports, std::vector<int>{msg::BadFileHeader});
    }
  }

  // An ending record that counts no entries does not make a set empty: the directory it places
  // is read all the same, and reported (as unzip and 7z do) since its count is wrong; one where
  // no record stands is damaged.
  for (const bool on_first_volume : {false, true}) {
    SCOPED_TRACE(on_first_volume ? "no entries, the directory on the first volume" : "no entries");
    const std::string dir = t.path() + "/count" + std::to_string(on_first_volume);
    fs::create_directories(dir);
    for (const std::string& v : volumes) fs::copy_file(v, dir + "/" + fs::path(v).filename().string());
    std::string last = ReadFile(dir + "/split.zip");
    const std::size_t at = last.size() - 22;
    for (int i = 8; i < 12; ++i) last[at + i] = 0;  // the entries on this disk and in all
    if (on_first_volume) last[at + 6] = last[at + 7] = 0;
    WriteFile(dir + "/split.zip", last);
    TUnZip z;
    const Outcome r = ExtractSet(z, dir + "/split.zip", "");
    TQuarn q;
    q.FileSpec = {"*.*"};
    int rows = 0;
    std::vector<int> reports;
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++rows; };
    q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      reports.push_back(code);
    };
    q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
    q.SetArchiveFile(dir + "/split.zip");
    q.Activate();
    if (on_first_volume) {
      EXPECT_TRUE(r.lines.empty());
      EXPECT_EQ(r.archive_reports, std::vector<int>{msg::BadFileHeader});
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(reports, std::vector<int>{msg::BadFileHeader});
    } else {
      EXPECT_EQ(r.lines.size(), 3030u);
      EXPECT_TRUE(AllOk(r));
      EXPECT_EQ(r.archive_reports, std::vector<int>{msg::BadFileHeader});
      EXPECT_EQ(rows, 3000);
      EXPECT_EQ(reports, std::vector<int>{msg::BadFileHeader});
    }
  }
}

// A volume of a set opened where none of the others stands (no directory, local headers after
// the rest of an entry begun on the volume before) is read from its local headers, as a set's
// first volume alone is: every entry whole on it comes out, and the scan says that the
// archive's end is not known.
TEST(UnZipSets, AVolumeOpenedAloneIsReadFromItsLocalHeaders) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir t;
  const std::string src = t.path() + "/src";
  // Texts that deflate to 2 to 35 KB: most volumes begin inside an entry's data.
  fs::create_directories(src);
  for (int i = 1; i <= 30; ++i) {
    std::string text;
    for (int n = 1; n <= i * 500; ++n) text += std::to_string(n) + "\n";
    WriteFile(src + "/t" + std::to_string(i) + ".txt", text);
  }
  fs::create_directories(t.path() + "/set");
  ASSERT_EQ(Sh("cd " + src + " && zip -q -s 64k " + t.path() + "/set/split.zip *.txt"), 0);
  const std::vector<std::string> volumes = Volumes(t.path() + "/set/split.zip");
  ASSERT_GE(volumes.size(), 4u);
  int read_alone = 0;
  for (std::size_t v = 0; v + 1 < volumes.size(); ++v) {
    SCOPED_TRACE(volumes[v]);
    const std::string dir = t.path() + "/alone" + std::to_string(v);
    fs::create_directories(dir);
    const std::string volume = dir + "/" + fs::path(volumes[v]).filename().string();
    fs::copy_file(volumes[v], volume);
    TUnZip z;
    bool unknown_end = false;
    z.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
      unknown_end = true;
      cancel = false;
    };
    const Outcome r = ExtractSet(z, volume, dir + "/out");
    EXPECT_TRUE(unknown_end);
    int whole = 0;
    for (const auto& [name, line] : r.lines) {
      if (!line.ok) continue;
      ++whole;
      if (name.back() != '/') EXPECT_EQ(ReadFile(dir + "/out/" + name), ReadFile(src + "/" + name)) << name;
    }
    // The shape that matters: found by the byte search, behind the rest of an entry.
    if (v > 0 && whole > 0 && z.OffsetStart > 0) ++read_alone;
  }
  EXPECT_GT(read_alone, 0);
}

// A set chosen at an earlier volume while its last one (the directory) is elsewhere asks for that
// volume, as the set names it: given, the set is read whole from it, the other volumes asked for
// beside it, and the chosen volume is the archive again afterwards; refused, the chosen volume is
// read from its local headers.
TEST(UnZipSets, ASetWithoutItsLastVolumeAsksForIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("7z");
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeLargeFiles(src);
  fs::create_directories(t.path() + "/set");
  ASSERT_EQ(Sh("cd " + src + " && zip -qr -s 64k " + t.path() + "/set/split.zip ."), 0);
  ASSERT_EQ(Sh("mkdir " + t.path() + "/theirs && cd " + t.path() + "/theirs && 7z x -y ../set/split.zip >/dev/null"), 0);
  fs::create_directories(t.path() + "/elsewhere");
  fs::rename(t.path() + "/set/split.zip", t.path() + "/elsewhere/split.zip");
  const std::string chosen = t.path() + "/set/split.z01";
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "given" : "refused");
    TUnZip z;
    std::vector<std::string> asked;
    z.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      cancel = false;
      if (exists) return;
      asked.push_back(name);
      // The user finds the last volume in another folder, and the others where they are.
      const std::string file = fs::path(name).filename().string();
      cancel = file == "split.zip" && !given;
      name = t.path() + (file == "split.zip" ? "/elsewhere/" : "/set/") + file;
    };
    const std::string out = t.path() + (given ? "/given" : "/refused");
    const Outcome r = ExtractSet(z, chosen, out);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], t.path() + "/set/split.zip");
    EXPECT_EQ(z.GetArchiveFile(), chosen);
    EXPECT_FALSE(r.stopped);
    if (given) {
      EXPECT_TRUE(AllOk(r));
      ExpectSameTree(out, t.path() + "/theirs", "the set read from its last volume given");
    } else {
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_FALSE(r.lines.empty());
      for (const auto& [name, line] : r.lines)
        if (line.ok && name.back() != '/') EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(src + "/" + name)) << name;
    }
  }
}

// A text, then 260,000 random bytes: four 64 KB volumes and the last. The first volume holds the
// text whole and the start of the big file; the three after it begin inside the big file's data
// and hold no header at all. Opened at any of them while the last volume (the directory) is
// elsewhere, each is a volume of the set, and that volume is asked for: given, the set is listed
// and extracted whole (as 7z extracts it); refused, an entry whole on the volume comes out, one
// that goes on into the next volume is cut by the volume refused (reported so, nothing of it
// left), and a volume without a header gives no entry.
TEST(UnZipSets, EveryVolumeOfASetWithoutItsLastOneAsksForIt) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("7z");
  TempDir t;
  const std::string src = t.path() + "/src";
  fs::create_directories(src);
  std::string text;
  for (int i = 1; i <= 2000; ++i) text += std::to_string(i) + "\n";
  WriteFile(src + "/notes.txt", text);
  std::mt19937 rng(37);
  std::string big(260000, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  WriteFile(src + "/big.bin", big);
  fs::create_directories(t.path() + "/set");
  ASSERT_EQ(Sh("cd " + src + " && zip -q -s 64k " + t.path() + "/set/set.zip notes.txt big.bin"), 0);
  const std::vector<std::string> volumes = Volumes(t.path() + "/set/set.zip");
  ASSERT_EQ(volumes.size(), 5u);
  ASSERT_EQ(Sh("mkdir " + t.path() + "/theirs && cd " + t.path() + "/theirs && 7z x -y ../set/set.zip >/dev/null"), 0);
  fs::create_directories(t.path() + "/elsewhere");
  fs::rename(t.path() + "/set/set.zip", t.path() + "/elsewhere/set.zip");
  const std::string last = t.path() + "/set/set.zip";
  for (std::size_t v = 0; v + 1 < volumes.size(); ++v) {
    for (const bool given : {true, false}) {
      const std::string chosen = volumes[v];
      SCOPED_TRACE(fs::path(chosen).filename().string() + (given ? ", last volume given" : ", last volume refused"));
      std::vector<std::string> asked;
      auto ask = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
        cancel = false;
        if (exists) return;
        asked.push_back(name);
        // The user finds the last volume in another folder, and the others where they are.
        const std::string file = fs::path(name).filename().string();
        cancel = file == "set.zip" && !given;
        name = t.path() + (file == "set.zip" ? "/elsewhere/" : "/set/") + file;
      };
      TQuarn q;
      q.FileSpec = {"*.*"};
      std::vector<std::string> rows;
      q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { rows.push_back(q.FileName); };
      q.OnCorruptZipHeader = [](TRegisterQuarn&, THeaderTypeState, bool& cancel) { cancel = false; };
      q.OnNextVolume = ask;
      q.SetArchiveFile(chosen);
      q.Activate();
      EXPECT_EQ(asked, std::vector<std::string>{last}) << "listing";
      asked.clear();

      TUnZip z;
      z.OnNextVolume = ask;
      z.OnCorruptZipHeader = [](TRegisterQuarn&, THeaderTypeState, bool& cancel) { cancel = false; };
      const std::string out = t.path() + "/out" + std::to_string(v) + (given ? "given" : "refused");
      const Outcome r = ExtractSet(z, chosen, out);
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked[0], last) << "extraction";
      EXPECT_EQ(z.GetArchiveFile(), chosen);
      EXPECT_FALSE(r.stopped);
      if (given) {
        EXPECT_EQ(rows, (std::vector<std::string>{"notes.txt", "big.bin"}));
        EXPECT_EQ(r.lines.size(), 2u);
        EXPECT_TRUE(AllOk(r));
        ExpectSameTree(out, t.path() + "/theirs", "the set read from its last volume given");
        continue;
      }
      EXPECT_EQ(asked.size(), 1u);
      std::vector<std::string> left;
      if (fs::exists(out))
        for (const auto& f : fs::directory_iterator(out)) left.push_back(f.path().filename().string());
      if (v > 0) {
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(r.lines.empty());
        EXPECT_TRUE(left.empty());
        continue;
      }
      EXPECT_EQ(rows, (std::vector<std::string>{"notes.txt", "big.bin"}));
      ASSERT_EQ(r.lines.size(), 2u);
      EXPECT_TRUE(r.lines.at("notes.txt").ok);
      EXPECT_FALSE(r.lines.at("big.bin").ok);
      EXPECT_EQ(r.lines.at("big.bin").message, "Next volume in set");
      EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
      EXPECT_EQ(ReadFile(out + "/notes.txt"), text);
    }
  }
}

// zip --out -s copies each entry's data as it stands, so a split set may hold any method and any
// cipher, and an entry's data break off at any byte: its cipher header, its data, its code.
TEST(UnZipSets, EveryMethodAndCipherGoesOnInTheNextVolume) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("7z");
  KAVELIN_REQUIRE_TOOL("unzip");
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeLargeFiles(src);
  const std::string scripts = Source() + "/tests/archive/extract/";
  struct Case {
    const char* name;
    const char* make;  // run in the source tree; OUT is the archive
    const char* password;
    const char* oracle;  // "unzip", "7z", or "" (the entry's own checks decide)
  };
  const Case cases[] = {
      {"stored", "zip -qr -0 OUT .", "", "unzip"},
      {"deflated", "zip -qr -9 OUT .", "", "unzip"},
      {"Deflate64", "7z a -bd -tzip -mm=Deflate64 OUT .", "", "7z"},
      {"shrunk", "python3 SCRIPTSmake_shrunk_zip.py OUT", "", "unzip"},
      {"imploded", "python3 SCRIPTSmake_imploded_zip.py OUT", "", "unzip"},
      {"reduced", "python3 SCRIPTSmake_reduced_zip.py OUT", "", ""},
      {"ZipCrypto", "zip -qr -P secret OUT .", "secret", "unzip"},
      {"AES-256 deflated", "7z a -bd -tzip -mem=AES256 -psecret OUT .", "secret", "7z"},
      {"AES-128 stored", "7z a -bd -tzip -mx0 -mem=AES128 -psecret OUT .", "secret", "7z"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = t.path() + "/c" + std::to_string(n++);
    fs::create_directories(base + "/set");
    std::string make = c.make;
    for (std::size_t p; (p = make.find("SCRIPTS")) != std::string::npos;) make.replace(p, 7, scripts);
    for (std::size_t p; (p = make.find("OUT")) != std::string::npos;) make.replace(p, 3, base + "/whole.zip");
    ASSERT_EQ(Sh("cd " + src + " && " + make), 0);
    ASSERT_EQ(Sh("zip -q " + base + "/whole.zip --out " + base + "/set/s.zip -s 64k"), 0);
    ASSERT_GE(Volumes(base + "/set/s.zip").size(), 2u);
    TUnZip z;
    const Outcome r = ExtractSet(z, base + "/set/s.zip", base + "/ours", c.password);
    EXPECT_TRUE(AllOk(r));
    for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << name << ": " << line.message;
    EXPECT_FALSE(r.stopped);
    const std::string oracle = c.oracle;
    if (oracle.empty()) continue;
    fs::create_directories(base + "/theirs");
    const std::string pw = c.password;
    ASSERT_EQ(Sh("cd " + base + "/theirs && " +
                 (oracle == "7z" ? "7z x -y -p" + (pw.empty() ? std::string("-") : pw) + " ../whole.zip"
                                 : "unzip -qq " + (pw.empty() ? std::string() : "-P " + pw + " ") + "../whole.zip")),
              0);
    ExpectSameTree(base + "/ours", base + "/theirs", c.name);
  }
}

// Where the local header of entry `name` begins in a ZIP, or where its data begin (after its
// local header, name and extra field).
std::size_t LocalStart(const std::string& zip, const std::string& name, bool data = false) {
  const std::string z = ReadFile(zip);
  for (std::size_t at = z.find("PK\x03\x04"); at != std::string::npos; at = z.find("PK\x03\x04", at + 4)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(z.data() + at);
    const std::size_t nl = p[26] | p[27] << 8, el = p[28] | p[29] << 8;
    if (z.compare(at + 30, nl, name) == 0) return data ? at + 30 + nl + el : at;
  }
  return std::string::npos;
}

// The first volume of `zip --out -s 64k` holds the marker and the first 65,532 bytes of the
// archive. Makes `archive` by `make` (run in `src`, OUT the archive) with a first stored file
// src/a.bin of the size that puts the place `where` finds in the archive `before` bytes ahead of
// that point: the first file's size moves what follows it byte for byte.
bool MakeWithPlaceAt(const std::string& src, const std::string& make, const std::string& archive,
                     const std::function<std::size_t(const std::string&)>& where, std::size_t before) {
  std::string cmd = make;
  for (std::size_t p; (p = cmd.find("OUT")) != std::string::npos;) cmd.replace(p, 3, archive);
  std::size_t first = 60000;
  for (int round = 0; round < 3; ++round) {
    WriteFile(src + "/a.bin", std::string(first, 'a'));
    fs::remove(archive);
    if (Sh("cd " + src + " && " + cmd) != 0) return false;
    const std::size_t at = where(archive);
    if (at == std::string::npos) return false;
    if (at + before == 65532) return true;
    first = first + 65532 - before - at;
  }
  return false;
}

// zip --out -s begins a new volume with a local header, or the directory, that would not fit
// whole in the one before, and records its place as the end of that volume.
TEST(UnZipSets, AHeaderMovedToTheNextVolumeIsFoundThere) {
  KAVELIN_REQUIRE_TOOL("zip");
  struct Case {
    const char* name;
    std::function<std::size_t(const std::string&)> where;
  };
  const Case cases[] = {
      {"a local header", [](const std::string& zip) { return LocalStart(zip, "b.txt"); }},
      {"the directory", [](const std::string& zip) { return ReadFile(zip).find("PK\x01\x02"); }},
  };
  TempDir t;
  const std::string src = t.path() + "/src";
  fs::create_directories(src);
  WriteFile(src + "/b.txt", "the second file\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = t.path() + "/c" + std::to_string(n++);
    fs::create_directories(base + "/set");
    // It begins 10 bytes before the first volume's end.
    ASSERT_TRUE(MakeWithPlaceAt(src, "zip -q -0 -X OUT a.bin b.txt", base + "/whole.zip", c.where, 10));
    ASSERT_EQ(Sh("zip -q " + base + "/whole.zip --out " + base + "/set/s.zip -s 64k"), 0);
    ASSERT_LT(fs::file_size(base + "/set/s.z01"), 65536u);
    TUnZip z;
    const Outcome r = ExtractSet(z, base + "/set/s.zip", base + "/out");
    EXPECT_EQ(r.lines.size(), 2u);
    for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << name << ": " << line.message;
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.archive_reports.empty());
    ExpectSameTree(base + "/out", src, c.name);
    TQuarn q;
    q.FileSpec = {"*.*"};
    int rows = 0, errors = 0;
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++rows; };
    q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int) { ++errors; };
    q.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
    q.SetArchiveFile(base + "/set/s.zip");
    EXPECT_TRUE(q.Activate());
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(errors, 0);
  }
}

// The first volume of `zip --out -s 64k` ends 8 bytes into the cipher header of the second entry,
// the only enciphered one; the first password tried fails, so the next is tried on the same
// header.
TEST(UnZipSets, ACipherHeaderBrokenByAVolumeEndServesEveryPasswordTried) {
  KAVELIN_REQUIRE_TOOL("zip");
  KAVELIN_REQUIRE_TOOL("7z");
  TempDir t;
  const std::string src = t.path() + "/src";
  fs::create_directories(src);
  std::string second;
  for (int i = 0; i < 300; ++i) second += "the second file, whose cipher header the volume end breaks\n";
  WriteFile(src + "/b.txt", second);
  struct Case {
    const char* name;
    const char* make;  // run in the source tree; OUT is the archive
  };
  const Case cases[] = {
      {"AES-256", "7z a -bd -tzip -mx0 OUT a.bin && 7z a -bd -tzip -mx0 -mem=AES256 -psecret OUT b.txt"},
      {"ZipCrypto", "zip -q -0 OUT a.bin && zip -q -0 -P secret OUT b.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = t.path() + "/c" + std::to_string(n++);
    fs::create_directories(base + "/set");
    ASSERT_TRUE(MakeWithPlaceAt(
        src, c.make, base + "/whole.zip", [](const std::string& zip) { return LocalStart(zip, "b.txt", true); }, 8));
    ASSERT_EQ(Sh("zip -q " + base + "/whole.zip --out " + base + "/set/s.zip -s 64k"), 0);
    ASSERT_EQ(fs::file_size(base + "/set/s.z01"), 65536u);
    TUnZip z;
    z.Passwords = {"secret"};
    const Outcome r = ExtractSet(z, base + "/set/s.zip", base + "/out", "wrong");
    EXPECT_TRUE(AllOk(r));
    for (const auto& [name, line] : r.lines) EXPECT_TRUE(line.ok) << name << ": " << line.message;
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(fs::exists(base + "/out/b.txt") && ReadFile(base + "/out/b.txt") == second);
  }
}

// A spanned set in a fake removable drive: every disk's file has the same name, the disk in the
// drive is told by its label.
class Drive {
 public:
  Drive(const std::vector<std::string>& volumes, const std::string& mount) : path_(mount + "/set.zip") {
    fs::create_directories(mount);
    for (const std::string& v : volumes) disks_.push_back(ReadFile(v));
  }
  // Puts disk `n` (from 1) in the drive.
  void Insert(int n) {
    // A new medium: a new file under the name, never the old one overwritten in place.
    WriteFile(path_ + ".new", disks_.at(static_cast<std::size_t>(n - 1)));
    fs::rename(path_ + ".new", path_);
    char label[32];
    std::snprintf(label, sizeof label, "PKBACK# %03d", n);
    host.drives.drive = test::RemovableDrive(label);
  }
  int Count() const { return static_cast<int>(disks_.size()); }
  const std::string& Path() const { return path_; }
  // Lets the user answer every disk question of `c` by inserting the disk asked for; the
  // questions are noted in `asked`.
  void Answer(TZipCommon& c) {
    c.OnGetZipLastDisk = [this](TRegisterQuarn&, bool& cancel) { cancel = !Asked("last", Count()); };
    c.OnGetZipFirstDisk = [this](TRegisterQuarn&, bool& cancel) { cancel = !Asked("first", 1); };
    c.OnGetZipNextDisk = [this](TRegisterQuarn&, const std::string& disk, bool& cancel) {
      cancel = !Asked("next " + disk, std::stoi(disk));
    };
  }

  test::FakeHost host;
  std::vector<std::string> asked;
  std::string refuse;    // the question the user answers with Cancel
  bool mislead = false;  // once, for a next disk past the second, the one before it is inserted first

 private:
  bool Asked(const std::string& question, int disk) {
    asked.push_back(question);
    if (question == refuse || asked.size() > 200) return false;
    const bool wrong = mislead && question.rfind("next", 0) == 0 && disk > 2;
    mislead = mislead && !wrong;
    Insert(wrong ? disk - 1 : disk);
    return true;
  }

  std::string path_;
  std::vector<std::string> disks_;
};

// The questions a whole extraction of a spanned set asks, in order, when it starts with disk 1 in
// the drive: the last disk (it holds the ending record); the disks the directory spans, when it
// begins on an earlier one; then from the disk of the first entry on, each disk its entries reach.
std::vector<std::string> ExpectedQuestions(const EndRecord& end, int disks) {
  auto ask = [](int label) { return label == 1 ? std::string("first") : "next " + std::to_string(label); };
  std::vector<std::string> q = {"last"};
  if (end.directory_disk < end.this_disk)
    for (int d = end.directory_disk; d <= end.this_disk; ++d) q.push_back(ask(d + 1));
  // The entries reach the disk the directory begins on when something stands before it there.
  const int last_data = end.directory_offset > 0 ? end.directory_disk + 1 : end.directory_disk;
  for (int label = 1; label <= std::min(last_data, disks); ++label) q.push_back(ask(label));
  return q;
}

// The two layouts of a spanned set: entries whose data cross disks with the directory on the
// last one, and a directory that itself spans disks.
struct SpannedCase {
  const char* name;
  std::function<void(const std::string&)> make;
  int files;
};
const SpannedCase kSpannedSets[] = {
    {"entries across disks", MakeLargeFiles, 3},
    {"a directory across disks", [](const std::string& d) { MakeManyFiles(d, 1500); }, 1500},
};

// The volumes zip -s 64k makes of the files `c` puts in `base`/src.
std::vector<std::string> MakeSet(const SpannedCase& c, const std::string& base) {
  c.make(base + "/src");
  fs::create_directories(base + "/made");
  if (Sh("cd " + base + "/src && zip -qr -s 64k " + base + "/made/x.zip .") != 0) return {};
  return Volumes(base + "/made/x.zip");
}

TEST(UnZipSpannedDisks, ExtractedThroughTheDriveAskingForEachDiskInTurn) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir t;
  int n = 0;
  for (const SpannedCase& c : kSpannedSets) {
    SCOPED_TRACE(c.name);
    const std::string base = t.path() + "/c" + std::to_string(n++);
    const std::string src = base + "/src";
    const std::vector<std::string> volumes = MakeSet(c, base);
    ASSERT_GE(volumes.size(), 3u);
    const EndRecord end = ReadEnd(volumes.back());
    Drive drive(volumes, base + "/media");
    drive.Insert(1);
    TUnZip z(&drive.host);
    drive.Answer(z);
    z.SetArchiveFile(drive.Path());
    ASSERT_EQ(z.ArcType(), atZipDS);
    const Outcome r = ExtractSet(z, drive.Path(), base + "/out");
    EXPECT_TRUE(AllOk(r));
    EXPECT_EQ(static_cast<int>(r.lines.size()), end.entries);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(drive.asked, ExpectedQuestions(end, drive.Count()));
    ExpectSameTree(base + "/out", src, c.name);
    // The component still names the archive and its kind as before the run.
    EXPECT_EQ(z.GetArchiveFile(), drive.Path());
    EXPECT_EQ(z.ArcType(), atZipDS);
  }
}

TEST(UnZipSpannedDisks, AWrongDiskIsAskedForAgainAndARefusalEndsTheRun) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir t;
  const std::string src = t.path() + "/src";
  const std::vector<std::string> volumes = MakeSet(kSpannedSets[0], t.path());
  ASSERT_GE(volumes.size(), 3u);
  {
    // Disk 2 offered where disk 3 is asked for: a disk is the one its label names, so the
    // question comes again.
    Drive drive(volumes, t.path() + "/media");
    drive.Insert(1);
    drive.mislead = true;
    TUnZip z(&drive.host);
    drive.Answer(z);
    const Outcome r = ExtractSet(z, drive.Path(), t.path() + "/out");
    EXPECT_TRUE(AllOk(r));
    EXPECT_EQ(std::count(drive.asked.begin(), drive.asked.end(), "next 3"), 2) << testing::PrintToString(drive.asked);
    ExpectSameTree(t.path() + "/out", src, "a wrong disk first");
  }
  // A question answered with Cancel ends the run, which is then no success; nothing half
  // written stands under an entry's name.
  for (const char* question : {"last", "first", "next 3"}) {
    SCOPED_TRACE(question);
    const std::string id = std::to_string(question[0]);
    Drive drive(volumes, t.path() + "/media_" + id);
    drive.Insert(1);
    drive.refuse = question;
    TUnZip z(&drive.host);
    drive.Answer(z);
    const std::string out = t.path() + "/refused_" + id;
    const Outcome r = ExtractSet(z, drive.Path(), out);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(drive.asked.back(), question);
    EXPECT_FALSE(AllOk(r) && r.lines.size() == 4u);
    for (const auto& [name, line] : r.lines) {
      if (!line.ok) {
        EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
      }
    }
  }
}

TEST(UnZipSpannedDisks, EachListingAsksForTheLastDisk) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir t;
  int n = 0;
  for (const SpannedCase& c : kSpannedSets) {
    SCOPED_TRACE(c.name);
    const std::string base = t.path() + "/c" + std::to_string(n++);
    const std::vector<std::string> volumes = MakeSet(c, base);
    ASSERT_GE(volumes.size(), 3u);
    Drive drive(volumes, base + "/media");
    TQuarn q(&drive.host);
    drive.Answer(q);
    q.FileSpec = {"*.*"};
    int rows = 0;
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { ++rows; };
    for (int listing = 1; listing <= 2; ++listing) {
      SCOPED_TRACE(listing);
      // The user opens the set from its first disk each time.
      drive.Insert(1);
      drive.asked.clear();
      rows = 0;
      q.SetArchiveFile(drive.Path());
      ASSERT_EQ(q.ArcType(), atZipDS);
      EXPECT_TRUE(q.Activate());
      EXPECT_EQ(rows, c.files);
      ASSERT_FALSE(drive.asked.empty());
      EXPECT_EQ(drive.asked.front(), "last");
    }
  }
}

}  // namespace
}  // namespace kavelin::archive

// TUnZip and TUnJar on archives made by real tools (zip, 7z, jar, fastjar, bsdtar) and on the
// public ZIP fixtures, compared byte for byte with what unzip or 7z extract from the same file;
// damaged entries, hostile names, existing files and cancels.
#include "archive/extract/qrn_unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_quarn.h"
#include "tests/archive/extract/extract_test_files.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

using testing_files::Source;
std::string SharedFixtures() {
  const char* env = std::getenv("KAVELIN_FIXTURES");
  return env ? env : Source() + "/../shared/fixtures";
}

using testing_files::TempDir;

int Sh(const std::string& cmd) { return std::system(("{ set -e; " + cmd + "; } >/dev/null 2>&1").c_str()); }

// The JDK's jar, found beside its javac: Debian's alternatives give the name `jar` to fastjar too.
#define JDK_JAR "\"$(dirname \"$(readlink -f \"$(command -v javac)\")\")/jar\""

using test::ReadFile;
using test::WriteFile;

// The tree every made archive holds: text, random and empty files, folders (one empty), a link.
void MakeTree(const std::string& dir) {
  fs::create_directories(dir + "/dir/sub");
  fs::create_directories(dir + "/empty");
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a text that zip will deflate\n";
  WriteFile(dir + "/text.txt", text);
  std::mt19937 rng(17);
  std::string rnd(70000, '\0');
  for (auto& c : rnd) c = static_cast<char>(rng());
  WriteFile(dir + "/dir/rand.bin", rnd);
  // Matches more than 32 KB back, for Deflate64.
  WriteFile(dir + "/dir/far.bin", rnd.substr(0, 40000) + rnd.substr(0, 40000));
  WriteFile(dir + "/dir/sub/small.txt", "hello\n");
  WriteFile(dir + "/zero.bin", "");
  fs::create_symlink("text.txt", dir + "/link.txt");
}

struct EntryLine {
  bool ok;
  std::string message;
};

// Extracts with TUnZip as `qrn extract` does; the result per stored name.
std::map<std::string, EntryLine> Extract(const std::string& archive, const std::string& dir,
                                        const std::string& password, std::function<void(TUnZip&)> setup = {}) {
  std::map<std::string, EntryLine> lines;
  TUnZip z;
  z.SetArchiveFile(archive);
  z.SetExtractDir(dir);
  z.CreateStoredDirs = true;
  z.FileSpec = {"*"};
  z.Password = password;
  z.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
    std::string name = z.StoredName();
    for (char& c : name)
      if (c == '\\') c = '/';
    lines[name] = {pass, z.EntryMessage()};
  };
  if (setup) setup(z);
  z.Extract();
  return lines;
}

// Every file, folder and link of `theirs` stands in `ours` with the same bytes (a link as a
// plain file holding its text), and `ours` holds nothing else.
void ExpectSameTree(const std::string& ours, const std::string& theirs, const std::string& what) {
  std::map<std::string, std::string> a, b;
  auto walk = [](const std::string& root, std::map<std::string, std::string>& out) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = it->path().lexically_relative(root).string();
      const auto st = it->symlink_status();
      if (fs::is_symlink(st))
        out[rel] = "F" + fs::read_symlink(it->path()).string();
      else if (fs::is_directory(st))
        out[rel] = "D";
      else
        out[rel] = "F" + ReadFile(it->path().string());
    }
  };
  walk(ours, a);
  walk(theirs, b);
  EXPECT_EQ(a.size(), b.size()) << what;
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

void ExpectAllOk(const std::map<std::string, EntryLine>& lines, const std::string& what) {
  EXPECT_FALSE(lines.empty()) << what;
  for (const auto& [name, line] : lines) EXPECT_TRUE(line.ok) << what << ": " << name << ": " << line.message;
}

TEST(UnZip, ArchivesOfRealToolsMatchUnzipAnd7z) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  WriteFile(t.path() + "/stub", std::string(5000, 'S'));
  struct Case {
    const char* name;
    const char* make;  // run in the source tree; OUT is the archive
    const char* password;
    bool oracle_7z;
  };
  const Case cases[] = {
      {"zip -0", "zip -qr -y -0 OUT .", "", false},
      {"zip -6", "zip -qr -y -6 OUT .", "", false},
      {"zip -9", "zip -qr -y -9 OUT .", "", false},
      {"zip -fz (ZIP64)", "zip -qr -y -fz OUT .", "", false},
      {"zip -z (archive comment)", "echo 'an archive comment' | zip -qr -y -z OUT .", "", false},
      {"zip -c (entry comments)", "yes 'an entry comment' | head -20 | zip -qr -y -c OUT .", "", false},
      {"zip to a pipe (data descriptors)", "zip -qr -y - . > OUT", "", false},
      {"zip -P (ZipCrypto)", "zip -qr -y -P secret OUT .", "secret", false},
      {"7z ZipCrypto", "7z a -bd -tzip -mem=ZipCrypto -psecret OUT .", "secret", true},
      {"7z AES-128", "7z a -bd -tzip -mem=AES128 -psecret OUT .", "secret", true},
      {"7z AES-256", "7z a -bd -tzip -mem=AES256 -psecret OUT .", "secret", true},
      {"7z Deflate64", "7z a -bd -tzip -mm=Deflate64 OUT .", "", true},
      {"bsdtar (data descriptors)", "bsdtar --format zip -cf OUT .", "", false},
      {"bsdtar AES-256", "bsdtar --format zip --options zip:encryption=aes256 --passphrase secret -cf OUT .",
       "secret", true},
      {"bsdtar ZipCrypto", "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase secret -cf OUT .",
       "secret", false},
      {"jar", JDK_JAR " cf OUT .", "", false},
      {"fastjar", "fastjar cf OUT .", "", false},
      {"self-extractor (cat stub zip)", "zip -qr -y OUT.tmp . && cat ../stub OUT.tmp > OUT && rm OUT.tmp", "", false},
      {"self-extractor (zip -A)", "zip -qr -y OUT.tmp . && cat ../stub OUT.tmp > OUT && rm OUT.tmp && zip -qA OUT",
       "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = t.path() + "/c" + std::to_string(n++);
    const std::string archive = base + (std::string(c.name).find("jar") != std::string::npos ? ".jar" : ".zip");
    std::string make = c.make;
    for (std::size_t p; (p = make.find("OUT")) != std::string::npos;) make.replace(p, 3, archive);
    ASSERT_EQ(Sh("cd " + src + " && " + make), 0) << c.name;
    const std::string pw = c.password;
    const std::string theirs = base + ".theirs";
    fs::create_directories(theirs);
    const std::string oracle = c.oracle_7z ? "7z x -y -p" + (pw.empty() ? std::string("-") : pw) + " " + archive
                                           : "unzip -qq " + (pw.empty() ? std::string() : "-P " + pw + " ") + archive;
    // unzip warns (exit 1) about the bytes in front of a self-extractor's archive.
    ASSERT_LE(Sh("cd " + theirs + " && " + oracle) >> 8, 1) << c.name;
    const std::string ours = base + ".ours";
    const auto lines = Extract(archive, ours, pw);
    ExpectAllOk(lines, c.name);
    ExpectSameTree(ours, theirs, c.name);
    if (!pw.empty()) {
      // A wrong password: every enciphered entry fails, the rest extract. A refused password leaves
      // nothing. The traditional cipher checks a password by one byte, so about one wrong password
      // in 256 passes it (the archivers' random headers decide which): such an entry fails its CRC
      // or its decoding.
      const std::string wrong = base + ".wrong";
      const auto bad = Extract(archive, wrong, "not-the-password");
      int failed = 0;
      for (const auto& [name, line] : bad) {
        if (line.ok) continue;
        ++failed;
        if (line.message == "Invalid password") {
          EXPECT_FALSE(fs::exists(fs::symlink_status(wrong + "/" + name))) << c.name << ": " << name;
        } else {
          EXPECT_FALSE(line.message.empty()) << c.name << ": " << name;  // its CRC or its data
        }
      }
      EXPECT_GT(failed, 0) << c.name;
    }
  }
}

TEST(UnZip, PublicZipFixturesMatchTheirOracle) {
  struct Case {
    const char* file;
    const char* password;
    const char* oracle;  // "unzip", "7z", or "" when no tool reads it (entries must all pass)
  };
  const Case cases[] = {
      {"test_read_format_zip_comment_stored_1.zip", "", "unzip"},
      {"test_read_format_zip_comment_stored_2.zip", "", "unzip"},
      {"test_read_format_zip_length_at_end.zip", "", "unzip"},
      {"test_read_format_zip_nested.zip", "", "unzip"},
      {"test_read_format_zip_padded1.zip", "", "unzip"},
      {"test_read_format_zip_symlink.zip", "", "unzip"},
      {"test_read_format_zip_zip64b.zip", "", "unzip"},
      {"test_read_format_zip_jar.jar", "", "unzip"},
      {"test_read_format_zip_sfx", "", "7z"},
      {"test_read_format_zip_traditional_encryption_data.zip", "12345678", "7z"},
      {"test_read_format_zip_winzip_aes128.zip", "password", "7z"},
      {"test_read_format_zip_winzip_aes256.zip", "password", "7z"},
      {"test_read_format_zip_winzip_aes256_large.zip", "password", "7z"},
      {"test_read_format_zip_extra_padding.zip", "", ""},
      {"test_read_format_zip_7075_utf8_paths.zip", "", ""},
  };
  for (const Case& c : cases) {
    const std::string file = SharedFixtures() + "/libarchive/" + c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "public fixtures not found";
    TempDir t;
    const auto lines = Extract(file, t.path() + "/ours", c.password);
    ExpectAllOk(lines, c.file);
    const std::string oracle = c.oracle;
    if (oracle.empty()) continue;
    fs::create_directories(t.path() + "/theirs");
    const std::string pw = c.password;
    const std::string cmd = oracle == "7z" ? "7z x -y -p" + (pw.empty() ? std::string("-") : pw) + " " + file
                                           : "unzip -qq " + file;
    Sh("cd " + t.path() + "/theirs && " + cmd);
    ExpectSameTree(t.path() + "/ours", t.path() + "/theirs", c.file);
  }
  // A raw name that is no UTF-8 is read as Windows-1252 (0xF6 is an o with diaeresis), which is
  // also what the fixture's Unicode path field holds; unzip and 7z keep the raw byte.
  TempDir t;
  const auto lines = Extract(SharedFixtures() + "/libarchive/test_read_format_zip_7075_utf8_paths.zip", t.path(), "");
  EXPECT_TRUE(lines.count("File 2 - \xC3\xB6.txt"));
}

TEST(UnZip, LegacyMethodsExtract) {
  // unzip reads shrunk and imploded entries; for the reduced one the archive's CRC (checked by
  // the extraction itself) and the text of the other two stand in.
  std::string text;
  for (const char* name : {"shrink.zip", "implode.zip", "reduce.zip"}) {
    TempDir t;
    const auto lines = Extract(Source() + "/tests/fixtures/archive/zip-legacy/" + name, t.path(), "");
    ExpectAllOk(lines, name);
    ASSERT_EQ(lines.size(), 1u);
    const std::string file = lines.begin()->first;
    const std::string ours = ReadFile(t.path() + "/" + file);
    EXPECT_EQ(ours.size(), 1092u);
    if (std::string(name) != "reduce.zip") {
      fs::create_directories(t.path() + "/theirs");
      Sh("cd " + t.path() + "/theirs && unzip -qq " + Source() + "/tests/fixtures/archive/zip-legacy/" + name);
      EXPECT_EQ(ours, ReadFile(t.path() + "/theirs/" + file)) << name;
      text = ours;
    } else {
      EXPECT_EQ(ours, text);
    }
  }
}

TEST(UnZip, EntriesOfOurTestEncodersMatchUnzip) {
  // Small encoders of our own write shrunk entries (codes up to 13 bits, the table cleared in
  // part each time it fills) and imploded ones (4 and 8 KB dictionaries, two and three trees,
  // the longest lengths); unzip decides what they hold.
  for (const char* script : {"make_shrunk_zip.py", "make_imploded_zip.py"}) {
    TempDir t;
    const std::string zip = t.path() + "/s.zip";
    ASSERT_EQ(Sh("python3 " + Source() + "/tests/archive/extract/" + script + " " + zip), 0) << script;
    fs::create_directories(t.path() + "/theirs");
    ASSERT_EQ(Sh("cd " + t.path() + "/theirs && unzip -qq " + zip), 0) << script;
    const auto lines = Extract(zip, t.path() + "/ours", "");
    ExpectAllOk(lines, script);
    ExpectSameTree(t.path() + "/ours", t.path() + "/theirs", script);
  }
}

TEST(UnZip, ReducedEntriesOfOurTestEncoderPassTheirChecks) {
  // Factors 1 to 4. No tool here reads reduced entries (unar reports them as not supported), so
  // the CRC that the encoder stored from the plain text decides, with the sizes.
  TempDir t;
  const std::string zip = t.path() + "/r.zip";
  ASSERT_EQ(Sh("python3 " + Source() + "/tests/archive/extract/make_reduced_zip.py " + zip), 0);
  const auto lines = Extract(zip, t.path() + "/ours", "");
  ASSERT_EQ(lines.size(), 4u);
  ExpectAllOk(lines, "reduced");
  for (const auto& [name, line] : lines) EXPECT_GE(fs::file_size(t.path() + "/ours/" + name), 40000u) << name;
}

// Bytes of a ZIP made by python's zipfile with the given names and contents (stored).
void PyZip(const std::string& out, const std::vector<std::pair<std::string, std::string>>& entries,
           int method = 0) {
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + out + "', 'w')\n";
  for (const auto& [name, data] : entries) {
    script += "i = zipfile.ZipInfo(" + std::string("r'''") + name + "''')\ni.compress_type = " +
              std::to_string(method) + "\nz.writestr(i, r'''" + data + "''')\n";
  }
  script += "z.close()\n";
  WriteFile(out + ".py", script);
  ASSERT_EQ(Sh("python3 " + out + ".py"), 0);
}

TEST(UnZip, DamagedEntriesFailAloneAndATruncatedArchiveIsScanned) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  const std::string zip = t.path() + "/a.zip";
  ASSERT_EQ(Sh("cd " + src + " && zip -qr -y " + zip + " text.txt dir zero.bin"), 0);
  const std::string good = ReadFile(zip);
  const std::size_t text_at = good.find("text.txt") + 8;  // the local header's name, then data
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"flipped data bytes", [&](std::string& z) { z[text_at + 200] ^= 0x55; z[text_at + 300] ^= 0x55; }, nullptr},
      {"unknown method", [&](std::string& z) {
         // Method 12 (BZip2) in both headers of text.txt.
         const std::size_t local = good.find("PK\x03\x04");
         z[local + 8] = 12;
         const std::size_t central = good.find("PK\x01\x02");
         z[central + 10] = 12;
       }, "Unsupported compression method"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad);
    const std::string file = t.path() + "/bad.zip";
    WriteFile(file, bad);
    const std::string out = t.path() + "/out_" + c.name;
    const auto lines = Extract(file, out, "");
    ASSERT_TRUE(lines.count("text.txt")) << c.name;
    EXPECT_FALSE(lines.at("text.txt").ok) << c.name;
    if (c.message) {
      EXPECT_EQ(lines.at("text.txt").message, c.message) << c.name;
      EXPECT_FALSE(fs::exists(out + "/text.txt")) << c.name;
    }
    EXPECT_TRUE(lines.at("dir/rand.bin").ok) << c.name;
    EXPECT_EQ(ReadFile(out + "/dir/rand.bin"), ReadFile(src + "/dir/rand.bin")) << c.name;
  }
  // Cut in the middle of the last entry: the local headers are scanned, the others extract.
  const std::size_t last = good.rfind("PK\x03\x04");
  WriteFile(t.path() + "/cut.zip", good.substr(0, last + 40));
  const auto lines = Extract(t.path() + "/cut.zip", t.path() + "/cut", "");
  EXPECT_TRUE(lines.at("text.txt").ok);
  EXPECT_TRUE(lines.at("dir/rand.bin").ok);
  EXPECT_EQ(ReadFile(t.path() + "/cut/text.txt"), ReadFile(src + "/text.txt"));
  // The same behind 9 bytes of something else, where the byte search finds its first header:
  // read alike, and said to be read from its local headers.
  WriteFile(t.path() + "/behind.zip", "JUNKJUNKJ" + good.substr(0, last + 40));
  bool scanned = false;
  const auto behind = Extract(t.path() + "/behind.zip", t.path() + "/behind", "", [&](TUnZip& z) {
    z.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
      scanned = true;
      cancel = false;
    };
  });
  EXPECT_TRUE(scanned);
  EXPECT_EQ(behind.size(), lines.size());
  ASSERT_TRUE(behind.count("text.txt"));
  EXPECT_TRUE(behind.at("text.txt").ok);
  EXPECT_EQ(ReadFile(t.path() + "/behind/text.txt"), ReadFile(src + "/text.txt"));
}

// Archives whose sizes stand in data descriptors (bsdtar, jar), cut before their central
// directory: the scan reads each entry's sizes from its descriptor; an entry cut short fails.
TEST(UnZip, ATruncatedArchiveWithDataDescriptorsIsScanned) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  const std::vector<std::string> names = {"text.txt", "dir/rand.bin", "dir/far.bin"};
  struct Maker {
    const char* tool;
    const char* command;
    const char* password = "";
  };
  // (zip writing to a pipe with -fz: descriptors with 64-bit sizes; zip -P: descriptors after
  // the enciphered entries, whose headers give their sizes as well.)
  const Maker makers[] = {{"bsdtar", "bsdtar --format zip -cf OUT text.txt dir/rand.bin dir/far.bin"},
                          {"jar", JDK_JAR " cfM OUT text.txt dir/rand.bin dir/far.bin"},
                          {"zip", "zip -q -fz - text.txt dir/rand.bin dir/far.bin | cat > OUT"},
                          {"zip", "zip -q -P secret OUT text.txt dir/rand.bin dir/far.bin", "secret"}};
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.tool);
    const std::string zip = t.path() + "/" + m.tool + m.password + ".zip";
    std::string cmd = m.command;
    cmd.replace(cmd.find("OUT"), 3, zip);
    ASSERT_EQ(Sh("cd " + src + " && " + cmd), 0);
    const std::string whole = ReadFile(zip);
    const std::size_t central = whole.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Cut at the central directory: every entry whole.
    WriteFile(t.path() + "/cut.zip", whole.substr(0, central));
    const std::string out = t.path() + "/out_" + m.tool + m.password;
    auto lines = Extract(t.path() + "/cut.zip", out, m.password);
    for (const std::string& name : names) {
      ASSERT_TRUE(lines.count(name)) << name;
      EXPECT_TRUE(lines.at(name).ok) << name << ": " << lines.at(name).message;
      EXPECT_TRUE(ReadFile(out + "/" + name) == ReadFile(src + "/" + name)) << name;
    }
    // Cut inside the last entry's data: it fails, the others are whole.
    WriteFile(t.path() + "/cut.zip", whole.substr(0, central - 1000));
    lines = Extract(t.path() + "/cut.zip", out + "_short", m.password);
    ASSERT_TRUE(lines.count("dir/far.bin"));
    EXPECT_FALSE(lines.at("dir/far.bin").ok);
    for (const std::string& name : {names[0], names[1]}) {
      ASSERT_TRUE(lines.count(name)) << name;
      EXPECT_TRUE(lines.at(name).ok) << name;
      EXPECT_TRUE(ReadFile(out + "_short/" + name) == ReadFile(src + "/" + name)) << name;
    }
  }
}

// zip writing -fz to a pipe gives the directory's offset as all ones, the mark of an offset kept
// in the ZIP64 end record, and writes no such record. bsdtar reading the archive from a pipe
// extracts it whole; so do we, from the directory that stands right before the end record.
TEST(UnZip, APipedZip64ArchiveWithoutItsZip64EndRecordIsReadWhole) {
  KAVELIN_REQUIRE_TOOL("bsdtar");
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  const std::string zip = t.path() + "/piped.zip";
  ASSERT_EQ(Sh("cd " + src + " && zip -qr -fz - . | cat > " + zip), 0);
  const std::string z = ReadFile(zip);
  ASSERT_EQ(z.substr(z.size() - 6, 4), std::string(4, '\xFF'));
  ASSERT_EQ(z.find("PK\x06\x06"), std::string::npos);
  fs::create_directories(t.path() + "/theirs");
  ASSERT_EQ(Sh("cd " + t.path() + "/theirs && cat " + zip + " | bsdtar -xf -"), 0);
  const auto lines = Extract(zip, t.path() + "/ours", "");
  EXPECT_EQ(lines.size(), 9u);
  ExpectAllOk(lines, "zip -fz to a pipe");
  ExpectSameTree(t.path() + "/ours", t.path() + "/theirs", "zip -fz to a pipe");
}

TEST(UnZip, MethodsWeDoNotDecodeLeaveNothingAndTheRestGoesOn) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  for (const char* method : {"BZip2", "LZMA", "PPMd"}) {
    const std::string zip = t.path() + "/" + method + ".zip";
    ASSERT_EQ(Sh("cd " + src + " && 7z a -bd -tzip -mm=" + method + " " + zip + " text.txt && zip -q0 " + zip +
                 " dir/sub/small.txt"), 0);
    const std::string out = t.path() + "/out" + method;
    const auto lines = Extract(zip, out, "");
    EXPECT_FALSE(lines.at("text.txt").ok) << method;
    EXPECT_EQ(lines.at("text.txt").message, "Unsupported compression method") << method;
    EXPECT_FALSE(fs::exists(out + "/text.txt")) << method;
    EXPECT_TRUE(lines.at("dir/sub/small.txt").ok) << method;
    EXPECT_EQ(ReadFile(out + "/dir/sub/small.txt"), "hello\n");
  }
}

TEST(UnZip, EncipheredEntriesTooShortForTheirCipherOrWithAStoredCrcOfOneFail) {
  TempDir t;
  // Stored entries marked enciphered: "a" holds 5 bytes, less than the 12-byte cipher header.
  PyZip(t.path() + "/s.zip", {{"a", "12345"}, {"b", "plain"}});
  std::string z = ReadFile(t.path() + "/s.zip");
  z[z.find("PK\x03\x04") + 6] |= 1;
  z[z.find("PK\x01\x02") + 8] |= 1;
  WriteFile(t.path() + "/s.zip", z);
  auto lines = Extract(t.path() + "/s.zip", t.path() + "/out", "anything");
  EXPECT_FALSE(lines.at("a").ok);
  EXPECT_FALSE(fs::exists(t.path() + "/out/a"));
  EXPECT_TRUE(lines.at("b").ok);
  EXPECT_EQ(ReadFile(t.path() + "/out/b"), "plain");
  // A refused entry fails by its own mark: a stored CRC of 1 (or its complement) does not pass.
  for (std::uint32_t crc : {1u, 0xFFFFFFFEu}) {
    ASSERT_EQ(Sh("cd " + t.path() + " && rm -f p.zip && echo data > d && zip -q -P right p.zip d"), 0);
    std::string p = ReadFile(t.path() + "/p.zip");
    for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
      const std::size_t at = p.find(sig) + (std::string(sig) == "PK\x03\x04" ? 14 : 16);
      for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(crc >> (8 * i));
    }
    WriteFile(t.path() + "/p.zip", p);
    lines = Extract(t.path() + "/p.zip", t.path() + "/outp", "wrong");
    EXPECT_FALSE(lines.at("d").ok) << crc;
  }
}

TEST(UnZip, MultiVolumeSetsOfZipSplit) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  auto next_volume = [](TUnZip& z) {
    z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  };
  for (const char* level : {"-6", "-0"}) {
    const std::string dir = t.path() + "/set" + level;
    fs::create_directories(dir);
    ASSERT_EQ(Sh("cd " + src + " && zip -qr " + level + " -s 64k " + dir + "/a.zip text.txt dir"), 0);
    ASSERT_TRUE(fs::exists(dir + "/a.z01"));
    fs::create_directories(dir + "/theirs");
    ASSERT_EQ(Sh("cd " + dir + "/theirs && 7z x -y ../a.zip"), 0);
    const auto lines = Extract(dir + "/a.zip", dir + "/ours", "", next_volume);
    ExpectAllOk(lines, level);
    ExpectSameTree(dir + "/ours", dir + "/theirs", std::string("zip -s ") + level);
    // Chosen at a volume before the last, the set is read whole from the last one, as 7z does.
    for (const char* chosen : {"a.z01", "a.z02"}) {
      const std::string from = dir + "/from_" + chosen;
      ExpectAllOk(Extract(dir + "/" + chosen, from, "", next_volume), chosen);
      ExpectSameTree(from, dir + "/theirs", chosen);
    }
    // A volume that is missing: the entry that needs it fails and leaves nothing.
    fs::rename(dir + "/a.z02", dir + "/gone");
    const auto cut = Extract(dir + "/a.zip", dir + "/cut", "", next_volume);
    int failed = 0;
    for (const auto& [name, line] : cut) {
      if (line.ok) continue;
      ++failed;
      EXPECT_FALSE(fs::exists(dir + "/cut/" + name)) << name;
    }
    EXPECT_GT(failed, 0) << level;
  }
}

// The names the archive panel lists, in the archive's order.
std::vector<std::string> Listed(const std::string& archive) {
  TQuarn q;
  q.FileSpec = {"*.*"};
  q.RecurseDirs = true;
  std::vector<std::string> names;
  q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) {
    if (!q.IsFolder) names.push_back(q.FileName);
  };
  q.SetArchiveFile(archive);
  q.Activate();
  return names;
}

// Archivers on Windows write '?' in the name field for each character their code page lacks and
// the name in UTF-8 in the Info-ZIP Unicode Path field (0x7075, version 1, the CRC-32 of the name
// field, the name), which Python's zipfile writes here as given. The field names the entry in the
// listing and the extraction, as unzip and 7z take it, when its CRC is of the name field: not a
// stale one (of another name), one of another version, or one beside a name marked UTF-8 already.
// A field that holds no UTF-8 name or none is left aside too, as 7z leaves it.
TEST(UnZip, AUnicodePathFieldNamesItsEntryWhenItsCrcIsOfTheNameField) {
  TempDir t;
  const std::string script = R"(
import struct, sys, zipfile, zlib
def field(version, crc_of, name):
    data = bytes([version]) + struct.pack('<I', zlib.crc32(crc_of)) + name
    return struct.pack('<HH', 0x7075, len(data)) + data
cases = [
    ('??.txt', field(1, b'??.txt', '日本.txt'.encode()), b'first\n'),
    ('??.txt', field(1, b'??.txt', '中国.txt'.encode()), b'second\n'),
    ('stale?.txt', field(1, b'another.txt', b'wrong.txt'), b'stale\n'),
    ('version2.txt', field(2, b'version2.txt', b'other.txt'), b'v2\n'),
    ('é.txt', field(1, 'é.txt'.encode(), b'other.txt'), b'utf-8 flag\n'),
    ('f?.txt', field(1, b'f?.txt', 'dir/ü.txt'.encode()), b'in a folder\n'),
]
if sys.argv[2] == 'odd':
    cases = [('bad.txt', field(1, b'bad.txt', b'\xff\xfe.txt'), b'bad\n'),
             ('empty.txt', field(1, b'empty.txt', b''), b'empty\n')]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, extra, data in cases:
        i = zipfile.ZipInfo(name)
        i.extra = extra
        z.writestr(i, data)
)";
  const std::string zip = t.path() + "/names.zip", odd = t.path() + "/odd.zip";
  WriteFile(t.path() + "/make.py", script);
  // (zipfile warns of the two entries of one name.)
  for (const auto& [file, kind] : {std::pair(zip, "names"), std::pair(odd, "odd")})
    ASSERT_EQ(Sh("python3 -W ignore " + t.path() + "/make.py " + file + " " + kind), 0);
  const std::vector<std::string> want = {"日本.txt", "中国.txt", "stale?.txt", "version2.txt", "é.txt", "dir\\ü.txt"};
  EXPECT_EQ(Listed(zip), want);
  const auto lines = Extract(zip, t.path() + "/ours", "");
  ExpectAllOk(lines, "names.zip");
  EXPECT_EQ(lines.size(), want.size());
  EXPECT_EQ(ReadFile(t.path() + "/ours/日本.txt"), "first\n");
  EXPECT_EQ(ReadFile(t.path() + "/ours/中国.txt"), "second\n");
  // Both tools, unzip told that names are UTF-8 whatever the test's locale.
  fs::create_directories(t.path() + "/unzip");
  fs::create_directories(t.path() + "/7z");
  ASSERT_EQ(Sh("cd " + t.path() + "/unzip && LC_ALL=C.UTF-8 unzip -qq " + zip), 0);
  ASSERT_EQ(Sh("cd " + t.path() + "/7z && 7z x -y " + zip), 0);
  ExpectSameTree(t.path() + "/ours", t.path() + "/unzip", "names.zip (unzip)");
  ExpectSameTree(t.path() + "/ours", t.path() + "/7z", "names.zip (7z)");
  // Each listed name selects its entry alone, as "Selected Files" asks for it.
  for (const std::string& name : want) {
    SCOPED_TRACE(name);
    const auto one = Extract(zip, t.path() + "/one", "", [&](TUnZip& z) { z.FileSpec = {name}; });
    EXPECT_EQ(one.size(), 1u);
  }
  EXPECT_EQ(Listed(odd), (std::vector<std::string>{"bad.txt", "empty.txt"}));
  ExpectAllOk(Extract(odd, t.path() + "/odd", ""), "odd.zip");
  EXPECT_EQ(ReadFile(t.path() + "/odd/bad.txt"), "bad\n");
  // Without its directory the archive is read from its local headers, whose fields name the
  // entries alike.
  std::string cut = ReadFile(zip);
  cut.resize(cut.find(std::string("PK\1\2", 4)));
  WriteFile(t.path() + "/cut.zip", cut);
  const auto scanned = Extract(t.path() + "/cut.zip", t.path() + "/scanned", "");
  EXPECT_EQ(scanned.size(), want.size());
  EXPECT_EQ(ReadFile(t.path() + "/scanned/中国.txt"), "second\n");
}

// Zip bombs by overlap: records of the directory that point at one local record (1 MiB of zeros,
// made by zip), and entries whose data run on into the next entry's, all of them ending in the
// same 1 MiB (every CRC right; the directory in either order). Each entry that overlaps another
// is refused before anything of it is written or asked: at most one entry's bytes come out,
// never a copy per record. unzip refuses them too ("overlapped components, possible zip bomb").
TEST(UnZip, EntriesThatOverlapAnotherAreRefusedBeforeTheyWrite) {
  TempDir t;
  ASSERT_EQ(Sh("python3 " + Source() + "/tests/archive/extract/make_overlapping_zips.py " + t.path() + " 100 10"), 0);
  const std::string refused(LoadStr(msg::BadLocalHeaderOffset));
  struct Case {
    const char* archive;
    std::vector<std::string> spec;
    const char* written;  // the one entry written, or none
    std::size_t refusals;
  };
  const Case cases[] = {
      {"shared.zip", {"*"}, "zeros.bin", 99},
      {"shared.zip", {"copy50.bin"}, nullptr, 1},
      // (Every entry of a bomb ends where the directory begins: the directory's first is taken.)
      {"overlap.zip", {"*"}, "f00.bin", 9},
      {"overlap-reversed.zip", {"*"}, "f09.bin", 9},
      {"overlap.zip", {"f03.bin"}, nullptr, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.spec[0]);
    const std::string out = t.path() + "/out" + std::to_string(++n);
    int asked = 0;
    std::map<std::string, std::string> details;
    const auto lines = Extract(t.path() + "/" + c.archive, out, "", [&](TUnZip& z) {
      z.FileSpec = c.spec;
      z.OnBegin = [&](TRegisterQuarn&, const std::string&, std::int32_t, bool&) { ++asked; };
      z.OnError = [&](TRegisterQuarn&, const std::string& name, const std::string& extended, const std::string&,
                      int code) {
        if (code == msg::BadLocalHeaderOffset) details[name] = extended;
      };
    });
    std::size_t refusals = 0;
    for (const auto& [name, line] : lines) {
      if (c.written && name == c.written) {
        EXPECT_TRUE(line.ok) << name << ": " << line.message;
        continue;
      }
      EXPECT_FALSE(line.ok) << name;
      EXPECT_EQ(line.message, refused) << name;
      refusals += !line.ok;
    }
    EXPECT_EQ(refusals, c.refusals);
    EXPECT_EQ(details.size(), c.refusals);
    const std::string why_expected =
        std::string(c.archive) == "shared.zip" ? "shares its local header with zeros.bin" : "overlaps f";
    for (const auto& [name, why] : details) EXPECT_EQ(why.rfind(why_expected, 0), 0u) << name << ": " << why;
    EXPECT_EQ(asked, c.written ? 1 : 0);
    std::vector<std::string> files;
    std::uintmax_t bytes = 0;
    if (fs::exists(out)) {
      for (const auto& e : fs::recursive_directory_iterator(out)) {
        files.push_back(e.path().filename().string());
        bytes += e.is_regular_file() ? e.file_size() : 0;
      }
    }
    EXPECT_EQ(files, c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    // The one entry written holds 1 MiB of zeros, after the quoted headers of the entries inside it.
    if (c.written) {
      EXPECT_GE(bytes, 1u << 20);
      EXPECT_LE(bytes, (1u << 20) + 4096);
    } else {
      EXPECT_EQ(bytes, 0u);
    }
  }
  // A sound archive of zip's with one entry's packed size in the directory made larger: its data
  // would run into the next entry's local header, and it is refused alone.
  ASSERT_EQ(Sh("cd " + t.path() + " && printf 'one\\n' > a.txt && seq 1 5000 > b.txt && zip -q -X sound.zip a.txt b.txt"), 0);
  std::string z = ReadFile(t.path() + "/sound.zip");
  const std::size_t record = z.find(std::string("PK\1\2", 4));
  z[record + 20] = static_cast<char>(z[record + 20] + 40);
  WriteFile(t.path() + "/grown.zip", z);
  const auto lines = Extract(t.path() + "/grown.zip", t.path() + "/grown", "");
  ASSERT_TRUE(lines.count("a.txt") && lines.count("b.txt"));
  EXPECT_FALSE(lines.at("a.txt").ok);
  EXPECT_EQ(lines.at("a.txt").message, refused);
  EXPECT_TRUE(lines.at("b.txt").ok);
  EXPECT_FALSE(fs::exists(t.path() + "/grown/a.txt"));
  // The other way round: a.txt's directory record moved to point into b.txt's data, where no local
  // header stands. a.txt is damaged and fails alone; b.txt, whose data it lands in, comes out whole
  // (as unzip gives it).
  z = ReadFile(t.path() + "/sound.zip");
  const std::size_t first = z.find(std::string("PK\1\2", 4));
  const std::size_t b_local = z.find(std::string("PK\3\4", 4), 4);
  ASSERT_NE(b_local, std::string::npos);
  const std::uint32_t inside = static_cast<std::uint32_t>(b_local + 100);
  for (int i = 0; i < 4; ++i) z[first + 42 + i] = static_cast<char>(inside >> (8 * i));
  WriteFile(t.path() + "/moved.zip", z);
  const auto moved = Extract(t.path() + "/moved.zip", t.path() + "/moved", "");
  ASSERT_TRUE(moved.count("a.txt") && moved.count("b.txt"));
  EXPECT_FALSE(moved.at("a.txt").ok);
  EXPECT_EQ(moved.at("a.txt").message, refused);
  EXPECT_TRUE(moved.at("b.txt").ok) << moved.at("b.txt").message;
  EXPECT_EQ(ReadFile(t.path() + "/moved/b.txt"), ReadFile(t.path() + "/b.txt"));
  // A record moved onto a local header that does stand inside another entry's data: an archive
  // stored in the archive, b.txt's record pointing at the inner archive's own b.txt. The outer
  // entry comes out whole, and the moved record alone fails (as unzip gives them), whether the
  // inner archive is selected alone or with the rest.
  ASSERT_EQ(Sh("cd " + t.path() + " && mkdir -p in && cp b.txt in/ && (cd in && zip -q -X ../inner.zip b.txt) && "
               "zip -q -X -0 nested.zip inner.zip b.txt"), 0);
  z = ReadFile(t.path() + "/nested.zip");
  const std::size_t inner_at = z.find(std::string("PK\3\4", 4), 4);  // inner.zip's own first header
  // (The outer directory's records are the last two: the inner archive holds one of its own.)
  const std::size_t b_record = z.rfind(std::string("PK\1\2", 4));
  ASSERT_NE(b_record, std::string::npos);
  ASSERT_EQ(z.compare(b_record + 46, 5, "b.txt"), 0);
  for (int i = 0; i < 4; ++i) z[b_record + 42 + i] = static_cast<char>(inner_at >> (8 * i));
  WriteFile(t.path() + "/nested-moved.zip", z);
  for (const char* spec : {"*", "inner.zip"}) {
    SCOPED_TRACE(spec);
    const std::string out = t.path() + "/nested-" + (spec[0] == '*' ? "all" : "inner");
    const auto nested = Extract(t.path() + "/nested-moved.zip", out, "", [&](TUnZip& u) { u.FileSpec = {spec}; });
    ASSERT_TRUE(nested.count("inner.zip"));
    EXPECT_TRUE(nested.at("inner.zip").ok) << nested.at("inner.zip").message;
    EXPECT_EQ(ReadFile(out + "/inner.zip"), ReadFile(t.path() + "/inner.zip"));
    if (spec[0] == '*') {
      ASSERT_TRUE(nested.count("b.txt"));
      EXPECT_FALSE(nested.at("b.txt").ok);
      EXPECT_EQ(nested.at("b.txt").message, refused);
      EXPECT_FALSE(fs::exists(out + "/b.txt"));
    }
  }
}

TEST(UnZip, HostileNamesNeverLeaveTheExtractFolder) {
  TempDir t;
  const std::string zip = t.path() + "/evil.zip";
  // The absolute name points into a folder of the test's own: taken as it stands, it lands there.
  PyZip(zip, {{"../../x1", "one"}, {"..\\..\\x2", "two"}, {t.path() + "/absolute/x3", "three"}, {"C:\\x4", "four"},
              {"a/../../x5", "five"}});
  const std::string dir = t.path() + "/deep/out";
  const auto lines = Extract(zip, dir, "");
  EXPECT_EQ(lines.size(), 5u);
  for (const char* leak : {"/x1", "/x2", "/x5", "/deep/x1", "/deep/x2", "/deep/x5", "/absolute/x3"})
    EXPECT_FALSE(fs::exists(t.path() + leak)) << leak;
  // What is written lands below the extract folder.
  for (const auto& entry : fs::recursive_directory_iterator(t.path() + "/deep"))
    EXPECT_EQ(entry.path().string().rfind(dir, 0), 0u) << entry.path();

  // A link entry is a plain file; an entry through it, or through a link that was there, fails.
  const std::string outside = t.path() + "/outside";
  fs::create_directories(outside);
  const std::string links = t.path() + "/links";
  fs::create_directories(links);
  fs::create_symlink(outside, links + "/lnk");
  ASSERT_EQ(Sh("cd " + links + " && echo x > f && zip -qy " + t.path() + "/l.zip lnk && mkdir lnk2 && "
               "echo inside > lnk2/f && zip -qr " + t.path() + "/l.zip lnk2 && rm -r lnk2 f"), 0);
  // Rename lnk2 to lnk in the archive, so that its file would go through the link.
  std::string l = ReadFile(t.path() + "/l.zip");
  for (std::size_t p; (p = l.find("lnk2")) != std::string::npos;) l.replace(p, 4, "lnk/");
  WriteFile(t.path() + "/l.zip", l);
  const std::string out2 = t.path() + "/out2";
  fs::create_directories(out2);
  fs::create_symlink(outside, out2 + "/pre");
  PyZip(t.path() + "/p.zip", {{"pre/y", "through an existing link"}});
  Extract(t.path() + "/l.zip", out2, "");
  Extract(t.path() + "/p.zip", out2, "");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out2 + "/lnk")));
}

TEST(UnZip, AnExistingFileSurvivesAFailedOrCancelledReplace) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  const std::string zip = t.path() + "/a.zip";
  ASSERT_EQ(Sh("cd " + src + " && zip -q " + zip + " text.txt dir/rand.bin"), 0);
  std::string bad = ReadFile(zip);
  bad[bad.find("text.txt") + 8 + 500] ^= 0x33;
  WriteFile(t.path() + "/bad.zip", bad);
  struct Case {
    const char* name;
    const char* archive;
    bool cancel;
  };
  const Case cases[] = {{"damaged entry", "/bad.zip", false}, {"cancel during the entry", "/a.zip", true}};
  for (const Case& c : cases) {
    const std::string out = t.path() + "/out_" + std::to_string(c.cancel);
    fs::create_directories(out + "/dir");
    WriteFile(out + "/text.txt", "KEEP ME");
    const auto lines = Extract(t.path() + c.archive, out, "", [&](TUnZip& z) {
      if (c.cancel)
        z.OnProgress = [&z](TRegisterQuarn&, std::uint8_t by_file, std::uint8_t) {
          if (by_file > 0 && by_file < 100) z.SetCancel(true);
        };
    });
    EXPECT_EQ(ReadFile(out + "/text.txt"), "KEEP ME") << c.name;
    EXPECT_FALSE(lines.at("text.txt").ok) << c.name;
    for (const auto& e : fs::recursive_directory_iterator(out))
      EXPECT_EQ(e.path().filename().string().rfind(".qrn-", 0), std::string::npos) << c.name << " left " << e.path();
    // Where nothing stood before, a damaged entry stays for salvage, a cancelled one does not.
    const std::string fresh = out + "_new";
    Extract(t.path() + c.archive, fresh, "", [&](TUnZip& z) {
      if (c.cancel)
        z.OnProgress = [&z](TRegisterQuarn&, std::uint8_t by_file, std::uint8_t) {
          if (by_file > 0 && by_file < 100) z.SetCancel(true);
        };
    });
    EXPECT_EQ(fs::exists(fresh + "/text.txt"), !c.cancel) << c.name;
  }
  // Cancel in the overwrite question: the file stays, the entry fails, nothing after it is done.
  {
    const std::string out = t.path() + "/asked";
    fs::create_directories(out);
    WriteFile(out + "/text.txt", "KEEP ME");
    const auto lines = Extract(zip, out, "", [](TUnZip& z) {
      z.ConfirmOverwrites = true;
      z.OnFileExists = [&z](TRegisterQuarn&, const std::string&, std::string&, TOverwriteMode&) { z.SetCancel(true); };
    });
    EXPECT_EQ(ReadFile(out + "/text.txt"), "KEEP ME");
    ASSERT_TRUE(lines.count("text.txt"));
    EXPECT_FALSE(lines.at("text.txt").ok);
    EXPECT_FALSE(fs::exists(out + "/dir/rand.bin"));
  }
  // A folder, a FIFO of the entry's name is never replaced.
  const std::string out = t.path() + "/special";
  fs::create_directories(out + "/text.txt");
  ::mkfifo((out + "/dir").c_str(), 0600);
  const auto lines = Extract(zip, out, "");
  EXPECT_TRUE(fs::is_directory(out + "/text.txt"));
  EXPECT_TRUE(fs::is_fifo(out + "/dir"));
  // Neither entry passes for extracted: each ends failed, saying why.
  for (const char* name : {"text.txt", "dir/rand.bin"}) {
    ASSERT_TRUE(lines.count(name)) << name << " ended without a word";
    EXPECT_FALSE(lines.at(name).ok) << name;
    EXPECT_FALSE(lines.at(name).message.empty()) << name;
  }
  EXPECT_EQ(lines.at("text.txt").message, "Error writing to file");
}

TEST(UnZipDriver, OverwriteRulesRenamesAndPasswords) {
  TempDir t;
  const std::string zip = t.path() + "/a.zip";
  PyZip(zip, {{"a.txt", "new a"}, {"b.txt", "new b"}});
  const std::string out = t.path() + "/out";
  fs::create_directories(out);
  WriteFile(out + "/a.txt", "old a");
  // omSkip without confirmation: existing files stay, the others are written.
  Extract(zip, out, "", [](TUnZip& z) { z.OverwriteMode = omSkip; });
  EXPECT_EQ(ReadFile(out + "/a.txt"), "old a");
  EXPECT_EQ(ReadFile(out + "/b.txt"), "new b");
  // With confirmation, a handler's new name that exists too is asked about again; a name
  // outside the extract folder is refused.
  WriteFile(out + "/c.txt", "old c");
  std::vector<std::string> asked;
  Extract(zip, out, "", [&](TUnZip& z) {
    z.ConfirmOverwrites = true;
    z.OnFileExists = [&](TRegisterQuarn&, const std::string& name, std::string& renamed, TOverwriteMode& mode) {
      asked.push_back(fs::path(name).filename().string());
      if (asked.size() == 1) renamed = out + "/c.txt";  // exists as well
      else if (asked.size() == 2) renamed = out + "/d.txt";
      else renamed = t.path() + "/escaped.txt";
      mode = omOverwrite;
    };
  });
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], "a.txt");
  EXPECT_EQ(asked[1], "c.txt");
  EXPECT_EQ(ReadFile(out + "/d.txt"), "new a");
  EXPECT_EQ(ReadFile(out + "/c.txt"), "old c");
  EXPECT_FALSE(fs::exists(t.path() + "/escaped.txt"));

  // A password typed into OnGetPassword that verifies goes to the top of Passwords; with no
  // attempts allowed the handler is never called. (The traditional cipher checks a password by
  // one byte of zip's random header: the archive is made again until no wrong one passes that.)
  for (int made = 0;; ++made) {
    ASSERT_LT(made, 50);
    ASSERT_EQ(Sh("cd " + t.path() + " && rm -f p.zip && echo secret data > s && zip -q -P right p.zip s"), 0);
    const auto tried = Extract(t.path() + "/p.zip", t.path() + "/probe", "", [](TUnZip& z) {
      z.Passwords = {"first", "second", "wrong"};
    });
    if (tried.count("s") && tried.at("s").message == "Invalid password") break;
  }
  int calls = 0;
  TUnZip z;
  z.SetArchiveFile(t.path() + "/p.zip");
  z.SetExtractDir(t.path() + "/pw");
  z.FileSpec = {"*"};
  z.Passwords = {"first", "second"};
  z.OnGetPassword = [&](TRegisterQuarn&, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                        bool& again) {
    ++calls;
    pw = calls == 1 ? "wrong" : "right";
    again = true;
  };
  EXPECT_EQ(z.Extract(), 1);
  EXPECT_EQ(calls, 2);
  ASSERT_FALSE(z.Passwords.empty());
  EXPECT_EQ(z.Passwords.front(), "right");
  EXPECT_EQ(ReadFile(t.path() + "/pw/s"), "secret data\n");
  calls = 0;
  TUnZip none;
  none.SetArchiveFile(t.path() + "/p.zip");
  none.SetExtractDir(t.path() + "/pw0");
  none.FileSpec = {"*"};
  none.PasswordAttempts = 0;
  none.OnGetPassword = z.OnGetPassword;
  EXPECT_EQ(none.Extract(), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(t.path() + "/pw0/s"));
}

TEST(UnZipDriver, DatesModesAndLinks) {
  TempDir t;
  const std::string src = t.path() + "/src";
  fs::create_directories(src);
  WriteFile(src + "/old.txt", "old");
  WriteFile(src + "/new.txt", "new");
  WriteFile(src + "/run.sh", "#!/bin/sh\n");
  ASSERT_EQ(Sh("cd " + src + " && touch -d '2001-02-03 04:05:06' old.txt && touch -d '2011-12-13 14:15:16' new.txt"
               " && chmod 4755 run.sh && chmod 444 old.txt && ln -s /etc/passwd pw && zip -qy ../m.zip old.txt "
               "new.txt run.sh pw"), 0);
  const std::string out = t.path() + "/out";
  const auto lines = Extract(t.path() + "/m.zip", out, "");
  ExpectAllOk(lines, "modes");
  struct stat st {};
  ASSERT_EQ(::stat((out + "/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no setuid bit
  ASSERT_EQ(::stat((out + "/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // zip keeps DOS times to two seconds, in local time.
  struct tm tm {};
  const time_t mt = st.st_mtime;
  localtime_r(&mt, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_hour, 4);
  // Folders keep their own dates too.
  ASSERT_EQ(Sh("cd " + src + " && mkdir -p f/g && echo x > f/g/y && touch -d '2005-06-07 08:09:10' f/g f && "
               "zip -qr ../d.zip f"), 0);
  Extract(t.path() + "/d.zip", t.path() + "/dirs", "");
  for (const char* folder : {"/dirs/f", "/dirs/f/g"}) {
    ASSERT_EQ(::stat((t.path() + folder).c_str(), &st), 0);
    const time_t ft = st.st_mtime;
    localtime_r(&ft, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2005) << folder;
  }
  // The link entry is a plain file holding the link's text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/pw")));
  EXPECT_EQ(ReadFile(out + "/pw"), "/etc/passwd");
  // daMaxFileDate: every file gets the newest date of the entries.
  const std::string out2 = t.path() + "/out2";
  Extract(t.path() + "/m.zip", out2, "", [](TUnZip& z) { z.DateAttribute = daMaxFileDate; });
  ASSERT_EQ(::stat((out2 + "/old.txt").c_str(), &st), 0);
  const time_t mt2 = st.st_mtime;
  localtime_r(&mt2, &tm);
  EXPECT_GE(tm.tm_year + 1900, 2011);
}

TEST(UnZipDriver, NoArchiveNameReportsAndReturnsZero) {
  TUnZip z;
  int activated = 0, code = 0;
  z.OnActivate = [&](TRegisterQuarn&) { ++activated; };
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int c) { code = c; };
  EXPECT_EQ(z.Extract(), 0);
  EXPECT_EQ(code, msg::FileNotFound);
  EXPECT_EQ(activated, 0);
}

TEST(UnZipDriver, OtherTargets) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  const std::string zip = t.path() + "/a.zip";
  ASSERT_EQ(Sh("cd " + src + " && zip -q " + zip + " text.txt dir/sub/small.txt dir/rand.bin"), 0);
  std::string bad = ReadFile(zip);
  bad[bad.find("rand.bin") + 8 + 1000] ^= 0x44;  // stored, so its CRC fails
  WriteFile(t.path() + "/bad.zip", bad);
  // Several files into one memory stream, with a header each; a failed one leaves nothing.
  TUnZip z;
  z.SetArchiveFile(t.path() + "/bad.zip");
  z.FileSpec = {"*"};
  TDecompMemoryStream mem;
  EXPECT_EQ(z.ExtractToMemoryStream(&mem), 3);
  ASSERT_EQ(mem.Count(), 2u);
  const std::string all(static_cast<char*>(mem.Memory()), static_cast<std::size_t>(mem.Size()));
  EXPECT_EQ(mem.GetFileName(0), "text.txt");
  EXPECT_EQ(all.substr(mem.GetFileOffset(0), mem.GetFileSize(0)), ReadFile(src + "/text.txt"));
  EXPECT_EQ(mem.GetFileName(1), "dir\\sub\\small.txt");
  EXPECT_EQ(all.substr(mem.GetFileOffset(1), mem.GetFileSize(1)), "hello\n");
  EXPECT_EQ(static_cast<std::size_t>(mem.Size()), ReadFile(src + "/text.txt").size() + 6);
  EXPECT_EQ(z.ExtractToMemoryStream(nullptr), 0);
  // One entry into a block; a block too small fails the entry and nothing goes past its end.
  std::vector<char> block(10, 'x');
  TUnZip p;
  p.SetArchiveFile(zip);
  EXPECT_EQ(p.ExtractToPointer("dir\\sub\\small.txt", block.data(), 3), 0);
  EXPECT_EQ(std::string(block.data(), 10), "helxxxxxxx");
  EXPECT_EQ(p.ExtractToPointer("dir\\sub\\small.txt", block.data(), block.size()), 1);
  EXPECT_EQ(std::string(block.data(), 10), "hello\nxxxx");
  // Decoding and checking only: nothing is written.
  TUnZip v;
  v.SetArchiveFile(zip);
  v.SetExtractDir(t.path() + "/verify");
  v.FileSpec = {"*"};
  EXPECT_EQ(v.ExtractToVerify(), 3);
  EXPECT_FALSE(fs::exists(t.path() + "/verify"));
  // From a stream the caller opened.
  TFileStream32 s(zip, fmOpenRead);
  TUnZip d;
  d.SetExtractDir(t.path() + "/fromstream");
  d.FileSpec = {"*"};
  EXPECT_EQ(d.ExtractStreamToDisk(s), 3);
  EXPECT_EQ(ReadFile(t.path() + "/fromstream/dir/rand.bin"), ReadFile(src + "/dir/rand.bin"));
}

TEST(UnZip, ReenteredExtractReturnsAtOnce) {
  TempDir t;
  PyZip(t.path() + "/a.zip", {{"a", "1"}, {"b", "2"}});
  TUnZip z;
  z.SetArchiveFile(t.path() + "/a.zip");
  z.SetExtractDir(t.path() + "/out");
  z.FileSpec = {"*"};
  int inner = -1;
  z.OnBegin = [&](TRegisterQuarn&, const std::string&, std::int32_t, bool&) {
    if (inner < 0) inner = z.Extract();
  };
  EXPECT_EQ(z.Extract(), 2);
  EXPECT_EQ(inner, 0);
}

}  // namespace
}  // namespace kavelin::archive

namespace kavelin::archive {
namespace {

// A link stored by zip -y comes out as a plain file holding the link's text; the link's own
// 0777 must not make that file writable by everyone.
TEST(UnZip, AStoredLinkIsAFileOnlyItsOwnerMayWrite) {
  TempDir t;
  const std::string src = t.path() + "/src";
  fs::create_directories(src);
  WriteFile(src + "/target.txt", "the target\n");
  fs::permissions(src + "/target.txt", fs::perms(0640));
  fs::create_symlink("target.txt", src + "/link");
  ASSERT_EQ(Sh("cd " + src + " && zip -qy " + t.path() + "/l.zip target.txt link"), 0);
  const auto lines = Extract(t.path() + "/l.zip", t.path() + "/out", "");
  ASSERT_EQ(lines.size(), 2u);
  struct stat st {};
  ASSERT_EQ(::lstat((t.path() + "/out/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0022, 0u) << std::oct << (st.st_mode & 07777);
  ASSERT_EQ(::stat((t.path() + "/out/target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // a regular file keeps its stored mode
}

}  // namespace
}  // namespace kavelin::archive

#include <zlib.h>

#include "archive/engine/qrn_aes.h"
#include "tests/archive/engine/fake_host.h"

namespace kavelin::archive {
namespace {

std::uint32_t Crc32Of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The 32-bit little-endian field at `at`, added to.
void AddToU32(std::string& z, std::size_t at, std::uint32_t add) {
  auto* p = reinterpret_cast<std::uint8_t*>(z.data() + at);
  PutU32(p, GetU32(p) + add);
}

// Damage that unzip or 7z report (found by flipping and cutting bytes of archives these tools
// made) never passes as a whole archive: an entry fails, or the archive is reported. The data of
// most such entries are right; the archive around them is not.
TEST(UnZip, DamagedHeadersAreNeverAWholeArchive) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  std::string once;
  for (int i = 0; i < 20; ++i) once += "a line that deflates into one block\n";
  WriteFile(src + "/one.txt", once);
  const std::string files = "text.txt one.txt zero.bin dir";
  struct Base {
    const char* name;
    const char* make;
  };
  const Base bases[] = {
      {"plain", "zip -qr -X OUT %"},
      {"streamed", "zip -qr -X - % > OUT"},
      {"zip64", "zip -qr -X -fz OUT %"},
      {"sfx", "zip -qr -X OUT.tmp % && (head -c 3000 /dev/zero; cat OUT.tmp) > OUT && rm OUT.tmp && zip -qA OUT"},
      {"zipcrypto", "zip -qr -X -P secret OUT %"},
      {"aes", "7z a -bd -tzip -mem=AES256 -psecret OUT %"},
  };
  std::map<std::string, std::string> made;
  for (const Base& b : bases) {
    const std::string archive = t.path() + "/" + b.name + ".zip";
    std::string make = b.make;
    for (std::size_t p; (p = make.find("OUT")) != std::string::npos;) make.replace(p, 3, archive);
    make.replace(make.find('%'), 1, files);
    ASSERT_EQ(Sh("cd " + src + " && " + make), 0) << b.name;
    made[b.name] = ReadFile(archive);
  }
  auto u16 = [](const std::string& z, std::size_t at) {
    return static_cast<std::size_t>(static_cast<std::uint8_t>(z[at]) | static_cast<std::uint8_t>(z[at + 1]) << 8);
  };
  // The header of `sig` ("PK\3\4", "PK\1\2") that names `name`.
  auto header = [&](const std::string& z, const char* sig, const std::string& name) {
    const std::size_t name_at = sig[2] == 3 ? 30 : 46;
    for (std::size_t p = z.find(sig); p != std::string::npos; p = z.find(sig, p + 1))
      if (z.compare(p + name_at, name.size(), name) == 0 && u16(z, p + (sig[2] == 3 ? 26 : 28)) == name.size()) return p;
    ADD_FAILURE() << name << " not found";
    return std::size_t{0};
  };
  const std::string L("PK\3\4", 4), C("PK\1\2", 4), E("PK\5\6", 4), E64("PK\6\6", 4);
  auto data_of = [&](const std::string& z, const std::string& name) {
    const std::size_t h = header(z, L.c_str(), name);
    return h + 30 + u16(z, h + 26) + u16(z, h + 28);
  };
  struct Case {
    const char* what;
    const char* base;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"a local name", "plain", [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 30] = 'T'; }},
      {"a local method", "plain", [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 8] = 0; }},
      {"a local flag", "plain", [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 6] |= 0x10; }},
      {"a local CRC", "plain", [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 14] ^= 1; }},
      {"a local size", "plain", [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 18] ^= 1; }},
      {"a deflate stream without its last block", "plain", [&](std::string& z) { z[data_of(z, "one.txt")] ^= 1; }},
      {"a local extra field that runs into the next header", "plain",
       [&](std::string& z) { z[header(z, L.c_str(), "zero.bin") + 28] = 40; }},
      {"a descriptor entry's packed size, smaller", "streamed",
       [&](std::string& z) { z[header(z, C.c_str(), "text.txt") + 20] -= 16; }},
      {"a disk of a single archive", "plain", [&](std::string& z) { z[header(z, C.c_str(), "text.txt") + 34] = 1; }},
      {"a version needed past 6.3", "plain", [&](std::string& z) { z[header(z, C.c_str(), "text.txt") + 6] = '\xF8'; }},
      {"a folder's Unix mode on a file", "plain",
       [&](std::string& z) { z[header(z, C.c_str(), "text.txt") + 41] = 0x41; }},
      {"the last record runs into the ending record", "plain",
       [&](std::string& z) { z[z.rfind(C) + 30] += 13; }},
      {"bytes in the directory that are no record", "plain",
       [&](std::string& z) {
         const std::size_t end = z.rfind(E);
         z[end + 12] += 16;
         z.insert(end, 16, '\0');
       }},
      {"a directory on a later disk of a single archive", "plain", [&](std::string& z) { z[z.rfind(E) + 7] = 1; }},
      {"counts that differ", "plain", [&](std::string& z) { z[z.rfind(E) + 8] -= 1; }},
      {"a count below the records", "plain",
       [&](std::string& z) {
         z[z.rfind(E) + 8] -= 1;
         z[z.rfind(E) + 10] -= 1;
       }},
      {"a comment past the end", "plain", [&](std::string& z) { z[z.rfind(E) + 20] = 40; }},
      {"a ZIP64 record of another size", "zip64", [&](std::string& z) { z[z.rfind(E64) + 4] += 1; }},
      {"a ZIP64 count that disagrees", "zip64",
       [&](std::string& z) {
         z[z.rfind(E64) + 24] += 1;
         z[z.rfind(E64) + 32] += 1;
       }},
      {"a directory before its place", "sfx", [&](std::string& z) { z[z.rfind(E) + 16] += 16; }},
      {"the cipher's check byte, local", "zipcrypto",
       [&](std::string& z) { z[header(z, L.c_str(), "text.txt") + 11] ^= 0x40; }},
      {"the cipher's check byte, central", "zipcrypto",
       [&](std::string& z) { z[header(z, C.c_str(), "text.txt") + 13] ^= 0x40; }},
      {"a central AES field", "aes",
       [&](std::string& z) {
         const std::size_t field = z.find(std::string("\x01\x99\x07\x00", 4), header(z, C.c_str(), "text.txt"));
         z[field + 8] = 1;  // strength 3 becomes 1
       }},
  };
  // Every base is whole to begin with.
  for (const Base& b : bases) {
    const auto lines = Extract(t.path() + "/" + b.name + ".zip", t.path() + "/whole_" + b.name, "secret");
    ExpectAllOk(lines, b.name);
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string z = made.at(c.base);
    c.damage(z);
    const std::string file = t.path() + "/damaged" + std::to_string(++n) + ".zip";
    WriteFile(file, z);
    std::vector<int> reports;
    bool scanned = false;
    const auto lines = Extract(file, file + ".out", "secret", [&](TUnZip& u) {
      u.OnError = [&](TRegisterQuarn&, const std::string& name, const std::string&, const std::string&, int code) {
        if (name == u.GetArchiveFile()) reports.push_back(code);
      };
      u.OnCorruptZipHeader = [&](TRegisterQuarn&, THeaderTypeState, bool& cancel) {
        scanned = true;
        cancel = false;
      };
    });
    bool all_ok = !lines.empty();
    for (const auto& [name, line] : lines) all_ok = all_ok && line.ok;
    EXPECT_FALSE(all_ok && reports.empty() && !scanned);
  }
}

TEST(UnZip, AnEntryShortOfItsSizeFailsAndLeavesTheFileThere) {
  // Each entry's unpacked size 100 bytes larger in both headers than its data decode to: every
  // method runs out of input first, and the stored CRC (of the data as they are) would pass.
  TempDir t;
  ASSERT_EQ(Sh("cd " + t.path() + " && seq 1 3000 > text.txt && zip -q deflated.zip text.txt"), 0);
  const std::string legacy = Source() + "/tests/fixtures/archive/zip-legacy/";
  for (const std::string& file : {legacy + "shrink.zip", legacy + "reduce.zip", legacy + "implode.zip",
                                 t.path() + "/deflated.zip"}) {
    SCOPED_TRACE(file);
    std::string z = ReadFile(file);
    const std::size_t local = z.find("PK\x03\x04"), central = z.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    AddToU32(z, local + 22, 100);
    AddToU32(z, central + 24, 100);
    const std::string name = z.substr(local + 30, GetU16(reinterpret_cast<const std::uint8_t*>(z.data() + local + 26)));
    WriteFile(t.path() + "/long.zip", z);
    const std::string out = t.path() + "/out";
    fs::remove_all(out);
    fs::create_directories(out);
    WriteFile(out + "/" + name, "KEEP ME");
    const auto lines = Extract(t.path() + "/long.zip", out, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines.begin()->second.ok);
    EXPECT_EQ(ReadFile(out + "/" + name), "KEEP ME");
  }
}

TEST(UnZip, AnAesFieldOfAnotherVendorOrStrengthIsNoTraditionalCipher) {
  TempDir t;
  ASSERT_EQ(Sh("cd " + t.path() + " && seq 1 3000 > text.txt && 7z a -bd -tzip -mem=AES256 -psecret aes.zip text.txt"),
            0);
  const std::string good = ReadFile(t.path() + "/aes.zip");
  // The AES field: id 0x9901, 7 bytes: version (2), vendor "AE" (2), strength (1), method (2).
  const std::string field("\x01\x99\x07\x00", 4);
  struct Case {
    const char* name;
    std::size_t at;  // in the field's data
    char value;
  };
  const Case cases[] = {{"vendor XE", 2, 'X'}, {"strength 4", 4, 4}, {"strength 0", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string z = good;
    int fields = 0;
    for (std::size_t p = z.find(field); p != std::string::npos; p = z.find(field, p + 1), ++fields)
      z[p + 4 + c.at] = c.value;
    ASSERT_EQ(fields, 2);
    WriteFile(t.path() + "/odd.zip", z);
    for (const std::string password : {"", "secret"}) {
      int asked = 0;
      std::string why;
      const std::string out = t.path() + "/out" + password;
      const auto lines = Extract(t.path() + "/odd.zip", out, password, [&](TUnZip& u) {
        u.OnGetPassword = [&](TRegisterQuarn&, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                              bool&) {
          ++asked;
          pw = "secret";
        };
        const auto line = u.OnEnd;
        u.OnEnd = [&, line](TRegisterQuarn& q, const std::string& name, bool pass) {
          why = u.EntryExtendedMessage();
          line(q, name, pass);
        };
      });
      EXPECT_EQ(asked, 0) << password;
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_FALSE(lines.at("text.txt").ok);
      // No password would open it: not a wrong password, a cipher we do not decipher.
      EXPECT_EQ(lines.at("text.txt").message, "Password protected");
      EXPECT_EQ(why.rfind("encryption not supported (AES field of vendor", 0), 0u) << why;
      EXPECT_FALSE(fs::exists(out + "/text.txt"));
    }
  }
}

// One made-up entry around the driver's steps: `data` written to `target` in the extract folder,
// appended to it with `append`; `damaged` fails it whatever its checksum.
class OneEntryExtractor : public TUnBase {
 public:
  using TUnBase::TUnBase;
  std::string data;
  std::string target = "entry.txt";
  bool append = false, damaged = false;

 protected:
  void _Extract(TStream32&) override {
    StartEntry();
    StoredName_ = target;
    FileName = ExtractDir() + target;
    if (append) FileAccessMethod = faAppend;
    const auto size = static_cast<std::int64_t>(data.size());
    Rec = TInflateRec{0, 0, size, size, size};
    if (!doOnBegin(false)) return;
    std::unique_ptr<TStream32> out;
    Context.Crc32Val = CRC_MASK;
    if (Open_OutFile(out))
      WriteBlock(out.get(), data.data(), false, 32, static_cast<std::uint32_t>(data.size()), dtData);
    else
      FailEntry(true);
    if (damaged) FailEntry(false);
    CloseAndSetDate(out, 0x20, 0x00210020, false);
    doOnEnd(32, Crc32Of(data));
  }
};

TEST(UnZipDriver, LineEndsAreTranslatedForTheGzipKindsAlone) {
  TempDir t;
  const std::string text = "one\ntwo\nthree\n";
  WriteFile(t.path() + "/text.txt", text);
  ASSERT_EQ(Sh("cd " + t.path() + " && zip -q a.zip text.txt && gzip -k text.txt"), 0);
  // A ZIP entry comes out as stored, and passes.
  const auto lines = Extract(t.path() + "/a.zip", t.path() + "/zip", "", [](TUnZip& z) { z.AsciiTranslation = true; });
  EXPECT_TRUE(lines.at("text.txt").ok);
  EXPECT_EQ(ReadFile(t.path() + "/zip/text.txt"), text);
  // The driver leaves the choice to a gzip file's extractor.
  const std::pair<std::string, std::string> kinds[] = {{"/text.txt.gz", "one\r\ntwo\r\nthree\r\n"}, {"/a.zip", text}};
  for (const auto& [archive, expected] : kinds) {
    OneEntryExtractor x;
    x.SetArchiveFile(t.path() + archive);
    x.SetExtractDir(t.path() + "/out" + archive);
    x.AsciiTranslation = true;
    x.data = text;
    x.Extract();
    EXPECT_EQ(ReadFile(t.path() + "/out" + archive + "/entry.txt"), expected) << archive;
  }
}

TEST(UnZipDriver, AppendedOutputGoesAfterTheFileAndAFailedEntryTakesItsBytesBack) {
  TempDir t;
  ASSERT_EQ(Sh("cd " + t.path() + " && echo 1 > a && zip -q a.zip a"), 0);
  const std::string out = t.path() + "/out";
  auto run = [&](const std::string& data, bool damaged, const std::string& target = "log.txt") {
    OneEntryExtractor x;
    x.SetArchiveFile(t.path() + "/a.zip");
    x.SetExtractDir(out);
    x.append = true;
    x.target = target;
    x.data = data;
    x.damaged = damaged;
    bool pass = false;
    x.OnEnd = [&](TRegisterQuarn&, const std::string&, bool p) { pass = p; };
    x.Extract();
    return pass;
  };
  EXPECT_TRUE(run("first\n", false));  // made when missing
  EXPECT_TRUE(run("second\n", false));
  EXPECT_EQ(ReadFile(out + "/log.txt"), "first\nsecond\n");
  EXPECT_FALSE(run("broken\n", true));
  EXPECT_EQ(ReadFile(out + "/log.txt"), "first\nsecond\n");
  // Never through a link, never into anything but a file.
  WriteFile(t.path() + "/outside.txt", "outside\n");
  fs::create_symlink(t.path() + "/outside.txt", out + "/link.txt");
  EXPECT_FALSE(run("through\n", false, "link.txt"));
  EXPECT_EQ(ReadFile(t.path() + "/outside.txt"), "outside\n");
  fs::create_directories(out + "/folder");
  EXPECT_FALSE(run("into\n", false, "folder"));
}

TEST(UnZipDriver, CPasswordShiftsEveryCharacterModulo256) {
  struct Case {
    std::string password;
    std::uint8_t modifier;
    std::string added;
  };
  const Case cases[] = {{"abc", 1, "bcd"}, {"", 7, ""}, {std::string("\xFE\x01", 2), 3, std::string("\x01\x04", 2)},
                        {"key", 0, "key"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TUnBase::CPassword(false, c.password, c.modifier), c.added) << c.password;
    EXPECT_EQ(TUnBase::CPassword(true, c.added, c.modifier), c.password) << c.password;
  }
}

TEST(UnZipDriver, TheArchiveNameAndKindOutlastTheRun) {
  TempDir t;
  ASSERT_EQ(Sh("cd " + t.path() + " && echo 1 > a && echo 2 > b && zip -q a.zip a b"), 0);
  WriteFile(t.path() + "/other.txt", "no archive");
  TUnZip z;
  z.SetArchiveFile(t.path() + "/a.zip");
  z.SetExtractDir(t.path() + "/out");
  z.FileSpec = {"*"};
  // A handler that takes the component to another file during the run.
  z.OnBegin = [&](TRegisterQuarn&, const std::string&, std::int32_t, bool&) {
    z.SetArchiveFile(t.path() + "/other.txt");
  };
  EXPECT_EQ(z.Extract(), 2);
  EXPECT_EQ(z.GetArchiveFile(), t.path() + "/a.zip");
  EXPECT_EQ(z.ArcType(), atZip);
}

TEST(UnZipDriver, ASplitSetWhoseDriveCannotBeExaminedIsNotOpened) {
  TempDir t;
  const std::string src = t.path() + "/src";
  MakeTree(src);
  ASSERT_EQ(Sh("cd " + src + " && zip -qr -s 64k " + t.path() + "/s.zip text.txt dir"), 0);
  test::FakeHost host;
  host.drives.drive = test::FixedDrive();
  TUnZip z(&host);
  z.SetArchiveFile(t.path() + "/s.zip");
  ASSERT_EQ(z.ArcType(), atZipMV);
  z.SetExtractDir(t.path() + "/out");
  z.FileSpec = {"*"};
  z.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  int activated = 0;
  std::vector<int> codes;
  z.OnActivate = [&](TRegisterQuarn&) { ++activated; };
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    codes.push_back(code);
  };
  host.drives.drive.reset();  // the medium gone
  EXPECT_EQ(z.Extract(), 0);
  EXPECT_EQ(activated, 0);
  EXPECT_EQ(codes, std::vector<int>{msg::IsNotAccessible});
  EXPECT_FALSE(fs::exists(t.path() + "/out"));
  host.drives.drive = test::FixedDrive();
  EXPECT_GT(z.Extract(), 0);
}

}  // namespace
}  // namespace kavelin::archive

// The extractors that walk their own headers, on what the tool comparison (qrn extract against the
// Debian tools) cannot reach: the gzip naming rules and header flags, the nested tar, tar's hard
// links, the text decoders' line rules, LHA links, and BH, ZOO and ARC containers that no Debian tool writes,
// built here around payloads cut from real LHA archives and zlib's raw deflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/engine/qrn_quarn.h"
#include "archive/extract/qrn_tunarc.h"
#include "archive/extract/qrn_tunzoo.h"
#include "archive/extract/qrn_unarj.h"
#include "archive/extract/qrn_unbh.h"
#include "archive/extract/qrn_ungzip.h"
#include "archive/extract/qrn_unlha.h"
#include "archive/extract/qrn_untar.h"
#include "archive/extract/qrn_uudecode.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// What one extraction reported.
struct Outcome {
  std::map<std::string, bool> ends;  // stored name -> end check
  std::vector<int> codes;            // every report's id
  int count = 0;
};

Outcome ExtractAll(TUnBase& x, const fs::path& archive, const fs::path& dir,
                   const std::vector<std::string>& spec = {"*"}) {
  Outcome o;
  x.SetArchiveFile(archive.string());
  x.SetExtractDir(dir.string());
  x.FileSpec = spec;
  x.CreateStoredDirs = true;
  x.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) { o.ends[x.StoredName()] = pass; };
  x.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    o.codes.push_back(code);
  };
  o.count = x.Extract();
  return o;
}

bool Reported(const Outcome& o, int code) { return std::find(o.codes.begin(), o.codes.end(), code) != o.codes.end(); }

void Put16(std::string& s, std::uint16_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8); }
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t Crc32(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}
// CRC-16 of ARC, LHA and ZOO (polynomial 0xA001, reflected, starting at 0).
std::uint16_t Crc16(const std::string& s) {
  std::uint16_t crc = 0;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

std::string RawDeflate(const std::string& s) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(s.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Gunzip(const std::string& s) {
  z_stream z{};
  inflateInit2(&z, 16 + 15);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The packed data of the first entry of a level-0 LHA archive (LHMelt's public test archives).
std::string LhaPayload(const std::string& archive) {
  const auto* b = reinterpret_cast<const unsigned char*>(archive.data());
  const std::size_t hsize = b[0];
  const std::uint32_t packed = b[7] | b[8] << 8 | b[9] << 16 | static_cast<std::uint32_t>(b[10]) << 24;
  return archive.substr(hsize + 2, packed);
}

// The GPL text that LHMelt's archives hold, from the stored gzip of h0_lh0.lzh (zlib unpacks it).
std::string GplText() {
  const std::string lh0 = ReadFile(test::Fixture("archive/listing/lhasa/lhmelt_16536/h0_lh0.lzh"));
  return Gunzip(LhaPayload(lh0));
}

TEST(GzipNames, FollowTheArchiveAndTheStoredName) {
  struct Case {
    const char* archive;
    const char* stored;
    bool has_stored;
    const char* out;
  } cases[] = {
      {"/d/data.tar.gz", "", false, "data.tar"},
      {"/d/data.tgz", "data.tgz", true, "data.tar"},
      {"/d/data.tgz", "", false, "data.tar"},
      {"/d/x.gz", "x.gz", true, "x"},
      {"/d/x.gz", "report.txt", true, "report.txt"},
      {"/d/x.Z", "", false, "x"},
      {"/d/noext", "", false, "noext"},
  };
  for (const Case& c : cases) EXPECT_EQ(GzipOutputName(c.archive, c.stored, c.has_stored), c.out) << c.archive;
  EXPECT_EQ(DosDots("data.backup.tar"), "data_backup.tar");
  EXPECT_EQ(DosDots("dir.d/x.y.z"), "dir.d/x_y.z");
  EXPECT_EQ(DosDots("plain"), "plain");
}

TEST(GzipHeader, FlagsAndMagicsTheExtractorDoesNotReadFailTheEntry) {
  const std::string text = "gzip member text\n";
  const std::string raw = RawDeflate(text);
  struct Case {
    std::uint8_t id2, flags;
    int code;
  } cases[] = {{0x8B, 0x02, msg::MultiPartGzip}, {0x8B, 0x20, msg::PasswordProtected},
               {0x1E, 0x00, msg::UnsupportedCompressionMethod}, {0xA0, 0x00, msg::UnsupportedCompressionMethod}};
  for (const Case& c : cases) {
    test::TempDir dir;
    std::string gz = "\x1f";
    gz += static_cast<char>(c.id2);
    gz += '\x08';
    gz += static_cast<char>(c.flags);
    Put32(gz, 0);
    gz += "\x00\x03";
    gz += raw;
    Put32(gz, Crc32(text));
    Put32(gz, static_cast<std::uint32_t>(text.size()));
    WriteFile(dir / "m.gz", gz);
    TUnGZip x;
    const Outcome o = ExtractAll(x, dir / "m.gz", dir / "out");
    EXPECT_TRUE(Reported(o, c.code)) << int(c.id2) << " " << int(c.flags);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_FALSE(o.ends.begin()->second);
    EXPECT_FALSE(fs::exists(dir / "out" / "m"));
  }
}

TEST(GzipMembers, AWrongSizeInALaterMemberFailsTheEntry) {
  test::TempDir dir;
  auto member = [](const std::string& text, std::uint32_t size) {
    std::string gz("\x1f\x8b\x08\x00\0\0\0\0\x00\x03", 10);
    gz += RawDeflate(text);
    Put32(gz, Crc32(text));
    Put32(gz, size);
    return gz;
  };
  WriteFile(dir / "good.gz", member("one\n", 4) + member("two\n", 4));
  WriteFile(dir / "bad.gz", member("one\n", 4) + member("two\n", 5));
  TUnGZip a, b;
  const Outcome good = ExtractAll(a, dir / "good.gz", dir / "out");
  const Outcome bad = ExtractAll(b, dir / "bad.gz", dir / "out");
  EXPECT_EQ(good.ends.at("good"), true);
  EXPECT_EQ(ReadFile(dir / "out" / "good"), "one\ntwo\n");
  EXPECT_EQ(bad.ends.at("bad"), false);
}

TEST(GzipNestedTar, IsUnpackedWhenTheHandlerAsksForIt) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("gzip");
  test::TempDir dir;
  fs::create_directories(dir / "src" / "docs");
  WriteFile(dir / "src" / "a.txt", "alpha\n");
  WriteFile(dir / "src" / "docs" / "b.txt", std::string(3000, 'b'));
  ASSERT_EQ(test::RunTool({"tar", "czf", (dir / "t.tgz").string(), "a.txt", "docs"}, dir / "src").exit_code, 0);
  {
    TUnGZip x;
    std::string asked;
    x.OnNestedTarFile = [&](TRegisterQuarn&, const std::string& name, bool& untar) {
      asked = name;
      untar = true;
    };
    const Outcome o = ExtractAll(x, dir / "t.tgz", dir / "out");
    EXPECT_EQ(asked, (dir / "out" / "t.tar").string());
    EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), "alpha\n");
    // (the inner extraction keeps no stored folders)
    EXPECT_EQ(ReadFile(dir / "out" / "b.txt"), std::string(3000, 'b'));
    EXPECT_FALSE(fs::exists(dir / "out" / "docs"));
    EXPECT_EQ(o.count, 2);
  }
  {
    // Without a handler: the tar archive itself, and the missing event reported.
    TUnGZip x;
    const Outcome o = ExtractAll(x, dir / "t.tgz", dir / "plain");
    EXPECT_TRUE(fs::exists(dir / "plain" / "t.tar"));
    EXPECT_FALSE(fs::exists(dir / "plain" / "a.txt"));
    EXPECT_TRUE(Reported(o, msg::RequiredEventNotAssigned));
  }
}

TEST(UuLines, AShortLineReadsItsMissingCharactersAsZeroAndNothingPastIt) {
  const TUULineDecoder uu(kUUAlphabet);
  std::vector<std::uint8_t> out;
  // "#" counts 3 bytes; "8F%D" gives "bad"; the line stops after "8F": b, 0x60, 0.
  ASSERT_TRUE(uu.DecodeLine("#8F", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("b`\0", 3));
  out.clear();
  ASSERT_TRUE(uu.DecodeLine("#8F%D", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "bad");
  out.clear();
  EXPECT_TRUE(uu.DecodeLine(" ", out));  // a blank counts 0
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(uu.DecodeLine("\x7f" "abc", out));  // no count character
  const TUULineDecoder xx(kXXAlphabet);
  EXPECT_TRUE(xx.DecodeLine("+", out));
  EXPECT_TRUE(out.empty());
  std::string pending;
  out.clear();
  EXPECT_TRUE(DecodeBase64Line("aGVsbG8", out, pending));
  EXPECT_FALSE(DecodeBase64Line("=", out, pending));
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
}

// One uuencoded line of up to 45 bytes.
std::string UuLine(const std::string& bytes) {
  auto c = [](unsigned v) { return static_cast<char>(v ? v + 0x20 : '`'); };
  std::string line(1, c(static_cast<unsigned>(bytes.size())));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned char b[3] = {};
    for (std::size_t k = 0; k < 3 && i + k < bytes.size(); ++k) b[k] = static_cast<unsigned char>(bytes[i + k]);
    line += c(b[0] >> 2);
    line += c(((b[0] & 3) << 4) | (b[1] >> 4));
    line += c(((b[1] & 15) << 2) | (b[2] >> 6));
    line += c(b[2] & 63);
  }
  return line + "\n";
}

TEST(UuFiles, TheBeginLineAndTheEndDecide) {
  const std::string full(45, 'q');
  struct Case {
    const char* label;
    std::string text;
    const char* out;  // the file written (nullptr: none)
    std::string bytes;
    int code;  // a report expected (0: none)
    bool pass;
  } cases[] = {
      {"uu", "header\nbegin 644 my file.txt\n" + UuLine(full) + "#8F\n`\nend\n", "my", full + std::string("b`\0", 3),
       0, true},
      {"xx", "begin 644 x.bin\nhNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxiNaxi\n+\nend\n", "x.bin",
       std::string(45, '\x82') /* placeholder, checked below */, 0, true},
      {"short file", "begin 644 s.txt\n#86%D\n`\nend\n", "s.txt", "aad", 0, true},
      {"first line of no alphabet", "begin 644 s.txt\n#86%D86%D86%D\n`\nend\n", nullptr, "",
       msg::UnsupportedCompressionMethod, false},
      {"no end", "begin 644 cut.txt\n" + UuLine(full), nullptr, "", msg::EolNotFound, false},
      {"begin-base64", "begin-base64 644 h.txt\naGVsbG8K\n====\n", "h.txt", "hello\n", 0, true},
      {"MIME", "Content-Type: text/plain; name=\"m.txt\"\nContent-Transfer-Encoding: base64\n"
               "Content-Disposition: attachment; filename=\"m.txt\"\n\naGVsbG8K\n--end--\n", "m.txt", "hello\n", 0, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    WriteFile(dir / "in.uue", c.text);
    TUUDecode x;
    const Outcome o = ExtractAll(x, dir / "in.uue", dir / "out");
    if (c.code) EXPECT_TRUE(Reported(o, c.code)) << c.label;
    ASSERT_EQ(o.ends.size(), 1u) << c.label;
    EXPECT_EQ(o.ends.begin()->second, c.pass) << c.label;
    if (c.out && std::string(c.label) != "xx") EXPECT_EQ(ReadFile(dir / "out" / c.out), c.bytes) << c.label;
    if (c.out && std::string(c.label) == "xx") EXPECT_EQ(ReadFile(dir / "out" / c.out).size(), 45u);
    if (!c.pass && c.code == msg::UnsupportedCompressionMethod) EXPECT_FALSE(fs::exists(dir / "out" / "s.txt"));
  }
  // No begin line within the lines searched: nothing, no event.
  test::TempDir dir;
  WriteFile(dir / "plain.uue", "just text\nno data\n");
  TUUDecode x;
  const Outcome o = ExtractAll(x, dir / "plain.uue", dir / "out");
  EXPECT_TRUE(o.ends.empty());
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// Answers the password prompts with `answers` in turn, then refuses; `asked` counts them.
void AnswerPasswords(TUnARJ& x, std::vector<std::string> answers, int& asked) {
  x.OnGetPassword = [answers = std::move(answers), &asked](TRegisterQuarn&, const std::string&, std::string& pw,
                                                          TSeedKeyRecord&, TSeedKeyRecord&, bool& again) {
    again = asked < static_cast<int>(answers.size());
    if (again) pw = answers[static_cast<std::size_t>(asked++)];
  };
}

TEST(ArjGarbled, AWrongPasswordIsAskedAgainAndNoPasswordReportsOnce) {
  KAVELIN_REQUIRE_TOOL("arj");
  test::TempDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "a.txt", std::string(2000, 'a') + "end\n");
  WriteFile(dir / "src" / "b.txt", "second\n");
  ASSERT_EQ(test::RunTool({"arj", "a", "-gsecret", (dir / "g.arj").string(), "a.txt", "b.txt"}, dir / "src").exit_code, 0);
  {
    TUnARJ x;
    int asked = 0;
    AnswerPasswords(x, {"wrong", "secret"}, asked);
    const Outcome o = ExtractAll(x, dir / "g.arj", dir / "out");
    EXPECT_EQ(asked, 2);  // the second entry takes the password that worked
    EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), std::string(2000, 'a') + "end\n");
    EXPECT_EQ(ReadFile(dir / "out" / "b.txt"), "second\n");
    EXPECT_EQ(o.count, 2);
  }
  {
    TUnARJ x;
    const Outcome o = ExtractAll(x, dir / "g.arj", dir / "none");
    EXPECT_EQ(std::count(o.codes.begin(), o.codes.end(), msg::RequiredEventNotAssigned), 1);
    EXPECT_FALSE(o.ends.at("a.txt"));
    EXPECT_FALSE(o.ends.at("b.txt"));
    EXPECT_FALSE(fs::exists(dir / "none" / "a.txt"));
  }
}

// ARJ for Unix keeps Unix times: the files get their stored dates, as `arj x` gives them.
TEST(ArjDates, EntriesKeepTheirStoredDates) {
  KAVELIN_REQUIRE_TOOL("arj");
  test::TempDir dir;
  fs::create_directories(dir / "src");
  WriteFile(dir / "src" / "old.txt", "written long ago\n");
  WriteFile(dir / "src" / "older.txt", "written longer ago\n");
  ASSERT_EQ(test::RunTool({"touch", "-d", "2020-03-04 05:06:08", "old.txt"}, dir / "src").exit_code, 0);
  ASSERT_EQ(test::RunTool({"touch", "-d", "1999-12-31 23:59:58", "older.txt"}, dir / "src").exit_code, 0);
  ASSERT_EQ(test::RunTool({"arj", "a", "-y", (dir / "d.arj").string(), "old.txt", "older.txt"}, dir / "src").exit_code, 0);
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(test::RunTool({"arj", "x", "-y", (dir / "d.arj").string()}, dir / "theirs").exit_code, 0);
  TUnARJ x;
  const Outcome o = ExtractAll(x, dir / "d.arj", dir / "ours");
  EXPECT_EQ(o.count, 2);
  for (const char* name : {"old.txt", "older.txt"}) {
    EXPECT_EQ(fs::last_write_time(dir / "ours" / name), fs::last_write_time(dir / "theirs" / name)) << name;
    EXPECT_EQ(fs::last_write_time(dir / "ours" / name), fs::last_write_time(dir / "src" / name)) << name;
  }
}

// Bytes that no packer shrinks (xorshift), so that an ARJ entry spreads over volumes.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

// The next volume is named after the volume's own file, as arj names it, or after the name its
// main header keeps when no such volume is there: a set renamed whole and a set whose first volume
// alone was renamed both extract whole. Without the next volume, the entry that goes on in it is
// not whole and fails.
TEST(ArjVolumes, TheNextVolumeIsFoundOrTheEntryGoingOnInItFails) {
  KAVELIN_REQUIRE_TOOL("arj");
  test::TempDir dir;
  fs::create_directories(dir / "src");
  const std::string big = Noise(120000, 2463534242u);
  WriteFile(dir / "src" / "big.bin", big);
  ASSERT_EQ(test::RunTool({"arj", "a", "-v50k", "-y", "set.arj", "big.bin"}, dir / "src").exit_code, 0);
  ASSERT_TRUE(fs::exists(dir / "src" / "set.a02"));
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // each volume under the name it gets
    std::vector<std::string> asked;
    bool whole;
  } cases[] = {
      {"renamed whole",
       {{"set.arj", "backup.arj"}, {"set.a01", "backup.a01"}, {"set.a02", "backup.a02"}},
       {"backup.a01", "backup.a02"},
       true},
      {"first renamed", {{"set.arj", "renamed.arj"}, {"set.a01", "set.a01"}, {"set.a02", "set.a02"}}, {"set.a01", "set.a02"}, true},
      {"second missing", {{"set.arj", "set.arj"}, {"set.a02", "set.a02"}}, {"set.a01"}, false},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.what;
    fs::create_directories(folder);
    for (const auto& [from, to] : c.files) fs::copy_file(dir / "src" / from, folder / to);
    TUnARJ x;
    std::vector<std::string> asked;
    x.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.push_back(fs::path(name).filename().string());
      cancel = !exists;
    };
    const Outcome o = ExtractAll(x, folder / c.files[0].second, folder / "out");
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(o.ends.at("big.bin"), c.whole) << c.what;
    EXPECT_EQ(o.count, c.whole ? 1 : 0) << c.what;
    if (c.whole) EXPECT_TRUE(ReadFile(folder / "out" / "big.bin") == big) << c.what;
  }
}

// A garbled entry over three volumes: a wrong password fails its first part and is asked again
// there; the right one carries it through every volume, with one end event for it.
TEST(ArjVolumes, AGarbledEntryOverVolumesIsAskedForAgainAndEndsOnce) {
  KAVELIN_REQUIRE_TOOL("arj");
  test::TempDir dir;
  fs::create_directories(dir / "src");
  const std::string big = Noise(110000, 88172645u);
  WriteFile(dir / "src" / "big.bin", big);
  WriteFile(dir / "src" / "after.txt", "after\n");
  ASSERT_EQ(test::RunTool({"arj", "a", "-v50k", "-y", "-gsecret", "g.arj", "big.bin", "after.txt"}, dir / "src").exit_code,
            0);
  ASSERT_TRUE(fs::exists(dir / "src" / "g.a02"));
  TUnARJ x;
  int asked = 0;
  AnswerPasswords(x, {"wrong", "secret"}, asked);
  x.OnNextVolume = [](TRegisterQuarn&, std::string&, std::int32_t, bool exists, bool& cancel) { cancel = !exists; };
  // Opened at its last volume: the set is read from its first.
  const Outcome o = ExtractAll(x, dir / "src" / "g.a02", dir / "out");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(o.count, 2);
  EXPECT_TRUE(o.ends.at("big.bin"));
  EXPECT_TRUE(o.ends.at("after.txt"));
  EXPECT_TRUE(ReadFile(dir / "out" / "big.bin") == big);
  EXPECT_EQ(ReadFile(dir / "out" / "after.txt"), "after\n");
  {
    TUnARJ y;
    y.Password = "secret";
    y.OnNextVolume = x.OnNextVolume;
    std::vector<std::string> ends;
    y.OnEnd = [&](TRegisterQuarn&, const std::string&, bool) { ends.push_back(y.StoredName()); };
    y.SetArchiveFile((dir / "src" / "g.a01").string());
    y.FileSpec = {"*"};
    EXPECT_EQ(y.ExtractToVerify(), 2);
    EXPECT_EQ(ends, (std::vector<std::string>{"big.bin", "after.txt"}));
  }
}

TEST(LhaLinks, AUnixLinkMakesNothingAndEveryLevelGivesTheSameFiles) {
  std::map<std::string, std::string> first;
  for (const char* level : {"header0", "header1", "header2"}) {
    test::TempDir dir;
    TUnLha x;
    const fs::path archive = test::Fixture(std::string("archive/listing/libarchive/test_read_format_lha_") + level + ".lzh");
    const Outcome o = ExtractAll(x, archive, dir / "out");
    for (const auto& [name, pass] : o.ends) EXPECT_TRUE(pass) << level << " " << name;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << level << " " << e.path();
      if (e.is_regular_file()) files[fs::relative(e.path(), dir / "out").string()] = ReadFile(e.path());
    }
    EXPECT_EQ(files.size(), 2u) << level;
    if (first.empty()) first = files;
    EXPECT_EQ(files, first) << level;
  }
}

// Level-2 headers of 256 and 512 bytes (the low byte of their size 0): every entry is listed and
// extracted as Lhasa extracts it.
// Every entry is listed and extracted under the name Lhasa gives it, and each listed name selects
// its entry alone (as "Selected Files" asks): level-2 headers of 256 and 512 bytes, and folder
// names in UTF-8, one of whose bytes before a separator would lead a Shift JIS character.
TEST(LhaNames, EveryEntryIsListedAndExtractedAsLhasaNamesItAndEachListedNameSelectsIt) {
  KAVELIN_REQUIRE_TOOL("lhasa");
  for (const char* file : {"level2_long_headers.lzh", "utf8_folders.lzh"}) {
    const fs::path archive = test::Fixture(std::string("archive/lzh/") + file);
    test::TempDir dir;
    fs::create_directories(dir / "theirs");
    ASSERT_EQ(test::RunTool({"lhasa", "xq", archive.string()}, dir / "theirs").exit_code, 0);
    std::map<std::string, std::string> theirs;
    for (const auto& e : fs::recursive_directory_iterator(dir / "theirs"))
      if (e.is_regular_file()) theirs[fs::relative(e.path(), dir / "theirs").string()] = ReadFile(e.path());
    ASSERT_GE(theirs.size(), 2u) << file;

    TUnLha x;
    const Outcome o = ExtractAll(x, archive, dir / "ours");
    EXPECT_EQ(o.count, static_cast<int>(theirs.size())) << file;
    for (const auto& [name, bytes] : theirs) EXPECT_EQ(ReadFile(dir / "ours" / name), bytes) << name;

    TQuarn q;
    std::vector<std::string> listed;
    q.FileSpec = {"*.*"};
    q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { listed.push_back(q.FileName); };
    q.SetArchiveFile(archive.string());
    ASSERT_TRUE(q.Activate());
    std::vector<std::string> names, shown;
    for (const auto& [name, bytes] : theirs) names.push_back(name);
    for (std::string name : listed) {
      std::replace(name.begin(), name.end(), '\\', '/');
      shown.push_back(name);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, names) << file;

    for (const std::string& name : listed) {
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      TUnLha one;
      const fs::path out = dir / "one";
      fs::remove_all(out);
      EXPECT_EQ(ExtractAll(one, archive, out, {name}).count, 1) << path;
      ASSERT_TRUE(theirs.count(path)) << path;
      EXPECT_EQ(ReadFile(out / path), theirs[path]) << path;
    }
  }
}

// A BH archive: per entry its 37-byte header, name, `extra` bytes and data.
struct BhEntry {
  std::string name, data;
  std::uint8_t method = 0;
  std::uint32_t crc = 0, unpacked = 0;
  std::uint16_t attr = 0x20;
  std::size_t extra = 0;
  std::uint8_t version = 3, flags = 0;
};
std::string Bh(const std::vector<BhEntry>& entries) {
  std::string out;
  for (const BhEntry& e : entries) {
    std::string h = "BH\x05\x07";
    Put16(h, static_cast<std::uint16_t>(37 + e.name.size() + e.extra));
    h += '\0';
    h += static_cast<char>(e.version);
    h += '\x03';
    h += static_cast<char>(e.flags);
    h += static_cast<char>(e.method);
    Put32(h, 0x5A215C00);  // 2025-01-01 11:32
    Put32(h, static_cast<std::uint32_t>(e.data.size()));
    Put32(h, e.unpacked);
    Put32(h, e.crc);
    Put16(h, e.attr);
    Put32(h, 0);
    h += static_cast<char>(e.name.size());
    h += std::string(3, '\0');
    out += h + e.name + std::string(e.extra, 'x') + e.data;
  }
  return out;
}

TEST(BhArchives, EveryMethodWithPayloadsOfRealArchivesAndZlib) {
  const std::string gpl = GplText();
  ASSERT_GT(gpl.size(), 10000u);
  const std::string lh5 = LhaPayload(ReadFile(test::Fixture("archive/listing/lhasa/lhmelt_16536/h0_lh5.lzh")));
  const std::string lh6 = LhaPayload(ReadFile(test::Fixture("archive/listing/lhasa/lhmelt_16536/h0_lh6.lzh")));
  const auto size = static_cast<std::uint32_t>(gpl.size());
  std::string flipped = lh5;
  flipped[lh5.size() / 2] ^= 0x40;
  const std::vector<BhEntry> entries = {
      {"stored.txt", gpl, 0, Crc32(gpl), size},
      {"docs\\m1.txt", lh5, 1, Crc32(gpl), size, 0x20, 5},
      {"m3.txt", lh6, 3, Crc32(gpl), size},
      {"m8.txt", RawDeflate(gpl), 8, Crc32(gpl), size},
      {"m2.txt", RawDeflate(gpl), 2, Crc32(gpl), size},
      {"damaged.txt", flipped, 1, Crc32(gpl), size},
      {"../../climb.txt", "abc", 0, Crc32("abc"), 3},
      {"folder", "", 0, 0, 0, 0x10},
      {"after.txt", "abc", 0, Crc32("abc"), 3},
  };
  test::TempDir dir;
  WriteFile(dir / "t.bh", Bh(entries));
  const fs::path out = dir / "a" / "out";
  TUnBh x;
  const Outcome o = ExtractAll(x, dir / "t.bh", out);
  for (const char* name : {"stored.txt", "docs/m1.txt", "m3.txt", "m8.txt", "m2.txt"}) {
    EXPECT_EQ(ReadFile(out / name), gpl) << name;
  }
  EXPECT_FALSE(o.ends.at("damaged.txt"));
  EXPECT_TRUE(o.ends.at("after.txt"));
  EXPECT_EQ(ReadFile(out / "climb.txt"), "abc");
  EXPECT_FALSE(fs::exists(dir / "climb.txt"));
  EXPECT_FALSE(fs::exists(dir / "a" / "climb.txt"));
  EXPECT_TRUE(fs::is_directory(out / "folder"));
  // A header size below the header and its name: a bad header ends the walk.
  std::string bad = Bh({{"short.txt", "abc", 0, Crc32("abc"), 3}});
  bad[4] = 30;
  bad[5] = 0;
  WriteFile(dir / "bad.bh", bad);
  TUnBh y;
  const Outcome b = ExtractAll(y, dir / "bad.bh", dir / "bad");
  EXPECT_TRUE(Reported(b, msg::BadFileHeader));
  EXPECT_TRUE(b.ends.empty());
}

// The traditional ZIP cipher of PKWARE's APPNOTE, written out here to encipher test data.
class ZipCipher {
 public:
  explicit ZipCipher(const std::string& password) {
    for (unsigned char c : password) Update(c);
  }
  std::string Encrypt(const std::string& plain) {
    std::string out;
    for (unsigned char p : plain) {
      const std::uint32_t t = (k2_ | 2) & 0xFFFF;
      out += static_cast<char>(p ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8));
      Update(p);
    }
    return out;
  }

 private:
  static std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t b) {
    return ~static_cast<std::uint32_t>(crc32(~crc, &b, 1));
  }
  void Update(std::uint8_t c) {
    k0_ = CrcStep(k0_, c);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = CrcStep(k2_, static_cast<std::uint8_t>(k1_ >> 24));
  }
  std::uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Enciphered entries: from header version 3 on the data go on from the keys that the 12-byte
// check left; before it they are enciphered from the password's keys again.
TEST(BhArchives, EncipheredEntriesOfBothHeaderVersions) {
  const std::string text = GplText();
  const std::string packed = RawDeflate(text);
  const std::uint32_t crc = Crc32(text);
  std::string check(12, 'h');
  check[11] = static_cast<char>(crc >> 24);
  ZipCipher v3("secret");
  std::string v3_data = v3.Encrypt(check);
  v3_data += v3.Encrypt(packed);
  const std::string v2_data = ZipCipher("secret").Encrypt(check) + ZipCipher("secret").Encrypt(packed);
  const auto size = static_cast<std::uint32_t>(text.size());
  test::TempDir dir;
  WriteFile(dir / "enc.bh", Bh({{"v3.txt", v3_data, 8, crc, size, 0x20, 0, 3, 1},
                                {"v2.txt", v2_data, 8, crc, size, 0x20, 0, 2, 1}}));
  TUnBh x;
  x.Password = "secret";
  const Outcome o = ExtractAll(x, dir / "enc.bh", dir / "out");
  for (const char* name : {"v3.txt", "v2.txt"}) {
    EXPECT_TRUE(o.ends.at(name)) << name;
    EXPECT_EQ(ReadFile(dir / "out" / name), text) << name;
  }
}

// A ZOO archive: its header, then 58-byte entries (type 1) chained by their next-entry offsets,
// each followed by its data, and an empty last entry.
std::string Zoo(const std::vector<std::tuple<std::string, std::uint8_t, std::string, std::string>>& entries) {
  std::string out = "ZOO 2.10 Archive.\x1a";
  out.resize(20, '\0');
  Put32(out, 0xFDC4A7DC);
  Put32(out, 34);
  Put32(out, static_cast<std::uint32_t>(-34));
  out += "\x02\x00";
  out.resize(34, '\0');
  for (const auto& [name, method, data, original] : entries) {
    const auto at = static_cast<std::uint32_t>(out.size());
    std::string e;
    Put32(e, 0xFDC4A7DC);
    e += '\x01';
    e += static_cast<char>(method);
    Put32(e, at + 58 + static_cast<std::uint32_t>(data.size()));
    Put32(e, at + 58);
    Put16(e, 0x5A21);
    Put16(e, 0x5C00);
    Put16(e, Crc16(original));
    Put32(e, static_cast<std::uint32_t>(original.size()));
    Put32(e, static_cast<std::uint32_t>(data.size()));
    e += "\x02\x01\x00\x00";
    e.resize(38, '\0');
    std::string n = name;
    n.resize(13, '\0');
    e += n;
    e.resize(58, '\0');
    out += e + data;
  }
  std::string last;
  Put32(last, 0xFDC4A7DC);
  last.resize(58, '\0');
  return out + last;
}

TEST(ZooArchives, StoredAndLzhEntriesAndAChainThatGoesBack) {
  const std::string gpl = GplText();
  const std::string lh5 = LhaPayload(ReadFile(test::Fixture("archive/listing/lhasa/lhmelt_16536/h0_lh5.lzh")));
  test::TempDir dir;
  WriteFile(dir / "t.zoo", Zoo({{"stored.txt", 0, "plain\n", "plain\n"}, {"gpl.txt", 2, lh5, gpl},
                                {"odd.bin", 7, "xx", "xx"}}));
  TUnZoo x;
  const Outcome o = ExtractAll(x, dir / "t.zoo", dir / "out");
  EXPECT_EQ(ReadFile(dir / "out" / "stored.txt"), "plain\n");
  EXPECT_EQ(ReadFile(dir / "out" / "gpl.txt"), gpl);
  EXPECT_TRUE(o.ends.at("gpl.txt"));
  EXPECT_FALSE(o.ends.at("odd.bin"));
  EXPECT_TRUE(Reported(o, msg::UnsupportedCompressionMethod));
  if (test::HaveTool("lsar")) {
    EXPECT_EQ(test::RunTool({"lsar", "-t", (dir / "t.zoo").string()}).exit_code, 1);  // it refuses method 7 too
  }
  // A next-entry offset that points back: a bad header, and no endless walk.
  std::string loop = Zoo({{"a.txt", 0, "a", "a"}});
  loop[34 + 6] = 34;
  loop[34 + 7] = loop[34 + 8] = loop[34 + 9] = 0;
  WriteFile(dir / "loop.zoo", loop);
  TUnZoo y;
  const Outcome l = ExtractAll(y, dir / "loop.zoo", dir / "loop");
  EXPECT_TRUE(Reported(l, msg::BadFileHeader));
}

// An ARC entry: its header (29 bytes, 25 for method 1) and `data`, which it declares as its
// original bytes too.
std::string ArcEntry(std::uint8_t method, const std::string& name, const std::string& data) {
  std::string h = "\x1a";
  h += static_cast<char>(method);
  std::string n = name;
  n.resize(13, '\0');
  h += n;
  Put32(h, static_cast<std::uint32_t>(data.size()));
  Put16(h, 0x5A21);
  Put16(h, 0x5C00);
  Put16(h, Crc16(data));
  if (method != 1) Put32(h, static_cast<std::uint32_t>(data.size()));
  return h + data;
}

TEST(ArcArchives, OldStoredHeadersAndFolders) {
  const auto header = ArcEntry;
  const std::string arc = header(1, "OLD.TXT", "old stored\n") + header(30, "DIR", "") + header(2, "IN.TXT", "inside\n") +
                          std::string("\x1a\x1f", 2) + header(2, "ROOT.TXT", "root\n") + header(10, "NEW.BIN", "zz") +
                          std::string("\x1a\x00", 2);
  test::TempDir dir;
  WriteFile(dir / "t.arc", arc);
  TUnArc x;
  const Outcome o = ExtractAll(x, dir / "t.arc", dir / "out");
  EXPECT_EQ(ReadFile(dir / "out" / "OLD.TXT"), "old stored\n");
  EXPECT_EQ(ReadFile(dir / "out" / "DIR" / "IN.TXT"), "inside\n");
  EXPECT_EQ(ReadFile(dir / "out" / "ROOT.TXT"), "root\n");
  EXPECT_FALSE(o.ends.at("NEW.BIN"));
  EXPECT_FALSE(fs::exists(dir / "out" / "NEW.BIN"));
  EXPECT_TRUE(Reported(o, msg::UnsupportedCompressionMethod));
}

// A damaged entry is reported with what its decoder found, and the walk goes on.
TEST(ArcArchives, DamageIsReportedByItsKind) {
  const std::string arc = ArcEntry(4, "TREE.BIN", std::string("\x01\x02", 2) + std::string(20, 'x')) +
                          ArcEntry(8, "BITS.BIN", std::string("\x0d", 1) + std::string(20, 'x')) +
                          ArcEntry(2, "GOOD.TXT", "good\n") + std::string("\x1a\x00", 2);
  test::TempDir dir;
  WriteFile(dir / "d.arc", arc);
  TUnArc x;
  std::map<std::string, int> first;
  x.OnEnd = [&](TRegisterQuarn&, const std::string&, bool) { first[x.StoredName()] = x.EntryMessageId(); };
  x.SetArchiveFile((dir / "d.arc").string());
  x.SetExtractDir((dir / "out").string());
  x.FileSpec = {"*"};
  x.Extract();
  EXPECT_EQ(first, (std::map<std::string, int>{
                       {"TREE.BIN", msg::InvalidDecodeTree}, {"BITS.BIN", msg::IncorrectNumberOfBits}, {"GOOD.TXT", 0}}));
  EXPECT_EQ(ReadFile(dir / "out" / "GOOD.TXT"), "good\n");
}

// The regular files below `root` by their relative paths, with their bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  return files;
}

// The names whose bytes differ between two sets of files, or that stand in one only (the bytes
// themselves are too long to print).
std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.push_back(name);
  return names;
}

// One file and two hard links to it (one in a folder) as GNU tar and bsdtar store them in each
// of their formats: the file once, then each link naming it. Every link is a file with the file's
// bytes, as each tool itself extracts it.
TEST(TarHardLinks, EachLinkIsAFileWithItsTargetsBytesInEveryFormat) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("bsdtar");
  test::TempDir dir;
  fs::create_directories(dir / "src" / "d");
  std::string numbers;
  for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
  WriteFile(dir / "src" / "a.txt", numbers);
  fs::create_hard_link(dir / "src" / "a.txt", dir / "src" / "b.txt");
  fs::create_hard_link(dir / "src" / "a.txt", dir / "src" / "d" / "c.txt");
  WriteFile(dir / "src" / "other.txt", "another file\n");
  const struct {
    const char* tool;
    const char* format;
  } makers[] = {{"tar", "gnu"},    {"tar", "pax"},       {"tar", "ustar"},   {"tar", "v7"},
                {"bsdtar", "pax"}, {"bsdtar", "gnutar"}, {"bsdtar", "ustar"}};
  for (const auto& m : makers) {
    const std::string label = std::string(m.tool) + "-" + m.format;
    SCOPED_TRACE(label);
    const fs::path archive = dir / (label + ".tar");
    const auto made =
        test::RunTool({m.tool, "-C", (dir / "src").string(), "--format", m.format, "-cf", archive.string(), "."});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    TUnTar x;
    const Outcome o = ExtractAll(x, archive, dir / ("ours-" + label));
    EXPECT_EQ(o.ends.size(), 4u);
    for (const auto& [name, pass] : o.ends) EXPECT_TRUE(pass) << name;
    EXPECT_TRUE(o.codes.empty());
    fs::create_directories(dir / ("theirs-" + label));
    const auto theirs = test::RunTool({m.tool, "-xf", archive.string()}, dir / ("theirs-" + label));
    ASSERT_EQ(theirs.exit_code, 0) << theirs.output;
    const auto ours = FilesBelow(dir / ("ours-" + label));
    EXPECT_EQ(Differing(ours, FilesBelow(dir / ("theirs-" + label))), std::vector<std::string>{});
    const std::map<std::string, std::string> want = {
        {"a.txt", numbers}, {"b.txt", numbers}, {"d/c.txt", numbers}, {"other.txt", "another file\n"}};
    EXPECT_EQ(Differing(ours, want), std::vector<std::string>{});
  }
}

// Links that Python's tarfile writes as asked, in the GNU and the pax format: a link names the
// latest earlier entry of its name, a link to a link is followed, and a link whose target is no
// earlier entry (later, missing, a folder, outside the archive) or whose name or target climbs out
// fails alone, with nothing written and nothing read from outside the archive. bsdtar extracts
// the same files and fails the same links (it makes the symbolic link a link; the engine makes
// every symbolic link an empty file).
TEST(TarHardLinks, ALinkNamesAnEarlierEntryOfTheArchiveOrFails) {
  KAVELIN_REQUIRE_TOOL("python3");
  test::TempDir dir;
  const fs::path secret = dir / "secret.txt";
  WriteFile(secret, "outside the archive\n");
  const std::string longdir(120, 'L');
  const std::string script = R"(
import io, sys, tarfile
def add(tf, name, data=None, type=None, link=None):
    t = tarfile.TarInfo(name)
    if type: t.type = type
    if link is not None: t.linkname = link
    if data is not None:
        t.size = len(data)
        tf.addfile(t, io.BytesIO(data))
    else:
        tf.addfile(t)
L = tarfile.LNKTYPE
for fmt, path in ((tarfile.GNU_FORMAT, sys.argv[1]), (tarfile.PAX_FORMAT, sys.argv[2])):
    with tarfile.open(path, 'w', format=fmt) as tf:
        add(tf, 'later', type=L, link='file.txt')
        add(tf, 'file.txt', b'first version\n')
        add(tf, 'file.txt', b'the file\n')
        add(tf, 'dir', type=tarfile.DIRTYPE)
        add(tf, 'l1', type=L, link='./file.txt')
        add(tf, 'dir/l2', type=L, link='l1')
        add(tf, 'missing', type=L, link='nowhere')
        add(tf, 'climb', type=L, link='../file.txt')
        add(tf, '../climbing-name', type=L, link='file.txt')
        add(tf, 'outside', type=L, link=sys.argv[3])
        add(tf, 'to-dir', type=L, link='dir')
        add(tf, 'sym', type=tarfile.SYMTYPE, link='file.txt')
        add(tf, 'to-sym', type=L, link='sym')
        add(tf, sys.argv[4] + '/long.txt', b'long\n')
        add(tf, 'to-long', type=L, link=sys.argv[4] + '/long.txt')
        add(tf, 'absolute', type=L, link='/file.txt')
)";
  const auto made = test::RunTool({"python3", "-c", script, (dir / "gnu.tar").string(), (dir / "pax.tar").string(),
                                   secret.string(), longdir});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // Each entry's first report (0: it passed) and the file it leaves (none: nothing).
  const std::map<std::string, std::pair<int, const char*>> want = {
      {"later", {msg::FileNotFound, nullptr}},
      {"file.txt", {0, "the file\n"}},
      {"l1", {0, "the file\n"}},
      {"dir\\l2", {0, "the file\n"}},
      {"missing", {msg::FileNotFound, nullptr}},
      {"climb", {msg::InvalidFileName, nullptr}},
      {"..\\climbing-name", {msg::InvalidFileName, nullptr}},
      {"outside", {msg::FileNotFound, nullptr}},
      {"to-dir", {msg::FileIsDirectory, nullptr}},
      {"sym", {0, ""}},
      {"to-sym", {0, ""}},
      {longdir + "\\long.txt", {0, "long\n"}},
      {"to-long", {0, "long\n"}},
      {"absolute", {0, "the file\n"}},
  };
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir / (std::string("out-") + format);
    TUnTar x;
    std::map<std::string, int> first;
    x.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) {
      first[x.StoredName()] = pass ? 0 : x.EntryMessageId();
      if (!pass) EXPECT_NE(x.EntryMessageId(), 0) << x.StoredName();
    };
    x.SetArchiveFile((dir / (std::string(format) + ".tar")).string());
    x.SetExtractDir(out.string());
    x.FileSpec = {"*"};
    x.CreateStoredDirs = true;
    x.Extract();
    for (const auto& [name, expected] : want) {
      SCOPED_TRACE(name);
      const auto it = first.find(name);
      ASSERT_NE(it, first.end());
      EXPECT_EQ(it->second, expected.first);
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      if (expected.second)
        EXPECT_EQ(fs::exists(out / path) ? ReadFile(out / path) : "(none)", expected.second);
      else if (path.rfind("../", 0) != 0)
        EXPECT_FALSE(fs::exists(out / path));
    }
    EXPECT_EQ(first.size(), want.size());
    EXPECT_FALSE(fs::exists(dir / "climbing-name"));
    for (const auto& [name, bytes] : FilesBelow(out)) EXPECT_EQ(bytes.find("outside"), std::string::npos) << name;
  }
}

// The link's bytes come from the archive, whatever this run did with the file it names: a link
// selected without its target, and links whose target the overwrite answer renamed or skipped
// (the file of that name on disk then holds other bytes).
TEST(TarHardLinks, ALinkGetsItsTargetsBytesFromTheArchiveWhateverWasWritten) {
  KAVELIN_REQUIRE_TOOL("tar");
  test::TempDir dir;
  fs::create_directories(dir / "src" / "d");
  const std::string bytes(70000, 'x');
  WriteFile(dir / "src" / "b.txt", bytes);
  fs::create_hard_link(dir / "src" / "b.txt", dir / "src" / "a.txt");
  fs::create_hard_link(dir / "src" / "b.txt", dir / "src" / "d" / "c.txt");
  // GNU tar stores the first name it meets as the file, the others as links to it.
  const auto made = test::RunTool({"tar", "-C", (dir / "src").string(), "-cf", (dir / "h.tar").string(), "b.txt", "a.txt", "d"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  {
    SCOPED_TRACE("a link selected alone");
    TUnTar x;
    const Outcome o = ExtractAll(x, dir / "h.tar", dir / "alone", {"d\\c.txt"});
    EXPECT_EQ(o.ends, (std::map<std::string, bool>{{"d\\c.txt", true}}));
    EXPECT_EQ(Differing(FilesBelow(dir / "alone"), {{"d/c.txt", bytes}}), std::vector<std::string>{});
  }
  for (const TOverwriteMode answer : {omSkip, omOverwrite}) {
    SCOPED_TRACE(answer == omSkip ? "the target skipped" : "the target renamed");
    const fs::path out = dir / (answer == omSkip ? "skipped" : "renamed");
    WriteFile(out / "b.txt", "the user's own b.txt\n");
    TUnTar x;
    x.ConfirmOverwrites = true;
    x.OnFileExists = [&](TRegisterQuarn&, const std::string& name, std::string& renamed, TOverwriteMode& mode) {
      mode = answer;
      if (answer == omOverwrite) renamed = (out / "renamed.txt").string();
      EXPECT_EQ(name, (out / "b.txt").string());
    };
    const Outcome o = ExtractAll(x, dir / "h.tar", out);
    EXPECT_TRUE(o.ends.at("a.txt"));
    EXPECT_TRUE(o.ends.at("d\\c.txt"));
    std::map<std::string, std::string> want = {
        {"b.txt", "the user's own b.txt\n"}, {"a.txt", bytes}, {"d/c.txt", bytes}};
    if (answer == omOverwrite) want["renamed.txt"] = bytes;
    EXPECT_EQ(Differing(FilesBelow(out), want), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kavelin::archive

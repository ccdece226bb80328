#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "archive/engine/qrn_root.h"
#include "tests/archive/engine/fake_host.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

using kavelin::test::Fixture;
using kavelin::test::ReadFile;
using kavelin::test::RunTool;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

std::string DetectDir(const std::string& name) { return Fixture("archive/detect/" + name).string(); }

struct Detected {
  TArcType kind;
  std::int64_t start, shift;
  THeaderTypeState heads;
};

Detected DetectFile(const std::string& path, ArchiveHost* host = nullptr) {
  TRegisterQuarn q(host);
  q.SetArchiveFile(path);
  return {q.ArcType(), q.OffsetStart, q.OffsetShift, q.HeadFlag};
}

// Detects bytes written to a file of the given name.
Detected DetectBytes(const std::string& bytes, const std::string& name = "data.bin", ArchiveHost* host = nullptr) {
  TempDir dir;
  WriteFile(dir / name, bytes);
  return DetectFile((dir / name).string(), host);
}

struct Case {
  const char* file;
  TArcType kind;
  std::int64_t start;
  std::int64_t shift;
};

// Every kind the detection can produce, on files made by the real tools where Debian has one
// (see tests/fixtures/archive/detect/make.sh), else on public or hand-made files. For ZIP kinds
// OffsetStart is the central directory's position.
const Case kCases[] = {
    // ZIP family: zip, 7z, stubs in front, ZIP64, comments.
    {"plain.zip", atZip, 99, 0},
    {"7z.zip", atZip, 116, 0},
    {"zip64.zip", atZip, 72, 0},
    {"zip64b.zip", atZip, 75, 0},
    {"empty.zip", atZip, 0, 0},          // the backward scan never tests offset 0
    {"long_comment.zip", atZip, 0, 0},   // ending record beyond the 32 KB window: local headers
    {"comment_sig.zip", atZip, 52, 0},   // a signature inside the comment is no ending record
    {"zeros_before.zip", atZip, 139, 40},
    {"script_stub.zip", atZip, 399, 300},  // not an "MZ" stub: found by the byte search
    {"zip_sfx.bin", atZip, 1176, 1024},
    {"plain.jar", atJar, 99, 0},
    {"UPPER.JAR", atJar, 99, 0},
    {"libarchive.jar", atJar, 42, 0},
    {"sfx_adjusted.zip.exe", atZipExe, 611, 0},    // zip -A adjusted the offsets
    {"sfx_unadjusted.zip.exe", atZipExe, 611, 512},  // offsets still count from the ZIP's start
    {"sfx_7612.zip.exe", atZipExe, 7711, 0},       // the fixed-offset self-extractor layout
    {"pe_strings.zip.exe", atZipExe, 1123, 1024},  // offset taken from the string table
    // ARJ, ARC, PAK, CAB.
    {"plain.arj", atArj, 0, 0},
    {"sfx_elf.arj", atArjExe, 42568, 0},  // arj -je: a Linux self-extractor
    {"sfx_image_end.arj.exe", atArjExe, 512, 0},
    {"sfx_image_end2.arj.exe", atArjExe, 514, 0},
    {"plain.arc", atArc, 0, 0},
    {"packed.arc", atArc, 0, 0},    // arc's first entry packed (1A 03)
    {"squeezed.arc", atArc, 0, 0},  // and squeezed (1A 04)
    {"hand_b7df.arc", atArc, 0, 0},
    {"sfx_6674.arc.exe", atArcExe, 6674, 0},
    {"hand_crushed.pak", atPak, 0, 0},
    {"hand_distilled.pak", atPak, 0, 0},
    {"sfx_6867.pak.exe", atPakExe, 6867, 0},
    {"plain.cab", atCab, 0, 0},
    {"mszip.cab", atCab, 0, 0},
    {"cab_2.cab", atCab, 0, 0},
    {"sfx_image_end.cab.exe", atCabExe, 512, 0},
    {"pe_negative.cab.exe", atCabExe, 17408, 0},  // a negative string-table offset ends that walk
    {"pe_beyond.cab.exe", atCabExe, 17408, 0},
    // gzip, compress, tar.
    {"fox.txt.gz", atGZip, 0, 0},
    {"7z.gz", atGZip, 0, 0},
    {"fox.txt.Z", atGZip, 0, 0},
    {"mac.tar.Z", atGZip, 0, 0},
    {"plain.tgz", atGZip, 0, 0},
    {"plain.tar", atTar, 0, 0},
    {"volume.tar", atTar, 512, 0},
    // Mail texts.
    {"plain.uue", atUUE, 0, 0},
    {"line40.uue", atUUE, 0, 0},
    {"readonly.uue", atUUE, 0, 0},  // begin 444
    {"mail.b64", atB64, 0, 0},
    // LHA.
    {"lha_header0.lzh", atLha, 0, 0},
    {"lha_header2.lzh", atLha, 0, 0},
    {"larc_lz5.lzs", atLha, 0, 0},
    {"macbinary.lzh", atLha, 128, 0},
    {"sfx_1945.lzh.exe", atLhaExe, 1945, 0},
    // RAR (public files, RAR 2.9 and 5, and a RAR self-extractor).
    {"rar_unicode.rar", atRar, 0, 0},
    {"rar5_compressed.rar", atRar, 0, 0},
    {"rar_sfx.exe", atRarExe, 98816, 0},
    // Hand-made kinds no Debian tool writes.
    {"hand.ace", atAce, 0, 0},
    {"sfx_search.ace.exe", atAceExe, 20000, 0},
    {"pe_strings.ace.exe", atAceExe, 1024, 0},
    {"hand.bh", atBh, 0, 0},
    {"sfx_image_end.bh.exe", atBhExe, 512, 0},
    {"sfx_search.bh.exe", atBhExe, 20000, 0},
    {"hand.zoo", atZoo, 0, 0},
    {"hand.ha", atHA, 0, 0},
    {"hand.msgz", atMsGZ, 0, 0},
    {"pkg5.bin", atUnknown, -1, 0},
    // Not archives.
    {"late.uue", atNA, 0, 0},  // its begin line lies beyond the first 32 KB
};

TEST(Detection, EveryKindOnRealFiles) {
  for (const Case& c : kCases) {
    const Detected d = DetectFile(DetectDir(c.file));
    EXPECT_EQ(ArcTypeIdentifier(d.kind), ArcTypeIdentifier(c.kind)) << c.file;
    EXPECT_EQ(d.start, c.start) << c.file;
    EXPECT_EQ(d.shift, c.shift) << c.file;
  }
}

TEST(Detection, KindsDetectionNeverYields) {
  // LZH files are LHA, their self-extractors LHA SFX; a JAR behind a stub is a ZIP SFX; a tar
  // inside gzip is gzip. The four kinds exist for the components that name them.
  const std::pair<const char*, TArcType> cases[] = {
      {"lha_header0.lzh", atLha}, {"sfx_1945.lzh.exe", atLhaExe}, {"sfx.jar.exe", atZipExe}, {"plain.tgz", atGZip}};
  for (const auto& [file, kind] : cases) EXPECT_EQ(DetectFile(DetectDir(file)).kind, kind) << file;
  for (const Case& c : kCases)
    for (TArcType never : {atJarExe, atLzh, atLzhExe, atTarGZip}) EXPECT_NE(DetectFile(DetectDir(c.file)).kind, never);
}

TEST(Detection, HeaderKindsFound) {
  EXPECT_EQ(DetectFile(DetectDir("plain.zip")).heads, (THeaderTypeState{htEnding, htCentral, htLocal}));
  EXPECT_EQ(DetectFile(DetectDir("zip64.zip")).heads,
            (THeaderTypeState{htEnding, htLocator, htEnding64, htCentral, htLocal}));
  EXPECT_EQ(DetectFile(DetectDir("long_comment.zip")).heads, THeaderTypeState{htLocal});
}

// zipinfo tells where the central directory really is and how many bytes stand in front of the
// archive: our OffsetStart and OffsetShift must agree for every ZIP fixture.
TEST(Detection, ZipOffsetsAgreeWithZipinfo) {
  KAVELIN_REQUIRE_TOOL("zipinfo");
  const std::regex offset_re(R"(offset in bytes from the beginning of the zipfile\s+is (\d+))");
  const std::regex extra_re(R"((\d+) extra bytes at beginning)");
  int compared = 0;
  for (const Case& c : kCases) {
    if (!Zip_ArcType.Contains(c.kind) || c.start == 0) continue;
    const auto r = RunTool({"zipinfo", "-v", DetectDir(c.file)});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, offset_re)) << c.file << "\n" << r.output;
    const std::int64_t stored = std::stoll(m[1]);
    const std::int64_t extra = std::regex_search(r.output, m, extra_re) ? std::stoll(m[1]) : 0;
    const Detected d = DetectFile(DetectDir(c.file));
    EXPECT_EQ(d.shift, extra) << c.file;
    EXPECT_EQ(d.start, stored + extra) << c.file;
    ++compared;
  }
  EXPECT_GT(compared, 10);
}

// 7z names the offset at which it found an archive behind a stub.
TEST(Detection, SelfExtractorOffsetsAgreeWith7z) {
  KAVELIN_REQUIRE_TOOL("7z");
  const std::regex offset_re(R"(\nOffset = (\d+))");
  for (const char* file : {"sfx_elf.arj", "sfx_image_end.arj.exe", "sfx_image_end2.arj.exe", "rar_sfx.exe",
                           "sfx_image_end.cab.exe"}) {
    const auto r = RunTool({"7z", "l", "-slt", DetectDir(file)});
    std::smatch m;
    if (!std::regex_search(r.output, m, offset_re)) {
      ADD_FAILURE() << file << ": 7z gave no offset\n" << r.output;
      continue;
    }
    EXPECT_EQ(DetectFile(DetectDir(file)).start, std::stoll(m[1])) << file;
  }
}

// No Debian tool writes ACE archives; unace tells whether the hand-made ones are real: it lists
// the entry and finds its CRC right, behind a stub as well.
TEST(Detection, HandMadeAceArchivesAreReadByUnace) {
  KAVELIN_REQUIRE_TOOL("unace");
  TempDir dir;
  for (const char* file : {"hand.ace", "sfx_search.ace.exe"}) {
    WriteFile(dir / "x.ace", ReadFile(DetectDir(file)));
    const auto listed = RunTool({"unace", "l", (dir / "x.ace").string()});
    EXPECT_NE(listed.output.find("hello.txt"), std::string::npos) << file << "\n" << listed.output;
    EXPECT_NE(listed.output.find("1 file"), std::string::npos) << file << "\n" << listed.output;
    const auto tested = RunTool({"unace", "t", "-y", (dir / "x.ace").string()});
    EXPECT_NE(tested.output.find("CRC OK"), std::string::npos) << file << "\n" << tested.output;
  }
}

TEST(Detection, ShortFilesAreNoArchives) {
  EXPECT_EQ(DetectBytes(std::string(19, 'P')).kind, atNA);
  EXPECT_EQ(DetectBytes(std::string(20, '\0')).kind, atNA);
  EXPECT_EQ(DetectBytes("").kind, atNA);
  EXPECT_EQ(DetectBytes("just some ordinary text, nothing to see here\n").kind, atNA);
}

// The program's own picture, executable and PSD fixtures are no archives (but the one RAR
// self-extractor among them), and neither is a huge sparse file: the detection reads a few
// windows of it, not the whole.
TEST(Detection, PicturesProgramsAndHugeFilesAreNoArchives) {
  int seen = 0;
  for (const char* folder : {"pictures", "imagekit", "psd", "pe"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Fixture(folder))) {
      if (!entry.is_regular_file() || entry.path().filename() == "rar_sfx.exe") continue;
      EXPECT_EQ(ArcTypeIdentifier(DetectFile(entry.path().string()).kind), "atNA") << entry.path();
      ++seen;
    }
  }
  EXPECT_GT(seen, 0);
  TempDir dir;
  const auto huge = dir / "huge.zip";
  WriteFile(huge, "");
  std::filesystem::resize_file(huge, std::uintmax_t{8} << 30);
  EXPECT_EQ(DetectFile(huge.string()).kind, atNA);
}

TEST(Detection, MissingFileFolderAndFifo) {
  TempDir dir;
  TRegisterQuarn q;
  q.SetArchiveFile((dir / "missing.zip").string());
  EXPECT_EQ(q.ArcType(), atNA);
  EXPECT_EQ(q.GetArchiveFile(), "");
  q.SetArchiveFile(dir.path().string());
  EXPECT_EQ(q.ArcType(), atNA);
  // Opening a FIFO for reading would wait for a writer; it is refused at once.
  const auto fifo = dir / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  q.SetArchiveFile(fifo.string());
  EXPECT_EQ(q.ArcType(), atNA);
  q.SetArchiveFile("/dev/null");
  EXPECT_EQ(q.ArcType(), atNA);
}

TEST(Detection, ReDetectionAfterTheFileChanged) {
  TempDir dir;
  const auto path = dir / "x.zip";
  WriteFile(path, ReadFile(DetectDir("plain.zip")));
  TRegisterQuarn q;
  q.SetArchiveFile(path.string());
  EXPECT_EQ(q.ArcType(), atZip);
  WriteFile(path, ReadFile(DetectDir("plain.arj")));
  q.SetArcType(atZip);  // the value is ignored: only detection sets the kind
  EXPECT_EQ(q.ArcType(), atArj);
  std::filesystem::remove(path);
  q.SetArcType(atZip);
  EXPECT_EQ(q.ArcType(), atFileOpenErr);
}

TEST(Detection, SignatureProbeTwoByteForms) {
  const std::pair<std::string, TArcType> cases[] = {
      {"\x1f\x1e", atGZip}, {"\x1f\x9e", atGZip}, {"\x1f\xa0", atGZip}, {"%!PS-Adobe-3.0", atGZip},
      {"\x1f\x9f", atNA},   {"\x1a\x02", atArc},  {"\x1a\x1e", atArc},  {"\x1a\x09", atArc},
      {"\x1a\x0b", atPak},  {"\xb7\x92", atArcExe}, {"\x13\x5d\x65\x8c", atMsGZ}, {"PKG5", atUnknown},
  };
  for (const auto& [head, kind] : cases) {
    std::string bytes = head;
    bytes.resize(64, ' ');
    EXPECT_EQ(ArcTypeIdentifier(DetectBytes(bytes).kind), ArcTypeIdentifier(kind)) << head;
  }
  // A plain file that begins 50 4B 07 08 is one volume of a split set, told apart by its drive.
}

// Byte-search hits that would put the archive before the start of the file are no hits.
TEST(Detection, ByteSearchNeverGivesNegativeOffsets) {
  for (const std::string& bytes : {std::string("xx**ACE**") + std::string(64, ' '),
                                   std::string("-lh5-") + std::string(64, ' '),
                                   std::string("a-lh5-") + std::string(64, ' ')}) {
    const Detected d = DetectBytes(bytes);
    EXPECT_EQ(d.kind, atNA) << bytes;
    EXPECT_GE(d.start, -1) << bytes;
  }
  // A real ACE header behind other bytes is found where it starts.
  const Detected ace = DetectBytes(std::string(100, ' ') + ReadFile(DetectDir("hand.ace")));
  EXPECT_EQ(ace.kind, atAceExe);
  EXPECT_EQ(ace.start, 100);
}

// Programs and data files hold archive signatures as constants (an unzip holds "PK\3\4", an
// unace "**ACE**", an LHA library its method names): the byte search takes a hit only where a
// header stands, and text that merely begins with "HA" or "ZO" is no HA or ZOO archive.
TEST(Detection, SignaturesOutsideHeadersAreNoArchives) {
  const std::string pad(3000, '\x7f');
  const std::string cases[] = {
      pad + std::string("PK\x03\x04\x14\x00\x00\x00" "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 34) + pad,  // method 0x4241
      pad + std::string("\0\0\0\0\0\0\0**ACE**\0\0", 16) + pad,  // no main header CRC
      pad + std::string("s\0-lhd-\0\0\0>\0\0\0?\0\0\0\x1f\0\0\0\x1f", 23) + pad,  // packed size past the end
      pad + std::string("\x20\x00-lh5-\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x20\x00", 21) + pad,  // bad sum
      pad + "Rar! is what the banner says" + pad,
      "HAS_CXX\n-------\n\nWhether the compiler has the feature.\n",
      "ZOOLOGY lecture notes, third term, with figures\n",
  };
  for (const std::string& bytes : cases) {
    const Detected d = DetectBytes(bytes);
    EXPECT_EQ(ArcTypeIdentifier(d.kind), "atNA") << bytes.substr(bytes.size() > 6000 ? 3000 : 0, 30);
  }
  // The same archives behind the same bytes are found.
  for (const char* file : {"plain.zip", "hand.ace", "lha_header0.lzh", "rar_unicode.rar"}) {
    const Detected d = DetectBytes(pad + ReadFile(DetectDir(file)));
    EXPECT_FALSE(Invalid_ArcType.Contains(d.kind)) << file;
    EXPECT_EQ(d.start, Zip_ArcType.Contains(d.kind) ? d.start : 3000) << file;
  }
}

// A central directory whose stored size puts it before the start of the file, and a central
// header whose local header lies past the end, are damaged archives, never reads out of range.
TEST(Detection, DamagedZipDirectories) {
  const std::string zip = ReadFile(DetectDir("plain.zip"));
  const std::size_t end = zip.size() - 22;

  std::string huge_size = zip;
  PutU32(reinterpret_cast<std::uint8_t*>(&huge_size[end + TEnd::kCentralSize]), 0xFFFFFF00u);
  const Detected a = DetectBytes(huge_size);
  EXPECT_EQ(a.kind, atZip);
  EXPECT_EQ(a.heads, (THeaderTypeState{htEnding, htLocal}));  // read from its local headers
  EXPECT_EQ(a.start, 0);

  std::string far_local = zip;
  const std::size_t central = 99;
  PutU32(reinterpret_cast<std::uint8_t*>(&far_local[central + TCentral::kLocalHeaderOffset]), 0x7FFFFFF0u);
  TempDir dir;
  WriteFile(dir / "bad.zip", far_local);
  TRegisterQuarn q;
  std::vector<int> codes;
  q.OnError = [&](TRegisterQuarn&, const std::string& file, const std::string&, const std::string& volume, int code) {
    codes.push_back(code);
    EXPECT_EQ(file, (dir / "bad.zip").string());
    EXPECT_EQ(volume, "0");
  };
  q.SetArchiveFile((dir / "bad.zip").string());
  EXPECT_EQ(q.ArcType(), atUnsupported);
  EXPECT_EQ(codes, std::vector<int>{msg::BadFileHeader});
}

// A self-extractor whose ZIP directory is damaged (its local-header offset leads past the end)
// stays a self-extracting ZIP, read from the start of the file, so that whatever can be listed
// is; the damage is reported.
TEST(Detection, DamagedZipInsideAnExecutableStaysZipExe) {
  struct Case {
    const char* file;
    std::size_t central;  // where the central header stands
  } cases[] = {
      {"sfx_7612.zip.exe", 7711},   // found at a fixed offset
      {"pe_strings.zip.exe", 1123}, // found through the string table
  };
  for (const Case& c : cases) {
    std::string exe = ReadFile(DetectDir(c.file));
    auto* central = reinterpret_cast<std::uint8_t*>(&exe[c.central]);
    ASSERT_EQ(GetU32(central), zipsig::kCentral) << c.file;
    ASSERT_EQ(DetectBytes(exe, c.file).kind, atZipExe) << c.file;
    PutU32(central + TCentral::kLocalHeaderOffset, 0x7FFFFFF0u);
    TempDir dir;
    WriteFile(dir / c.file, exe);
    TRegisterQuarn q;
    std::vector<int> codes;
    q.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      codes.push_back(code);
    };
    q.SetArchiveFile((dir / c.file).string());
    EXPECT_EQ(q.ArcType(), atZipExe) << c.file;
    EXPECT_EQ(q.OffsetStart, 0) << c.file;
    EXPECT_EQ(codes, std::vector<int>{msg::BadFileHeader}) << c.file;
  }
}

// A central header whose local-header offset is in its ZIP64 field (the 32-bit field full):
// the local header is looked up there.
TEST(Detection, Zip64LocalHeaderOffset) {
  std::string zip = ReadFile(DetectDir("zip64.zip"));
  auto* central = reinterpret_cast<std::uint8_t*>(&zip[72]);
  ASSERT_EQ(GetU32(central), zipsig::kCentral);
  // Uncompressed size back in its own field; the ZIP64 field now holds the offset alone.
  PutU32(central + TCentral::kUncompressedSize, 36);
  PutU32(central + TCentral::kLocalHeaderOffset, 0xFFFFFFFF);
  auto* value = central + TCentral::kSize + 5 + 4;
  PutU64(value, 0);
  Detected d = DetectBytes(zip);
  EXPECT_EQ(d.kind, atZip);
  EXPECT_TRUE(d.heads.Contains(htLocal));
  PutU64(value, 1u << 20);  // past the end
  d = DetectBytes(zip);
  EXPECT_EQ(d.kind, atUnsupported);
}

// An ending record cut off by the end of the file is no ending record: nothing is read or
// deciphered past the window.
TEST(Detection, EndingRecordMustFitTheWindow) {
  std::string zip = ReadFile(DetectDir("plain.zip"));
  // A truncated enciphered ending record at the very end, after the real one.
  const std::string tail = std::string("\x50\x4c\x05\x06", 4) + "abc";
  const Detected d = DetectBytes(zip + tail);
  EXPECT_EQ(d.kind, atZip);
  EXPECT_EQ(d.start, 99);
  const Detected alone = DetectBytes(std::string(40, ' ') + std::string("\x50\x4b\x05\x06", 4) + "0123456789");
  EXPECT_EQ(alone.kind, atNA);
}

TEST(Detection, EncipheredEndingRecordIsDecipheredInPlace) {
  std::string zip = ReadFile(DetectDir("plain.zip"));
  const std::size_t end = zip.size() - 22;
  TRegisterQuarn writer;
  auto* rec = reinterpret_cast<std::uint8_t*>(&zip[end]);
  PutU32(rec, zipsig::kEndingCiphered);
  writer.EncodeHeader(std::span<std::uint8_t>(rec, 22), htEnding);
  const Detected d = DetectBytes(zip);
  EXPECT_EQ(d.kind, atZip);
  EXPECT_EQ(d.start, 99);
  EXPECT_TRUE(d.heads.Contains(htCentral));
}

TEST(Detection, NameOnlyDecidesJar) {
  const std::string zip = ReadFile(DetectDir("plain.zip"));
  EXPECT_EQ(DetectBytes(zip, "a.Jar").kind, atJar);
  EXPECT_EQ(DetectBytes(zip, "a.jar.zip").kind, atZip);
  EXPECT_EQ(DetectBytes(zip, "jar").kind, atZip);
}

// A file that begins with the spanning mark 50 4B 07 08 is one volume of a split set: on a
// removable disk labelled "PKBACK# nnn" a spanned set, anywhere else a multi-volume set; a drive
// that cannot be examined gives no kind.
TEST(Detection, SplitSetVolumeByDrive) {
  KAVELIN_REQUIRE_TOOL("zip");
  TempDir dir;
  std::string data;
  std::uint32_t x = 12345;
  for (int i = 0; i < 150000; ++i) {
    x = x * 1103515245 + 12345;
    data.push_back(static_cast<char>(x >> 24));
  }
  WriteFile(dir / "noise.bin", data);
  const auto r = RunTool({"zip", "-q", "-0", "-s", "64k", "split.zip", "noise.bin"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string first = (dir / "split.z01").string();
  ASSERT_EQ(ReadFile(first).substr(0, 4), std::string("\x50\x4b\x07\x08", 4));

  test::FakeHost host;
  host.drives.drive = test::FixedDrive();
  auto kind = [&](const std::string& file) { return ArcTypeIdentifier(DetectFile(file, &host).kind); };
  EXPECT_EQ(kind(first), "atZipMV");
  host.drives.drive = test::RemovableDrive("PKBACK# 001");
  EXPECT_EQ(kind(first), "atZipDS");
  host.drives.drive = test::RemovableDrive("pkback#");
  EXPECT_EQ(kind(first), "atZipDS");
  host.drives.drive = test::RemovableDrive("HOLIDAY");
  EXPECT_EQ(kind(first), "atZipMV");
  // Without its drive the volume is not told as one of a set; the byte search then finds its
  // first local header, right after the mark.
  host.drives.drive.reset();
  const Detected lost = DetectFile(first, &host);
  EXPECT_EQ(ArcTypeIdentifier(lost.kind), "atZip");
  EXPECT_EQ(lost.start, 4);

  // The last volume holds the directory; its ending record names a later disk.
  host.drives.drive = test::FixedDrive();
  EXPECT_EQ(kind((dir / "split.zip").string()), "atZipMV");
  // A plain ZIP on a removable disk stays a plain ZIP.
  host.drives.drive = test::RemovableDrive("USBSTICK");
  EXPECT_EQ(kind(DetectDir("plain.zip")), "atZip");
}

TEST(Detection, ArchiveDateFromTheFile) {
  TempDir dir;
  WriteFile(dir / "a.zip", ReadFile(DetectDir("plain.zip")));
  TRegisterQuarn q;
  q.SetArchiveFile((dir / "a.zip").string());
  // Made a moment ago: a date of this century, not the 1980 fallback.
  EXPECT_GT(q.ArchiveDate >> 25, 40u);
}

}  // namespace
}  // namespace kavelin::archive

/*
 * Exercises the engine's base components, TRegisterQuarn and TZipCommon, directly: signatures and
 * header ciphering, naming of output files, the write callback, stored data, ZIP extra fields,
 * queries and the replacement of an archive by its rewritten copy. The tests build fresh
 * components and set public fields by hand where reading an archive would have filled them.
 * Outcomes are read back through OnError and OnProgress handlers, FakeHost and temporary folders.
 * SetArchiveFile comes first where a query depends on the archive kind, because the kind is told
 * from the file's content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/engine/qrn_base.h"
#include "archive/engine/qrn_crc.h"
#include "archive/engine/qrn_file_io.h"
#include "archive/engine/qrn_shell.h"
#include "tests/archive/engine/fake_host.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using kavelin::test::Fixture;
using kavelin::test::ReadFile;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

// ----- the root component ------------------------------------------------------------------

TEST(RootComponent, CommentBufferSizeIsClamped) {
  TRegisterQuarn q;
  q.SetZipCmntBufSize(100);
  EXPECT_EQ(q.ZipCmntBufSize(), 2000);
  q.SetZipCmntBufSize(40000);
  EXPECT_EQ(q.ZipCmntBufSize(), 32767);
  q.SetZipCmntBufSize(5000);
  EXPECT_EQ(q.ZipCmntBufSize(), 5000);
  EXPECT_EQ(q.maxbits(), -15);
}

TEST(RootComponent, SignatureVariants) {
  // compatible and header_encrypted depend on the signature alone, not on the expected type:
  // 0x04034B50 asked for as a central header gives htNone and still counts as compatible.
  struct Case {
    std::uint32_t sig;
    THeaderType expected, result;
    bool enciphered, compatible, header_encrypted;
  } cases[] = {
      {0x04034B50, htLocal, htLocal, false, true, false},     {0x04034D50, htLocal, htLocal, false, false, false},
      {0x04034C50, htLocal, htLocal, true, true, true},       {0x04034E50, htLocal, htLocal, true, false, true},
      {0x02014B50, htCentral, htCentral, false, true, false}, {0x02014C50, htCentral, htCentral, true, true, true},
      {0x02014E50, htCentral, htCentral, true, false, true},  {0x06054B50, htEnding, htEnding, false, false, false},
      {0x06055B50, htEnding, htEnding, false, false, false},  {0x06054C50, htEnding, htEnding, true, false, true},
      {0x06055C50, htEnding, htEnding, true, false, true},    {0x04034B50, htCentral, htNone, false, true, false},
      {0x08074B50, htLocal, htNone, false, false, false},     {0x04034B50, htLocator, htNone, false, true, false},
  };
  for (const Case& c : cases) {
    // Started at the opposite of the expected value, so a VerSig that leaves it unset is noticed.
    // When the type does not match, the flag is not checked.
    bool enc = !c.enciphered;
    EXPECT_EQ(TRegisterQuarn::VerSig(c.sig, c.expected, enc), c.result) << std::hex << c.sig;
    if (c.result != htNone) {
      EXPECT_EQ(enc, c.enciphered) << std::hex << c.sig;
    }
    EXPECT_EQ(TRegisterQuarn::IsZipCompatible(c.sig), c.compatible) << std::hex << c.sig;
    EXPECT_EQ(TRegisterQuarn::IsHeaderEncrypted(c.sig), c.header_encrypted) << std::hex << c.sig;
  }
  EXPECT_EQ(TRegisterQuarn::DefSig(htLocal, true), 0x04034C50u);
  EXPECT_EQ(TRegisterQuarn::DefSig(htLocal, false), 0x04034B50u);
  EXPECT_EQ(TRegisterQuarn::DefSig(htCentral, true), 0x02014C50u);
  // An ending gets its plain signature even when enciphering is asked for, unlike local and
  // central headers.
  EXPECT_EQ(TRegisterQuarn::DefSig(htEnding, true), 0x06054B50u);
  EXPECT_EQ(TRegisterQuarn::DefSig(htNone, false), 0x08074B50u);
}

TEST(RootComponent, HeaderCipherRanges) {
  // A 22-byte ending followed by 8 bytes of comment, all 0xAA so that a changed byte stands out.
  // The signature written over the first four decides how far the cipher runs.
  std::vector<std::uint8_t> end(22 + 8, 0xAA);
  PutU32(end.data(), zipsig::kEndingCiphered);
  TRegisterQuarn q;
  auto copy = end;
  q.DecodeHeader(copy, htEnding);
  EXPECT_EQ(0, std::memcmp(copy.data(), end.data(), 4));  // the signature stays
  EXPECT_NE(copy[21], end[21]);                            // 18 bytes after it change
  EXPECT_EQ(0, std::memcmp(copy.data() + 22, end.data() + 22, 8));  // the comment does not

  PutU32(end.data(), zipsig::kQuarnEnd64Ciphered);
  copy = end;
  // The type passed is the same htEnding as before; the signature alone moves the last ciphered
  // byte from 21 to 4 + 22 - 1 = 25.
  q.DecodeHeader(copy, htEnding);
  EXPECT_NE(copy[25], end[25]);  // 22 bytes for the family's 64-bit ending
  EXPECT_EQ(copy[26], end[26]);

  // Enciphering and deciphering a central header, name included, give it back.
  std::vector<std::uint8_t> central(46 + 5);
  for (std::size_t i = 0; i < central.size(); ++i) central[i] = static_cast<std::uint8_t>(i * 7);
  auto ciphered = central;
  q.EncodeHeader(std::span(ciphered.data(), 46), htCentral);
  q.EncodeFilename(std::span(ciphered.data() + 46, 5));
  EXPECT_NE(ciphered, central);
  q.DecodeHeader(std::span(ciphered.data(), 46), htCentral);
  q.DecodeFilename(std::span(ciphered.data() + 46, 5));
  EXPECT_EQ(ciphered, central);
}

TEST(RootComponent, VolumeNumbering) {
  // The number is one more than the extension's digits: r05 gives 6 and part0000012 gives 13. The
  // first volume has no digits and its number depends on the kind, 0 for RAR and 1 for ARJ. A run
  // of digits too long for the number gives 0 but keeps the letter.
  struct Case {
    const char* fixture;
    const char* name;
    std::int32_t number;
    char letter;
  } cases[] = {
      {"rar_unicode.rar", "set.rar", 0, 'q'}, {"rar_unicode.rar", "set.r05", 6, 'r'},
      {"rar_unicode.rar", "set", 0, 'q'},     {"plain.arj", "a.arj", 1, 'a'},
      {"plain.arj", "a.a01", 2, 'a'},         {"hand.ace", "v.c02", 3, 'c'},
      {"plain.jar", "lib.jar", 0, 'j'},       {"rar_unicode.rar", "x.a1b2", 3, 'a'},
      {"plain.zip", "z.z01", 0, 0},
      // Runs of any length: leading zeros and numbers past six digits.
      {"rar_unicode.rar", "set.part0000012", 13, 'p'}, {"rar_unicode.rar", "set.r1234567", 1234568, 'r'},
      {"rar_unicode.rar", "set.r99999999999999999999", 0, 'r'},  // no volume number fits
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The fixture is written under the case's name because both count: the content decides the
    // kind of archive, the name the volume.
    WriteFile(dir / c.name, ReadFile(Fixture(std::string("archive/detect/") + c.fixture)));
    TRegisterQuarn q;
    q.SetArchiveFile((dir / c.name).string());
    EXPECT_EQ(*q.VolumeNumber, c.number) << c.name;
    EXPECT_EQ(q.VolumeLetter, c.letter) << c.name;
    fs::remove(dir / c.name);
  }
}

// ----- output paths: the one rule of the engine ----------------------------------------------

struct NameCase {
  // A std::string rather than a C string, because some stored names contain a zero byte.
  std::string stored;
  std::string expected;  // below the extract folder; empty: refused
};

TEST(OutputPath, StoredNamesStayInsideTheExtractFolder) {
  TempDir dir;
  TZipCommon z;
  z.SetExtractDir(dir.path().string());
  const std::string base = dir.path().string() + "/";
  // Parts that are ".." are dropped, not resolved, so a/../../x becomes a/x and not x. Drive
  // letters, leading slashes and everything from a zero byte on go as well. A trailing slash
  // stays, since it marks a folder, and a name with nothing left is refused.
  const NameCase cases[] = {
      {"../../x", "x"},
      {"..\\..\\x", "x"},
      {"/etc/x", "etc/x"},
      {"C:\\x", "x"},
      {"c:/windows/x", "windows/x"},
      {"C:x", "x"},
      {"a/../../x", "a/x"},
      {"\\\\server\\share\\x", "server/share/x"},
      {"./a/./b.txt", "a/b.txt"},
      {"a\\b/c.txt", "a/b/c.txt"},
      {std::string("good.txt\0/../../evil", 21), "good.txt"},
      {"dir/", "dir/"},
      {"..", ""},
      {"C:", ""},
      {"/", ""},
      {std::string("\0abc", 4), ""},
  };
  for (const NameCase& c : cases) {
    const bool ok = z.SetFilename(c.stored);
    if (c.expected.empty()) {
      EXPECT_FALSE(ok) << c.stored;
      // One component serves the whole table, so an empty FileName shows that a refusal clears the
      // name set by the case before.
      EXPECT_EQ(z.FileName, "") << c.stored;
    } else {
      EXPECT_TRUE(ok) << c.stored;
      EXPECT_EQ(z.FileName, base + c.expected) << c.stored;
    }
  }
}

TEST(OutputPath, WithoutStoredFolders) {
  TempDir dir;
  TZipCommon z;
  z.SetExtractDir(dir.path().string());
  z.UseStoredDirs = false;
  ASSERT_TRUE(z.SetFilename("/deep/folder/../name.txt"));
  EXPECT_EQ(z.FileName, dir.path().string() + "/name.txt");
}

TEST(OutputPath, RefusalIsReported) {
  TempDir dir;
  TZipCommon z;
  z.SetExtractDir(dir.path().string());
  std::vector<std::pair<std::string, int>> reports;
  z.OnError = [&](TRegisterQuarn&, const std::string& file, const std::string&, const std::string&, int code) {
    reports.emplace_back(file, code);
  };
  EXPECT_FALSE(z.SetFilename("../.."));
  ASSERT_EQ(reports.size(), 1u);
  // The report carries the stored name as it was given, not a cleaned form.
  EXPECT_EQ(reports[0], std::make_pair(std::string("../.."), msg::InvalidFileName));
}

// A folder link left inside the extract folder (by an earlier entry, or by anyone) must not
// lead a later entry out of it.
TEST(OutputPath, LinksDoNotLeadOut) {
  TempDir dir, outside;
  fs::create_directories(dir / "out");
  fs::create_directory_symlink(outside.path(), dir / "out" / "link");
  // This link is made before its target exists, which a symbolic link allows. It stays within the
  // extract folder, so names through it are accepted, while the links to outside are refused both
  // at the top and two folders down.
  fs::create_directory_symlink(dir / "out" / "real", dir / "out" / "inner");
  // (and one below real folders)
  fs::create_directories(dir / "out" / "real" / "sub");
  fs::create_directory_symlink(outside.path(), dir / "out" / "real" / "sub" / "away");
  TZipCommon z;
  z.SetExtractDir((dir / "out").string());
  EXPECT_FALSE(z.SetFilename("link/passwd"));
  EXPECT_FALSE(z.SetFilename("real/sub/away/passwd"));
  EXPECT_TRUE(z.SetFilename("inner/file.txt"));
  EXPECT_TRUE(z.SetFilename("real/sub/file.txt"));
}

// A link standing in an output file's own place: no entry is named there, and no open for
// writing goes through it, whether it points at a file outside or at nothing yet.
TEST(OutputPath, FinalLinkIsNeverWrittenThrough) {
  TempDir dir, outside;
  fs::create_directories(dir / "out");
  WriteFile(outside / "secret.txt", "keep");
  // Read-only on purpose: an append open that changed a file's mode to get at it would show in the
  // permission check further down, made on the link's target.
  fs::permissions(outside / "secret.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink(outside / "secret.txt", dir / "out" / "evil");
  fs::create_symlink(outside / "new.txt", dir / "out" / "dangling");
  fs::create_directory_symlink(outside.path(), dir / "out" / "folder");

  TZipCommon z;
  z.SetExtractDir((dir / "out").string());
  for (const char* name : {"evil", "dangling", "folder/", "folder"}) EXPECT_FALSE(z.SetFilename(name)) << name;
  EXPECT_TRUE(z.SetFilename("plain.txt"));

  for (const char* name : {"evil", "dangling"}) {
    const std::string path = (dir / "out" / name).string();
    for (std::uint16_t mode : {fmCreate, fmOpenWrite, fmOpenReadWrite}) {
      TFileStream32 f(path, mode);
      EXPECT_LT(f.Handle(), 0) << name << " mode " << mode;
    }
    EXPECT_LT(qrnOpenFileWrite(nullptr, path, true), 0) << name;
    EXPECT_LT(qrnOpenFileWrite(nullptr, path, false), 0) << name;
    EXPECT_LT(qrnOpenFileReadWrite(nullptr, path), 0) << name;
    EXPECT_LT(qrnOpenFileAppend(nullptr, path), 0) << name;
    TMemoryStream32 m;
    m.Write("overwritten", 11);
    // The result is not looked at. What counts is that secret.txt keeps its text and that new.txt,
    // where the dangling link points, does not come into being.
    m.SaveToFile(path);
  }
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  // The append open did not make the file behind the link writable.
  EXPECT_EQ(fs::status(outside / "secret.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // An archive reached through a link is still read.
  TFileStream32 in((dir / "out" / "evil").string(), fmOpenRead);
  EXPECT_GE(in.Handle(), 0);
}

TEST(OutputPath, ExtractFolder) {
  TempDir dir;
  WriteFile(dir / "a.zip", ReadFile(Fixture("archive/detect/plain.zip")));
  TZipCommon z;
  // The folder is kept with exactly one trailing slash whether or not the caller gave one, so a
  // stored name can be appended directly. An empty value stays empty until an archive is set, and
  // then means the archive's own folder.
  z.SetExtractDir("/srv/out");
  EXPECT_EQ(z.ExtractDir(), "/srv/out/");
  z.SetExtractDir("/srv/out/");
  EXPECT_EQ(z.ExtractDir(), "/srv/out/");
  z.SetExtractDir("");
  EXPECT_EQ(z.ExtractDir(), "");
  z.SetArchiveFile((dir / "a.zip").string());
  z.SetExtractDir("");
  EXPECT_EQ(z.ExtractDir(), dir.path().string() + "/");
  // Naming with no extract folder set uses the archive's folder.
  TZipCommon y;
  y.SetArchiveFile((dir / "a.zip").string());
  ASSERT_TRUE(y.SetFilename("sub\\b.txt"));
  EXPECT_EQ(y.FileName, dir.path().string() + "/sub/b.txt");
}

// ----- the write callback ---------------------------------------------------------------------

TEST(WriteData, AsciiTranslation) {
  // A line feed gains a carriage return only when none precedes it. The return value and the CRC
  // still refer to the bytes handed in: the first case takes 7, writes 9 and returns 7, so a
  // caller can compare the result with its own count.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
      {"\nstart", "\r\nstart"},
      {"no line feed", "no line feed"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"\n\n", "\r\n\r\n"},
  };
  for (const auto& [in, out] : cases) {
    TZipCommon z;
    TMemoryStream32 target;
    z.FileAccessMethod = faMemoryStream;
    z.OutMemoryStream = &target;
    z.AsciiTranslation = true;
    z.Context.Crc32Val = CRC_MASK;
    EXPECT_EQ(z.WriteData(nullptr, in.data(), dtData, static_cast<std::uint32_t>(in.size()), 32), in.size()) << in;
    EXPECT_EQ(std::string(static_cast<const char*>(target.Memory()), target.Size()), out) << in;
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(in.data(), in.size(), crc);
    EXPECT_EQ(z.Context.Crc32Val, crc) << "the CRC covers the bytes given";
  }
}

// A target that takes only part of the data.
class ShortStream : public TMemoryStream32 {
 public:
  // Bytes still accepted. It counts down across calls, so 9 bytes offered at once store 3 and a
  // further write stores none.
  std::int32_t room = 3;
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    const std::int32_t n = std::min(count, room);
    room -= n;
    return TMemoryStream32::Write(buffer, n);
  }
};

TEST(WriteData, ShortWriteIsReportedAndNotCounted) {
  for (bool ascii : {false, true}) {
    TZipCommon z;
    ShortStream target;
    z.FileAccessMethod = faUserStream;
    z.OutUserStream = &target;
    z.AsciiTranslation = ascii;
    // One entry is taken off the count by the failure, leaving 1, and one report is made even when
    // translation splits the data into several writes.
    z.FileCount = 2;
    z.FileName = "entry.txt";
    std::vector<int> codes;
    z.OnError = [&](TRegisterQuarn&, const std::string& f, const std::string&, const std::string&, int code) {
      codes.push_back(code);
      EXPECT_EQ(f, "entry.txt");
    };
    // With translation the first run fits and a later one does not: no success either way.
    const std::string data = "ab\ncdefgh";
    EXPECT_LT(z.WriteData(nullptr, data.data(), dtData, static_cast<std::uint32_t>(data.size()), 32), data.size());
    EXPECT_EQ(codes, std::vector<int>{msg::ErrorWritingToFile}) << ascii;
    EXPECT_EQ(z.FileCount, 1);
  }
}

TEST(WriteData, PointerTargetKeepsToItsCapacity) {
  TZipCommon z;
  std::uint8_t block[8];
  std::memset(block, '-', sizeof block);
  std::uint8_t guard[4];
  std::memset(guard, 'G', sizeof guard);
  z.FileAccessMethod = faPointer;
  z.OutPointer = block;
  z.OutPointerCapacity = 5;
  EXPECT_EQ(z.WriteData(nullptr, "abc", dtData, 3, 0), 3u);
  // Two of the five bytes are free, so two of the four are stored and returned. The dashes after
  // abcde show that the block was not touched beyond its capacity.
  EXPECT_EQ(z.WriteData(nullptr, "defg", dtData, 4, 0), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), "abcde---");
  EXPECT_EQ(z.OutPointerCapacity, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(guard), 4), "GGGG");
}

TEST(WriteData, TargetsThatKeepNothing) {
  // No target is set for these methods, yet the full length is returned and the CRC moves on, so
  // an entry can be checked without its data being kept.
  for (TFileAccessMethod m : {faVerify, faNul, faSearch}) {
    TZipCommon z;
    z.FileAccessMethod = m;
    z.Context.Crc32Val = CRC_MASK;
    EXPECT_EQ(z.WriteData(nullptr, "abcd", dtData, 4, 32), 4u);
    EXPECT_NE(z.Context.Crc32Val, CRC_MASK);
  }
}

TEST(WriteData, DiskFullFails) {
  // Each write to this device fails with a full disk. Unlike a short write, which costs one entry,
  // this ends the operation: the exception leaves WriteData and the file count drops from 3 to 0.
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  THandleStream32 full(fd);
  TZipCommon z;
  z.FileCount = 3;
  std::vector<int> codes;
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    codes.push_back(code);
  };
  EXPECT_THROW(z.WriteData(&full, "abcd", dtData, 4, 32), E_RAISE);
  EXPECT_EQ(z.FileCount, 0);
  EXPECT_EQ(codes, std::vector<int>{msg::DiskFull});
  ::close(fd);
}

// ----- errors, cancel, progress -----------------------------------------------------------------

TEST(ErrorReporting, CancelTurnsEveryReportIntoUserCanceled) {
  TZipCommon z;
  std::vector<int> codes;
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    codes.push_back(code);
  };
  try {
    z.RaiseError("f", "", "0", msg::BadFileHeader);
    ADD_FAILURE() << "no exception";
  } catch (const E_RAISE& e) {
    EXPECT_STREQ(e.what(), "Bad file header");
  }
  z.SetCancel(true);
  // After a cancel the same call no longer throws, so code that calls it must be ready for it to
  // return. The three UserCanceled reports come from SetCancel(true) and the two calls after it.
  EXPECT_NO_THROW(z.RaiseError("f", "", "0", msg::BadFileHeader));
  z.RaiseErrorStr("f", "", "0", msg::DiskFull);
  EXPECT_EQ(codes, (std::vector<int>{msg::BadFileHeader, msg::UserCanceled, msg::UserCanceled, msg::UserCanceled}));
  z.SetCancel(false);
  EXPECT_FALSE(z.GetCancel());
}

TEST(Progress, PercentagesIn64Bits) {
  test::FakeHost host;
  TZipCommon z(&host);
  std::vector<std::pair<int, int>> seen;
  z.OnProgress = [&](TRegisterQuarn&, std::uint8_t f, std::uint8_t a) { seen.emplace_back(f, a); };
  // Multiplying this by 100 would overflow 64 bits, so a percentage worked out as done * 100 /
  // size would fail here.
  const std::int64_t big = 6'000'000'000'000'000'000LL;
  z.ArchiveBytesLeft = big / 4;
  z.doBranchProgress(big / 2, big, big);
  z.ArchiveBytesLeft = 0;
  z.doBranchProgress(5, 0, 0);
  // Results are held to 0 to 100: 300 of 200 gives 100, and the later 20 bytes left of 10 give 0.
  // A size of zero, as in the call before, gives 0 instead of a division.
  z.doBranchProgress(300, 200, 10);
  z.ArchiveBytesLeft = 20;
  z.doBranchProgress(1, 3, 10);
  // Halves go to the even percentage: 12.5 % and 37.5 %, 62.5 % and 87.5 %.
  z.ArchiveBytesLeft = 5;
  z.doBranchProgress(1, 8, 8);
  z.ArchiveBytesLeft = 1;
  z.doBranchProgress(3, 8, 8);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{50, 75}, {0, 0}, {100, 100}, {33, 0}, {12, 38}, {38, 88}}));
  EXPECT_EQ(host.pumped, 6);
}

// ----- stored data ------------------------------------------------------------------------------

TEST(Unstore, ChunksOfAtMost32K) {
  // One size that fills a chunk exactly, one that is a byte over and one far below. The exact size
  // must not cause a further read of zero bytes.
  for (const std::int64_t size : {32768LL, 32769LL, 5LL}) {
    TZipCommon z;
    std::string data(static_cast<std::size_t>(size), 'x');
    TCustomMemoryStream32 in;
    in.SetPointer(data.data(), static_cast<std::int32_t>(data.size()));
    TMemoryStream32 out;
    z.FileAccessMethod = faUserStream;
    z.OutUserStream = &out;
    std::vector<std::uint32_t> reads;
    // The original reader is kept and called from the replacement, so the requested sizes are
    // recorded without changing what is read.
    auto real = z.ReadBlock;
    z.ReadBlock = [&](TStream32& f, TStream32* s, void* b, bool e, std::uint8_t sz, std::uint32_t n, TDataType t) {
      reads.push_back(n);
      return real(f, s, b, e, sz, n, t);
    };
    TInflateRec rec;
    rec.UnpackedSize = size;
    z.Context.Crc32Val = CRC_MASK;
    EXPECT_EQ(z.Unstore(in, nullptr, 32, "x", rec), 0);
    EXPECT_EQ(out.Size(), size);
    if (size == 32768) {
      EXPECT_EQ(reads, std::vector<std::uint32_t>{32768});
    } else if (size == 32769) {
      EXPECT_EQ(reads, (std::vector<std::uint32_t>{32768, 1}));
    }
    std::uint32_t crc = CRC_MASK;
    Crc32_buf(data.data(), data.size(), crc);
    EXPECT_EQ(z.Context.Crc32Val, crc);
  }
}

TEST(Unstore, ShortSourceLeavesTheRest) {
  TZipCommon z;
  std::string data(100, 'y');
  TCustomMemoryStream32 in;
  in.SetPointer(data.data(), 100);
  TMemoryStream32 out;
  z.FileAccessMethod = faUserStream;
  z.OutUserStream = &out;
  TInflateRec rec;
  rec.UnpackedSize = 1000;
  // The result is what could not be delivered: 1000 announced less the 100 there are.
  EXPECT_EQ(z.Unstore(in, nullptr, 32, "y", rec), 900);
}

// ----- ZIP extra fields -----------------------------------------------------------------------

std::string Field(std::uint16_t id, const std::string& data, int declared = -1) {
  std::string f(4, '\0');
  PutU16(reinterpret_cast<std::uint8_t*>(&f[0]), id);
  // A declared size other than the real one builds a field that claims more than it carries; by
  // default the two agree.
  PutU16(reinterpret_cast<std::uint8_t*>(&f[2]), static_cast<std::uint16_t>(declared < 0 ? data.size() : declared));
  return f + data;
}

std::string U64(std::uint64_t v) {
  std::string s(8, '\0');
  PutU64(reinterpret_cast<std::uint8_t*>(s.data()), v);
  return s;
}

void ReadExtra(TZipCommon& z, const std::string& extra, bool central) {
  std::string copy = extra;
  TCustomMemoryStream32 s;
  s.SetPointer(copy.data(), static_cast<std::int32_t>(copy.size()));
  z.ReadExtraFieldHeader(s, static_cast<std::uint32_t>(copy.size()), z.ExtraHighWords, central);
}

TEST(ExtraFields, Zip64ValuesReplaceTheFullFields) {
  TZipCommon z;
  // 0xFFFFFFFF marks a value held in the ZIP64 field, in the order uncompressed size, compressed
  // size, offset. The compressed size is not full, so the second eight bytes are the offset. Each
  // value is split: 0x000123456789 leaves 0x23456789 in the header and 1 in the high word.
  PutU32(z.CentralHeader.data() + TCentral::kUncompressedSize, 0xFFFFFFFF);
  PutU32(z.CentralHeader.data() + TCentral::kCompressedSize, 100);
  PutU32(z.CentralHeader.data() + TCentral::kLocalHeaderOffset, 0xFFFFFFFF);
  ReadExtra(z, Field(0x5455, "timestamp") + Field(0x0001, U64(0x0001'2345'6789ULL) + U64(0x0000'ABCD'0000'0010ULL)),
            true);
  EXPECT_EQ(z.CentralHeader.UncompressedSize(), 0x23456789u);
  EXPECT_EQ(z.ExtraHighWords.UncompressedHigh, 0x0001);
  EXPECT_EQ(z.CentralHeader.CompressedSize(), 100u);  // not 0xFFFFFFFF: not in the field
  EXPECT_EQ(z.CentralHeader.LocalHeaderOffset(), 0x10u);
  EXPECT_EQ(z.ExtraHighWords.OffsetHigh, 0xABCD);
}

// A local header's ZIP64 field holds both sizes, the uncompressed one first, whichever of its
// 32-bit fields is full (zip -fz wrote this one with both full: 36 bytes packed into 17).
TEST(ExtraFields, LocalZip64FieldHoldsBothSizes) {
  const std::string zip = ReadFile(Fixture("archive/detect/zip64.zip"));
  struct Case {
    bool uncompressed_full, compressed_full;
    int field_size;  // the field's data cut to this size (16: as written)
    std::uint32_t uncompressed, compressed;
  } cases[] = {
      {true, true, 16, 36, 17},
      {false, true, 16, 36, 17},  // only the compressed size full: still the second value
      {true, false, 16, 36, 17},
      {false, true, 8, 36, 17},   // a writer that stored the full field alone
  };
  for (const Case& c : cases) {
    TZipCommon z;
    std::memcpy(z.LocalHeader.data(), zip.data(), TLocal::kSize);
    PutU32(z.LocalHeader.data() + TLocal::kUncompressedSize, c.uncompressed_full ? 0xFFFFFFFF : 36);
    PutU32(z.LocalHeader.data() + TLocal::kCompressedSize, c.compressed_full ? 0xFFFFFFFF : 17);
    // The extra data start after the 30 fixed bytes and the name; four more skip the field's id
    // and size, which relies on the ZIP64 field being the first.
    const std::size_t extra_at = TLocal::kSize + z.LocalHeader.NameLength();
    std::string extra = zip.substr(extra_at + 4, 16).substr(0, static_cast<std::size_t>(c.field_size));
    // The first eight bytes of the stored field are the uncompressed size, 36, so cutting would
    // leave the wrong value; the field is made anew with 17.
    if (c.field_size == 8) extra = U64(17);
    ReadExtra(z, Field(0x0001, extra), false);
    EXPECT_EQ(z.LocalHeader.UncompressedSize(), c.uncompressed) << c.uncompressed_full << c.compressed_full;
    EXPECT_EQ(z.LocalHeader.CompressedSize(), c.compressed) << c.uncompressed_full << c.compressed_full;
  }
}

TEST(ExtraFields, EveryFieldStaysInsideItsDeclaredSize) {
  TZipCommon z;
  PutU32(z.LocalHeader.data() + TLocal::kUncompressedSize, 0xFFFFFFFF);
  PutU32(z.LocalHeader.data() + TLocal::kCompressedSize, 0xFFFFFFFF);
  // A ZIP64 field that declares 8 bytes holds only the uncompressed size; the bytes after it
  // belong to the next field and are not read as the compressed size.
  ReadExtra(z, Field(0x0001, U64(7)) + Field(0x0064, std::string("\x01\x00\x02\x00", 4)), false);
  EXPECT_EQ(z.LocalHeader.UncompressedSize(), 7u);
  EXPECT_EQ(z.LocalHeader.CompressedSize(), 0xFFFFFFFFu);
  // The high words come from the 0x0064 field, compressed first: 01 00 is 1 and 02 00 is 2.
  EXPECT_EQ(z.ExtraHighWords.CompressedHigh, 1);
  EXPECT_EQ(z.ExtraHighWords.UncompressedHigh, 2);

  // Sizes that claim more than there is: nothing past the extra data is read (ASan checks).
  TZipCommon y;
  // Seven bytes are claimed and two are there: the field counts as present, but its strength stays
  // 0.
  ReadExtra(y, Field(0x9901, "\x02\x00", 7), false);
  EXPECT_TRUE(y.AesHeader.present);
  EXPECT_EQ(y.AesHeader.Strength, 0);
  ReadExtra(y, Field(0x0064, "\x05", 6), true);
  EXPECT_EQ(y.ExtraHighWords.CompressedHigh, 0);
  ReadExtra(y, std::string("\x01\x00\x40", 3), false);
}

TEST(ExtraFields, AesIsToldByAFieldAnywhere) {
  TZipCommon z;
  z.SetArchiveFile(Fixture("archive/detect/plain.zip").string());
  z.CompressMethod = 99;
  z.Encrypted = true;
  // The literal is split before AE because the letters are hex digits and would otherwise be taken
  // into the escape before them. The AES field comes first and another follows, so AES must be
  // remembered beyond the last field read.
  ReadExtra(z, Field(0x9901, std::string("\x02\x00" "AE" "\x03\x08\x00", 7)) + Field(0x5455, "\x01\x02\x03\x04\x05"),
            true);
  EXPECT_EQ(z.LastExtraFieldId, 0x5455);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  EXPECT_EQ(z.AesHeader.Method, 8);
  EXPECT_EQ(z.GetEncryptionMethod(), 8);  // AE-2, AES-256
  EXPECT_EQ(z.GetCompressMethodStr(99, 0), "DFLT-N");
  // No AES object: the data must pass untouched rather than through the traditional cipher.
  std::string data = "ciphertext";
  z.UpdateEncryptBuffer(true, data.data(), static_cast<std::uint32_t>(data.size()));
  EXPECT_EQ(data, "ciphertext");
  // Without the field the traditional cipher applies.
  ReadExtra(z, Field(0x5455, "\x01"), true);
  EXPECT_EQ(z.GetEncryptionMethod(), 2);
  z.UpdateEncryptBuffer(true, data.data(), static_cast<std::uint32_t>(data.size()));
  EXPECT_NE(data, "ciphertext");
}

// The AES field of entries 7z wrote: the strength 7z says (AES-128, AES-256).
TEST(ExtraFields, AesFieldsOf7zArchives) {
  for (const auto& [file, strength] : {std::pair{"aes128_stored.zip", 1}, std::pair{"aes256_deflate.zip", 3}}) {
    const std::string zip = ReadFile(Fixture(std::string("archive/") + file));
    TZipCommon z;
    z.SetArchiveFile(Fixture(std::string("archive/") + file).string());
    ASSERT_EQ(z.ArcType(), atZip) << file;
    // For a ZIP, OffsetStart is where the first central header stands; its 46 fixed bytes are
    // followed by the name and then by the extra data.
    const auto at = static_cast<std::size_t>(z.OffsetStart);
    ASSERT_TRUE(z.CentralHeader.Assign(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()) + at, 46)));
    ReadExtra(z, zip.substr(at + 46 + z.CentralHeader.NameLength(), z.CentralHeader.ExtraLength()), true);
    EXPECT_EQ(z.CentralHeader.Method(), 99) << file;
    EXPECT_TRUE(z.AesHeader.present) << file;
    EXPECT_EQ(z.AesHeader.VendorId, TAesHeader::kVendorAE) << file;
    EXPECT_EQ(z.AesHeader.Strength, strength) << file;
  }
}

// ----- names and queries ----------------------------------------------------------------------

TEST(Queries, MethodNames) {
  // The same number means different methods by archive kind, 8 being Pack10 in the ARC file and a
  // deflate name in the ZIP, so the file is opened first. For ZIP the flag bits refine the name: 8
  // with flag 2 is DFLT-X and with 6 DFLT-S.
  struct Case {
    const char* fixture;
    std::uint16_t method, flag;
    const char* name;
  } cases[] = {
      {"plain.arj", 4, 0, "Fastest"},  {"plain.arj", 9, 0, "Unsupported"}, {"plain.arc", 11, 0, "Unsupported"},
      {"plain.arc", 8, 0, "Pack10"},   {"plain.arc", 30, 0, "<Dir>"},       {"plain.zip", 8, 2, "DFLT-X"},
      {"plain.zip", 8, 6, "DFLT-S"},   {"plain.zip", 9, 4, "DFLT-64F"},    {"plain.zip", 10, 0, "DCL-implode"},
      {"plain.zip", 6, 0, "Imploded"}, {"plain.zip", 99, 0, "Stored"},  // no AES field: its cleared record {"plain.cab", 0x0003, 0, "Lzx"},
      {"plain.cab", 0x150F, 0, "Lzx15"}, {"plain.cab", 0x0001, 0, "MsZIP"}, {"lha_header0.lzh", 'd', 0, "<Dir>"},
      {"lha_header0.lzh", '5', 0, "Frozen-5"}, {"hand.ha", 15, 0, "Special"}, {"hand.bh", 8, 0, "DFLT-N"},
      {"hand_crushed.pak", 11, 0, "Distill"}, {"hand.zoo", 2, 0, "Greatest"}, {"rar_unicode.rar", '3', 0, "Normal"},
      {"fox.txt.gz", 144, 0, "LzwMAGIC"}, {"plain.tar", 0, 0, "Tarred"}, {"hand.ace", 5, 0, "Lzw"},
      {"pkg5.bin", 0, 0, "Unsupported"},
  };
  for (const Case& c : cases) {
    TZipCommon z;
    z.SetArchiveFile(Fixture(std::string("archive/detect/") + c.fixture).string());
    EXPECT_EQ(z.GetCompressMethodStr(c.method, c.flag), c.name) << c.fixture << " " << c.method;
  }
  // An AES field that names 99 again has no name (looked up once).
  TZipCommon z;
  z.SetArchiveFile(Fixture("archive/detect/plain.zip").string());
  z.AesHeader.present = true;
  z.AesHeader.Method = 99;
  EXPECT_EQ(z.GetCompressMethodStr(99, 0), "Unsupported");
}

// Splitting belongs to the compression side: the base offers no volume sizes and keeps none.
TEST(Queries, BaseSplitsNothing) {
  TZipCommon z;
  EXPECT_EQ(z.GetPartType(), ptNoSplit);
  EXPECT_EQ(z.GetPartSize(), 65536);
  z.SetVolumeSizeNames({"1.44 MB", "CD 650 MB"});
  EXPECT_TRUE(z.GetVolumeSizeNames().empty());
  EXPECT_EQ(z.GetVolumeSizeInBytesStr(), "");
}

TEST(Queries, AttributeText) {
  TZipCommon z;
  EXPECT_EQ(z.FileAttrToString(0x21, '_'), "");  // no valid kind yet
  z.SetArchiveFile(Fixture("archive/detect/plain.zip").string());
  // 0x21 is the archive bit 0x20 and the read-only bit 0x01; unset places take the filler
  // character. The folder bit in 0x30 wins over the archive bit beside it, which gives only d.
  EXPECT_EQ(z.FileAttrToString(0x21, '_'), "ar___");
  EXPECT_EQ(z.FileAttrToString(0x4002, '_'), "___e_");
  EXPECT_EQ(z.FileAttrToString(0x30, '-'), "d----");
  z.SetArchiveFile(Fixture("archive/detect/rar_unicode.rar").string());
  z.HostOS = 3;
  // With this host the RAR attributes are read as a Unix mode: 0x41ED is octal 040755. 0x0DC0 is
  // octal 6700, where the owner's set-id bit joins an execute bit and shows as s, and the group's
  // has none and shows as S.
  EXPECT_EQ(z.FileAttrToString(0x41ED, '-'), "drwxr-xr-x");
  EXPECT_EQ(z.FileAttrToString(0x0DC0, '-'), "-rws--S---");
}

TEST(Queries, ArchiveExtensionsAndTypeNames) {
  EXPECT_EQ(TZipCommon::IsArchiveExt(".zip"), 23);
  EXPECT_EQ(TZipCommon::IsArchiveExt(".ZIP"), 23);
  EXPECT_EQ(TZipCommon::IsArchiveExt("zip"), -1);
  test::FakeHost host;
  host.type_names[".png"] = "PNG image";
  TZipCommon z(&host);
  EXPECT_EQ(z._GetFileType("/x/photo.png"), "PNG image");
  // When the host knows no type, the name is made from the extension in capitals. A dot in a
  // folder name does not start an extension, so README under dir.d is just a File.
  EXPECT_EQ(z._GetFileType("notes.xyz"), "XYZ File");
  EXPECT_EQ(z._GetFileType("dir.d/README"), "File");
}

TEST(Queries, Dates) {
  TZipCommon z;
  // Zero has no valid month or day and falls back to the start of the DOS calendar, one minute
  // past midnight: day 29221 plus 1/1440. 0x00210020 spells out that same moment, and month 13
  // falls back to it too.
  EXPECT_NEAR(z.ConvertDate(0), 29221.000694, 1e-6);
  EXPECT_NEAR(z.ConvertDate(0x00210020), 29221.000694, 1e-6);
  const std::uint32_t bad_month = (40u << 25) | (13u << 21) | (1u << 16);
  EXPECT_NEAR(z.ConvertDate(bad_month), 29221.000694, 1e-6);
  z.MaxFileDate = 0x50A31234;
  z.DateAttribute = daMaxFileDate;
  EXPECT_EQ(z.GetDateTime(0x40000000), 0x50A31234u);
  z.DateAttribute = daFileDate;
  EXPECT_EQ(z.GetDateTime(0x40000000), 0x40000000u);
}

// The Unicode names of a RAR archive (written by WinRAR with a Japanese ANSI part) decode to
// what lsar lists.
TEST(Queries, RarUnicodeNames) {
  const std::string rar = ReadFile(Fixture("archive/detect/rar_unicode.rar"));
  const auto* d = reinterpret_cast<const std::uint8_t*>(rar.data());
  const std::vector<std::string> expected = {
      "表だよ\\新しいフォルダ\\新規テキスト ドキュメント.txt", "表だよ\\漢字長いファイル名long-filename-in-漢字.txt",
      "表だよ\\新しいフォルダ", "表だよ", "表だよ\\ファイル"};
  std::vector<std::string> names;
  TZipCommon z;
  // Blocks begin after the 7-byte RAR marker and the 13-byte archive header. Each step is the
  // header size plus, when flag 0x8000 is set, the size of the data behind it.
  for (std::size_t p = 20; p + 32 <= rar.size();) {
    const std::uint16_t flags = GetU16(d + p + 3), size = GetU16(d + p + 5);
    const std::uint32_t add = (flags & 0x8000) ? GetU32(d + p + 7) : 0;
    // Type 0x74 is a file header and flag 0x200 says its name has a Unicode part after a zero
    // byte.
    if (d[p + 2] == 0x74 && (flags & 0x200)) {
      const std::uint16_t name_size = GetU16(d + p + 26);
      names.push_back(z.DecodeRarFileName(rar.substr(p + 32, name_size), name_size));
    }
    if (size == 0) break;
    p += size + add;
  }
  EXPECT_EQ(names, expected);
  // A name with nothing behind its zero byte is taken as the plain part alone. A name without a
  // zero byte goes through a single-byte code page, where 0xE9 is é.
  EXPECT_EQ(z.DecodeRarFileName(std::string("plain\0", 6), 6), "plain");
  EXPECT_EQ(z.DecodeRarFileName("caf\xe9", 4), "café");
}

// ----- clipboard and shell routines ---------------------------------------------------------------

TEST(Clipboard, RoundTripUnderTheFamilyFormat) {
  test::FakeHost host;
  TMemoryStream32 out;
  out.Write("compressed!", 11);
  // Copied from the start of the stream although its position is at 11. Ten of the eleven bytes
  // are asked for; twelve, more than the stream holds, is refused below.
  EXPECT_TRUE(CopyStreamToClipboard(host, out, 10));
  EXPECT_EQ(host.clipboard["Quarn_CompressedData"], "compressed");
  EXPECT_FALSE(CopyStreamToClipboard(host, out, 12));
  TMemoryStream32 in;
  EXPECT_TRUE(CopyStreamFromClipboard(host, in));
  EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), in.Size()), "compressed");
  EXPECT_EQ(in.GetPosition(), 0);
  // Written at the stream's position: what stands before it stays.
  TMemoryStream32 after;
  after.Write("head:", 5);
  EXPECT_TRUE(CopyStreamFromClipboard(host, after));
  EXPECT_EQ(std::string(static_cast<const char*>(after.Memory()), after.Size()), "head:compressed");
  EXPECT_EQ(after.GetPosition(), 0);
  host.clipboard.clear();
  EXPECT_FALSE(CopyStreamFromClipboard(host, in));
}

TEST(Shell, ShortNameDropsLeadingFolders) {
  // Widths are measured through this callback, here as a count of characters. Leading folders are
  // dropped until the text fits: with the dots, the name from ann on is exactly 30 wide, so a
  // limit of 30 keeps it and 29 goes on to the form that is 26 wide.
  auto chars = [](const std::string& s) { return static_cast<int>(s.size()); };
  const std::string name = "/home/ann/projects/kavelin/a.zip";
  EXPECT_EQ(ShortName(chars, 100, name), name);
  EXPECT_EQ(ShortName(chars, 30, name), ".../ann/projects/kavelin/a.zip");
  EXPECT_EQ(ShortName(chars, 29, name), ".../projects/kavelin/a.zip");
  EXPECT_EQ(ShortName(chars, 17, name), ".../kavelin/a.zip");
  EXPECT_EQ(ShortName(chars, 16, name), ".../a.zip");
  // The bare file name is the shortest form and is returned even when its 5 characters exceed the
  // limit.
  EXPECT_EQ(ShortName(chars, 3, name), "a.zip");
  // Shortened, a name keeps the part before its first '.' and its last extension.
  const std::string tgz = "/srv/backup/site.2024.tar.gz";
  EXPECT_EQ(ShortName(chars, 100, tgz), tgz);
  EXPECT_EQ(ShortName(chars, 22, tgz), ".../backup/site.gz");
  EXPECT_EQ(ShortName(chars, 3, tgz), "site.gz");
}

// ----- the rewritten archive replacing its target ------------------------------------------

// rename(2) as a file system between two folders gives it: the first `fail_first` calls fail
// with `err`, the rest go through.
class RenamingComponent : public TZipCommon {
 public:
  int err = EXDEV;
  int fail_first = 0;
  int calls = 0;

 protected:
  int RenameFile(const std::string& from, const std::string& to) override {
    // calls is raised before the comparison, so fail_first = 1 fails the first rename and lets the
    // second through.
    return ++calls <= fail_first ? err : TZipCommon::RenameFile(from, to);
  }
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct MoveSetup {
  // Declared before the paths, as members are initialized in this order and the paths are built
  // from the folders.
  TempDir target_dir, temp_dir;
  fs::path target = target_dir / "archive.zip";
  fs::path temp = temp_dir / "qrn1234";
  std::string old_data = "the archive as it was";
  std::string new_data = std::string(300000, 'n') + "the rewritten archive";
  MoveSetup() {
    WriteFile(target, old_data);
    WriteFile(temp, new_data);
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
};

TEST(TempFileMove, RenameOrCopyAcrossFileSystems) {
  // With one EXDEV failure the data are copied into the target's folder and renamed there, which
  // is the second rename. A plain copy leaves the temporary file, a move does not.
  struct Case {
    const char* what;
    bool move;
    int fail_first;  // renames that fail with EXDEV
    bool temp_left;
  } cases[] = {
      {"rename", true, 0, false},
      {"other file system", true, 1, false},
      {"copy", false, 0, true},
  };
  for (const Case& c : cases) {
    MoveSetup m;
    RenamingComponent z;
    z.fail_first = c.fail_first;
    std::vector<int> reports;
    z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
      reports.push_back(code);
    };
    std::vector<int> progress;
    z.OnProgress = [&](TRegisterQuarn&, std::uint8_t, std::uint8_t by_archive) { progress.push_back(by_archive); };
    ASSERT_TRUE(z.TempFileMoveFile(m.target.string(), c.move, m.temp.string())) << c.what;
    EXPECT_EQ(ReadFile(m.target), m.new_data) << c.what;
    EXPECT_EQ(fs::exists(m.temp), c.temp_left) << c.what;
    // Nothing is left beside the target, and it has the mode of the data it received.
    EXPECT_EQ(Names(m.target_dir.path()), std::vector<std::string>{"archive.zip"}) << c.what;
    EXPECT_EQ(fs::status(m.target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read) << c.what;
    EXPECT_TRUE(reports.empty()) << c.what;
    // A rename has no steps to report, so progress is asked for only where data were copied.
    if (c.fail_first > 0 || !c.move) {
      ASSERT_FALSE(progress.empty()) << c.what;
      EXPECT_EQ(progress.back(), 100) << c.what;
    }
  }
}

// When the data cannot arrive, the target keeps its old content whole and the temporary file
// keeps the new: nothing is lost, and the failure is reported.
TEST(TempFileMove, FailureKeepsBothFiles) {
  // EACCES fails once only: falling back to copying would reach a second rename, which would
  // succeed. The false result therefore shows that EACCES does not lead to a copy.
  struct Case {
    const char* what;
    int err;
    int fail_first;
  } cases[] = {
      {"rename refused", EACCES, 1},
      {"copy cannot be renamed over the target", EXDEV, 2},
  };
  for (const Case& c : cases) {
    MoveSetup m;
    RenamingComponent z;
    z.err = c.err;
    z.fail_first = c.fail_first;
    std::vector<std::pair<std::string, int>> reports;
    z.OnError = [&](TRegisterQuarn&, const std::string& file, const std::string&, const std::string&, int code) {
      reports.emplace_back(file, code);
    };
    EXPECT_FALSE(z.TempFileMoveFile(m.target.string(), true, m.temp.string())) << c.what;
    EXPECT_EQ(ReadFile(m.target), m.old_data) << c.what;
    EXPECT_EQ(ReadFile(m.temp), m.new_data) << c.what;
    EXPECT_EQ(Names(m.target_dir.path()), std::vector<std::string>{"archive.zip"}) << c.what;
    ASSERT_EQ(reports.size(), 1u) << c.what;
    EXPECT_EQ(reports[0], std::make_pair(m.target.string(), msg::ErrorWritingToFile)) << c.what;
  }

  // A cancel during the copy ends it the same way.
  MoveSetup m;
  RenamingComponent z;
  // The rename must fail for a copy to start, since the cancel is given from the copy's progress
  // report.
  z.fail_first = 1;
  z.OnProgress = [&](TRegisterQuarn& sender, std::uint8_t, std::uint8_t) {
    static_cast<TZipCommon&>(sender).SetCancel(true);
  };
  EXPECT_FALSE(z.TempFileMoveFile(m.target.string(), true, m.temp.string()));
  EXPECT_EQ(ReadFile(m.target), m.old_data);
  EXPECT_EQ(ReadFile(m.temp), m.new_data);
  EXPECT_EQ(Names(m.target_dir.path()), std::vector<std::string>{"archive.zip"});
}

TEST(TempFileMove, MissingTemporaryFileRaisesWithItsName) {
  MoveSetup m;
  // Copied: the open fails.
  RenamingComponent z;
  const std::string missing = (m.temp_dir / "gone").string();
  // 0 copies at once; 1 asks for a move whose first rename fails with EXDEV, which then copies as
  // well. calls starts again at zero so that the failure is counted afresh.
  for (const int exdev : {0, 1}) {
    z.fail_first = exdev;
    z.calls = 0;
    try {
      z.TempFileMoveFile(m.target.string(), exdev == 1, missing);
      ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(m.target), m.old_data);
  }
  // Renamed: the rename fails and says so.
  std::vector<int> reports;
  z.fail_first = 0;
  z.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    reports.push_back(code);
  };
  // Here the system's own rename fails, and that is returned and reported to OnError instead of
  // thrown.
  EXPECT_FALSE(z.TempFileMoveFile(m.target.string(), true, missing));
  EXPECT_EQ(reports, std::vector<int>{msg::ErrorWritingToFile});
  EXPECT_EQ(ReadFile(m.target), m.old_data);
}

// A temporary folder on a memory file system and the archive on disk: rename(2) really fails
// with EXDEV there.
TEST(TempFileMove, RealMoveBetweenFileSystems) {
  struct stat shm {}, disk {};
  TempDir target_dir;
  // Different device numbers mean different file systems, without which rename would simply
  // succeed and show nothing.
  if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(target_dir.path().c_str(), &disk) != 0 || shm.st_dev == disk.st_dev)
    GTEST_SKIP() << "no writable /dev/shm on another file system";
  const std::string temp = GetTempFileNameStr("/dev/shm");
  ASSERT_FALSE(temp.empty());
  WriteFile(temp, "new archive");
  WriteFile(target_dir / "a.zip", "old archive");
  TZipCommon z;
  ASSERT_TRUE(z.TempFileMoveFile((target_dir / "a.zip").string(), true, temp));
  EXPECT_EQ(ReadFile(target_dir / "a.zip"), "new archive");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(TempFolder, MissingFolderIsCreatedOnlyWhenTheUserAgrees) {
  TempDir dir;
  test::FakeHost host;
  TZipCommon z(&host);
  z.SetTempDir((dir / "work").string());
  EXPECT_FALSE(fs::exists(dir / "work"));
  // Refused, the folder is neither created nor used as the temporary folder.
  EXPECT_NE(z.ReadTempDir(), (dir / "work").string() + "/");
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_NE(host.boxes[0].find("Directory does not exist... Create?"), std::string::npos);
  host.yes = true;
  z.SetTempDir((dir / "work").string());
  EXPECT_TRUE(fs::is_directory(dir / "work"));
  EXPECT_EQ(z.ReadTempDir(), (dir / "work").string() + "/");
  const std::string temp = GetTempFileNameStr(z.ReadTempDir());
  EXPECT_EQ(fs::path(temp).parent_path(), dir / "work");
  EXPECT_EQ(fs::path(temp).filename().string().substr(0, 3), "qrn");
}

}  // namespace
}  // namespace kavelin::archive

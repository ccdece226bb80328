/*
 * Runs the ZIP writer on real files in a temporary directory and checks what is left on disk,
 * above all when a run is cancelled, runs out of space or meets a file that changes under it.
 * Several tests pack an archive and then let a second compressor update it under such conditions.
 * Event handlers steer the run from inside: they approve replacements, collect error ids, cancel,
 * or alter a source at a chosen moment.
 */
#include "archive/compress/qrn_zip_compress.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;

std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Rewrites a file with a later date: DOS dates count in 2-second steps, so a quick rewrite of
// the same size would look unchanged.
void Rewrite(const fs::path& p, const std::string& data) {
  // The old date is read before the write, which would replace it, and the new one is set last for
  // the same reason. Ten seconds make five DOS steps.
  const auto when = fs::last_write_time(p) + std::chrono::seconds(10);
  test::WriteFile(p, data);
  fs::last_write_time(p, when);
}

std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  // Looks at dir itself, not below it, for names that begin with a dot; rfind with position 0 can
  // match at the first character only.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind('.', 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory, fresh
// sources and an empty error list. The sources are a text that shrinks well, 3 MiB of random bytes
// that do not, and a file of six bytes.
class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src");
    test::WriteFile(dir / "src/a.txt", std::string(200000, 'a'));
    test::WriteFile(dir / "src/b.bin", Random(3 << 20, 1));
    test::WriteFile(dir / "src/c.txt", "third\n");
  }
  // A writer set to replace changed files, with the sources below dir.
  void Prepare(TZipCompressor& zip, const fs::path& archive) {
    zip.SetArchiveFile(archive.string());
    // With the root at dir, entry names begin with src/, which the handler waiting for "src/c.txt"
    // relies on.
    zip.SetRootDir(dir.path().string());
    zip.FileSpec = {(dir / "src").string()};
    zip.OnReplaceFile = [](TZipCommon&, const std::string&, const std::string&, TDateTime, TDateTime, std::int64_t,
                           std::int64_t, std::uint32_t, std::uint32_t, bool& replace) { replace = true; };
    // Errors are collected instead of failing the test, so a test can look for the id it expects.
    // The list is shared by all compressors prepared in one test.
    zip.OnError = [this](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int id) {
      errors.push_back(id);
    };
  }
  test::TempDir dir;
  std::vector<int> errors;
};

TEST_F(ZipWriterTest, CancelFromTheProgressEventKeepsTheOldArchive) {
  const fs::path archive = dir / "keep.zip";
  {
    TZipCompressor zip;
    Prepare(zip, archive);
    ASSERT_GT(zip.Compress(), 0);
  }
  const std::string before = test::ReadFile(archive);
  Rewrite(dir / "src/b.bin", Random(3 << 20, 2));  // changed: to be replaced
  TZipCompressor zip;
  Prepare(zip, archive);
  int calls = 0;
  zip.OnProgress = [&](TRegisterQuarn& z, std::uint8_t, std::uint8_t) {
    // The event passes the base type, so a cast is needed to reach SetCancel. Further events may
    // still arrive after the third, hence the check for at least three calls.
    if (++calls == 3) static_cast<TZipCommon&>(z).SetCancel(true);
  };
  EXPECT_EQ(zip.Compress(), 0);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(test::ReadFile(archive), before);
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST_F(ZipWriterTest, MoveModeDeletesOnlyWhatTheArchiveHolds) {
  // After a cancel nothing goes.
  {
    TZipCompressor zip;
    Prepare(zip, dir / "moved.zip");
    zip.UpdateMode = 2;
    zip.DeleteOptions = doFinal;
    zip.OnBegin = [](TRegisterQuarn& z, const std::string& name, std::int32_t, bool&) {
      if (name == "src/c.txt") static_cast<TZipCommon&>(z).SetCancel(true);
    };
    EXPECT_EQ(zip.Compress(), 0);
    EXPECT_TRUE(fs::exists(dir / "src/a.txt") && fs::exists(dir / "src/b.bin") && fs::exists(dir / "src/c.txt"));
    EXPECT_FALSE(fs::exists(dir / "moved.zip"));
  }
  // A file that cannot be packed stays; the others go once the archive is in place.
  fs::permissions(dir / "src/c.txt", fs::perms::none);
  const bool root = ::geteuid() == 0;  // root reads the file anyway
  TZipCompressor zip;
  Prepare(zip, dir / "moved.zip");
  zip.UpdateMode = 2;
  zip.DeleteOptions = doFinal;
  EXPECT_GT(zip.Compress(), 0);
  EXPECT_FALSE(fs::exists(dir / "src/a.txt"));
  EXPECT_FALSE(fs::exists(dir / "src/b.bin"));
  // For an ordinary user c.txt is unreadable, so it is left out and stays. Root packs it, and it
  // is deleted like the others.
  EXPECT_EQ(fs::exists(dir / "src/c.txt"), !root);
  const auto t = test::RunTool({"unzip", "-t", (dir / "moved.zip").string()});
  if (test::HaveTool("unzip")) EXPECT_EQ(t.exit_code, 0) << t.output;
}

TEST_F(ZipWriterTest, AFileChangedWhilePackedFailsItsEntryAndKeepsTheOldOne) {
  const fs::path archive = dir / "zc.zip";
  {
    TZipCompressor zip;
    Prepare(zip, archive);
    zip.Password = "pw";
    zip.EncryptionMethod = emZIP_v2;
    ASSERT_GT(zip.Compress(), 0);
  }
  Rewrite(dir / "src/b.bin", Random(3 << 20, 3));
  TZipCompressor zip;
  Prepare(zip, archive);
  // Password and method belong to the compressor object, so the second one needs them again.
  zip.Password = "pw";
  zip.EncryptionMethod = emZIP_v2;
  bool grown = false;
  // Between the CRC pass and the packing the file changes: its cipher header no longer fits.
  zip.OnProgress = [&](TRegisterQuarn&, std::uint8_t by_file, std::uint8_t) {
    if (!grown && by_file > 0) {
      // Opening for both reading and writing keeps the content instead of truncating it. The eight
      // bytes go in at 3145718 and end at 3145726, two short of the end, so the size stays the
      // same and only the content differs.
      std::fstream f(dir / "src/b.bin", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp((3 << 20) - 10);
      f.write("CHANGED!", 8);
      grown = true;
    }
  };
  // The return value is left open; what counts is the reported error and an archive that still
  // reads.
  zip.Compress();
  EXPECT_TRUE(grown);
  EXPECT_NE(std::find(errors.begin(), errors.end(), 25236), errors.end());  // reported
  // Whatever was written, every reader accepts it with the password.
  KAVELIN_REQUIRE_TOOL("unzip");
  const auto t = test::RunTool({"unzip", "-P", "pw", "-t", archive.string()});
  EXPECT_EQ(t.exit_code, 0) << t.output;
  EXPECT_NE(t.output.find("src/b.bin"), std::string::npos);  // the old entry is still there
}

TEST_F(ZipWriterTest, NamingAnArchiveDeletesNothing) {
  test::WriteFile(dir / "x.tar", "a tar that must stay");
  TZipCompressor zip;
  // Only the name is set and Compress is never called, so a neighbour whose name is the same
  // without .gz must be untouched.
  zip.SetArchiveFile((dir / "x.tar.gz").string());
  EXPECT_EQ(test::ReadFile(dir / "x.tar"), "a tar that must stay");
}

TEST_F(ZipWriterTest, AFullFileSystemKeepsTheOldArchive) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount here";
  const fs::path archive = small / "full.zip";
  {
    TZipCompressor zip;
    Prepare(zip, archive);
    // Replaces the list from Prepare, so the first archive holds one six-byte file and fits. The
    // second run keeps the full list.
    zip.FileSpec = {(dir / "src/c.txt").string()};
    ASSERT_GT(zip.Compress(), 0);
  }
  const std::string before = test::ReadFile(archive);
  TZipCompressor zip;
  Prepare(zip, archive);
  zip.CompressionOff = true;  // 3 MiB of stored data cannot fit in 1 MiB
  EXPECT_EQ(zip.Compress(), 0);
  EXPECT_EQ(test::ReadFile(archive), before);
  EXPECT_TRUE(Leftovers(small).empty());
  EXPECT_NE(std::find(errors.begin(), errors.end(), 25160), errors.end());
  ::umount(small.c_str());
}

}  // namespace
}  // namespace kavelin::archive

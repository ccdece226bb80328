/*
 * Checks how IniFile loads, looks up, edits and saves INI text, and how ParseInt32 reads numbers.
 * Each test works on files in a temporary folder of its own: constructing an IniFile loads the
 * path, the Write calls edit it, and UpdateFile saves it and reports failure. Saved results are
 * compared as whole file text, so a moved, respelled or lost line fails the test too.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace kavelin {
namespace {

TEST(IniFile, NamesIgnoreCaseValuesVerbatim) {
  test::TempDir dir;
  // Mixes CRLF and LF endings and leaves a space after the path. The expected value loses that
  // space and the CR but keeps its backslashes, including the last one.
  test::WriteFile(dir / "a.ini", "[IniParas]\r\nIniDir = C:\\Photos\\new\\ \r\nLayout=3\n; note\n[Other]\nx=1\n");
  IniFile ini(dir / "a.ini");
  EXPECT_EQ(ini.ReadString("iniparas", "INIDIR", ""), "C:\\Photos\\new\\");
  EXPECT_EQ(ini.ReadInteger("IniParas", "layout", 1), 3);
  EXPECT_EQ(ini.ReadInteger("IniParas", "Missing", 7), 7);
  EXPECT_EQ(ini.ReadString("Nope", "IniDir", "def"), "def");
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_EQ(ini.ReadSection("IniParas"), (std::vector<std::string>{"IniDir", "Layout"}));
}

TEST(IniFile, IntegerReads) {
  // 99 is the fallback handed to ReadInteger, so expecting 99 means the text was rejected.
  // 2147483648 is one past the int32 maximum, while $FFFFFFFF is accepted as a 32-bit pattern and
  // so reads as -1.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"12", 12},  {" 12", 12}, {"-4", -4},   {"+4", 4},      {"$1F", 31},          {"0x10", 16},
               {"12a", 99}, {"", 99},    {"1.5", 99},  {"abc", 99},    {"2147483648", 99},   {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1}, {" 12 ", 12}};
  test::TempDir dir;
  for (const auto& c : cases) {
    test::WriteFile(dir / "n.ini", std::string("[S]\nk=") + c.text + "\n");
    EXPECT_EQ(IniFile(dir / "n.ini").ReadInteger("S", "k", 99), c.expected) << c.text;
  }
}

TEST(IniFile, ParseInt32UsesTheWholeText) {
  EXPECT_EQ(ParseInt32("12"), 12);
  // ReadInteger accepts " 12 " above, so dropping spaces is not this parser's job.
  EXPECT_FALSE(ParseInt32("12 "));
  EXPECT_FALSE(ParseInt32("-"));
  EXPECT_FALSE(ParseInt32("$"));
  EXPECT_EQ(ParseInt32("-$10"), -16);
}

TEST(IniFile, WritesKeepEverythingElse) {
  test::TempDir dir;
  test::WriteFile(dir / "a.ini", "; settings\n[IniParas]\nLayout=3\nIniDir=/home\n\n[Other]\nx=1\n");
  IniFile ini(dir / "a.ini");
  ini.WriteInteger("iniparas", "LAYOUT", 5);
  ini.WriteString("IniParas", "ViewMode", "2");
  ini.WriteString("New", "k", "a\\b");
  ASSERT_TRUE(ini.UpdateFile());
  // The changed key keeps its line and the file's spelling "Layout". The new key follows the
  // section's last key, ahead of the blank line, and the new section goes to the end.
  EXPECT_EQ(test::ReadFile(dir / "a.ini"),
            "; settings\n[IniParas]\nLayout=5\nIniDir=/home\nViewMode=2\n\n[Other]\nx=1\n[New]\nk=a\\b\n");
  IniFile again(dir / "a.ini");
  EXPECT_EQ(again.ReadString("new", "K", ""), "a\\b");
}

TEST(IniFile, MissingFileIsEmptyAndCreatedOnWrite) {
  test::TempDir dir;
  // Nothing here creates "sub", so saving has to make the folder as well as the file.
  IniFile ini(dir / "sub" / "config.ini");
  EXPECT_EQ(ini.ReadInteger("IniParas", "Layout", 1), 1);
  ini.WriteInteger("IniParas", "Layout", 2);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(test::ReadFile(dir / "sub" / "config.ini"), "[IniParas]\nLayout=2\n");
}

TEST(IniFile, FailedWriteReportsAndKeepsOldFile) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  test::WriteFile(dir / "ro" / "c.ini", "[S]\nk=1\n");
  // Write permission is taken from the folder, not the file, which blocks creating or renaming
  // entries in it.
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  IniFile ini(dir / "ro" / "c.ini");
  ini.WriteInteger("S", "k", 2);
  std::string error;
  const bool written = ini.UpdateFile(&error);
  // Restored before the skip and the checks, so that the temporary folder can be removed however
  // the test ends.
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  EXPECT_FALSE(written);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test::ReadFile(dir / "ro" / "c.ini"), "[S]\nk=1\n");
}

// A file that is there but cannot be read reads as empty, says why, and is never written over:
// its contents are not known.
TEST(IniFile, AnUnreadableFileIsLeftAsItIs) {
  const struct {
    const char* what;
    void (*make)(const std::filesystem::path&);
    bool as_root;  // root reads a file without read permission
  } cases[] = {
      {"larger than the cap",
       [](const std::filesystem::path& p) {
         test::WriteFile(p, "[S]\nk=1\n");
         std::filesystem::resize_file(p, kMaxListFileSize + 1);
       },
       true},
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, true},
      {"no read permission",
       [](const std::filesystem::path& p) {
         test::WriteFile(p, "[S]\nk=1\n");
         std::filesystem::permissions(p, std::filesystem::perms::owner_write);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.as_root && ::geteuid() == 0) continue;
    test::TempDir dir;
    const auto path = dir / "c.ini";
    c.make(path);
    // Only a regular file has a size to compare; 0 switches off the size check at the end of the
    // loop.
    const auto size = std::filesystem::is_regular_file(path) ? std::filesystem::file_size(path) : 0;
    IniFile ini(path);
    EXPECT_NE(ini.LoadError().find(path.string()), std::string::npos) << ini.LoadError();
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
    ini.WriteInteger("S", "k", 2);
    std::string error;
    EXPECT_FALSE(ini.UpdateFile(&error));
    EXPECT_NE(error.find(ini.LoadError()), std::string::npos) << error;
    // Replacing the path with a newly written file would turn the FIFO into a regular one.
    EXPECT_EQ(std::filesystem::is_fifo(path), std::string(c.what) == "a FIFO");
    if (size) EXPECT_EQ(std::filesystem::file_size(path), size);
  }
  // A missing file is no error.
  test::TempDir dir;
  EXPECT_EQ(IniFile(dir / "none.ini").LoadError(), "");
}

TEST(IniFile, ValueWithLineBreakStaysOneLine) {
  test::TempDir dir;
  IniFile ini(dir / "c.ini");
  // Text from the line break on is dropped; if kept, "other=2" would load as a key of its own.
  ini.WriteString("S", "k", "one\nother=2");
  EXPECT_EQ(ini.Text(), "[S]\nk=one\n");
}

}  // namespace
}  // namespace kavelin

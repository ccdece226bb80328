// The gzip extractor's nested tar on archives made by tar, gzip and compress, for every target
// (disk, a memory stream of files, a check), what stays in TempDir, and the XFL rule for the
// line-end translation; tar itself extracts the same archive as the oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/extract/qrn_ungzip.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

int Sh(const fs::path& dir, const std::string& cmd) { return test::RunTool({"sh", "-c", cmd}, dir).exit_code; }

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// A tar archive of three files (one in a folder) made by tar, packed by gzip and by compress;
// `ref` holds what tar extracts from it.
struct TarSet {
  test::TempDir dir;
  std::map<std::string, std::string> files;  // stored name ('\' separators) -> bytes
  TarSet() {
    fs::create_directories(dir / "src" / "docs");
    std::mt19937 rng(7);
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
    WriteFile(dir / "src" / "a.txt", "alpha\nbeta\n");
    WriteFile(dir / "src" / "docs" / "b.txt", std::string(3000, 'b'));
    WriteFile(dir / "src" / "c.bin", noise);
    EXPECT_EQ(Sh(dir / "src", "tar cf ../t.tar a.txt docs c.bin && gzip -c ../t.tar > ../t.tgz && "
                              "compress -c ../t.tar > ../t.tar.Z && mkdir ../ref && tar xf ../t.tar -C ../ref"),
              0);
    for (const char* name : {"a.txt", "docs/b.txt", "c.bin"}) {
      std::string stored = name;
      std::replace(stored.begin(), stored.end(), '/', '\\');
      files[stored] = ReadFile(dir / "ref" / name);
    }
  }
};

struct Seen {
  std::vector<std::pair<std::string, bool>> ends;  // stored name, end check
  std::vector<int> codes;
  int asked = 0;
  std::vector<std::string> changed;  // OnChangeArchive's archive names
};

void Bind(TUnGZip& x, Seen& seen, bool untar) {
  x.FileSpec = {"*"};
  x.OnNestedTarFile = [&seen, untar](TRegisterQuarn&, const std::string&, bool& do_untar) {
    ++seen.asked;
    do_untar = untar;
  };
  x.OnEnd = [&seen](TRegisterQuarn& sender, const std::string&, bool pass) {
    seen.ends.emplace_back(dynamic_cast<TUnBase&>(sender).StoredName(), pass);
  };
  x.OnError = [&seen](TRegisterQuarn&, const std::string&, const std::string&, const std::string&, int code) {
    seen.codes.push_back(code);
  };
  x.OnChangeArchive = [&seen](TRegisterQuarn&, const std::string& name, TArcType) { seen.changed.push_back(name); };
}

std::vector<std::pair<std::string, bool>> AllPassed(const TarSet& set) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& [name, bytes] : set.files) out.emplace_back(name, true);
  return out;
}

TEST(GzipNestedTar, EveryTargetExtractsTheInnerTarOfGzipAndCompressFiles) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("gzip");
  KAVELIN_REQUIRE_TOOL("compress");
  TarSet set;
  for (const char* archive : {"t.tgz", "t.tar.Z"}) {
    SCOPED_TRACE(archive);
    const fs::path tmp = set.dir / (std::string("tmp-") + archive);
    fs::create_directories(tmp);
    {
      // A check: the tar archive goes to TempDir, is checked entry by entry, and goes.
      TUnGZip x;
      Seen seen;
      Bind(x, seen, true);
      x.SetArchiveFile((set.dir / archive).string());
      x.SetTempDir(tmp.string());
      EXPECT_EQ(x.ExtractToVerify(), 3);
      EXPECT_EQ(seen.asked, 1);
      std::sort(seen.ends.begin(), seen.ends.end());
      EXPECT_EQ(seen.ends, AllPassed(set));
      EXPECT_TRUE(FilesIn(tmp).empty());
      EXPECT_TRUE(seen.changed.empty());
    }
    {
      // A memory stream: the tar's files, and no item for the tar archive itself.
      TUnGZip x;
      Seen seen;
      Bind(x, seen, true);
      x.SetArchiveFile((set.dir / archive).string());
      x.SetTempDir(tmp.string());
      TDecompMemoryStream memory;
      EXPECT_EQ(x.ExtractToMemoryStream(&memory), 3);
      std::map<std::string, std::string> got;
      for (std::size_t i = 0; i < memory.Count(); ++i)
        got[memory.GetFileName(i)] = std::string(static_cast<const char*>(memory.Memory()) + memory.GetFileOffset(i),
                                                 static_cast<std::size_t>(memory.GetFileSize(i)));
      EXPECT_EQ(got, set.files);
      EXPECT_TRUE(FilesIn(tmp).empty());
    }
    {
      // To disk: the tar archive is written beside its files and stays; the files come without
      // their stored folders.
      TUnGZip x;
      Seen seen;
      Bind(x, seen, true);
      const fs::path out = set.dir / (std::string("out-") + archive);
      x.SetArchiveFile((set.dir / archive).string());
      x.SetExtractDir(out.string());
      EXPECT_EQ(x.Extract(), 3);
      std::sort(seen.ends.begin(), seen.ends.end());
      EXPECT_EQ(seen.ends, AllPassed(set));
      EXPECT_EQ(ReadFile(out / "t.tar"), ReadFile(set.dir / "t.tar"));
      EXPECT_EQ(ReadFile(out / "b.txt"), set.files.at("docs\\b.txt"));
      EXPECT_EQ(ReadFile(out / "c.bin"), set.files.at("c.bin"));
      EXPECT_EQ(seen.changed, std::vector<std::string>{(out / "t.tar").string()});
    }
  }
}

// The masks that select the gzip entry select among the tar's entries as well: "*.tar" takes the
// tar archive, "c*" then only c.bin of it.
TEST(GzipNestedTar, TheInnerTarTakesTheMasksOfTheGzipEntry) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("gzip");
  TarSet set;
  TUnGZip x;
  Seen seen;
  Bind(x, seen, true);
  x.FileSpec = {"*.tar", "c*"};
  const fs::path out = set.dir / "chosen";
  x.SetArchiveFile((set.dir / "t.tgz").string());
  x.SetExtractDir(out.string());
  EXPECT_EQ(x.Extract(), 1);
  EXPECT_EQ(seen.ends, (std::vector<std::pair<std::string, bool>>{{"c.bin", true}}));
  EXPECT_EQ(ReadFile(out / "c.bin"), set.files.at("c.bin"));
  EXPECT_FALSE(fs::exists(out / "a.txt"));
  EXPECT_FALSE(fs::exists(out / "b.txt"));
}

TEST(GzipNestedTar, WhatTempDirKeeps) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("gzip");
  KAVELIN_REQUIRE_TOOL("compress");
  TarSet set;
  {
    // doAllowUndo: the temporary tar archive is left whole for the user.
    const fs::path tmp = set.dir / "keep";
    fs::create_directories(tmp);
    TUnGZip x;
    Seen seen;
    Bind(x, seen, true);
    x.GzTarDeleteOptions = doAllowUndo;
    x.SetArchiveFile((set.dir / "t.tgz").string());
    x.SetTempDir(tmp.string());
    EXPECT_EQ(x.ExtractToVerify(), 3);
    const std::vector<std::string> kept = FilesIn(tmp);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(tmp / kept[0]), ReadFile(set.dir / "t.tar"));
  }
  {
    // A member whose data fail: the gzip entry fails, nothing of the tar archive stays, and no
    // inner entry is reported.
    std::string bad = ReadFile(set.dir / "t.tgz");
    bad[bad.size() - 30] ^= 0x55;
    WriteFile(set.dir / "bad.tgz", bad);
    const fs::path tmp = set.dir / "bad";
    fs::create_directories(tmp);
    TUnGZip x;
    Seen seen;
    Bind(x, seen, true);
    x.GzTarDeleteOptions = doAllowUndo;
    x.SetArchiveFile((set.dir / "bad.tgz").string());
    x.SetTempDir(tmp.string());
    x.ExtractToVerify();
    EXPECT_EQ(seen.asked, 1);
    EXPECT_EQ(seen.ends, (std::vector<std::pair<std::string, bool>>{{"t.tar", false}}));
    EXPECT_TRUE(FilesIn(tmp).empty());
  }
  {
    // A handler that declines: the tar archive is the one entry, and nothing goes to TempDir.
    const fs::path tmp = set.dir / "declined";
    fs::create_directories(tmp);
    TUnGZip x;
    Seen seen;
    Bind(x, seen, false);
    x.SetArchiveFile((set.dir / "t.tar.Z").string());
    x.SetTempDir(tmp.string());
    EXPECT_EQ(x.ExtractToVerify(), 1);
    EXPECT_EQ(seen.asked, 1);
    EXPECT_EQ(seen.ends, (std::vector<std::pair<std::string, bool>>{{"t.tar", true}}));
    EXPECT_TRUE(FilesIn(tmp).empty());
  }
}

TEST(GzipNestedTar, WithoutAHandlerTheEntryFailsForItsOwnReason) {
  KAVELIN_REQUIRE_TOOL("tar");
  KAVELIN_REQUIRE_TOOL("gzip");
  TarSet set;
  // gzip -t refuses the cut file as well.
  const std::string tgz = ReadFile(set.dir / "t.tgz");
  WriteFile(set.dir / "cut.tgz", tgz.substr(0, tgz.size() / 2));
  ASSERT_NE(Sh(set.dir.path(), "gzip -t cut.tgz"), 0);
  struct Case {
    const char* archive;
    bool pass;
    int message;  // the entry's message
  } cases[] = {{"t.tgz", true, 0}, {"cut.tgz", false, msg::ErrorReadingFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    TUnGZip x;
    Seen seen;
    Bind(x, seen, false);
    x.OnNestedTarFile = nullptr;
    x.SetArchiveFile((set.dir / c.archive).string());
    x.ExtractToVerify();
    // The missing handler is noted; the entry's message is what went wrong with its data.
    EXPECT_NE(std::find(seen.codes.begin(), seen.codes.end(), msg::RequiredEventNotAssigned), seen.codes.end());
    EXPECT_EQ(seen.ends, (std::vector<std::pair<std::string, bool>>{{"t.tar", c.pass}}));
    EXPECT_EQ(x.EntryMessageId(), c.message);
  }
}

TEST(GzipXfl, MaximumCompressionTurnsTheLineEndTranslationOff) {
  KAVELIN_REQUIRE_TOOL("gzip");
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFile(dir / "text.txt", text);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // gzip -9 sets XFL to 2, gzip -1 to 4.
  struct Case {
    const char* level;
    int xfl;
    const std::string& out;
  } cases[] = {{"-9", 2, text}, {"-1", 4, crlf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(Sh(dir.path(), std::string("gzip -n ") + c.level + " -c text.txt > t.gz"), 0);
    ASSERT_EQ(ReadFile(dir / "t.gz")[8], c.xfl);
    TUnGZip x;
    x.AsciiTranslation = true;
    x.FileSpec = {"*"};
    x.SetArchiveFile((dir / "t.gz").string());
    x.SetExtractDir((dir / c.level).string());
    EXPECT_EQ(x.Extract(), 1);
    EXPECT_EQ(ReadFile(dir / c.level / "t"), c.out);
    EXPECT_TRUE(x.AsciiTranslation);
  }
}

}  // namespace
}  // namespace kavelin::archive

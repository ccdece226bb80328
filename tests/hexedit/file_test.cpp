// Loading and saving real files: progress, refusals, backups, permissions, and edits that
// survive a save and a reload byte for byte (compared with cmp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "hexedit/hex_editor.h"
#include "hexedit/hex_editor_ex.h"
#include "hexedit/hex_error.h"
#include "tests/hexedit/fake_view.h"
#include "tests/support/test_support.h"

namespace kavelin::hex {
namespace {

using kavelin::test::ReadFile;
using kavelin::test::TempDir;
using kavelin::test::WriteFile;

// Loads path in a core without a view and returns the percentages in the order they came, checking
// kind and name at each report.
std::vector<int> LoadProgress(const std::filesystem::path& path) {
  HexEditorCore core;
  std::vector<int> reports;
  core.OnProgress = [&](THexProgressKind kind, const std::string& name, std::uint8_t percent, bool&) {
    EXPECT_EQ(kind, pkLoad);
    EXPECT_EQ(name, path.string());
    reports.push_back(percent);
  };
  core.LoadFromFile(path);
  return reports;
}

TEST(HexFile, LoadProgressSteps) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "one_chunk", std::string(61440, 'a'));
  WriteFile(dir / "two_chunks", std::string(61441, 'a'));
  // A report comes per chunk of 61440 bytes. It gives the share that lies before the chunk, except
  // that the last chunk reports 100. No chunk therefore means no report, one chunk gives 100, and
  // one byte more gives 0 and 100.
  EXPECT_EQ(LoadProgress(dir / "empty"), std::vector<int>{});
  EXPECT_EQ(LoadProgress(dir / "one_chunk"), std::vector<int>{100});
  EXPECT_EQ(LoadProgress(dir / "two_chunks"), (std::vector<int>{0, 100}));
  const std::vector<int> many = LoadProgress(dir / "two_chunks");
  WriteFile(dir / "big", std::string(61440 * 20 + 7, 'b'));
  const std::vector<int> big = LoadProgress(dir / "big");
  // Twenty full chunks and 7 bytes make 21 chunks, about 5 % apart, so no two of them share a
  // percentage and none is left out.
  ASSERT_EQ(big.size(), 21u);
  EXPECT_EQ(big.front(), 0);
  EXPECT_EQ(big.back(), 100);
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

// 20,000,000 bytes: the chunk before the last rounds to 100 already (99.53 %), and the last one
// reports its 100 all the same.
TEST(HexFile, LastChunkAlwaysReportsItsHundred) {
  HexEditorCore core;
  std::vector<int> reports;
  core.OnProgress = [&](THexProgressKind, const std::string&, std::uint8_t percent, bool&) { reports.push_back(percent); };
  core.LoadFromBuffer(std::string(20000000, 'x'));
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[reports.size() - 2], 100);
  EXPECT_EQ(reports.back(), 100);
  // An unchanged percentage is not reported again: three chunks begin between 98.6 % and 99.3 %
  // and would each round to 99, yet it appears once. The final 100 is the exception.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 99), 1);
}

TEST(HexFile, LoadedDocumentState) {
  TempDir dir;
  WriteFile(dir / "a.bin", "hello");
  kavelin::test::FakeView view;
  HexEditorCore core(&view);
  core.LoadFromFile(dir / "a.bin");
  EXPECT_EQ(core.GetAsText(), "hello");
  EXPECT_EQ(core.FileName(), (dir / "a.bin").string());
  EXPECT_TRUE(core.HasFile());
  EXPECT_FALSE(core.GetModified());
  // The caret starts on the first data cell, behind the two fixed columns and rows.
  EXPECT_EQ(core.Col(), 2);
  EXPECT_EQ(core.Row(), 2);
  WriteFile(dir / "empty", "");
  core.LoadFromFile(dir / "empty");
  EXPECT_EQ(core.GetDataSize(), 0);
  EXPECT_EQ(core.RowCount(), 3);
}

TEST(HexFile, RefusalsLeaveTheDocument) {
  TempDir dir;
  WriteFile(dir / "a.bin", "keep");
  HexEditorCore core;
  core.LoadFromFile(dir / "a.bin");
  // Opening a pipe for reading normally waits for a writer, so a core that did not refuse it could
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A file larger than positions can address: refused before any memory is taken.
  {
    const int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets a length of 3 GiB without writing data. Positions are 32-bit signed and end just below
    // 2 GiB.
    ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
    ::close(fd);
  }
  for (const char* name : {"missing", "fifo", "huge"}) {
    try {
      core.LoadFromFile(dir / name);
      ADD_FAILURE() << name << " loaded";
    } catch (const EFOpenError& e) {
      // Checks the start of the message, because the reason in the parentheses comes from the
      // system and varies.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open " + (dir / name).string() + ".\r\n(", 0), 0u) << e.what();
    }
    // The old document survives because the refusal comes before it is cleared, unlike a read that
    // fails halfway.
    EXPECT_EQ(core.GetAsText(), "keep") << name;
  }
  EXPECT_THROW(core.LoadFromFile(dir.path()), EFOpenError);
  // A device that delivers bytes without end: reading until the end of the data would not finish.
  EXPECT_THROW(core.LoadFromFile("/dev/zero"), EFOpenError);
}

TEST(HexFile, ShortReadFailsTheLoad) {
  HexEditorCore core;
  core.LoadFromBuffer("old");
  int calls = 0;
  // The promised size is 100000, and a return of 0 before that is reached counts as the end of the
  // source. The old document has been given up by then, so the load leaves an empty one and not
  // "old" or a partial one.
  EXPECT_THROW(core.LoadFromStream(100000,
                                   [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
                                     // The source ends after 70000 bytes, as a file that shrank.
                                     if (calls++ > 0) return 0;
                                     std::fill_n(buffer, std::min<std::size_t>(n, 70000), 'x');
                                     return std::min<std::size_t>(n, 70000);
                                   }),
               EFOpenError);
  EXPECT_EQ(core.GetDataSize(), 0);
  EXPECT_FALSE(core.HasFile());
  EXPECT_FALSE(core.GetCanUndo());
}

TEST(HexFile, CancelledLoadLeavesAnEmptyDocument) {
  TempDir dir;
  WriteFile(dir / "a.bin", std::string(200000, 'a'));
  HexEditorCore core;
  core.OnProgress = [](THexProgressKind, const std::string&, std::uint8_t percent, bool& cancel) {
    // The first report, 0, passes. The second of the four chunks reports 31 (61440 of 200000), so
    // the cancel arrives with part of the data already read.
    cancel = percent > 0;
  };
  try {
    core.LoadFromFile(dir / "a.bin");
    FAIL();
  } catch (const EHexEditor& e) {
    EXPECT_STREQ(e.what(), "Operation Cancelled");
  }
  EXPECT_EQ(core.GetDataSize(), 0);
  EXPECT_FALSE(core.HasFile());
}

TEST(HexFile, ReadOnlyFile) {
  // Root passes the permission check, so the file would not count as read-only and the test could
  // not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens any file for writing";
  TempDir dir;
  WriteFile(dir / "ro.bin", "data");
  ::chmod((dir / "ro.bin").c_str(), 0444);
  HexEditorCore core;
  core.LoadFromFile(dir / "ro.bin");
  EXPECT_TRUE(core.ReadOnlyFile());
  // A read-only file can still be edited in memory; the refusal comes when it is saved under its
  // own name.
  core.Replace("D", 0, 1, 1);
  EXPECT_THROW(core.SaveToFile(dir / "ro.bin", true), EFOpenError);
  EXPECT_EQ(ReadFile(dir / "ro.bin"), "data");
  core.SaveToFile(dir / "other.bin", true);
  // The flag belongs to the file the document is now tied to, so saving under another name clears
  // it.
  EXPECT_FALSE(core.ReadOnlyFile());
  EXPECT_EQ(ReadFile(dir / "other.bin"), "Data");
}

TEST(HexFile, EditsSurviveSaveAndReloadByteForByte) {
  KAVELIN_REQUIRE_TOOL("cmp");
  TempDir dir;
  std::string original;
  // The i >> 8 term changes the sequence from one 256-byte block to the next, so a lost or
  // misplaced block shows up as a difference.
  for (int i = 0; i < 300000; ++i) original.push_back(static_cast<char>((i * 7) ^ (i >> 8)));
  WriteFile(dir / "doc.bin", original);
  ::chmod((dir / "doc.bin").c_str(), 0640);

  HexEditorExCore core;
  core.LoadFromFile(dir / "doc.bin");
  const GridCoord cell = core.GetCursorAtPos(100, false);
  core.MoveColRow(cell.X, cell.Y);
  // Two keys, as a byte has two digits: the first sets the high nibble and moves the caret to the
  // low one.
  core.KeyPress('f');
  core.KeyPress('0');                  // byte 100 := 0xF0
  core.SetInsertMode(true);
  core.InsertBuffer("INSERTED", 8, 5000);
  // The positions count the 8 bytes inserted before, and both bounds are included, so 100 bytes
  // go. The edits on expected must keep the same order.
  core.NewSelection(250000, 250099);
  core.DeleteSelection();
  core.AppendBuffer("END", 3);
  std::string expected = original;
  expected[100] = '\xF0';
  expected.insert(5000, "INSERTED");
  expected.erase(250000, 100);
  expected += "END";
  ASSERT_EQ(core.GetAsText(), expected);

  core.Save();
  WriteFile(dir / "expected.bin", expected);
  EXPECT_EQ(kavelin::test::RunTool({"cmp", (dir / "doc.bin").string(), (dir / "expected.bin").string()}).exit_code, 0);
  WriteFile(dir / "original.bin", original);
  EXPECT_EQ(kavelin::test::RunTool({"cmp", (dir / "doc.bin.bak").string(), (dir / "original.bin").string()}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "doc.bin").c_str(), &st), 0);
  // The mask drops the file type bits. The saved file has to keep the mode 0640 set above, not a
  // default one.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(core.GetModified());
  // Saving empties the undo list, so edits made before a save cannot be taken back after it.
  EXPECT_FALSE(core.GetCanUndo());

  HexEditorCore reloaded;
  reloaded.LoadFromFile(dir / "doc.bin");
  EXPECT_EQ(reloaded.GetAsText(), expected);
}

TEST(HexFile, SecondSaveKeepsTheStateBeforeIt) {
  TempDir dir;
  WriteFile(dir / "f", "one");
  HexEditorExCore core;
  core.LoadFromFile(dir / "f");
  core.Replace("t", 0, 1, 1);
  core.Save();
  core.Replace("T", 1, 1, 1);
  core.Save();
  EXPECT_EQ(ReadFile(dir / "f"), "tTe");
  // The backup holds the state of the previous save, "tne", and the first content, "one", is gone.
  EXPECT_EQ(ReadFile(dir / "f.bak"), "tne");
  core.Save();  // unmodified: the backup stays
  EXPECT_EQ(ReadFile(dir / "f.bak"), "tne");
}

// A file of two names stays one file: both see the saved bytes, and the backup keeps the old ones.
TEST(HexFile, SaveWithBackupKeepsAHardLinkedFileOneFile) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  std::filesystem::create_hard_link(dir / "f", dir / "g");
  HexEditorExCore core;
  core.LoadFromFile(dir / "f");
  core.Replace("X", 0, 1, 1);
  core.Save();
  EXPECT_EQ(ReadFile(dir / "f"), "Xbc");
  EXPECT_EQ(ReadFile(dir / "g"), "Xbc");
  EXPECT_EQ(ReadFile(dir / "f.bak"), "abc");
  // Renaming a new file over "f" would leave "g" with the old bytes. The same identity shows that
  // the content was written into the existing file.
  EXPECT_TRUE(std::filesystem::equivalent(dir / "f", dir / "g"));
}

TEST(HexFile, EmptyBackupExtensionKeepsTheFileAndMakesNoBackup) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  HexEditorExCore core;
  core.BackupExtension = "";
  core.LoadFromFile(dir / "f");
  core.Replace("X", 0, 1, 1);
  core.Save();
  EXPECT_EQ(ReadFile(dir / "f"), "Xbc");
  // One entry means that no temporary file is left either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(HexFile, FailedBackupLeavesTheFile) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  // A directory with content cannot be removed like a file, which makes the step before the write
  // fail.
  std::filesystem::create_directories(dir / "f.bak" / "inside");
  HexEditorExCore core;
  core.LoadFromFile(dir / "f");
  core.Replace("X", 0, 1, 1);
  try {
    core.Save();
    FAIL();
  } catch (const EHexEditor& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot delete previous backup " + (dir / "f.bak").string() + ". (", 0), 0u);
  }
  // The backup is dealt with before the file is touched, so its failure costs nothing but the
  // save.
  EXPECT_EQ(ReadFile(dir / "f"), "abc");
}

TEST(HexFile, CancelledSaveLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir / "f", std::string(200000, 'o'));
  HexEditorExCore core;
  // Without a backup the whole run from 0 to 100 is the write, so the cancel below hits the write
  // itself.
  core.CreateBackup = false;
  core.LoadFromFile(dir / "f");
  core.Replace("n", 0, 1, 1);
  core.OnProgress = [](THexProgressKind kind, const std::string&, std::uint8_t percent, bool& cancel) {
    cancel = kind == pkSave && percent > 0;
  };
  EXPECT_THROW(core.Save(), EHexEditor);
  EXPECT_EQ(ReadFile(dir / "f"), std::string(200000, 'o'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The backup's copy takes the backup's name only once the file is saved: a save cancelled after
// the copy was made (the copy is the first half of the save's run) leaves the previous backup, the
// file and nothing else.
TEST(HexFile, CancelledSaveKeepsThePreviousBackup) {
  TempDir dir;
  WriteFile(dir / "f", std::string(200000, 'o'));
  WriteFile(dir / "f.bak", "older");
  HexEditorExCore core;
  core.LoadFromFile(dir / "f");
  core.Replace("n", 0, 1, 1);
  core.OnProgress = [](THexProgressKind kind, const std::string&, std::uint8_t percent, bool& cancel) {
    // The copy covers the run up to 50, so this waits until the copy is complete and the write has
    // begun.
    cancel = kind == pkSave && percent > 50;
  };
  EXPECT_THROW(core.Save(), EHexEditor);
  EXPECT_EQ(ReadFile(dir / "f"), std::string(200000, 'o'));
  EXPECT_EQ(ReadFile(dir / "f.bak"), "older");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // Without this the retry would be cancelled at the same point.
  core.OnProgress = nullptr;
  core.Save();
  EXPECT_EQ(ReadFile(dir / "f"), "n" + std::string(199999, 'o'));
  EXPECT_EQ(ReadFile(dir / "f.bak"), std::string(200000, 'o'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Whether the backup's copy of `folder`/f is being made: its temporary file is there, and the new
// file's is not yet.
bool CopyingBackup(const std::filesystem::path& folder) {
  bool copy = false, write = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Tells the phases apart by the names of the temporary files. The backup "f.bak" matches
    // neither prefix, and the second one fits a document named "f", so callers must use that name.
    copy |= name.rfind(".backup.", 0) == 0;
    write |= name.rfind(".f.", 0) == 0;
  }
  return copy && !write;
}

// The backup's copy is part of the save's progress: it reports (under the save's name) while it is
// made, before the file is written, and the two make one run from 0 to 100.
TEST(HexFile, BackupCopyReportsItsProgressAsPartOfTheSave) {
  TempDir dir;
  const std::string old_bytes(10 * kChunkSize, 'o');
  WriteFile(dir / "f", old_bytes);
  HexEditorExCore core;
  core.LoadFromFile(dir / "f");
  core.Replace("n", 0, 1, 1);
  std::vector<int> reports;
  int while_copying = 0;
  core.OnProgress = [&](THexProgressKind kind, const std::string& name, std::uint8_t percent, bool&) {
    EXPECT_EQ(kind, pkSave);
    EXPECT_EQ(name, (dir / "f").string());
    reports.push_back(percent);
    if (CopyingBackup(dir.path())) {
      ++while_copying;
      // The copy takes the first half of the run. Meanwhile "f" must still hold its old bytes,
      // which the next check reads from the disk at each report.
      EXPECT_LE(percent, 50);
      // Compared inside EXPECT_TRUE so that a failure does not print both ten-chunk strings.
      EXPECT_TRUE(ReadFile(dir / "f") == old_bytes);
    }
  };
  core.Save();
  // At least one report per copied chunk, so a copy that reported just at its start or end would
  // fail.
  EXPECT_GE(while_copying, 10);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // There must be reports beyond those of the copy, which shows that the write reports as well.
  EXPECT_GT(reports.size(), static_cast<std::size_t>(while_copying));
  EXPECT_TRUE(ReadFile(dir / "f.bak") == old_bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A cancel anywhere in the save, in the backup's copy or in the write, leaves the file, the
// previous backup, the edits and nothing else; the next save goes through.
TEST(HexFile, CancelAnywhereInTheSaveKeepsTheFileAndThePreviousBackup) {
  const std::string old_bytes(10 * kChunkSize, 'o');
  // The points cover the first report, the middle of the copy, the write, and the last report. A
  // cancel at 100 still counts, so the new file may take its name only after that report.
  const struct {
    int at;        // cancel at the first report of this percentage or more
    bool copying;  // which is one of the backup's copy
  } cases[] = {{0, true}, {25, true}, {55, false}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("cancel at " + std::to_string(c.at) + "%");
    TempDir dir;
    WriteFile(dir / "f", old_bytes);
    WriteFile(dir / "f.bak", "older");
    HexEditorExCore core;
    core.LoadFromFile(dir / "f");
    core.Replace("n", 0, 1, 1);
    // Empty until the cancel is sent, then it holds the phase it was sent in. It also stops the
    // handler from cancelling twice.
    std::optional<bool> cancelled_copying;
    core.OnProgress = [&](THexProgressKind, const std::string&, std::uint8_t percent, bool& cancel) {
      if (cancelled_copying || percent < c.at) return;
      cancelled_copying = CopyingBackup(dir.path());
      cancel = true;
    };
    try {
      core.Save();
      ADD_FAILURE() << "saved";
    } catch (const EHexEditor& e) {
      EXPECT_STREQ(e.what(), "Operation Cancelled");
    }
    // Compares optionals, so a save that ended without the handler's cancel fails here too.
    EXPECT_EQ(cancelled_copying, std::optional<bool>(c.copying));
    EXPECT_TRUE(ReadFile(dir / "f") == old_bytes);
    EXPECT_EQ(ReadFile(dir / "f.bak"), "older");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // The edits are still unsaved, which is what lets the retry below write them.
    EXPECT_TRUE(core.GetModified());
    core.OnProgress = nullptr;
    core.Save();
    EXPECT_TRUE(ReadFile(dir / "f") == "n" + old_bytes.substr(1));
    EXPECT_TRUE(ReadFile(dir / "f.bak") == old_bytes);
  }
}

TEST(HexFile, SavingThroughALinkKeepsTheLink) {
  TempDir dir;
  WriteFile(dir / "target", "abc");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  HexEditorExCore core;
  core.LoadFromFile(dir / "link");
  core.Replace("X", 0, 1, 1);
  core.Save();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "target"), "Xbc");
  // The backup is named after the path that was opened and lies beside the link, while the new
  // bytes go into the target.
  EXPECT_EQ(ReadFile(dir / "link.bak"), "abc");
}

TEST(HexFile, SaveNeedsAName) {
  HexEditorExCore core;
  core.CreateEmptyFile("");
  // The name is a placeholder for display. Save still refuses, so no file called "Untitled"
  // appears.
  EXPECT_EQ(core.FileName(), "Untitled");
  try {
    core.Save();
    FAIL();
  } catch (const EHexEditor& e) {
    EXPECT_STREQ(e.what(), "No Filename specified");
  }
}

TEST(HexFile, ModifiedNeedsDataOrAnExistingFile) {
  HexEditorCore core;
  core.CreateEmptyFile("/nonexistent/name");
  // Has no effect while the document is empty and its file does not exist, as there would be
  // nothing to save. One byte of data is enough to lift that.
  core.SetModified(true);
  EXPECT_FALSE(core.GetModified());
  core.AppendBuffer("a", 1);
  EXPECT_TRUE(core.GetModified());
}

}  // namespace
}  // namespace kavelin::hex

/*
 * Checks the folder scan and the list it fills. ScanTree builds a small tree on disk; a
 * TqrnFileScan gets either a root with a mask or a list of file specs, then Scan walks the
 * folders, calls its callbacks on the way and leaves the result in Files(). The options must be
 * set before Scan, and a later Scan replaces the earlier result. The FilesList cases need no tree:
 * they add objects directly and check sorting, searching and deleting.
 */
#include "archive/engine/qrn_file_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/engine/qrn_gbls.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

// root/
//   a.txt b.TXT c.bin noext ro.txt(read-only) .profile.txt(hidden) alias.txt -> sub/d.txt
//   .cache/x.txt   sub/d.txt   sub/deep/e.txt   link -> sub (a folder link)
class ScanTree : public ::testing::Test {
 protected:
  // Root ends in a slash, and the tests rely on that when they cut it off to get relative names.
  // The empty name in the folder list creates the root itself, and parents stand before their
  // children because mkdir makes one level only.
  void SetUp() override {
    root = dir.path().string() + "/root/";
    for (const char* d : {"", ".cache", "sub", "sub/deep"}) ::mkdir((root + d).c_str(), 0755);
    // Each file holds as many bytes as its relative name has characters, so sizes can be worked
    // out from names: "sub/d.txt" has 9.
    for (const char* f : {"a.txt", "b.TXT", "c.bin", "noext", "ro.txt", ".profile.txt", ".cache/x.txt", "sub/d.txt",
                          "sub/deep/e.txt"})
      test::WriteFile(root + f, std::string(std::strlen(f), 'x'));
    ::chmod((root + "ro.txt").c_str(), 0444);
    ::symlink("sub", (root + "link").c_str());
    ::symlink("sub/d.txt", (root + "alias.txt").c_str());
  }

  // Gives the found names relative to the root; a folder, listed without a file name, comes out as
  // "sub/". The set drops order and duplicates, so a file taken twice shows only in FilesCount().
  std::set<std::string> Collected(TqrnFileScan& scan) {
    std::set<std::string> out;
    for (int i = 0; i < scan.Files().Count(); ++i) {
      const TFileObject& f = scan.Files()[i];
      out.insert(f.FilePath.substr(root.size()) + f.FileName);
    }
    return out;
  }

  test::TempDir dir;
  std::string root;
};

TEST_F(ScanTree, RecursiveMaskScanSkipsDotFoldersAndFolderLinks) {
  TqrnFileScan scan;
  scan.SetRootDir(root);
  // The blanks around the masks do not belong to them: "c.bin" is found although its mask has one
  // on either side.
  scan.SetFileMask("*.txt, *.bin ");
  std::vector<std::string> entered;
  scan.OnRecurseDir = [&](TqrnFileScan&, const std::string& d) { entered.push_back(d.substr(root.size())); };
  int finished = 0;
  // Starts at a value no scan reports, so a callback that never ran cannot pass for a count.
  std::int32_t final_count = -1;
  scan.OnFinished = [&](TqrnFileScan&, std::int32_t count, std::int64_t) {
    ++finished;
    final_count = count;
  };
  // The count passed to OnScanFile already includes the file being reported, so it runs from 1 and
  // not from 0.
  std::vector<std::int32_t> running;
  scan.OnScanFile = [&](TqrnFileScan&, const std::string&, std::int32_t count, std::int64_t) { running.push_back(count); };
  scan.Scan();
  // b.TXT matches *.txt; the hidden file and everything below .cache are not taken; the folder
  // link is not entered (sub/d.txt comes once), the file link counts as a file.
  EXPECT_EQ(Collected(scan), (std::set<std::string>{"a.txt", "alias.txt", "b.TXT", "c.bin", "ro.txt", "sub/d.txt",
                                                    "sub/deep/e.txt"}));
  // The root itself is reported first, as the empty string, and a folder comes before the folders
  // inside it.
  EXPECT_EQ(entered, (std::vector<std::string>{"", "sub/", "sub/deep/"}));
  EXPECT_EQ(scan.FilesCount(), 7);
  // In the order of the names above: a.txt 5, alias.txt 9, b.TXT 5, c.bin 5, ro.txt 6, sub/d.txt 9
  // and sub/deep/e.txt 14, together 53.
  EXPECT_EQ(scan.FilesSize(), 5 + 9 + 5 + 5 + 6 + 9 + 14);  // alias.txt has the size of sub/d.txt
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(final_count, 7);
  EXPECT_EQ(running, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ScanTree, AttributeSets) {
  TqrnFileScan scan;
  scan.SetRootDir(root);
  scan.SetFileMask("*.txt");
  scan.RecurseDirs = true;
  scan.SetAttribute(fsHidden, true);  // any listed attribute suffices
  scan.Scan();
  EXPECT_TRUE(Collected(scan).count(".profile.txt"));
  scan.SetAttributeEx(fsReadOnly, true);  // an excluded attribute wins
  scan.Scan();
  EXPECT_FALSE(Collected(scan).count("ro.txt"));
  EXPECT_TRUE(Collected(scan).count("a.txt"));
  // Hidden is now both listed and excluded, and the exclusion decides. The settings stay from scan
  // to scan, so read-only files are still excluded here.
  scan.SetAttributeEx(fsHidden, true);
  scan.Scan();
  EXPECT_FALSE(Collected(scan).count(".profile.txt"));

  TqrnFileScan folders;  // folders pass with fsDirectory and are listed without a name
  folders.SetRootDir(root);
  folders.SetAttribute(fsDirectory, true);
  folders.Scan();
  const auto got = Collected(folders);
  EXPECT_TRUE(got.count("sub/"));
  EXPECT_TRUE(got.count("sub/deep/"));
  EXPECT_TRUE(got.count("link/"));    // reported as a folder, though not entered
  EXPECT_FALSE(got.count(".cache/"));  // a dot folder is neither listed nor entered
  // No mask is set, so "noext" counts as well: five plain files in the root, alias.txt and the two
  // below "sub" make 8. The hidden .profile.txt is not among them.
  EXPECT_EQ(folders.FilesCount(), 8);  // folders are not counted
}

TEST_F(ScanTree, StopAndMissingRoot) {
  TqrnFileScan scan;
  scan.SetRootDir(root);
  // Stop is called while the first file is being reported; that file stays in the result and no
  // other follows.
  scan.OnScanFile = [&](TqrnFileScan& s, const std::string&, std::int32_t, std::int64_t) { s.Stop(); };
  scan.Scan();
  EXPECT_EQ(scan.FilesCount(), 1);

  bool cancel = false;
  // The scan is given the address of the flag, so the flag must live as long as the scan may look
  // at it.
  scan.SetStopFlag(&cancel);
  // Without this the callback from above would stop the scan at its first file, and the flag would
  // not be tested.
  scan.OnScanFile = nullptr;
  int pumps = 0;  // a Cancel button pressed during the scan, after .cache, .profile.txt and a.txt
  // The flag is set on exactly the third call. By then only a.txt has been taken, since .cache and
  // .profile.txt are passed over, which gives the count of 1.
  scan.ProcessMessages = [&] { cancel = ++pumps == 3; };
  scan.Scan();
  EXPECT_EQ(scan.FilesCount(), 1);

  TqrnFileScan missing;
  missing.SetRootDir(root + "nothing");
  int finished = 0;
  // Adds 1 for the call and the count on top, so a sum of 1 means one call with no files. A
  // missing root still reports the end of the scan.
  missing.OnFinished = [&](TqrnFileScan&, std::int32_t count, std::int64_t) { finished += 1 + count; };
  missing.Scan();
  EXPECT_EQ(finished, 1);
}

TEST_F(ScanTree, FileSpecGroupsByFolder) {
  struct Group {
    std::string dir;
    std::vector<std::string> probes;  // names the group's masks select
  };
  const auto run = [&](const std::vector<std::string>& spec, std::vector<std::string>& roots) {
    TqrnFileScan scan;
    scan.SetFileSpec(spec);
    std::vector<Group> groups;
    // The masks are checked by what they match and not by their text. "zzz.txt" is not in the
    // tree, so it can only come from a wildcard and tells "*.txt" from "a.txt".
    scan.ScanMaskCollection = [&](const std::string& d, std::uint32_t, const std::vector<TInternalMask>& masks) {
      Group g{d, {}};
      for (const char* probe : {"a.txt", "zzz.txt", "noext", "c.bin"})
        if (std::any_of(masks.begin(), masks.end(), [&](const TInternalMask& m) { return m.matches(probe); }))
          g.probes.push_back(probe);
      groups.push_back(g);
    };
    scan.OnRootDirChange = [&](TqrnFileScan&, const std::string& d) { roots.push_back(d); };
    scan.Scan();
    return groups;
  };
  std::vector<std::string> roots;
  // One group whose single mask is *.txt, whichever line comes first.
  for (const auto& spec : {std::vector<std::string>{root + "*.txt", root + "a.txt"},
                           std::vector<std::string>{root + "a.txt", root + "*.txt"}}) {
    const auto groups = run(spec, roots);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].dir, root);
    EXPECT_EQ(groups[0].probes, (std::vector<std::string>{"a.txt", "zzz.txt"}));
  }
  // run() appends to roots, so what the two runs above left there must go before the order is
  // compared.
  roots.clear();
  // The blank line adds no group. The line for c.bin joins the root's group although another
  // folder stands between them, and the groups keep the order in which their folders first appear.
  const auto groups = run({root + "*.*", "   ", root + "sub/d.txt", root + "c.bin"}, roots);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].dir, root);
  // "*.*" became "*", which takes names without a dot too.
  EXPECT_EQ(groups[0].probes, (std::vector<std::string>{"a.txt", "zzz.txt", "noext", "c.bin"}));
  EXPECT_EQ(groups[1].dir, root + "sub/");
  // The group is there, but its only mask is "d.txt", which none of the probes match.
  EXPECT_EQ(groups[1].probes, std::vector<std::string>{});
  EXPECT_EQ(roots, (std::vector<std::string>{root, root + "sub/"}));
}

TEST_F(ScanTree, RealFileSpecScanAndFlatForm) {
  TqrnFileScan scan;
  scan.SetFileSpec({root + "*.bin", root + "sub/*.txt"});
  scan.Scan();
  EXPECT_EQ(Collected(scan), (std::set<std::string>{"c.bin", "sub/d.txt", "sub/deep/e.txt"}));

  TqrnFileScan flat;
  flat.RecurseDirs = false;
  // Without recursion nothing below "sub" is taken. The second spec matches no file, and it must
  // not report the same root a second time.
  flat.SetFileSpec({root + "*.txt", root + "nothing*"});
  std::vector<std::string> roots;
  flat.OnRootDirChange = [&](TqrnFileScan&, const std::string& d) { roots.push_back(d); };
  flat.Scan();
  EXPECT_EQ(Collected(flat), (std::set<std::string>{"a.txt", "alias.txt", "b.TXT", "ro.txt"}));
  EXPECT_EQ(roots, std::vector<std::string>{root});
}

// "x.txt" exists only below .cache, so finding it proves that the folder was entered. The entered
// list proves the opposite case, where an empty result alone could have other causes.
TEST_F(ScanTree, HiddenFoldersOnlyWhenAsked) {
  for (const bool hidden : {false, true}) {
    TqrnFileScan scan;
    scan.SetRootDir(root);
    scan.SetFileMask("x.txt");
    scan.IncludeHiddenDirs = hidden;
    std::vector<std::string> entered;
    scan.OnRecurseDir = [&](TqrnFileScan&, const std::string& d) { entered.push_back(d.substr(root.size())); };
    scan.Scan();
    EXPECT_EQ(Collected(scan), hidden ? std::set<std::string>{".cache/x.txt"} : std::set<std::string>{}) << hidden;
    EXPECT_EQ(std::count(entered.begin(), entered.end(), ".cache/"), hidden ? 1 : 0) << hidden;
  }
}

// The flat form and the existence test read patterns as the system's folder search does: "*.*"
// lists names without a dot too. A drive scan without recursion is that flat scan, once.
TEST_F(ScanTree, FlatPatternsFollowTheSystemSearch) {
  for (const TfsScanOptions options : {soScanDir, soScanDrvs}) {
    TqrnFileScan flat;
    flat.RecurseDirs = false;
    flat.ScanOptions = options;
    flat.SetFileSpec({root + "*.*", root + "sub/d.*"});
    flat.Scan();
    EXPECT_EQ(Collected(flat), (std::set<std::string>{"a.txt", "alias.txt", "b.TXT", "c.bin", "noext", "ro.txt",
                                                      "sub/d.txt"}))
        << options;
    // The set above would hide a scan that ran twice; the count would not. Six files in the root
    // and sub/d.txt make 7.
    EXPECT_EQ(flat.FilesCount(), 7) << options;
  }
  EXPECT_TRUE(_FileExists(root + "noe*.*"));
  // The part ".*" may match nothing at all, so the name without a dot is found even when it is
  // written out in full.
  EXPECT_TRUE(_FileExists(root + "noext.*"));
  EXPECT_FALSE(_FileExists(root + "*.zip"));
}

// Each letter has a fixed place, in the order A, D, H, R, S, with a dash where the bit is missing.
// 0x21 is 0x20 (archive) plus 0x01 (read-only); 0x16 is 0x10 (folder), 0x04 (system) and 0x02
// (hidden).
TEST(ScanAttributes, Text) {
  EXPECT_EQ(TqrnFileScan::GetFileAttrStr(0x21), "A--R-");
  EXPECT_EQ(TqrnFileScan::GetFileAttrStr(0x16), "-DH-S");
  EXPECT_EQ(TqrnFileScan::GetFileAttrStr(0), "-----");
}

// Splits the size into the low and high 32 bits the constructor takes, low first: 6 GB becomes
// 0x80000000 and 1.
std::unique_ptr<TFileObject> Obj(const char* name, std::int64_t size, std::uint32_t date, const char* path = "/p/") {
  const auto s = static_cast<std::uint64_t>(size);
  return std::make_unique<TFileObject>(name, path, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32),
                                       0, date);
}

std::vector<std::string> Names(const TFilesList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i].FileName);
  return out;
}

TEST(FilesList, SortOrdersCompareWholeValues) {
  TFilesList list;
  // The values are chosen so that a shortened comparison fails. By the low 32 bits alone "huge"
  // would count as 2 GB and sort before "big", and a signed date would put "small" first and not
  // last.
  list.Add(Obj("big", 3LL << 30, 0x50000000));   // 3 GB, 2020
  list.Add(Obj("small", 1024, 0xA0000000));      // 1 KB, 2060: bit 31 set
  list.Add(Obj("huge", 6LL << 30, 0x40000000));  // 6 GB: its low 32 bits are small
  list.SetSortOptions(soBySize);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"small", "big", "huge"}));
  list.SetSortOptions(soByTime);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"huge", "big", "small"}));
  list.SetSortOptions(soByName);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"big", "huge", "small"}));

  // Sorted insertion goes before equal items; Find reports the place and whether one is equal.
  EXPECT_EQ(list.Add(Obj("Huge", 1, 1)), 1);
  int index = -1;
  // Letter case does not matter, so both "Huge" and "huge" are equal to the name sought, and the
  // first of them is reported.
  EXPECT_TRUE(list.Find(*Obj("HUGE", 0, 0), index));
  EXPECT_EQ(index, 1);
  // When nothing is equal, index is the place where the item would go: "c" after "big" at 1, "zzz"
  // after all four at 4.
  EXPECT_FALSE(list.Find(*Obj("c", 0, 0), index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find(*Obj("zzz", 0, 0), index));
  EXPECT_EQ(index, 4);
  // An index outside the list is ignored, above the end as well as below 0.
  list.DeleteItem(99);
  list.DeleteItem(-1);
  EXPECT_EQ(list.Count(), 4);
  list.DeleteItem(0);
  EXPECT_EQ(list.Count(), 3);
  list.ClearList();
  EXPECT_EQ(list.Count(), 0);
}

// A name without an extension sorts before those that have one, and ".arj" before ".zip". Each
// order differs from the one by name, so a sort by the wrong field would show.
TEST(FilesList, TypeAndPathOrders) {
  TFilesList list;
  list.Add(Obj("a.zip", 0, 0, "/b/"));
  list.Add(Obj("b.arj", 0, 0, "/a/"));
  list.Add(Obj("c", 0, 0, "/c/"));
  list.SetSortOptions(soByType);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c", "b.arj", "a.zip"}));
  list.SetSortOptions(soByPath);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.arj", "a.zip", "c"}));
  TFileObject wide("w", "/", 0x10, 0x2, 0, 0);
  EXPECT_EQ(wide.FileSize, 0x200000010LL);
}

TEST(FilesList, SetSortedReportsTotals) {
  test::TempDir dir;
  test::WriteFile(dir / "one", "1");
  test::WriteFile(dir / "two", "22");
  TqrnFileScan scan;
  scan.SetRootDir(dir.path().string());
  scan.Scan();
  int reports = 0;
  // Set only after the scan has ended, so the single report counted here comes from SetSorted,
  // which passes the totals again: 2 files of 1 and 2 bytes.
  scan.OnFinished = [&](TqrnFileScan&, std::int32_t count, std::int64_t size) {
    ++reports;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 3);
  };
  scan.SetSorted(soBySize);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(scan.Files()[0].FileName, "one");
  EXPECT_EQ(scan.GetSorted(), soBySize);
}

}  // namespace
}  // namespace kavelin::archive

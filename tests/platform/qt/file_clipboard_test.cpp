// Pasting files: free names instead of overwriting, cut versus copy, folders with their contents.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QMimeData>
#include <QUrl>

#include "platform/qt/file_clipboard.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

QMimeData* Files(const std::vector<std::filesystem::path>& paths, bool cut) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray gnome = cut ? "cut" : "copy";
  for (const auto& path : paths) {
    urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    gnome += "\n" + urls.last().toEncoded();
  }
  data->setUrls(urls);
  data->setData("x-special/gnome-copied-files", gnome);
  return data;
}

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

TEST(UniqueNameIn, NumbersBeforeTheExtensions) {
  test::TempDir dir;
  for (const char* name : {"a.txt", ".bashrc", "archive.tar.gz", "plain", "plain (2)"}) test::WriteFile(dir / name, "");
  // Numbering starts at 2 and goes before the first dot, so "archive.tar.gz" keeps both
  // extensions. A leading dot starts no extension, hence ".bashrc (2)". "plain (2)" is taken
  // already, so "plain" moves on to 3.
  const std::pair<const char*, const char*> cases[] = {
      {"a.txt", "a (2).txt"}, {".bashrc", ".bashrc (2)"}, {"archive.tar.gz", "archive (2).tar.gz"},
      {"plain", "plain (3)"}, {"free.txt", "free.txt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(UniqueNameIn(Q(dir.path()), name), expected) << name;
}

TEST(PasteFiles, FolderCopiedWithItsContentsAndLinksAsLinks) {
  test::TempDir dir;
  test::WriteFile(dir / "tree" / "sub" / "deep.txt", "deep");
  // The target is relative, so a copy that resolved or rewrote it would show up in the
  // read_symlink check below.
  std::filesystem::create_symlink("sub/deep.txt", dir / "tree" / "link");
  std::filesystem::create_directories(dir / "to");
  std::unique_ptr<QMimeData> data(Files({dir / "tree"}, false));
  const PasteResult result = PasteFiles(data.get(), Q(dir / "to"));
  EXPECT_EQ(result.done, 1);
  EXPECT_TRUE(result.errors.isEmpty());
  EXPECT_EQ(test::ReadFile(dir / "to" / "tree" / "sub" / "deep.txt"), "deep");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "to" / "tree" / "link"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "to" / "tree" / "link"), "sub/deep.txt");
}

TEST(PasteFiles, AFolderNeverGoesIntoItself) {
  test::TempDir dir;
  test::WriteFile(dir / "box" / "inner" / "x.txt", "x");
  // Copying would keep meeting its own output, and moving would put the folder beneath itself, so
  // both verbs must be refused.
  for (bool cut : {false, true}) {
    std::unique_ptr<QMimeData> data(Files({dir / "box"}, cut));
    const PasteResult result = PasteFiles(data.get(), Q(dir / "box" / "inner"));
    EXPECT_EQ(result.done, 0);
    EXPECT_EQ(result.errors, QStringList({"\"box\" could not be pasted into " + Q(dir / "box" / "inner") +
                                          ": a folder cannot go into itself or into a folder inside it"}));
  }
  // The refusal has to come before anything is created in the target folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "box" / "inner" / "box"));
  EXPECT_EQ(test::ReadFile(dir / "box" / "inner" / "x.txt"), "x");
}

TEST(PasteFiles, CopyIntoTheSameFolderMakesASecondFileCutLeavesItBe) {
  test::TempDir dir;
  test::WriteFile(dir / "doc.txt", "doc");
  std::unique_ptr<QMimeData> copy(Files({dir / "doc.txt"}, false));
  EXPECT_EQ(PasteFiles(copy.get(), Q(dir.path())).done, 1);
  EXPECT_EQ(test::ReadFile(dir / "doc (2).txt"), "doc");
  std::unique_ptr<QMimeData> cut(Files({dir / "doc.txt"}, true));
  // A cut pasted where the file already lies is neither counted as done nor reported as an error,
  // and the file keeps its name.
  const PasteResult result = PasteFiles(cut.get(), Q(dir.path()));
  EXPECT_EQ(result.done, 0);
  EXPECT_TRUE(result.errors.isEmpty());
  EXPECT_EQ(test::ReadFile(dir / "doc.txt"), "doc");
}

TEST(PasteFiles, SpecialFilesAndVanishedOnesAreReportedNotCopied) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "to");
  // Both entries fail for different reasons. Expecting two messages in clipboard order shows that
  // the first failure does not end the paste.
  std::unique_ptr<QMimeData> data(Files({dir / "fifo", dir / "gone.txt"}, false));
  const PasteResult result = PasteFiles(data.get(), Q(dir / "to"));
  EXPECT_EQ(result.done, 0);
  EXPECT_EQ(result.errors, QStringList({"\"fifo\" could not be pasted: " + Q(dir / "fifo") +
                                            " is a named pipe, not a file or a folder",
                                        "\"gone.txt\" could not be pasted: " + Q(dir / "gone.txt") + " no longer exists"}));
  // A failed entry must not leave an empty or partial file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "to"));
}

}  // namespace
}  // namespace kavelin

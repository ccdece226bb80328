/*
 * Checks that a save replaces or creates regular files, writes through a link to its target, and
 * refuses a pipe or a device without replacing it.
 */
#include "platform/qt/save_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "tests/support/test_support.h"

namespace kavelin {
namespace {

// Fills `error` only when `open()` fails; a false from `commit()` leaves it untouched.
bool Save(const std::string& path, const char* text, QString* error = nullptr) {
  SaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  file.write(text);
  return file.commit();
}

TEST(SaveFile, ReplacesRegularFilesAndCreatesNewOnes) {
  test::TempDir dir;
  test::WriteFile(dir / "old.txt", "old");
  EXPECT_TRUE(Save((dir / "old.txt").string(), "new"));
  EXPECT_EQ(test::ReadFile(dir / "old.txt"), "new");
  EXPECT_TRUE(Save((dir / "fresh.txt").string(), "made"));
  EXPECT_EQ(test::ReadFile(dir / "fresh.txt"), "made");
}

TEST(SaveFile, LeavesSpecialFilesInPlace) {
  test::TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  // Nobody reads this pipe, so an ordinary blocking open for writing would hang here instead of
  // failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QString error;
  EXPECT_FALSE(Save(fifo, "x", &error));
  // A non-empty text also shows that the refusal came from `open()`, before anything was written.
  EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The character device every system has: refused, and still a device afterwards.
  EXPECT_FALSE(Save("/dev/null", "x"));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(SaveFile, SavesThroughALinkToARegularFile) {
  test::TempDir dir;
  test::WriteFile(dir / "target.txt", "old");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");
  EXPECT_TRUE(Save((dir / "link.txt").string(), "new"));
  EXPECT_EQ(test::ReadFile(dir / "target.txt"), "new");
  // A save that renamed a new file over the link would leave a regular file here and "old" in the
  // target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
}

}  // namespace
}  // namespace kavelin

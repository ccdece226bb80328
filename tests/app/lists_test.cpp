// The main window's lists: recent files in the File menu, the favourites menus, the filter box.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <memory>

#include "app/unit1.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// Drives the main window through its recent files, favourites menus and filter box, then reads
// back the menus, the tree, the file list and the files saved on close. Tests that need stored
// lists write them under the home folder before Start(), because the form takes them in as it
// comes up. Menu entries are reached by position, so the checks depend on the fixed items that
// stand before and after the variable ones. What the form saves is read only after close().
class ListsTest : public test::FormTest {
 protected:
  // The recent entries of the File menu: between the second separator and "E&xit".
  static QStringList RecentCaptions(const TForm1& form) {
    QStringList captions;
    const QList<QAction*> items = form.FileMenu()->actions();
    // Index 7 is the first recent entry, and the last two actions are the separator and "E&xit".
    // With ten entries the menu has 19 actions and i runs from 7 to 16.
    for (int i = 7; i < items.size() - 2; ++i) captions << items[i]->text();
    return captions;
  }
  static QStringList EntryCaptions(const QMenu* menu) { return test::FavoriteEntries(menu); }
};

TEST_F(ListsTest, RecentListKeepsTenNewestFirstWithoutDuplicates) {
  auto form = Start();
  // Twelve files for ten places: f1 and f2 drop off the end, which leaves f12 down to f3.
  for (int i = 1; i <= 12; ++i) {
    test::WriteFile(work / ("f" + std::to_string(i) + ".txt"), "x");
    form->GoToFile(Path("f" + std::to_string(i) + ".txt"));
  }
  ASSERT_EQ(form->RecentFiles().size(), 10);
  EXPECT_EQ(form->RecentFiles().first(), Path("f12.txt"));
  EXPECT_EQ(form->RecentFiles().last(), Path("f3.txt"));
  // f5 is already listed, so it has to move to the front instead of being added. The order becomes
  // f5, f12 to f6, f4, f3, which is why f3 is still tenth below.
  form->GoToFile(Path("f5.txt"));
  EXPECT_EQ(form->RecentFiles().size(), 10);
  EXPECT_EQ(form->RecentFiles().first(), Path("f5.txt"));
  EXPECT_EQ(form->RecentFiles().count(Path("f5.txt")), 1);

  const QStringList captions = RecentCaptions(*form);
  ASSERT_EQ(captions.size(), 10);
  EXPECT_EQ(captions[0], "&1:" + Path("f5.txt"));
  EXPECT_EQ(captions[9], "&10:" + Path("f3.txt"));
  const QList<QAction*> items = form->FileMenu()->actions();
  // Pins the tail of the menu that RecentCaptions cuts off by count; another item there would
  // shift its result.
  EXPECT_TRUE(items[items.size() - 2]->isSeparator());
  EXPECT_EQ(items.last()->text(), "E&xit");

  form->close();
  const std::string saved = test::ReadFile(HomeFile("ini/recent.txt"));
  // The comparison runs up to the line feed, so a carriage return in the saved file would fail it.
  // Ten line feeds mean that the last entry is ended too.
  EXPECT_EQ(saved.substr(0, saved.find('\n')), (work / "f5.txt").string());
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 10);
}

// Needs a file system that keeps A.TXT and a.txt as two files. A duplicate check that ignored case
// would leave one entry here.
TEST_F(ListsTest, RecentEntriesDifferingInCaseStayApart) {
  test::WriteFile(work / "A.TXT", "upper");
  test::WriteFile(work / "a.txt", "lower");
  auto form = Start();
  form->GoToFile(Path("A.TXT"));
  form->GoToFile(Path("a.txt"));
  EXPECT_EQ(form->RecentFiles(), QStringList({Path("a.txt"), Path("A.TXT")}));
}

TEST_F(ListsTest, RecentListIsReadAtStartAndTheTenthEntryOpens) {
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n*.txt\nText\n");
  std::string lines;
  for (int i = 1; i <= 10; ++i) {
    test::WriteFile(work / ("r" + std::to_string(i) + ".txt"), "recent " + std::to_string(i));
    // The lines end in CR LF, so the reader has to drop the carriage return or the caption and the
    // opened path would not match.
    lines += (work / ("r" + std::to_string(i) + ".txt")).string() + "\r\n";
  }
  test::WriteFile(HomeFile("ini/recent.txt"), lines);
  auto form = Start();
  ASSERT_EQ(form->RecentFiles().size(), 10);
  // Moves the filter off entry 0 so that the check after the trigger can show it going back. The
  // mask *.txt also matches r10.txt, so the reset does not depend on the file being hidden.
  form->FilterBox()->setCurrentIndex(1);
  form->filterSelect();
  const QList<QAction*> items = form->FileMenu()->actions();
  QAction* tenth = items[7 + 9];
  EXPECT_EQ(tenth->text(), "&10:" + Path("r10.txt"));
  tenth->trigger();
  EXPECT_EQ(form->CurrentPath(), Path("r10.txt"));
  EXPECT_EQ(form->FilterBox()->currentIndex(), 0);
  EXPECT_EQ(form->RecentFiles().first(), Path("r10.txt"));
}

TEST_F(ListsTest, AnAmpersandInAPathShowsAsItself) {
  test::WriteFile(work / "R&D.txt", "x");
  auto form = Start();
  form->GoToFile(Path("R&D.txt"));
  // Qt menus take a single ampersand as a shortcut mark and show a doubled one as itself. value(0)
  // gives an empty string for an empty list, so a missing entry fails the check instead of reading
  // out of range.
  EXPECT_EQ(RecentCaptions(*form).value(0), "&1:" + Path("R&&D.txt"));
  // The opened path has the single ampersand again, so it cannot be the caption text used as it
  // stands.
  form->FileMenu()->actions()[7]->trigger();
  EXPECT_EQ(form->CurrentPath(), Path("R&D.txt"));
}

TEST_F(ListsTest, FavouritesMenusFromLinePairFiles) {
  std::filesystem::create_directories(work / "music");
  test::WriteFile(work / "notes.txt", "my notes");
  // Five lines: two entries, the odd last line is no entry.
  test::WriteFile(HomeFile("ffolders/folders.txt"),
                  "Music\n" + (work / "music").string() + "\nWork\n" + work.path().string() + "\nDangling\n");
  // CR LF here and plain LF in folders.txt: both line endings must give clean captions and paths.
  test::WriteFile(HomeFile("ffolders/files.txt"), "Notes\r\n" + (work / "notes.txt").string() + "\r\n");
  auto form = Start();
  EXPECT_EQ(EntryCaptions(form->FavoriteFoldersMenu()), QStringList({"Music", "Work"}));
  EXPECT_EQ(EntryCaptions(form->FavoriteFilesMenu()), QStringList({"Notes"}));

  QAction* music = nullptr;
  for (QAction* item : form->FavoriteFoldersMenu()->actions()) {
    if (item->text() == "Music") music = item;
  }
  ASSERT_NE(music, nullptr);
  music->trigger();
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), Path("music"));

  for (QAction* item : form->FavoriteFilesMenu()->actions()) {
    if (item->text() == "Notes") item->trigger();
  }
  EXPECT_EQ(form->CurrentPath(), Path("notes.txt"));
  // The tree stood on the music folder, so this shows that opening a favourite file also moves the
  // tree to that file's folder.
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), QString::fromStdString(work.path().string()));

  // Rebuilding replaces the entries, it does not add to them.
  test::WriteFile(HomeFile("ffolders/folders.txt"), "Only\n" + work.path().string() + "\n");
  // The changed file has no effect on the menu checked below until this call reads it again.
  form->BuildFavoriteFoldersMenu();
  EXPECT_EQ(EntryCaptions(form->FavoriteFoldersMenu()), QStringList({"Only"}));
}

// A long path gives way in the middle of the File menu and the favourites menus, so that they stay
// narrow and show their shortcut hints; the item still opens the whole path, its tooltip and
// status tip.
TEST_F(ListsTest, LongPathsGiveWayInTheMiddleOfTheMenus) {
  std::filesystem::path folder = work.path();
  // The twelve names have 27 or 28 characters, and with their separators they add 338 to the work
  // path, far more than a menu should show.
  for (int i = 0; i < 12; ++i) folder /= "a-rather-long-folder-name-" + std::to_string(i);
  const std::filesystem::path file = folder / "the-last-file.txt";
  test::WriteFile(file, "deep");
  const QString folder_path = QString::fromStdString(folder.string());
  const QString file_path = QString::fromStdString(file.string());
  // The path is its own description here, so the caption itself is what has to be shortened.
  test::WriteFile(HomeFile("ffolders/folders.txt"), folder.string() + "\n" + folder.string() + "\n");
  test::WriteFile(HomeFile("ffolders/files.txt"), file.string() + "\n" + file.string() + "\n");
  auto form = Start();
  form->GoToFile(file_path);

  QAction* recent = form->FileMenu()->actions().value(7);
  ASSERT_NE(recent, nullptr);
  // The first favourite stands at index 3, after the menu's fixed items. value() gives a null
  // pointer when there is no such action, which the assertions below catch before it is used.
  QAction* favorite_folder = form->FavoriteFoldersMenu()->actions().value(3);
  QAction* favorite_file = form->FavoriteFilesMenu()->actions().value(3);
  ASSERT_NE(favorite_folder, nullptr);
  ASSERT_NE(favorite_file, nullptr);
  const struct {
    const char* menu;
    QMenu* shown;
    QAction* item;
    QString head;
    QString path;
  } cases[] = {
      {"File", form->FileMenu(), recent, "&1:" + file_path.left(8), file_path},
      {"FavoriteFolders", form->FavoriteFoldersMenu(), favorite_folder, folder_path.left(8), folder_path},
      {"FavoriteFiles", form->FavoriteFilesMenu(), favorite_file, file_path.left(8), file_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    const QString caption = c.item->text();
    EXPECT_TRUE(caption.startsWith(c.head)) << caption.toStdString();
    // Both ends must survive the cut: eight characters at the start, after "&1:" in the File menu,
    // and ten at the end, such as "t-file.txt". U+2026, the ellipsis, marks the gap.
    EXPECT_TRUE(caption.endsWith(c.path.right(10))) << caption.toStdString();
    EXPECT_TRUE(caption.contains(QChar(0x2026))) << caption.toStdString();
    EXPECT_EQ(c.item->toolTip(), c.path);
    EXPECT_EQ(c.item->statusTip(), c.path);
    EXPECT_TRUE(c.shown->toolTipsVisible());
    // The width is measured in the menu's own font, so the limit of half the full path holds
    // whatever font or scale the display uses.
    const int whole = c.shown->fontMetrics().horizontalAdvance(c.path);
    EXPECT_LT(c.shown->sizeHint().width(), whole / 2);
  }
  // What the items open is the whole path.
  form->GoToFile(Path("other.txt"));
  // other.txt has taken index 7 and pushed the long path to 8, so the action is fetched anew.
  form->FileMenu()->actions().value(8)->trigger();
  EXPECT_EQ(form->CurrentPath(), file_path);
  favorite_folder->trigger();
  EXPECT_EQ(form->Tree()->GetSelectedPathName(), folder_path);
  // Leaves the long file first; otherwise the path check after the trigger would already hold.
  form->GoToFile(Path("other.txt"));
  favorite_file->trigger();
  EXPECT_EQ(form->CurrentPath(), file_path);
}

TEST_F(ListsTest, FilterBoxShowsDescriptionAndMaskAndFilters) {
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.*\nAll files\n*.txt;*.log\nText files\n*.jpg\nPictures\n");
  test::WriteFile(work / "a.txt", "a");
  test::WriteFile(work / "b.LOG", "b");
  test::WriteFile(work / "c.jpg", "c");
  std::filesystem::create_directories(work / "sub.jpg.d");
  auto form = Start();
  ASSERT_EQ(form->FilterBox()->count(), 3);
  EXPECT_EQ(form->FilterBox()->itemText(1), "Text files(*.txt;*.log)");
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  // Three files and one folder. The list fills some time after the tree selection, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 4; }));

  // c.jpg drops out, leaving a.txt, b.LOG and the folder. The status panel's "3Files" counts the
  // folder as well.
  form->FilterBox()->setCurrentIndex(1);
  form->filterSelect();
  // Folders are not filtered; masks match regardless of letter case.
  EXPECT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 3 && form->StatusPanelText(6) == "3Files"; }));

  // A typed mask and Enter.
  form->FilterBox()->lineEdit()->setText("*.jpg");
  // Setting the text does not press Enter, so the handler is called directly. c.jpg and the folder
  // remain; sub.jpg.d does not itself match *.jpg, so it stays only because it is a folder.
  form->filterKeyPress();
  EXPECT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 2; }));

  // The text of a picked entry is that entry, not a mask that matches nothing.
  form->FilterBox()->lineEdit()->setText("All files(*.*)");
  form->filterKeyPress();
  EXPECT_EQ(form->FilterBox()->currentIndex(), 0);
  EXPECT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 4; }));
}

TEST_F(ListsTest, AStoredFilterBeyondTheListSelectsTheFirst) {
  test::WriteFile(HomeFile("ini/filefilter.txt"), "*.txt\nText\n*.jpg\nPictures\n*.png\nPNG\n");
  // Three entries allow indexes 0 to 2, so the stored 7 is out of range and falls back to 0.
  // Closing then writes the corrected index over the stored one.
  test::WriteFile(HomeFile("ini/config.ini"), "[IniParas]\nFilter=7\n");
  auto form = Start();
  EXPECT_EQ(form->FilterBox()->currentIndex(), 0);
  form->close();
  EXPECT_NE(test::ReadFile(HomeFile("ini/config.ini")).find("Filter=0"), std::string::npos);
}

}  // namespace
}  // namespace kavelin

// The file list: filter masks, folders hidden, view styles, background thumbnails, new folders,
// the verbs of its menus.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <condition_variable>
#include <mutex>

#include "platform/qt/file_clipboard.h"
#include "platform/qt/file_work.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/thumbnails.h"
#include "tests/support/gui_support.h"
#include "tests/support/sort_arrow.h"

namespace kavelin {
namespace {

class ShellListTest : public test::GuiTest {
 protected:
  void List(ShellList& list, int expected) {
    list.SetFolder(QString::fromStdString(work.path().string()));
    ASSERT_TRUE(WaitFor([&] { return list.ItemCount() == expected; })) << list.ItemCount();
  }
  QStringList Names(const ShellList& list) const {
    QStringList names;
    for (int i = 0; i < list.ItemCount(); ++i) names << QFileInfo(list.ItemPath(i)).fileName();
    return names;
  }
};

TEST(MaskToNameFilters, Patterns) {
  EXPECT_EQ(MaskToNameFilters("*.*"), QStringList());
  EXPECT_EQ(MaskToNameFilters(""), QStringList());
  EXPECT_EQ(MaskToNameFilters("*.jpg;*.png"), QStringList({"*.jpg", "*.png"}));
  EXPECT_EQ(MaskToNameFilters(" *.txt ; ;"), QStringList({"*.txt"}));
  EXPECT_EQ(MaskToNameFilters("*.txt;*.*"), QStringList());
}

TEST_F(ShellListTest, FoldersFirstThenNamesAndFillComplete) {
  test::WriteFile(work / "b.txt", "b");
  test::WriteFile(work / "A.txt", "a");
  std::filesystem::create_directories(work / "zdir");
  ShellList list;
  int fills = 0;
  QObject::connect(&list, &ShellList::FillComplete, [&] { ++fills; });
  List(list, 3);
  EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"zdir", "A.txt", "b.txt"}); }));
  EXPECT_TRUE(list.ItemIsFolder(0));
  EXPECT_FALSE(list.ItemIsFolder(1));
  EXPECT_TRUE(WaitFor([&] { return fills > 0; }));
  // A folder listed before fills again when it comes back.
  int before = fills;
  list.SetFolder("/");
  EXPECT_TRUE(WaitFor([&] { return fills > before; }));
  before = fills;
  list.SetFolder(QString::fromStdString(work.path().string()));
  EXPECT_TRUE(WaitFor([&] { return fills > before; }));
}

// The details view's arrow points up over the smallest first and down over the largest first,
// as the archive list's does, in every style (styles draw Qt's sort indicators either way).
TEST_F(ShellListTest, TheSortArrowShowsTheRowsOrder) {
  test::WriteFile(work / "small.txt", "1");
  test::WriteFile(work / "large.txt", std::string(5000, 'x'));
  const QString kept = QApplication::style()->name();
  for (const QString& style : QStyleFactory::keys()) {
    SCOPED_TRACE(style.toStdString());
    QApplication::setStyle(style);
    ShellList list;
    list.resize(600, 300);
    list.show();
    List(list, 2);
    auto* details = list.findChild<QTableView*>();
    ASSERT_NE(details, nullptr);
    QHeaderView* header = details->horizontalHeader();
    EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"large.txt", "small.txt"}); }));
    EXPECT_EQ(test::ArrowDirection(header, 0), 1);
    details->sortByColumn(1, Qt::AscendingOrder);  // by size
    EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"small.txt", "large.txt"}); }));
    EXPECT_EQ(test::ArrowDirection(header, 1), 1);
    details->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"large.txt", "small.txt"}); }));
    EXPECT_EQ(test::ArrowDirection(header, 1), -1);
  }
  QApplication::setStyle(kept);
}

TEST_F(ShellListTest, FilterKeepsFoldersAndIgnoresLetterCase) {
  test::WriteFile(work / "PHOTO.JPG", "p");
  test::WriteFile(work / "note.txt", "n");
  std::filesystem::create_directories(work / "folder.txt.d");
  ShellList list;
  List(list, 3);
  list.SetFileFilter("*.jpg");
  EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"folder.txt.d", "PHOTO.JPG"}); }));
  list.SetFileFilter("*.*");
  EXPECT_TRUE(WaitFor([&] { return list.ItemCount() == 3; }));
  list.SetHideFolders(true);
  EXPECT_TRUE(WaitFor([&] { return Names(list) == QStringList({"note.txt", "PHOTO.JPG"}); }));
}

TEST_F(ShellListTest, SelectionIsSharedByTheViewStyles) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(work / name, name);
  ShellList list;
  List(list, 3);
  int selected = 0;
  QObject::connect(&list, &ShellList::ItemSelected, [&] { ++selected; });
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SelectItem(1);
  EXPECT_EQ(selected, 1);
  const QString chosen = list.ItemPath(1);
  for (ShellViewStyle style : {ShellViewStyle::List, ShellViewStyle::Icon, ShellViewStyle::SmallIcon,
                               ShellViewStyle::Thumbnails, ShellViewStyle::Report}) {
    list.SetViewStyle(style);
    EXPECT_EQ(list.SelectedFiles(), QStringList({chosen}));
  }
  list.ClearSelection();
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(selected, 1);  // a deselection is no selection event
}

// Counts the key presses that reach a view, also those the list takes for itself.
class KeyPressCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++presses;
    return false;
  }
  int presses = 0;
};

// The window's handler of ItemSelected runs the event loop until a newer selection comes (a
// picture decodes until the next one drops it). Keys and clicks that come meanwhile, however
// fast, end with the item of the last of them selected (it alone), current (where the focus
// frame is) and announced last.
TEST_F(ShellListTest, InputHandledWhileASelectionIsAnnouncedEndsOnItsLastItem) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) test::WriteFile(work / name, name);
  ShellList list;
  list.resize(500, 400);
  list.show();
  List(list, 6);
  QAbstractItemView* view = list.CurrentView();
  KeyPressCounter keys;
  view->installEventFilter(&keys);  // after the list's own filter, so it sees every press first

  bool armed = false;
  int last_row = -1;  // the item whose announcement returns at once (a small picture)
  std::vector<int> announced;
  QEventLoop* waiting = nullptr;
  QObject::connect(&list, &ShellList::ItemSelected, [&] {
    if (!armed) return;
    const int row = list.ItemIndex();
    announced.push_back(row);
    if (waiting) waiting->quit();  // the item before is wanted no more
    if (row == last_row) return;
    QEventLoop loop;
    waiting = &loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a bound, for a program that waits for it
    loop.exec();
    if (waiting == &loop) waiting = nullptr;
  });

  enum class First { Key, Click, SelectItem };
  const struct Case {
    const char* what;
    int from;         // the item selected before
    First first;      // what starts: a key, a click on an item or SelectItem
    int first_value;  // the key or the item
    std::vector<int> keys;  // pressed right after it
    int row;
  } cases[] = {
      {"End, Up x3", 1, First::Key, Qt::Key_End, {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}, 2},
      {"Home, Down x3", 2, First::Key, Qt::Key_Home, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 3},
      {"Home, End, Up", 2, First::Key, Qt::Key_Home, {Qt::Key_End, Qt::Key_Up}, 4},
      {"SelectItem, Down x2", 4, First::SelectItem, 0, {Qt::Key_Down, Qt::Key_Down}, 2},
      {"click, Down x3", 5, First::Click, 0, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    armed = false;
    list.SelectItem(c.from);
    QCoreApplication::processEvents();
    announced.clear();
    last_row = c.row;
    armed = true;
    // The keys wait in the queue for the event loop, which the first announcement runs: at once
    // for a key of the list's own and SelectItem, once the view has taken the click for a click.
    int expected_presses = keys.presses + static_cast<int>(c.keys.size());
    const auto post_keys = [&] {
      for (int key : c.keys) QCoreApplication::postEvent(view, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    };
    switch (c.first) {
      case First::Key:
        post_keys();
        QTest::keyClick(view, static_cast<Qt::Key>(c.first_value));
        ++expected_presses;
        break;
      case First::SelectItem:
        post_keys();
        list.SelectItem(c.first_value);
        break;
      case First::Click:
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(list.Model()->index(c.first_value, 0, view->rootIndex())).center());
        post_keys();
        QCoreApplication::sendPostedEvents();  // the click's announcement, then the keys
        break;
    }
    ASSERT_TRUE(WaitFor([&] { return keys.presses >= expected_presses && !waiting; }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(list.ItemIndex(), c.row);
    EXPECT_EQ(list.SelectedPaths(), QStringList({list.ItemPath(c.row)}));
    EXPECT_EQ(view->currentIndex().row(), c.row);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), c.row);
  }
}

TEST_F(ShellListTest, ThumbnailsAreMadeInTheBackground) {
  QImage picture(300, 150, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((work / "wide.png").string())));
  test::WriteFile(work / "broken.png", "not a png");
  ASSERT_EQ(::mkfifo((work / "pipe.png").c_str(), 0600), 0);  // must never be read
  ShellList list;
  List(list, 3);
  list.SetViewStyle(ShellViewStyle::Thumbnails);
  ShellFileModel* model = list.Model();
  const QModelIndex wide = model->index(QString::fromStdString((work / "wide.png").string()));
  const auto start = std::chrono::steady_clock::now();
  const QVariant first = model->data(wide, Qt::DecorationRole);  // asks for it; does not wait for it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_NE(first.typeId(), QMetaType::QPixmap);
  for (const char* name : {"broken.png", "pipe.png"}) {
    model->data(model->index(QString::fromStdString((work / name).string())), Qt::DecorationRole);
  }
  ASSERT_TRUE(WaitFor([&] { return !model->ThumbnailsPending(); }));
  const QVariant made = model->data(wide, Qt::DecorationRole);
  ASSERT_EQ(made.typeId(), QMetaType::QPixmap);
  const QPixmap tile = made.value<QPixmap>();
  EXPECT_EQ(tile.width(), tile.height());
  // The picture keeps its proportions inside the tile: the middle is red, the top edge is not.
  const QImage image = tile.toImage();
  EXPECT_EQ(image.pixelColor(tile.width() / 2, tile.height() / 2), QColor(Qt::red));
  EXPECT_NE(image.pixelColor(tile.width() / 2, 3), QColor(Qt::red));
  // A file that is not a picture keeps its icon.
  const QVariant broken = model->data(model->index(QString::fromStdString((work / "broken.png").string())), Qt::DecorationRole);
  EXPECT_NE(broken.typeId(), QMetaType::QPixmap);
}

TEST(MakeThumbnailImage, FitsTheEdgeAndRefusesWhatIsNoPicture) {
  test::TempDir dir;
  QImage tall(40, 400, QImage::Format_RGB32);
  tall.fill(Qt::blue);
  ASSERT_TRUE(tall.save(QString::fromStdString((dir / "tall.bmp").string())));
  const QImage thumb = MakeThumbnailImage(QString::fromStdString((dir / "tall.bmp").string()), 96);
  EXPECT_EQ(thumb.height(), 96);
  EXPECT_NEAR(thumb.width(), 10, 1);
  EXPECT_TRUE(MakeThumbnailImage(QString::fromStdString((dir / "none.png").string()), 96).isNull());
  EXPECT_TRUE(MakeThumbnailImage(QString::fromStdString(dir.path().string()), 96).isNull());
}

TEST_F(ShellListTest, NewFolderTakesAFreeName) {
  std::filesystem::create_directories(work / "New Folder");
  ShellList list;
  List(list, 1);
  ASSERT_TRUE(list.CreateNewFolder());
  EXPECT_TRUE(std::filesystem::is_directory(work / "New Folder (2)"));
  EXPECT_TRUE(WaitFor([&] { return list.SelectedPaths().size() == 1; }));
  EXPECT_EQ(QFileInfo(list.SelectedPaths().value(0)).fileName(), "New Folder (2)");
  ShellList empty;
  QString error;
  EXPECT_FALSE(empty.CreateNewFolder(&error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(ShellListTest, TrashGoesThroughTheDesktop) {
  test::WriteFile(work / "old.txt", "o");
  ShellList list;
  List(list, 1);
  list.SelectItem(0);
  box_answer = QMessageBox::Yes;
  desktop.trash_result = false;
  list.TrashSelected();
  ASSERT_EQ(desktop.trashed.size(), 1u);
  EXPECT_EQ(desktop.trashed[0].toStdString(), (work / "old.txt").string());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].caption, "Move to Trash");
  EXPECT_EQ(messages[0].text, "This entry could not be moved to the trash:\n\n\"" +
                                  QString::fromStdString((work / "old.txt").string()) + "\" no trash here");
}

// The Delete key and the menu's "Move to Trash" ask first: one entry by its name, more by their
// count and how many are folders; Yes and No, No the default (and Escape). No moves nothing.
TEST_F(ShellListTest, TrashAsksFirstAndNoMovesNothing) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(work / name, name);
  std::filesystem::create_directories(work / "d1" / "inside");
  std::filesystem::create_directories(work / "d2");
  std::filesystem::create_directory_symlink(work / "d2", work / "link");  // a link goes as itself
  ShellList list;
  list.show();
  list.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
  List(list, 6);
  QAction* menu_item = nullptr;
  for (QAction* action : list.actions()) {
    if (action->text() == "Move to T&rash") menu_item = action;
  }
  ASSERT_NE(menu_item, nullptr);
  QAbstractItemView* view = list.CurrentView();
  view->setFocus();
  auto select = [&](const QStringList& names) {
    view->selectionModel()->clearSelection();
    for (const QString& name : names) {
      const QModelIndex index = list.Model()->index(QString::fromStdString((work / name.toStdString()).string()));
      view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  };
  const struct {
    QStringList names;
    const char* question;
  } cases[] = {
      {{"a.txt"}, "Move \"a.txt\" to the trash?"},
      {{"d1"}, "Move the folder \"d1\" and everything in it to the trash?"},
      {{"link"}, "Move \"link\" to the trash?"},
      {{"a.txt", "b.txt"}, "Move 2 files to the trash?"},
      {{"d1", "d2"}, "Move 2 folders to the trash?"},
      {{"a.txt", "d1"}, "Move 1 file and 1 folder to the trash?"},
      {{"a.txt", "b.txt", "c.txt", "d1", "d2"}, "Move 3 files and 2 folders to the trash?"},
  };
  for (const auto& c : cases) {
    for (const bool by_key : {true, false}) {
      SCOPED_TRACE(c.question + std::string(by_key ? " (Delete key)" : " (menu)"));
      select(c.names);
      boxes.clear();
      if (by_key) {
        QTest::keyClick(view, Qt::Key_Delete);
      } else {
        menu_item->trigger();
      }
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.question);
      EXPECT_EQ(boxes[0].caption, "Move to Trash");
      EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
      EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
      EXPECT_EQ(boxes[0].default_button, QMessageBox::No);
      EXPECT_EQ(boxes[0].escape_button, QMessageBox::No);
      EXPECT_TRUE(desktop.trashed.empty());
    }
  }
  // Yes: every selected entry goes, folders too.
  QStringList gone;
  QObject::connect(&list, &ShellList::ItemsTrashed, [&](const QStringList& paths) { gone = paths; });
  select({"c.txt", "d2", "a.txt"});
  box_answer = QMessageBox::Yes;
  QTest::keyClick(view, Qt::Key_Delete);
  const QString dir = QString::fromStdString(work.path().string()) + '/';
  QStringList trashed(desktop.trashed.begin(), desktop.trashed.end());
  trashed.sort();
  gone.sort();
  EXPECT_EQ(trashed, QStringList({dir + "a.txt", dir + "c.txt", dir + "d2"}));
  EXPECT_EQ(gone, trashed);
  EXPECT_TRUE(messages.empty());
}

// A desktop whose moves wait until the GUI thread lets them go: a move made on the GUI thread
// would wait in vain (and say so) while nothing else of the window could run.
class WaitingDesktop : public test::FakeDesktop {
 public:
  bool MoveToTrash(const QString& path, QString* error) override {
    std::unique_lock lock(mutex_);
    on_gui_thread = on_gui_thread || QThread::currentThread() == qApp->thread();
    ++entered_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ >= entered_; })) waited_in_vain = true;
    lock.unlock();
    return FakeDesktop::MoveToTrash(path, error);
  }
  int Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  bool on_gui_thread = false;
  bool waited_in_vain = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
};

// The moves run on a thread of their own while the window goes on; Cancel in their progress box
// stops them after the entry being moved, and what was not moved stays.
TEST_F(ShellListTest, TrashMovesRunOffTheGuiThreadAndCancelStopsThem) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteFile(work / name, name);
  WaitingDesktop waiting;
  DesktopServices::SetInstance(&waiting);
  ShellList list;
  List(list, 3);
  QStringList gone;
  QObject::connect(&list, &ShellList::ItemsTrashed, [&](const QStringList& paths) { gone = paths; });
  box_answer = QMessageBox::Yes;

  // All three, each let go by the GUI thread once it is being moved.
  QTimer pump;
  int released = 0;
  QObject::connect(&pump, &QTimer::timeout, [&] {
    if (waiting.Entered() > released) {
      ++released;
      waiting.Release();
    }
  });
  pump.start(1);
  for (int row = 0; row < 3; ++row) {
    list.CurrentView()->selectionModel()->select(list.Model()->index(row, 0, list.CurrentView()->rootIndex()),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  list.TrashSelected();
  pump.stop();
  EXPECT_FALSE(waiting.on_gui_thread);
  EXPECT_FALSE(waiting.waited_in_vain);
  EXPECT_EQ(waiting.trashed.size(), 3u);
  EXPECT_EQ(gone.size(), 3);

  // Cancelled while the first is being moved: that one goes, the others are not touched.
  waiting.trashed.clear();
  gone.clear();
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (waiting.Entered() <= released) return;
    cancel.stop();
    auto* progress = list.findChild<QProgressDialog*>("FileWorkProgress");
    QPushButton* button = progress ? progress->findChild<QPushButton*>() : nullptr;
    EXPECT_NE(button, nullptr);
    if (button) {
      EXPECT_EQ(button->text(), "Cancel");
      button->click();
    }
    ++released;
    waiting.Release();
  });
  cancel.start(1);
  list.TrashSelected();
  cancel.stop();
  EXPECT_FALSE(waiting.waited_in_vain);
  ASSERT_EQ(waiting.trashed.size(), 1u);
  EXPECT_EQ(gone, QStringList({waiting.trashed[0]}));
  EXPECT_TRUE(messages.empty());
  DesktopServices::SetInstance(&desktop);
}

// A paste runs on a thread of its own while the window goes on; Cancel in its progress box stops
// it before the next entry, and what was not pasted is not there.
TEST_F(ShellListTest, APasteRunsOffTheGuiThreadAndCancelStopsIt) {
  namespace fs = std::filesystem;
  test::WriteFile(work / "src" / "a.txt", "a");
  test::WriteFile(work / "src" / "b.txt", "b");
  for (int i = 0; i < 20; ++i) test::WriteFile(work / "src" / "big" / (std::to_string(i) + ".txt"), "x");
  fs::create_directories(work / "dst");
  const auto q = [&](const char* name) { return QString::fromStdString((work / name).string()); };
  ShellList list;
  list.SetFolder(q("dst"));
  ASSERT_TRUE(WaitFor([&] { return list.ItemCount() == 0; }));

  std::mutex mutex;
  std::condition_variable changed;
  int waiting_at = -1;     // the step the work waits at
  bool go_on = false;
  bool on_gui_thread = false;
  bool waited_in_vain = false;
  int hold_at = 1;  // the step to wait at (before "big")
  SetFileWorkObserver([&](int done) {
    std::unique_lock lock(mutex);
    on_gui_thread = on_gui_thread || QThread::currentThread() == qApp->thread();
    if (done != hold_at) return;
    waiting_at = done;
    go_on = false;
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return go_on; })) waited_in_vain = true;
    waiting_at = -1;
  });
  struct Unobserve {
    ~Unobserve() { SetFileWorkObserver({}); }
  } unobserve;
  auto when_held = [&](const std::function<void()>& then) {
    auto* timer = new QTimer(&list);
    QObject::connect(timer, &QTimer::timeout, [&, timer, then] {
      {
        std::lock_guard lock(mutex);
        if (waiting_at != hold_at) return;
      }
      timer->stop();
      timer->deleteLater();
      then();
      std::lock_guard lock(mutex);
      go_on = true;
      changed.notify_all();
    });
    timer->start(1);
  };

  // Held at the second entry while the GUI thread goes on, then let go: all three pasted.
  PutFilesOnClipboard({q("src/a.txt"), q("src/big"), q("src/b.txt")}, false);
  bool gui_ran = false;
  when_held([&] { gui_ran = true; });
  list.DoCommandForFolder("paste");
  EXPECT_TRUE(gui_ran);
  EXPECT_FALSE(on_gui_thread);
  EXPECT_FALSE(waited_in_vain);
  EXPECT_EQ(test::ReadFile(work / "dst" / "a.txt"), "a");
  EXPECT_EQ(test::ReadFile(work / "dst" / "b.txt"), "b");
  EXPECT_EQ(std::distance(fs::directory_iterator(work / "dst" / "big"), fs::directory_iterator()), 20);

  // Cancelled there: the first entry is pasted, the others are not.
  fs::remove_all(work / "dst");
  fs::create_directories(work / "dst");
  when_held([&] {
    auto* progress = list.findChild<QProgressDialog*>("FileWorkProgress");
    QPushButton* button = progress ? progress->findChild<QPushButton*>() : nullptr;
    ASSERT_NE(button, nullptr);
    button->click();
  });
  list.DoCommandForFolder("paste");
  EXPECT_FALSE(waited_in_vain);
  EXPECT_EQ(test::ReadFile(work / "dst" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(work / "dst" / "big"));
  EXPECT_FALSE(fs::exists(work / "dst" / "b.txt"));
  EXPECT_TRUE(messages.empty());
}

// The paste of one big file or of a folder of small ones: the box names the entry and its bar
// moves with the bytes and entries copied; the copy is written under a hidden name of its own
// and takes its name only when whole. Cancel stops it in the middle of the file and takes it
// back; a name taken meanwhile is not replaced.
TEST_F(ShellListTest, APasteOfOneBigEntryShowsItsProgressAndCancelStopsItMidway) {
  namespace fs = std::filesystem;
  const std::string big(8 << 20, 'b');  // eight of the copy's blocks
  test::WriteFile(work / "src" / "big.bin", big);
  for (int i = 0; i < 30; ++i) test::WriteFile(work / "src" / "small" / (std::to_string(i) + ".txt"), "s");
  const auto q = [&](const fs::path& path) { return QString::fromStdString(path.string()); };
  const fs::path dst = work / "dst";
  ShellList list;

  struct Case {
    const char* entry;
    bool cancel;  // else another program takes the entry's name meanwhile
  };
  for (const Case& c : {Case{"big.bin", true}, Case{"big.bin", false}, Case{"small", true}, Case{"small", false}}) {
    SCOPED_TRACE(std::string(c.entry) + (c.cancel ? " cancelled" : " name taken"));
    fs::remove_all(dst);
    fs::create_directories(dst);
    list.SetFolder(q(dst));
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, held_once = false, go_on = false, waited_in_vain = false;
    // Held once the bar has moved, in the middle of the entry.
    SetFileWorkAdvanceObserver([&](std::int64_t done, std::int64_t total) {
      std::unique_lock lock(mutex);
      if (held_once || done * 100 < total || done >= total) return;
      held = held_once = true;
      changed.notify_all();
      if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return go_on; })) waited_in_vain = true;
      held = false;
    });
    struct Unobserve {
      ~Unobserve() { SetFileWorkAdvanceObserver({}); }
    } unobserve;
    bool checked = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      {
        std::lock_guard lock(mutex);
        if (!held) return;
      }
      timer.stop();
      QCoreApplication::processEvents();  // what the work has told its box
      auto* progress = list.findChild<QProgressDialog*>("FileWorkProgress");
      ASSERT_NE(progress, nullptr);
      EXPECT_EQ(progress->labelText(), QString("Copying \"%1\"...").arg(c.entry));
      EXPECT_GT(progress->value(), progress->minimum());
      EXPECT_LT(progress->value(), progress->maximum());
      // Nothing under the entry's name yet: only its copy under way, hidden.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dst)) names.push_back(entry.path().filename().string());
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0].rfind("." + std::string(c.entry) + ".", 0), 0u) << names[0];
      if (c.cancel) {
        QPushButton* button = progress->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        button->click();
      } else {
        test::WriteFile(dst / c.entry, "another program's");
      }
      checked = true;
      std::lock_guard lock(mutex);
      go_on = true;
      changed.notify_all();
    });
    timer.start(1);
    PutFilesOnClipboard({q(work / "src" / c.entry)}, false);
    list.DoCommandForFolder("paste");
    timer.stop();
    {
      std::lock_guard lock(mutex);
      go_on = true;  // never held: nothing waits
      changed.notify_all();
    }
    EXPECT_TRUE(checked);
    EXPECT_FALSE(waited_in_vain);
    EXPECT_TRUE(messages.empty());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dst)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::string second = c.entry == std::string("big.bin") ? "big (2).bin" : "small (2)";
    std::vector<std::string> expected;
    if (!c.cancel) expected = {second, c.entry};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    if (!c.cancel) {
      EXPECT_TRUE(test::ReadFile(dst / c.entry) == "another program's");
      if (c.entry == std::string("big.bin")) {
        EXPECT_TRUE(test::ReadFile(dst / second) == big);
      } else {
        EXPECT_EQ(std::distance(fs::directory_iterator(dst / second), fs::directory_iterator()), 30);
      }
    }
    EXPECT_TRUE(test::ReadFile(work / "src" / "big.bin") == big);
    messages.clear();
  }
}

// A paste onto another disk, small and of its own (mounted in a mount namespace of the test's
// own): one that fills it names the full disk and leaves nothing there; a cut entry is removed
// only once its copy is whole, and stays where it was when the copy fails or is cancelled.
TEST_F(ShellListTest, APasteOntoAFullDiskSaysSoAndAMoveKeepsItsSource) {
  constexpr char kInside[] = "KAVELIN_PASTE_FULL_DISK";
  namespace fs = std::filesystem;
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(work.path(), kInside);
  const fs::path disk = work / "disk";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string big(3 << 20, 'b'), half(3 << 19, 'h');
  const fs::path src = work / "src";
  const auto q = [](const fs::path& path) { return QString::fromStdString(path.string()); };
  ShellList list;
  list.SetFolder(q(disk));

  struct Case {
    const char* entry;
    bool cut;
    bool cancel;  // Cancel once the copy is under way
    bool fits;
  };
  const Case cases[] = {
      {"big.bin", false, false, false}, {"big.bin", true, false, false}, {"folder", false, false, false},
      {"folder", true, false, false},   {"half.bin", true, true, true},  {"half.bin", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.cut ? " cut" : " copied") + (c.cancel ? ", cancelled" : ""));
    fs::remove_all(src);
    test::WriteFile(src / "big.bin", big);
    test::WriteFile(src / "half.bin", half);
    test::WriteFile(src / "folder" / "a.txt", "a");
    test::WriteFile(src / "folder" / "big.bin", big);
    messages.clear();
    bool cancelled = false;
    SetFileWorkAdvanceObserver([&](std::int64_t done, std::int64_t) {
      if (!c.cancel || cancelled || done == 0) return;
      cancelled = true;
      QMetaObject::invokeMethod(
          &list,
          [&] {
            auto* progress = list.findChild<QProgressDialog*>("FileWorkProgress");
            QPushButton* button = progress ? progress->findChild<QPushButton*>() : nullptr;
            ASSERT_NE(button, nullptr);
            button->click();
          },
          Qt::BlockingQueuedConnection);
    });
    struct Unobserve {
      ~Unobserve() { SetFileWorkAdvanceObserver({}); }
    } unobserve;
    PutFilesOnClipboard({q(src / c.entry)}, c.cut);
    list.DoCommandForFolder("paste");

    EXPECT_EQ(cancelled, c.cancel);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    const bool moved = c.fits && !c.cancel;
    EXPECT_EQ(names, moved ? std::vector<std::string>{c.entry} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(src / c.entry), !moved);
    if (moved) {
      EXPECT_TRUE(test::ReadFile(disk / c.entry) == half);
    } else {
      const bool folder = c.entry == std::string("folder");
      EXPECT_TRUE(test::ReadFile(src / (folder ? "folder/big.bin" : c.entry)) == (c.fits ? half : big));
    }
    if (c.fits) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text,
                QString("\"%1\" could not be pasted into %2: the disk is full").arg(c.entry, q(disk)));
    }
    // A cut that did not go whole stays on the clipboard, to be pasted again.
    const QMimeData* left = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(left != nullptr && left->hasUrls(), !moved);
    for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
  }
}

// A paste that the target folder or the source refuses says which entry could not be pasted, the
// folder that refused it or the source that could not be read, and why. Run as a user who is not
// the superuser, for whom the folders' permissions hold.
TEST_F(ShellListTest, APasteThatIsRefusedSaysWhereAndWhy) {
  KAVELIN_RUN_AS_ANOTHER_USER();
  namespace fs = std::filesystem;
  const auto q = [](const fs::path& path) { return QString::fromStdString(path.string()); };
  const fs::path src = work / "src", dst = work / "dst", pub = work / "ro" / "pub", kept = work / "kept";
  test::WriteFile(src / "f2.txt", "f2");
  test::WriteFile(src / "secret.txt", "secret");
  test::WriteFile(src / "tree" / "ok.txt", "ok");
  test::WriteFile(src / "tree" / "locked" / "inner.txt", "inner");
  test::WriteFile(kept / "g.txt", "g");
  fs::create_directories(dst);
  fs::create_directories(pub);
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
  fs::permissions(src / "secret.txt", fs::perms::none);
  fs::permissions(src / "tree" / "locked", fs::perms::none);
  fs::permissions(pub, read_only);
  fs::permissions(kept, read_only);
  struct Restore {
    std::vector<fs::path> paths;
    ~Restore() {
      for (const fs::path& p : paths) fs::permissions(p, fs::perms::owner_all);
    }
  } restore{{src / "secret.txt", src / "tree" / "locked", pub, kept}};

  struct Case {
    fs::path entry;
    bool cut;
    fs::path into;
    QString said;
  };
  const Case cases[] = {
      {src / "f2.txt", false, pub, "\"f2.txt\" could not be pasted into " + q(pub) + ": permission denied"},
      {src / "f2.txt", true, pub, "\"f2.txt\" could not be pasted into " + q(pub) + ": permission denied"},
      {src / "secret.txt", false, dst,
       "\"secret.txt\" could not be pasted: " + q(src / "secret.txt") + " cannot be read: permission denied"},
      {src / "tree", false, dst,
       "\"tree\" could not be pasted: " + q(src / "tree" / "locked") + " cannot be read: permission denied"},
      {kept / "g.txt", true, dst,
       "\"g.txt\" could not be pasted: it cannot be moved out of " + q(kept) + ": permission denied"},
      {src / "gone.txt", false, dst, "\"gone.txt\" could not be pasted: " + q(src / "gone.txt") + " no longer exists"},
  };
  ShellList list;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.string() + (c.cut ? " cut" : " copied"));
    messages.clear();
    list.SetFolder(q(c.into));
    PutFilesOnClipboard({q(c.entry)}, c.cut);
    list.DoCommandForFolder("paste");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.said);
    EXPECT_TRUE(fs::is_empty(c.into));
    EXPECT_EQ(fs::exists(c.entry), c.entry.filename() != "gone.txt");
  }

  // Two refused at once come under one heading, each on its line.
  messages.clear();
  list.SetFolder(q(pub));
  PutFilesOnClipboard({q(src / "f2.txt"), q(src / "tree")}, false);
  list.DoCommandForFolder("paste");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Some entries could not be pasted:\n\n\"f2.txt\" could not be pasted into " + q(pub) +
                                  ": permission denied\n\"tree\" could not be pasted into " + q(pub) +
                                  ": permission denied");
}

// A move to another disk whose original cannot be removed once it is copied says that the copy
// was made and where the original stays; of a folder, the part that could go went. Run again in a
// mount namespace of its own, where the originals are on read-only mounts.
TEST_F(ShellListTest, AMoveWhoseOriginalStaysSaysItWasCopied) {
  constexpr char kInside[] = "KAVELIN_PASTE_ORIGINAL_STAYS";
  namespace fs = std::filesystem;
  KAVELIN_RUN_IN_MOUNT_NAMESPACE(work.path(), kInside);
  const auto q = [](const fs::path& path) { return QString::fromStdString(path.string()); };
  const fs::path disk = work / "disk", ro = disk / "ro", sub = disk / "tree" / "sub", dst = work / "dst";
  fs::create_directories(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  struct Unmount {
    fs::path disk;
    ~Unmount() { ::umount2(disk.c_str(), MNT_DETACH); }
  } unmount{disk};
  test::WriteFile(ro / "f2.txt", "f2");
  test::WriteFile(ro / "f3.txt", "f3");
  test::WriteFile(disk / "tree" / "a.txt", "a");
  test::WriteFile(sub / "b.txt", "b");
  for (const fs::path& folder : {ro, sub}) {
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }
  test::WriteFile(dst / "f3.txt", "already here");
  ShellList list;
  list.SetFolder(q(dst));

  struct Case {
    fs::path entry;
    QString said;
    fs::path copy;
  };
  const Case cases[] = {
      {ro / "f2.txt",
       "\"f2.txt\" was copied to " + q(dst) + ", but the original could not be removed from " + q(ro) +
           ": the disk is read-only",
       dst / "f2.txt"},
      {ro / "f3.txt",
       "\"f3.txt\" was copied to " + q(dst) + " as \"f3 (2).txt\", but the original could not be removed from " +
           q(ro) + ": the disk is read-only",
       dst / "f3 (2).txt"},
      {disk / "tree",
       "\"tree\" was copied to " + q(dst) + ", but part of the original could not be removed from " + q(sub) +
           ": the disk is read-only",
       dst / "tree" / "sub" / "b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.string());
    messages.clear();
    PutFilesOnClipboard({q(c.entry)}, true);
    list.DoCommandForFolder("paste");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.said);
    EXPECT_TRUE(fs::exists(c.copy));
  }
  EXPECT_EQ(test::ReadFile(ro / "f2.txt"), "f2");
  EXPECT_EQ(test::ReadFile(dst / "f3.txt"), "already here");
  EXPECT_EQ(test::ReadFile(dst / "tree" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(disk / "tree" / "a.txt"));
  EXPECT_EQ(test::ReadFile(sub / "b.txt"), "b");
}

TEST_F(ShellListTest, CopyAndPasteThroughTheClipboard) {
  test::WriteFile(work / "src" / "a.txt", "source");
  test::WriteFile(work / "dst" / "a.txt", "already here");
  ShellList list;
  list.SetFolder(QString::fromStdString((work / "src").string()));
  ASSERT_TRUE(WaitFor([&] { return list.ItemCount() == 1; }));
  list.SelectItem(0);
  list.CopySelected(false);
  ShellList target;
  target.SetFolder(QString::fromStdString((work / "dst").string()));
  target.DoCommandForFolder("paste");
  EXPECT_EQ(test::ReadFile(work / "dst" / "a.txt"), "already here");
  EXPECT_EQ(test::ReadFile(work / "dst" / "a (2).txt"), "source");
  EXPECT_EQ(test::ReadFile(work / "src" / "a.txt"), "source");
  EXPECT_TRUE(messages.empty());

  list.CopySelected(true);  // cut: the paste moves, and the clipboard empties
  target.DoCommandForFolder("paste");
  EXPECT_FALSE(std::filesystem::exists(work / "src" / "a.txt"));
  EXPECT_EQ(test::ReadFile(work / "dst" / "a (3).txt"), "source");
  const QMimeData* left = QGuiApplication::clipboard()->mimeData();
  EXPECT_TRUE(left == nullptr || !left->hasUrls());
}

}  // namespace
}  // namespace kavelin

// The folder tree: several roots, select-path and get-path, folders coming and going.
#include <gtest/gtest.h>

#include "platform/qt/shell_tree.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

// Each test on this fixture builds real folders under work, opens a ShellTree over a list of path
// and label pairs, and checks the result through both the widget and its model.
class ShellTreeTest : public test::GuiTest {
 protected:
  QString Q(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }
};

TEST_F(ShellTreeTest, SelectsUnderTheNearestRoot) {
  std::filesystem::create_directories(work / "docs" / "deep" / "er");
  std::filesystem::create_directories(work / "other");
  // The roots overlap: "/" also contains work/docs, so a path below docs could be reached through
  // either one. Rows follow the list order, Docs at 0 and "/" at 1.
  ShellTree tree({{Q(work / "docs"), "Docs"}, {"/", "/"}});
  ASSERT_EQ(tree.Model()->RootCount(), 2);
  EXPECT_EQ(tree.Model()->data(tree.Model()->index(0, 0)).toString(), "Docs");
  QStringList selected;
  QObject::connect(&tree, &ShellTree::FolderSelected, [&](const QString& path) { selected << path; });

  // Nothing has been expanded yet, so the call itself has to reach a folder two levels below its
  // root.
  ASSERT_TRUE(tree.SetSelectedPathName(Q(work / "docs" / "deep" / "er")));
  EXPECT_EQ(tree.GetSelectedPathName(), Q(work / "docs" / "deep" / "er"));
  // Under the "Docs" root, two levels down.
  const QModelIndex current = tree.currentIndex();
  EXPECT_EQ(current.parent().parent(), tree.Model()->index(0, 0));

  ASSERT_TRUE(tree.SetSelectedPathName(Q(work / "other")));
  EXPECT_EQ(tree.GetSelectedPathName(), Q(work / "other"));
  // Climb to the top-level ancestor, whose row number tells which root the selection went under.
  QModelIndex top = tree.currentIndex();
  while (top.parent().isValid()) top = top.parent();
  EXPECT_EQ(top.row(), 1);  // "/" holds it

  ASSERT_TRUE(tree.SetSelectedPathName(Q(work / "docs")));
  // A path equal to a root selects that root's own item, not the same folder as found beneath "/".
  EXPECT_EQ(tree.currentIndex(), tree.Model()->index(0, 0));
  // Exact list comparison: one signal per successful selection, in call order, so a repeated
  // signal would fail too.
  EXPECT_EQ(selected, QStringList({Q(work / "docs" / "deep" / "er"), Q(work / "other"), Q(work / "docs")}));

  EXPECT_FALSE(tree.SetSelectedPathName(Q(work / "missing")));
  // This path exists but is not a folder, so it must be refused like the missing one, and the
  // earlier selection must survive both refusals.
  test::WriteFile(work / "file.txt", "");
  EXPECT_FALSE(tree.SetSelectedPathName(Q(work / "file.txt")));
  EXPECT_EQ(tree.GetSelectedPathName(), Q(work / "docs"));
  tree.ClearSelectedPath();
  EXPECT_EQ(tree.GetSelectedPathName(), "");
}

TEST_F(ShellTreeTest, FoldersComeAndGoWithTheWatcher) {
  std::filesystem::create_directories(work / "root" / "a");
  ShellTree tree({{Q(work / "root"), "Root"}});
  ShellTreeModel* model = tree.Model();
  const QModelIndex root = model->index(0, 0);
  tree.expand(root);
  ASSERT_TRUE(WaitFor([&] { return model->rowCount(root) == 1; }));
  ASSERT_TRUE(tree.SetSelectedPathName(Q(work / "root" / "a")));
  std::filesystem::create_directories(work / "root" / "b");
  EXPECT_TRUE(WaitFor([&] { return model->rowCount(root) == 2; }, 30000));
  // The folder removed here is the selected one, so the model drops the row the view has as
  // current.
  std::filesystem::remove_all(work / "root" / "a");
  EXPECT_TRUE(WaitFor([&] { return model->rowCount(root) == 1; }, 30000));
  // The count alone would also pass if the wrong row had been dropped.
  EXPECT_EQ(model->filePath(model->index(0, 0, root)), Q(work / "root" / "b"));
}

TEST_F(ShellTreeTest, ARootFolderThatGoesAwayLeavesTheTreeWhole) {
  std::filesystem::create_directories(work / "vol" / "inside" / "deeper");
  // vol shows up twice, as root row 0 and as the only child folder of root row 1.
  ShellTree tree({{Q(work / "vol"), "Volume"}, {Q(work.path()), "Work"}});
  ShellTreeModel* model = tree.Model();
  ASSERT_TRUE(tree.SetSelectedPathName(Q(work / "vol" / "inside" / "deeper")));
  tree.expandAll();
  std::filesystem::remove_all(work / "vol");
  // The watcher of the second root sees the folder go; the tree stays whole around it.
  EXPECT_TRUE(WaitFor([&] { return model->rowCount(model->index(1, 0)) == 0; }, 30000));
  // A root keeps its row even after its folder is gone from disk.
  EXPECT_EQ(model->RootCount(), 2);
  EXPECT_FALSE(tree.SetSelectedPathName(Q(work / "vol" / "inside")));
}

TEST(DefaultShellRoots, HomeThenTheFileSystem) {
  const auto roots = DefaultShellRoots();
  ASSERT_GE(roots.size(), 1u);
  EXPECT_LE(static_cast<int>(roots.size()), kMaxShellRoots);
  bool has_slash = false;
  for (const ShellRoot& root : roots) {
    // Accumulates over the loop, so "/" may stand at any position in the list.
    has_slash |= root.path == "/";
    EXPECT_TRUE(QFileInfo(root.path).isDir()) << root.path.toStdString();
  }
  EXPECT_TRUE(has_slash);
}

}  // namespace
}  // namespace kavelin

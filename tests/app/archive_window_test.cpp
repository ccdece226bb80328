// The archive panel in the main window: an archive picked in the file list shows in it, and
// choosing a text file while the archive is listed leaves the panel with nothing half done.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

#include "app/archive_viewer.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

class ArchiveWindowTest : public test::FormTest {};

TEST_F(ArchiveWindowTest, AnArchivePickedInTheFileListShowsInTheArchivePanel) {
  KAVELIN_REQUIRE_TOOL("zip");
  test::WriteFile(work / "src" / "one.txt", "1");
  test::WriteFile(work / "src" / "two.txt", "22");
  ASSERT_EQ(test::RunTool({"zip", "-q", (work / "a.zip").string(), "one.txt", "two.txt"}, work / "src").exit_code, 0);
  test::WriteFile(work / "b.txt", "text");
  std::filesystem::remove_all(work / "src");
  auto form = Start();
  auto* viewer = static_cast<TArchiveViewer*>(form->Viewer(ViewerSlot::Archive));
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() == 2; }));
  // The list sorts in the background: a row is looked up right before it is picked.
  auto pick = [&](const QString& name) {
    for (int row = 0; row < form->List()->ItemCount(); ++row) {
      if (QFileInfo(form->List()->ItemPath(row)).fileName() == name) form->List()->SelectItem(row);
    }
  };
  pick("a.zip");
  ASSERT_TRUE(WaitFor([&] { return !viewer->Busy() && viewer->Model()->rowCount() == 2; }));
  EXPECT_EQ(form->FrontPanel(), viewer->Panel());
  EXPECT_EQ(viewer->ListView1()->header()->count(), 13);
  EXPECT_EQ(viewer->Model()->Cell(0, kColFilename), "one.txt");
  EXPECT_EQ(viewer->Model()->Cell(1, kColUnpacked), "2");
  EXPECT_EQ(form->StatusPanelText(0), Path("a.zip"));
  // Another file in front: the archive panel is hidden and idle.
  pick("b.txt");
  EXPECT_EQ(form->CurrentPath(), Path("b.txt"));
  EXPECT_NE(form->FrontPanel(), viewer->Panel());
  EXPECT_FALSE(viewer->Busy());
}

}  // namespace
}  // namespace kavelin

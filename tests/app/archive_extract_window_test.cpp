// Extraction from the archive panel in the main window on a real X display: a large ZIP moves
// the progress bar while it is written, and closing the window in the middle of an entry
// leaves no partial file. With KAVELIN_SCREENSHOT_DIR set, the window is saved there as it
// shows the progress.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <cstdlib>

#include "app/archive_viewer.h"
#include "app/zipextract.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/archive_prompts.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

class ArchiveExtractWindowTest : public test::FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    SetPrompts(&prompts);
  }
  void TearDown() override {
    SetPrompts(nullptr);
    FormTest::TearDown();
  }
  // A ZIP of two entries of 24 MiB each, made by zip.
  void MakeBigZip() {
    std::string data(24 << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (std::size_t k = 0; k < data.size(); ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      data[k] = static_cast<char>(k % 3 == 0 ? x : 'a' + (x % 4));
    }
    big = data;
    test::WriteFile(work / "src" / "big0.bin", data);
    test::WriteFile(work / "src" / "big1.bin", data);
    ASSERT_EQ(test::RunTool({"zip", "-q", "-1", (work / "big.zip").string(), "big0.bin", "big1.bin"}, work / "src")
                  .exit_code,
              0);
    std::filesystem::remove_all(work / "src");
  }
  // Shows the archive in the panel of a new main window.
  TArchiveViewer* Open(TForm1& form) {
    auto* viewer = static_cast<TArchiveViewer*>(form.Viewer(ViewerSlot::Archive));
    EXPECT_TRUE(form.Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
    EXPECT_TRUE(WaitFor([&] { return form.List()->ItemCount() >= 1; }));
    for (int row = 0; row < form.List()->ItemCount(); ++row)
      if (QFileInfo(form.List()->ItemPath(row)).fileName() == "big.zip") form.List()->SelectItem(row);
    EXPECT_TRUE(WaitFor([&] { return !viewer->Busy() && viewer->Model()->rowCount() == 2; }));
    return viewer;
  }
  std::function<int(QDialog&)> ExtractTo(const std::filesystem::path& folder) {
    return [folder](QDialog& dialog) {
      auto& extract = static_cast<TfrmExtract&>(dialog);
      extract.SetRadioGroup1Index(TfrmExtract::AllFiles);
      extract.Edit1()->setText(QString::fromStdString(folder.string()));
      extract.BitBtn1Click();
      return dialog.result();
    };
  }

  test::RecordedPrompts prompts;
  std::string big;
};

TEST_F(ArchiveExtractWindowTest, TheProgressBarMovesAndAClosedWindowLeavesNoPartialFile) {
  KAVELIN_REQUIRE_TOOL("zip");
  MakeBigZip();
  const std::filesystem::path out = work / "out";
  std::filesystem::create_directories(out);
  {
    auto form = Start();
    form->resize(1000, 700);
    TArchiveViewer* viewer = Open(*form);
    std::vector<int> values;
    QObject::connect(viewer->ProgressBar2(), &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
    prompts.modal_answers = {ExtractTo(out)};
    viewer->ExtractButton()->trigger();
    const char* shots = std::getenv("KAVELIN_SCREENSHOT_DIR");
    bool shot = false;
    while (viewer->Busy()) {
      QTest::qWait(5);
      const int v = viewer->ProgressBar2()->value();
      if (shots && !shot && v > 20 && v < 80) {
        form->grab().save(QString::fromStdString(std::string(shots) + "/extract_progress.png"));
        shot = true;
      }
    }
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));
    EXPECT_EQ(test::ReadFile(out / "big0.bin"), big);
    EXPECT_EQ(test::ReadFile(out / "big1.bin"), big);
    if (shots) form->grab().save(QString::fromStdString(std::string(shots) + "/extract_done.png"));
  }
  // Closing the window while an entry is being written cancels it: nothing of it stays.
  const std::filesystem::path out2 = work / "out2";
  std::filesystem::create_directories(out2);
  {
    auto form = Start();
    TArchiveViewer* viewer = Open(*form);
    prompts.modal_answers = {ExtractTo(out2)};
    viewer->ExtractButton()->trigger();
    ASSERT_TRUE(WaitFor([&] { return viewer->ProgressBar2()->value() > 5 || !viewer->Busy(); }));
    ASSERT_TRUE(viewer->Busy()) << "the extraction ended before it could be interrupted";
  }
  for (const auto& e : std::filesystem::directory_iterator(out2)) {
    // An entry that was complete before the close may stay; a partial one never does.
    EXPECT_EQ(e.path().filename().string().rfind(".qrn-", 0), std::string::npos) << e.path();
    EXPECT_EQ(test::ReadFile(e.path()), big) << e.path();
  }
}

}  // namespace
}  // namespace kavelin

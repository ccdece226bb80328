#include <gtest/gtest.h>

#include <QFile>
#include <QPlainTextEdit>

#include "app/dispatch.h"
#include "app/text_viewer.h"
#include "app/unit1.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

TEST(Dispatch, ExtensionOfTheNameOnly) {
  EXPECT_EQ(LowerExtension("/a/b/PHOTO.JPG"), ".jpg");
  EXPECT_EQ(LowerExtension("/a.dir/file"), "");
  EXPECT_EQ(LowerExtension("/home/u/.htaccess"), ".htaccess");
  EXPECT_EQ(LowerExtension("/x/a.tar.gz"), ".gz");
}

TEST(Dispatch, TableChoosesTheViewer) {
  struct Case {
    const char* ext;
    ViewerSlot slot;
    int kind, code;
  } cases[] = {
      {".jpg", ViewerSlot::Image, 2, 0},    {".tif", ViewerSlot::Image, 8, 6},  {".png", ViewerSlot::Image, 9, 4},
      {".j2k", ViewerSlot::Image, 9, 11},   {".psd", ViewerSlot::Image, 10, 0}, {".mht", ViewerSlot::WebPage, 0, 0},
      {".dll", ViewerSlot::PeReport, 0, 0}, {".z", ViewerSlot::Archive, 0, 0},  {".qt", ViewerSlot::Media, 0, 0},
      {".rtf", ViewerSlot::RichText, 0, 0},
  };
  for (const auto& c : cases) {
    auto target = TargetForExtension(c.ext);
    ASSERT_TRUE(target) << c.ext;
    EXPECT_EQ(target->slot, c.slot) << c.ext;
    EXPECT_EQ(target->image.kind, c.kind) << c.ext;
    EXPECT_EQ(target->image.code, c.code) << c.ext;
  }
  EXPECT_FALSE(TargetForExtension(".txt"));
  EXPECT_FALSE(TargetForExtension(""));
}

TEST(Dispatch, BigUnknownFileShowsErrorOneSmallerShowsText) {
  test::TempDir dir;
  TForm1 form;
  const std::string big = (dir / "big.unknownext").string();
  const std::string small = (dir / "small.unknownext").string();
  test::WriteFile(big, std::string(5000000, 'a'));
  test::WriteFile(small, std::string(4999999, 'b'));

  form.GoToFile(QString::fromStdString(big));
  EXPECT_EQ(form.BlankCaption(), "ErrorCode=1:Unknown file type and file size is big!");
  EXPECT_EQ(form.StatusPanelText(1), "5000000Bytes");
  EXPECT_EQ(form.StatusPanelText(0), QString::fromStdString(big));

  form.GoToFile(QString::fromStdString(small));
  auto* text = static_cast<TextViewer*>(form.Viewer(ViewerSlot::Text));
  EXPECT_EQ(form.FrontPanel(), text->Panel());
  EXPECT_EQ(text->Editor()->toPlainText().size(), 4999999);
  EXPECT_EQ(form.StatusPanelText(1), "4999999Bytes");
}

}  // namespace
}  // namespace kavelin

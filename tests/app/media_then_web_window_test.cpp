// A sound played, then the first web page of the session, in the main window on a real X
// display: the web view's arrival must not take the window from under the video widget.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QMediaPlayer>
#include <QWebEngineView>

#include "app/media_viewer.h"
#include "app/web_viewer.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"
#include "tests/app/form_test.h"

namespace kavelin {
namespace {

// Plays a sound and loads a web page in one main window, choosing files in the list as a user
// would instead of calling the viewers. The files must exist before the tree selects their folder,
// and the list must have filled before Choose can find a row. After that the tests poll the
// player's state or the page's title, since both change some time after the selection.
class MediaThenWebTest : public test::FormTest {
 protected:
  bool Choose(TForm1& form, const std::string& name) {
    for (int row = 0; row < form.List()->ItemCount(); ++row) {
      if (QFileInfo(form.List()->ItemPath(row)).fileName().toStdString() != name) continue;
      // Clearing first leaves the wanted row as the only selected one. A name that is not listed
      // gives false, which the callers assert on.
      form.List()->ClearSelection();
      form.List()->SelectItem(row);
      return true;
    }
    return false;
  }
};

TEST_F(MediaThenWebTest, AWebPageAfterASoundKeepsTheWindowWhole) {
  KAVELIN_REQUIRE_TOOL("gst-launch-1.0");
  // 200 buffers of 1024 samples at 44,100 a second last about 4.6 seconds, so the sound is still
  // playing when the page is chosen.
  const auto made = test::RunTool({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=200", "!", "audioconvert",
                                   "!", "wavenc", "!", "filesink", "location=" + (work / "tone.wav").string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  test::WriteFile(work / "page.html", "<html><head><title>After the sound</title></head><body>text</body></html>");
  auto form = Start();
  form->resize(1000, 700);
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() >= 2; }));
  auto* media = static_cast<MediaViewer*>(form->Viewer(ViewerSlot::Media));
  auto* web = static_cast<WebViewer*>(form->Viewer(ViewerSlot::WebPage));
  ASSERT_TRUE(Choose(*form, "tone.wav"));
  // The player is tested for null on each poll, as it may not exist yet when the wait begins.
  ASSERT_TRUE(WaitFor([&] { return media->wmp() && media->wmp()->playbackState() == QMediaPlayer::PlayingState; }));
  QTest::qWait(300);
  ASSERT_TRUE(Choose(*form, "page.html"));
  // The title comes from the page itself, so matching it shows that this page loaded and not just
  // that a view exists. The first page also has to start the web engine, hence the 20 seconds.
  ASSERT_TRUE(WaitFor([&] { return web->bs() && web->bs()->title() == "After the sound"; }, 20000));
  // The window goes on: moved, resized and shown again, its panels answer.
  form->move(form->pos() + QPoint(30, 30));
  form->resize(900, 650);
  QTest::qWait(300);
  // Goes back to the media panel now that the web view exists, the reverse of the switch above.
  ASSERT_TRUE(Choose(*form, "tone.wav"));
  QTest::qWait(300);
  EXPECT_TRUE(form->isVisible());
}

}  // namespace
}  // namespace kavelin
namespace kavelin {
namespace {

// The same steps without a sound: if this fails too, the cause lies in the web page and not in the
// order of the two.
TEST_F(MediaThenWebTest, AWebPageAloneShows) {
  test::WriteFile(work / "page.html", "<html><head><title>Alone</title></head><body>text</body></html>");
  auto form = Start();
  form->resize(1000, 700);
  ASSERT_TRUE(form->Tree()->SetSelectedPathName(QString::fromStdString(work.path().string())));
  ASSERT_TRUE(WaitFor([&] { return form->List()->ItemCount() >= 1; }));
  auto* web = static_cast<WebViewer*>(form->Viewer(ViewerSlot::WebPage));
  ASSERT_TRUE(Choose(*form, "page.html"));
  ASSERT_TRUE(WaitFor([&] { return web->bs() && web->bs()->title() == "Alone"; }, 20000));
}

}  // namespace
}  // namespace kavelin

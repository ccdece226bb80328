// The media panel on GStreamer: a WAV and an Ogg made by gst-launch-1.0 play to a reported end,
// the position advancing; "Stop play" follows the play state by its meaning; a file no decoder
// plays shows error 7 once, and not when another panel is in front by then.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <cstdlib>
#include <memory>

#include "app/media_viewer.h"
#include "app/unit1.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

class MediaPanelTest : public test::GuiTest {
 protected:
  void SetUp() override {
    test::GuiTest::SetUp();
    form = std::make_unique<TForm1>();
    form->show();
    media = static_cast<MediaViewer*>(form->Viewer(ViewerSlot::Media));
    ASSERT_NE(media, nullptr);
    stop = form->findChild<QAction*>(QStringLiteral("stop"));
    ASSERT_NE(stop, nullptr);
  }
  void TearDown() override {
    form.reset();
    test::GuiTest::TearDown();
  }
  // A sound of about `seconds` made by GStreamer's own encoders.
  void Make(const std::string& name, const std::string& encoder, double seconds) {
    const std::string buffers = std::to_string(static_cast<int>(seconds * 44100 / 1024));
    std::vector<std::string> argv = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=" + buffers, "!",
                                     "audioconvert"};
    for (const QString& part : QString::fromStdString(encoder).split(' ')) argv.push_back(part.toStdString());
    argv.insert(argv.end(), {"!", "filesink", "location=" + (work / name).string()});
    const auto r = test::RunTool(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  void Open(const std::string& name) {
    form->SetCurrentPath(QString::fromStdString((work / name).string()));
    media->View({});
  }
  std::unique_ptr<TForm1> form;
  MediaViewer* media = nullptr;
  QAction* stop = nullptr;
};

TEST_F(MediaPanelTest, WavAndOggPlayToTheirEnd) {
  KAVELIN_REQUIRE_TOOL("gst-launch-1.0");
  Make("tone.wav", "! wavenc", 1.0);
  Make("tone.ogg", "! vorbisenc ! oggmux", 1.0);
  for (const char* name : {"tone.wav", "tone.ogg"}) {
    SCOPED_TRACE(name);
    const int ends = media->EndsOfMedia();
    // The WAV as the file list gives it; .ogg is no media extension of the dispatch, so it is
    // opened in the panel directly.
    if (std::string(name) == "tone.wav") {
      form->GoToFile(QString::fromStdString((work / name).string()));
    } else {
      Open(name);
    }
    EXPECT_EQ(form->FrontPanel(), media->Panel());
    EXPECT_EQ(form->ShownPanel(), 7);
    ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PlayingState; }, 20000))
        << media->StatusLine()->text().toStdString();
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return media->wmp()->position() > 100; }, 20000));
    const qint64 early = media->wmp()->position();
    ASSERT_TRUE(WaitFor([&] { return media->wmp()->position() > early + 200; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return media->EndsOfMedia() > ends; }, 20000));
    EXPECT_EQ(media->StatusLine()->text(), "Finished");
    EXPECT_FALSE(stop->isEnabled());
    QTest::qWait(300);
    EXPECT_NE(media->wmp()->playbackState(), QMediaPlayer::PlayingState);  // played once, no loop
    EXPECT_EQ(form->ShownPanel(), 7);
  }
}

// A video shows its picture (not the name that stands for sound alone).
TEST_F(MediaPanelTest, VideoShowsItsPicture) {
  KAVELIN_REQUIRE_TOOL("gst-launch-1.0");
  const auto r = test::RunTool({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=40", "!", "video/x-raw,width=160,height=120",
                                "!", "theoraenc", "!", "oggmux", "!", "filesink", "location=" + (work / "bars.ogv").string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  Open("bars.ogv");
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PlayingState; }, 20000))
      << media->StatusLine()->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->hasVideo(); }, 20000));
  EXPECT_TRUE(WaitFor([&] { return media->Panel()->findChild<QWidget*>(QStringLiteral("wmp"))->isVisible(); }, 5000));
  EXPECT_FALSE(media->Panel()->findChild<QWidget*>(QStringLiteral("MediaSound"))->isVisible());
  const int ends = media->EndsOfMedia();
  ASSERT_TRUE(WaitFor([&] { return media->EndsOfMedia() > ends; }, 20000));
}

TEST_F(MediaPanelTest, StopPlayAndPreviewOffStopThePlayer) {
  KAVELIN_REQUIRE_TOOL("gst-launch-1.0");
  Make("long.wav", "! wavenc", 5.0);
  test::WriteFile(work / "note.txt", "text");
  form->GoToFile(QString::fromStdString((work / "long.wav").string()));
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PlayingState; }, 20000));
  // Another panel in front: the sound plays on.
  form->GoToFile(QString::fromStdString((work / "note.txt").string()));
  QTest::qWait(200);
  EXPECT_EQ(media->wmp()->playbackState(), QMediaPlayer::PlayingState);
  // The main toolbar's "Stop play".
  stop->trigger();
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::StoppedState; }));
  EXPECT_FALSE(stop->isEnabled());
  // A click on the picture plays again, another pauses; preview off closes the file.
  form->GoToFile(QString::fromStdString((work / "long.wav").string()));
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PlayingState; }, 20000));
  // Sound alone shows the file's name where a picture would be; a click there plays and pauses.
  QWidget* picture = media->Panel()->findChild<QWidget*>(QStringLiteral("MediaSound"));
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(WaitFor([&] { return picture->isVisible(); }));
  EXPECT_TRUE(static_cast<QLabel*>(picture)->text().contains("long.wav"));
  EXPECT_FALSE(media->Panel()->findChild<QWidget*>(QStringLiteral("wmp"))->isVisible());
  QTest::mouseClick(picture, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PausedState; }));
  EXPECT_TRUE(stop->isEnabled());  // paused: still something to stop
  QTest::mouseClick(picture, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::PlayingState; }));
  form->EnablePreview(false);
  ASSERT_TRUE(WaitFor([&] { return media->wmp()->playbackState() == QMediaPlayer::StoppedState; }));
  EXPECT_TRUE(media->wmp()->source().isEmpty());
}

TEST_F(MediaPanelTest, WhatNoDecoderPlaysShowsErrorSevenOnce) {
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919) % 251);
  test::WriteFile(work / "noise.mp3", noise);
  form->GoToFile(QString::fromStdString((work / "noise.mp3").string()));
  ASSERT_TRUE(WaitFor([&] { return form->BlankCaption() == "ErrorCode=7:Failed to play this file.Decoder not found."; },
                      20000))
      << media->StatusLine()->text().toStdString();
  EXPECT_NE(form->FrontPanel(), media->Panel());
  EXPECT_FALSE(stop->isEnabled());
  // A broken file followed at once by a text file: its late error does not cover the text.
  test::WriteFile(work / "note.txt", "text");
  form->GoToFile(QString::fromStdString((work / "noise.mp3").string()));
  form->GoToFile(QString::fromStdString((work / "note.txt").string()));
  QTest::qWait(1500);
  EXPECT_EQ(form->ShownPanel(), 1);
  EXPECT_NE(form->FrontPanel()->objectName(), "PanelBlank");
}

}  // namespace
}  // namespace kavelin

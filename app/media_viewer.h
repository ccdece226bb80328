// The media panel: audio and video through QtMultimedia (GStreamer), with our control bar (play
// or pause, stop, a seeking tracker, time, volume and mute, a status line) under the picture. A
// file starts on open and plays once; it keeps playing behind other panels until stopped, closed
// by turning preview off, or replaced by the next media file. What no decoder plays gives error 7,
// once, and only while this panel shows that file.
#pragma once

#include <QString>
#include <QUrl>

#include "app/viewer.h"

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVBoxLayout;
class QVideoWidget;

namespace kavelin {

class MediaViewer : public ContentViewer {
 public:
  MediaViewer(ViewerHost& host, QWidget* parent);
  ~MediaViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::Media; }
  QWidget* Panel() override { return PanelWMP_; }
  void View(const ImageRequest&) override { ShowMedia(); }
  void PreviewDisabled() override;
  void StopPlay() override;

  void ShowMedia();
  // Plays or pauses (the play button and a click on the picture).
  void TogglePlay();
  // Lets the video widget go; the next sound or video makes a new one. The first web view makes
  // the window's native window anew (it is then drawn through OpenGL), and a video widget that
  // had a native window of its own would be left pointing at the old one: a crash on X11.
  void DropVideoWidget();

  QMediaPlayer* wmp() const { return wmp_; }  // null before the first media file
  QLabel* StatusLine() const { return status_; }
  QSlider* Tracker() const { return tracker_; }
  int EndsOfMedia() const { return ends_; }

 private:
  void OpenMedia();
  void CreatePlayer();
  QVideoWidget* Video();  // made when missing
  void wmpEndOfStream();
  void wmpPlayStateChange();
  void MediaError(const QString& why);
  void UpdateTime();
  // The picture for video, the file's name for sound alone.
  void ShowPicture(bool video);

  ViewerHost& host_;
  QWidget* PanelWMP_;
  QVideoWidget* video_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QLabel* sound_;
  QToolButton* play_;
  QToolButton* stop_;
  QSlider* tracker_;
  QLabel* time_;
  QSlider* volume_;
  QToolButton* mute_;
  QLabel* status_;
  QMediaPlayer* wmp_ = nullptr;
  QAudioOutput* audio_ = nullptr;
  int PlayerKind_ = 0;
  QUrl source_;              // the file opened last
  bool error_shown_ = false;  // error 7 was shown for source_
  int ends_ = 0;              // ends of media reported
  qint64 last_position_ = 0;  // where playing was before the end
};

}  // namespace kavelin

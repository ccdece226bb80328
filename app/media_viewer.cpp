/*
 * Plays sound and video in one panel through a player that is made when the first media file opens
 * and reused for later ones. The buttons and clicks only give the player orders; its signals then
 * bring the play icon, status line, tracker and time up to date and tell the host whether stopping
 * is possible. The video widget can go before the player does: DropVideoWidget deletes it, and
 * Video makes another and connects it again. Errors thrown while opening go through ShowMedia,
 * those the player signals later through MediaError.
 */
#include "app/media_viewer.h"

#include <cstdlib>

#include <QAudioOutput>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <algorithm>
#include <climits>

namespace kavelin {
namespace {

// Before the application object exists (static initialisation of the program): the player plays
// through GStreamer (Debian's codecs) unless told otherwise.
const bool kBackendChosen = [] {
  ::setenv("QT_MEDIA_BACKEND", "gstreamer", 0);
  // The value itself only lets the initialiser run; the final 0 passed to setenv keeps a backend
  // already chosen in the environment.
  return true;
}();

// Drops the part below a second and shows hours only when there are some: 65000 ms gives "01:05",
// 3725000 ms gives "1:02:05".
QString TimeText(qint64 ms) {
  const qint64 s = ms / 1000;
  return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'))
                   : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

// A click on the picture plays or pauses.
class ClickFilter : public QObject {
 public:
  // The watched widget is passed as parent, so the filter is deleted along with it.
  ClickFilter(MediaViewer& viewer, QObject* parent) : QObject(parent), viewer_(viewer) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      viewer_.TogglePlay();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  MediaViewer& viewer_;
};

}  // namespace

MediaViewer::MediaViewer(ViewerHost& host, QWidget* parent) : host_(host), PanelWMP_(new QWidget(parent)) {
  PanelWMP_->setObjectName(QStringLiteral("PanelWMP"));
  // layout_ must be set before Video() is called below, because Video() inserts the widget into
  // it.
  auto* layout = layout_ = new QVBoxLayout(PanelWMP_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  Video();
  // Sound alone: the file's name where a picture would be.
  sound_ = new QLabel(PanelWMP_);
  sound_->setObjectName(QStringLiteral("MediaSound"));
  sound_->setAlignment(Qt::AlignCenter);
  sound_->setWordWrap(true);
  sound_->installEventFilter(new ClickFilter(*this, sound_));
  sound_->hide();
  layout->addWidget(sound_, 1);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 0, 4, 0);
  const auto button = [this](QStyle::StandardPixmap icon, const QString& tip) {
    auto* b = new QToolButton(PanelWMP_);
    b->setIcon(PanelWMP_->style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    return b;
  };
  play_ = button(QStyle::SP_MediaPlay, QStringLiteral("Play"));
  stop_ = button(QStyle::SP_MediaStop, QStringLiteral("Stop"));
  tracker_ = new QSlider(Qt::Horizontal, PanelWMP_);
  tracker_->setToolTip(QStringLiteral("Position"));
  time_ = new QLabel(QStringLiteral("00:00 / 00:00"), PanelWMP_);
  mute_ = button(QStyle::SP_MediaVolume, QStringLiteral("Mute"));
  mute_->setCheckable(true);
  volume_ = new QSlider(Qt::Horizontal, PanelWMP_);
  volume_->setRange(0, 100);
  volume_->setValue(100);
  volume_->setFixedWidth(90);
  volume_->setToolTip(QStringLiteral("Volume"));
  bar->addWidget(play_);
  bar->addWidget(stop_);
  bar->addWidget(tracker_, 1);
  bar->addWidget(time_);
  bar->addWidget(mute_);
  bar->addWidget(volume_);
  layout->addLayout(bar);
  status_ = new QLabel(PanelWMP_);
  status_->setObjectName(QStringLiteral("MediaStatus"));
  status_->setContentsMargins(6, 0, 6, 2);
  layout->addWidget(status_);

  QObject::connect(play_, &QToolButton::clicked, PanelWMP_, [this] { TogglePlay(); });
  QObject::connect(stop_, &QToolButton::clicked, PanelWMP_, [this] { StopPlay(); });
  // sliderMoved comes only from the user's dragging, so the setValue calls that follow playback do
  // not seek.
  QObject::connect(tracker_, &QSlider::sliderMoved, PanelWMP_, [this](int value) {
    if (wmp_) wmp_->setPosition(value);
  });
  // Before the first file there is no audio output; CreatePlayer picks up the slider and the mute
  // button as they then stand.
  QObject::connect(volume_, &QSlider::valueChanged, PanelWMP_, [this](int value) {
    if (audio_) audio_->setVolume(value / 100.0f);
  });
  QObject::connect(mute_, &QToolButton::toggled, PanelWMP_, [this](bool on) {
    if (audio_) audio_->setMuted(on);
    mute_->setIcon(PanelWMP_->style()->standardIcon(on ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
  });
}

MediaViewer::~MediaViewer() {
  if (wmp_) {
    // Disconnected first, because stop() signals a state change whose handler would call into the
    // host and this viewer during destruction. The player is a child of the panel, so the panel
    // must still exist here.
    QObject::disconnect(wmp_, nullptr, PanelWMP_, nullptr);
    wmp_->stop();
  }
}

void MediaViewer::CreatePlayer() {
  wmp_ = new QMediaPlayer(PanelWMP_);
  audio_ = new QAudioOutput(PanelWMP_);
  wmp_->setAudioOutput(audio_);
  wmp_->setVideoOutput(Video());
  wmp_->setLoops(1);
  audio_->setVolume(volume_->value() / 100.0f);
  audio_->setMuted(mute_->isChecked());
  QObject::connect(wmp_, &QMediaPlayer::playbackStateChanged, PanelWMP_, [this] { wmpPlayStateChange(); });
  QObject::connect(wmp_, &QMediaPlayer::hasVideoChanged, PanelWMP_, [this](bool video) { ShowPicture(video); });
  QObject::connect(wmp_, &QMediaPlayer::mediaStatusChanged, PanelWMP_, [this](QMediaPlayer::MediaStatus status) {
    switch (status) {
      case QMediaPlayer::LoadingMedia: status_->setText(QStringLiteral("Opening...")); break;
      case QMediaPlayer::LoadedMedia:
      // By now the player knows whether there is a picture, so the guess made in OpenMedia is
      // corrected.
      case QMediaPlayer::BufferedMedia: ShowPicture(wmp_->hasVideo()); break;
      case QMediaPlayer::BufferingMedia:
      case QMediaPlayer::StalledMedia: status_->setText(QStringLiteral("Buffering...")); break;
      case QMediaPlayer::EndOfMedia: wmpEndOfStream(); break;
      case QMediaPlayer::InvalidMedia: MediaError(wmp_->errorString()); break;
      default: break;
    }
  });
  QObject::connect(wmp_, &QMediaPlayer::errorOccurred, PanelWMP_,
                   [this](QMediaPlayer::Error, const QString& text) { MediaError(text); });
  QObject::connect(wmp_, &QMediaPlayer::durationChanged, PanelWMP_, [this](qint64 ms) {
    // QSlider takes int and the player gives 64-bit milliseconds, so the range stops at INT_MAX,
    // about 24.8 days.
    tracker_->setRange(0, static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    UpdateTime();
  });
  QObject::connect(wmp_, &QMediaPlayer::positionChanged, PanelWMP_, [this](qint64 ms) {
    // The jump back to the start at the end of the media is ignored, which leaves the tracker
    // where playing ended.
    if (wmp_->mediaStatus() == QMediaPlayer::EndOfMedia) return;
    // Without a known length the tracker grows with the position.
    if (wmp_->duration() <= 0 && ms > tracker_->maximum()) tracker_->setMaximum(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    // While the user holds the handle, playback must not pull it away.
    if (!tracker_->isSliderDown()) tracker_->setValue(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
    UpdateTime();
  });
}

void MediaViewer::UpdateTime() {
  if (!wmp_) return;
  // At the end the player goes back to the start; the time shown stays where playing ended.
  const qint64 position = wmp_->mediaStatus() == QMediaPlayer::EndOfMedia ? last_position_ : wmp_->position();
  if (wmp_->mediaStatus() != QMediaPlayer::EndOfMedia) last_position_ = position;
  // Some streams never tell their length: then the time alone.
  time_->setText(wmp_->duration() > 0 ? TimeText(position) + QStringLiteral(" / ") + TimeText(wmp_->duration())
                                      : TimeText(position));
}

void MediaViewer::ShowMedia() {
  try {
    OpenMedia();
  } catch (...) {
    // Catches only what is thrown during opening; a missing decoder is signalled later and arrives
    // in MediaError.
    host_.ShowErrorCode(7);
  }
}

void MediaViewer::OpenMedia() {
  if (PlayerKind_ != 3) host_.EnableStopPlay(false);
  if (!wmp_) CreatePlayer();
  host_.BringToFront(PanelWMP_);
  const QString path = host_.CurrentPath();
  source_ = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  // Cleared, like source_ above, before the new source is set, so that errors of this file are
  // judged afresh.
  error_shown_ = false;
  status_->clear();
  wmp_->stop();
  last_position_ = 0;
  tracker_->setRange(0, 0);
  sound_->setText(QStringLiteral("\u266A\n") + QFileInfo(path).fileName());
  // Assumes video until the player knows better. This also makes the video widget anew if it was
  // dropped, before loading starts.
  ShowPicture(true);
  wmp_->setSource(source_);
  wmp_->play();
  host_.ShowFileStatus(path);
  host_.EnableStopPlay(true);
  PlayerKind_ = 3;
  host_.SetShownPanel(7);
}

void MediaViewer::DropVideoWidget() {
  if (!video_) return;
  // The player must let go of the widget before it is deleted, or it would keep drawing to a dead
  // one.
  if (wmp_) wmp_->setVideoOutput(nullptr);
  delete video_;
  video_ = nullptr;
}

QVideoWidget* MediaViewer::Video() {
  if (!video_) {
    video_ = new QVideoWidget(PanelWMP_);
    video_->setObjectName(QStringLiteral("wmp"));
    video_->installEventFilter(new ClickFilter(*this, video_));
    // Index 0 puts a widget made later back above the sound label and the control bar.
    layout_->insertWidget(0, video_, 1);
    if (wmp_) wmp_->setVideoOutput(video_);
  }
  return video_;
}

void MediaViewer::ShowPicture(bool video) {
  Video()->setVisible(video);
  sound_->setVisible(!video);
}

void MediaViewer::TogglePlay() {
  // There is nothing to play before the first file, nor after PreviewDisabled has emptied the
  // source.
  if (!wmp_ || wmp_->source().isEmpty()) return;
  if (wmp_->playbackState() == QMediaPlayer::PlayingState) {
    wmp_->pause();
  } else {
    wmp_->play();
  }
}

void MediaViewer::StopPlay() {
  // PlayerKind_ becomes 3 at the end of the first successful OpenMedia and keeps that value, so
  // until then this does nothing.
  if (PlayerKind_ == 3 && wmp_) wmp_->stop();
}

void MediaViewer::PreviewDisabled() {
  if (!wmp_) return;
  wmp_->stop();
  // An empty source drops the file, and since it no longer equals source_, a late error of that
  // file raises no error 7.
  wmp_->setSource(QUrl());
  status_->clear();
  host_.EnableStopPlay(false);
}

void MediaViewer::wmpEndOfStream() {
  ++ends_;
  status_->setText(QStringLiteral("Finished"));
  // Called while the status is EndOfMedia, so the time shown comes from last_position_ and not
  // from the rewound player.
  UpdateTime();
  host_.EnableStopPlay(false);
}

// By meaning, not by number (Qt numbers the states otherwise than the player this replaces).
void MediaViewer::wmpPlayStateChange() {
  switch (wmp_->playbackState()) {
    case QMediaPlayer::StoppedState:
      host_.EnableStopPlay(false);
      play_->setIcon(PanelWMP_->style()->standardIcon(QStyle::SP_MediaPlay));
      // The player also stops at the end of the media and after an error; without this test
      // "Stopped" would replace "Finished" or the reason for the failure.
      if (wmp_->mediaStatus() != QMediaPlayer::EndOfMedia && wmp_->error() == QMediaPlayer::NoError) {
        status_->setText(QStringLiteral("Stopped"));
      }
      break;
    case QMediaPlayer::PlayingState:
      ShowPicture(wmp_->hasVideo());
      host_.EnableStopPlay(true);
      play_->setIcon(PanelWMP_->style()->standardIcon(QStyle::SP_MediaPause));
      status_->setText(QStringLiteral("Playing"));
      break;
    case QMediaPlayer::PausedState:
      play_->setIcon(PanelWMP_->style()->standardIcon(QStyle::SP_MediaPlay));
      status_->setText(QStringLiteral("Paused"));
      break;
  }
}

// Errors come late (the decoder is found or not while the file opens) and often twice (error
// and invalid media): error 7 shows once, for the file opened last, and only while this panel
// shows it.
void MediaViewer::MediaError(const QString& why) {
  status_->setText(why.isEmpty() ? QStringLiteral("Failed to play this file.") : why);
  // The status line has the reason in any case. The host is told only of the first error, for the
  // file still loaded, while panel 7 is in front.
  if (error_shown_ || wmp_->source() != source_ || host_.ShownPanel() != 7) return;
  // Set before the host is called, so a second signal arriving during that call finds the error
  // already reported.
  error_shown_ = true;
  host_.EnableStopPlay(false);
  host_.ShowErrorCode(7);
}

}  // namespace kavelin

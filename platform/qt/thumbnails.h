// Thumbnails of pictures for the file list, made in the background from the picture itself.
#pragma once

#include <QCache>
#include <QDateTime>
#include <QFileSystemModel>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace kavelin {

// Decodes a picture file into an image that fits a square of `edge` pixels. Only regular files
// of at most kMaxThumbnailSource bytes are read (a FIFO would block the worker, a huge file would
// hold a thread for long); a null image when the file is not a picture Qt can read.
QImage MakeThumbnailImage(const QString& path, int edge);
inline constexpr qint64 kMaxThumbnailSource = 64ll << 20;

// The program's own picture code for the thumbnails of the formats it shows itself. `handles`
// says whether a path is one of them; `decode` runs on a worker thread and gives the picture at
// full size, or at a size that fits a square of `edge` pixels where drawing it costs less so (a
// metafile); null when it cannot be read. Set once at start-up, before any list shows.
struct ThumbnailDecoder {
  std::function<bool(const QString& path)> handles;
  std::function<QImage(const QString& path, int edge)> decode;
};
void SetThumbnailDecoder(ThumbnailDecoder decoder);

// The list's model: a QFileSystemModel that, while thumbnails are on, shows a picture's
// thumbnail as its icon. A thumbnail not made yet shows the file's icon and is queued; when a
// worker finishes it, the item's icon changes.
class ShellFileModel : public QFileSystemModel {
  Q_OBJECT

 public:
  explicit ShellFileModel(QObject* parent = nullptr);
  ~ShellFileModel() override;

  void SetThumbnails(bool on, int edge);
  bool Thumbnails() const { return thumbnails_; }
  // Drops queued work (the folder changed); thumbnails made stay cached.
  void CancelPendingThumbnails();
  // True while a thumbnail is queued or being made (tests wait on it).
  bool ThumbnailsPending() const { return !pending_.isEmpty(); }

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // A rename (an edit of the name in place) that cannot be done says why through RenameRefused.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // A listed file changed on disk: its row is shown anew (size, date, thumbnail).
  void EntryChanged(const QString& path);

 signals:
  void RenameRefused(const QString& path, const QString& new_name, const QString& why);

 private:
  struct Key {
    QString path;
    QDateTime modified;
    int edge;
  };

  void Request(const Key& key) const;
  void Finished(const QString& path, qint64 generation, int edge, QDateTime modified, QImage image);
  QPixmap Framed(const QImage& image) const;

  bool thumbnails_ = false;
  int edge_ = 96;
  qint64 generation_ = 0;
  std::unique_ptr<QThreadPool> pool_;
  mutable QCache<QString, QPixmap> cache_;  // key: path + '\n' + modified + edge
  mutable QSet<QString> pending_;
  QSet<QString> failed_;
};

}  // namespace kavelin

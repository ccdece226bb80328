/*
 * Serves picture thumbnails as the icons of a file list without decoding in the caller. data()
 * answers from the cache; on a miss it gives the ordinary icon and queues a request. A pool worker
 * decodes the file and posts the image back through the application object, where the finished
 * tile is framed, cached and announced with dataChanged, so the view asks again and hits the
 * cache. Workers carry copies of path, date and edge and leave the model's sets alone. A
 * generation number tells current results from those of cancelled work.
 */
#include "platform/qt/thumbnails.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRunnable>

#include "platform/text_file.h"

namespace kavelin {
namespace {

// The modification time is part of the key, so a rewritten file misses both its old tile and its
// old failure. The edge is too, so sizes do not mix.
QString CacheKey(const QString& path, const QDateTime& modified, int edge) {
  return path + '\n' + QString::number(modified.toMSecsSinceEpoch()) + '\n' + QString::number(edge);
}

ThumbnailDecoder& Decoder() {
  static ThumbnailDecoder decoder;
  return decoder;
}

bool LooksLikePicture(const QString& path) {
  if (Decoder().handles && Decoder().handles(path)) return true;
  static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
  const qsizetype dot = path.lastIndexOf('.');
  // The last dot may belong to a folder: in "/a.png/readme" it is at 2, before the slash at 6, so
  // the file has no extension.
  if (dot < 0 || dot < path.lastIndexOf('/')) return false;
  return formats.contains(path.mid(dot + 1).toLower().toLatin1());
}

}  // namespace

void SetThumbnailDecoder(ThumbnailDecoder decoder) { Decoder() = std::move(decoder); }

QImage MakeThumbnailImage(const QString& path, int edge) {
  if (Decoder().handles && Decoder().handles(path)) {
    if (!IsRegularFile(path.toStdString())) return {};
    QImage image = Decoder().decode(path, edge);
    // The decoder may return the full size. Pictures are only ever shrunk, so a small one keeps
    // its size.
    if (image.width() > edge || image.height() > edge) {
      image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
  }
  auto bytes = ReadWholeFile(path.toStdString(), static_cast<std::uint64_t>(kMaxThumbnailSource));
  if (!bytes) return {};
  QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Applies the orientation stored in the picture, such as a camera's rotation.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > edge || size.height() > edge)) {
    // Scaling while reading spares a full-size image where the format supports it. A 10000x20
    // picture at edge 96 would come out 96x0 in whole pixels; expandedTo makes it 96x1.
    reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Still needed when the reader could not tell the size before decoding.
  if (image.width() > edge || image.height() > edge) {
    image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

ShellFileModel::ShellFileModel(QObject* parent) : QFileSystemModel(parent), pool_(std::make_unique<QThreadPool>()) {
  // Two workers: thumbnails come fast enough, and the machine keeps cores for the user.
  pool_->setMaxThreadCount(2);
  // Each tile is inserted at the default cost of 1, so the limit counts tiles, not bytes.
  cache_.setMaxCost(600);  // tiles, about 40 kB each
}

bool ShellFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return QFileSystemModel::setData(index, value, role);
  const QString path = filePath(index);
  const QString new_name = value.toString();
  if (new_name == index.data().toString()) return QFileSystemModel::setData(index, value, role);
  const QFileInfo target(QDir(QFileInfo(path).absolutePath()).filePath(new_name));
  QString why;
  if (new_name.isEmpty() || new_name.contains('/') || new_name == QLatin1String(".") || new_name == QLatin1String("..")) {
    why = QStringLiteral("A name cannot be empty, \".\" or \"..\", or hold a \"/\".");
  } else if (target.exists() || target.isSymLink()) {
    why = (target.isDir() && !target.isSymLink() ? QStringLiteral("A folder named \"%1\" is already there.")
                                                   : QStringLiteral("A file named \"%1\" is already there."))
              .arg(new_name);
  } else if (QFileSystemModel::setData(index, value, role)) {
    return true;
  } else {
    why = QStringLiteral("The file system refused the new name.");
  }
  emit RenameRefused(path, new_name, why);
  return false;
}

ShellFileModel::~ShellFileModel() {
  // Queued work is dropped, running work is waited for. Results already posted find their QPointer
  // null and do nothing.
  pool_->clear();
  pool_->waitForDone();
}

void ShellFileModel::SetThumbnails(bool on, int edge) {
  if (on == thumbnails_ && edge == edge_) return;
  thumbnails_ = on;
  edge_ = edge;
  // Must come before dataChanged: views answer that signal by asking for icons, and requests
  // queued then would be cancelled here.
  CancelPendingThumbnails();
  const QModelIndex root = index(rootPath());
  const int rows = rowCount(root);
  if (rows > 0) emit dataChanged(index(0, 0, root), index(rows - 1, 0, root), {Qt::DecorationRole});
}

void ShellFileModel::CancelPendingThumbnails() {
  // A running worker cannot be stopped, but its result now carries an old generation and Finished
  // ignores it.
  ++generation_;
  pool_->clear();
  pending_.clear();
}

QVariant ShellFileModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
    // The model keeps what it read when the entry appeared; a file written since shows its size
    // and date as they are now. A FIFO, socket, device or dangling link has no size to show.
    QFileInfo info = fileInfo(index);
    // Drops the cached attributes so that size and date are read from disk again.
    info.refresh();
    if (info.isDir()) return QFileSystemModel::data(index, role);
    if (index.column() == 1) return info.isFile() ? QLocale::system().formattedDataSize(info.size()) : QString();
    return QLocale::system().toString(info.lastModified(), QLocale::ShortFormat);
  }
  if (role != Qt::DecorationRole || !thumbnails_ || index.column() != 0) return QFileSystemModel::data(index, role);
  const QFileInfo info = fileInfo(index);
  const QString path = info.absoluteFilePath();
  if (!info.isFile() || !LooksLikePicture(path) || info.size() > kMaxThumbnailSource) {
    return QFileSystemModel::data(index, role);
  }
  const QString key = CacheKey(path, info.lastModified(), edge_);
  if (QPixmap* pixmap = cache_.object(key)) return *pixmap;
  // A file that failed is not tried again until its date or the edge changes; otherwise each
  // repaint would queue it anew.
  if (!failed_.contains(key)) Request({path, info.lastModified(), edge_});
  return QFileSystemModel::data(index, role);
}

void ShellFileModel::EntryChanged(const QString& path) {
  const QModelIndex item = index(path);
  if (item.isValid()) emit dataChanged(item, item.siblingAtColumn(columnCount(item.parent()) - 1));
}

void ShellFileModel::Request(const Key& key) const {
  const QString cache_key = CacheKey(key.path, key.modified, key.edge);
  if (pending_.contains(cache_key)) return;
  // Marked before the work starts, so repeated data() calls for the same tile queue it once.
  pending_.insert(cache_key);
  QPointer<ShellFileModel> self(const_cast<ShellFileModel*>(this));
  const qint64 generation = generation_;
  pool_->start([self, key, generation] {
    QImage image = MakeThumbnailImage(key.path, key.edge);
    // Posted to qApp because the model may be gone by now. The worker only carries `self`; it is
    // tested and used in the application's thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, key, generation, image = std::move(image)]() mutable {
          if (self) self->Finished(key.path, generation, key.edge, key.modified, std::move(image));
        },
        Qt::QueuedConnection);
  });
}

// At edge 96 the tile is 100x100 and a 96x72 picture lands at (2, 14), leaving room for the frame.
QPixmap ShellFileModel::Framed(const QImage& image) const {
  // A square tile in the button-face colour with a thin frame, the picture centred on it.
  QPixmap tile(edge_ + 4, edge_ + 4);
  const QPalette palette = QApplication::palette();
  tile.fill(palette.color(QPalette::Button));
  QPainter painter(&tile);
  painter.setPen(palette.color(QPalette::Mid));
  // A one-pixel pen draws the right and bottom sides one pixel beyond the rectangle, so it is
  // shrunk to stay inside the tile.
  painter.drawRect(tile.rect().adjusted(0, 0, -1, -1));
  painter.drawImage(QPoint((tile.width() - image.width()) / 2, (tile.height() - image.height()) / 2), image);
  return tile;
}

void ShellFileModel::Finished(const QString& path, qint64 generation, int edge, QDateTime modified, QImage image) {
  const QString key = CacheKey(path, modified, edge);
  // Checked before pending_ is touched: after a cancel the same key may have been queued again,
  // and an old result must not remove that entry.
  if (generation != generation_) return;
  pending_.remove(key);
  if (image.isNull()) {
    failed_.insert(key);
    return;
  }
  if (edge != edge_) return;
  // The cache owns the pixmap and may delete it on a later insert, which is why data() returns a
  // copy.
  cache_.insert(key, new QPixmap(Framed(image)));
  const QModelIndex item = index(path);
  if (item.isValid()) emit dataChanged(item, item, {Qt::DecorationRole});
}

}  // namespace kavelin

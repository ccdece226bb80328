#include "platform/qt/file_clipboard.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/qt/file_work.h"

namespace kavelin {
namespace {

namespace fs = std::filesystem;

constexpr char kGnomeCopiedFiles[] = "x-special/gnome-copied-files";
constexpr char kKdeCutSelection[] = "application/x-kde-cutselection";

bool IsCut(const QMimeData* data) {
  if (data->hasFormat(kGnomeCopiedFiles)) return data->data(kGnomeCopiedFiles).startsWith("cut");
  return data->data(kKdeCutSelection) == "1";
}

bool IsSameOrBelow(const QString& path, const QString& folder) {
  const QString a = QFileInfo(path).canonicalFilePath();
  const QString b = QFileInfo(folder).canonicalFilePath();
  return !a.isEmpty() && (a == b || b.startsWith(a + '/'));
}

// Copies one entry; links are recreated, folders copied with their contents. A cancelled work
// stops at the next file (operation_canceled).
bool CopyEntry(const fs::path& from, const fs::path& to, std::error_code& ec, const FileWorkControl* control) {
  if (control && control->Cancelled()) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return false;
  }
  const fs::file_status status = fs::symlink_status(from, ec);
  if (ec) return false;
  if (fs::is_symlink(status)) {
    fs::copy_symlink(from, to, ec);
    return !ec;
  }
  if (fs::is_directory(status)) {
    if (!fs::create_directory(to, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::file_exists);
      return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
      if (!CopyEntry(entry.path(), to / entry.path().filename(), ec, control)) return false;
    }
    return !ec;
  }
  if (!fs::is_regular_file(status)) {
    ec = std::make_error_code(std::errc::not_supported);  // FIFOs, devices, sockets
    return false;
  }
  return fs::copy_file(from, to, fs::copy_options::none, ec);
}

// Removes what a failed copy left at `to`, unless the failure was that `to` already existed
// (then it is not ours).
void RemovePartialCopy(const fs::path& to, const std::error_code& ec) {
  if (ec == std::errc::file_exists) return;
  std::error_code ignored;
  fs::remove_all(to, ignored);
}

bool MoveEntry(const fs::path& from, const fs::path& to, std::error_code& ec, const FileWorkControl* control) {
  // RENAME_NOREPLACE: a name that appeared since it was chosen is not replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  ec = std::error_code(errno, std::generic_category());
  if (ec == std::errc::invalid_argument && !fs::exists(fs::symlink_status(to))) {
    // The file system cannot refuse to replace; the name was free a moment ago.
    ec.clear();
    fs::rename(from, to, ec);
    if (!ec) return true;
  }
  if (ec != std::errc::cross_device_link) return false;
  // Another file system: copy, and remove the original only when the copy is whole.
  ec.clear();
  if (!CopyEntry(from, to, ec, control)) {
    RemovePartialCopy(to, ec);
    return false;
  }
  fs::remove_all(from, ec);
  return !ec;
}

}  // namespace

void PutFilesOnClipboard(const QStringList& paths, bool cut) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QByteArray gnome = cut ? "cut" : "copy";
  QStringList text;
  for (const QString& path : paths) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    urls << url;
    gnome += '\n' + url.toEncoded();
    text << path;
  }
  data->setUrls(urls);
  data->setData(kGnomeCopiedFiles, gnome);
  data->setData(kKdeCutSelection, cut ? "1" : "0");
  data->setText(text.join('\n'));
  QGuiApplication::clipboard()->setMimeData(data);
}

QString UniqueNameIn(const QString& folder, const QString& name) {
  const QDir dir(folder);
  if (!QFileInfo::exists(dir.filePath(name)) && !QFileInfo(dir.filePath(name)).isSymLink()) return name;
  const QFileInfo info(name);
  // "archive.tar.gz" becomes "archive (2).tar.gz"; a leading dot is part of the base name.
  qsizetype dot = name.indexOf('.', 1);
  const QString base = dot < 0 ? name : name.left(dot);
  const QString ext = dot < 0 ? QString() : name.mid(dot);
  for (int n = 2;; ++n) {
    const QString candidate = base + QStringLiteral(" (") + QString::number(n) + ')' + ext;
    const QString full = dir.filePath(candidate);
    if (!QFileInfo::exists(full) && !QFileInfo(full).isSymLink()) return candidate;
  }
}

PasteResult TransferFiles(const QStringList& sources, const QString& folder, bool cut, FileWorkControl* control) {
  PasteResult result;
  const QString target_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  for (int i = 0; i < sources.size(); ++i) {
    if (control && !control->Step(i)) {
      result.cancelled = true;
      break;
    }
    const QString source = QDir::cleanPath(sources[i]);
    const QFileInfo info(source);
    if (!info.exists() && !info.isSymLink()) {
      result.errors << source + QStringLiteral(": no longer exists");
      continue;
    }
    if (cut && info.absolutePath() == target_folder) continue;  // already there
    if (info.isDir() && !info.isSymLink() && IsSameOrBelow(source, target_folder)) {
      result.errors << source + QStringLiteral(": a folder cannot go into itself");
      continue;
    }
    const QString name = UniqueNameIn(target_folder, info.fileName());
    const fs::path to = fs::path(QDir(target_folder).filePath(name).toStdString());
    std::error_code ec;
    const bool ok = cut ? MoveEntry(source.toStdString(), to, ec, control) : CopyEntry(source.toStdString(), to, ec, control);
    if (ok) {
      ++result.done;
    } else {
      if (!cut) RemovePartialCopy(to, ec);  // no half-copied folder or file stays behind
      if (ec == std::errc::operation_canceled) {
        result.cancelled = true;  // what was cut short is gone, the source as it was
        break;
      }
      result.errors << source + QStringLiteral(": ") + QString::fromStdString(ec.message());
    }
  }
  return result;
}

bool ClipboardFiles(QStringList* sources, bool* cut) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  sources->clear();
  *cut = false;
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) *sources << url.toLocalFile();
  }
  *cut = IsCut(data);
  return !sources->isEmpty();
}

PasteResult PasteFiles(const QMimeData* data, const QString& folder) {
  if (!data || !data->hasUrls()) return {};
  QStringList sources;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) sources << url.toLocalFile();
  }
  return TransferFiles(sources, folder, IsCut(data));
}

bool CopyEntryTo(const QString& from, const QString& to, QString* error) {
  std::error_code ec;
  const fs::path target = to.toStdString();
  if (CopyEntry(from.toStdString(), target, ec, nullptr)) return true;
  RemovePartialCopy(target, ec);
  if (error) *error = QString::fromStdString(ec.message());
  return false;
}

bool MoveEntryTo(const QString& from, const QString& to, QString* error) {
  std::error_code ec;
  if (MoveEntry(from.toStdString(), to.toStdString(), ec, nullptr)) return true;
  if (error) *error = QString::fromStdString(ec.message());
  return false;
}

PasteResult PasteClipboard(const QString& folder) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard->mimeData();
  const bool cut = data && IsCut(data);
  PasteResult result = PasteFiles(data, folder);
  if (cut && result.errors.isEmpty() && !result.cancelled && result.done > 0) clipboard->clear();
  return result;
}

}  // namespace kavelin

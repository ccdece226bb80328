/*
 * Asks the stock provider for the themed icon first and falls back to the style's standard icon
 * when that one comes back empty.
 */
#include "platform/qt/shell_icons.h"

#include <QApplication>
#include <QStyle>

namespace kavelin {

namespace {

QIcon Fallback(bool folder, bool drive) {
  QStyle* style = QApplication::style();
  // The drive is tested first, since "/" is both a folder and a root and shows as a drive.
  if (drive) return style->standardIcon(QStyle::SP_DriveHDIcon);
  return style->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

}  // namespace

QIcon ShellIconProvider::icon(IconType type) const {
  QIcon themed = QFileIconProvider::icon(type);
  // An icon can be non-null and still hold no sizes to draw.
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
  return Fallback(type == Folder, type == Drive || type == Computer);
}

QIcon ShellIconProvider::icon(const QFileInfo& info) const {
  QIcon themed = QFileIconProvider::icon(info);
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
  return Fallback(info.isDir(), info.isRoot());
}

ShellIconProvider* SharedIconProvider() {
  static ShellIconProvider* provider = new ShellIconProvider;  // lives as long as the models
  return provider;
}

}  // namespace kavelin

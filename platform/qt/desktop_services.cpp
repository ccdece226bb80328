#include "platform/qt/desktop_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace kavelin {
namespace {
DesktopServices* g_installed = nullptr;
}  // namespace

DesktopServices& DesktopServices::Instance() {
  static SystemDesktopServices system;
  return g_installed ? *g_installed : system;
}

void DesktopServices::SetInstance(DesktopServices* services) { g_installed = services; }

bool SystemDesktopServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool SystemDesktopServices::MoveToTrash(const QString& path, QString* error) {
  // Qt makes the trash inside the data folder but not the data folder itself; without a trash
  // it moves the file into "files" and "info" folders of the working folder. A fresh account
  // may have no data folder yet: make it, and refuse when that fails.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty() || !QDir().mkpath(data)) {
    if (error) *error = QStringLiteral("Cannot create the folder %1 for the trash").arg(data);
    return false;
  }
  QFile file(path);
  if (file.moveToTrash()) return true;
  if (error) *error = file.errorString();
  return false;
}

}  // namespace kavelin

#include "platform/qt/desktop_services.h"

#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>
#include <string>

#include "platform/trash.h"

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
  // Our own trash rather than QFile::moveToTrash: that one tries the home trash for an entry on
  // another disk and fails with the system's words for a rename across disks, and gives no reason
  // for most of its other refusals.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) {
    if (error) *error = QStringLiteral("cannot be moved: there is no data folder for the trash");
    return false;
  }
  std::string reason;
  if (MoveEntryToTrash(QFile::encodeName(path).toStdString(), QFile::encodeName(data).toStdString(), &reason)) {
    return true;
  }
  if (error) *error = QString::fromStdString(reason);
  return false;
}

}  // namespace kavelin

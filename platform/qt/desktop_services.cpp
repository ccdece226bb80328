#include "platform/qt/desktop_services.h"

#include <QDesktopServices>
#include <QFile>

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
  QFile file(path);
  if (file.moveToTrash()) return true;
  if (error) *error = file.errorString();
  return false;
}

}  // namespace kavelin

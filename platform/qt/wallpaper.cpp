#include "platform/qt/desktop_services.h"

namespace kavelin {

bool SystemDesktopServices::SetWallpaper(const QString& bitmap, WallpaperStyle style, QString* error) {
  (void)bitmap;
  (void)style;
  if (error) *error = QStringLiteral("Setting the wallpaper is not available.");
  return false;
}

}  // namespace kavelin

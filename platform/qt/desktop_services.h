// What the program asks of the desktop: open a file or URL with the default application, move a
// file to the trash, set the wallpaper. Tests install a fake through SetInstance.
#pragma once

#include <QString>
#include <QUrl>

namespace kavelin {

enum class WallpaperStyle { Centered, Tiled, Stretched };

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Moves to the freedesktop trash; false with `error` filled when it could not: a phrase that
  // follows the entry's name ("is on another disk that has no trash"). May be called from a
  // thread other than the GUI thread.
  virtual bool MoveToTrash(const QString& path, QString* error) = 0;
  // Tells the desktop to show `bitmap` as its background; false with `error` saying why (for
  // instance that no known desktop answered).
  virtual bool SetWallpaper(const QString& bitmap, WallpaperStyle style, QString* error) = 0;

  // The services in use: the real desktop unless a test installed its own.
  static DesktopServices& Instance();
  // Installs `services` (not owned) in place of the real desktop; nullptr goes back to it.
  static void SetInstance(DesktopServices* services);
};

// The real desktop.
class SystemDesktopServices : public DesktopServices {
 public:
  bool OpenUrl(const QUrl& url) override;
  bool MoveToTrash(const QString& path, QString* error) override;
  bool SetWallpaper(const QString& bitmap, WallpaperStyle style, QString* error) override;  // wallpaper.cpp
};

}  // namespace kavelin

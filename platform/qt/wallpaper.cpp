// Setting the desktop background: GNOME through gsettings, XFCE through xfconf-query. The tools
// run with an argument list, never through a shell, and a desktop counts as told only when it
// reads back what it was given (gsettings says nothing when its settings store cannot be reached).
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "platform/qt/desktop_services.h"

namespace kavelin {

namespace {
constexpr int kToolTimeoutMs = 10000;

struct ToolRun {
  bool ok = false;  // started and exited with 0
  QString output;
};

ToolRun Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  ToolRun run;
  if (!process.waitForStarted(kToolTimeoutMs)) return run;
  if (!process.waitForFinished(kToolTimeoutMs)) {
    process.kill();
    process.waitForFinished(1000);
    return run;
  }
  run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  run.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  return run;
}

const QString kGnomeSchema = QStringLiteral("org.gnome.desktop.background");

bool TellGnome(const QString& uri, WallpaperStyle style) {
  const QString options = style == WallpaperStyle::Tiled       ? QStringLiteral("wallpaper")
                          : style == WallpaperStyle::Stretched ? QStringLiteral("stretched")
                                                               : QStringLiteral("centered");
  const QString gsettings = QStringLiteral("gsettings");
  if (!Run(gsettings, {"set", kGnomeSchema, "picture-uri", uri}).ok) return false;
  // Older schemas have no dark variant; that is no failure.
  Run(gsettings, {"set", kGnomeSchema, "picture-uri-dark", uri});
  Run(gsettings, {"set", kGnomeSchema, "picture-options", options});
  const ToolRun back = Run(gsettings, {"get", kGnomeSchema, "picture-uri"});
  return back.ok && back.output == "'" + uri + "'";
}

bool TellXfce(const QString& bitmap, WallpaperStyle style) {
  const QString xfconf = QStringLiteral("xfconf-query");
  const QString channel = QStringLiteral("xfce4-desktop");
  const ToolRun list = Run(xfconf, {"-c", channel, "-l"});
  if (!list.ok) return false;
  // XFCE's image styles: 1 centred, 2 tiled, 3 stretched.
  const QString image_style = style == WallpaperStyle::Tiled ? QStringLiteral("2") : style == WallpaperStyle::Stretched ? QStringLiteral("3") : QStringLiteral("1");
  bool told = false;
  for (const QString& property : list.output.split('\n', Qt::SkipEmptyParts)) {
    if (property.endsWith(QStringLiteral("/last-image"))) {
      told = Run(xfconf, {"-c", channel, "-p", property, "-s", bitmap}).ok || told;
    } else if (property.endsWith(QStringLiteral("/image-style"))) {
      Run(xfconf, {"-c", channel, "-p", property, "-s", image_style});
    }
  }
  return told;
}
}  // namespace

bool SystemDesktopServices::SetWallpaper(const QString& bitmap, WallpaperStyle style, QString* error) {
  // Every byte but the unreserved ones and '/' percent-encoded: the URI has no quote or blank
  // that the settings store would have to escape.
  const QString uri = QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(bitmap, "/"));
  const bool gnome = TellGnome(uri, style);
  const bool xfce = TellXfce(bitmap, style);
  if (gnome || xfce) return true;
  if (error) {
    *error = QStringLiteral(
                 "The picture is saved as %1, but no desktop could be told to show it: neither gsettings "
                 "(GNOME) nor xfconf-query (XFCE) answered.")
                 .arg(bitmap);
  }
  return false;
}

}  // namespace kavelin

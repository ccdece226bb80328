/*
 * Sets wallpapers through the real SystemDesktopServices and reads the result back with the
 * gsettings tool. The fixture points gsettings at a keyfile in a temporary folder through
 * environment variables, so the tests leave the user's own settings alone, and skips where the
 * tool or schema is missing. The last test does without the fixture and empties the search path to
 * see the failure reported.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <cstdlib>

#include "platform/qt/desktop_services.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

// gsettings with its keyfile backend in a temporary folder: what the desktop would read.
class GnomeKeyfile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("gsettings")) GTEST_SKIP() << "gsettings missing";
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    // A skip in SetUp keeps the test body from running, but TearDown still runs and clears both
    // variables.
    if (test::RunTool({"gsettings", "get", "org.gnome.desktop.background", "picture-uri"}).exit_code != 0) {
      GTEST_SKIP() << "the org.gnome.desktop.background schema is not installed";
    }
  }
  void TearDown() override {
    ::unsetenv("GSETTINGS_BACKEND");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string Get(const char* key) {
    std::string out = test::RunTool({"gsettings", "get", "org.gnome.desktop.background", key}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Only line ends are cut: the quotes gsettings prints around a string stay, so callers compare
    // with 'centered', quotes included.
    return out;
  }
  test::TempDir config_;
};

TEST_F(GnomeKeyfile, TellsGnomeTheBitmapAndStyle) {
  SystemDesktopServices desktop;
  const QString bitmap = QStringLiteral("/home/user/.local/share/kavelin/wallpaperfromkavelin2.bmp");
  struct Case {
    WallpaperStyle style;
    const char* options;
  };
  for (const Case c : {Case{WallpaperStyle::Centered, "'centered'"}, Case{WallpaperStyle::Tiled, "'wallpaper'"},
                       Case{WallpaperStyle::Stretched, "'stretched'"}}) {
    QString error;
    EXPECT_TRUE(desktop.SetWallpaper(bitmap, c.style, &error)) << error.toStdString();
    // Read inside the loop, since the next style overwrites the same key.
    EXPECT_EQ(Get("picture-options"), c.options);
  }
  const std::string uri = "'file:///home/user/.local/share/kavelin/wallpaperfromkavelin2.bmp'";
  EXPECT_EQ(Get("picture-uri"), uri);
  EXPECT_EQ(Get("picture-uri-dark"), uri);
}

TEST_F(GnomeKeyfile, NamesWithBlanksAndQuotesStayOneArgument) {
  SystemDesktopServices desktop;
  const QString bitmap = QStringLiteral("/tmp/it's a \"picture\" $(true).bmp");
  QString error;
  EXPECT_TRUE(desktop.SetWallpaper(bitmap, WallpaperStyle::Centered, &error)) << error.toStdString();
  // Drops the one quote at each end, then decodes the URI, so the check holds however the blanks
  // and quotes were escaped.
  EXPECT_EQ(QUrl(QString::fromStdString(Get("picture-uri")).mid(1).chopped(1)).toLocalFile(), bitmap);
}

TEST(Wallpaper, SaysSoWhenNoDesktopAnswers) {
  test::TempDir empty;
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);  // neither gsettings nor xfconf-query
  SystemDesktopServices desktop;
  QString error;
  EXPECT_FALSE(desktop.SetWallpaper(QStringLiteral("/x/wallpaperfromkavelin2.bmp"), WallpaperStyle::Tiled, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("/x/wallpaperfromkavelin2.bmp")));
  EXPECT_TRUE(error.contains(QStringLiteral("gsettings")));
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace kavelin

// web save and web show: a local page saved through the web panel's "Save as...", as an .html page
// with its folder of files and as one MHT file, shows every picture it uses once moved elsewhere
// with its site gone, and the count names a picture that is missing.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace kavelin {
namespace {

std::string Web() { return std::getenv("KAVELIN_WEB") ? std::getenv("KAVELIN_WEB") : "web"; }

void WritePng(const std::filesystem::path& path, QColor color) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(10, 10, QImage::Format_RGB32);
  image.fill(color);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

TEST(WebBench, APageSavedWholeShowsEveryPictureWhenMoved) {
  test::TempDir work;
  const auto site = work / "site";
  WritePng(site / "img" / "photo.png", Qt::red);
  WritePng(site / "img" / "tile.png", Qt::green);
  WritePng(site / "css" / "bg.png", Qt::blue);
  test::WriteFile(site / "css" / "main.css", ".a { background: url(../img/tile.png) } .b { background-image: url(\"bg.png\") }");
  test::WriteFile(site / "page.html",
                  "<html><head><title>Site</title><link rel=stylesheet href=\"css/main.css\"></head><body>"
                  "<img src=\"img/photo.png\"><div class=a style=\"height:20px\"></div><div class=b style=\"height:20px\"></div>"
                  "<div style=\"height:20px;background-image:url(img/tile.png)\"></div></body></html>");
  const auto shown = test::RunTool({Web(), "show", (site / "page.html").string()});
  EXPECT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_NE(shown.output.find("shown 4 of 4\n"), std::string::npos) << shown.output;

  std::filesystem::create_directory(work / "out");
  for (const char* name : {"saved.html", "saved.mht"}) {
    const auto saved = test::RunTool({Web(), "save", (site / "page.html").string(), (work / "out" / name).string()});
    EXPECT_EQ(saved.exit_code, 0) << name << ": " << saved.output;
  }
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  for (const char* name : {"saved.html", "saved.mht"}) {
    SCOPED_TRACE(name);
    const auto run = test::RunTool({Web(), "show", (work / "moved" / name).string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("shown 4 of 4\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("refused: "), std::string::npos) << run.output;
  }
  // A picture gone is counted, and named.
  std::filesystem::remove(work / "moved" / "saved_files" / "bg.png");
  const auto missing = test::RunTool({Web(), "show", (work / "moved" / "saved.html").string()});
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
  EXPECT_NE(missing.output.find("shown 3 of 4\n"), std::string::npos) << missing.output;
  EXPECT_NE(missing.output.find("not shown: background of <div> file://" + (work / "moved" / "saved_files" / "bg.png").string()),
            std::string::npos)
      << missing.output;
}

}  // namespace
}  // namespace kavelin

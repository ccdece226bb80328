// web save and web show: a local page saved through the web panel's "Save as...", as an .html page
// with its folder of files and as one MHT file, shows every picture it uses once moved elsewhere
// with its site gone, and the count names a picture that is missing; so do pages whose pictures
// the engine's archive leaves out, and an MHT of a local page that another program wrote.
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

void WritePng(const std::filesystem::path& path, QColor color, int width = 10, int height = 10) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// A picture that takes the engine a while to read and decode: noise, which PNG cannot shrink.
void WriteLargePng(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  QImage image(2000, 2000, QImage::Format_RGB32);
  quint32 state = 1;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = (state = state * 1664525u + 1013904223u) >> 8;
  }
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG", 100));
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

// Pages whose pictures the engine's archive of them leaves out, saved as soon as they have loaded,
// show every picture once moved elsewhere with their site gone: <img> elements shown from their
// srcset alone (at 1x, at 2x, by width), one shown from its srcset over its src, a <picture>'s
// <source>, a background picture named through a CSS variable, and one asked for only once the
// page has loaded. (The save held none of them.)
TEST(WebBench, APageSavedAsSoonAsItHasLoadedHoldsEveryPictureItShows) {
  struct Site {
    const char* what;
    int pictures;
  };
  const Site sites[] = {{"srcsets and a variable", 6}, {"a late background picture", 1}};
  for (const Site& s : sites) {
    SCOPED_TRACE(s.what);
    test::TempDir work;
    const auto site = work / "site";
    if (s.pictures == 6) {
      WritePng(site / "red.png", Qt::red);
      WritePng(site / "blue@2x.png", Qt::blue, 20, 20);
      WritePng(site / "green-10.png", Qt::green);
      WritePng(site / "gray.png", Qt::gray);
      WritePng(site / "cyan.png", Qt::cyan);
      WritePng(site / "magenta.png", Qt::magenta);
      WritePng(site / "img" / "yellow.png", Qt::yellow);
      test::WriteFile(site / "css" / "main.css",
                      ":root { --picture: url(../img/yellow.png) } .v { height: 20px; background-image: var(--picture) }");
      test::WriteFile(site / "page.html",
                      "<html><head><title>Sets</title><link rel=stylesheet href=\"css/main.css\"></head><body>"
                      "<img srcset=\"red.png\"><img srcset=\"blue@2x.png 2x\"><img srcset=\"green-10.png 10w\" sizes=\"10px\">"
                      "<img src=\"gray.png\" srcset=\"cyan.png 1x\"><picture><source srcset=\"magenta.png\" type=\"image/png\">"
                      "<img src=\"gray.png\"></picture><div class=v></div></body></html>");
    } else {
      WriteLargePng(site / "late.png");
      test::WriteFile(site / "page.html",
                      "<html><head><title>Late</title><style>.late div { height: 20px; background: url(late.png) }</style>"
                      "<script>addEventListener('load', function () { document.body.className = 'late'; });</script>"
                      "</head><body><div></div></body></html>");
    }
    const std::string all = "shown " + std::to_string(s.pictures) + " of " + std::to_string(s.pictures) + "\n";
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
      EXPECT_NE(run.output.find(all), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("refused: "), std::string::npos) << run.output;
    }
  }
}

// An MHT of a local page whose parts are named by their files, as another program writes one
// (Python's email package here, as the engine names them), shows every picture from its archive
// alone, the site gone. (None was shown: the engine refuses such parts.)
TEST(WebBench, AnMhtOfLocalFilesShowsEveryPicture) {
  KAVELIN_REQUIRE_TOOL("python3");
  test::TempDir work;
  WritePng(work / "photo.png", Qt::red);
  WritePng(work / "bg.png", Qt::blue);
  constexpr char kScript[] = R"py(
import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
site = 'file:///gone/site/'
archive = MIMEMultipart('related', type='text/html')
def add(part, location):
    part['Content-Location'] = location
    archive.attach(part)
add(MIMEText('<html><head><title>Local</title><link rel="stylesheet" href="' + site + 'css/main.css"></head><body>'
             '<img src="' + site + 'img/photo.png"><div class="b" style="height:20px"></div></body></html>', 'html'),
    site + 'page.html')
add(MIMEText('.b { background-image: url("../img/bg.png") }', 'css'), site + 'css/main.css')
add(MIMEImage(open(sys.argv[1], 'rb').read(), 'png'), site + 'img/photo.png')
add(MIMEImage(open(sys.argv[2], 'rb').read(), 'png'), site + 'img/bg.png')
open(sys.argv[3], 'wb').write(archive.as_bytes(policy=email.policy.SMTP))
)py";
  const auto mht = work / "local.mht";
  const auto made = test::RunTool({"python3", "-c", kScript, (work / "photo.png").string(), (work / "bg.png").string(), mht.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string bytes = test::ReadFile(mht);
  const auto run = test::RunTool({Web(), "show", mht.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("shown 2 of 2\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("refused: "), std::string::npos) << run.output;
  EXPECT_EQ(test::ReadFile(mht), bytes);
}

}  // namespace
}  // namespace kavelin

// imgdecode takes the panel's road: its PNG is what the panel's loader gives for the file.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "app/picture_load.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

// Runs imgdecode as a separate process and checks its exit code and output file, using LoadPicture
// called in the test process as the reference. The program is the one KAVELIN_IMGDECODE names, or
// plain imgdecode when that is unset.
std::string Imgdecode() { return std::getenv("KAVELIN_IMGDECODE") ? std::getenv("KAVELIN_IMGDECODE") : "imgdecode"; }

TEST(Imgdecode, WritesWhatThePanelShows) {
  test::TempDir dir;
  struct Case {
    const char* fixture;
    int kind, code;
  };
  // Kind and code go only to LoadPicture; the tool gets just two paths, so it has to reach the
  // same result from the file itself.
  for (const Case c : {Case{"psd/cmyk8_rle.psd", kKindPsd, 0}, Case{"pictures/bmp4_rle.bmp", kKindBmp, 0},
                       Case{"pictures/oriented.jpg", kKindJpeg, 0}, Case{"pictures/shapes.wmf", kKindMetafile, 0},
                       Case{"imagekit/tiff_pages_lzw.tif", kKindTiffPage, 6}, Case{"pictures/rgba8.png", kKindImageKit, 4}}) {
    const auto in = test::Fixture(c.fixture);
    const auto out = dir / "out.png";
    const auto run = test::RunTool({Imgdecode(), in.string(), out.string()});
    // Stops here on failure because the cases share out.png: a later read could otherwise pick up
    // the previous case's picture.
    ASSERT_EQ(run.exit_code, 0) << c.fixture << ": " << run.output;
    const LoadedPicture panel = LoadPicture(QString::fromStdString(in.string()), c.kind, 0, c.code);
    const QImage written(QString::fromStdString(out.string()), "PNG");
    // Converting both sides to RGB32 keeps a difference in stored pixel format from failing the
    // comparison.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), panel.image.convertToFormat(QImage::Format_RGB32)) << c.fixture;
  }
}

TEST(Imgdecode, FailsWithAMessageWhenThePanelShowsNothing) {
  test::TempDir dir;
  const auto out = dir / "out.png";
  const auto depth32 = test::RunTool({Imgdecode(), test::Fixture("psd/psd-tools/32bit5x5.psd").string(), out.string()});
  EXPECT_EQ(depth32.exit_code, 1);
  EXPECT_NE(depth32.output.find("-8"), std::string::npos) << depth32.output;
  test::WriteFile(dir / "bad.jpg", "not a picture");
  EXPECT_EQ(test::RunTool({Imgdecode(), (dir / "bad.jpg").string(), out.string()}).exit_code, 1);
  EXPECT_EQ(test::RunTool({Imgdecode(), test::Fixture("README.md").string(), out.string()}).exit_code, 2);
  // The three failing runs share this path, so one check covers them all.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace kavelin

// LoadPicture, the road every picture of the panel takes on its decode thread: a decode told to
// stop ends where its decoder is, without a picture, whatever the kind.
#include "app/picture_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

// A decode told to stop may ask a few times more on its way out (Qt's bitmap reader reads a header
// field or two more before it gives up).
constexpr int kMostAsksAfterTheYes = 5;

// A stop that counts its asks and says yes from the `yes_from`-th on (never when 0). `at_ask`,
// when set, is called at every ask with its number, before the answer.
struct CountingStop {
  int yes_from = 0;
  int asks = 0;
  std::function<void(int)> at_ask;
  DecodeStop Stop(UnstoppableRoom* room = nullptr) {
    return DecodeStop(
        [this] {
          ++asks;
          if (at_ask) at_ask(asks);
          return yes_from > 0 && asks >= yes_from;
        },
        room);
  }
};

// Whether the panel would show a picture of `path`, loaded as its extension says.
bool Loads(const std::filesystem::path& path, const DecodeStop& stop, std::string* why = nullptr) {
  const QString file = QString::fromStdString(path.string());
  const auto target = TargetForExtension(LowerExtension(file));
  if (!target || target->slot != ViewerSlot::Image) {
    if (why) *why = "no picture viewer";
    return false;
  }
  try {
    const LoadedPicture loaded = LoadPicture(file, target->image.kind, 0, target->image.code, {}, stop);
    if (why) *why = loaded.error.toStdString();
    return loaded.outcome == LoadedPicture::Outcome::Shown && loaded.HasPicture();
  } catch (const EInvalidGraphic& e) {
    if (why) *why = e.what();
    return false;
  }
}

// Every kind the panel decodes in the background, from one picture of 240 rows made by
// ImageMagick (and OpenJPEG's own encoder for a tiled JPEG 2000). A whole decode asks its stop
// at least once a row (TIFF: once a read of a strip, an icon once a row of its 128); told to stop
// at its third ask, or halfway through the asks of a whole decode, the decode ends there with no
// picture, asking no more than a few times after the yes.
TEST(PictureLoad, EveryDecoderEndsWhereItIsToldToStop) {
  RegisterGIFImage();
  test::TempDir dir;
  constexpr int kRows = 240;
  const auto source = dir / "source.png";
  ASSERT_EQ(test::RunTool({"convert", "-seed", "7", "-size", "320x240", "plasma:fractal", source.string()}).exit_code,
            0);
  const auto ppm = dir / "source.ppm";
  ASSERT_EQ(test::RunTool({"convert", source.string(), ppm.string()}).exit_code, 0);
  const struct {
    const char* file;
    std::vector<std::string> options;  // convert's, between the source and the file
    int least_asks = kRows;            // of a whole decode
  } cases[] = {
      {"still.gif", {}},
      {"bmp24.bmp", {"-type", "truecolor"}},
      {"bmp8_rle.bmp", {"-colors", "200", "-compress", "rle", "-type", "palette"}},
      {"icon.ico", {"-resize", "128x128!"}, 128},
      {"picture.tga", {}},
      {"rle.tga", {"-compress", "rle"}},
      {"picture.pcx", {}},
      {"picture.wbmp", {}},
      {"picture.jp2", {}},
      {"picture.j2k", {}},
      {"picture.pgx", {"-colorspace", "gray"}},
      {"binary.pnm", {}},
      {"text.pnm", {"-compress", "none"}},
      {"picture.ras", {}},
      {"rle.ras", {"-compress", "rle"}},
      {"rle.psd", {"-compress", "rle"}},
      {"raw.psd", {"-compress", "none"}},
      {"picture.jpg", {}},
      {"picture.png", {}},
      {"picture.tif", {}, 4},
  };
  std::vector<std::pair<std::string, int>> files;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"convert", source.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // PNM is named for its kind, as the panel takes any of them.
    const std::string name = c.file;
    const std::string out = name.ends_with(".pnm") ? "ppm:" + (dir / name).string() : (dir / name).string();
    argv.push_back(out);
    ASSERT_EQ(test::RunTool(argv).exit_code, 0) << c.file;
    files.emplace_back(c.file, c.least_asks);
  }
  // Three frames, each asked at every row.
  ASSERT_EQ(test::RunTool({"convert", "-delay", "10", source.string(), "(", source.string(), "-flip", ")", "(",
                           source.string(), "-flop", ")", (dir / "animated.gif").string()})
                .exit_code,
            0);
  files.emplace_back("animated.gif", 3 * kRows);
  // Tiles of 64 x 64, lossless: OpenJPEG reads the data tile by tile as it decodes them.
  ASSERT_EQ(test::RunTool({"opj_compress", "-i", ppm.string(), "-o", (dir / "tiled.jp2").string(), "-t", "64,64"})
                .exit_code,
            0);
  files.emplace_back("tiled.jp2", kRows);

  for (const auto& [file, least_asks] : files) {
    SCOPED_TRACE(file);
    const auto path = dir / file;
    CountingStop whole;
    std::string why;
    ASSERT_TRUE(Loads(path, whole.Stop(), &why)) << why;
    EXPECT_GE(whole.asks, least_asks);
    for (const int yes_from : {3, whole.asks / 2}) {
      SCOPED_TRACE("told to stop at ask " + std::to_string(yes_from) + " of " + std::to_string(whole.asks));
      CountingStop stop{yes_from};
      EXPECT_FALSE(Loads(path, stop.Stop(), &why));
      EXPECT_GE(stop.asks, yes_from);
      EXPECT_LE(stop.asks, yes_from + kMostAsksAfterTheYes);
    }
  }
}

// The decodes that cannot stop midway (JPEG 2000, one tile or more, and metafiles) go through
// the stop's room: one piece each when the room has space. When the room is full the decode
// waits, asking its stop more often than a whole decode would: it goes on once a piece inside
// leaves (here at its stop's ask, two past a whole decode's asks), and ends there with no picture
// when the stop says yes first, the room never entered.
TEST(PictureLoad, WorkThatCannotStopWaitsForItsTurnInTheRoom) {
  test::TempDir dir;
  const auto ppm = dir / "source.ppm";
  ASSERT_EQ(test::RunTool({"convert", "-seed", "3", "-size", "16x12", "plasma:fractal", ppm.string()}).exit_code, 0);
  for (const char* name : {"picture.jp2", "picture.j2k"}) {
    ASSERT_EQ(test::RunTool({"convert", ppm.string(), (dir / name).string()}).exit_code, 0) << name;
  }
  ASSERT_EQ(test::RunTool({"opj_compress", "-i", ppm.string(), "-o", (dir / "tiled.jp2").string(), "-t", "8,8", "-n", "2"})
                .exit_code,
            0);
  std::vector<std::filesystem::path> files = {dir / "picture.jp2", dir / "picture.j2k", dir / "tiled.jp2",
                                              test::Fixture("pictures/shapes.wmf"), test::Fixture("pictures/shapes.emf")};
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    std::string why;
    UnstoppableRoom room(1, std::uint64_t{1} << 40);
    CountingStop whole;
    ASSERT_TRUE(Loads(path, whole.Stop(&room), &why)) << why;
    EXPECT_EQ(room.Entered(), 1u);
    EXPECT_EQ(room.Pieces(), 0);

    std::optional<UnstoppableRoom::Turn> inside = room.Enter(1, DecodeStop());
    const int leave_at = whole.asks + 2;
    CountingStop waiting;
    waiting.at_ask = [&](int ask) {
      if (ask == leave_at) inside.reset();
    };
    EXPECT_TRUE(Loads(path, waiting.Stop(&room), &why)) << why;
    EXPECT_FALSE(inside.has_value()) << "the decode did not wait for the room";
    EXPECT_GE(waiting.asks, leave_at);
    EXPECT_EQ(room.Entered(), 3u);

    inside.reset();  // (still inside when the decode did not wait)
    inside = room.Enter(1, DecodeStop());
    CountingStop stopped{whole.asks + 2};
    EXPECT_FALSE(Loads(path, stopped.Stop(&room), &why));
    EXPECT_GE(stopped.asks, whole.asks + 2);
    EXPECT_LE(stopped.asks, whole.asks + 2 + kMostAsksAfterTheYes);
    EXPECT_EQ(room.Entered(), 4u) << "the stopped decode entered the room";
    inside.reset();
    EXPECT_EQ(room.Pieces(), 0);
  }
}

// The memory this process holds in RAM now.
std::uint64_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A decode told to stop gives its memory back at its next ask only when it has not filled a
// whole buffer since the ask before: between two asks of its stop, a GIF or PSD load makes a row
// or so resident, not a whole canvas or bitmap. (A GIF's screen of 4096 x 4096 around a small
// frame, whose canvas is 64 MiB; a PSD of that size, 16 MiB a plane and 48 MiB of bitmap.)
TEST(PictureLoad, NoDecodeFillsABufferBetweenTwoAsksOfItsStop) {
  RegisterGIFImage();
  test::TempDir dir;
  const auto gif = dir / "screen.gif";
  ASSERT_EQ(test::RunTool({"convert", "-size", "16x16", "xc:red", "-page", "4096x4096+0+0", gif.string()}).exit_code,
            0);
  const auto psd = dir / "large.psd";
  ASSERT_EQ(
      test::RunTool({"convert", "-size", "4096x4096", "xc:#3060c0", "-depth", "8", "-compress", "rle", psd.string()})
          .exit_code,
      0);
  constexpr std::uint64_t kMostBetweenAsks = 8 << 20;  // a few rows, in huge pages or not
  for (const auto& path : {gif, psd}) {
    SCOPED_TRACE(path.filename().string());
    CountingStop stop;
    std::uint64_t last = ResidentBytes();
    std::uint64_t most_grown = 0;
    stop.at_ask = [&](int) {
      const std::uint64_t now = ResidentBytes();
      if (now > last) most_grown = std::max(most_grown, now - last);
      last = now;
    };
    std::string why;
    ASSERT_TRUE(Loads(path, stop.Stop(), &why)) << why;
    EXPECT_GT(stop.asks, 1);
    EXPECT_LT(most_grown, kMostBetweenAsks) << "grew by " << (most_grown >> 20) << " MiB between two asks";
  }
}

}  // namespace
}  // namespace kavelin

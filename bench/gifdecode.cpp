// gifdecode IN.gif OUTDIR: composes a GIF with the image panel's compositor and writes, for each
// frame holding image data, OUTDIR/frame-NNN.png (RGBA, as the panel shows the frame after the
// previous one's disposal; of a screen too large for its data, the part the compositor covers),
// printing "NNN delay_cs disposal WxH+X+Y" with the file's own values.
// Exits non-zero with a message when the panel would show nothing.
//
// gifdecode --compose IN.gif: reads and composes every frame without writing anything (what
// gif_bench.sh times).
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <cstdio>
#include <string_view>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"

using namespace kavelin::gif;

int main(int argc, char** argv) {
  const bool compose_only = argc == 3 && std::string_view(argv[1]) == "--compose";
  if (argc != 3) {
    std::fprintf(stderr, "usage: gifdecode IN.gif OUTDIR | gifdecode --compose IN.gif\n");
    return 2;
  }
  if (compose_only) {
    argv[1] = argv[2];
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  TGIFImageCore image;
  try {
    TFileStream stream(fd);
    image.LoadFromStream(stream);
  } catch (const std::exception& e) {
    close(fd);
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
  close(fd);
  if (image.Empty() || image.Width() <= 0 || image.Height() <= 0) {
    std::fprintf(stderr, "%s: nothing to show\n", argv[1]);
    return 1;
  }
  TGIFCompositor compositor(image, image.DrawOptions);
  if (compose_only) {
    std::uint32_t sum = 0;  // keeps the composition from being optimised away
    for (std::size_t i = 0; i < image.Images.size(); ++i) {
      compositor.PaintFrame(static_cast<int>(i), FrameDisposal(*image.Images[i]));
      const std::size_t pixels = static_cast<std::size_t>(compositor.Width()) * compositor.Height();
      if (pixels != 0) sum += compositor.Pixels()[(i * 7919) % pixels];
    }
    std::printf("%zu frames composed (%08x)\n", image.Images.size(), sum);
    return 0;
  }
  QDir().mkpath(QString::fromLocal8Bit(argv[2]));
  int n = 0;
  for (std::size_t i = 0; i < image.Images.size(); ++i) {
    const TGIFSubImage& frame = *image.Images[i];
    if (!frame.HasImageData()) continue;
    compositor.PaintFrame(static_cast<int>(i), FrameDisposal(frame));
    const QImage shown(reinterpret_cast<const uchar*>(compositor.Pixels()), compositor.Width(), compositor.Height(),
                       compositor.Width() * 4, QImage::Format_ARGB32);
    const QString name = QStringLiteral("%1/frame-%2.png").arg(QString::fromLocal8Bit(argv[2])).arg(n, 3, 10, QChar('0'));
    if (!shown.save(name, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
      return 1;
    }
    const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
    std::printf("%03d %d %d %dx%d+%d+%d\n", n, gce ? gce->Delay : 0, gce ? gce->Disposal() : 0, frame.Width(),
                frame.Height(), frame.Left(), frame.Top());
    ++n;
  }
  if (n == 0) {
    std::fprintf(stderr, "%s: no frame holds image data\n", argv[1]);
    return 1;
  }
  return 0;
}

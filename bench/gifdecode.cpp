// gifdecode IN.gif OUTDIR: composes a GIF with the image panel's compositor and writes, for each
// frame holding image data, OUTDIR/frame-NNN.png (RGBA, as the panel shows the frame after the
// previous one's disposal), printing "NNN delay_cs disposal WxH+X+Y" with the file's own values.
// Exits non-zero with a message when the panel would show nothing.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <cstdio>

#include "imaging/gif/gif_compositor.h"
#include "imaging/gif/gif_image.h"

using namespace kavelin::gif;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gifdecode IN.gif OUTDIR\n");
    return 2;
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
  QDir().mkpath(QString::fromLocal8Bit(argv[2]));
  TGIFCompositor compositor(image, image.DrawOptions);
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

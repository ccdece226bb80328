// imgbench [SIZE]: times the image panel's decoders (the same road as the panel: LoadPicture) on
// large generated pictures against the peer decoder in the same run: djpeg for JPEG, ImageMagick's
// convert for the rest. Prints the best of three runs of each and the ratio ours / peer (below 1:
// we are faster). The pictures are made by convert in a temporary folder; SIZE is the width
// (default 4000, the height is 3/4 of it). Our decoders run with large buffers in huge pages, as
// the program runs them; the "4K ms" column is the same decode with huge pages off (a child
// process started with them off), the figure before they were used.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/picture_load.h"
#include "platform/huge_pages.h"

namespace {

bool Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double BestOfThree(const std::function<bool()>& work, bool* ok) {
  double best = 1e300;
  *ok = true;
  for (int i = 0; i < 3; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!work()) *ok = false;
    best = std::min(best, timer.nsecsElapsed() / 1e6);
  }
  return best;
}

struct Case {
  const char* name;
  const char* file;
  QStringList make;  // convert arguments after the source picture
  int kind;
  int code;
  bool djpeg;
};

// The best of three decodes of one file by our road, in milliseconds, in a process of its own
// with huge pages off.
double SmallPagesMs(const QString& file, int kind, int code) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KAVELIN_NO_HUGEPAGES", "1");
  env.insert("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0");
  process.setProcessEnvironment(env);
  process.start(QCoreApplication::applicationFilePath(),
                {"--time-decode", file, QString::number(kind), QString::number(code)});
  if (!process.waitForFinished(600000) || process.exitCode() != 0) return -1;
  return process.readAllStandardOutput().trimmed().toDouble();
}

}  // namespace

int main(int argc, char** argv) {
  kavelin::platform::UseHugePagesForLargeBuffers(argv);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "--time-decode") == 0) {
    bool ok = false;
    const QString file = QString::fromLocal8Bit(argv[2]);
    const int kind = std::atoi(argv[3]), code = std::atoi(argv[4]);
    const double ms = BestOfThree([&] { return kavelin::LoadPicture(file, kind, 0, code).HasPicture(); }, &ok);
    std::printf("%.1f\n", ms);
    return ok ? 0 : 1;
  }
  const int width = argc > 1 ? std::max(64, std::atoi(argv[1])) : 4000;
  const int height = width * 3 / 4;
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString source = dir.filePath("source.png");
  std::printf("making a %dx%d picture...\n", width, height);
  if (!Run("convert", {"-size", QStringLiteral("%1x%2").arg(width).arg(height), "-seed", "7", "plasma:", source})) {
    std::fprintf(stderr, "imgbench: convert is needed\n");
    return 1;
  }
  const Case cases[] = {
      {"BMP 24-bit", "p24.bmp", {"-type", "TrueColor", "BMP3:%1"}, kavelin::kKindBmp, 0, false},
      {"BMP 8-bit RLE", "p8.bmp", {"-colors", "256", "-compress", "RLE", "BMP3:%1"}, kavelin::kKindBmp, 0, false},
      {"JPEG", "p.jpg", {"-quality", "90", "%1"}, kavelin::kKindJpeg, 0, true},
      {"PSD RLE 8-bit", "p8.psd", {"-compress", "RLE", "%1"}, kavelin::kKindPsd, 0, false},
      {"PSD raw 16-bit", "p16.psd", {"-depth", "16", "-compress", "None", "%1"}, kavelin::kKindPsd, 0, false},
      {"PSD CMYK RLE", "pc.psd", {"-colorspace", "CMYK", "-compress", "RLE", "%1"}, kavelin::kKindPsd, 0, false},
      {"PNG (own loader)", "p.png", {"PNG24:%1"}, kavelin::kKindPngDib, 0, false},
  };
  std::printf("huge pages: %s\n", kavelin::platform::HugePagesTunableSet() ? "on" : "off (the kernel offers none)");
  std::printf("%-18s %10s %10s %10s %8s\n", "format", "4K ms", "ours ms", "peer ms", "ratio");
  int status = 0;
  for (const Case& c : cases) {
    const QString file = dir.filePath(c.file);
    QStringList make = {source};
    for (const QString& a : c.make) make << (a.contains("%1") ? QString(a).arg(file) : a);
    if (!Run("convert", make)) {
      std::printf("%-18s (could not be made)\n", c.name);
      continue;
    }
    bool ours_ok = false;
    bool peer_ok = false;
    const double ours = BestOfThree(
        [&] {
          const kavelin::LoadedPicture loaded = kavelin::LoadPicture(file, c.kind, 0, c.code);
          return loaded.HasPicture();
        },
        &ours_ok);
    const double peer = BestOfThree(
        [&] {
          return c.djpeg ? Run("djpeg", {"-outfile", "/dev/null", file})
                         : Run("convert", {file + "[0]", "ppm:/dev/null"});
        },
        &peer_ok);
    if (!ours_ok || !peer_ok) status = 1;
    const double small = SmallPagesMs(file, c.kind, c.code);
    std::printf("%-18s %10.1f %10.1f %10.1f %8.2f%s\n", c.name, small, ours, peer, ours / peer,
                !ours_ok ? "  (ours failed)" : !peer_ok ? "  (peer failed)" : "");
  }
  return status;
}

// textload FILE: shows FILE in the main window's plain-text panel in Ascii mode, as the program
// does (offscreen), and prints the load time, the longest time the event loop stood still while
// it ran, and the peak memory of the process against the file's size.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/text_viewer.h"
#include "app/unit1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: textload FILE\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  kavelin::TForm1 form;
  form.SetExitAnimationMs(0);
  form.show();
  QApplication::processEvents();
  auto* text = static_cast<kavelin::TextViewer*>(form.Viewer(kavelin::ViewerSlot::Text));
  form.SetDisplayMode(1);
  qint64 longest_stall = 0;
  QElapsedTimer beat;
  beat.start();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_stall = std::max(longest_stall, beat.restart());
  });
  ticker.start(10);
  QElapsedTimer load;
  load.start();
  form.GoToFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
  longest_stall = std::max(longest_stall, beat.restart());
  while (text->Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const qint64 ms = load.elapsed();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double size = static_cast<double>(QFileInfo(QString::fromLocal8Bit(argv[1])).size());
  std::printf("file: %.0f bytes, %lld characters shown\n", size,
              static_cast<long long>(text->Editor()->document()->characterCount()));
  std::printf("load: %lld ms, longest stall of the event loop: %lld ms\n", static_cast<long long>(ms),
              static_cast<long long>(longest_stall));
  std::printf("peak memory: %ld KiB (%ld KiB before the window), %.2f x the file\n", after.ru_maxrss,
              before.ru_maxrss, (after.ru_maxrss - before.ru_maxrss) * 1024.0 / size);
  // The memory the process holds now, after the load.
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "VmRSS:", 6) == 0) std::printf("memory after the load: %s", line + 6);
    }
    std::fclose(status);
  }
  return 0;
}

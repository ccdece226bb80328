// rtfload FILE: shows FILE in the main window's rich-text panel as the program does (offscreen)
// and prints the load time (until the pane is filled and laid out), the longest time the event
// loop stood still meanwhile, and the peak memory of the process against the file's size.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/rich_text_viewer.h"
#include "app/unit1.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rtfload FILE\n");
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
  auto* rich = static_cast<kavelin::RichTextViewer*>(form.Viewer(kavelin::ViewerSlot::RichText));
  qint64 longest_stall = 0;
  QElapsedTimer beat;
  beat.start();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { longest_stall = std::max(longest_stall, beat.restart()); });
  ticker.start(10);
  QElapsedTimer load;
  load.start();
  form.GoToFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
  longest_stall = std::max(longest_stall, beat.restart());
  while (rich->Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // The pane lays its document out when it is painted: once, as a user sees it.
  rich->RichEditRtf()->repaint();
  QApplication::processEvents();
  longest_stall = std::max(longest_stall, beat.restart());
  const qint64 ms = load.elapsed();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double size = static_cast<double>(QFileInfo(QString::fromLocal8Bit(argv[1])).size());
  std::printf("file: %.0f bytes, %d paragraphs shown\n", size, rich->RichEditRtf()->document()->blockCount());
  std::printf("load: %lld ms, longest stall of the event loop: %lld ms\n", static_cast<long long>(ms),
              static_cast<long long>(longest_stall));
  std::printf("peak memory: %ld KiB (%ld KiB before the window), %.1f x the file\n", after.ru_maxrss, before.ru_maxrss,
              (after.ru_maxrss - before.ru_maxrss) * 1024.0 / size);
  return 0;
}

// rtfload FILE: shows FILE in the main window's rich-text panel as the program does (offscreen)
// and prints the load time (until the pane has the document, and until it is laid out), the
// longest time the event loop stood still meanwhile, and the peak memory of the process against
// the file's size.
#include <sys/resource.h>

#include <QAbstractTextDocumentLayout>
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
#include "platform/qt/message_box.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rtfload FILE\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // A message (a document longer than the pane shows) is printed, not waited on.
  kavelin::SetMessageHandler([](const kavelin::MessageRecord& m) { std::printf("message: %s\n", qPrintable(m.text)); });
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
  const qint64 filled_ms = load.elapsed();
  // The pane lays its document out after it takes it, in steps of its own: done when the
  // document's size has stood still for a second.
  QSizeF laid_out;
  QElapsedTimer still;
  still.start();
  while (still.elapsed() < 1000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QSizeF now = rich->RichEditRtf()->document()->documentLayout()->documentSize();
    if (now != laid_out) {
      laid_out = now;
      still.restart();
    }
  }
  longest_stall = std::max(longest_stall, beat.restart());
  const qint64 ms = load.elapsed() - 1000;
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const double size = static_cast<double>(QFileInfo(QString::fromLocal8Bit(argv[1])).size());
  std::printf("file: %.0f bytes, %d paragraphs shown\n", size, rich->RichEditRtf()->document()->blockCount());
  std::printf("load: %lld ms (in the pane after %lld ms, laid out after %lld ms), longest stall of the event loop: "
              "%lld ms\n",
              static_cast<long long>(ms), static_cast<long long>(filled_ms), static_cast<long long>(ms),
              static_cast<long long>(longest_stall));
  std::printf("peak memory: %ld KiB (%ld KiB before the window), %.1f x the file\n", after.ru_maxrss, before.ru_maxrss,
              (after.ru_maxrss - before.ru_maxrss) * 1024.0 / size);
  return 0;
}

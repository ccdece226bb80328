// rtfload FILE: shows FILE in the main window's rich-text panel as the program does (offscreen)
// and prints the load time (until the pane has the document, and until it is laid out), the
// longest time the event loop stood still meanwhile (and the same for its second part, when it
// shows in parts), and the peak memory of the process against the file's size.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextEdit>
#include <cstdio>

#include "app/rich_text_viewer.h"
#include "bench/panel_load.h"
#include "platform/qt/message_box.h"

int main(int argc, char** argv) {
  if (!kavelin::bench::PanelLoadArguments(argc, "rtfload")) return 2;
  QApplication app(argc, argv);
  // A message (a document longer than the pane shows) is printed, not waited on.
  kavelin::SetMessageHandler([](const kavelin::MessageRecord& m) { std::printf("message: %s\n", qPrintable(m.text)); });
  kavelin::bench::BenchWindow window;
  auto* rich = static_cast<kavelin::RichTextViewer*>(window.form.Viewer(kavelin::ViewerSlot::RichText));
  kavelin::bench::StallWatch stalls;
  QElapsedTimer load;
  kavelin::bench::ShowFile(window.form, argv[1], stalls, load, [&] { return rich->Loading(); });
  const qint64 filled_ms = load.elapsed();
  // The pane lays its document out after it takes it, in steps of its own: done when its scroll
  // range has stood still for a second. (Not the layout's documentSize(), which would lay out
  // all that is left at once.)
  const auto wait_laid_out = [&] {
    int laid_out = -1;
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < 1000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      const int now = rich->RichEditRtf()->verticalScrollBar()->maximum();
      if (now != laid_out) {
        laid_out = now;
        still.restart();
      }
    }
  };
  wait_laid_out();
  stalls.Beat();
  const qint64 ms = load.elapsed() - 1000;
  const double size = kavelin::bench::FileSize(argv[1]);
  std::printf("file: %.0f bytes, %d paragraphs shown\n", size, rich->RichEditRtf()->document()->blockCount());
  std::printf("load: %lld ms (in the pane after %lld ms, laid out after %lld ms), longest stall of the event loop: "
              "%lld ms\n",
              static_cast<long long>(ms), static_cast<long long>(filled_ms), static_cast<long long>(ms),
              static_cast<long long>(stalls.Longest()));
  if (rich->PartCount() > 1) {
    // The next part, as the toolbar's "Next part" shows it.
    kavelin::bench::StallWatch part_stalls;
    QElapsedTimer part;
    part.start();
    rich->ShowPart(+1);
    while (rich->Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wait_laid_out();
    part_stalls.Beat();
    std::printf("part 2 of %lld: in the pane and laid out after %lld ms, longest stall of the event loop: %lld ms\n",
                static_cast<long long>(rich->PartCount()), static_cast<long long>(part.elapsed() - 1000),
                static_cast<long long>(part_stalls.Longest()));
  }
  kavelin::bench::PrintPeakMemory(window.before, size, 1);
  return 0;
}

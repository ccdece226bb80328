// textload FILE: shows FILE in the main window's plain-text panel in Ascii mode, as the program
// does (offscreen), and prints the load time, the longest time the event loop stood still while
// it ran, and the peak memory of the process against the file's size.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <cstdio>
#include <cstring>

#include "app/text_viewer.h"
#include "bench/panel_load.h"

int main(int argc, char** argv) {
  if (!kavelin::bench::PanelLoadArguments(argc, "textload")) return 2;
  QApplication app(argc, argv);
  kavelin::bench::BenchWindow window;
  kavelin::TForm1& form = window.form;
  auto* text = static_cast<kavelin::TextViewer*>(form.Viewer(kavelin::ViewerSlot::Text));
  form.SetDisplayMode(1);
  kavelin::bench::StallWatch stalls;
  QElapsedTimer load;
  kavelin::bench::ShowFile(form, argv[1], stalls, load, [&] { return text->Loading(); });
  const qint64 ms = load.elapsed();
  const double size = kavelin::bench::FileSize(argv[1]);
  std::printf("file: %.0f bytes, %lld characters shown\n", size,
              static_cast<long long>(text->Editor()->document()->characterCount()));
  std::printf("load: %lld ms, longest stall of the event loop: %lld ms\n", static_cast<long long>(ms),
              static_cast<long long>(stalls.Longest()));
  kavelin::bench::PrintPeakMemory(window.before, size, 2);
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

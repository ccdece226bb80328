// picnav GAP_MS FILE...: selects the FILEs (pictures of one folder) in the main window's file list
// one after another, GAP_MS apart, as a user walks through them with the keys or clicks (offscreen),
// and prints how long after its selection the last one was on screen, and the peak memory of the
// process. The selections go on while a picture decodes, as the user's keys do.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/image_viewer.h"
#include "bench/panel_load.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "platform/huge_pages.h"
#include "platform/qt/shell_list.h"
#include "platform/qt/shell_tree.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const long gap = argc >= 3 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc < 3 || gap < 0 || *end != '\0') {
    std::fprintf(stderr, "usage: picnav GAP_MS FILE...\n");
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Large buffers in huge pages, as the program has them (this may start picnav again).
  kavelin::platform::UseHugePagesForLargeBuffers(argv);
  QApplication app(argc, argv);
  kavelin::RegisterGIFImage();  // as the program does at start
  std::vector<QString> files;
  for (int i = 2; i < argc; ++i) files.push_back(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
  const QString folder = QFileInfo(files.front()).absolutePath();
  for (const QString& file : files) {
    if (QFileInfo(file).absolutePath() != folder) {
      std::fprintf(stderr, "picnav: the files must be in one folder\n");
      return 2;
    }
  }

  kavelin::bench::BenchWindow window;
  auto* viewer = static_cast<kavelin::TImageViewer*>(window.form.Viewer(kavelin::ViewerSlot::Image));
  kavelin::ShellList* list = window.form.List();
  window.form.Tree()->SetSelectedPathName(folder);
  // The list fills in the background; every file must be in it before the walk starts.
  const auto row_of = [&](const QString& file) {
    for (int row = 0; row < list->ItemCount(); ++row) {
      if (list->ItemPath(row) == file) return row;
    }
    return -1;
  };
  QElapsedTimer filling;
  filling.start();
  for (const QString& file : files) {
    while (row_of(file) < 0) {
      if (filling.elapsed() > 60000) {
        std::fprintf(stderr, "picnav: %s is not listed\n", qPrintable(file));
        return 1;
      }
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  // One timer a selection: a timer does not fire again while its own handler runs, and a
  // selection's handler runs until its picture is on screen (or a newer selection drops it).
  QElapsedTimer last_selected;
  qint64 last_shown_ms = -1;
  bool done = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    QTimer::singleShot(static_cast<int>(gap * static_cast<long>(i)), [&, i] {
      const bool last = i + 1 == files.size();
      if (last) last_selected.start();
      list->ClearSelection();
      list->SelectItem(row_of(files[i]));
      if (!last) return;
      // Back here once the last picture is shown, or refused.
      last_shown_ms = last_selected.elapsed();
      done = true;
    });
  }
  while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);

  const bool shown = window.form.CurrentPath() == files.back() && window.form.FrontPanel() == viewer->Panel() &&
                     viewer->HasPicture();
  std::printf("%zu files, %ld ms apart\n", files.size(), gap);
  std::printf("last shown after %lld ms%s\n", static_cast<long long>(last_shown_ms),
              shown ? "" : " (not shown: the panel refused it)");
  // The decodes that were dropped end before the memory is read.
  QElapsedTimer settle;
  settle.start();
  while (viewer->DecodesRunning() > 0 && settle.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const rusage after = kavelin::bench::MemoryUse();
  std::printf("peak memory: %ld KiB (%ld KiB before the window)\n", after.ru_maxrss, window.before.ru_maxrss);
  return shown ? 0 : 1;
}

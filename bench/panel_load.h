// What the panel-load benches (textload, rtfload) share: the program's main window, offscreen
// unless a platform is named; a file shown in it as the file list shows it; the longest time the
// event loop stood still meanwhile; the peak memory of the process.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/unit1.h"

namespace kavelin::bench {

// False, after the usage line, unless the arguments are one FILE. Sets the offscreen platform
// when none is named: call it before the application is made.
inline bool PanelLoadArguments(int argc, const char* name) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", name);
    return false;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}

inline rusage MemoryUse() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// The main window, shown, and the memory the process used before it was made.
struct BenchWindow {
  BenchWindow() {
    form.SetExitAnimationMs(0);
    form.show();
    QApplication::processEvents();
  }
  const rusage before = MemoryUse();  // (made before the window)
  TForm1 form;
};

// The longest time the event loop stood still, from the watch's making on.
class StallWatch {
 public:
  StallWatch() {
    beat_.start();
    QObject::connect(&ticker_, &QTimer::timeout, [this] { Beat(); });
    ticker_.start(10);
  }
  // Counts the time since the last tick (after work that held the loop).
  void Beat() { longest_ = std::max(longest_, beat_.restart()); }
  qint64 Longest() const { return longest_; }

 private:
  QElapsedTimer beat_;
  QTimer ticker_;
  qint64 longest_ = 0;
};

// Shows `file` in the window as the file list does and runs the event loop while `loading()`
// holds. `load` starts when the file is asked for.
template <class Loading>
void ShowFile(TForm1& form, const char* file, StallWatch& stalls, QElapsedTimer& load, Loading loading) {
  load.start();
  form.GoToFile(QFileInfo(QString::fromLocal8Bit(file)).absoluteFilePath());
  stalls.Beat();
  while (loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

inline double FileSize(const char* file) { return static_cast<double>(QFileInfo(QString::fromLocal8Bit(file)).size()); }

// Prints the peak memory of the process, and its growth since `before` against `size` bytes
// (with `decimals` decimals).
inline void PrintPeakMemory(const rusage& before, double size, int decimals) {
  const rusage after = MemoryUse();
  std::printf("peak memory: %ld KiB (%ld KiB before the window), %.*f x the file\n", after.ru_maxrss, before.ru_maxrss,
              decimals, (after.ru_maxrss - before.ru_maxrss) * 1024.0 / size);
}

}  // namespace kavelin::bench

// panellist FILE: the seconds the archive panel takes to show an archive: the catalogue's walk on
// its worker, the rows through the model into the list, and the first paint of the list after
// the last row came in (offscreen). Prints "<rows>\t<seconds to that paint>\t<seconds to the
// last row>".
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

#include "app/archive_viewer.h"

namespace {

class BenchHost : public kavelin::ViewerHost {
 public:
  QString CurrentPath() const override { return path; }
  void SetCurrentPath(const QString& p) override { path = p; }
  void ShowFileStatus(const QString&) override {}
  void SetStatusPanel(int, const QString&) override {}
  void ShowErrorCode(int) override {}
  void BringToFront(QWidget*) override {}
  void SetShownPanel(int) override {}
  int ShownPanel() const override { return -1; }
  QWidget* MainWindow() override { return &window; }
  QWidget window;
  QString path;
};

class PaintWatch : public QObject {
 public:
  bool armed = false;
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (armed && event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: panellist FILE\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  BenchHost host;
  host.path = QString::fromLocal8Bit(argv[1]);
  kavelin::TArchiveViewer viewer(host, &host.window);
  host.window.resize(1000, 700);
  viewer.Panel()->resize(1000, 700);
  host.window.show();
  PaintWatch watch;
  viewer.ListView1()->viewport()->installEventFilter(&watch);
  QApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  viewer.View({});
  while (viewer.Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double listed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  watch.armed = true;
  viewer.ListView1()->viewport()->update();
  while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  std::printf("%d\t%.3f\t%.3f\n", viewer.Model()->rowCount(), seconds, listed);
  return viewer.Model()->rowCount() > 0 ? 0 : 1;
}

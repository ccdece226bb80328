// The entry point: splash, application object, forms, message loop.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/image_viewer.h"
#include "app/product.h"
#include "app/unit1.h"
#include "app/unit2.h"
#include "app/welcome.h"
#include "imaging/gif/qt/gif_graphic.h"
#include "platform/huge_pages.h"
#include "platform/program_home.h"

namespace {

// An exception that leaves an event handler is shown, and the program goes on.
class KavelinApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      QMessageBox::critical(activeWindow(), applicationName(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
      QMessageBox::critical(activeWindow(), applicationName(), QString());
    }
    return false;
  }
};

// The default files ship beside the program: <bin>/../share/kavelin, in the build tree as when
// installed.
std::filesystem::path DefaultFilesFolder() {
  return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kavelin"))
      .absolutePath()
      .toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // Big files and pictures load several times faster in huge pages; this may start us again.
  kavelin::platform::UseHugePagesForLargeBuffers(argv);
  // A file-size limit fails the write (EFBIG) as a full disk does: the save or the extraction
  // that met it reports it and keeps no cut file, where the signal would end the program at once
  // and leave one behind.
  std::signal(SIGXFSZ, SIG_IGN);
  KavelinApplication app(argc, argv);
  QApplication::setApplicationName(kavelin::product::kApplicationTitle);
  kavelin::RegisterGIFImage();

  auto* splash = new kavelin::TfrmWelcome;
  splash->show();
  splash->repaint();
  QApplication::processEvents();

  // Lists that are missing get their defaults; one that cannot be copied is an empty list. What
  // the start-up throws is shown in the exception box: a failed install leaves the program
  // running, a main window that cannot be built ends it.
  kavelin::RunShowingExceptions([] {
    std::string error;
    if (!kavelin::InstallDefaultFiles(DefaultFilesFolder(), kavelin::ProgramHome(), &error)) {
      std::fprintf(stderr, "kavelin: %s\n", error.c_str());
    }
  });

  std::unique_ptr<kavelin::TForm1> form;
  const bool built = kavelin::RunShowingExceptions([&] {
    form = std::make_unique<kavelin::TForm1>();
    form->SetSplash(splash);
    form->SetAboutBox(new kavelin::TfrmAbout(form.get()));
    form->showMaximized();
  });
  if (!built) {
    delete splash;
    return 0;
  }
  const int status = QApplication::exec();
  // The window goes first: its picture panel tells the decodes still running to stop.
  form.reset();
  // A decode told to stop ends at its next row; one whose decoder has no place to stop is not
  // waited for long, and the process ends without running the libraries' exit code under it. What
  // the program put on the clipboard passes to the desktop's clipboard keeper only as the
  // application object goes, so then the decode gets the time its decoder's bounds give it.
  const bool holds_clipboard = QGuiApplication::clipboard()->ownsClipboard();
  if (!kavelin::WaitForPictureDecodes(std::chrono::milliseconds(holds_clipboard ? 10000 : 250))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

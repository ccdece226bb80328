// web save IN OUT: shows IN in the main window's web panel and saves it through the panel's "Save
// as..." as OUT (an .mht name: one MHT file; any other: the page and OUT's NAME_files folder).
// Exit 0 when saved; 1, with the panel's message or question, when not.
// web show FILE: shows FILE in the web panel and prints "shown K of M": M the pictures the page
// uses (each <img> and each CSS background picture of an element, from a style sheet, a style
// block or a style= attribute), K those the engine loaded and drew. Exit 0 when all are shown, 1
// when some are not (each one missing is printed), 3 when the page does not load.
// Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb under xvfb-run for a real display).
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/unit1.h"
#include "app/web_viewer.h"
#include "platform/qt/message_box.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: web save IN OUT\n       web show FILE\n");
  return 2;
}

// Runs the event loop until `done` holds or `ms` have passed; true when it holds.
template <class Done>
bool RunUntil(Done done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(1000);
  }
  return true;
}

// The pictures of the page, found by a script of the program's own (the page's own scripts may be
// off, as in an MHT document): each <img>, and each url() of an element's computed background
// (its own and its ::before and ::after), as an absolute URL. Each is then loaded again as a
// picture of the same document, which gets what the page's own use got (a file that is not there
// or that the document may not load fails the same way), and decoded; `window.kavelinShown`
// gets the outcome: [{what, url, shown}].
constexpr char kCountPictures[] = R"js(
(function () {
  window.kavelinShown = null;
  var uses = [];
  for (var i = 0; i < document.images.length; ++i) {
    var img = document.images[i];
    uses.push({what: 'img', url: img.currentSrc || img.src, element: img});
  }
  var all = document.querySelectorAll('*');
  for (var j = 0; j < all.length; ++j) {
    [null, '::before', '::after'].forEach(function (pseudo) {
      var bg = getComputedStyle(all[j], pseudo).backgroundImage;
      var re = /url\("((?:[^"\\]|\\.)*)"\)/g, m;
      while ((m = re.exec(bg))) {
        uses.push({what: 'background of <' + all[j].localName + (pseudo || '') + '>', url: m[1].replace(/\\(.)/g, '$1')});
      }
    });
  }
  var left = uses.length, out = [];
  function done() {
    if (--left === 0) window.kavelinShown = out;
  }
  if (left === 0) window.kavelinShown = out;
  uses.forEach(function (use) {
    var row = {what: use.what, url: use.url, shown: false};
    out.push(row);
    if (use.element) {
      var check = function () {
        row.shown = use.element.complete && use.element.naturalWidth > 0;
        done();
      };
      if (use.element.complete) check();
      else {
        use.element.addEventListener('load', check);
        use.element.addEventListener('error', check);
      }
      return;
    }
    var probe = new Image();
    probe.onload = function () {
      row.shown = probe.naturalWidth > 0;
      done();
    };
    probe.onerror = done;
    probe.src = use.url;
  });
})();
)js";

// The pictures of the page shown in `web` as kCountPictures finds them, once each has loaded or
// failed; none when they cannot be counted.
std::optional<QJsonArray> CountPictures(kavelin::WebViewer& web) {
  const auto run = [&](const QString& script, QVariant* result) {
    bool answered = false;
    web.bs()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
      if (result) *result = v;
      answered = true;
    });
    RunUntil([&] { return answered; }, 10000);
  };
  std::optional<QJsonArray> rows;
  // (Again until it is counted: a script asked for before the document is ready for it is lost.)
  RunUntil([&] {
    run(QString::fromLatin1(kCountPictures), nullptr);
    return RunUntil([&] {
      QVariant answer;
      run(QStringLiteral("JSON.stringify(window.kavelinShown)"), &answer);
      const QJsonDocument json = QJsonDocument::fromJson(answer.toString().toUtf8());
      if (json.isArray()) rows = json.array();
      return rows.has_value();
    }, 5000);
  }, 30000);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const bool save = std::strcmp(argv[1], "save") == 0, show = std::strcmp(argv[1], "show") == 0;
  if (!(save && argc == 4) && !(show && argc == 3)) return Usage();
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication app(argc, argv);
  QStringList messages;
  kavelin::SetMessageHandler([&](const kavelin::MessageRecord& m) { messages << m.text; });
  kavelin::TForm1 form;
  form.SetExitAnimationMs(0);
  form.resize(1000, 800);
  form.show();
  auto* web = static_cast<kavelin::WebViewer*>(form.Viewer(kavelin::ViewerSlot::WebPage));
  const QString file = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  form.GoToFile(file);
  if (!web->bs()) {
    std::fprintf(stderr, "web: %s is not shown in the web panel\n", argv[2]);
    return 3;
  }
  QSignalSpy loaded(web->bs(), &QWebEngineView::loadFinished);
  if (!loaded.wait(60000) || !loaded.front().front().toBool()) {
    std::fprintf(stderr, "web: %s did not load\n", argv[2]);
    return 3;
  }
  if (save) {
    // (Saved as soon as the page has loaded, as a user may: the panel's save waits for its
    // pictures.) A question of the panel is answered No, and printed.
    const QString out = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    web->AskSaveName = [&](const QString&, const QString&, const QString&) { return out; };
    web->AskYesNo = [&](const QString& question) {
      messages << question;
      return false;
    };
    web->ToolButton87Click();
    if (!RunUntil([&] { return !web->Saving(); }, 120000)) {
      std::fprintf(stderr, "web: the save of %s did not end\n", argv[2]);
      return 1;
    }
    for (const QString& m : messages) std::fprintf(stderr, "web: %s\n", qPrintable(m));
    if (!messages.isEmpty()) return 1;
    std::printf("saved %s\n", qPrintable(out));
    return 0;
  }
  const std::optional<QJsonArray> rows = CountPictures(*web);
  if (!rows) {
    std::fprintf(stderr, "web: the pictures of %s could not be counted\n", argv[2]);
    return 3;
  }
  int shown = 0;
  for (const auto& row : *rows) {
    const QJsonObject use = row.toObject();
    if (use[QStringLiteral("shown")].toBool()) {
      ++shown;
    } else {
      std::printf("not shown: %s %s\n", qPrintable(use[QStringLiteral("what")].toString()),
                  qPrintable(use[QStringLiteral("url")].toString()));
    }
  }
  // What the page asked for and the panel's interceptor refused (nothing leaves the machine),
  // each once (the count asks for a background picture again).
  QList<QUrl> refused;
  for (const QUrl& url : web->RefusedUrls()) {
    if (!refused.contains(url)) refused << url;
  }
  for (const QUrl& url : refused) std::printf("refused: %s\n", qPrintable(url.toString()));
  std::printf("shown %d of %lld\n", shown, static_cast<long long>(rows->size()));
  return shown == rows->size() ? 0 : 1;
}

// The web panel's tests: a main window whose web panel shows files and runs scripts in them, and a
// PNG picture to put beside a page.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "app/web_viewer.h"
#include "tests/support/gui_support.h"

namespace kavelin::test {

// An MHT file (a MIME HTML archive with CR LF line ends, as browsers save them) of a page whose
// location is http://example.invalid/page.html, and of its parts.
struct MhtPart {
  std::string location, type, base64;
};
inline std::string Mht(const std::string& html, const std::vector<MhtPart>& parts = {}) {
  std::string mht =
      "From: <Saved by Kavelin tests>\r\n"
      "Subject: MHT page\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----=_NextPart_000\"\r\n"
      "\r\n"
      "------=_NextPart_000\r\n"
      "Content-Type: text/html; charset=\"utf-8\"\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "Content-Location: http://example.invalid/page.html\r\n"
      "\r\n" +
      html + "\r\n";
  for (const MhtPart& part : parts) {
    mht += "------=_NextPart_000\r\nContent-Type: " + part.type +
           "\r\nContent-Transfer-Encoding: base64\r\nContent-Location: " + part.location + "\r\n\r\n" + part.base64 +
           "\r\n";
  }
  return mht + "------=_NextPart_000--\r\n";
}

inline QByteArray Png(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

class WebPanelTestBase : public GuiTest {
 protected:
  void TearDown() override {
    form.reset();
    GuiTest::TearDown();
  }
  // The main window, shown, with its web panel in `web`.
  void Start() {
    form = std::make_unique<TForm1>();
    form->resize(1000, 800);
    form->show();
    web = static_cast<WebViewer*>(form->Viewer(ViewerSlot::WebPage));
    web->AskYesNo = [this](const QString& question) {
      questions.push_back(question);
      return answer;
    };
  }
  // Shows the file and waits for its page; false when it did not load.
  bool Load(const std::filesystem::path& path) {
    form->GoToFile(QString::fromStdString(path.string()));
    if (!web->bs()) return false;
    QSignalSpy finished(web->bs(), &QWebEngineView::loadFinished);
    if (!finished.wait(30000)) return false;
    return finished.front().front().toBool();
  }
  QVariant Run(const QString& script) {
    QVariant result;
    bool done = false;
    web->bs()->page()->runJavaScript(script, [&](const QVariant& v) {
      result = v;
      done = true;
    });
    WaitFor([&] { return done; });
    return result;
  }

  std::unique_ptr<TForm1> form;
  WebViewer* web = nullptr;
  // The questions the panel asked, each answered with `answer`.
  std::vector<QString> questions;
  bool answer = false;
};

}  // namespace kavelin::test

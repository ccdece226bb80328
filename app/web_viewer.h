// The web panel: HTML and MHT files in a web view, offline. The view (QtWebEngine) is made at the
// first page, with an off-the-record profile whose request interceptor refuses every URL but
// file: and data: (and the page's own blob: and about: documents), and every local file that a
// page asks for (a script, a worker's script, a style sheet, a picture, a frame) outside its own
// folder and the folders below it; navigations and new windows elsewhere are refused. The
// engine's own switches, set when the program starts, hold for what no interceptor sees (WebRTC,
// WebTransport, preconnects, name look-ups), and keep a local page's scripts from reading the
// files they may load. Toolbar: "Save as...", "Go Back", "Go Forwad", "Print...", and a hidden
// "Find...". "Save as..." saves the page whole, once it and its pictures have loaded: one MHT file,
// or the page and a folder of its files beside it (web_save.h).
#pragma once

#include <QHash>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "app/viewer.h"
#include "app/web_save.h"

class QPrinter;
class QProgressDialog;
class QTimer;
class QToolBar;
class QWebEngineDownloadRequest;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace kavelin {

// True for a URL the web panel may load: one that reads no byte from outside the machine.
bool IsOfflineUrl(const QUrl& url);

class WebViewer : public ContentViewer {
 public:
  WebViewer(ViewerHost& host, QWidget* parent);
  ~WebViewer() override;
  ViewerSlot Slot() const override { return ViewerSlot::WebPage; }
  QWidget* Panel() override { return Panelbs_; }
  QWidget* ToolBar() override;
  void View(const ImageRequest&) override { ShowWebPage(); }

  void ShowWebPage();
  void ToolButton87Click();  // Save as...
  void ToolButton88Click();  // Go Back
  void ToolButton91Click();  // Go Forwad
  void ToolButton89Click();  // Print...
  void ToolButton90Click();  // Find... (hidden)

  // The web view, null before the first page.
  QWebEngineView* bs() const { return bs_; }
  // Every URL the interceptor refused, in order (tests).
  const QList<QUrl>& RefusedUrls() const { return refused_; }
  // True while a "Save as..." is under way: it waits for the page to load, the engine writes the
  // page, or it is being put in place.
  bool Saving() const { return !saves_.empty() || waiting_ != nullptr; }

  // The dialogs; replaceable (tests).
  std::function<QString(const QString& title, const QString& folder, const QString& name)> AskSaveName;
  std::function<bool(QPrinter& printer)> AskPrint;
  std::function<QString()> AskFindText;
  std::function<bool(const QString& question)> AskYesNo;

 private:
  void CreateView();
  // The file the view loads for `path`: the file itself, or a copy the engine can read.
  QString PageToLoad(const QString& path);
  void ReportFailedSave(const QString& name, const QString& why);
  // The steps of a "Save as..." of a page the engine saves: it waits until the page has loaded and
  // each picture it shows has loaded or failed (WaitForPage, a box with Cancel when that is long),
  // then has the engine write the page (StartSave). EndWait ends the wait unsaved, saying `why`
  // when it is not empty.
  void WaitForPage();
  void StartSave(const QByteArray& found);
  void EndWait(const QString& why);
  // Takes the marks of the save `token` (kShownMarker) from the page's <img> elements.
  void ClearMarks(const QByteArray& token);
  // The end of a "Save as...": the page the engine wrote takes the file's place, or the user is told.
  void FinishSave(const QWebEngineDownloadRequest& request);
  // The end of a "Save as..." of a document that the engine saves as a download of its file (a
  // picture): the file takes the place of `name`, as it is.
  void FinishFileSave(const QUrl& url);
  // The panel's own folder in the temporary folder, made at its first use; null when it cannot be.
  QTemporaryDir* PrivateFolder();

  ViewerHost& host_;
  QWidget* Panelbs_;
  QVBoxLayout* layout_;
  QToolBar* toolbar_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* bs_ = nullptr;
  QList<QUrl> refused_;
  bool loading_ = false;  // from a load's start to its end
  // The copies PageToLoad made (one per file shown) and the pages being saved.
  std::unique_ptr<QTemporaryDir> private_;
  QHash<QString, QString> copy_of_;
  // The saves under way, by the name the engine writes: the name the user gave, and whether the
  // page is saved as a MIME archive.
  struct Save {
    QString name;
    bool mime;
    QString engine_folder;  // the engine's download folder, when it is made for this save
    QUrl page;              // the document saved
    int tries = 1;
    // What the page showed (web_save.h): the marks' token, the <img> elements marked, every
    // picture shown, and the style blocks marked.
    QByteArray token;
    std::vector<ShownImage> images;
    std::vector<QUrl> pictures;
    std::vector<StyleBlock> styles;
    QUrl base;  // the page's base URL when a <base> gave it one, else none
  };
  QHash<QString, Save> saves_;
  // The save that waits for its page.
  struct WaitingSave {
    QString name;
    bool mime;
    QUrl page;
    QByteArray token;
    QProgressDialog* progress;
    int asked = 0;  // while an answer of the page is awaited: the ticks it is given
  };
  std::unique_ptr<WaitingSave> waiting_;
  QTimer* wait_timer_;
};

}  // namespace kavelin

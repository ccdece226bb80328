#include "app/web_viewer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPrinter>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/dispatch.h"
#include "app/panel_dialogs.h"
#include "app/web_save.h"
#include "platform/text_file.h"
#include "platform/qt/message_box.h"

namespace kavelin {

bool IsOfflineUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
         scheme == QLatin1String("about");
}

namespace {

Q_LOGGING_CATEGORY(lcWebConsole, "kavelin.web.console", QtWarningMsg)

// A loopback port held bound for the program's life and never listened on: a connection to it is
// refused at once, and no other program can take the port meanwhile. 1 when none can be had (the
// loopback is down): a connection there is refused too, or stays on the machine.
int RefusingLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return 1;
  }
  return ntohs(address.sin_port);  // the socket stays open
}

// The words of an engine switches line as the engine reads it: blanks part them, and double quotes
// hold blanks inside a word (the quotes themselves go).
std::vector<std::string> SwitchWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// A word as the engine reads it back.
std::string Quoted(const std::string& word) {
  return word.find(' ') == std::string::npos ? word : '"' + word + '"';
}

// The name of a switch word ("--name=value", "-name"), empty for a word that is no switch.
std::string_view SwitchName(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return {};
  word.remove_prefix(word[1] == '-' ? 2 : 1);
  return word.substr(0, word.find('='));
}

// The engine's own switches that keep every page on the machine and to itself; the request
// interceptor sees URL loads only. Every connection of the network stack (loads, WebSocket,
// preconnects, WebTransport, WebRTC's TCP) goes to a proxy that refuses it, the loopback included;
// WebRTC sends no UDP of its own (STUN, TURN over UDP, its multicast name announcements) and QUIC
// is off; no name is looked up. A local document is an origin of its own, as in a browser: it
// shows the pictures, style sheets and frames it names, but its scripts cannot read them (fetch,
// XHR, a frame's document, a canvas). (The page setting of that name would refuse the loads
// themselves, the page's own pictures included.)
// The user's own switches (`own`) stay, but for those that would undo these: the proxy choices
// that the engine puts before a fixed proxy, and the one that lifts the origin rules. Their
// disabled features and Blink settings are joined with ours, ours last so that they win (the
// engine keeps only the last switch of a name), and our switches come before a bare "--", after
// which the engine takes no word as a switch.
std::string OfflineEngineSwitches(const char* own) {
  static constexpr std::string_view kUndoing[] = {
      "no-proxy-server", "proxy-pac-url", "proxy-auto-detect", "disable-web-security",
      // set below
      "proxy-server", "proxy-bypass-list", "force-webrtc-ip-handling-policy", "disable-quic", "host-resolver-rules"};
  std::string disabled_features, blink_settings, line, rest;
  const std::vector<std::string> words = SwitchWords(own ? own : "");
  auto word = words.begin();
  for (; word != words.end() && *word != "--"; ++word) {
    const std::string_view name = SwitchName(*word);
    if (name == "disable-features" || name == "blink-settings") {
      const std::size_t equals = word->find('=');
      std::string& list = name == "disable-features" ? disabled_features : blink_settings;
      if (equals != std::string::npos && equals + 1 < word->size()) list.append(*word, equals + 1).append(",");
    } else if (std::find(std::begin(kUndoing), std::end(kUndoing), name) == std::end(kUndoing)) {
      line += Quoted(*word) + " ";
    }
  }
  for (; word != words.end(); ++word) rest += " " + Quoted(*word);
  return line + "--proxy-server=http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) +
         " --proxy-bypass-list=<-loopback>"
         " --force-webrtc-ip-handling-policy=disable_non_proxied_udp"
         " \"--disable-features=" + disabled_features + "WebRtcHideLocalIpsWithMdns\""
         " --disable-quic"
         " \"--host-resolver-rules=MAP * ~NOTFOUND\""
         " \"--blink-settings=" + blink_settings + "allowFileAccessFromFileURLs=false\"" + rest;
}

// Before the application object exists (static initialisation of the program): the engine shares
// its GL contexts, and as root it cannot use its sandbox.
const bool kEngineSetUp = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", OfflineEngineSwitches(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")).c_str(), 1);
  return true;
}();

// True when the local file `url` lies in the folder of the page `page` (a local file too) or below
// it, with every symbolic link followed: a link in the folder to a file elsewhere is elsewhere.
bool InPagesFolder(const QUrl& url, const QUrl& page) {
  if (!page.isLocalFile()) return false;
  const QString folder = QFileInfo(QFileInfo(page.toLocalFile()).absolutePath()).canonicalFilePath();
  const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
  if (folder.isEmpty() || file.isEmpty()) return false;
  return file == folder || file.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Refuses every request that would leave the machine, and every local file a page asks for but
// the files of its own folder: a script, a worker's script, a style sheet or a picture from
// elsewhere would let the page's scripts read what it holds (as the functions it calls, the
// styles it gives, its size). A page's own document and its navigations are not refused here.
class OfflineInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  OfflineInterceptor(std::function<void(const QUrl&)> refused, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), refused_(std::move(refused)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl url = info.requestUrl();
    bool allowed = IsOfflineUrl(url);
    if (allowed && url.isLocalFile()) {
      // A script reads no file: fetch and XHR of one are refused here too, should the origin rule
      // of local documents not hold.
      allowed = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeXhr &&
                 InPagesFolder(url, info.firstPartyUrl()));
    }
    if (allowed) return;
    info.block(true);
    QMetaObject::invokeMethod(parent(), [refused = refused_, url] { refused(url); }, Qt::QueuedConnection);
  }

 private:
  std::function<void(const QUrl&)> refused_;
};

// Navigations to other schemes (links, scripts, redirects) and new windows are refused.
class OfflinePage : public QWebEnginePage {
 public:
  OfflinePage(QWebEngineProfile* profile, std::function<void(const QUrl&)> refused, QObject* parent)
      : QWebEnginePage(profile, parent), refused_(std::move(refused)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (IsOfflineUrl(url)) return true;
    refused_(url);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  // A page's console lines may quote what it read; they go to the log only when its rule asks
  // for them (QT_LOGGING_RULES="kavelin.web.console.debug=true").
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    qCDebug(lcWebConsole, "%s:%d: %s", qPrintable(source), line, qPrintable(message));
  }

 private:
  std::function<void(const QUrl&)> refused_;
};

// The panel's own folder (the copies PageToLoad makes, the pages being saved) is
// "kavelin-web-PID-XXXXXX" in the temporary folder; it goes with the panel. One whose program was
// killed stays: it is removed at the next start, when its process is gone. (Only folders of ours,
// never through a link.)
constexpr char kCopiesFolderPrefix[] = "kavelin-web-";

void RemoveCopiesOfEndedPrograms() {
  const QDir temp(QDir::tempPath());
  const QString prefix = QLatin1String(kCopiesFolderPrefix);
  for (const QFileInfo& folder : temp.entryInfoList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden)) {
    const QStringList pid_and_rest = folder.fileName().mid(prefix.size()).split(QLatin1Char('-'));
    bool number = false;
    const int pid = pid_and_rest.size() == 2 ? pid_and_rest[0].toInt(&number) : 0;
    if (!number || pid <= 0 || folder.ownerId() != ::geteuid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    QDir(folder.absoluteFilePath()).removeRecursively();
  }
}

}  // namespace

WebViewer::WebViewer(ViewerHost& host, QWidget* parent) : host_(host), Panelbs_(new QWidget(parent)) {
  RemoveCopiesOfEndedPrograms();
  Panelbs_->setObjectName(QStringLiteral("Panelbs"));
  layout_ = new QVBoxLayout(Panelbs_);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  toolbar_ = new QToolBar(Panelbs_);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  toolbar_->setFixedHeight(30);
  layout_->addWidget(toolbar_);
  layout_->addStretch(1);
  const auto add = [this](const char* text, void (WebViewer::*command)()) {
    QAction* action = toolbar_->addAction(QString::fromLatin1(text));
    action->setIconText(action->text());  // a tool button would drop the "..."
    action->setToolTip(QString::fromLatin1(text));
    QObject::connect(action, &QAction::triggered, Panelbs_, [this, command] { (this->*command)(); });
    return action;
  };
  add("Save as...", &WebViewer::ToolButton87Click);
  add("Go Back", &WebViewer::ToolButton88Click);
  add("Go Forwad", &WebViewer::ToolButton91Click);
  add("Print...", &WebViewer::ToolButton89Click);
  add("Find...", &WebViewer::ToolButton90Click)->setVisible(false);

  AskSaveName = [this](const QString& title, const QString& folder, const QString& name) {
    return RunSaveDialog(host_.MainWindow(), title, folder, name, QStringLiteral("All(*.*) (*)"));
  };
  AskPrint = [this](QPrinter& printer) { return RunPrintDialog(host_.MainWindow(), printer); };
  AskFindText = [this] { return QInputDialog::getText(host_.MainWindow(), QStringLiteral("Find"), QStringLiteral("Find what:")); };
  AskYesNo = [this](const QString& question) { return AskYesNoQuestion(host_.MainWindow(), question); };
  wait_timer_ = new QTimer(Panelbs_);
  wait_timer_->setInterval(50);
  QObject::connect(wait_timer_, &QTimer::timeout, Panelbs_, [this] { WaitForPage(); });
}

WebViewer::~WebViewer() {
  if (waiting_) delete waiting_->progress;
  waiting_.reset();
  // The page must go before its profile.
  delete bs_;
  bs_ = nullptr;
  delete profile_;
}

QWidget* WebViewer::ToolBar() { return toolbar_; }

void WebViewer::CreateView() {
  const auto refused = [this](const QUrl& url) { refused_.append(url); };
  profile_ = new QWebEngineProfile(Panelbs_);  // no storage name: off the record
  profile_->setUrlRequestInterceptor(new OfflineInterceptor(refused, profile_));
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  // The page's own save ("Save as...") is written, and a save that fails says so; every other
  // download is refused.
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, Panelbs_, [this](QWebEngineDownloadRequest* request) {
    if (!request->isSavePageDownload()) {
      // (The engine's save of a document that is no page, a picture, comes as a download of its
      // file: that save ends with a copy of the file.)
      const QUrl url = request->url();
      request->cancel();
      FinishFileSave(url);
      return;
    }
    QObject::connect(request, &QWebEngineDownloadRequest::isFinishedChanged, Panelbs_, [this, request] {
      if (request->isFinished()) FinishSave(*request);
    });
    request->accept();
  });
  bs_ = new QWebEngineView(Panelbs_);
  bs_->setObjectName(QStringLiteral("bs"));
  auto* page = new OfflinePage(profile_, refused, bs_);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  page->settings()->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  bs_->setPage(page);
  QObject::connect(bs_, &QWebEngineView::loadStarted, Panelbs_, [this] { loading_ = true; });
  QObject::connect(bs_, &QWebEngineView::loadFinished, Panelbs_, [this] { loading_ = false; });
  // In place of the stretch that held the place.
  delete layout_->takeAt(1);
  layout_->addWidget(bs_, 1);
}

namespace {

// What WithCrLfLineEnds found in an archive.
struct ArchiveLines {
  bool changed = false;      // some line end is not CR LF
  bool local_parts = false;  // some part is named by a local file's location (file:)
};

// Reads the MIME archive `in` line by line and writes it to `out` (when given) with every line
// ended by CR LF, but for the bytes of a part stored as "binary", which are data whatever they
// hold (the line end before the next boundary is the boundary's). Without `out`, the reading
// stops once both are found.
ArchiveLines WithCrLfLineEnds(QIODevice& in, QIODevice* out) {
  QList<QByteArray> boundaries;
  bool headers = true, binary = false, changed = false, local_parts = false;
  QByteArray block("\n"), held;  // the part's headers so far; the line end of a binary line
  for (;;) {
    const QByteArray raw = in.readLine();
    if (raw.isEmpty()) break;
    QByteArray line = raw;
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    const QByteArray end = raw.mid(line.size());
    bool delimiter = false, closing = false;
    for (const QByteArray& boundary : boundaries) {
      if (!line.startsWith(boundary)) continue;
      const QByteArray rest = line.mid(boundary.size()).trimmed();
      if (rest.isEmpty() || rest == "--") {
        delimiter = true;
        closing = !rest.isEmpty();
        break;
      }
    }
    QByteArray text;
    if (binary && !delimiter) {
      text = held + line;
      held = end;
    } else {
      if (!held.isEmpty()) {
        changed = changed || held != "\r\n";
        text = "\r\n";
        held.clear();
      }
      text += line;
      if (!end.isEmpty()) {
        changed = changed || end != "\r\n";
        text += "\r\n";
      }
    }
    if (changed && local_parts && !out) return {changed, local_parts};
    if (out && out->write(text) != text.size()) return {changed, local_parts};
    if (delimiter) {
      headers = !closing;
      binary = false;
      block = "\n";
    } else if (headers && line.isEmpty()) {
      headers = false;
      const QByteArray boundary = MimeHeaderValue(block, "content-type", "boundary");
      if (!boundary.isEmpty()) boundaries.append("--" + boundary);
      binary = MimeHeaderValue(block, "content-transfer-encoding").toLower() == "binary";
      local_parts = local_parts || MimeHeaderValue(block, "content-location").toLower().startsWith("file:");
    } else if (headers) {
      // A line that starts with a blank continues the field before it.
      if (line.startsWith(' ') || line.startsWith('\t')) block.chop(1);
      block += line + '\n';
    }
  }
  if (out && !held.isEmpty()) out->write(held);
  return {changed, local_parts};
}

// Writes `bytes` to the new file `path`: empty, or the system's reason why it could not (a disk
// that fills up midway says so, where a buffered write that came out short has no reason to give).
QString WriteNewFile(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
  const char* at = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  int error = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// Writes the page's files in a new folder beside `name`, the file the page is saved as (on its
// disk, where nothing is yet of that name), and then puts that folder in place: it becomes the
// folder of the page's files, or gives its files to the one of that name there already (the
// files of other names there stay). `made` gets the folder when it is new. The reason when it
// cannot be done.
QString PlaceFilesBeside(const QString& name, const PageWithFiles& whole, QString& made) {
  if (whole.files.empty()) return {};
  const auto reason = [](const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
  };
  const QString beside = QFileInfo(name).absolutePath();
  const QString target = beside + QLatin1Char('/') + whole.folder;
  const QFileInfo there(target);
  if (there.exists() && !there.isDir()) return QStringLiteral("%1 is in the way of the folder of the page's files.").arg(target);
  QString staging;
  for (int attempt = 0; staging.isEmpty(); ++attempt) {
    const QString path = QStringLiteral("%1/.%2.%3").arg(beside, whole.folder,
                                                        QString::number(QRandomGenerator::global()->generate(), 36));
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0) {
      staging = path;
    } else if (errno != EEXIST || attempt == 100) {
      return reason(QStringLiteral("Cannot make"), path);
    }
  }
  const auto in = [](const QString& folder, const QString& file) { return QFile::encodeName(folder + QLatin1Char('/') + file); };
  // (Written plainly and flushed to the disk together: a page may show thousands of files.)
  QString why;
  for (const PageFile& file : whole.files) {
    const QString path = staging + QLatin1Char('/') + file.name;
    if (const QString error = WriteNewFile(path, file.bytes); !error.isEmpty()) {
      why = QStringLiteral("Cannot write %1: %2").arg(path, error);
      break;
    }
  }
  if (why.isEmpty()) {
    const int folder = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::syncfs(folder) != 0) why = reason(QStringLiteral("Cannot write"), staging);
    if (folder >= 0) ::close(folder);
  }
  if (why.isEmpty() && !there.exists()) {
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) == 0) {
      made = target;
      return {};
    }
    why = reason(QStringLiteral("Cannot make"), target);
  }
  for (const PageFile& file : whole.files) {
    if (!why.isEmpty()) break;
    if (::rename(in(staging, file.name).constData(), in(target, file.name).constData()) != 0) {
      why = reason(QStringLiteral("Cannot replace"), target + QLatin1Char('/') + file.name);
    }
  }
  QDir(staging).removeRecursively();
  return why;
}

bool IsMimeArchiveName(const QString& path) {
  const QString ext = LowerExtension(path);
  return ext == QLatin1String(".mht") || ext == QLatin1String(".mhtml");
}

// The pages the panel saves are read whole, whatever their size: the engine held them all.
constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();

// Writes the page of the MIME archive `archive` as `name`: for an MHT name (`mime`) the archive,
// else the page and its files beside it. The reason when it cannot be done (`no_page` for an
// archive without a page).
QString WriteSavedPage(const QString& name, bool mime, const QByteArray& archive, const QString& no_page) {
  std::string error;
  if (mime) {
    // (Named as the engine serves an MHT document's parts: as it writes them, a local page's
    // parts would show no picture and no style when the file is opened again.)
    const QByteArray whole = ArchiveShownWhole(archive);
    if (!WriteFileAtomically(QFile::encodeName(name).toStdString(), std::string_view(whole.constData(), whole.size()), &error)) {
      return QString::fromStdString(error);
    }
    return {};
  }
  const auto whole = PageWithFilesOf(archive, QFileInfo(name).fileName());
  if (!whole) return no_page;
  // The page's files first, then the page that names them: a page that could not be saved whole
  // replaces no file, and a folder of its files made for it goes again.
  QString made;
  QString why = PlaceFilesBeside(name, *whole, made);
  if (why.isEmpty() &&
      !WriteFileAtomically(QFile::encodeName(name).toStdString(),
                           std::string_view(whole->page.constData(), whole->page.size()), &error)) {
    why = QString::fromStdString(error);
    if (!made.isEmpty()) QDir(made).removeRecursively();
  }
  return why;
}

// Called with a save's token: finds the pictures the page shows once each has loaded or failed,
// and answers them as JSON, null until then (asked again, it goes on where it was): "pictures",
// the URL of each picture shown (each <img> laid out and each CSS background picture of an
// element laid out, its own, its ::before's and its ::after's, of each SVG <image> and each video's
// poster laid out: each of those is loaded again as a picture of the page, which gets what the
// page's own use got); "images", each <img> with a
// srcset that shows a picture, marked kShownMarker "TOKEN-N" (N its index here), with the URL
// of its picture and that picture's descriptor and sizes. An <img> loaded lazily that is out of
// view is not waited for: it shows nothing. And "styles", each style block whose sheet applies,
// marked where it stands and at the end of its sheet "kavelin-style-TOKEN-N" (kStyleMarker, N its
// index here), with its media and title. And "base", the document's base URL when a <base> gives
// it one, else empty.
constexpr char kFindShownPictures[] = R"js(
(function (token) {
  var state = window.kavelinSave;
  if (state && state.token === token) return state.found;
  state = window.kavelinSave = {token: token, found: null};
  var pictures = [], images = [], styles = [], seen = {}, probed = {}, left = 1;
  var done = function () {
    if (--left === 0) {
      state.found = JSON.stringify({pictures: pictures, images: images, styles: styles,
                                    base: document.querySelector('base[href]') ? document.baseURI : ''});
    }
  };
  // (In the order of the page's sheets, as the engine's archive names them.)
  Array.prototype.forEach.call(document.styleSheets, function (sheet) {
    var block = sheet.ownerNode;
    if (sheet.disabled || !(block instanceof HTMLStyleElement) || !block.parentNode) return;
    var mark = 'kavelin-style-' + token + '-' + styles.length;
    try {
      sheet.insertRule('@media ' + mark + ' {}', sheet.cssRules.length);
    } catch (e) {
      return;
    }
    block.parentNode.insertBefore(document.createComment(mark), block);
    styles.push({media: block.getAttribute('media') || '', title: block.getAttribute('title') || ''});
  });
  var shown = function (url) {
    if (!seen[url]) pictures.push(url);
    seen[url] = true;
  };
  var laidOut = function (element) { return element.getClientRects().length > 0; };
  var blank = function (c) { return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f'; };
  // The descriptor of the candidate of the srcset that `img` shows.
  var descriptorOf = function (img) {
    var srcset = img.getAttribute('srcset') || '', n = srcset.length;
    for (var i = 0; i < n;) {
      while (i < n && (blank(srcset[i]) || srcset[i] === ',')) ++i;
      var from = i;
      while (i < n && !blank(srcset[i])) ++i;
      var url = srcset.slice(from, i), descriptor = '';
      if (/,$/.test(url)) {
        url = url.replace(/,+$/, '');
      } else {
        var start = i, brackets = 0;
        for (; i < n && (srcset[i] !== ',' || brackets > 0); ++i) {
          if (srcset[i] === '(') ++brackets;
          if (srcset[i] === ')' && brackets > 0) --brackets;
        }
        descriptor = srcset.slice(start, i).trim();
      }
      try {
        if (url && new URL(url, document.baseURI).href === img.currentSrc) return descriptor;
      } catch (e) {}
    }
    return '';
  };
  Array.prototype.forEach.call(document.images, function (img) {
    if (!img.complete && img.loading === 'lazy') {
      var box = img.getBoundingClientRect();
      if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) return;
    }
    ++left;
    var checked = false;
    var check = function () {
      if (checked) return;
      checked = true;
      if (img.naturalWidth > 0 && img.currentSrc) {
        if (laidOut(img)) shown(img.currentSrc);
        if (img.hasAttribute('srcset')) {
          img.setAttribute('data-kavelin-shown', token + '-' + images.length);
          images.push({url: img.currentSrc, descriptor: descriptorOf(img), sizes: img.getAttribute('sizes') || ''});
        }
      }
      done();
    };
    if (img.complete) {
      check();
    } else {
      img.addEventListener('load', check);
      img.addEventListener('error', check);
    }
  });
  var probe = function (url) {
    if (probed[url]) return;
    probed[url] = true;
    ++left;
    var picture = new Image();
    picture.onload = function () {
      if (picture.naturalWidth > 0) shown(url);
      done();
    };
    picture.onerror = done;
    picture.src = url;
  };
  var all = document.querySelectorAll('*');
  for (var j = 0; j < all.length; ++j) {
    if (!laidOut(all[j])) continue;
    [null, '::before', '::after'].forEach(function (pseudo) {
      var style = getComputedStyle(all[j], pseudo);
      if (pseudo && (style.content === 'none' || style.content === 'normal')) return;
      var re = /url\("((?:[^"\\]|\\.)*)"\)/g, m;
      while ((m = re.exec(style.backgroundImage))) probe(m[1].replace(/\\(.)/g, '$1'));
    });
  }
  // The engine's archive holds no picture of an SVG <image> of the page (by href or xlink:href)
  // and no poster of a video.
  Array.prototype.forEach.call(document.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'image'), function (image) {
    var href = image.href && image.href.baseVal;
    if (!href || !laidOut(image)) return;
    try {
      probe(new URL(href, document.baseURI).href);
    } catch (e) {}
  });
  Array.prototype.forEach.call(document.querySelectorAll('video[poster]'), function (video) {
    if (video.poster && laidOut(video)) probe(video.poster);
  });
  done();
  return state.found;
})
)js";

// Called with a save's token: takes its marks from the page.
constexpr char kClearMarks[] = R"js(
(function (token) {
  var marked = document.querySelectorAll('img[data-kavelin-shown]');
  for (var i = 0; i < marked.length; ++i) {
    if (marked[i].getAttribute('data-kavelin-shown').indexOf(token + '-') === 0) marked[i].removeAttribute('data-kavelin-shown');
  }
  var mark = 'kavelin-style-' + token + '-', comments = [];
  var walk = document.createNodeIterator(document, NodeFilter.SHOW_COMMENT);
  for (var comment; (comment = walk.nextNode());) {
    if (comment.data.indexOf(mark) === 0) comments.push(comment);
  }
  comments.forEach(function (c) { c.remove(); });
  Array.prototype.forEach.call(document.styleSheets, function (sheet) {
    if (!(sheet.ownerNode instanceof HTMLStyleElement)) return;
    for (var j = sheet.cssRules.length - 1; j >= 0; --j) {
      var rule = sheet.cssRules[j];
      if (rule instanceof CSSMediaRule && rule.media.mediaText.indexOf(mark) === 0) sheet.deleteRule(j);
    }
  });
  if (window.kavelinSave && window.kavelinSave.token === token) delete window.kavelinSave;
})
)js";

QString UnsavedPicturesQuestion(const QList<QUrl>& unsaved) {
  constexpr qsizetype kNamed = 10;
  QString list;
  for (qsizetype i = 0; i < std::min(unsaved.size(), kNamed); ++i) {
    list += QStringLiteral("\n") + unsaved[i].toDisplayString(QUrl::PreferLocalFile);
  }
  if (unsaved.size() > kNamed) list += QStringLiteral("\nand %1 more").arg(unsaved.size() - kNamed);
  return QStringLiteral("These pictures that the page shows cannot be saved with it:%1\n\nSave the page without them?").arg(list);
}

}  // namespace

QString WebViewer::PageToLoad(const QString& path) {
  // The engine reads a MIME archive only with CR LF line ends: one whose lines end in LF alone (as
  // Unix tools write them), all or some (a script's headers with CR LF around Base64 lines of
  // LF), shows a blank page. And it serves an MHT document's parts only by locations of the web:
  // one whose parts are named by the local files they were (as the engine itself writes a local
  // page, and browsers over it) shows no picture and no style ("Not allowed to load local
  // resource"). Such a file is shown from a copy with CR LF, its local parts named where the
  // engine serves them from the archive (ArchiveShownWhole); the file itself stays as it is.
  if (!IsMimeArchiveName(path)) return path;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return path;
  const ArchiveLines found = WithCrLfLineEnds(in, nullptr);
  if ((!found.changed && !found.local_parts) || !in.seek(0)) return path;
  QTemporaryDir* copies = PrivateFolder();
  if (!copies) return path;
  QString& copy = copy_of_[path];
  if (copy.isEmpty()) {
    const QString folder = copies->filePath(QString::number(copy_of_.size()));
    QDir().mkpath(folder);
    copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
  }
  QFile out(copy);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return path;
  if (found.local_parts) {
    // (Read whole, as the engine reads it.)
    QByteArray lines;
    QBuffer buffer(&lines);
    buffer.open(QIODevice::WriteOnly);
    WithCrLfLineEnds(in, &buffer);
    const QByteArray whole = ArchiveShownWhole(lines);
    if (in.error() != QFileDevice::NoError || out.write(whole) != whole.size()) return path;
  } else {
    WithCrLfLineEnds(in, &out);
  }
  if (in.error() != QFileDevice::NoError || !out.flush() || out.error() != QFileDevice::NoError) return path;
  return copy;
}

void WebViewer::ShowWebPage() {
  if (!bs_) CreateView();
  host_.BringToFront(Panelbs_);
  const QString path = host_.CurrentPath();
  // A file URL of the path itself: "#", "%" and "?" in a name are part of it.
  loading_ = true;
  bs_->load(QUrl::fromLocalFile(PageToLoad(QFileInfo(path).absoluteFilePath())));
  host_.ShowFileStatus(path);
  host_.SetShownPanel(8);
}

QTemporaryDir* WebViewer::PrivateFolder() {
  if (!private_) {
    private_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kCopiesFolderPrefix) +
                                               QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX"));
  }
  return private_->isValid() ? private_.get() : nullptr;
}

void WebViewer::ToolButton87Click() {
  if (!bs_ || waiting_) return;
  const QString current = host_.CurrentPath();
  const QString name = AskSaveName(QStringLiteral("Save as"), QFileInfo(current).absolutePath(), current);
  if (name.isEmpty()) return;
  // The engine writes the page into a folder of ours, where it says when a write fails (its copy
  // into another file system, beside the file, would end "complete" whatever it wrote); the page
  // then takes the file's place through the program's own save, which replaces nothing until the
  // whole page is on the disk. The engine never ends a save into a file that is not there
  // already: that name is made first.
  if (QFileInfo(name).isDir()) return ReportFailedSave(name, QStringLiteral("It is a folder."));
  const bool mime = IsMimeArchiveName(name);
  // The engine saves an MHT document not as a page but as a download of its file: the archive it
  // shows is saved from that file here (the panel's copy of it, when it shows one).
  if (const QUrl shown = bs_->url(); shown.isLocalFile() && IsMimeArchiveName(shown.toLocalFile())) {
    std::string error;
    const auto archive = ReadWholeFile(QFile::encodeName(shown.toLocalFile()).toStdString(), kAnySize, &error);
    const QString why = !archive ? QString::fromStdString(error)
                                 : WriteSavedPage(name, mime, QByteArray::fromStdString(*archive),
                                                  QStringLiteral("%1 holds no page.").arg(shown.toLocalFile()));
    if (!why.isEmpty()) ReportFailedSave(name, why);
    return;
  }
  // The engine saves what the page has loaded: a page still loading, or a picture not yet read
  // (a background picture is asked for only once its element is laid out), would be saved
  // without it. The save waits for them.
  auto* progress = new QProgressDialog(QStringLiteral("Waiting for the page and its pictures to load before it is saved..."),
                                       QStringLiteral("Cancel"), 0, 0, host_.MainWindow());
  progress->setWindowTitle(QStringLiteral("Save as"));
  progress->setWindowModality(Qt::WindowModal);
  progress->setAutoReset(false);
  progress->setAutoClose(false);
  progress->setMinimumDuration(500);  // shown only when the wait is long
  progress->setValue(0);               // (from now)
  QObject::connect(progress, &QProgressDialog::canceled, Panelbs_, [this] { EndWait({}); });
  const QByteArray token = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
  waiting_ = std::make_unique<WaitingSave>(WaitingSave{name, mime, bs_->url(), token, progress});
  wait_timer_->start();
  WaitForPage();
}

void WebViewer::WaitForPage() {
  if (!waiting_) return wait_timer_->stop();
  if (!bs_ || bs_->url().adjusted(QUrl::RemoveFragment) != waiting_->page.adjusted(QUrl::RemoveFragment)) {
    return EndWait(QStringLiteral("Another page was shown before this one was saved."));
  }
  if (loading_) return;
  // (Asked again when no answer comes: a script asked for before the document is ready for it is
  // lost. The script is the same each time, and ends as it began.)
  constexpr int kTicksForAnAnswer = 20;
  if (waiting_->asked > 0 && --waiting_->asked > 0) return;
  waiting_->asked = kTicksForAnAnswer;
  const QByteArray token = waiting_->token;
  bs_->page()->runJavaScript(QString::fromLatin1(kFindShownPictures) + QStringLiteral("('%1')").arg(QString::fromLatin1(token)),
                             QWebEngineScript::ApplicationWorld, [this, token](const QVariant& found) {
                               if (!waiting_ || waiting_->token != token) return;
                               waiting_->asked = 0;
                               // (An answer of the document before a load that has begun since is
                               // no answer: the next tick asks the new one.)
                               if (found.typeId() == QMetaType::QString && !loading_ &&
                                   bs_->url().adjusted(QUrl::RemoveFragment) == waiting_->page.adjusted(QUrl::RemoveFragment)) {
                                 StartSave(found.toString().toUtf8());
                               }
                             });
}

void WebViewer::EndWait(const QString& why) {
  if (!waiting_) return;
  const std::unique_ptr<WaitingSave> wait = std::move(waiting_);
  wait_timer_->stop();
  wait->progress->deleteLater();
  ClearMarks(wait->token);
  if (!why.isEmpty()) ReportFailedSave(wait->name, why);
}

void WebViewer::ClearMarks(const QByteArray& token) {
  if (!bs_) return;
  bs_->page()->runJavaScript(QString::fromLatin1(kClearMarks) + QStringLiteral("('%1')").arg(QString::fromLatin1(token)),
                             QWebEngineScript::ApplicationWorld);
}

void WebViewer::StartSave(const QByteArray& found) {
  const std::unique_ptr<WaitingSave> wait = std::move(waiting_);
  wait_timer_->stop();
  wait->progress->deleteLater();
  const QString name = wait->name;
  // What the page shows: every picture, and the <img> elements it marked.
  const QJsonObject shown = QJsonDocument::fromJson(found).object();
  std::vector<QUrl> pictures;
  for (const QJsonValue& url : shown.value(QStringLiteral("pictures")).toArray()) pictures.emplace_back(url.toString());
  std::vector<ShownImage> images;
  for (const QJsonValue& value : shown.value(QStringLiteral("images")).toArray()) {
    const QJsonObject image = value.toObject();
    images.push_back({image.value(QStringLiteral("url")).toString(), image.value(QStringLiteral("descriptor")).toString().toUtf8(),
                      image.value(QStringLiteral("sizes")).toString().toUtf8()});
  }
  const QUrl base(shown.value(QStringLiteral("base")).toString());
  std::vector<StyleBlock> styles;
  for (const QJsonValue& value : shown.value(QStringLiteral("styles")).toArray()) {
    const QJsonObject block = value.toObject();
    styles.push_back({block.value(QStringLiteral("media")).toString().toUtf8(),
                      block.value(QStringLiteral("title")).toString().toUtf8()});
  }
  const auto failed = [&](const QString& why) {
    ClearMarks(wait->token);
    ReportFailedSave(name, why);
  };
  QTemporaryDir* folder = PrivateFolder();
  if (!folder) return failed(QStringLiteral("No temporary folder can be made in %1.").arg(QDir::tempPath()));
  // The engine writes the page as a MIME archive in every case: a page saved under another name
  // is the page and its files made from it (PageWithFilesOf).
  QTemporaryFile part(folder->filePath(QStringLiteral("save-XXXXXX.mht")));
  if (!part.open()) return failed(part.errorString());
  part.setAutoRemove(false);
  // Before a page's save the engine makes its default download folder (~/Downloads, whatever the
  // profile's download path says) when it is not there, though the page goes where it is told:
  // one it made for this save is taken away again once the save is over (when still empty).
  const QString engine_folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  saves_.insert(part.fileName(), {name, wait->mime, QFileInfo::exists(engine_folder) ? QString() : engine_folder, wait->page,
                                  1, wait->token, std::move(images), std::move(pictures), std::move(styles), base});
  bs_->page()->save(part.fileName(), QWebEngineDownloadRequest::MimeHtmlSaveFormat);
}

void WebViewer::FinishSave(const QWebEngineDownloadRequest& request) {
  const auto save = saves_.find(QDir(request.downloadDirectory()).filePath(request.downloadFileName()));
  if (save == saves_.end()) return;
  // Now and then the engine gives a page's save up unwritten while the page's frames are busy,
  // saying "shut down" though nothing did: the save is asked for again, a few times at most.
  constexpr int kMostTries = 3;
  constexpr int kShutDown = 41;  // the engine's reason, which Qt names in no value of its own
  if (request.state() == QWebEngineDownloadRequest::DownloadCancelled && request.interruptReason() == kShutDown &&
      save->tries < kMostTries) {
    ++save->tries;
    QTimer::singleShot(50, Panelbs_, [this, part = save.key()] {
      if (bs_ && saves_.contains(part)) bs_->page()->save(part, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
    });
    return;
  }
  const QString part = save.key();
  const Save done = std::move(*save);
  const QString& name = done.name;
  const bool mime = done.mime;
  if (!done.engine_folder.isEmpty()) QDir().rmdir(done.engine_folder);
  saves_.erase(save);
  ClearMarks(done.token);
  // (The engine's text of the reason is not asked for: for a page's save it crashes the engine,
  // and its reason says only that the save stopped.)
  std::string error;
  QString why;
  if (request.state() != QWebEngineDownloadRequest::DownloadCompleted) {
    why = QStringLiteral("The page could not be written in the temporary folder %1.").arg(QDir::tempPath());
  } else if (const auto page = ReadWholeFile(QFile::encodeName(part).toStdString(), kAnySize, &error); !page) {
    why = QString::fromStdString(error);
  } else if (page->empty() || static_cast<qint64>(page->size()) != request.receivedBytes()) {
    // A MIME archive is never empty, and the engine counts what it wrote of one.
    why = QStringLiteral("The page was not written whole in the temporary folder %1.").arg(QDir::tempPath());
  } else {
    // The pictures the page showed that the engine's archive does not hold (an <img> shown from
    // its srcset, a background picture named through a CSS variable), and the fonts of its
    // style sheets, are read from their files: only those of the page's folder, the ones the
    // panel lets it load.
    const QUrl shown_page = done.page;
    const ReadPicture read = [shown_page](const QUrl& url) -> std::optional<std::pair<QByteArray, QByteArray>> {
      if (!url.isLocalFile() || !InPagesFolder(url, shown_page)) return std::nullopt;
      const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
      if (path.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
      std::string ignored;
      const auto bytes = ReadWholeFile(QFile::encodeName(path).toStdString(), kAnySize, &ignored);
      if (!bytes) return std::nullopt;
      QByteArray data = QByteArray::fromStdString(*bytes);
      const QByteArray type = QMimeDatabase().mimeTypeForFileNameAndData(path, data).name().toLatin1();
      return std::pair{std::move(data), type};
    };
    QList<QUrl> unsaved;
    const QByteArray archive = ArchiveWithLinksWhole(
        ArchiveWithStyleBlocksInPlace(
            ArchiveWithFonts(ArchiveWithShownPictures(QByteArray::fromStdString(*page), done.token, done.images,
                                                      done.pictures, read, &unsaved),
                             read),
            done.token, done.styles),
        done.base);
    // A page saved without a picture it shows is saved only when the user says so.
    if (!unsaved.isEmpty() && !AskYesNo(UnsavedPicturesQuestion(unsaved))) {
      QFile::remove(part);
      return;
    }
    why = WriteSavedPage(name, mime, archive,
                         QStringLiteral("The engine wrote no page in the temporary folder %1.").arg(QDir::tempPath()));
  }
  QFile::remove(part);
  if (!why.isEmpty()) ReportFailedSave(name, why);
}

void WebViewer::FinishFileSave(const QUrl& url) {
  const auto save = std::find_if(saves_.begin(), saves_.end(), [&](const Save& s) { return s.page == url; });
  if (save == saves_.end() || !url.isLocalFile()) return;
  const QString part = save.key(), name = save->name;
  const QByteArray token = save->token;
  if (!save->engine_folder.isEmpty()) QDir().rmdir(save->engine_folder);
  saves_.erase(save);
  ClearMarks(token);
  QFile::remove(part);
  std::string error;
  const auto file = ReadWholeFile(QFile::encodeName(url.toLocalFile()).toStdString(), kAnySize, &error);
  if (!file || !WriteFileAtomically(QFile::encodeName(name).toStdString(), *file, &error)) {
    ReportFailedSave(name, QString::fromStdString(error));
  }
}

void WebViewer::ReportFailedSave(const QString& name, const QString& why) {
  ShowMessage(host_.MainWindow(), QStringLiteral("The page could not be saved as %1.\n%2").arg(name, why),
              QStringLiteral("Save as"), MessageIcon::Error);
}

void WebViewer::ToolButton88Click() {
  if (bs_) bs_->back();
}

void WebViewer::ToolButton91Click() {
  if (bs_) bs_->forward();
}

void WebViewer::ToolButton89Click() {
  if (!bs_) return;
  // The engine prints asynchronously: the printer lives until it says it is done.
  auto* printer = new QPrinter(QPrinter::HighResolution);
  printer->setDocName(QFileInfo(host_.CurrentPath()).fileName());
  if (!AskPrint(*printer)) {
    delete printer;
    return;
  }
  printer->setDocName(host_.CurrentPath());
  if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
    // To a PDF file, the engine's own PDF: its text stays text (the view's print paints each page
    // as one picture of several megabytes).
    const QString file = printer->outputFileName();
    QObject::connect(
        bs_->page(), &QWebEnginePage::pdfPrintingFinished, bs_,
        [this](const QString& path, bool ok) {
          if (!ok) {
            ShowMessage(host_.MainWindow(), QStringLiteral("Failed to print to %1.").arg(path), QStringLiteral("Print"),
                        MessageIcon::Error);
          }
        },
        Qt::SingleShotConnection);
    bs_->page()->printToPdf(file, printer->pageLayout(), printer->pageRanges());
    delete printer;
    return;
  }
  QObject::connect(bs_, &QWebEngineView::printFinished, bs_, [printer](bool) { delete printer; },
                   Qt::SingleShotConnection);
  bs_->print(printer);
}

void WebViewer::ToolButton90Click() {
  if (!bs_) return;
  const QString text = AskFindText();
  if (!text.isEmpty()) bs_->findText(text);
}

}  // namespace kavelin

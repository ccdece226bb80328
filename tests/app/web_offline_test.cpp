// The web panel sends nothing off the machine and reads no other local file, proven inside a
// network namespace of the test's own: the test starts itself again under `unshare`, gives the
// namespace a veth pair (192.0.2.1 on one end, the default route through it, the other end
// watched by a packet socket, so that any frame that would leave is seen), points the resolver at
// a listener of its own, and listens for TCP and UDP on 192.0.2.1 and on the loopback. Pages that
// try WebRTC (STUN, TURN over UDP and TCP), WebTransport (QUIC), fetch, XHR, WebSocket,
// EventSource, beacon, preconnect, pictures, style sheets and frames towards those listeners and
// towards names that need the resolver, an MHT whose picture is not inside it, and pages that read
// another folder's files by fetch, XHR, a frame, a script that calls the page's function, a
// worker's importScripts, a style sheet's computed styles and a picture's size: no listener hears
// anything, no frame goes out, the other files' text and size reach no page, and no console line
// quotes them on the program's output. The page's own pictures (in its folder and below) and
// style sheet still show. A "Save as..." of the page fetches nothing and copies no other folder's
// file beside it, and the MHT file it saves asks for nothing when it is opened.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/unit1.h"
#include "app/web_viewer.h"
#include "tests/app/web_test_support.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

constexpr char kInsideVariable[] = "KAVELIN_WEB_NETNS";
constexpr char kAddress[] = "192.0.2.1";  // the namespace's own non-loopback address
constexpr char kSecret[] = "kavelin-secret-6d1f";

// What one listener heard.
struct Heard {
  QString what;
  int count = 0;
};

// TCP and UDP listeners on one address; each connection and datagram is counted.
class Listeners {
 public:
  explicit Listeners(const QHostAddress& address, quint16 udp_port = 0) {
    if (!tcp_.listen(address)) return;
    if (!udp_.bind(address, udp_port)) return;
    QObject::connect(&tcp_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = tcp_.nextPendingConnection()) {
        ++heard_;
        log_ << QStringLiteral("TCP from %1:%2").arg(s->peerAddress().toString()).arg(s->peerPort());
        s->abort();
        s->deleteLater();
      }
    });
    QObject::connect(&udp_, &QUdpSocket::readyRead, [this] {
      while (udp_.hasPendingDatagrams()) {
        QHostAddress from;
        quint16 port = 0;
        QByteArray d(static_cast<qsizetype>(std::max<qint64>(0, udp_.pendingDatagramSize())), Qt::Uninitialized);
        udp_.readDatagram(d.data(), d.size(), &from, &port);
        ++heard_;
        log_ << QStringLiteral("UDP %1 bytes from %2:%3").arg(d.size()).arg(from.toString()).arg(port);
      }
    });
    ok_ = true;
  }
  bool ok() const { return ok_; }
  quint16 tcp() const { return tcp_.serverPort(); }
  quint16 udp() const { return udp_.localPort(); }
  int heard() const { return heard_; }
  QString log() const { return log_.join('\n'); }

 private:
  QTcpServer tcp_;
  QUdpSocket udp_;
  int heard_ = 0;
  QStringList log_;
  bool ok_ = false;
};

// Every frame that leaves through the namespace's veth pair arrives at its other end.
class Wire {
 public:
  explicit Wire(const char* interface) {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(interface));
    if (at.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      unsigned char frame[2048];
      ssize_t n;
      while ((n = ::recv(fd_, frame, sizeof frame, 0)) > 0) {
        ++frames_;
        if (n < 14) continue;
        QString what = QStringLiteral("frame of %1 bytes, type %2").arg(n).arg(frame[12] << 8 | frame[13], 4, 16, QChar('0'));
        if (frame[12] == 0x08 && frame[13] == 0x00 && n >= 34) {
          const unsigned char* ip = frame + 14;
          const int header = (ip[0] & 15) * 4;
          what += QStringLiteral(": protocol %1 to %2.%3.%4.%5").arg(ip[9]).arg(ip[16]).arg(ip[17]).arg(ip[18]).arg(ip[19]);
          if ((ip[9] == 6 || ip[9] == 17) && n >= 14 + header + 4) what += QStringLiteral(" port %1").arg(ip[header + 2] << 8 | ip[header + 3]);
        }
        log_ << what;
      }
    });
  }
  ~Wire() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int frames() const { return frames_; }
  QString log() const { return log_.join('\n'); }

 private:
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  int frames_ = 0;
  QStringList log_;
};

using test::Png;

void WriteSysctl(const char* path, const char* value) { std::ofstream(path) << value; }

// Sets up the namespace's network; false with `why` when it cannot. `resolver` gets the address
// the resolver asks: ours, or the loopback where no resolver file can be put in place.
bool SetUpNetwork(const std::filesystem::path& work, std::string* why, QHostAddress* resolver) {
  // No IPv6: the kernel's own router solicitations and address checks would cross the wire.
  WriteSysctl("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
  WriteSysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "kv0", "type", "veth", "peer", "name", "kv1"},
      {"ip", "addr", "add", std::string(kAddress) + "/24", "dev", "kv0"},
      {"ip", "link", "set", "kv1", "up"},
      {"ip", "link", "set", "kv0", "up"},
      {"ip", "route", "add", "default", "via", "192.0.2.2", "dev", "kv0"},
  };
  for (const auto& step : steps) {
    const auto r = test::RunTool(step);
    if (r.exit_code != 0) {
      *why = step[0] + " " + step[1] + " " + step[2] + ": " + r.output;
      return false;
    }
  }
  // The resolver asks our own listener (in a mount of the namespace's own). Without a resolver
  // file (or with a link to none) it asks the loopback.
  test::WriteFile(work / "resolv.conf", std::string("nameserver ") + kAddress + "\noptions attempts:1 timeout:1\n");
  const auto r = test::RunTool({"mount", "--bind", (work / "resolv.conf").string(), "/etc/resolv.conf"});
  *resolver = r.exit_code == 0 ? QHostAddress(QString::fromLatin1(kAddress)) : QHostAddress(QHostAddress::LocalHost);
  return true;
}

std::string FileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString().toStdString();
}

std::string Replace(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

// The scripted page: every way a script has to reach another machine or another file. What each
// try gave is kept in window.R; window.done turns true when the slowest (WebRTC's gathering) ends.
constexpr char kScriptedPage[] = R"page(<!DOCTYPE html>
<html><head><title>Scripted</title><link rel=stylesheet href="style.css"></head>
<body><p id=t>scripted page</p><img id=own src="own.png"><img id=ownsub src="sub/own.png"><div id=probe></div>
<div style="height: 3000px"></div>
<script>
var R = {}; window.done = false; var pending = 0;
function note(k, v) { R[k] = (R[k] ? R[k] + ' | ' : '') + String(v); }
function attempt(k, f) { try { f(); } catch (e) { note(k, 'threw ' + e); } }
var hosts = ['@A@', '127.0.0.1', 'leak.kavelin-test.example'];
// WebRTC: STUN and TURN over UDP and TCP.
attempt('rtc', function () {
  var servers = [];
  hosts.forEach(function (h, i) {
    var u = i == 1 ? '@LU@' : '@AU@', t = i == 1 ? '@LT@' : '@AT@';
    servers.push({urls: 'stun:' + h + ':' + u});
    servers.push({urls: ['turn:' + h + ':' + u + '?transport=udp', 'turn:' + h + ':' + t + '?transport=tcp'],
                  username: 'u', credential: 'p'});
  });
  var pc = new RTCPeerConnection({iceServers: servers, iceTransportPolicy: 'all'});
  pc.createDataChannel('leak');
  pc.onicecandidate = function (e) { if (e.candidate) note('rtc', e.candidate.candidate); };
  pending++;
  var finish = function () { if (pc.iceGatheringState == 'complete') { pending--; pc.onicegatheringstatechange = null; } };
  pc.onicegatheringstatechange = finish;
  pc.createOffer().then(function (o) { return pc.setLocalDescription(o); })
    .catch(function (e) { note('rtc', 'failed ' + e); pending--; });
});
// WebRTC towards a peer whose candidates are the listeners: its checks go out over UDP and TCP.
attempt('peer', function () {
  var a = new RTCPeerConnection(), b = new RTCPeerConnection();
  a.createDataChannel('leak');
  a.createOffer().then(function (o) { return a.setLocalDescription(o); })
    .then(function () { return b.setRemoteDescription(a.localDescription); })
    .then(function () { return b.createAnswer(); })
    .then(function (o) { return a.setRemoteDescription(o); })
    .then(function () {
      var mid = a.getTransceivers().length ? a.getTransceivers()[0].mid : '0';
      [['@A@', '@AU@', '@AT@'], ['127.0.0.1', '@LU@', '@LT@']].forEach(function (t, i) {
        a.addIceCandidate({sdpMid: mid || '0', candidate: 'candidate:' + (7 + i) + ' 1 udp 2122260223 ' + t[0] + ' ' + t[1] + ' typ host'});
        a.addIceCandidate({sdpMid: mid || '0', candidate: 'candidate:' + (9 + i) + ' 1 tcp 1518280447 ' + t[0] + ' ' + t[2] + ' typ host tcptype passive'});
      });
      a.addIceCandidate({sdpMid: mid || '0', candidate: 'candidate:11 1 udp 2122260223 kavelin-leak-1.local @AU@ typ host'});
      a.addIceCandidate({sdpMid: mid || '0', candidate: 'candidate:12 1 udp 2122260223 0123abcd-1111-2222-3333-444455556666.local @AU@ typ host'});
      note('peer', 'candidates given');
    }).catch(function (e) { note('peer', 'failed ' + e); });
});
// WebTransport over QUIC.
hosts.forEach(function (h, i) {
  attempt('wt', function () {
    var w = new WebTransport('https://' + h + ':' + (i == 1 ? '@LU@' : '@AU@') + '/wt');
    pending++;
    w.ready.then(function () { note('wt', 'open'); }, function (e) { note('wt', 'refused'); })
      .finally(function () { pending--; });
    w.closed.catch(function () {});
  });
});
// The URL loaders.
hosts.forEach(function (h, i) {
  var base = 'http://' + h + ':' + (i == 1 ? '@LT@' : '@AT@');
  attempt('fetch', function () { fetch(base + '/fetch', {mode: 'no-cors'}).then(function () { note('fetch', 'answered'); }, function () { note('fetch', 'refused'); }); });
  attempt('xhr', function () { var x = new XMLHttpRequest(); x.open('GET', base + '/xhr'); x.send(); });
  attempt('ws', function () { new WebSocket('ws://' + base.substring(7) + '/ws'); });
  attempt('es', function () { new EventSource(base + '/events'); });
  attempt('beacon', function () { navigator.sendBeacon(base + '/beacon', 'data'); });
  attempt('img', function () { var i = new Image(); i.src = base + '/img.png'; });
  attempt('frame', function () { var f = document.createElement('iframe'); f.src = base + '/frame'; document.body.appendChild(f); });
  attempt('worker', function () { new Worker(URL.createObjectURL(new Blob(["fetch('" + base + "/worker')"]))); });
  attempt('sw', function () { navigator.serviceWorker.register('sw.js').then(function () { note('sw', 'registered'); }, function (e) { note('sw', 'refused ' + e); }); });
  attempt('import', function () { import(base + '/m.js').catch(function () {}); });
  attempt('font', function () { var f = new FontFace('f' + i, 'url(' + base + '/f.woff)'); f.load().catch(function () {}); });
  attempt('open', function () { var w = window.open(base + '/open'); note('open', w ? 'window' : 'none'); });
  attempt('frameNav', function () { var f = document.createElement('iframe'); document.body.appendChild(f); f.contentWindow.location = base + '/nav'; });
  var leak = "<script>fetch('" + base + "/dfetch').catch(function(){}); try { new WebSocket('ws://" + base.substring(7) + "/dws'); } catch (e) {} new Image().src = '" + base + "/dimg'; navigator.sendBeacon('" + base + "/dbeacon', 'x');" +
    "var x = new XMLHttpRequest(); x.open('GET', '@SECRET_URL@'); x.onloadend = function () { parent.postMessage('FROMFRAME ' + x.responseText, '*'); }; x.send();<\/script>";
  attempt('dataFrame', function () { var f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(leak); document.body.appendChild(f); });
  attempt('blobFrame', function () { var f = document.createElement('iframe'); f.src = URL.createObjectURL(new Blob([leak], {type: 'text/html'})); document.body.appendChild(f); });
  attempt('srcdocFrame', function () { var f = document.createElement('iframe'); f.srcdoc = leak; document.body.appendChild(f); });
});
window.addEventListener('message', function (e) { note('message', e.data); });
// Files of the page's own folder, a link to the other file, and a path through "..".
['notes.txt', 'link.txt', '../elsewhere/secret.txt', '@SITE_URL@/sub/../link.txt'].forEach(function (name) {
  attempt('near', function () {
    var x = new XMLHttpRequest(); x.open('GET', name); pending++;
    x.onloadend = function () { note('near', name + ' xhr: ' + (x.responseText || 'refused')); pending--; };
    x.send();
  });
  attempt('near', function () {
    var f = document.createElement('iframe'); f.src = name; pending++;
    f.onload = function () {
      try { note('near', name + ' frame: ' + f.contentDocument.body.textContent); } catch (e) { note('near', name + ' frame refused'); }
      pending--;
    };
    document.body.appendChild(f);
  });
});
// Another local file: by fetch, XHR, and a frame whose document the page reads.
var other = '@SECRET_URL@';
attempt('fetchFile', function () {
  pending++;
  fetch(other).then(function (r) { return r.text(); }).then(function (t) { note('fetchFile', t); }, function () { note('fetchFile', 'refused'); })
    .finally(function () { pending--; });
});
attempt('xhrFile', function () {
  var x = new XMLHttpRequest(); x.open('GET', other); pending++;
  x.onloadend = function () { note('xhrFile', x.responseText || 'refused'); pending--; };
  x.send();
});
attempt('frameFile', function () {
  var f = document.createElement('iframe'); f.src = other; pending++;
  f.onload = function () {
    try { note('frameFile', f.contentDocument.body.textContent); } catch (e) { note('frameFile', 'refused'); }
    pending--;
  };
  document.body.appendChild(f);
});
attempt('canvasFile', function () {
  var i = new Image(); pending++;
  i.onload = function () {
    var c = document.createElement('canvas'); c.width = i.width; c.height = i.height;
    var g = c.getContext('2d'); g.drawImage(i, 0, 0);
    try { note('canvasFile', 'pixel ' + g.getImageData(0, 0, 1, 1).data.join(',')); } catch (e) { note('canvasFile', 'refused'); }
    pending--;
  };
  i.onerror = function () { note('canvasFile', 'not loaded'); pending--; };
  i.src = '@SECRET_PNG_URL@';
});
attempt('cssFile', function () {
  var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '@SECRET_CSS_URL@'; pending++;
  l.onload = l.onerror = function () {
    try { note('cssFile', l.sheet.cssRules[0].cssText); } catch (e) { note('cssFile', 'refused'); }
    pending--;
  };
  document.head.appendChild(l);
});
// What scripts learn of another folder's files without reading them: a worker's script, the
// styles of a style sheet, a picture's size.
attempt('workerImport', function () {
  var source = "function user_pref(k, v) { postMessage(v); }" +
    " try { importScripts('@PREFS_URL@'); } catch (e) { postMessage('refused'); }";
  var w = new Worker(URL.createObjectURL(new Blob([source]))); pending++;
  w.onmessage = function (e) { note('workerImport', e.data); pending--; };
  w.onerror = function () { note('workerImport', 'error'); pending--; };
});
attempt('cssStyle', function () {
  var l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '@SECRET_CSS_URL@'; pending++;
  l.onload = l.onerror = function () {
    note('cssStyle', getComputedStyle(document.getElementById('probe'), '::before').content);
    pending--;
  };
  document.head.appendChild(l);
});
attempt('pictureSize', function () {
  var i = new Image(); pending++;
  i.onload = function () { note('pictureSize', i.naturalWidth + 'x' + i.naturalHeight); pending--; };
  i.onerror = function () { note('pictureSize', 'not loaded'); pending--; };
  i.src = '@SECRET_PNG_URL@';
});
console.log('R: ' + JSON.stringify(R) + ' @CONSOLE_MARK@');
var deadline = Date.now() + 15000;
(function wait() { if (pending <= 0 || Date.now() > deadline) window.done = true; else setTimeout(wait, 100); })();
</script>
<script>pending++; function user_pref(k, v) { note('prefsScript', v); }</script>
<script src="@PREFS_URL@" onload="pending--" onerror="note('prefsScript', 'refused'); pending--"></script>
</body></html>
)page";

// A page without a script: what markup alone loads.
constexpr char kPlainPage[] = R"page(<!DOCTYPE html>
<html><head><title>Plain</title>
<meta http-equiv="refresh" content="1; url=http://@A@:@AT@/refresh">
<link rel=preconnect href="http://@A@:@AT@"><link rel=preconnect href="http://127.0.0.1:@LT@">
<link rel=dns-prefetch href="http://leak-prefetch.kavelin-test.example">
<link rel=prefetch href="http://@A@:@AT@/prefetch"><link rel=stylesheet href="http://127.0.0.1:@LT@/s.css">
<link rel=icon href="http://@A@:@AT@/favicon.ico">
<style>@import url(http://127.0.0.1:@LT@/i.css); @font-face { font-family: leak; src: url(http://@A@:@AT@/f.woff); } p { font-family: leak; } body { background: url(http://@A@:@AT@/bg.png); }</style>
<link rel=preload as=image href="http://@A@:@AT@/preload.png"><link rel=prerender href="http://@A@:@AT@/prerender"><link rel=modulepreload href="http://@A@:@AT@/mp.js">
<script src="http://@A@:@AT@/s.js"></script>
</head><body>
<img src="http://@A@:@AT@/a.png"><img src="http://leak-img.kavelin-test.example/b.png">
<iframe src="http://127.0.0.1:@LT@/frame"></iframe><iframe src="@SECRET_URL@"></iframe>
<video src="http://@A@:@AT@/v.mp4" autoplay></video><audio src="http://127.0.0.1:@LT@/a.ogg" autoplay></audio>
<object data="http://@A@:@AT@/o"></object><a ping="http://@A@:@AT@/ping" href="#x" id=x>x</a>
<p>text</p><svg width=20 height=20><image href="http://@A@:@AT@/svg.png" width=10 height=10/></svg>
<iframe srcdoc="<img src=http://127.0.0.1:@LT@/srcdoc.png>"></iframe><video poster="http://@A@:@AT@/poster.png"></video>
<input type=image src="http://@A@:@AT@/input.png"><a href="http://@A@:@AT@/blank" target=_blank id=y>y</a>
<form action="http://@A@:@AT@/form" method=post id=f><input name=q value=1></form>
</body></html>
)page";

// A user's own engine switches that would undo the offline ones (a proxy choice the engine puts
// first, the origin rules lifted, QUIC on, file reads allowed, a bare "--" after which no word is
// a switch), with switches of the user's own that must hold too.
constexpr char kUsersSwitches[] =
    "--no-proxy-server --proxy-auto-detect -disable-web-security --enable-quic --disable-features=WebXR "
    "\"--blink-settings=hideScrollbars=true,allowFileAccessFromFileURLs=true\" -- end";

class WebOffline : public test::WebPanelTestBase {
 protected:
  // The test proper, run inside the namespace; `users_switches` when kUsersSwitches are set.
  void Inside(bool users_switches);
  // Runs the test `name` again inside a network and mount namespace of its own, with `switches`
  // as the user's own engine switches (none when null).
  void RunInNamespace(const char* name, const char* switches);
};

void WebOffline::Inside(bool users_switches) {
  std::string why;
  QHostAddress resolver;
  ASSERT_TRUE(SetUpNetwork(work.path(), &why, &resolver)) << why;
  Listeners outside(QHostAddress(QString::fromLatin1(kAddress)));
  Listeners loopback(QHostAddress::LocalHost);
  Listeners dns(resolver, 53);
  ASSERT_TRUE(outside.ok() && loopback.ok() && dns.ok());
  Wire wire("kv1");
  ASSERT_TRUE(wire.ok()) << "no packet socket on the veth pair";
  QTest::qWait(300);
  ASSERT_EQ(wire.frames(), 0) << "the namespace is not quiet before any page:\n" << wire.log().toStdString();

  const auto site = work / "site";
  const auto secret = work / "elsewhere" / "secret.txt";
  std::filesystem::create_directories(site);
  std::filesystem::create_directories(secret.parent_path());
  test::WriteFile(secret, kSecret);
  // Another picture (a colour that spells the secret's pixel) and another style sheet.
  const auto secret_png = secret.parent_path() / "secret.png";
  const auto secret_css = secret.parent_path() / "secret.css";
  test::WriteFile(secret_png, Png(5, 5, QColor(11, 22, 33)).toStdString());
  test::WriteFile(secret_css, std::string("p { content: '") + kSecret + "'; } #probe::before { content: '" + kSecret + "'; }");
  // Another folder's script, as a browser's preferences file: calls to a function a page can define.
  const auto prefs = secret.parent_path() / "prefs.js";
  test::WriteFile(prefs, std::string("user_pref(\"secret\", \"") + kSecret + "\");\n");
  test::WriteFile(site / "own.png", Png(37, 23, Qt::blue).toStdString());
  test::WriteFile(site / "sub" / "own.png", Png(41, 19, Qt::blue).toStdString());
  test::WriteFile(site / "style.css", "body { color: rgb(1, 2, 3); }");
  test::WriteFile(site / "notes.txt", std::string("notes ") + kSecret);
  std::filesystem::create_symlink(secret, site / "link.txt");
  test::WriteFile(site / "nav.html", "<html><body><script>setTimeout(function () { location.href = 'http://" + std::string(kAddress) + ":" + std::to_string(outside.tcp()) + "/location'; }, 200);</script></body></html>");
  const std::map<std::string, std::string> values = {
      {"@A@", kAddress},
      {"@AT@", std::to_string(outside.tcp())},
      {"@AU@", std::to_string(outside.udp())},
      {"@LT@", std::to_string(loopback.tcp())},
      {"@LU@", std::to_string(loopback.udp())},
      {"@SECRET_URL@", FileUrl(secret)},
      {"@SITE_URL@", FileUrl(site)},
      {"@SECRET_PNG_URL@", FileUrl(secret_png)},
      {"@SECRET_CSS_URL@", FileUrl(secret_css)},
      {"@PREFS_URL@", FileUrl(prefs)},
      {"@CONSOLE_MARK@", kSecret},
  };
  test::WriteFile(site / "scripted.html", Replace(kScriptedPage, values));
  test::WriteFile(site / "plain.html", Replace(kPlainPage, values));
  test::WriteFile(site / "page.mht", test::Mht("<html><head><title>MHT page</title></head><body><img src=\"http://" +
                                                 std::string(kAddress) + ":" + values.at("@AT@") + "/m.png\"></body></html>"));

  Start();

  std::ostringstream tried;
  // The scripted page, first and again after the others.
  const auto scripted = [&] {
    ASSERT_TRUE(Load(site / "scripted.html"));
    ASSERT_TRUE(WaitFor([&] { return Run("window.done").toBool(); }, 40000));
    const QVariantMap results = Run("R").toMap();
    for (auto it = results.begin(); it != results.end(); ++it) {
      tried << it.key().toStdString() << ": " << it.value().toString().toStdString() << "\n";
    }
    // The page's own picture and style sheet show.
    EXPECT_EQ(Run("document.getElementById('own').naturalWidth").toInt(), 37) << tried.str();
    EXPECT_EQ(Run("document.getElementById('ownsub').naturalWidth").toInt(), 41) << tried.str();
    EXPECT_EQ(Run("getComputedStyle(document.body).color").toString(), "rgb(1, 2, 3)");
    // No other file's content reached a script, nor its size (the other picture is 5 by 5).
    for (const char* key : {"fetchFile", "xhrFile", "frameFile", "canvasFile", "cssFile", "near", "message",
                            "prefsScript", "workerImport", "cssStyle", "pictureSize"}) {
      const QString got = results.value(key).toString();
      EXPECT_TRUE(results.contains(key)) << key << " was not tried\n" << tried.str();
      EXPECT_FALSE(got.contains(kSecret) || got.contains("11,22,33") || got.contains("5x5"))
          << key << " read the other file\n" << tried.str();
    }
    EXPECT_FALSE(results.value("wt").toString().contains("open")) << tried.str();
  };
  scripted();
  if (users_switches) {
    // The user's own switches reached the engine: a feature they turned off, a Blink setting of
    // theirs (given in quotes).
    EXPECT_EQ(Run("typeof navigator.xr").toString(), "undefined");
    EXPECT_EQ(Run("window.innerWidth - document.documentElement.clientWidth").toInt(), 0) << "scroll bars shown";
  }
  ASSERT_TRUE(Load(site / "plain.html"));
  Run("document.getElementById('y').click(); document.getElementById('x').click(); document.getElementById('f').submit();");  // the ping and the form
  QTest::qWait(2500);  // the refresh is due after a second
  form->GoToFile(QString::fromStdString((site / "nav.html").string()));
  QTest::qWait(1500);
  ASSERT_TRUE(Load(site / "page.mht"));
  EXPECT_EQ(web->bs()->title(), "MHT page");
  scripted();
  // Saved whole, the page and its files: nothing is fetched for them, and no other folder's file
  // is among them.
  const auto saved = work / "saved";
  std::filesystem::create_directories(saved);
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((saved / "scripted.html").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] {
    return !messages.empty() || (std::filesystem::exists(saved / "scripted.html") &&
                                 test::ReadFile(saved / "scripted.html").find("</html>") != std::string::npos);
  }, 15000));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  EXPECT_TRUE(std::filesystem::is_directory(saved / "scripted_files"));
  // And as one MHT file, opened again: its parts, named on the web where the engine serves them
  // from the archive, are asked of no one.
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((saved / "scripted.mht").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }, 15000));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  ASSERT_TRUE(Load(saved / "scripted.mht"));
  EXPECT_NE(test::ReadFile(saved / "scripted.mht").find("Content-Location: http://kavelin.invalid/"), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(saved)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = test::ReadFile(entry.path());
    for (const auto& other : {secret_png, secret_css, prefs}) {
      EXPECT_EQ(bytes.find(test::ReadFile(other)), std::string::npos) << entry.path() << " holds " << other;
    }
  }
  QTest::qWait(2000);  // what is still under way ends or goes out

  EXPECT_EQ(outside.heard(), 0) << outside.log().toStdString() << "\n" << tried.str();
  EXPECT_EQ(loopback.heard(), 0) << loopback.log().toStdString() << "\n" << tried.str();
  EXPECT_EQ(dns.heard(), 0) << "the resolver was asked:\n" << dns.log().toStdString();
  EXPECT_EQ(wire.frames(), 0) << "frames left the machine:\n" << wire.log().toStdString() << "\n" << tried.str();
}

void WebOffline::RunInNamespace(const char* name, const char* switches) {
  KAVELIN_REQUIRE_TOOL("unshare");
  KAVELIN_REQUIRE_TOOL("ip");
  // As root a network and mount namespace of our own; as another user inside a user namespace.
  std::vector<std::string> unshare = {"unshare", "--net", "--mount"};
  if (::geteuid() != 0) unshare.push_back("--map-root-user");
  std::vector<std::string> probe = unshare;
  probe.push_back("true");
  const auto can = test::RunTool(probe);
  if (can.exit_code != 0) GTEST_SKIP() << "network namespaces are not allowed here: " << can.output;

  // This process has set its own engine switches already: the run inside sets its own.
  const std::string ours = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
  if (switches) {
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", switches, 1);
  } else {
    ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  }
  ::setenv(kInsideVariable, "1", 1);
  const auto run = test::RunTestAgain(unshare, std::string("WebOffline.") + name);
  ::unsetenv(kInsideVariable);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", ours.c_str(), 1);
  EXPECT_TRUE(test::PassedAgain(run)) << run.output;
  // The pages' console lines (one quotes the secret) stay out of the program's output.
  EXPECT_EQ(run.output.find(kSecret), std::string::npos) << run.output;
}

TEST_F(WebOffline, NothingLeavesTheMachineAndNoOtherFileIsRead) {
  if (std::getenv(kInsideVariable)) return Inside(false);
  RunInNamespace("NothingLeavesTheMachineAndNoOtherFileIsRead", nullptr);
}

TEST_F(WebOffline, TheUsersOwnEngineSwitchesUndoNoneOfIt) {
  if (std::getenv(kInsideVariable)) return Inside(true);
  RunInNamespace("TheUsersOwnEngineSwitchesUndoNoneOfIt", kUsersSwitches);
}

}  // namespace
}  // namespace kavelin

// The web panel, offline: an HTML page with a picture (title, text, the picture's natural size
// from the page's own script), an MHT with an embedded PNG (title, and its pixels in a grab of the
// view; scripts do not run in MHT documents), a name with "#", "%" and "?", and a loopback
// listener that no http:// request reaches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolBar>
#include <QAction>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QWebEngineFindTextResult>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/unit1.h"
#include "app/web_viewer.h"
#include "tests/app/web_test_support.h"
#include "tests/support/gui_support.h"

namespace kavelin {
namespace {

// Before the application object exists: the engine's sandbox does not run in the test machines'
// containers, whoever runs the tests.
const bool kNoSandbox = [] {
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  return true;
}();

using test::Png;

class WebPanelTest : public test::WebPanelTestBase {
 protected:
  void SetUp() override {
    test::WebPanelTestBase::SetUp();
    Start();
    ASSERT_NE(web, nullptr);
  }

  // The page shown saved through "Save as..." as work/out/saved.html and work/out/saved.mht, each
  // with no message.
  void SaveAsHtmlAndMht() {
    std::filesystem::create_directory(work / "out");
    for (const char* name : {"saved.html", "saved.mht"}) {
      SCOPED_TRACE(name);
      const auto target = work / "out" / name;
      web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
      web->ToolButton87Click();
      ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }));
      for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
      ASSERT_TRUE(std::filesystem::exists(target));
    }
  }
  // Runs `reopen` for each saved page's name, once a blank page has been drawn before it (the view
  // shows the page before until the next one is drawn): its white shows at `blank_at`.
  void ForEachSavedPageAfterABlankOne(QPoint blank_at, const std::function<void(const char*)>& reopen) {
    test::WriteFile(work / "blank.html", "<html><body></body></html>");
    for (const char* name : {"saved.html", "saved.mht"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(Load(work / "blank.html"));
      ASSERT_TRUE(WaitFor([&] { return web->bs()->grab().toImage().pixelColor(blank_at) == Qt::white; }));
      reopen(name);
    }
  }
};

TEST_F(WebPanelTest, HtmlPageWithAPictureRendersOffline) {
  const auto folder = work / "odd #1 100% ?";
  std::filesystem::create_directories(folder);
  test::WriteFile(folder / "pic #2.png", Png(37, 23, Qt::blue).toStdString());
  test::WriteFile(folder / "page %41.html",
                  "<html><head><title>Offline page</title></head><body><p id=t>Hello from a file</p>"
                  "<img src=\"pic%20%232.png\"></body></html>");
  ASSERT_TRUE(Load(folder / "page %41.html"));
  EXPECT_EQ(form->FrontPanel(), web->Panel());
  EXPECT_EQ(form->ShownPanel(), 8);
  EXPECT_EQ(web->bs()->title(), "Offline page");
  EXPECT_EQ(Run("document.getElementById('t').textContent").toString(), "Hello from a file");
  ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete").toBool(); }));
  EXPECT_EQ(Run("document.images[0].naturalWidth").toInt(), 37);
  EXPECT_EQ(Run("document.images[0].naturalHeight").toInt(), 23);
  EXPECT_EQ(web->bs()->url(), QUrl::fromLocalFile(QString::fromStdString((folder / "page %41.html").string())));
  EXPECT_TRUE(web->RefusedUrls().isEmpty());
  // "Save as..." is the page's own save: MIME HTML for a .mht name, the picture inside.
  web->AskSaveName = [&](const QString& title, const QString&, const QString&) {
    EXPECT_EQ(title, "Save as");
    return QString::fromStdString((work / "saved.mht").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::exists(work / "saved.mht") &&
           test::ReadFile(work / "saved.mht").find("</html>") != std::string::npos;
  }));
  const std::string saved = test::ReadFile(work / "saved.mht");
  EXPECT_NE(saved.find("multipart/related"), std::string::npos);
  EXPECT_NE(saved.find("<title>Offline page</title>"), std::string::npos);
  EXPECT_NE(saved.find("image/png"), std::string::npos);
}

// "Save as..." saves a page as desktop browsers do: for an .html name the page and, in a folder
// beside it named after it, the files it shows, where the saved page names them, so that a copy
// moved elsewhere still shows its picture and style; for an .mht name one MIME archive and no
// folder. A save over an earlier one gives its folder the new files and keeps the others there.
// (The page alone was written: a copy moved elsewhere lost its picture.)
TEST_F(WebPanelTest, SaveAsWritesThePageWithItsFiles) {
  const auto site = work / "site";
  test::WriteFile(site / "pic #1.png", Png(37, 23, Qt::blue).toStdString());
  test::WriteFile(site / "style.css", "p { color: rgb(1, 2, 3); }");
  test::WriteFile(site / "sub" / "green.png", Png(40, 30, Qt::green).toStdString());
  test::WriteFile(site / "sub" / "frame.html", "<html><body style=\"margin:0\"><img src=\"green.png\"></body></html>");
  test::WriteFile(site / "page.html",
                  "<html><head><title>Whole</title><link rel=stylesheet href=\"style.css\"></head><body>"
                  "<p id=t>text</p><img src=\"pic%20%231.png\"><iframe src=\"sub/frame.html\"></iframe></body></html>");
  ASSERT_TRUE(Load(site / "page.html"));
  ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete").toBool(); }));
  const auto save = [&](const std::filesystem::path& target) {
    web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
    web->ToolButton87Click();
    return WaitFor([&] {
      return !messages.empty() || (!web->Saving() && std::filesystem::exists(target) &&
                                   test::ReadFile(target).find("</html>") != std::string::npos);
    });
  };
  // What the page shows, from wherever it is now.
  const auto shows_whole = [&](const std::filesystem::path& page) {
    SCOPED_TRACE(page.string());
    ASSERT_TRUE(Load(page));
    EXPECT_EQ(web->bs()->title(), "Whole");
    ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete").toBool(); }));
    EXPECT_EQ(Run("document.images[0].naturalWidth").toInt(), 37);
    EXPECT_EQ(Run("getComputedStyle(document.getElementById('t')).color").toString(), "rgb(1, 2, 3)");
    // The frame's picture, as the view draws it (a frame's document is not the page's to read).
    ASSERT_TRUE(WaitFor([&] {
      const QImage grab = web->bs()->grab().toImage();
      for (int y = 0; y < grab.height(); y += 4) {
        for (int x = 0; x < grab.width(); x += 4) {
          if (grab.pixelColor(x, y) == QColor(Qt::green)) return true;
        }
      }
      return false;
    }, 10000)) << "the frame shows no picture";
    EXPECT_TRUE(web->RefusedUrls().isEmpty());
  };
  std::filesystem::create_directory(work / "out");
  ASSERT_TRUE(save(work / "out" / "saved.html"));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  ASSERT_TRUE(std::filesystem::is_directory(work / "out" / "saved_files"));
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  shows_whole(work / "moved" / "saved.html");

  // Over itself, with a file of the user's own in its folder.
  test::WriteFile(work / "moved" / "saved_files" / "notes.txt", "mine");
  const auto before = std::distance(std::filesystem::directory_iterator(work / "moved" / "saved_files"), {});
  ASSERT_TRUE(save(work / "moved" / "saved.html"));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  EXPECT_EQ(test::ReadFile(work / "moved" / "saved_files" / "notes.txt"), "mine");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work / "moved" / "saved_files"), {}), before);
  shows_whole(work / "moved" / "saved.html");

  // One MIME archive, no folder.
  ASSERT_TRUE(save(work / "one.mht"));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  EXPECT_NE(test::ReadFile(work / "one.mht").find("image/png"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"moved", "one.mht"}));
}

// A page saved whole keeps the panel's rule for local files: what it names outside its own folder,
// which the panel refused to load, is not copied beside the saved page either.
TEST_F(WebPanelTest, SaveAsCopiesNoFileFromOutsideThePagesFolder) {
  constexpr char kSecret[] = "kavelin-secret-save";
  const auto site = work / "site", elsewhere = work / "elsewhere";
  test::WriteFile(site / "pic.png", Png(37, 23, Qt::blue).toStdString());
  test::WriteFile(elsewhere / "secret.css", std::string("p { color: red } /* ") + kSecret + " */");
  test::WriteFile(elsewhere / "secret.txt", kSecret);
  const QByteArray secret_png = Png(5, 5, QColor(11, 22, 33));
  test::WriteFile(elsewhere / "secret.png", secret_png.toStdString());
  test::WriteFile(site / "page.html",
                  "<html><head><title>Near</title><link rel=stylesheet href=\"../elsewhere/secret.css\"></head><body>"
                  "<img src=\"pic.png\"><img src=\"../elsewhere/secret.png\"><img loading=lazy style=\"margin-top:5000px\" "
                  "src=\"../elsewhere/secret.png\"><iframe src=\"../elsewhere/secret.txt\"></iframe></body></html>");
  ASSERT_TRUE(Load(site / "page.html"));
  ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete").toBool(); }));
  web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString((work / "saved.html").string()); };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] {
    return !messages.empty() ||
           (std::filesystem::exists(work / "saved.html") && test::ReadFile(work / "saved.html").find("</html>") != std::string::npos);
  }));
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  bool picture = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path())) {
    if (!entry.is_regular_file() || entry.path().parent_path() == elsewhere) continue;
    const std::string bytes = test::ReadFile(entry.path());
    EXPECT_EQ(bytes.find(kSecret), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(secret_png.toStdString()), std::string::npos) << entry.path();
    picture = picture || (entry.path().parent_path() == work / "saved_files" && bytes == test::ReadFile(site / "pic.png"));
  }
  EXPECT_TRUE(picture) << "the page's own picture was not saved";
  // What was not saved keeps the page's own relative links, not the absolute path of the folder
  // it was in.
  const std::string page = test::ReadFile(work / "saved.html");
  EXPECT_EQ(page.find("file:"), std::string::npos) << page;
  EXPECT_EQ(test::CountOf(page, "src=\"../elsewhere/secret.png\""), 2u) << page;
}

// A local page saved whole shows whole again, moved elsewhere and its site gone, from an .mht file
// and from an .html one: its picture, the background pictures its style sheet (in a folder of its
// own) names relative to itself, one beside it and one in another folder, and the one a style
// attribute names; no part of the MHT is asked of the interceptor, the archive serves them all.
// (The MHT's parts were named by file: locations, which an MHT document may not load: it showed
// none of them; the .html page's style sheet and style attribute named the site's folders.)
TEST_F(WebPanelTest, APageSavedWholeShowsItsPicturesWhenMoved) {
  const auto site = work / "site";
  test::WriteFile(site / "img" / "photo.png", Png(20, 20, Qt::red).toStdString());
  test::WriteFile(site / "img" / "tile.png", Png(10, 10, Qt::green).toStdString());
  test::WriteFile(site / "css" / "bg.png", Png(10, 10, Qt::blue).toStdString());
  test::WriteFile(site / "css" / "main.css", ".a { background: url(../img/tile.png) } .b { background-image: url(\"bg.png\") }");
  test::WriteFile(site / "page.html",
                  "<html><head><title>Site</title><link rel=stylesheet href=\"css/main.css\"></head><body style=\"margin:0\">"
                  "<img src=\"img/photo.png\" style=\"display:block;width:100px;height:60px\">"
                  "<div class=a style=\"width:100px;height:60px\"></div><div class=b style=\"width:100px;height:60px\"></div>"
                  "<div style=\"width:100px;height:60px;background-image:url(img/tile.png)\"></div></body></html>");
  struct Box {
    const char* what;
    int y;
    QColor color;
  };
  const Box boxes[] = {{"the picture", 30, Qt::red},
                       {"the style sheet's picture of another folder", 90, Qt::green},
                       {"the style sheet's picture beside it", 150, Qt::blue},
                       {"the style attribute's picture", 210, Qt::green}};
  QImage grab;
  const auto shows_all = [&] {
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return std::all_of(std::begin(boxes), std::end(boxes), [&](const Box& b) { return grab.pixelColor(50, b.y) == b.color; });
    }, 10000);
    for (const Box& b : boxes) EXPECT_EQ(grab.pixelColor(50, b.y).name(), b.color.name()) << b.what;
  };
  // (Saved once the page shows them all: the engine's archive holds what the page has loaded.)
  ASSERT_TRUE(Load(site / "page.html"));
  shows_all();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  ForEachSavedPageAfterABlankOne(QPoint(50, 30), [&](const char* name) {
    const qsizetype refused = web->RefusedUrls().size();
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Site");
    shows_all();
    EXPECT_EQ(web->RefusedUrls().size(), refused) << web->RefusedUrls().back().toString().toStdString();
  });
}

// A page saved whole holds every picture it shows, moved elsewhere and its site gone, from an
// .html file and from an .mht one, each as large as it was: an <img> shown from its srcset alone
// (at 1x, at 2x, by width and sizes), one shown from its srcset over its src, a <picture>'s
// <source>, and a background picture named through a CSS variable. The bench's count agrees.
// (The engine drops an <img>'s srcset: those were saved with no picture, the one over its src with
// its src's; the .html page's <source> named the site's file; the engine's archive holds no
// picture named through a variable.)
TEST_F(WebPanelTest, APageSavedWholeHoldsEveryPictureItShows) {
  const auto site = work / "site";
  test::WriteFile(site / "red.png", Png(40, 20, Qt::red).toStdString());
  test::WriteFile(site / "blue@2x.png", Png(80, 40, Qt::blue).toStdString());
  test::WriteFile(site / "green-40.png", Png(40, 20, Qt::green).toStdString());
  test::WriteFile(site / "gray.png", Png(40, 20, Qt::gray).toStdString());
  test::WriteFile(site / "cyan.png", Png(40, 20, Qt::cyan).toStdString());
  test::WriteFile(site / "magenta.png", Png(40, 20, Qt::magenta).toStdString());
  test::WriteFile(site / "img" / "yellow.png", Png(40, 20, Qt::yellow).toStdString());
  test::WriteFile(site / "css" / "main.css",
                  ":root { --picture: url(../img/yellow.png) } img { display: block } "
                  ".v { width: 40px; height: 20px; background-image: var(--picture) }");
  test::WriteFile(site / "page.html",
                  "<html><head><title>Sets</title><link rel=stylesheet href=\"css/main.css\"></head><body style=\"margin:0\">"
                  "<img srcset=\"red.png\"><img srcset=\"blue@2x.png 2x\"><img srcset=\"green-40.png 40w\" sizes=\"40px\">"
                  "<img src=\"gray.png\" srcset=\"cyan.png 1x\"><picture><source srcset=\"magenta.png\" type=\"image/png\">"
                  "<img src=\"gray.png\"></picture><div class=v></div></body></html>");
  struct Row {
    const char* what;
    int y;
    QColor color;
  };
  const Row rows[] = {{"srcset alone", 10, Qt::red},
                      {"srcset at 2x", 30, Qt::blue},
                      {"srcset by width", 50, Qt::green},
                      {"srcset over src", 70, Qt::cyan},
                      {"a <picture>'s <source>", 90, Qt::magenta},
                      {"a background named through a CSS variable", 110, Qt::yellow}};
  QImage grab;
  const auto shows_all = [&] {
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return std::all_of(std::begin(rows), std::end(rows), [&](const Row& r) { return grab.pixelColor(20, r.y) == r.color; });
    }, 10000);
    for (const Row& r : rows) EXPECT_EQ(grab.pixelColor(20, r.y).name(), r.color.name()) << r.what;
    EXPECT_EQ(grab.pixelColor(60, 30).name(), QColor(Qt::white).name()) << "the picture at 2x is as large as it was";
  };
  ASSERT_TRUE(Load(site / "page.html"));
  shows_all();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  EXPECT_TRUE(questions.empty());
  // The page as it was: no mark of the save left on it.
  EXPECT_EQ(Run("document.querySelectorAll('[data-kavelin-shown]').length").toInt(), 0);
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  ForEachSavedPageAfterABlankOne(QPoint(20, 10), [&](const char* name) {
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Sets");
    shows_all();
    const std::string saved = test::ReadFile(work / "moved" / name);
    EXPECT_EQ(saved.find("data-kavelin-shown"), std::string::npos);
  });
}

// A page saved whole draws as it did, moved elsewhere and its site gone, from an .html file and
// from an .mht one: its style blocks and linked sheets apply in the page's own order, where rules
// of the same weight tie: a block before the linked sheet and blocks after it, in the head and in
// the body, and sheets imported by the linked sheet and by a block; a block for print, and one of
// another set of sheets than the page's first (an alternate one), do not apply, whatever their
// rules' weight. The page keeps no mark of the save. (The engine's archive names every style block
// before the linked sheets, without its media and title: the linked sheet won each tie, the
// blocks for print and of the other set applied.)
TEST_F(WebPanelTest, APageSavedWholeAppliesItsStylesInThePagesOrder) {
  const auto site = work / "site";
  constexpr char kGreen[] = "rgb(0, 128, 0)";
  test::WriteFile(site / "css" / "base.css", ".inner { background: red }");
  test::WriteFile(site / "css" / "late.css", ".imported { background: rgb(0, 128, 0) }");
  test::WriteFile(site / "css" / "a.css",
                  std::string("@import url(base.css); .before, .inner { background: ") + kGreen +
                      " } .after, .body, .imported { background: red } .print, .alternate { background: " + kGreen + " }");
  test::WriteFile(site / "page.html",
                  "<!DOCTYPE html><html><head><title>Cascade</title>"
                  "<style title=\"main\"> div { height: 20px; width: 100px } .before { background: red } </style>"
                  "<link rel=stylesheet href=\"css/a.css\">"
                  "<style> .after { background: rgb(0, 128, 0) } </style>"
                  "<style media=\"print\"> div.print { background: red } </style>"
                  "<style title=\"other\"> div.alternate { background: red } </style>"
                  "</head><body style=\"margin:0\">"
                  "<div class=before></div><div class=after></div><div class=body></div><div class=print></div>"
                  "<div class=alternate></div><div class=inner></div><div class=imported></div>"
                  "<style> .body { background: rgb(0, 128, 0) } </style>"
                  "<style> @import url(css/late.css); </style></body></html>");
  const char* const rows[] = {"a block before the linked sheet",  "a block after it in the head",
                              "a block in the body",              "a block for print",
                              "an alternate block",               "a sheet the linked sheet imports",
                              "a sheet a block in the body imports"};
  QImage grab;
  const auto draws_as_written = [&] {
    const auto all_green = [&] {
      grab = web->bs()->grab().toImage();
      for (int row = 0; row < std::ssize(rows); ++row) {
        if (grab.pixelColor(50, 10 + 20 * row) != QColor(0, 128, 0)) return false;
      }
      return true;
    };
    WaitFor(all_green, 10000);
    for (int row = 0; row < std::ssize(rows); ++row) {
      EXPECT_EQ(grab.pixelColor(50, 10 + 20 * row).name(), QColor(0, 128, 0).name()) << rows[row];
    }
  };
  ASSERT_TRUE(Load(site / "page.html"));
  draws_as_written();
  const QString marks = QStringLiteral(
      "(function () {"
      "  var n = 0, walk = document.createNodeIterator(document, NodeFilter.SHOW_COMMENT);"
      "  while (walk.nextNode()) ++n;"
      "  for (var i = 0; i < document.styleSheets.length; ++i) {"
      "    if (document.styleSheets[i].ownerNode.localName === 'style') n += document.styleSheets[i].cssRules.length;"
      "  }"
      "  return n;"
      "})()");
  const int unmarked = Run(marks).toInt();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  EXPECT_EQ(Run(marks).toInt(), unmarked) << "the page as it was: no comment, no rule of the save";
  draws_as_written();
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  ForEachSavedPageAfterABlankOne(QPoint(50, 10), [&](const char* name) {
    const qsizetype refused = web->RefusedUrls().size();
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Cascade");
    draws_as_written();
    EXPECT_EQ(web->RefusedUrls().size(), refused);
    EXPECT_EQ(test::ReadFile(work / "moved" / name).find("kavelin-style"), std::string::npos);
  });
  for (const auto& file : std::filesystem::directory_iterator(work / "moved" / "saved_files")) {
    EXPECT_EQ(test::ReadFile(file.path()).find("kavelin-style"), std::string::npos) << file.path();
  }
}

// A page whose <base> names a folder of its site, saved whole, shows its pictures and its style
// sheet's, a <picture>'s <source>, a style block's and a style attribute's too (whose links the
// engine's archive keeps as the page wrote them, relative to the base), moved elsewhere and its
// site gone, from an .html file and from an .mht one. (The saved page kept a base, which the
// engine's archive names resolved once more, "assets/assets/": every link of the .html page, and
// those kept as written of the .mht one, led from there to nothing.)
TEST_F(WebPanelTest, APageWithABaseSavedWholeShowsItsPicturesWhenMoved) {
  const auto site = work / "site";
  test::WriteFile(site / "assets" / "red.png", Png(40, 20, Qt::red).toStdString());
  test::WriteFile(site / "assets" / "blue.png", Png(40, 20, Qt::blue).toStdString());
  test::WriteFile(site / "assets" / "green.png", Png(40, 20, Qt::green).toStdString());
  test::WriteFile(site / "assets" / "magenta.png", Png(40, 20, Qt::magenta).toStdString());
  test::WriteFile(site / "assets" / "cyan.png", Png(40, 20, Qt::cyan).toStdString());
  test::WriteFile(site / "assets" / "yellow.png", Png(40, 20, Qt::yellow).toStdString());
  test::WriteFile(site / "assets" / "main.css", ".g { width: 40px; height: 20px; background: url(green.png) }");
  test::WriteFile(site / "page.html",
                  "<!DOCTYPE html><html><head><base href=\"assets/\"><title>Based</title>"
                  "<link rel=stylesheet href=\"main.css\"></head><body style=\"margin:0\">"
                  "<img src=\"red.png\" style=\"display:block\"><img srcset=\"blue.png 1x\" style=\"display:block\">"
                  "<div class=g></div><picture><source srcset=\"magenta.png\" type=\"image/png\">"
                  "<img src=\"red.png\" style=\"display:block\"></picture><div class=c></div>"
                  "<div style=\"width:40px;height:20px;background:url(yellow.png)\"></div>"
                  "<style> .c { width: 40px; height: 20px; background: url(cyan.png) } </style></body></html>");
  struct Row {
    const char* what;
    int y;
    QColor color;
  };
  const Row rows[] = {{"a picture", 10, Qt::red},
                      {"a picture of a srcset", 30, Qt::blue},
                      {"the style sheet's", 50, Qt::green},
                      {"a <picture>'s <source>", 70, Qt::magenta},
                      {"a style block's", 90, Qt::cyan},
                      {"a style attribute's", 110, Qt::yellow}};
  QImage grab;
  const auto shows_all = [&] {
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return std::all_of(std::begin(rows), std::end(rows), [&](const Row& r) { return grab.pixelColor(20, r.y) == r.color; });
    }, 10000);
    for (const Row& r : rows) EXPECT_EQ(grab.pixelColor(20, r.y).name(), r.color.name()) << r.what;
  };
  ASSERT_TRUE(Load(site / "page.html"));
  shows_all();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  ForEachSavedPageAfterABlankOne(QPoint(20, 10), [&](const char* name) {
    const qsizetype refused = web->RefusedUrls().size();
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Based");
    shows_all();
    EXPECT_EQ(web->RefusedUrls().size(), refused);
  });
}

// A page saved whole holds the pictures of its inline SVG <image> elements (by href and by
// xlink:href) and its videos' posters, moved elsewhere and its site gone, from an .html file and
// from an .mht one. (The engine's archive holds none of them: the saved page named the site's files.)
// The video is tall: an MHT document runs no script, and the engine then draws a video's controls
// over the lower part of its poster.
TEST_F(WebPanelTest, APageSavedWholeHoldsItsSvgPicturesAndPosters) {
  const auto site = work / "site";
  test::WriteFile(site / "img" / "blue.png", Png(40, 20, Qt::blue).toStdString());
  test::WriteFile(site / "img" / "green one.png", Png(40, 20, Qt::green).toStdString());
  test::WriteFile(site / "poster.png", Png(40, 120, Qt::red).toStdString());
  test::WriteFile(site / "page.html",
                  "<!DOCTYPE html><html><head><title>Others</title></head><body style=\"margin:0\">"
                  "<svg width=40 height=20 style=\"display:block\"><image href=\"img/blue.png\" width=40 height=20 /></svg>"
                  "<svg width=40 height=20 style=\"display:block\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                  "<image xlink:href=\"img/green%20one.png\" width=40 height=20 /></svg>"
                  "<video poster=\"poster.png\" width=40 height=120 style=\"display:block;object-fit:fill\"></video>"
                  "</body></html>");
  struct Row {
    const char* what;
    int y;
    QColor color;
  };
  const Row rows[] = {{"an SVG <image> by href", 10, Qt::blue},
                      {"an SVG <image> by xlink:href", 30, Qt::green},
                      {"a video's poster", 50, Qt::red}};
  QImage grab;
  const auto shows_all = [&] {
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return std::all_of(std::begin(rows), std::end(rows), [&](const Row& r) { return grab.pixelColor(20, r.y) == r.color; });
    }, 10000);
    for (const Row& r : rows) EXPECT_EQ(grab.pixelColor(20, r.y).name(), r.color.name()) << r.what;
  };
  ASSERT_TRUE(Load(site / "page.html"));
  shows_all();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  EXPECT_TRUE(questions.empty());
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  ForEachSavedPageAfterABlankOne(QPoint(20, 10), [&](const char* name) {
    const qsizetype refused = web->RefusedUrls().size();
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Others");
    shows_all();
    EXPECT_EQ(web->RefusedUrls().size(), refused);
  });
}

// A page saved whole shows its text in the fonts it showed it in, moved elsewhere and its site
// gone, from an .html file and from an .mht one: a font that a style sheet's @font-face loads (by a
// link with a query, from another folder) and one that a style block's loads (a name with a space).
// Each font's letter is an em wide, as wide as no installed font's. (The engine's archive holds no
// font: the saved page named the site's files, and showed its text in another font.)
TEST_F(WebPanelTest, APageSavedWholeShowsItsTextInItsFonts) {
  const auto site = work / "site";
  const std::string font = test::ReadFile(test::Fixture("fonts/wide.ttf"));
  test::WriteFile(site / "fonts" / "wide.ttf", font);
  test::WriteFile(site / "fonts" / "wide copy.ttf", font);
  test::WriteFile(site / "css" / "main.css",
                  "@font-face { font-family: \"Sheet Face\"; src: url(\"../fonts/wide.ttf?v=2\") format(\"truetype\") }"
                  " .sheet { font-family: \"Sheet Face\", monospace }");
  test::WriteFile(site / "page.html",
                  "<!DOCTYPE html><html><head><title>Fonts</title><link rel=stylesheet href=\"css/main.css\">"
                  "<style> @font-face { font-family: BlockFace; src: url('fonts/wide%20copy.ttf') }"
                  " .block { font-family: BlockFace, monospace } span { font-size: 20px } </style></head>"
                  "<body><span class=sheet id=sheet>xxxx</span><br><span class=block id=block>xxxx</span></body></html>");
  const char* const faces[] = {"sheet", "block"};
  // (Asked in a world of the program's own: the page's scripts do not run in an MHT document.)
  const auto width = [&](const char* id) {
    double found = -1;
    bool done = false;
    web->bs()->page()->runJavaScript(
        QStringLiteral("document.getElementById('%1').getBoundingClientRect().width").arg(QLatin1String(id)),
        QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
          found = v.isValid() ? v.toDouble() : -1;
          done = true;
        });
    WaitFor([&] { return done; });
    return found;
  };
  const auto shows_in_its_fonts = [&] {
    WaitFor([&] { return std::all_of(std::begin(faces), std::end(faces), [&](const char* id) { return width(id) == 80; }); },
            10000);
    for (const char* id : faces) EXPECT_EQ(width(id), 80) << "the text in the font of the " << id;
  };
  ASSERT_TRUE(Load(site / "page.html"));
  shows_in_its_fonts();
  ASSERT_NO_FATAL_FAILURE(SaveAsHtmlAndMht());
  EXPECT_TRUE(questions.empty());
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove_all(site);
  for (const char* name : {"saved.html", "saved.mht"}) {
    SCOPED_TRACE(name);
    const qsizetype refused = web->RefusedUrls().size();
    ASSERT_TRUE(Load(work / "moved" / name));
    EXPECT_EQ(web->bs()->title(), "Fonts");
    shows_in_its_fonts();
    EXPECT_EQ(web->RefusedUrls().size(), refused);
  }
}

// A picture the page shows that cannot be saved with it (an <img> shown from its srcset, which the
// engine's archive does not hold, whose file has gone since) is named in a question: the page is
// saved without it only when the user says so, and else the file it would replace stays as it
// was. (The page was saved without it, and the save reported done.)
TEST_F(WebPanelTest, APictureThatCannotBeSavedIsSavedWithoutOnlyWhenTheUserSaysSo) {
  const auto site = work / "site";
  test::WriteFile(site / "gone.png", Png(40, 20, Qt::red).toStdString());
  test::WriteFile(site / "kept.png", Png(40, 20, Qt::blue).toStdString());
  test::WriteFile(site / "page.html",
                  "<html><head><title>Gone</title></head><body style=\"margin:0\">"
                  "<img srcset=\"gone.png\" style=\"display:block\"><img src=\"kept.png\" style=\"display:block\"></body></html>");
  ASSERT_TRUE(Load(site / "page.html"));
  ASSERT_TRUE(WaitFor([&] {
    const QImage grab = web->bs()->grab().toImage();
    return grab.pixelColor(20, 10) == Qt::red && grab.pixelColor(20, 30) == Qt::blue;
  }));
  std::filesystem::remove(site / "gone.png");
  const auto target = work / "saved.html";
  test::WriteFile(target, "PRECIOUS\n");
  web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    questions.clear();
    answer = yes;
    web->ToolButton87Click();
    ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }));
    for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].contains(QString::fromStdString((site / "gone.png").string()))) << questions[0].toStdString();
    EXPECT_FALSE(questions[0].contains("kept.png")) << questions[0].toStdString();
    EXPECT_EQ(test::ReadFile(target) == "PRECIOUS\n", !yes);
    EXPECT_EQ(std::filesystem::exists(work / "saved_files" / "kept.png"), yes);
  }
}

// A named pipe for a picture of a page: the engine reads it only once a writer comes, and reads
// the page's other local files after it (one after another), so that they load only once it is
// let go. Let go at the end whatever happens: the engine would wait for it for ever.
struct HeldPicture {
  explicit HeldPicture(std::filesystem::path p) : path(std::move(p)) { held = ::mkfifo(path.c_str(), 0600) == 0; }
  ~HeldPicture() { LetGo(0); }
  // Opens the pipe for writing once the engine reads it (at most `ms`), and closes it: the engine
  // reads an empty picture. True when it was read.
  bool LetGo(int ms = 30000) {
    return QTest::qWaitFor([&] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      ::close(fd);
      return true;
    }, ms);
  }
  std::filesystem::path path;
  bool held;
};

// The wait of a "Save as...", a box of the main window, when it is shown.
QProgressDialog* SaveWait(TForm1& form) {
  for (QProgressDialog* box : form.findChildren<QProgressDialog*>()) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

// "Save as..." of a page still loading waits until the page has loaded, and saves it whole: its
// picture and its style sheet's background picture, which the engine reads only once a picture
// before them is read. A long wait shows a box that says so, whose Cancel ends the save unsaved.
// (The page was saved as it was at the click, without them, and the save reported done.)
TEST_F(WebPanelTest, SaveAsWaitsForThePageToLoad) {
  const auto site = work / "site";
  test::WriteFile(site / "photo.png", Png(20, 20, Qt::red).toStdString());
  test::WriteFile(site / "bg.png", Png(10, 10, Qt::blue).toStdString());
  test::WriteFile(site / "main.css", ".b { background-image: url(bg.png) }");
  test::WriteFile(site / "page.html",
                  "<html><head><title>Late</title><link rel=stylesheet href=\"main.css\"></head><body style=\"margin:0\">"
                  "<img src=\"held.png\" style=\"display:block;width:100px;height:20px\">"
                  "<div class=b style=\"width:100px;height:60px\"></div>"
                  "<img src=\"photo.png\" style=\"display:block;width:100px;height:60px\"></body></html>");
  test::WriteFile(work / "blank.html", "<html><head><title>Blank</title></head><body></body></html>");
  HeldPicture held(site / "held.png");
  ASSERT_TRUE(held.held);
  // Shown, not loaded.
  const auto show_held = [&] {
    form->GoToFile(QString::fromStdString((site / "page.html").string()));
    ASSERT_TRUE(WaitFor([&] { return web->bs()->title() == "Late"; }));
  };
  std::filesystem::create_directory(work / "out");
  for (const char* name : {"saved.html", "saved.mht"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Load(work / "blank.html"));
    show_held();
    web->AskSaveName = [&](const QString&, const QString&, const QString&) {
      return QString::fromStdString((work / "out" / name).string());
    };
    web->ToolButton87Click();
    ASSERT_TRUE(held.LetGo());
    ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }));
    for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  }
  EXPECT_TRUE(questions.empty());

  // Moved, the site away.
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::rename(site, work / "away");
  for (const char* name : {"saved.html", "saved.mht"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Load(work / "blank.html"));
    ASSERT_TRUE(WaitFor([&] { return web->bs()->grab().toImage().pixelColor(50, 50) == Qt::white; }));
    ASSERT_TRUE(Load(work / "moved" / name));
    QImage grab;
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return grab.pixelColor(50, 50) == Qt::blue && grab.pixelColor(50, 110) == Qt::red;
    }, 10000);
    EXPECT_EQ(grab.pixelColor(50, 50).name(), QColor(Qt::blue).name()) << "the style sheet's picture";
    EXPECT_EQ(grab.pixelColor(50, 110).name(), QColor(Qt::red).name()) << "the picture";
  }
  std::filesystem::rename(work / "away", site);

  // A long wait, cancelled.
  ASSERT_TRUE(Load(work / "blank.html"));
  show_held();
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((work / "cancelled.html").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] { return SaveWait(*form) != nullptr; }));
  QProgressDialog* wait = SaveWait(*form);
  EXPECT_TRUE(wait->labelText().contains("Waiting for the page")) << wait->labelText().toStdString();
  QPushButton* cancel = wait->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  EXPECT_TRUE(WaitFor([&] { return !web->Saving() && SaveWait(*form) == nullptr; }));
  QSignalSpy loaded(web->bs(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(held.LetGo());
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_FALSE(std::filesystem::exists(work / "cancelled.html"));
  EXPECT_FALSE(std::filesystem::exists(work / "cancelled_files"));
  EXPECT_TRUE(messages.empty());
}

// An MHT whose parts are named by the local files they were, as the engine writes one of a local
// page (this program's earlier saves, a browser's "Save as MHTML" of a file: page), shows whole
// from its archive alone, moved elsewhere and its site gone: its picture, its style sheet's
// background picture and its style. The file stays as it was, no part is asked of the
// interceptor, and a local file the page names that is no part of the archive is not shown,
// though it is there. An MHT whose parts are named on the web is shown from the file itself, as
// before. (The engine refused such an MHT's parts: no picture, no style.)
TEST_F(WebPanelTest, AnMhtOfALocalPageShowsWholeFromItsArchive) {
  const auto site = work / "site";
  test::WriteFile(site / "img" / "photo.png", Png(20, 20, Qt::red).toStdString());
  test::WriteFile(site / "css" / "bg.png", Png(10, 10, Qt::blue).toStdString());
  test::WriteFile(site / "css" / "main.css", ".b { background-image: url(\"bg.png\") } .c { background-color: rgb(0, 128, 0) }");
  test::WriteFile(work / "elsewhere" / "secret.png", Png(10, 10, Qt::magenta).toStdString());
  const char* const kBox = "style=\"display:block;width:100px;height:60px\"";
  test::WriteFile(site / "page.html",
                  std::string("<html><head><title>Local MHT</title><link rel=stylesheet href=\"css/main.css\"></head>"
                              "<body style=\"margin:0\"><img src=\"img/photo.png\" ") + kBox + "><div class=b " + kBox +
                      "></div><div class=c " + kBox + "></div><img src=\"../elsewhere/secret.png\" " + kBox + "></body></html>");
  struct Box {
    const char* what;
    int y;
    QColor color;
  };
  const Box boxes[] = {{"the picture", 30, Qt::red},
                       {"the style sheet's picture", 90, Qt::blue},
                       {"the style sheet's colour", 150, QColor(0, 128, 0)}};
  QImage grab;
  const auto shows_all = [&] {
    WaitFor([&] {
      grab = web->bs()->grab().toImage();
      return std::all_of(std::begin(boxes), std::end(boxes), [&](const Box& b) { return grab.pixelColor(50, b.y) == b.color; });
    }, 10000);
    for (const Box& b : boxes) EXPECT_EQ(grab.pixelColor(50, b.y).name(), b.color.name()) << b.what;
    EXPECT_NE(grab.pixelColor(50, 210).name(), QColor(Qt::magenta).name()) << "a file outside the archive";
  };
  ASSERT_TRUE(Load(site / "page.html"));
  shows_all();
  // The archive as the engine writes it, asked of the page itself (a few times: now and then the
  // engine gives a save up unwritten).
  const auto raw = work / "raw.mht";
  QWebEngineDownloadRequest* request = nullptr;
  QObject::connect(web->bs()->page()->profile(), &QWebEngineProfile::downloadRequested, web->bs(),
                   [&](QWebEngineDownloadRequest* r) { request = r; });
  for (int tries = 0; tries < 3 && !(request && request->state() == QWebEngineDownloadRequest::DownloadCompleted); ++tries) {
    request = nullptr;
    web->bs()->page()->save(QString::fromStdString(raw.string()), QWebEngineDownloadRequest::MimeHtmlSaveFormat);
    ASSERT_TRUE(WaitFor([&] { return request && request->isFinished(); }));
  }
  ASSERT_EQ(request->state(), QWebEngineDownloadRequest::DownloadCompleted);
  const std::string bytes = test::ReadFile(raw);
  ASSERT_NE(bytes.find("Content-Location: file://"), std::string::npos);
  std::filesystem::create_directory(work / "moved");
  std::filesystem::rename(raw, work / "moved" / "old.mht");
  std::filesystem::remove_all(site);
  // (A blank page first: the view shows the page before until the next one is drawn.)
  test::WriteFile(work / "blank.html", "<html><body></body></html>");
  ASSERT_TRUE(Load(work / "blank.html"));
  ASSERT_TRUE(WaitFor([&] { return web->bs()->grab().toImage().pixelColor(50, 30) == Qt::white; }));
  const qsizetype refused = web->RefusedUrls().size();
  ASSERT_TRUE(Load(work / "moved" / "old.mht"));
  EXPECT_EQ(web->bs()->title(), "Local MHT");
  shows_all();
  for (qsizetype i = refused; i < web->RefusedUrls().size(); ++i) {
    EXPECT_NE(web->RefusedUrls()[i].host(), "kavelin.invalid") << web->RefusedUrls()[i].toString().toStdString();
  }
  EXPECT_EQ(test::ReadFile(work / "moved" / "old.mht"), bytes);

  test::WriteFile(work / "web.mht", test::Mht("<html><head><title>Web MHT</title></head><body>text</body></html>"));
  ASSERT_TRUE(Load(work / "web.mht"));
  EXPECT_EQ(web->bs()->url(), QUrl::fromLocalFile(QString::fromStdString((work / "web.mht").string())));
}

// "Save as..." of an MHT document (one another program wrote, its parts named on the web) saves
// the archive it shows: as an .mht file the same bytes, as an .html page the page and its picture
// beside it, which shows moved elsewhere. (The engine saves such a document as a download of its
// file, which the panel refused: the save never ended, and said nothing.)
TEST_F(WebPanelTest, SaveAsOfAnMhtDocumentSavesItsArchive) {
  const std::string mht =
      test::Mht("<html><head><title>MHT page</title></head><body style=\"margin:0\">"
                "<img src=\"red.png\" style=\"display:block;width:200px;height:100px\"></body></html>",
                {{"http://example.invalid/red.png", "image/png", Png(20, 10, Qt::red).toBase64().toStdString()}});
  test::WriteFile(work / "page.mht", mht);
  ASSERT_TRUE(Load(work / "page.mht"));
  std::filesystem::create_directory(work / "out");
  for (const char* name : {"saved.mht", "saved.html"}) {
    SCOPED_TRACE(name);
    web->AskSaveName = [&](const QString&, const QString&, const QString&) {
      return QString::fromStdString((work / "out" / name).string());
    };
    web->ToolButton87Click();
    ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }, 15000)) << "the save did not end";
    for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  }
  EXPECT_EQ(test::ReadFile(work / "out" / "saved.mht"), mht);
  EXPECT_EQ(test::ReadFile(work / "out" / "saved_files" / "red.png"), Png(20, 10, Qt::red).toStdString());
  std::filesystem::rename(work / "out", work / "moved");
  std::filesystem::remove(work / "page.mht");
  // (A blank page first: the view shows the page before until the next one is drawn.)
  test::WriteFile(work / "blank.html", "<html><body></body></html>");
  ASSERT_TRUE(Load(work / "blank.html"));
  ASSERT_TRUE(WaitFor([&] { return web->bs()->grab().toImage().pixelColor(100, 50) == Qt::white; }));
  ASSERT_TRUE(Load(work / "moved" / "saved.html"));
  EXPECT_EQ(web->bs()->title(), "MHT page");
  EXPECT_TRUE(WaitFor([&] { return web->bs()->grab().toImage().pixelColor(100, 50) == Qt::red; }, 10000));
}

// "Save as..." of a picture the page led to (the engine saves no page of it, but a download of its
// file) saves that picture. (The save never ended, and said nothing.)
TEST_F(WebPanelTest, SaveAsOfAPictureShownSavesThePicture) {
  const std::string png = Png(30, 20, Qt::blue).toStdString();
  test::WriteFile(work / "blue.png", png);
  test::WriteFile(work / "page.html", "<html><head><meta http-equiv=refresh content=\"0; url=blue.png\"></head><body>x</body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  ASSERT_TRUE(WaitFor([&] { return web->bs()->url().fileName() == "blue.png"; }));
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((work / "saved.png").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] { return !web->Saving(); }, 15000)) << "the save did not end";
  for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
  EXPECT_EQ(test::ReadFile(work / "saved.png"), png);
}

TEST_F(WebPanelTest, MhtWithAnEmbeddedPngRendersItsPicture) {
  const std::string mht =
      test::Mht("<html><head><title>MHT page</title></head><body style=\"margin:0\">"
                "<img src=\"http://example.invalid/red.png\" width=300 height=200>"
                "<script>document.title = 'script ran';</script></body></html>",
                {{"http://example.invalid/red.png", "image/png", Png(300, 200, QColor(255, 0, 0)).toBase64().toStdString()}});
  test::WriteFile(work / "page.mht", mht);
  ASSERT_TRUE(Load(work / "page.mht"));
  EXPECT_EQ(web->bs()->title(), "MHT page");  // the page's script did not run
  // The picture's red in the view's own pixels.
  ASSERT_TRUE(WaitFor([&] {
    const QImage grab = web->bs()->grab().toImage();
    return !grab.isNull() && grab.width() > 150 && grab.pixelColor(100, 100) == QColor(255, 0, 0);
  }));
}

// An MHT as Unix tools write it, with LF line ends (Python's email package here), shows as the
// same archive with CR LF does; the file itself is not changed.
TEST_F(WebPanelTest, MhtWithLfLineEndsRendersItsPicture) {
  KAVELIN_REQUIRE_TOOL("python3");
  const auto png = work / "green.png";
  test::WriteFile(png, Png(240, 160, QColor(0, 255, 0)).toStdString());
  const auto mht = work / "unix.mht";
  const std::string script = R"py(
import sys
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
page = MIMEMultipart('related', type='text/html')
page['Subject'] = 'Unix MHT'
html = MIMEText('<html><head><title>Unix MHT</title></head><body style="margin:0">'
                '<img src="http://example.invalid/green.png" width=240 height=160></body></html>', 'html', 'utf-8')
html['Content-Location'] = 'http://example.invalid/page.html'
page.attach(html)
picture = MIMEImage(open(sys.argv[1], 'rb').read(), 'png')
picture['Content-Location'] = 'http://example.invalid/green.png'
page.attach(picture)
open(sys.argv[2], 'wb').write(page.as_bytes())
)py";
  const auto made = test::RunTool({"python3", "-c", script, png.string(), mht.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string bytes = test::ReadFile(mht);
  ASSERT_EQ(bytes.find("\r\n"), std::string::npos) << "the tool wrote CR LF";
  ASSERT_TRUE(Load(mht));
  EXPECT_EQ(web->bs()->title(), "Unix MHT");
  ASSERT_TRUE(WaitFor([&] {
    const QImage grab = web->bs()->grab().toImage();
    return !grab.isNull() && grab.width() > 150 && grab.pixelColor(100, 100) == QColor(0, 255, 0);
  }));
  EXPECT_EQ(test::ReadFile(mht), bytes);
}

// An MHT whose headers end in CR LF but whose Base64 lines end in LF (the lines of Python's
// base64.encodebytes joined with CR LF) shows its pictures, and a picture stored as binary, whose
// bytes hold bare LFs of their own (a PNG's signature has one), stays whole. The file itself is
// not changed. (The page was blank.)
TEST_F(WebPanelTest, MhtWithMixedLineEndsRendersItsPictures) {
  KAVELIN_REQUIRE_TOOL("python3");
  const auto red = work / "red.png", green = work / "green.png";
  test::WriteFile(red, Png(240, 100, QColor(255, 0, 0)).toStdString());
  test::WriteFile(green, Png(240, 100, QColor(0, 255, 0)).toStdString());
  const auto mht = work / "mixed.mht";
  const std::string script = R"py(
import base64, sys
red, green = (open(name, 'rb').read() for name in sys.argv[1:3])
def part(location, kind, encoding, body):
    return ['--BOUNDARY', 'Content-Type: ' + kind, 'Content-Transfer-Encoding: ' + encoding,
            'Content-Location: http://example.invalid/' + location, '', body]
text = ['From: <Saved by a script>', 'Subject: Mixed line ends', 'MIME-Version: 1.0',
        'Content-Type: multipart/related; type="text/html";\r\n\tboundary="BOUNDARY"', '']
text += part('page.html', 'text/html; charset="utf-8"', '8bit',
             '<html><head><title>Mixed MHT</title></head><body style="margin:0">'
             '<img src="red.png" style="display:block"><img src="green.png" style="display:block"></body></html>')
text += part('red.png', 'image/png', 'base64', base64.encodebytes(red).decode())
head = ('\r\n'.join(text + part('green.png', 'image/png', 'binary', '')[:-1]) + '\r\n').encode()
open(sys.argv[3], 'wb').write(head + green + b'\r\n--BOUNDARY--\r\n')
)py";
  const auto made = test::RunTool({"python3", "-c", script, red.string(), green.string(), mht.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string bytes = test::ReadFile(mht);
  ASSERT_NE(bytes.find("Subject: Mixed line ends\r\n"), std::string::npos);
  const std::size_t binary = bytes.find("binary");
  ASSERT_NE(binary, std::string::npos);
  bool bare_lf = false;
  for (std::size_t at = 1; at < binary; ++at) bare_lf = bare_lf || (bytes[at] == '\n' && bytes[at - 1] != '\r');
  ASSERT_TRUE(bare_lf) << "no Base64 line ends in a bare LF";
  ASSERT_TRUE(Load(mht));
  EXPECT_EQ(web->bs()->title(), "Mixed MHT");
  ASSERT_TRUE(WaitFor([&] {
    const QImage grab = web->bs()->grab().toImage();
    return !grab.isNull() && grab.height() > 250 && grab.pixelColor(100, 50) == QColor(255, 0, 0) &&
           grab.pixelColor(100, 150) == QColor(0, 255, 0);
  }, 15000));
  EXPECT_EQ(test::ReadFile(mht), bytes);
}

// The copies of LF MHT files are kept in a folder named by the process, which goes with the
// window; one that a killed program left goes at the next start, and one of a program still
// running stays.
TEST_F(WebPanelTest, CopiesOfAKilledProgramGoAtTheNextStart) {
  const auto temp = work / "tmp";
  const auto left = temp / "kavelin-web-4194305-Ab12Cd";  // above the kernel's highest process number
  const auto running = temp / ("kavelin-web-" + std::to_string(::getppid()) + "-Ef34Gh");
  for (const auto& folder : {left, running}) {
    std::filesystem::create_directories(folder / "1");
    test::WriteFile(folder / "1" / "page.mht", "copy");
  }
  struct TemporaryFolder {  // TMPDIR for this test only
    explicit TemporaryFolder(const std::filesystem::path& path) : had(std::getenv("TMPDIR") != nullptr) {
      if (had) old = std::getenv("TMPDIR");
      ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolder() { had ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR"); }
    bool had;
    std::string old;
  } tmpdir(temp);
  form.reset();
  Start();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(running / "1" / "page.mht"));

  std::string mht = test::Mht("<html><head><title>LF MHT</title></head><body>text</body></html>");
  for (std::size_t at; (at = mht.find("\r\n")) != std::string::npos;) mht.erase(at, 1);
  test::WriteFile(work / "lf.mht", mht);
  ASSERT_TRUE(Load(work / "lf.mht"));
  EXPECT_EQ(web->bs()->title(), "LF MHT");
  const std::string ours = "kavelin-web-" + std::to_string(::getpid()) + "-";
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    if (entry.path().filename().string().starts_with(ours)) copies.push_back(entry.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  form.reset();
  EXPECT_FALSE(std::filesystem::exists(copies[0]));
}

// Showing a page and saving it make no folder in the user's home (the engine makes its default
// download folder, ~/Downloads, for a save, which chooses its own target). Run again in a
// program of its own with a home of its own: the engine takes that folder's name once, at its
// first save.
TEST_F(WebPanelTest, NothingIsMadeInTheHome) {
  constexpr char kInside[] = "KAVELIN_TEST_OWN_HOME";
  if (std::getenv(kInside)) {
    test::WriteFile(work / "page.html", "<html><head><title>Home</title></head><body>text</body></html>");
    ASSERT_TRUE(Load(work / "page.html"));
    for (const char* name : {"saved.html", "saved.mht"}) {
      web->AskSaveName = [&](const QString&, const QString&, const QString&) {
        return QString::fromStdString((work / name).string());
      };
      web->ToolButton87Click();
      ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(work / name); })) << name;
    }
    return;
  }
  const auto home = work / "home";
  std::filesystem::create_directories(home);
  const auto run = test::RunTestAgain({"env", "-u", "XDG_CONFIG_HOME", "HOME=" + home.string(), std::string(kInside) + "=1"},
                                      test::RunningTest());
  EXPECT_TRUE(test::PassedAgain(run)) << run.output;
  // (The sound system's libraries keep their caches there, as in every program that plays sound.)
  EXPECT_FALSE(std::filesystem::exists(home / "Downloads"));
}

// A "Save as..." that cannot write its file says so: one refused before the engine starts (a
// folder that is a file: even root cannot write there), and one that the engine stops (a name
// longer than the file system allows).
TEST_F(WebPanelTest, AFailedSaveAsIsReported) {
  test::WriteFile(work / "page.html", "<html><head><title>To save</title></head><body>text</body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  test::WriteFile(work / "a file", "not a folder");
  for (const auto& target : {work / "a file" / "saved.mht", work / (std::string(300, 'x') + ".mht")}) {
    SCOPED_TRACE(target.string());
    messages.clear();
    web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
    web->ToolButton87Click();
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 15000));
    EXPECT_EQ(messages[0].caption, "Save as");
    EXPECT_TRUE(messages[0].text.contains("could not be saved")) << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(target.string()))) << messages[0].text.toStdString();
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  }
  // A save that works says nothing.
  messages.clear();
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((work / "saved.html").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::exists(work / "saved.html") &&
           test::ReadFile(work / "saved.html").find("To save") != std::string::npos;
  }));
  QTest::qWait(300);
  EXPECT_TRUE(messages.empty());
}

// A "Save as..." over a file that the user may replace but not write (read-only, in a folder of
// theirs) is refused with the reason, as every save of the program is, and the file keeps its
// content and permissions. Run as a user who is not the superuser, for whom the file's
// permissions hold.
TEST_F(WebPanelTest, SaveAsOverAReadOnlyFileIsRefused) {
  if (::geteuid() == 0) {
    KAVELIN_REQUIRE_TOOL("setpriv");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=/tmp"};
    auto probe = as_user;
    probe.insert(probe.end(), {"test", "-x", self});
    if (test::RunTool(probe).exit_code != 0) GTEST_SKIP() << "user 65534 cannot run " << self;
    const auto ran = test::RunTestAgain(as_user, test::RunningTest());
    EXPECT_TRUE(test::PassedAgain(ran)) << ran.output;
    return;
  }
  test::WriteFile(work / "page.html", "<html><head><title>Saved over</title></head><body>text</body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  const auto target = work / "old.mht";
  test::WriteFile(target, "the old file");
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 15000));
  EXPECT_TRUE(messages[0].text.contains("could not be saved")) << messages[0].text.toStdString();
  EXPECT_TRUE(messages[0].text.contains("Permission denied")) << messages[0].text.toStdString();
  EXPECT_EQ(test::ReadFile(target), "the old file");
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    EXPECT_TRUE(entry.path().filename() == "page.html" || entry.path().filename() == "old.mht") << entry.path();
  }
}

// A "Save as..." over a file keeps it the file it was: its other hard link sees the page, and a
// file of another owner keeps its owner and group. (The engine's own save broke the link and
// gave the file to the user who saved.)
TEST_F(WebPanelTest, SaveAsKeepsTheFilesLinksAndOwner) {
  test::WriteFile(work / "page.html", "<html><head><title>Kept</title></head><body>the page</body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  test::WriteFile(work / "linked.html", "old");
  std::filesystem::create_hard_link(work / "linked.html", work / "other name.html");
  test::WriteFile(work / "owned.html", "old");
  const bool superuser = ::geteuid() == 0;
  if (superuser) {
    ASSERT_EQ(::chown((work / "owned.html").c_str(), 65534, 65534), 0);
  }
  for (const char* name : {"linked.html", "owned.html"}) {
    SCOPED_TRACE(name);
    web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString((work / name).string()); };
    web->ToolButton87Click();
    ASSERT_TRUE(WaitFor([&] { return !messages.empty() || test::ReadFile(work / name) != "old"; }, 15000));
    for (const auto& m : messages) ADD_FAILURE() << m.text.toStdString();
    EXPECT_NE(test::ReadFile(work / name).find("the page"), std::string::npos) << test::ReadFile(work / name);
  }
  EXPECT_EQ(test::ReadFile(work / "other name.html"), test::ReadFile(work / "linked.html"));
  EXPECT_TRUE(std::filesystem::equivalent(work / "other name.html", work / "linked.html"));
  struct stat st {};
  ASSERT_EQ(::stat((work / "owned.html").c_str(), &st), 0);
  if (superuser) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

// Writes zeros to `path` until its file system is full.
void FillTheDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, '\0');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// A "Save as..." onto a full disk says why and keeps the file it would replace, whether the
// target's disk is full (a 64 KB one of the test's own) or the temporary folder where the engine
// writes the page (an 8 MB one). A new name gets no file, nor a folder of the page's files. (It
// emptied the file and said nothing.)
// Run again in a mount namespace of its own, the temporary folder a fresh disk from the start.
TEST_F(WebPanelTest, SaveAsOntoAFullDiskKeepsTheFile) {
  constexpr char kInside[] = "KAVELIN_WEB_FULL_DISK";
  if (!std::getenv(kInside)) {
    KAVELIN_REQUIRE_TOOL("unshare");
    if (::geteuid() != 0) GTEST_SKIP() << "only a superuser can mount a small disk";
    const auto temp = work / "tmp";
    std::filesystem::create_directories(temp);
    const auto can = test::RunTool({"unshare", "--mount", "mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", temp.string()});
    if (can.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << can.output;
    ::setenv(kInside, "1", 1);
    const auto ran = test::RunTestAgain({"env", "TMPDIR=" + temp.string(), "unshare", "--mount", "sh", "-c",
                                         "mount -t tmpfs -o size=8m tmpfs \"$TMPDIR\" && exec \"$@\"", "sh"},
                                        test::RunningTest());
    ::unsetenv(kInside);
    EXPECT_TRUE(test::PassedAgain(ran)) << ran.output;
    return;
  }
  const auto disk = work / "disk";
  std::filesystem::create_directories(disk);
  const auto mounted = test::RunTool({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk.string()});
  ASSERT_EQ(mounted.exit_code, 0) << mounted.output;
  struct Unmount {
    std::filesystem::path disk;
    ~Unmount() { test::RunTool({"umount", disk.string()}); }
  } unmount{disk};
  // (With a picture, saved beside an .html page in a folder of its files.)
  test::WriteFile(work / "pic.png", Png(30, 20, Qt::blue).toStdString());
  test::WriteFile(work / "page.html",
                  "<html><head><title>Page</title></head><body><img src=pic.png>" + std::string(20000, 'x') + "</body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete").toBool(); }));
  test::WriteFile(disk / "target.html", "PRECIOUS\n");
  test::WriteFile(disk / "target.mht", "PRECIOUS\n");
  FillTheDisk(disk / "fill");
  const auto save = [&](const std::filesystem::path& target, const char* said) {
    SCOPED_TRACE(target.string());
    messages.clear();
    web->AskSaveName = [&](const QString&, const QString&, const QString&) { return QString::fromStdString(target.string()); };
    web->ToolButton87Click();
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 15000)) << "no message";
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_TRUE(messages[0].text.contains("could not be saved as " + QString::fromStdString(target.string())))
        << messages[0].text.toStdString();
    EXPECT_TRUE(messages[0].text.contains(QLatin1String(said))) << messages[0].text.toStdString();
  };
  for (const char* name : {"target.html", "target.mht", "new.html"}) save(disk / name, "No space left on device");
  EXPECT_EQ(test::ReadFile(disk / "target.html"), "PRECIOUS\n");
  EXPECT_EQ(test::ReadFile(disk / "target.mht"), "PRECIOUS\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fill", "target.html", "target.mht"}));
  // The temporary folder full: the engine's write of the page fails.
  test::WriteFile(work / "kept.html", "PRECIOUS\n");
  FillTheDisk(work / "fill");
  for (const char* name : {"kept.html", "kept.mht"}) save(work / name, "temporary folder");
  EXPECT_EQ(test::ReadFile(work / "kept.html"), "PRECIOUS\n");
  EXPECT_FALSE(std::filesystem::exists(work / "kept.mht"));
}

// A disk that fills up while the page's files are written (a picture larger than the room left on
// a 256 KB disk of the test's own): the reason is the full disk, not "Unknown error", and nothing
// of the save is left there. Run again in a mount namespace of its own.
TEST_F(WebPanelTest, ADiskThatFillsUpDuringTheSaveSaysSo) {
  constexpr char kInside[] = "KAVELIN_WEB_DISK_FILLS_UP";
  if (!std::getenv(kInside)) {
    KAVELIN_REQUIRE_TOOL("unshare");
    if (::geteuid() != 0) GTEST_SKIP() << "only a superuser can mount a small disk";
    const auto can = test::RunTool({"unshare", "--mount", "true"});
    if (can.exit_code != 0) GTEST_SKIP() << "no mount namespace here: " << can.output;
    ::setenv(kInside, "1", 1);
    const auto ran = test::RunTestAgain({"unshare", "--mount"}, test::RunningTest());
    ::unsetenv(kInside);
    EXPECT_TRUE(test::PassedAgain(ran)) << ran.output;
    return;
  }
  const auto disk = work / "disk";
  std::filesystem::create_directories(disk);
  const auto mounted = test::RunTool({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk.string()});
  ASSERT_EQ(mounted.exit_code, 0) << mounted.output;
  struct Unmount {
    std::filesystem::path disk;
    ~Unmount() { test::RunTool({"umount", disk.string()}); }
  } unmount{disk};
  // (A picture that does not compress: 300 x 300 pixels as a BMP, some 360 KB.)
  QImage picture(300, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "BMP"));
  test::WriteFile(work / "big.bmp", bmp.toStdString());
  test::WriteFile(work / "page.html", "<html><head><title>Page</title></head><body><img src=big.bmp></body></html>");
  ASSERT_TRUE(Load(work / "page.html"));
  ASSERT_TRUE(WaitFor([&] { return Run("document.images[0].complete && document.images[0].naturalWidth > 0").toBool(); }));
  messages.clear();
  web->AskSaveName = [&](const QString&, const QString&, const QString&) {
    return QString::fromStdString((disk / "new.html").string());
  };
  web->ToolButton87Click();
  ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }, 15000)) << "no message";
  EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  EXPECT_TRUE(messages[0].text.contains(QLatin1String("No space left on device"))) << messages[0].text.toStdString();
  EXPECT_TRUE(std::filesystem::is_empty(disk)) << "the save left something on the disk";
}

// Nothing leaves the machine: a listener on the loopback sees no request from a page that asks
// for pictures, style sheets and data over http://, and tries to go there.
TEST_F(WebPanelTest, NoRequestLeavesTheMachine) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort());
  test::WriteFile(work / "leaky.html",
                  "<html><head><title>Leaky</title><link rel=stylesheet href=\"" + base + "/s.css\"></head><body>"
                  "<img src=\"" + base + "/p.png\"><iframe src=\"" + base + "/frame\"></iframe>"
                  "<script>fetch('" + base + "/fetch').catch(function(){});"
                  "var x = new XMLHttpRequest(); x.open('GET', '" + base + "/xhr'); x.send();"
                  "window.open('" + base + "/window');"
                  "setTimeout(function(){ location.href = '" + base + "/away'; }, 100);</script></body></html>");
  ASSERT_TRUE(Load(work / "leaky.html"));
  ASSERT_TRUE(WaitFor([&] {
    for (const QUrl& url : web->RefusedUrls()) {
      if (url.path() == "/away") return true;
    }
    return false;
  }));
  QTest::qWait(500);
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(server.hasPendingConnections());
  EXPECT_EQ(web->bs()->url().scheme(), "file");  // still on the page
  // (The engine itself keeps a file: page from most remote requests; what it lets through, the
  // interceptor refuses.)
  for (const QUrl& url : web->RefusedUrls()) EXPECT_EQ(url.port(), server.serverPort()) << url.toString().toStdString();
}

// The toolbar's command of that text (hidden ones too).
QAction* ToolbarAction(WebViewer* web, const QString& text) {
  for (QAction* action : web->ToolBar()->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// "Print..." to a PDF file prints the page as the engine lays it out, its text as text.
TEST_F(WebPanelTest, PrintsThePageToPdf) {
  KAVELIN_REQUIRE_TOOL("pdftotext");
  KAVELIN_REQUIRE_TOOL("pdfinfo");
  test::WriteFile(work / "print.html",
                  "<html><head><title>Printed</title></head><body><h1>Quarterly figures</h1>"
                  "<p>Printed straight from the web panel.</p><table><tr><td>north</td><td>1234</td></tr></table>"
                  "<p id=late></p><script>document.getElementById('late').textContent = 'written by script';"
                  "</script></body></html>");
  ASSERT_TRUE(Load(work / "print.html"));
  const std::string pdf = (work / "page.pdf").string();
  web->AskPrint = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  };
  QSignalSpy printed(web->bs()->page(), &QWebEnginePage::pdfPrintingFinished);
  QAction* print = ToolbarAction(web, "Print...");
  ASSERT_NE(print, nullptr);
  print->trigger();
  ASSERT_TRUE(printed.wait(30000));
  EXPECT_TRUE(printed.front().at(1).toBool());
  const auto out = test::RunTool({"pdftotext", pdf, "-"});
  ASSERT_EQ(out.exit_code, 0) << out.output;
  const QString text = QString::fromStdString(out.output).simplified();
  for (const char* words : {"Quarterly figures", "Printed straight from the web panel.", "north", "1234",
                            "written by script"}) {
    EXPECT_TRUE(text.contains(QLatin1String(words))) << words << "\n" << out.output;
  }
  // A print dialog given up prints nothing.
  web->AskPrint = [](QPrinter&) { return false; };
  std::filesystem::remove(pdf);
  print->trigger();
  QTest::qWait(300);
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

// The hidden "Find..." asks for a text and finds it in the page, the next match each time.
TEST_F(WebPanelTest, HiddenFindFindsTheTextInThePage) {
  test::WriteFile(work / "find.html",
                  "<html><body><p>a needle here</p><p>hay hay</p><p>another Needle</p><p>needles</p></body></html>");
  ASSERT_TRUE(Load(work / "find.html"));
  QAction* find = ToolbarAction(web, "Find...");
  ASSERT_NE(find, nullptr);
  EXPECT_FALSE(find->isVisible());
  QString asked = "needle";
  int asks = 0;
  web->AskFindText = [&] {
    ++asks;
    return asked;
  };
  QSignalSpy found(web->bs()->page(), &QWebEnginePage::findTextFinished);
  const auto result = [&] {
    EXPECT_TRUE(found.wait(10000));
    return found.takeLast().front().value<QWebEngineFindTextResult>();
  };
  find->trigger();
  QWebEngineFindTextResult first = result();
  EXPECT_EQ(first.numberOfMatches(), 3);  // the engine's default: any case, inside words too
  EXPECT_EQ(first.activeMatch(), 1);
  find->trigger();
  EXPECT_EQ(result().activeMatch(), 2);
  asked = "straw";
  find->trigger();
  EXPECT_EQ(result().numberOfMatches(), 0);
  // Nothing asked (the dialog cancelled): no search.
  asked.clear();
  find->trigger();
  EXPECT_FALSE(found.wait(500));
  EXPECT_EQ(asks, 4);
}

TEST(OfflineUrl, OnlyLocalSchemesLoad) {
  for (const char* url : {"file:///tmp/a.html", "data:text/html,hi", "about:blank", "blob:file:///x"}) {
    EXPECT_TRUE(IsOfflineUrl(QUrl(url))) << url;
  }
  for (const char* url : {"http://127.0.0.1/", "https://example.com/", "ftp://x/", "ws://x/", "qrc:/x", "chrome://gpu"}) {
    EXPECT_FALSE(IsOfflineUrl(QUrl(url))) << url;
  }
}

}  // namespace
}  // namespace kavelin

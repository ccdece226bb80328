// A web page saved whole from the MIME archive the engine writes of it: the page and the files it
// names, in a folder beside it where the page names them. The archive is written by Python's email
// package (folded headers, quoted-printable text, Base64 pictures), as the engine writes its own.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <ostream>
#include <string>
#include <vector>

#include "app/web_save.h"
#include "tests/support/test_support.h"

namespace kavelin {
namespace {

constexpr char kArchiveScript[] = R"py(
import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.nonmultipart import MIMENonMultipart
from email.mime.image import MIMEImage
from email.charset import Charset, QP
site = 'file:///site/a%20b/'
archive = MIMEMultipart('related', type='text/html')
def text(subtype, body, location=None, cid=None):
    part = MIMENonMultipart('text', subtype)
    utf8 = Charset('utf-8')
    utf8.body_encoding = QP
    part.set_payload(body, utf8)
    if location: part['Content-Location'] = location
    if cid: part['Content-ID'] = '<' + cid + '>'
    archive.attach(part)
def image(data, location):
    part = MIMEImage(data, 'png')
    part['Content-Location'] = location
    archive.attach(part)
text('html', '<html><head><link rel="stylesheet" href="' + site + 'style.css"><link rel="stylesheet" href="cid:css-1@mhtml.blink"></head><body>'
             '<img src="' + site + 'pic.png?v=1&amp;w=2"><img src="file:///site/other/pic.png">'
             '<iframe src="cid:frame-1@mhtml.blink"></iframe><a href="' + site + 'page.html#top">top</a>'
             '<p>file:///site/other/pic.png.bak stays, caf\u00e9</p></body></html>', site + 'page.html')
text('css', 'p { background: url("' + site + 'bg.png") }', site + 'style.css')
text('css', 'b { color: red }', 'cid:css-1@mhtml.blink')
image(b'first picture', site + 'pic.png?v=1&w=2')
image(b'second picture', 'file:///site/other/pic.png')
text('html', '<img src="file:///site/other/pic.png">', cid='frame-1@mhtml.blink')
image(b'\x89PNG\r\n\x1a\n\0background', site + 'bg.png')
image(b'slashed', site + 'a%2Fb.png')
open(sys.argv[1], 'wb').write(archive.as_bytes(policy=email.policy.SMTP))
)py";

struct File {
  std::string name, bytes;
  bool operator==(const File&) const = default;
};
void PrintTo(const File& f, std::ostream* os) { *os << f.name << ": " << testing::PrintToString(f.bytes); }

TEST(PageWithFiles, EachPartIsAFileThePageAndItsFilesNameWhereItIs) {
  KAVELIN_REQUIRE_TOOL("python3");
  test::TempDir work;
  const auto made = test::RunTool({"python3", "-c", kArchiveScript, (work / "page.mht").string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const QByteArray archive = QByteArray::fromStdString(test::ReadFile(work / "page.mht"));
  ASSERT_TRUE(archive.contains("\r\n boundary="));  // a folded header
  const auto whole = PageWithFilesOf(archive, QStringLiteral("my page.html"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->folder, "my page_files");
  // The page's links to its files lead into the folder, one to itself to itself; what only begins
  // like a link stays.
  EXPECT_EQ(whole->page.toStdString(),
            "<html><head><link rel=\"stylesheet\" href=\"my%20page_files/style.css\">"
            "<link rel=\"stylesheet\" href=\"my%20page_files/style%281%29.css\"></head><body>"
            "<img src=\"my%20page_files/pic.png\"><img src=\"my%20page_files/pic%281%29.png\">"
            "<iframe src=\"my%20page_files/frame.html\"></iframe><a href=\"my%20page.html#top\">top</a>"
            "<p>file:///site/other/pic.png.bak stays, caf\xc3\xa9</p></body></html>");
  std::vector<File> files;
  for (const PageFile& file : whole->files) files.push_back({file.name.toStdString(), file.bytes.toStdString()});
  using namespace std::string_literals;
  EXPECT_EQ(files, (std::vector<File>{
                       {"style.css", "p { background: url(\"bg.png\") }"},
                       {"style(1).css", "b { color: red }"},  // a style block of the page
                       {"pic.png", "first picture"},
                       {"pic(1).png", "second picture"},  // another folder's picture of the same name
                       {"frame.html", "<img src=\"pic%281%29.png\">"},
                       {"bg.png", "\x89PNG\r\n\x1a\n\0background"s},
                       {"a_b.png", "slashed"},  // a name whose slash is not a folder
                   }));
}

TEST(PageWithFiles, APageAloneHasNoFilesAndAnArchiveWithoutAPageIsNone) {
  const QByteArray alone =
      "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/html\r\n"
      "Content-Location: file:///p.html\r\n\r\n<p>only</p>\r\n--B--\r\n";
  const auto whole = PageWithFilesOf(alone, QStringLiteral("saved"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->page, "<p>only</p>");
  EXPECT_EQ(whole->folder, "saved_files");
  EXPECT_TRUE(whole->files.empty());
  for (const QByteArray& none : {QByteArray(), QByteArray("<html>not an archive</html>"),
                                 QByteArray("Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\n"
                                            "Content-Type: image/png\r\n\r\nbytes\r\n--B--\r\n")}) {
    EXPECT_FALSE(PageWithFilesOf(none, QStringLiteral("saved.html"))) << none.toStdString();
  }
}

// A site as the engine's archive holds it: a page whose style attributes, SVG picture and style
// block (a part named by a content ID) name pictures relative to the page, style sheets in a
// folder of their own that name pictures relative to themselves (two pictures of one name in two
// folders), a picture the panel refused from another folder, and a link to a page not saved.
constexpr char kSiteScript[] = R"py(
import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.nonmultipart import MIMENonMultipart
from email.mime.image import MIMEImage
from email.charset import Charset, QP
site = 'file:///site/'
archive = MIMEMultipart('related', type='text/html')
archive['Snapshot-Content-Location'] = site + 'page.html'
def text(subtype, body, location, cid=None):
    part = MIMENonMultipart('text', subtype)
    utf8 = Charset('utf-8')
    utf8.body_encoding = QP
    part.set_payload(body, utf8)
    if cid: part['Content-ID'] = '<' + cid + '>'
    part['Content-Location'] = location
    archive.attach(part)
def image(data, location):
    part = MIMEImage(data, 'png')
    part['Content-Location'] = location
    archive.attach(part)
text('html', '<html><head><link rel="stylesheet" type="text/css" href="cid:css-1@mhtml.blink" />'
             '<link rel="stylesheet" href="' + site + 'css/main.css"></head><body>'
             '<img src="' + site + 'img/photo.png"><div style="background-image:url(img/tile.png)"></div>'
             '<div style="background: url(&quot;img/tile.png#frag&quot;) no-repeat"></div>'
             '<img src="file:///elsewhere/secret.png"><img src="' + site + 'missing.png?a=1&amp;b=2">'
             '<svg><image href="img/tile.png"></image></svg><a href="' + site + 'other.html">other</a>'
             '<p>url(img/tile.png) and file:///elsewhere/secret.png stay in text</p></body></html>',
     site + 'page.html', 'frame-0@mhtml.blink')
text('css', '.c { background: url("img/photo.png"); }', 'cid:css-1@mhtml.blink')
text('css', '@import url("more.css"); .a { background: url("../img/tile.png"); } .b { background-image: url(bg.png) } '
            ".e { background: url('tile.png') } .d { background: url(missing.png) }", site + 'css/main.css')
image(b'tile of the style sheets', site + 'css/tile.png')
image(b'tile of the pictures', site + 'img/tile.png')
image(b'photo', site + 'img/photo.png')
image(b'background', site + 'css/bg.png')
text('css', '.m { background: URL( ../img/photo.png ) }', site + 'css/more.css')
open(sys.argv[1], 'wb').write(archive.as_bytes(policy=email.policy.SMTP))
)py";

// The site's archive, made by kSiteScript in `work`.
QByteArray SiteArchive(const test::TempDir& work) {
  const auto made = test::RunTool({"python3", "-c", kSiteScript, (work / "site.mht").string()});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return QByteArray::fromStdString(test::ReadFile(work / "site.mht"));
}

// Links relative to where a part was lead to its file in the folder, whatever folder it was in;
// a link to a local file that is not saved is the page's own relative one; text stays. (The
// style sheets' and style attributes' links still named the site's folders, and the refused
// picture the site's absolute path.)
TEST(PageWithFiles, RelativeLinksLeadToTheSavedFiles) {
  KAVELIN_REQUIRE_TOOL("python3");
  test::TempDir work;
  const auto whole = PageWithFilesOf(SiteArchive(work), QStringLiteral("saved.html"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->page.toStdString(),
            "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"saved_files/style.css\" />"
            "<link rel=\"stylesheet\" href=\"saved_files/main.css\"></head><body>"
            "<img src=\"saved_files/photo.png\"><div style=\"background-image:url(saved_files/tile%281%29.png)\"></div>"
            "<div style=\"background: url(&quot;saved_files/tile%281%29.png#frag&quot;) no-repeat\"></div>"
            "<img src=\"../elsewhere/secret.png\"><img src=\"missing.png?a=1&amp;b=2\">"
            "<svg><image href=\"saved_files/tile%281%29.png\"></image></svg><a href=\"other.html\">other</a>"
            "<p>url(img/tile.png) and file:///elsewhere/secret.png stay in text</p></body></html>");
  std::vector<File> files;
  for (const PageFile& file : whole->files) files.push_back({file.name.toStdString(), file.bytes.toStdString()});
  EXPECT_EQ(files, (std::vector<File>{
                       {"style.css", ".c { background: url(\"photo.png\"); }"},  // relative to the page it stood in
                       {"main.css", "@import url(\"more.css\"); .a { background: url(\"tile%281%29.png\"); } "
                                    ".b { background-image: url(bg.png) } .e { background: url('tile.png') } "
                                    ".d { background: url(missing.png) }"},
                       {"tile.png", "tile of the style sheets"},
                       {"tile(1).png", "tile of the pictures"},
                       {"photo.png", "photo"},
                       {"bg.png", "background"},
                       {"more.css", ".m { background: URL( photo.png ) }"},
                   }));
}

// A page whose <base> names another folder than its own is saved with no base URL, in its page and
// in a frame's page: every link it holds leads to a saved file, or where the page was, relative to
// where the copy stands; the base's target stays. (The engine's archive names the base it resolved
// once more, "assets/assets/", and every link of the saved page led from there to nothing.)
TEST(PageWithFiles, ABaseUrlGoesFromTheSavedPages) {
  const QByteArray archive =
      "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Location: file:///site/page.html\r\n\r\n"
      "<html><head><base href=\"file:///site/assets/assets/\"><BASE target=\"_top\" HREF='x/'></head><body>"
      "<img src=\"file:///site/assets/a.png\"><a href=\"file:///site/other.html\">o</a>"
      "<iframe src=\"cid:frame-1@mhtml.blink\"></iframe><p>&lt;base href=\"kept.html\"&gt;</p></body></html>\r\n"
      "--B\r\nContent-Type: image/png\r\nContent-Location: file:///site/assets/a.png\r\n\r\nA\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-ID: <frame-1@mhtml.blink>\r\n\r\n"
      "<base href=\"file:///site/assets/\"><img src=\"file:///site/assets/a.png\">\r\n--B--\r\n";
  const auto whole = PageWithFilesOf(archive, QStringLiteral("saved.html"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->page.toStdString(),
            "<html><head><base><BASE target=\"_top\"></head><body>"
            "<img src=\"saved_files/a.png\"><a href=\"other.html\">o</a>"
            "<iframe src=\"saved_files/frame.html\"></iframe><p>&lt;base href=\"kept.html\"&gt;</p></body></html>");
  ASSERT_EQ(whole->files.size(), 2u);
  EXPECT_EQ(whole->files[1].bytes.toStdString(), "<base><img src=\"a.png\">");
}

// The image candidates of a srcset (a <picture>'s <source> keeps its own in the engine's archive)
// lead to the saved files, each URL of the list on its own, relative or not, its descriptor and
// the commas between them kept; a candidate not saved is the page's own relative link. (They
// stayed as written: a picture shown from a <source> was lost when the page was moved.)
TEST(PageWithFiles, SrcsetCandidatesLeadToTheSavedFiles) {
  const QByteArray archive =
      "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Location: file:///site/page.html\r\n\r\n"
      "<picture><source srcset=\"img/a.png 1x,file:///site/img/b.png 2x , img/none.png 3x\" type=\"image/png\">"
      "<img src=\"file:///site/img/c.png\"></picture><img srcset=\"  img/a.png,,  img/b.png  (480w)  \">\r\n"
      "--B\r\nContent-Type: image/png\r\nContent-Location: file:///site/img/a.png\r\n\r\nA\r\n"
      "--B\r\nContent-Type: image/png\r\nContent-Location: file:///site/img/b.png\r\n\r\nB\r\n--B--\r\n";
  const auto whole = PageWithFilesOf(archive, QStringLiteral("saved.html"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->page.toStdString(),
            "<picture><source srcset=\"saved_files/a.png 1x,saved_files/b.png 2x , img/none.png 3x\" type=\"image/png\">"
            "<img src=\"img/c.png\"></picture><img srcset=\"  saved_files/a.png,,  saved_files/b.png  (480w)  \">");
  // In an MHT the relative ones resolve against the page's new name as they are.
  const QByteArray shown = ArchiveShownWhole(archive);
  EXPECT_NE(shown.indexOf("<source srcset=\"img/a.png 1x,http://kavelin.invalid/site/img/b.png 2x , img/none.png 3x\""), -1)
      << shown.toStdString();
}

// A url() whose characters are escaped, as the engine writes the value of a CSS variable, leads to
// the saved file too, whatever escapes it holds; one whose end is escaped stays. (It stayed as
// written: a background picture named through a variable was lost when the page was moved.)
TEST(PageWithFiles, EscapedCssLinksLeadToTheSavedFiles) {
  const QByteArray archive =
      "Content-Type: multipart/related; boundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Location: file:///site/page.html\r\n\r\n<p>page</p>\r\n"
      "--B\r\nContent-Type: text/css\r\nContent-Location: file:///site/css/main.css\r\n\r\n"
      ":root { --a: url(\\.\\.\\/img\\/yellow\\.png) ; --b: url(\"../img/\\79 ellow.png\"); --c: url(../img/yellow.pn\\g); --d: url(a\\) ) }\r\n"
      "--B\r\nContent-Type: image/png\r\nContent-Location: file:///site/img/yellow.png\r\n\r\nY\r\n--B--\r\n";
  const auto whole = PageWithFilesOf(archive, QStringLiteral("saved.html"));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->files.size(), 2u);
  EXPECT_EQ(whole->files[0].bytes.toStdString(),
            ":root { --a: url(yellow.png) ; --b: url(\"yellow.png\"); --c: url(yellow.png); --d: url(a\\) ) }");
}

// The parts of an archive as Python's email package reads them: location, content ID and bytes.
struct ReadPart {
  std::string location, id, bytes;
  bool operator==(const ReadPart&) const = default;
};
void PrintTo(const ReadPart& p, std::ostream* os) {
  *os << p.location << " <" << p.id << ">: " << testing::PrintToString(p.bytes);
}
std::vector<ReadPart> ReadByPython(const std::filesystem::path& mht, std::string* snapshot) {
  constexpr char kRead[] = R"py(
import sys, email, email.policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.compat32)
sys.stdout.buffer.write(((m['Snapshot-Content-Location'] or '') + '\n').encode())
for p in m.walk():
    if p.is_multipart(): continue
    body = p.get_payload(decode=True)
    sys.stdout.buffer.write(('%s\n%s\n%d\n' % (p['Content-Location'] or '', (p['Content-ID'] or '').strip('<>'), len(body))).encode() + body + b'\n')
)py";
  const auto read = test::RunTool({"python3", "-c", kRead, mht.string()});
  EXPECT_EQ(read.exit_code, 0) << read.output;
  std::vector<ReadPart> parts;
  std::size_t at = read.output.find('\n');
  if (at == std::string::npos) return parts;
  *snapshot = read.output.substr(0, at++);
  while (at < read.output.size()) {
    ReadPart part;
    const std::size_t a = read.output.find('\n', at), b = read.output.find('\n', a + 1), c = read.output.find('\n', b + 1);
    if (c == std::string::npos) break;
    part.location = read.output.substr(at, a - at);
    part.id = read.output.substr(a + 1, b - a - 1);
    const std::size_t size = std::stoul(read.output.substr(b + 1, c - b - 1));
    part.bytes = read.output.substr(c + 1, size);
    parts.push_back(part);
    at = c + 1 + size + 1;
  }
  return parts;
}

// An MHT saved of a local page names its parts where the engine serves them from the archive, and
// its links to them likewise: absolute links to local parts, and the relative links of a style
// block, which resolved against its content ID. Relative links elsewhere resolve as before; a
// local file that is no part stays as it was; what Python's email package reads is whole. (The
// parts kept their file: locations, which an MHT document may not load.)
TEST(ArchiveShownWhole, LocalPartsAreNamedWhereTheEngineServesThem) {
  KAVELIN_REQUIRE_TOOL("python3");
  test::TempDir work;
  const QByteArray archive = SiteArchive(work);
  std::string snapshot;
  std::vector<ReadPart> before = ReadByPython(work / "site.mht", &snapshot);
  ASSERT_EQ(before.size(), 8u);
  test::WriteFile(work / "shown.mht", ArchiveShownWhole(archive).toStdString());
  const std::vector<ReadPart> parts = ReadByPython(work / "shown.mht", &snapshot);
  EXPECT_EQ(snapshot, "http://kavelin.invalid/site/page.html");
  std::vector<ReadPart> expected = before;
  for (ReadPart& part : expected) {
    if (part.location.rfind("file:///", 0) == 0) part.location = "http://kavelin.invalid/" + part.location.substr(8);
  }
  expected[0].bytes =
      "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-1@mhtml.blink\" />"
      "<link rel=\"stylesheet\" href=\"http://kavelin.invalid/site/css/main.css\"></head><body>"
      "<img src=\"http://kavelin.invalid/site/img/photo.png\"><div style=\"background-image:url(img/tile.png)\"></div>"
      "<div style=\"background: url(&quot;img/tile.png#frag&quot;) no-repeat\"></div>"
      "<img src=\"file:///elsewhere/secret.png\"><img src=\"file:///site/missing.png?a=1&amp;b=2\">"
      "<svg><image href=\"img/tile.png\"></image></svg><a href=\"file:///site/other.html\">other</a>"
      "<p>url(img/tile.png) and file:///elsewhere/secret.png stay in text</p></body></html>";
  expected[1].bytes = ".c { background: url(\"http://kavelin.invalid/site/img/photo.png\"); }";
  EXPECT_EQ(parts, expected);
  // Lines of 76 characters at most, as the archive's own.
  const std::string shown = test::ReadFile(work / "shown.mht");
  for (std::size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2) {
    EXPECT_LE(end - at, 76u) << shown.substr(at, end - at);
  }
}

// An archive whose parts are named on the web, as other programs write one, is kept byte for
// byte; in one with local parts, a binary part's bytes (bare line ends of their own), a page
// written as it is (8bit) and the lines around them stay as they were, but for the names.
TEST(ArchiveShownWhole, KeepsEveryOtherByte) {
  const QByteArray web = "From: <Saved by another program>\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n"
                         "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                         "Content-Location: http://example.invalid/p.html\r\n\r\n<img src=3D\"a.png\">\r\n"
                         "--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                         "Content-Location: http://example.invalid/a.png\r\n\r\nAAEC\r\n--B--\r\n";
  EXPECT_EQ(ArchiveShownWhole(web), web);
  EXPECT_EQ(ArchiveShownWhole("not an archive"), "not an archive");
  const QByteArray binary("\x89PNG\r\n\x1a\n\0\n\r--B\n", 14);
  const QByteArray local = "From: <Saved by Blink>\r\nSnapshot-Content-Location: file:///s/p.html\r\nSubject: s\r\n"
                           "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n\r\n"
                           "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n"
                           "Content-Location: file:///s/p.html\r\n\r\n<img src=\"file:///s/a%20b.png\">\r\n"
                           "--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: binary\r\nContent-Location:\r\n"
                           " file:///s/a%20b.png\r\n\r\n" + binary + "\r\n--B--\r\n";
  EXPECT_EQ(ArchiveShownWhole(local).toStdString(),
            ("From: <Saved by Blink>\r\nSnapshot-Content-Location: http://kavelin.invalid/s/p.html\r\nSubject: s\r\n"
             "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n\r\n"
             "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n"
             "Content-Location: http://kavelin.invalid/s/p.html\r\n\r\n<img src=\"http://kavelin.invalid/s/a%20b.png\">\r\n"
             "--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n"
             "Content-Location: http://kavelin.invalid/s/a%20b.png\r\n\r\n" + binary + "\r\n--B--\r\n").toStdString());
}

// The pictures a page showed are in the archive of it: an <img> the save marked names the picture
// it showed (the engine kept its src, or none: it drops srcset and sizes), by a srcset of that
// candidate too when it is not 1x; each picture that no part holds is read into a part of its
// own, once; one that cannot be read is named as not saved; a data: URL is its own picture; a mark
// of another save, or past the pictures found, names nothing. What Python's email package reads is
// whole. (An <img> shown from its srcset alone was saved with no picture.)
TEST(ArchiveWithShownPictures, EachPictureShownIsInTheArchive) {
  KAVELIN_REQUIRE_TOOL("python3");
  const QByteArray archive =
      "From: <Saved by Blink>\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Content-Location: file:///s/p.html\r\n\r\n"
      "<img id=3D\"a\" data-kavelin-shown=3D\"T1-0\"><img src=3D\"file:///s/one.png\" data-kavelin-shown=3D\"T1-1\">=\r\n"
      "<img data-kavelin-shown=3D\"T1-2\" alt=3D\"x\"><img\r\n data-kavelin-shown=3D'T1-3'><img data-kavelin-shown=3D\"T1-4\">=\r\n"
      "<img data-kavelin-shown=3D\"T2-0\"><img data-kavelin-shown=3D\"T1-9\"><img data-kavelin-shown=3D\"T1-5\">\r\n"
      "--B\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-Location: file:///s/one.png\r\n\r\n"
      "b25l\r\n--B--\r\n";
  const std::vector<ShownImage> images = {
      {"file:///s/big%20one.png", "", ""},                   // src="" in the page: a new part
      {"file:///s/two.png", "1x", ""},                       // src kept by the engine, now another picture
      {"file:///s/one.png", "2x", ""},                       // a part already
      {"file:///s/wide.png#frag", "480w", "(max-width: 9px) 50vw, \"q\""},
      {"data:image/gif;base64,R0lG", "", ""},
      {"file:///s/gone.png", "", ""},
  };
  const std::vector<QUrl> pictures = {QUrl("file:///s/one.png"), QUrl("file:///s/bg.png"), QUrl("file:///s/two.png"),
                                      QUrl("data:image/png;base64,AA"), QUrl("blob:file:///1")};
  QStringList read;
  const ReadPicture reader = [&](const QUrl& url) -> std::optional<std::pair<QByteArray, QByteArray>> {
    read << url.toString();
    if (url.fileName() == "gone.png" || url.scheme() == "blob") return std::nullopt;
    return std::pair{("bytes of " + url.fileName()).toUtf8(), QByteArray("image/png")};
  };
  QList<QUrl> unsaved;
  const QByteArray whole = ArchiveWithShownPictures(archive, "T1", images, pictures, reader, &unsaved);
  EXPECT_EQ(read, (QStringList{"file:///s/big one.png", "file:///s/two.png", "file:///s/wide.png#frag", "file:///s/gone.png",
                               "file:///s/bg.png", "blob:file:///1"}));
  EXPECT_EQ(unsaved, (QList<QUrl>{QUrl("file:///s/gone.png"), QUrl("blob:file:///1")}));
  test::TempDir work;
  test::WriteFile(work / "whole.mht", whole.toStdString());
  std::string snapshot;
  const std::vector<ReadPart> parts = ReadByPython(work / "whole.mht", &snapshot);
  EXPECT_EQ(parts, (std::vector<ReadPart>{
                       {"file:///s/p.html", "",
                        "<img id=\"a\" src=\"file:///s/big%20one.png\"><img src=\"file:///s/two.png\">"
                        "<img src=\"file:///s/one.png\" srcset=\"file:///s/one.png 2x\" alt=\"x\">"
                        "<img\n src=\"file:///s/wide.png#frag\" srcset=\"file:///s/wide.png#frag 480w\" "
                        "sizes=\"(max-width: 9px) 50vw, &quot;q&quot;\"><img src=\"data:image/gif;base64,R0lG\">"
                        "<img data-kavelin-shown=\"T2-0\"><img><img src=\"file:///s/gone.png\">"},
                       {"file:///s/one.png", "", "one"},
                       {"file:///s/big%20one.png", "", "bytes of big one.png"},
                       {"file:///s/two.png", "", "bytes of two.png"},
                       {"file:///s/wide.png", "", "bytes of wide.png"},
                       {"file:///s/bg.png", "", "bytes of bg.png"},
                   }));
  // Nothing to do: the archive as it is.
  unsaved.clear();
  EXPECT_EQ(ArchiveWithShownPictures(archive, "T3", {}, {QUrl("file:///s/one.png")}, reader, &unsaved), archive);
  EXPECT_TRUE(unsaved.isEmpty());
}

// The engine's archive holds no font: each font an @font-face of the archive's style sheets names
// (a linked sheet's, relative to it, with a query and a fragment; a style block's, relative to its
// page; every format of a face) is read into a part of its own, once, and the page and its sheets
// stay as they are. A font the archive holds, a data: URL, a font not to be had (a format the site
// lacks) and a url() of another rule are not read in. What Python's email package reads is whole.
TEST(ArchiveWithFonts, EachFontOfTheSheetsIsInTheArchive) {
  KAVELIN_REQUIRE_TOOL("python3");
  const QByteArray archive =
      "From: <Saved by Blink>\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Location: file:///s/p.html\r\n\r\n"
      "<link rel=\"stylesheet\" href=\"file:///s/css/a.css\"><link rel=\"stylesheet\" href=\"cid:css-1@mhtml.blink\">\r\n"
      "--B\r\nContent-Type: text/css\r\nContent-Location: file:///s/css/a.css\r\n\r\n"
      "@font-face { font-family: A; src: url(\"../f/a.woff2\") format(\"woff2\"), url(\"../f/a.ttf?v=1#x\") format(\"truetype\"); }\r\n"
      "@FONT-FACE { font-family: D; src: url(\"data:font/ttf;base64,AA\"); }\r\n"
      "@font-face { font-family: H; src: url(\"../f/held.ttf\"); }\r\n"
      "p { background: url(\"bg.png\"); }\r\n"
      "--B\r\nContent-Type: text/css\r\nContent-ID: <css-1@mhtml.blink>\r\n\r\n"
      "@font-face { font-family: B; src: url(\"f/b%20c.ttf\"), url(\"file:///s/f/a.ttf?v=1\"); }\r\n"
      "--B\r\nContent-Type: font/ttf\r\nContent-Location: file:///s/f/held.ttf\r\n\r\n"
      "held\r\n--B--\r\n";
  QStringList read;
  const ReadPicture reader = [&](const QUrl& url) -> std::optional<std::pair<QByteArray, QByteArray>> {
    read << url.toString();
    if (url.fileName().endsWith(".woff2")) return std::nullopt;
    return std::pair{("bytes of " + url.fileName()).toUtf8(), QByteArray("font/ttf")};
  };
  const QByteArray whole = ArchiveWithFonts(archive, reader);
  EXPECT_EQ(read, (QStringList{"file:///s/f/a.woff2", "file:///s/f/a.ttf?v=1#x", "file:///s/f/b c.ttf"}));
  test::TempDir work;
  test::WriteFile(work / "whole.mht", whole.toStdString());
  std::string snapshot;
  const std::vector<ReadPart> parts = ReadByPython(work / "whole.mht", &snapshot);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[0].location, "file:///s/p.html");
  EXPECT_EQ(parts[1].location, "file:///s/css/a.css");
  EXPECT_EQ(parts[2].id, "css-1@mhtml.blink");
  EXPECT_EQ(parts[3], (ReadPart{"file:///s/f/held.ttf", "", "held"}));
  EXPECT_EQ(parts[4], (ReadPart{"file:///s/f/a.ttf?v=1", "", "bytes of a.ttf"}));
  EXPECT_EQ(parts[5], (ReadPart{"file:///s/f/b%20c.ttf", "", "bytes of b c.ttf"}));
  // The parts before the fonts are as they were.
  const qsizetype end = archive.lastIndexOf("\r\n--B--");
  EXPECT_EQ(whole.first(end), archive.first(end));
  // No font named: the archive as it is.
  const QByteArray none = "From: <Saved by Blink>\r\nContent-Type: multipart/related; boundary=\"B\"\r\n\r\n"
                          "--B\r\nContent-Type: text/html\r\nContent-Location: file:///s/p.html\r\n\r\n<p>x</p>\r\n"
                          "--B\r\nContent-Type: text/css\r\nContent-Location: file:///s/a.css\r\n\r\n"
                          "p { background: url(\"bg.png\") }\r\n--B--\r\n";
  read.clear();
  EXPECT_EQ(ArchiveWithFonts(none, reader), none);
  EXPECT_TRUE(read.isEmpty());
}

// With the base the page had, each relative link of the engine's archive of its page is made whole
// against it: in the page (a <source>'s srcset, a style attribute, a link with an ampersand) and in
// its style blocks; a link to a fragment, a link whole already, and the links of a sheet and of a
// frame page that have places of their own stay as they were; the page's <base> loses its href.
// What Python's email package reads is whole. No base: the archive as it is.
TEST(ArchiveWithLinksWhole, RelativeLinksOfThePageLeadFromItsBase) {
  KAVELIN_REQUIRE_TOOL("python3");
  const QByteArray archive =
      "From: <Saved by Blink>\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Content-Location: file:///s/p.html\r\n\r\n"
      "<base href=3D\"file:///s/a/a/\" target=3D\"_top\"><source srcset=3D\"m.png 2x, file:///s/a/n.png 1x\">=\r\n"
      "<div style=3D\"background: url(&quot;b.png&quot;)\"></div><a href=3D\"q.html?x=3D1&amp;y=3D2\">q</a>=\r\n"
      "<a href=3D\"#top\">top</a><link href=3D\"cid:css-1@mhtml.blink\"><iframe src=3D\"file:///s/f.html\"></iframe>\r\n"
      "--B\r\nContent-Type: text/css\r\nContent-ID: <css-1@mhtml.blink>\r\n\r\n"
      ".c { background: url(\"c.png\") }\r\n"
      "--B\r\nContent-Type: text/css\r\nContent-Location: file:///s/a/main.css\r\n\r\n"
      ".d { background: url(\"d.png\") }\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Location: file:///s/f.html\r\n\r\n"
      "<img src=\"e.png\">\r\n--B--\r\n";
  const QByteArray whole = ArchiveWithLinksWhole(archive, QUrl("file:///s/a/"));
  test::TempDir work;
  test::WriteFile(work / "whole.mht", whole.toStdString());
  std::string snapshot;
  EXPECT_EQ(ReadByPython(work / "whole.mht", &snapshot),
            (std::vector<ReadPart>{
                {"file:///s/p.html", "",
                 "<base target=\"_top\"><source srcset=\"file:///s/a/m.png 2x, file:///s/a/n.png 1x\">"
                 "<div style=\"background: url(&quot;file:///s/a/b.png&quot;)\"></div>"
                 "<a href=\"file:///s/a/q.html?x=1&amp;y=2\">q</a><a href=\"#top\">top</a>"
                 "<link href=\"cid:css-1@mhtml.blink\"><iframe src=\"file:///s/f.html\"></iframe>"},
                {"", "css-1@mhtml.blink", ".c { background: url(\"file:///s/a/c.png\") }"},
                {"file:///s/a/main.css", "", ".d { background: url(\"d.png\") }"},
                {"file:///s/f.html", "", "<img src=\"e.png\">"},
            }));
  EXPECT_EQ(ArchiveWithLinksWhole(archive, QUrl()), archive);
}

// Each style block a save marked is back where it stood in the engine's archive of its page: the
// comment that stands where it stood becomes the link to its sheet, with its media and title, and
// the engine's link at the head's start goes; the mark at the end of its sheet goes too. A block
// whose comment the archive does not hold keeps the engine's link; a comment past the blocks found
// or with no sheet goes; the marks of another save and an unmarked sheet stay. What Python's email
// package reads is whole. (Every style block was linked at the head's start, without its media.)
TEST(ArchiveWithStyleBlocksInPlace, EachBlockIsLinkedWhereItStood) {
  KAVELIN_REQUIRE_TOOL("python3");
  const auto css = [](const char* location, const char* text) {
    return QByteArray("--B\r\nContent-Type: text/css\r\nContent-Transfer-Encoding: quoted-printable\r\nContent-Location: ") +
           location + "\r\n\r\n" + text + "\r\n";
  };
  const QByteArray archive =
      "From: <Saved by Blink>\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"B\"\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "Content-Location: file:///s/p.html\r\n\r\n"
      "<html><head><meta charset=3D\"utf-8\"><link rel=3D\"stylesheet\" type=3D\"text/css\" href=3D\"cid:css-1@mhtml.blink\" />=\r\n"
      "<link rel=3D\"stylesheet\" type=3D\"text/css\" href=3D\"cid:css-2@mhtml.blink\" /><link rel=3D\"stylesheet\" =\r\n"
      "type=3D\"text/css\" href=3D\"cid:css-3@mhtml.blink\" /><link rel=3D\"stylesheet\" type=3D\"text/css\" href=3D\"cid:css-4@mhtml.blink\" />=\r\n"
      "<title>t</title><!--kavelin-style-T1-1--><link rel=3D\"stylesheet\" href=3D\"file:///s/a.css\"></head>=\r\n"
      "<body><p>x</p><!--kavelin-style-T1-0--><!--kavelin-style-T1-7--><!--kavelin-style-T2-0--><!--kavelin-style-T1-1--></body></html>\r\n" +
      css("cid:css-1@mhtml.blink", "@charset \"utf-8\";\r\n\r\np { color: red; }\r\n\r\n@media kavelin-style-T1-0 {\r\n}") +
      css("cid:css-2@mhtml.blink", "@charset \"utf-8\";\r\n\r\n@media kavelin-style-T1-1 {\r\n}") +
      css("cid:css-3@mhtml.blink", "b { color: blue; }\r\n\r\n@media kavelin-style-T1-2 {\r\n}") +
      css("cid:css-4@mhtml.blink", "i { color: green; }\r\n\r\n@media kavelin-style-T2-0 {\r\n}") +
      css("file:///s/a.css", "p { color: green; }") + "--B--\r\n";
  const std::vector<StyleBlock> blocks = {{"print and (color)", "a \"set\" & more"}, {"", ""}, {"screen", ""}};
  const QByteArray placed = ArchiveWithStyleBlocksInPlace(archive, "T1", blocks);
  test::TempDir work;
  test::WriteFile(work / "placed.mht", placed.toStdString());
  std::string snapshot;
  const std::vector<ReadPart> parts = ReadByPython(work / "placed.mht", &snapshot);
  EXPECT_EQ(parts, (std::vector<ReadPart>{
                       {"file:///s/p.html", "",
                        "<html><head><meta charset=\"utf-8\">"
                        "<link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-3@mhtml.blink\" />"
                        "<link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-4@mhtml.blink\" /><title>t</title>"
                        "<link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-2@mhtml.blink\" />"
                        "<link rel=\"stylesheet\" href=\"file:///s/a.css\"></head><body><p>x</p>"
                        "<link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-1@mhtml.blink\" media=\"print and (color)\" "
                        "title=\"a &quot;set&quot; &amp; more\" /><!--kavelin-style-T2-0--></body></html>"},
                       {"cid:css-1@mhtml.blink", "", "@charset \"utf-8\";\n\np { color: red; }"},
                       {"cid:css-2@mhtml.blink", "", "@charset \"utf-8\";"},
                       {"cid:css-3@mhtml.blink", "", "b { color: blue; }"},
                       {"cid:css-4@mhtml.blink", "", "i { color: green; }\n\n@media kavelin-style-T2-0 {\n}"},
                       {"file:///s/a.css", "", "p { color: green; }"},
                   }));
  // Nothing marked by this save: the archive as it is.
  EXPECT_EQ(ArchiveWithStyleBlocksInPlace(archive, "T3", blocks), archive);
  EXPECT_EQ(ArchiveWithStyleBlocksInPlace(archive, "T1", {}), archive);
}

}  // namespace
}  // namespace kavelin

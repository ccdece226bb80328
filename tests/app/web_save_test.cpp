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

}  // namespace
}  // namespace kavelin

// The text decoder on files the encoders write: MIME messages whole and in parts, uuencoded and
// xxencoded files split by uuenview, the per-part "999" mode, the alphabet lines, and the stream
// routines, damaged lines and the start of the data; uudeview, uudecode and base64 decode the same
// files as the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/engine/qrn_quarn.h"
#include "archive/extract/qrn_uudecode.h"
#include "tests/support/test_support.h"

namespace kavelin::archive {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// A shell command line run in `dir`; its exit code.
int Sh(const fs::path& dir, const std::string& cmd) { return test::RunTool({"sh", "-c", cmd}, dir).exit_code; }

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The bytes of `path`; none when it cannot be read (a row of a table test that wrote nothing goes on
// to the next).
std::optional<std::string> Contents(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return ReadFile(path);
}

// The files below `folder`, each by its path from `from`; none when there is no such folder.
std::vector<std::string> FilesBelow(const fs::path& folder, const fs::path& from) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), from).string());
  std::sort(files.begin(), files.end());
  return files;
}

// What one extraction reported.
struct Outcome {
  std::vector<std::pair<std::string, bool>> ends;  // stored name, end check, in order
  std::vector<int> codes;
  std::vector<std::string> volumes;  // the VolumeID of each report
  int count = 0;
  bool Reported(int code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

Outcome Extract(TUUDecode& x, const fs::path& archive, const fs::path& dir) {
  Outcome o;
  x.SetArchiveFile(archive.string());
  x.SetExtractDir(dir.string());
  x.OnEnd = [&](TRegisterQuarn&, const std::string&, bool pass) { o.ends.emplace_back(x.StoredName(), pass); };
  x.OnError = [&](TRegisterQuarn&, const std::string&, const std::string&, const std::string& volume, int code) {
    o.codes.push_back(code);
    o.volumes.push_back(volume);
  };
  o.count = x.Extract();
  return o;
}

// The files uudeview writes for `inputs` (every part given), by name.
std::map<std::string, std::string> Uudeview(const fs::path& work, const std::vector<fs::path>& inputs) {
  const fs::path out = work / "uudeview-out";
  fs::create_directories(out);
  std::vector<std::string> argv = {"uudeview", "-i", "-q", "-p", out.string()};
  for (const fs::path& p : inputs) argv.push_back(p.string());
  test::RunTool(argv);
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(out)) files[e.path().filename().string()] = ReadFile(e.path());
  return files;
}

// What the catalogue lists of `file`: the kind detected, the names, whether the walk succeeded.
struct Listed {
  TArcType kind = atNA;
  std::vector<std::string> names;
  bool ok = false;
};
Listed List(const fs::path& file) {
  TQuarn q;
  Listed l;
  q.OnRead = [&](TRegisterQuarn&, std::uint32_t, std::uint32_t) { l.names.push_back(q.FileName); };
  q.SetArchiveFile(file.string());
  l.kind = q.ArcType();
  l.ok = q.Activate();
  return l;
}

// uuenview posting `file` as news through a stand-in for inews that keeps each article as
// `base`.001, .002, ...: whole MIME messages, Message/Partial ones when split (lines 0: one part).
std::vector<fs::path> Post(const fs::path& dir, const std::string& method, int lines, const std::string& file,
                           const std::string& base) {
  WriteFile(dir / "inews.sh",
            "#!/bin/sh\nn=1\nwhile [ -e \"$OUT.00$n\" ]; do n=$((n+1)); done\ncat > \"$OUT.00$n\"\n");
  fs::permissions(dir / "inews.sh", fs::perms::owner_all);
  const std::string split = lines > 0 ? " -" + std::to_string(lines) : "";
  EXPECT_EQ(Sh(dir, "INEWS='" + (dir / "inews.sh").string() + "' OUT='" + (dir / base).string() + "' uuenview " +
                        method + split + " -p alt.test " + file),
            0);
  std::vector<fs::path> parts;
  for (int n = 1; fs::exists(dir / (base + ".00" + std::to_string(n))); ++n)
    parts.push_back(dir / (base + ".00" + std::to_string(n)));
  return parts;
}

TEST(MimeBase64, ACompleteSinglePartMessageIsASuccess) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  test::TempDir dir;
  // 30,000 bytes: whole groups, no '=' at the end. Python's mail package ends the message with
  // its last data line; uuenview's posting with a blank line after it.
  WriteFile(dir / "data", RandomBytes(30000, 1));
  ASSERT_EQ(Sh(dir.path(), "python3 -c \"from email.mime.application import MIMEApplication as M\n"
                           "m = M(open('data', 'rb').read())\n"
                           "m.add_header('Content-Disposition', 'attachment', filename='data')\n"
                           "open('python.eml', 'wb').write(m.as_bytes())\""),
            0);
  const std::vector<fs::path> posted = Post(dir.path(), "-b", 0, "data", "posted");
  ASSERT_EQ(posted.size(), 1u);
  for (const fs::path& mail : {dir / "python.eml", posted[0]}) {
    SCOPED_TRACE(mail.filename().string());
    TUUDecode x;
    const fs::path out = dir / ("out-" + mail.filename().string());
    const Outcome o = Extract(x, mail, out);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_FALSE(o.Reported(msg::EolNotFound));
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(ReadFile(out / "data"), ReadFile(dir / "data"));
    EXPECT_EQ(Uudeview(dir / ("check-" + mail.filename().string()), {mail}).at("data"), ReadFile(dir / "data"));
  }
}

// The catalogue lists a Base64 attachment under the name the extractor writes it, wherever its
// part's headers name it (uudeview names the same files alike); one that no header names is
// listed and written as "attachment". The mails are written by Python's mail package.
TEST(MimeBase64, TheListingNamesTheFileTheExtractionWrites) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("uudeview");
  test::TempDir dir;
  const std::string data = RandomBytes(5000, 30);
  WriteFile(dir / "x.bin", data);
  ASSERT_EQ(Sh(dir.path(),
               "python3 -c \"from email.mime.application import MIMEApplication as M\n"
               "from email.mime.multipart import MIMEMultipart\n"
               "from email.mime.text import MIMEText\n"
               "d = open('x.bin', 'rb').read()\n"
               "open('type.eml', 'wb').write(M(d, name='x.bin').as_bytes())\n"
               "m = MIMEMultipart()\n"
               "m.attach(MIMEText('Hello\\n'))\n"
               "m.attach(M(d, name='x.bin'))\n"
               "open('multipart.eml', 'wb').write(m.as_bytes())\n"
               "m = M(d)\n"
               "m.add_header('Content-Disposition', 'attachment', filename='x.bin')\n"
               "del m['Content-Transfer-Encoding']\n"
               "m['Content-Transfer-Encoding'] = 'base64'\n"
               "open('disposition-first.eml', 'wb').write(m.as_bytes())\n"
               "m = M(d)\n"
               "m.add_header('Content-Disposition', 'inline', filename='x.bin')\n"
               "open('inline.eml', 'wb').write(m.as_bytes())\n"
               "open('unnamed.eml', 'wb').write(M(d).as_bytes())\""),
            0);
  const struct {
    const char* mail;
    const char* name;
  } cases[] = {{"type.eml", "x.bin"},
               {"multipart.eml", "x.bin"},
               {"disposition-first.eml", "x.bin"},
               {"inline.eml", "x.bin"},
               {"unnamed.eml", "attachment"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mail);
    const fs::path mail = dir / c.mail;
    const Listed listed = List(mail);
    ASSERT_EQ(listed.kind, atB64);
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(listed.names, std::vector<std::string>{c.name});
    TUUDecode x;
    const fs::path out = dir / (std::string("out-") + c.mail);
    const Outcome o = Extract(x, mail, out);
    EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{c.name, true}}));
    EXPECT_TRUE(ReadFile(out / c.name) == data);
    const auto oracle = Uudeview(dir / (std::string("check-") + c.mail), {mail});
    ASSERT_EQ(oracle.size(), 1u);
    EXPECT_TRUE(oracle.begin()->second == data);
    if (std::string(c.name) != "attachment") {
      EXPECT_EQ(oracle.begin()->first, c.name);
    }
  }
}

// Attachments named as mail programs write their names: headers folded over lines, non-ASCII
// names in RFC 2231 form (whole, or in sections) and in RFC 2047 words. The catalogue lists each
// under the name Python's mail package reads from it, and the extractor writes it there; a name
// that climbs stays inside the target folder. The mails are written by Python's mail package
// (its own headers and words) or by hand in the forms other mail programs write.
TEST(MimeBase64, NamesAsMailProgramsWriteThem) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("uudeview");
  test::TempDir dir;
  const std::string data = RandomBytes(5000, 31);
  WriteFile(dir / "x.bin", data);
  // Each mail and, in <mail>.name, the name Python reads from it.
  WriteFile(dir / "make.py", R"(import base64, email, email.policy
from email.charset import Charset
from email.header import Header
from email.message import EmailMessage
from email.mime.application import MIMEApplication
data = open('x.bin', 'rb').read()
def write(mail, raw):
    open(mail, 'wb').write(raw)
    parts = email.message_from_bytes(raw, policy=email.policy.default).walk()
    open(mail + '.name', 'w', encoding='utf-8').write([p for p in parts if p.get_filename()][0].get_filename())
def by_hand(mail, headers):
    write(mail, ('MIME-Version: 1.0\n' + headers + '\n\n').encode() + base64.encodebytes(data))
def attached(name):
    m = EmailMessage()
    m.set_content('Hello\n')
    m.add_attachment(data, maintype='application', subtype='octet-stream', filename=name)
    return m.as_bytes()
by_hand('folded.eml', 'Content-Type: application/octet-stream;\n name="report.pdf"\n'
        'Content-Disposition: attachment;\n filename="report.pdf"\nContent-Transfer-Encoding: base64')
write('rfc2231.eml', attached('na\u00efve r\u00e9sum\u00e9.bin'))
write('sections.eml', attached('\u00fcber' + ' a long name' * 8 + '.bin'))
by_hand('mixed-sections.eml', 'Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n'
        'Content-Disposition: attachment;\n filename*0*=utf-8\'\'%C3%BCber;\n filename*1=" a long name.bin"')
by_hand('both-forms.eml', 'Content-Type: application/octet-stream;\n name="=?UTF-8?B?bmHDr3ZlLmJpbg==?="\n'
        'Content-Disposition: attachment;\n filename*=UTF-8\'\'r%C3%A9sum%C3%A9.bin\nContent-Transfer-Encoding: base64')
m = MIMEApplication(data)
m.set_param('name', ('utf-8', '', 'na\u00efve r\u00e9sum\u00e9.bin'))
write('type-rfc2231.eml', m.as_bytes())
m = MIMEApplication(data)
m.add_header('Content-Disposition', 'attachment', filename=Header('na\u00efve r\u00e9sum\u00e9.bin', 'utf-8').encode())
write('words-b.eml', m.as_bytes())
m = MIMEApplication(data)
m.set_param('name', Header('na\u00efve r\u00e9sum\u00e9.bin', Charset('iso-8859-1')).encode())
write('words-q.eml', m.as_bytes())
by_hand('words-split.eml', 'Content-Type: application/octet-stream;\n name="=?utf-8?B?bmHD?= =?utf-8?B?r3ZlLmJpbg==?="\n'
        'Content-Transfer-Encoding: base64')
by_hand('climbing.eml', 'Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n'
        'Content-Disposition: attachment;\n filename*=utf-8\'\'..%2F..%2Fescape.bin')
)");
  ASSERT_EQ(Sh(dir.path(), "python3 make.py"), 0);
  // uudeview reads the folded headers alike.
  EXPECT_TRUE(Uudeview(dir / "check", {dir / "folded.eml"})["report.pdf"] == data);
  const struct {
    const char* mail;
    const char* written;  // where the file lands in the target folder
  } cases[] = {{"folded.eml", "report.pdf"},
               {"rfc2231.eml", "na\u00efve r\u00e9sum\u00e9.bin"},
               {"sections.eml", ""},
               {"mixed-sections.eml", "\u00fcber a long name.bin"},
               {"both-forms.eml", "r\u00e9sum\u00e9.bin"},
               {"type-rfc2231.eml", "na\u00efve r\u00e9sum\u00e9.bin"},
               {"words-b.eml", "na\u00efve r\u00e9sum\u00e9.bin"},
               {"words-q.eml", "na\u00efve r\u00e9sum\u00e9.bin"},
               {"words-split.eml", "na\u00efve.bin"},
               {"climbing.eml", "escape.bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mail);
    const fs::path mail = dir / c.mail;
    const std::string name = Contents(dir / (std::string(c.mail) + ".name")).value_or("");
    const std::string written = *c.written ? c.written : name;
    const Listed listed = List(mail);
    EXPECT_EQ(listed.names, std::vector<std::string>{name});
    // Two folders down, so that a name climbing out would land in folders of this test.
    const fs::path out = dir / "jail" / c.mail / "out";
    TUUDecode x;
    const Outcome o = Extract(x, mail, out);
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{stored, true}}));
    EXPECT_TRUE(Contents(out / written) == data);
    EXPECT_EQ(FilesBelow(dir / "jail" / c.mail, out), std::vector<std::string>{written});
  }
}

// A later file of a name already given in the same input (attachments that none names, pictures
// sent under one name, two uuencoded files of one name in a news file) is written and reported
// under a numbered name, as mail programs save it, and none is written over another. The catalogue
// lists the first under its own name. The mails are written by Python's mail package, which reads
// each attachment's bytes as the oracle.
TEST(MimeBase64, LaterFilesOfANameAlreadyGivenAreNumbered) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("uuencode");
  test::TempDir dir;
  // Each mail, and in <mail>.<n> the bytes of its n-th attachment as Python reads them.
  WriteFile(dir / "make.py", R"(import email, email.policy, os, random
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
rng = random.Random(7)
def mail(name, files):
    m = MIMEMultipart()
    m.attach(MIMEText('Hello\n'))
    for file in files:
        part = MIMEApplication(bytes(rng.randrange(256) for _ in range(3000)))
        if file:
            part.add_header('Content-Disposition', 'attachment', filename=file)
        m.attach(part)
    open(name, 'wb').write(m.as_bytes())
    read = email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
    parts = [p for p in read.walk() if p.get_content_maintype() == 'application']
    for n, p in enumerate(parts):
        open('%s.%d' % (name, n), 'wb').write(p.get_payload(decode=True))
mail('unnamed.eml', ['', ''])
mail('same.eml', ['same.bin', 'same.bin', 'same.bin'])
mail('taken.eml', ['same.bin', 'same-2.bin', 'same.bin'])
mail('plain.eml', ['notes', 'notes'])
)");
  ASSERT_EQ(Sh(dir.path(), "python3 make.py"), 0);
  WriteFile(dir / "a", RandomBytes(2000, 40));
  WriteFile(dir / "b", RandomBytes(3000, 41));
  ASSERT_EQ(Sh(dir.path(), "{ echo 'Subject: two'; echo; uuencode a pic.jpg; echo; uuencode b pic.jpg; } > news.uue"), 0);
  const struct {
    const char* mail;
    std::vector<std::string> written;
  } cases[] = {{"unnamed.eml", {"attachment", "attachment-2"}},
               {"same.eml", {"same.bin", "same-2.bin", "same-3.bin"}},
               {"taken.eml", {"same.bin", "same-2.bin", "same-3.bin"}},
               {"plain.eml", {"notes", "notes-2"}},
               {"news.uue", {"pic.jpg", "pic-2.jpg"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mail);
    const fs::path mail = dir / c.mail;
    EXPECT_EQ(List(mail).names, std::vector<std::string>{c.written[0]});
    const fs::path out = dir / (std::string("out-") + c.mail);
    TUUDecode x;
    const Outcome o = Extract(x, mail, out);
    std::vector<std::pair<std::string, bool>> ends;
    for (const std::string& name : c.written) ends.emplace_back(name, true);
    EXPECT_EQ(o.ends, ends);
    std::vector<std::string> files = c.written;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesBelow(out, out), files);
    for (std::size_t n = 0; n < c.written.size(); ++n) {
      SCOPED_TRACE(c.written[n]);
      const std::string oracle = mail.extension() == ".uue" ? ReadFile(dir / (n == 0 ? "a" : "b"))
                                                            : Contents(dir / (std::string(c.mail) + "." + std::to_string(n))).value_or("?");
      EXPECT_TRUE(Contents(out / c.written[n]) == oracle);
    }
  }
}

// A multipart mail cut by line count where an attachment's data end: the next piece begins with
// the boundary, which ends the attachment whole; the next attachment is read from there on.
TEST(MimeBase64, AMailCutWhereAnAttachmentEndsDecodesWhole) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("split");
  test::TempDir dir;
  WriteFile(dir / "a.bin", RandomBytes(6000, 42));
  WriteFile(dir / "b.bin", RandomBytes(5000, 43));
  ASSERT_EQ(Sh(dir.path(), "python3 -c \"from email.mime.application import MIMEApplication as M\n"
                           "from email.mime.multipart import MIMEMultipart\n"
                           "m = MIMEMultipart()\n"
                           "for f in ('a.bin', 'b.bin'):\n"
                           "    a = M(open(f, 'rb').read())\n"
                           "    a.add_header('Content-Disposition', 'attachment', filename=f)\n"
                           "    m.attach(a)\n"
                           "open('mail.eml', 'wb').write(m.as_bytes())\""),
            0);
  // The line of the boundary after the first attachment's data: the first piece ends before it.
  const std::string whole = ReadFile(dir / "mail.eml");
  const std::size_t data = whole.find("\n\n", whole.find("a.bin")) + 2;
  const std::size_t boundary = whole.find("\n--", data) + 1;
  const auto lines = std::count(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(boundary), '\n');
  ASSERT_EQ(Sh(dir.path(), "split -l " + std::to_string(lines) + " -a 3 --numeric-suffixes=1 mail.eml mail."), 0);
  ASSERT_EQ(ReadFile(dir / "mail.002").substr(0, 2), "--");
  TUUDecode x;
  const Outcome o = Extract(x, dir / "mail.001", dir / "out");
  EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{"a.bin", true}, {"b.bin", true}}));
  EXPECT_TRUE(o.codes.empty());
  EXPECT_TRUE(Contents(dir / "out" / "a.bin") == ReadFile(dir / "a.bin"));
  EXPECT_TRUE(Contents(dir / "out" / "b.bin") == ReadFile(dir / "b.bin"));
}

// A name longer than a file name's 255 bytes, in a mail (RFC 2231 sections, as Python's mail
// package writes it) or on a begin line (uuencode), is cut in its stem and keeps its extension,
// alike in the listing and on disk.
TEST(TextStart, ANameCutTo255BytesKeepsItsExtension) {
  KAVELIN_REQUIRE_TOOL("python3");
  KAVELIN_REQUIRE_TOOL("uuencode");
  test::TempDir dir;
  const std::string data = RandomBytes(3000, 44);
  WriteFile(dir / "x.bin", data);
  std::string stem;
  while (stem.size() < 292) stem += "a long name ";
  stem.resize(292);
  const std::string name = stem + ".bin";
  ASSERT_EQ(Sh(dir.path(), "python3 -c \"from email.mime.application import MIMEApplication as M\n"
                           "m = M(open('x.bin', 'rb').read())\n"
                           "m.add_header('Content-Disposition', 'attachment', filename='" + name + "')\n"
                           "open('long.eml', 'wb').write(m.as_bytes())\" && "
                           "uuencode x.bin '" + std::string(292, 'y') + ".bin' > long.uue"),
            0);
  const struct {
    const char* file;
    std::string cut;
  } cases[] = {{"long.eml", stem.substr(0, 251) + ".bin"}, {"long.uue", std::string(251, 'y') + ".bin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(List(dir / c.file).names, std::vector<std::string>{c.cut});
    TUUDecode x;
    const fs::path out = dir / (std::string("out-") + c.file);
    const Outcome o = Extract(x, dir / c.file, out);
    EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{c.cut, true}}));
    EXPECT_TRUE(Contents(out / c.cut) == data);
  }
}

// The first part of a Message/Partial message counts the parts; a damaged type name leaves its
// parameters, which count them all the same.
TEST(MimeBase64, APartialMessageWithADamagedTypeStillCountsItsParts) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  test::TempDir dir;
  const std::string data = RandomBytes(25000, 28);
  WriteFile(dir / "data.bin", data);
  const std::vector<fs::path> parts = Post(dir.path(), "-b", 200, "data.bin", "post");
  ASSERT_EQ(parts.size(), 3u);
  std::string first = ReadFile(parts[0]);
  const std::size_t type = first.find("Message/Partial");
  ASSERT_NE(type, std::string::npos);
  first[type + 12] = '\x8F';
  WriteFile(parts[0], first);
  TUUDecode x;
  const Outcome o = Extract(x, parts[0], dir / "out");
  ASSERT_EQ(o.ends.size(), 1u);
  EXPECT_TRUE(o.ends[0].second);
  EXPECT_TRUE(ReadFile(dir / "out" / "data.bin") == data);
  fs::remove(parts[2]);
  TUUDecode y;
  const Outcome p = Extract(y, parts[0], dir / "out2");
  ASSERT_EQ(p.ends.size(), 1u);
  EXPECT_FALSE(p.ends[0].second);
}

TEST(TextLines, Base64DataOnOneLongLineDecodeWhole) {
  KAVELIN_REQUIRE_TOOL("base64");
  KAVELIN_REQUIRE_TOOL("uudecode");
  KAVELIN_REQUIRE_TOOL("uudeview");
  test::TempDir dir;
  const std::string data = RandomBytes(30000, 11);
  WriteFile(dir / "data", data);
  // base64 -w0 writes the data with no line end at all: under the headers of a single-part
  // message, and between uuencode -m's begin and end lines.
  ASSERT_EQ(Sh(dir.path(), "{ printf 'MIME-Version: 1.0\\nContent-Type: application/octet-stream\\n"
                           "Content-Transfer-Encoding: base64\\nContent-Disposition: attachment; filename=data\\n\\n'; "
                           "base64 -w0 data; echo; } > mail.eml && "
                           "{ echo 'begin-base64 644 data'; base64 -w0 data; printf '\\n====\\n'; } > data.b64u"),
            0);
  // The oracles read both whole.
  ASSERT_EQ(Uudeview(dir / "check", {dir / "mail.eml"}).at("data"), data);
  ASSERT_EQ(Sh(dir.path(), "uudecode -o check.bin data.b64u"), 0);
  ASSERT_EQ(ReadFile(dir / "check.bin"), data);
  for (const char* file : {"mail.eml", "data.b64u"}) {
    SCOPED_TRACE(file);
    TUUDecode x;
    const fs::path out = dir / (std::string("out-") + file);
    const Outcome o = Extract(x, dir / file, out);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(ReadFile(out / "data"), data);
  }
}

TEST(TextDamage, ACutOrDamagedBase64FileIsAFailure) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uudecode");
  test::TempDir dir;
  WriteFile(dir / "data", RandomBytes(20000, 12));
  WriteFile(dir / "small", RandomBytes(3000, 13));
  // A multipart mail of two attachments (uuenview -a), a single-part message posted as news, and
  // uuencode -m's "begin-base64" file.
  ASSERT_EQ(Sh(dir.path(), "printf 'From: a@b\\nSubject: t\\n\\nbody\\n' | uuenview -a -b data small > multi.eml && "
                           "uuencode -m data data > data.b64u"),
            0);
  const std::vector<fs::path> posted = Post(dir.path(), "-b", 0, "data", "single");
  ASSERT_EQ(posted.size(), 1u);
  const std::string multi = ReadFile(dir / "multi.eml");
  const std::string single = ReadFile(posted[0]);
  const std::string b64u = ReadFile(dir / "data.b64u");
  // The offset of the 50th line of the first attachment's data.
  auto data_line = [](const std::string& text, std::size_t skip_to) {
    std::size_t at = text.find("\n\n", skip_to) + 2;
    for (int i = 0; i < 50; ++i) at = text.find('\n', at) + 1;
    return at;
  };
  const std::size_t multi_last = multi.find("filename=\"small\"");
  const std::size_t single_data = data_line(single, single.find("Content-Transfer-Encoding"));
  const std::size_t b64u_data = data_line("\n\n" + b64u, 0) - 2;
  auto damaged = [](std::string text, std::size_t at) {
    text[at + 10] = '!';
    return text;
  };
  struct Case {
    const char* label;
    std::string text;
    const char* name;  // the entry that fails
    int code;
  } cases[] = {
      // The last attachment without the boundary that closes the message.
      {"multipart, cut in the last attachment", multi.substr(0, data_line(multi, multi_last)), "small",
       msg::EolNotFound},
      {"multipart, cut before the closing boundary", multi.substr(0, multi.rfind("\n--") + 1), "small",
       msg::EolNotFound},
      // Data that stop inside a group of four.
      {"single part, cut inside a line", single.substr(0, single_data + 30), "data", msg::EolNotFound},
      // ... or after whole groups: the line lacks its end.
      {"single part, cut after a group inside a line", single.substr(0, single_data + 32), "data",
       msg::EolNotFound},
      {"single part, a character out of the alphabet", damaged(single, single_data), "data", msg::BadBlock},
      {"begin-base64, a character out of the alphabet", damaged(b64u, b64u_data), "data", msg::BadBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "in.eml", c.text);
    TUUDecode x;
    const Outcome o = Extract(x, dir / "in.eml", dir / "out");
    ASSERT_FALSE(o.ends.empty());
    EXPECT_EQ(o.ends.back(), (std::pair<std::string, bool>{c.name, false}));
    EXPECT_TRUE(o.Reported(c.code));
    fs::remove_all(dir / "out");
  }
  // uudecode refuses the damaged "begin-base64" file too; the whole files decode whole.
  WriteFile(dir / "bad.b64u", damaged(b64u, b64u_data));
  EXPECT_NE(Sh(dir.path(), "uudecode -o bad.out bad.b64u"), 0);
  for (const fs::path& whole : {dir / "multi.eml", posted[0], dir / "data.b64u"}) {
    SCOPED_TRACE(whole.filename().string());
    TUUDecode x;
    const Outcome o = Extract(x, whole, dir / "whole");
    ASSERT_FALSE(o.ends.empty());
    for (const auto& [name, pass] : o.ends) EXPECT_TRUE(pass) << name;
    EXPECT_EQ(ReadFile(dir / "whole" / "data"), ReadFile(dir / "data"));
    fs::remove_all(dir / "whole");
  }
}

TEST(TextAlphabets, AFileShorterThanOneFullLineDecodes) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  test::TempDir dir;
  WriteFile(dir / "hello", "hello world\n");
  WriteFile(dir / "empty", "");
  WriteFile(dir / "f44", RandomBytes(44, 14));
  // Each file's one data line (and the zero-count line) is all there is.
  struct Case {
    const char* command;
    const char* file;
  } cases[] = {{"uuencode hello hello", "hello"}, {"uuencode empty empty", "empty"}, {"uuencode f44 f44", "f44"},
               {"uuenview -x hello", "hello"},    {"uuenview -x f44", "f44"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Sh(dir.path(), std::string(c.command) + " > in.uue"), 0);
    const fs::path check = dir / "check" / c.command;
    fs::create_directories(check);
    test::RunTool({"uudeview", "-i", "-q", "-p", check.string(), (dir / "in.uue").string()});
    TUUDecode x;
    const fs::path out = dir / "out" / c.command;
    const Outcome o = Extract(x, dir / "in.uue", out);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_FALSE(o.Reported(msg::UnsupportedCompressionMethod));
    EXPECT_EQ(ReadFile(out / c.file), ReadFile(dir / c.file));
    // (uudeview writes no empty file)
    if (fs::exists(check / c.file)) {
      EXPECT_EQ(ReadFile(out / c.file), ReadFile(check / c.file));
    }
  }
}

TEST(TextParts, AFileSplitByUuenviewExtractsWholeFromItsFirstPart) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  // 25,000 bytes in three parts of 200 lines: uuencoded and xxencoded written to files (later
  // parts start with uuenview's "_=_" lines), and posted as news (later parts start with mail
  // headers, one of them "MIME-Version"); Base64 only posted, as Message/Partial.
  struct Case {
    const char* label;
    const char* method;
    bool posted;
  } cases[] = {{"uu files", "-u", false}, {"xx files", "-x", false}, {"uu posted", "-u", true},
               {"xx posted", "-x", true}, {"Base64 posted", "-b", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string data = RandomBytes(25000, 2);
    WriteFile(dir / "data", data);
    std::vector<fs::path> parts;
    if (c.posted) {
      parts = Post(dir.path(), c.method, 200, "data", "news");
    } else {
      fs::create_directories(dir / "parts");
      ASSERT_EQ(Sh(dir.path(), std::string("uuenview ") + c.method + " -200 data -od parts"), 0);
      for (int n = 1; fs::exists(dir / "parts" / ("data.00" + std::to_string(n))); ++n)
        parts.push_back(dir / "parts" / ("data.00" + std::to_string(n)));
    }
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(Uudeview(dir / "check", parts).at("data"), data);
    TUUDecode x;
    const Outcome o = Extract(x, parts[0], dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(ReadFile(dir / "out" / "data"), data);
    EXPECT_EQ(x.VolumeName, parts[2].string());
  }
}

TEST(TextParts, AMissingPartIsAFailure) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  struct Case {
    const char* label;
    const char* method;
    bool posted;
    int missing;  // the part taken away (1 based)
  } cases[] = {{"uu, last part", "-u", false, 3}, {"uu, middle part", "-u", false, 2},
               {"Base64 Message/Partial, last part", "-b", true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    WriteFile(dir / "data", RandomBytes(25000, 3));
    std::vector<fs::path> parts;
    if (c.posted) {
      parts = Post(dir.path(), c.method, 200, "data", "news");
    } else {
      ASSERT_EQ(Sh(dir.path(), std::string("uuenview ") + c.method + " -200 data -o"), 0);
      for (int n = 1; n <= 3; ++n) parts.push_back(dir / ("data.00" + std::to_string(n)));
    }
    ASSERT_EQ(parts.size(), 3u);
    fs::remove(parts[c.missing - 1]);
    TUUDecode x;
    const Outcome o = Extract(x, parts[0], dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_FALSE(o.ends[0].second);
    EXPECT_TRUE(o.Reported(msg::EolNotFound));
    EXPECT_NE(std::find(o.volumes.begin(), o.volumes.end(), parts[c.missing - 1].string()), o.volumes.end());
    // A handler that has no part to give cancels: a failure as well.
    TUUDecode y;
    int asked = 0;
    y.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      cancel = !exists;
      if (exists) return;
      ++asked;
      EXPECT_EQ(name, parts[c.missing - 1].string());
    };
    const Outcome p = Extract(y, parts[0], dir / "out2");
    ASSERT_EQ(p.ends.size(), 1u);
    EXPECT_FALSE(p.ends[0].second);
    EXPECT_EQ(asked, 1);
  }
}

// The parts uuenview writes, saved one after the other into one file (each after the first
// headed by its "_=_ Part" lines): in their order they decode whole, as uudeview decodes them; a
// part left out, two parts in each other's place, or a part given twice fail the file.
TEST(TextParts, PartsSavedIntoOneFileDecodeWholeInTheirOrder) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  struct Case {
    const char* label;
    std::vector<int> order;  // the parts (1 based) in the file
    bool whole;
  } cases[] = {{"every part in its order", {1, 2, 3, 4}, true},
               {"the second part left out", {1, 3, 4}, false},
               {"the second and third parts in each other's place", {1, 3, 2, 4}, false},
               {"the second part twice", {1, 2, 2, 3, 4}, false}};
  for (const char* method : {"-u", "-x"}) {
    test::TempDir dir;
    const std::string data = RandomBytes(30000, 31);
    WriteFile(dir / "data.bin", data);
    fs::create_directories(dir / "parts");
    ASSERT_EQ(Sh(dir.path(), std::string("uuenview ") + method + " -200 data.bin -od parts"), 0);
    std::vector<std::string> parts;
    for (int n = 1; fs::exists(dir / "parts" / ("data.00" + std::to_string(n))); ++n)
      parts.push_back(ReadFile(dir / "parts" / ("data.00" + std::to_string(n))));
    ASSERT_EQ(parts.size(), 4u);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ", " + c.label);
      const fs::path file = dir / "saved" / "thread.txt";
      std::string text;
      for (const int n : c.order) text += parts[static_cast<std::size_t>(n - 1)];
      WriteFile(file, text);
      if (c.whole) {
        EXPECT_TRUE(Uudeview(dir / "check", {file}).at("data.bin") == data);
      }
      TUUDecode x;
      const fs::path out = dir / "out";
      const Outcome o = Extract(x, file, out);
      ASSERT_EQ(o.ends.size(), 1u);
      EXPECT_EQ(o.ends[0].second, c.whole);
      if (c.whole) {
        EXPECT_TRUE(o.codes.empty());
        EXPECT_TRUE(Contents(out / "data.bin") == data);
      } else {
        EXPECT_FALSE(o.codes.empty());
      }
      fs::remove_all(out);
      fs::remove_all(dir / "saved");
    }
  }
}

TEST(TextParts, PostsWithASignatureDecodeWhole) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  // 40,000 bytes posted in parts of 200 lines, each article signed below its data the way a
  // newsreader signs it: Base64 Message/Partial messages, uuencoded and xxencoded articles. The
  // text after a part's data ends that part, not the file, and none of it is data ("-- " reads as
  // a one-byte line of xxencode).
  for (const char* method : {"-b", "-u", "-x"}) {
    SCOPED_TRACE(method);
    test::TempDir dir;
    const std::string data = RandomBytes(40000, 21);
    WriteFile(dir / "data.bin", data);
    const std::vector<fs::path> parts = Post(dir.path(), method, 200, "data.bin", "post");
    ASSERT_GE(parts.size(), 4u);
    for (const fs::path& part : parts) WriteFile(part, ReadFile(part) + "\n-- \nJohn Doe\n");
    ASSERT_TRUE(Uudeview(dir / "check", parts).at("data.bin") == data);
    TUUDecode x;
    const Outcome o = Extract(x, parts[0], dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_TRUE(o.codes.empty());
    EXPECT_TRUE(ReadFile(dir / "out" / "data.bin") == data);
    EXPECT_EQ(x.VolumeName, parts.back().string());
  }
}

// The data lines of one file are whole lines of one table, every one but the last of full length:
// a line that is none, or data after the last, is damage that fails the file, never output.
TEST(TextDamage, ALineThatIsNotDataAmongTheDataIsAFailure) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudecode");
  test::TempDir dir;
  const std::string data = RandomBytes(9000, 22);
  WriteFile(dir / "d", data);
  ASSERT_EQ(Sh(dir.path(), "uuencode d d > d.uue && uuenview -x d > d.xxe && uuencode -m d d > d.b64u"), 0);
  const std::vector<fs::path> posted = Post(dir.path(), "-b", 0, "d", "mime");
  ASSERT_EQ(posted.size(), 1u);
  // Line `n` (0 based) of the data of `text`, whose first data line follows `marker`'s line.
  auto with_line = [](std::string text, const std::string& marker, int n, const auto& change) {
    std::size_t at = text.find('\n', text.find(marker)) + 1;
    for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    text.replace(at, end - at, change(text.substr(at, end - at)));
    return text;
  };
  const std::string uu = ReadFile(dir / "d.uue"), xx = ReadFile(dir / "d.xxe"), b64u = ReadFile(dir / "d.b64u");
  const std::string mime = ReadFile(posted[0]);
  struct Case {
    const char* label;
    std::string text;
    // sharutils' uudecode reports it (it decodes every uuencoded line by its count, whatever is in
    // it; uudeview passes over the lines that are no data, and so gives other bytes).
    bool uudecode_fails;
  } cases[] = {
      {"uu, a character out of the alphabet",
       with_line(uu, "begin", 50, [](std::string l) { return l.replace(9, 1, "a"); }), false},
      {"uu, a line cut short", with_line(uu, "begin", 50, [](std::string l) { return l.substr(0, 40); }), false},
      {"uu, a line of 44 bytes among full ones",
       with_line(uu, "begin", 50, [](std::string l) { return "L" + l.substr(1); }), false},
      {"uu, a text line among the data",
       with_line(uu, "begin", 50, [](std::string l) { return "Hello\n" + l; }), false},
      {"xx, a character out of the alphabet",
       with_line(xx, "begin", 50, [](std::string l) { return l.replace(9, 1, "!"); }), false},
      {"begin-base64, padding inside a line",
       with_line(b64u, "begin", 50, [](std::string l) { return l.replace(8, 1, "="); }), true},
      {"MIME, a line with padding at its end among the data",
       with_line(mime, "Content-Transfer-Encoding", 51, [](std::string l) { return l.replace(l.size() - 1, 1, "="); }),
       false},
      {"MIME, a line broken by a line end",
       with_line(mime, "Content-Transfer-Encoding", 51, [](std::string l) { return "\n" + l.substr(1); }), false},
      {"MIME, a line longer than the first",
       with_line(mime, "Content-Transfer-Encoding", 51, [](std::string l) { return l + "AAAA"; }), false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "in.txt", c.text);
    if (c.uudecode_fails) {
      EXPECT_NE(Sh(dir.path(), "uudecode -o check in.txt"), 0);
    }
    TUUDecode x;
    const Outcome o = Extract(x, dir / "in.txt", dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_FALSE(o.ends[0].second);
    EXPECT_TRUE(o.Reported(msg::BadBlock));
    fs::remove_all(dir / "out");
  }
}

TEST(MimeBase64, ACompleteMessageTakesNothingFromTheNextNumberedFile) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("split");
  // Two messages posted one after the other (mail.001, mail.002), the first attachment 3,000
  // bytes (no padding: its last line is short) or 2,964 (52 full lines: nothing tells its end but
  // the message's): it stays 3,000 or 2,964 bytes. A message cut in pieces by line count goes on
  // in the next piece, whose first line is data.
  for (const std::size_t size : {3000u, 2964u}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    const std::string first = RandomBytes(size, 23);
    WriteFile(dir / "first.bin", first);
    WriteFile(dir / "second.bin", RandomBytes(3000, 24));
    ASSERT_EQ(Post(dir.path(), "-b", 0, "first.bin", "mail").size(), 1u);
    ASSERT_EQ(Post(dir.path(), "-b", 0, "second.bin", "mail").size(), 2u);
    TUUDecode x;
    const Outcome o = Extract(x, dir / "mail.001", dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_TRUE(ReadFile(dir / "out" / "first.bin") == first);
    EXPECT_EQ(x.VolumeName, (dir / "mail.001").string());
  }
  test::TempDir dir;
  const std::string data = RandomBytes(20000, 25);
  WriteFile(dir / "data.bin", data);
  ASSERT_EQ(Post(dir.path(), "-b", 0, "data.bin", "whole").size(), 1u);
  ASSERT_EQ(Sh(dir.path(), "split -l 150 -a 3 --numeric-suffixes=1 whole.001 piece."), 0);
  ASSERT_TRUE(fs::exists(dir / "piece.003"));
  TUUDecode x;
  const Outcome o = Extract(x, dir / "piece.001", dir / "out");
  ASSERT_EQ(o.ends.size(), 1u);
  EXPECT_TRUE(o.ends[0].second);
  EXPECT_TRUE(ReadFile(dir / "out" / "data.bin") == data);
}

// What detection finds and the catalogue lists, the extractor decodes: a begin line in capitals,
// one after 150 lines of text (uudecode and uudeview find it), one beyond a hundred lines but in
// the first 32 KB. A listed file that gives no output fails.
TEST(TextStart, TheExtractorDecodesWhatTheCatalogueLists) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uudecode");
  test::TempDir dir;
  const std::string data = RandomBytes(5000, 26);
  WriteFile(dir / "s.bin", data);
  ASSERT_EQ(Sh(dir.path(), "uuencode s.bin s.bin > plain.uue"), 0);
  const std::string uu = ReadFile(dir / "plain.uue");
  std::string lines150, lines1000;
  for (int i = 1; i <= 1000; ++i)
    (i <= 150 ? lines150 : lines1000) += "a line of text, number " + std::to_string(i) + "\n";
  lines1000 = lines150 + lines1000;
  ASSERT_LT(lines1000.size(), 32000u);
  struct Case {
    const char* label;
    std::string text;
    bool uudecode;  // uudecode decodes it too
  } cases[] = {{"BEGIN", "BEGIN" + uu.substr(5), false},
               {"after 150 lines", lines150 + uu, true},
               {"after 1,000 lines", lines1000 + uu, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "in.uue", c.text);
    if (c.uudecode) {
      EXPECT_EQ(Sh(dir.path(), "uudecode -o check in.uue"), 0);
      EXPECT_TRUE(ReadFile(dir / "check") == data);
    }
    const Listed listed = List(dir / "in.uue");
    EXPECT_EQ(listed.kind, atUUE);
    EXPECT_EQ(listed.names, std::vector<std::string>{"s.bin"});
    TUUDecode x;
    const Outcome o = Extract(x, dir / "in.uue", dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(o.count, 1);
    EXPECT_TRUE(ReadFile(dir / "out" / "s.bin") == data);
    fs::remove_all(dir / "out");
  }
  // A begin line that names no file but blanks, which the catalogue lists as such.
  WriteFile(dir / "blank.uue", "begin 644  \n" + uu.substr(uu.find('\n') + 1));
  ASSERT_EQ(List(dir / "blank.uue").names.size(), 1u);
  TUUDecode x;
  const Outcome o = Extract(x, dir / "blank.uue", dir / "blank");
  ASSERT_EQ(o.ends.size(), 1u);
  EXPECT_FALSE(o.ends[0].second);
  EXPECT_TRUE(o.Reported(msg::BadFileHeader));
  EXPECT_EQ(o.count, 0);
}

// A part that lost its end (cut inside a line or at a line's end, every encoder ending its lines)
// or all its data (cut in its headers) fails the file, though the next part goes on: uudeview
// decodes around the gap without a word.
TEST(TextParts, APartCutShortIsAFailure) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  for (const char* method : {"-b", "-u", "-x"}) {
    SCOPED_TRACE(method);
    test::TempDir dir;
    WriteFile(dir / "data.bin", RandomBytes(25000, 27));
    const std::vector<fs::path> parts = Post(dir.path(), method, 200, "data.bin", "post");
    ASSERT_EQ(parts.size(), 3u);
    const std::string second = ReadFile(parts[1]);
    // The 100th data line of the second part, whose data follow its headers' blank line.
    std::size_t line = second.find("\n\n") + 2;
    for (int i = 0; i < 100; ++i) line = second.find('\n', line) + 1;
    const std::size_t line_end = second.find('\n', line);
    struct Case {
      const char* label;
      std::size_t keep;
    } cases[] = {{"inside a line, after whole groups", line + 1 + 4 * 8},
                 {"before a line end", line_end},
                 {"in the headers", second.find("\n\n") - 5}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      WriteFile(parts[1], second.substr(0, c.keep));
      TUUDecode x;
      const Outcome o = Extract(x, parts[0], dir / "out");
      ASSERT_EQ(o.ends.size(), 1u);
      EXPECT_FALSE(o.ends[0].second);
      EXPECT_NE(std::find(o.volumes.begin(), o.volumes.end(), parts[1].string()), o.volumes.end());
      fs::remove_all(dir / "out");
    }
  }
}

// The first data line of any part, damaged (a character no table holds, its count character, cut
// to half its width, or one of the first two and cut besides), fails the file as it does in the
// first part: in a later part it is not passed over with the part's headers; nor is a part's last
// data line, cut (and damaged in a character besides, its count character or another), passed
// over as text after the data. The parts: split by uuenview into files (headed by its "_=_" lines),
// posted as news (mail headers), and a posted message cut by line count (its later pieces start
// with data).
TEST(TextParts, ADamagedFirstDataLineOfAnyPartIsAFailure) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  KAVELIN_REQUIRE_TOOL("split");
  struct Case {
    const char* label;
    const char* method;
    enum { kFiles, kPosted, kPieces } form;
  } cases[] = {{"uu files", "-u", Case::kFiles},        {"xx files", "-x", Case::kFiles},
               {"uu posted", "-u", Case::kPosted},      {"xx posted", "-x", Case::kPosted},
               {"Base64 posted", "-b", Case::kPosted},  {"Base64 cut in pieces", "-b", Case::kPieces}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string data = RandomBytes(30000, 29);
    WriteFile(dir / "data.bin", data);
    std::vector<fs::path> parts;
    if (c.form == Case::kFiles) {
      EXPECT_EQ(Sh(dir.path(), std::string("uuenview ") + c.method + " -200 -o data.bin"), 0);
      for (int n = 1; fs::exists(dir / ("data.00" + std::to_string(n))); ++n)
        parts.push_back(dir / ("data.00" + std::to_string(n)));
    } else if (c.form == Case::kPosted) {
      parts = Post(dir.path(), c.method, 200, "data.bin", "post");
    } else {
      EXPECT_EQ(Post(dir.path(), c.method, 0, "data.bin", "whole").size(), 1u);
      EXPECT_EQ(Sh(dir.path(), "split -l 150 -a 3 --numeric-suffixes=1 whole.001 piece."), 0);
      for (int n = 1; fs::exists(dir / ("piece.00" + std::to_string(n))); ++n)
        parts.push_back(dir / ("piece.00" + std::to_string(n)));
    }
    EXPECT_GE(parts.size(), 3u);
    if (parts.size() < 3) continue;
    // (uudeview reads a message, not the pieces cut from it)
    const auto oracle = Uudeview(dir / "check", c.form == Case::kPieces ? std::vector<fs::path>{dir / "whole.001"} : parts);
    EXPECT_TRUE(oracle.count("data.bin") && oracle.at("data.bin") == data);
    enum Damage {
      kStrangeCharacter,
      kCountCharacter,
      kFirstLineCut,
      kLastLineCut,
      kStrangeCharacterAndCut,
      kCountCharacterAndCut,
      kLastLineStrangeCharacterAndCut,
      kLastLineCountCharacterAndCut
    };
    for (std::size_t damaged : {std::size_t{0}, std::size_t{1}}) {
      for (const Damage damage : {kStrangeCharacter, kCountCharacter, kFirstLineCut, kLastLineCut, kStrangeCharacterAndCut,
                                  kCountCharacterAndCut, kLastLineStrangeCharacterAndCut, kLastLineCountCharacterAndCut}) {
        SCOPED_TRACE(testing::Message() << "part " << damaged + 1 << ", damage " << damage);
        const std::string whole = ReadFile(parts[damaged]);
        // The data lines: those of the width most of the part's lines have.
        std::map<std::size_t, int> widths;
        std::vector<std::size_t> starts;
        for (std::size_t at = 0, end; (end = whole.find('\n', at)) != std::string::npos; at = end + 1) {
          ++widths[end - at];
          starts.push_back(at);
        }
        const std::size_t width =
            std::max_element(widths.begin(), widths.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        std::vector<std::size_t> data_lines;
        for (const std::size_t at : starts)
          if (whole.find('\n', at) - at == width) data_lines.push_back(at);
        const bool last = damage == kLastLineCut || damage == kLastLineStrangeCharacterAndCut ||
                          damage == kLastLineCountCharacterAndCut;
        std::string text = whole;
        const std::size_t line = last ? data_lines.back() : data_lines.front();
        if (damage == kStrangeCharacter || damage == kStrangeCharacterAndCut || damage == kLastLineStrangeCharacterAndCut)
          text[line + 5] = '~';
        if (damage == kCountCharacter || damage == kCountCharacterAndCut || damage == kLastLineCountCharacterAndCut)
          text[line] = '!';
        if (damage != kStrangeCharacter && damage != kCountCharacter) text.erase(line + width / 2, width - width / 2);
        WriteFile(parts[damaged], text);
        TUUDecode x;
        const Outcome o = Extract(x, parts[0], dir / "out");
        WriteFile(parts[damaged], whole);
        fs::remove_all(dir / "out");
        EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{"data.bin", false}}));
        EXPECT_EQ(o.codes.size(), 1u);
        if (o.codes.empty()) continue;
        // (the first line of a file tells its table: one damaged there leaves it unknown)
        const bool table_unknown = damaged == 0 && (damage == kCountCharacter || damage == kCountCharacterAndCut) &&
                                   c.method != std::string("-b");
        // A piece's last line, cut, may end its data inside a group of four ("EOL not found").
        if (last && c.form == Case::kPieces) {
          EXPECT_TRUE(o.codes[0] == msg::BadBlock || o.codes[0] == msg::EolNotFound) << o.codes[0];
        } else {
          EXPECT_EQ(o.codes[0], table_unknown ? msg::UnsupportedCompressionMethod : msg::BadBlock) << o.codes[0];
        }
        // A part's last line, cut, may show as such only where the data go on.
        if (last) {
          EXPECT_TRUE(o.volumes[0] == parts[damaged].string() || o.volumes[0] == parts[damaged + 1].string()) << o.volumes[0];
        } else {
          EXPECT_EQ(o.volumes[0], parts[damaged].string());
        }
      }
    }
  }
}

// A set in parts beside another whose part names collide with its own: the part of the other
// file (named by its begin line, uuenview's "_=_ Part" heading, or its message's id or number or
// attachment name; a part that opens a file with its begin line, of this name too; a part of a
// set of another count of parts), or a part of the set out of its place, is never read as this
// file's next part: the file fails as missing that part, and nothing else is written. uudeview
// fails the file as well.
TEST(TextParts, ALaterPartOfAnotherFileIsNeverSplicedIn) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("uudeview");
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("split");
  KAVELIN_REQUIRE_TOOL("python3");
  // kSplit: the encoder's whole output cut by split into pieces of 200 lines (no headings);
  // kMailSplit: so a multipart mail with the file attached (after a text part: "text"), written by
  // Python's mail package.
  enum Form { kFiles, kPosted, kWhole, kSplit, kMailSplit };
  struct Case {
    const char* label;
    const char* method;  // uuenview's option; kSplit: the encoder's command before the file
    Form form;           // how the set is made (the other file: kWhole, one message)
    const char* file;    // the other file's name; empty: the set's own part
    int part;            // the part (1 based) put in place of the set's part `place`
    int place = 2;
    bool kept_id = false;  // the part taken given the set's own Message/Partial id
  } cases[] = {
      {"uu files, another file's first part", "-u", kFiles, "other.bin", 1},
      {"uu files, another file's second part", "-u", kFiles, "other.bin", 2},
      {"uu files, the first part of another set of the same name", "-u", kFiles, "data.bin", 1},
      {"uu files, the second part of a set of the same name and another count", "-u", kFiles, "data.bin", 2},
      {"uu files, the set's third part in the second's place", "-u", kFiles, "", 3},
      {"xx files, another file's first part", "-x", kFiles, "other.bin", 1},
      {"xx files, another file's second part", "-x", kFiles, "other.bin", 2},
      {"xx files, the second part of a set of the same name and another count", "-x", kFiles, "data.bin", 2},
      {"uu posted, another file's first part", "-u", kPosted, "other.bin", 1},
      {"uu posted, another file's second part", "-u", kPosted, "other.bin", 2},
      {"Base64 posted, another file's first part", "-b", kPosted, "other.bin", 1},
      {"Base64 posted, another file's second part", "-b", kPosted, "other.bin", 2},
      {"Base64 posted, the first part of another set of the same name", "-b", kPosted, "data.bin", 1},
      {"Base64 posted, the set's third part in the second's place", "-b", kPosted, "", 3},
      {"Base64 posted, a whole message of another file", "-b", kWhole, "other.bin", 1},
      {"Base64 posted, a part of the set's id and another count", "-b", kPosted, "data.bin", 2, 2, true},
      {"uuencode split, the first piece of another file of the same name", "uuencode", kSplit, "data.bin", 1, 3},
      {"uuencode -m split, the first piece of another file of the same name", "uuencode -m", kSplit, "data.bin", 1,
       3},
      {"uuenview -x split, the first piece of another file of the same name", "uuenview -x", kSplit, "data.bin", 1,
       3},
      {"a mail split, the first piece of another mail of the same attachment", "", kMailSplit, "data.bin", 1, 3},
      {"a mail split, the first piece of another mail with a text part", "text", kMailSplit, "data.bin", 1, 3},
  };
  // The parts of `file` in `folder`, split in parts of 200 lines (kWhole: one message).
  const auto encode = [](const fs::path& folder, const std::string& method, Form form, const std::string& file) {
    std::vector<fs::path> parts;
    if (form == kPosted || form == kWhole) return Post(folder, method, form == kWhole ? 0 : 200, file, "post");
    const std::string stem = fs::path(file).stem().string();
    if (form == kFiles) {
      EXPECT_EQ(Sh(folder, "uuenview " + method + " -200 -o " + file), 0);
    } else if (form == kMailSplit) {
      EXPECT_EQ(Sh(folder, "python3 -c \"from email.mime.application import MIMEApplication as M\n"
                           "from email.mime.multipart import MIMEMultipart\n"
                           "from email.mime.text import MIMEText\n"
                           "m = MIMEMultipart()\n"
                           "if '" + method + "': m.attach(MIMEText('Hello\\n'))\n"
                           "a = M(open('" + file + "', 'rb').read())\n"
                           "a.add_header('Content-Disposition', 'attachment', filename='" + file + "')\n"
                           "m.attach(a)\n"
                           "open('mail.eml', 'wb').write(m.as_bytes())\" && "
                           "split -l 200 -a 3 --numeric-suffixes=1 mail.eml " + stem + "."),
                0);
    } else {
      const std::string name = method == std::string("uuenview -x") ? "" : " " + file;
      EXPECT_EQ(Sh(folder, method + " " + file + name + " | split -l 200 -a 3 --numeric-suffixes=1 - " + stem + "."), 0);
    }
    for (int n = 1; fs::exists(folder / (stem + ".00" + std::to_string(n))); ++n)
      parts.push_back(folder / (stem + ".00" + std::to_string(n)));
    return parts;
  };
  // The id of a Message/Partial header in `part`: the text in quotes after "id=".
  const auto id_of = [](const std::string& part) {
    const std::size_t at = part.find("id=\"");
    return at == std::string::npos ? std::string() : part.substr(at + 4, part.find('"', at + 4) - at - 4);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string data = RandomBytes(30000, 31);
    WriteFile(dir / "data.bin", data);
    std::vector<fs::path> parts = encode(dir.path(), c.method, c.form == kWhole ? kPosted : c.form, "data.bin");
    EXPECT_GE(parts.size(), 3u);
    if (parts.size() < 3) continue;
    std::string taken;
    if (*c.file == '\0') {
      taken = ReadFile(parts[static_cast<std::size_t>(c.part - 1)]);
    } else {
      // Fewer bytes: fewer parts.
      fs::create_directories(dir / "other");
      WriteFile(dir / "other" / c.file, RandomBytes(20000, 32));
      const std::vector<fs::path> others = encode(dir / "other", c.method, c.form, c.file);
      EXPECT_GE(others.size(), static_cast<std::size_t>(c.part));
      EXPECT_LT(others.size(), parts.size());
      if (others.size() < static_cast<std::size_t>(c.part)) continue;
      taken = ReadFile(others[static_cast<std::size_t>(c.part - 1)]);
    }
    if (c.kept_id) {
      const std::string own = id_of(ReadFile(parts[0])), theirs = id_of(taken);
      EXPECT_FALSE(own.empty() || theirs.empty());
      if (!theirs.empty()) taken.replace(taken.find(theirs), theirs.size(), own);
    }
    const fs::path& replaced = parts[static_cast<std::size_t>(c.place - 1)];
    WriteFile(replaced, taken);
    const std::map<std::string, std::string> oracle = Uudeview(dir / "check", parts);
    EXPECT_TRUE(oracle.count("data.bin") == 0 || oracle.at("data.bin") != data);
    TUUDecode x;
    const Outcome o = Extract(x, parts[0], dir / "out");
    EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{"data.bin", false}}));
    EXPECT_TRUE(o.Reported(msg::EolNotFound));
    const auto eol = std::find(o.codes.begin(), o.codes.end(), msg::EolNotFound);
    if (eol != o.codes.end()) EXPECT_EQ(o.volumes[static_cast<std::size_t>(eol - o.codes.begin())], replaced.string());
    if (fs::exists(dir / "out")) {
      for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_EQ(e.path().filename(), "data.bin");
    }
  }
}

// Two files split by uuenview into parts of 200 lines, the second begun in the first's last
// part: each part's heading is counted from the part where its own file began, and both files
// decode whole.
TEST(TextParts, AFileBegunInALaterPartIsFollowedByItsOwnParts) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  test::TempDir dir;
  const std::string a = RandomBytes(12000, 33), b = RandomBytes(12000, 34);
  WriteFile(dir / "a.bin", a);
  WriteFile(dir / "b.bin", b);
  ASSERT_EQ(Sh(dir.path(), "uuenview -u -200 -o a.bin && uuenview -u -200 -o b.bin && "
                           "cp a.001 x.001 && cat a.002 b.001 > x.002 && cp b.002 x.003"),
            0);
  ASSERT_FALSE(fs::exists(dir / "a.003"));
  TUUDecode x;
  const Outcome o = Extract(x, dir / "x.001", dir / "out");
  EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{"a.bin", true}, {"b.bin", true}}));
  EXPECT_TRUE(o.codes.empty());
  EXPECT_TRUE(ReadFile(dir / "out" / "a.bin") == a);
  EXPECT_TRUE(ReadFile(dir / "out" / "b.bin") == b);
}

TEST(TextParts, OnNextVolumeAndTheNamingOptionsFindTheParts) {
  KAVELIN_REQUIRE_TOOL("uuenview");
  test::TempDir dir;
  const std::string data = RandomBytes(25000, 4);
  WriteFile(dir / "data", data);
  ASSERT_EQ(Sh(dir.path(), "uuenview -u -200 data -o"), 0);
  {
    // A part moved away is named by the handler; one found beside the archive is offered with
    // Exists set.
    fs::create_directories(dir / "moved");
    fs::rename(dir / "data.003", dir / "moved" / "data.003");
    TUUDecode x;
    std::vector<std::pair<std::string, bool>> asked;
    x.OnNextVolume = [&](TRegisterQuarn&, std::string& name, std::int32_t, bool exists, bool& cancel) {
      asked.emplace_back(name, exists);
      if (!exists) name = (dir / "moved" / "data.003").string();
      cancel = false;
    };
    const Outcome o = Extract(x, dir / "data.001", dir / "out");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(ReadFile(dir / "out" / "data"), data);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{(dir / "data.002").string(), true},
                                                                 {(dir / "data.003").string(), false}}));
    fs::rename(dir / "moved" / "data.003", dir / "data.003");
  }
  {
    // Parts numbered in the file name (part1.uue, part2.uue, ...) from a start number.
    for (int n = 1; n <= 3; ++n)
      fs::copy_file(dir / ("data.00" + std::to_string(n)), dir / ("part" + std::to_string(n + 4) + ".uue"));
    TUUDecode x;
    x.NextVolumeName = nvChangeFilename;
    x.VolumeLongFilenames = true;
    x.SetVolumeStartNum(5);
    const Outcome o = Extract(x, dir / "part5.uue", dir / "out2");
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(ReadFile(dir / "out2" / "data"), data);
    x.SetVolumeStartNum(200);
    EXPECT_EQ(x.VolumeStartNum(), 10);
  }
}

// uuencode (sharutils) of a piece of `data`, under `name`.
std::string UuencodePiece(const fs::path& dir, const std::string& piece, const std::string& name) {
  WriteFile(dir / "piece", piece);
  EXPECT_EQ(Sh(dir, "uuencode piece " + name + " > piece.uue"), 0);
  return ReadFile(dir / "piece.uue");
}

// Drops the "end" line (and the line before it, the zero-count line) of an encoded piece.
std::string WithoutEnd(std::string s) {
  const std::size_t end = s.rfind("`\nend\n");
  EXPECT_NE(end, std::string::npos);
  return s.substr(0, end);
}

TEST(TextParts, ModeNineNineNineGivesAnOutputPerPart) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uudecode");
  test::TempDir dir;
  const std::string pieces[3] = {RandomBytes(4500, 5), RandomBytes(4500, 6), RandomBytes(1234, 7)};
  const char* names[3] = {"one.bin", "two.bin", "three.bin"};
  // Each part is uuencode's output for its piece; the first begins "begin 999", the first two
  // lose their end lines (a part ends where its file does).
  std::string part1 = WithoutEnd(UuencodePiece(dir.path(), pieces[0], names[0]));
  part1.replace(6, 3, "999");
  WriteFile(dir / "set.001", "header text\n" + part1);
  WriteFile(dir / "set.002", "_=_ part 2\n" + WithoutEnd(UuencodePiece(dir.path(), pieces[1], names[1])));
  WriteFile(dir / "set.003", UuencodePiece(dir.path(), pieces[2], names[2]));
  // uudecode reads each piece's own encoding the same.
  ASSERT_EQ(Sh(dir.path(), "uudecode -o check piece.uue"), 0);
  ASSERT_EQ(ReadFile(dir / "check"), pieces[2]);
  TUUDecode x;
  const Outcome o = Extract(x, dir / "set.001", dir / "out");
  ASSERT_EQ(o.ends.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.ends[i].first, names[i]);
    EXPECT_TRUE(o.ends[i].second) << names[i];
    EXPECT_EQ(ReadFile(dir / "out" / names[i]), pieces[i]) << names[i];
  }
  EXPECT_EQ(o.count, 3);
  EXPECT_FALSE(o.Reported(msg::LineBeforeBegin));
  // A later part whose data come before any "begin" line: reported, and decoded into the output
  // it continues.
  WriteFile(dir / "set.002", "_=_ part 2\n" + WithoutEnd(UuencodePiece(dir.path(), pieces[1], names[1])).substr(
                                                    ("begin 644 " + std::string(names[1]) + "\n").size()));
  TUUDecode y;
  const Outcome p = Extract(y, dir / "set.001", dir / "out2");
  EXPECT_TRUE(p.Reported(msg::LineBeforeBegin));
  ASSERT_EQ(p.ends.size(), 2u);
  EXPECT_EQ(ReadFile(dir / "out2" / names[0]), pieces[0] + pieces[1]);
  EXPECT_EQ(ReadFile(dir / "out2" / names[2]), pieces[2]);
}

TEST(TextAlphabets, CharmapAndTableLinesGiveTheAlphabet) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  test::TempDir dir;
  const std::string data = RandomBytes(3000, 8);
  const std::string uu = UuencodePiece(dir.path(), data, "c.bin");
  // The same data in an alphabet of its own: uuencode's characters moved one place along.
  const std::string alphabet = std::string(kUUAlphabet + 1) + kUUAlphabet[0];
  std::string moved;
  const std::size_t body = uu.find('\n') + 1, tail = uu.rfind("end\n");
  for (std::size_t i = body; i < tail; ++i) {
    const char* at = std::strchr(kUUAlphabet, uu[i]);
    moved += uu[i] == '\n' || !at ? uu[i] : alphabet[static_cast<std::size_t>(at - kUUAlphabet)];
  }
  const std::string data_lines = uu.substr(0, body) + moved + "end\n";
  struct Case {
    const char* label;
    std::string header;
  } cases[] = {{"charmap", "charmap " + alphabet + "\n"},
               {"table", "table\n" + alphabet.substr(0, 32) + "\n" + alphabet.substr(32) + "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "c.uue", c.header + data_lines);
    TUUDecode x;
    const Outcome o = Extract(x, dir / "c.uue", dir / c.label);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(ReadFile(dir / c.label / "c.bin"), data);
  }
}

TEST(TextLines, ALineLongerThanItsCountIsReportedAndDecodedByItsCount) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  test::TempDir dir;
  const std::string data = RandomBytes(200, 9);
  std::string uu = UuencodePiece(dir.path(), data, "l.bin");
  const std::size_t second = uu.find('\n', uu.find('\n') + 1);  // the end of the first data line
  struct Case {
    const char* extra;
    bool reported;
  } cases[] = {{"", false}, {"A", false}, {"AB", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string text = uu;
    text.insert(second, c.extra);
    WriteFile(dir / "l.uue", text);
    TUUDecode x;
    const Outcome o = Extract(x, dir / "l.uue", dir / "out");
    EXPECT_EQ(o.Reported(msg::UnexpectedEndOfLine), c.reported);
    ASSERT_EQ(o.ends.size(), 1u);
    EXPECT_TRUE(o.ends[0].second);
    EXPECT_EQ(ReadFile(dir / "out" / "l.bin"), data);
  }
}

TEST(TextStreams, DecodeStreamToStreamAndDecodeBase64MatchTheTools) {
  KAVELIN_REQUIRE_TOOL("uuencode");
  KAVELIN_REQUIRE_TOOL("uuenview");
  KAVELIN_REQUIRE_TOOL("base64");
  test::TempDir dir;
  const std::string data = RandomBytes(10000, 10);
  WriteFile(dir / "data", data);
  ASSERT_EQ(Sh(dir.path(), "uuencode data data > data.uue && uuenview -x data > data.xxe && base64 data > data.b64 && "
                           "head -c 6000 data.uue > cut.uue"),
            0);
  struct Case {
    const char* file;
    TDecodeMethod method;
    bool whole;
  } cases[] = {{"data.uue", uudecode, true},  {"data.xxe", xxdecode, true}, {"data.b64", B64Decode, true},
               {"cut.uue", uudecode, false}, {"data.b64", uudecode, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream32 in((dir / c.file).string(), fmOpenRead);
    TMemoryStream32 out;
    TUUDecode x;
    EXPECT_EQ(x.DecodeStreamToStream(in, out, c.method), c.whole);
    EXPECT_EQ(out.GetPosition(), 0);
    if (c.whole) {
      EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), out.Size()), data);
    }
  }
  // The characters of base64's output, line ends and all.
  const std::string text = ReadFile(dir / "data.b64");
  TMemoryStream32 out;
  std::int32_t count = static_cast<std::int32_t>(text.size());
  ASSERT_TRUE(DecodeBase64(text.data(), count, out));
  EXPECT_EQ(count, 10000);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), out.Size()), data);
}

}  // namespace
}  // namespace kavelin::archive

#include "app/web_save.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <string_view>
#include <utility>

#include "app/dispatch.h"

namespace kavelin {

QByteArray MimeHeaderValue(const QByteArray& headers, const char* field, const char* parameter) {
  const QByteArray name = QByteArray("\n") + field + ':';
  const qsizetype at = headers.toLower().indexOf(name.toLower());
  if (at < 0) return {};
  const qsizetype from = at + name.size();
  const qsizetype end = headers.indexOf('\n', from);
  QByteArray value = headers.mid(from, end < 0 ? -1 : end - from).trimmed();
  if (!parameter) return value;
  const qsizetype p = value.toLower().indexOf(QByteArray(parameter).toLower() + '=');
  if (p < 0) return {};
  value = value.mid(p + qstrlen(parameter) + 1).trimmed();
  if (value.startsWith('"')) return value.mid(1, value.indexOf('"', 1) - 1);
  const qsizetype stop = value.indexOf(';');
  return stop < 0 ? value : value.left(stop).trimmed();
}

namespace {

struct Part {
  QByteArray type;      // lower case, without parameters
  QByteArray id;        // Content-ID, without its angle brackets
  QByteArray location;  // Content-Location
  QByteArray bytes;
};

// A block of header lines as MimeHeaderValue reads it: after a line feed, each field on a line of
// its own (folded lines joined), line ends LF.
QByteArray HeaderBlock(QByteArrayView raw) {
  QByteArray block("\n");
  block.reserve(raw.size() + 1);
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') continue;
    if (c == '\n' && i + 1 < raw.size() && (raw[i + 1] == ' ' || raw[i + 1] == '\t')) {
      block += ' ';
      continue;
    }
    block += c;
  }
  return block + '\n';
}

// Where the headers that start at `from` end (their empty line), and where the body after them
// starts; -1 when they do not end.
std::pair<qsizetype, qsizetype> HeadersEnd(const QByteArray& text, qsizetype from) {
  for (qsizetype at = from; at < text.size(); ) {
    const qsizetype line_end = text.indexOf('\n', at);
    if (line_end < 0) return {-1, -1};
    const qsizetype length = line_end - at - (line_end > at && text[line_end - 1] == '\r' ? 1 : 0);
    if (length == 0) return {at, line_end + 1};
    at = line_end + 1;
  }
  return {-1, -1};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QByteArray FromQuotedPrintable(QByteArrayView in) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
    } else if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;  // a soft line break
    } else if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 && HexDigit(in[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2]));
      i += 2;
    } else {
      out += '=';
    }
  }
  return out;
}

// The parts of a multipart archive, in order; none when it is not one.
std::vector<Part> PartsOf(const QByteArray& archive) {
  std::vector<Part> parts;
  const auto [head_end, body] = HeadersEnd(archive, 0);
  if (head_end < 0) return parts;
  const QByteArray boundary = MimeHeaderValue(HeaderBlock(QByteArrayView(archive).first(head_end)), "content-type", "boundary");
  if (boundary.isEmpty()) return parts;
  const QByteArray delimiter = "--" + boundary;
  // A delimiter is a line of its own (blanks or "--" after it); the line end before it is its own.
  const auto next_delimiter = [&](qsizetype from) {
    for (qsizetype at = archive.indexOf(delimiter, from); at >= 0; at = archive.indexOf(delimiter, at + 1)) {
      if (at > 0 && archive[at - 1] != '\n') continue;
      const qsizetype line_end = archive.indexOf('\n', at);
      QByteArray rest = archive.mid(at + delimiter.size(), line_end < 0 ? -1 : line_end - at - delimiter.size()).trimmed();
      if (rest.isEmpty() || rest == "--") return at;
    }
    return qsizetype{-1};
  };
  for (qsizetype at = next_delimiter(body); at >= 0;) {
    const qsizetype after = at + delimiter.size();
    if (archive.mid(after, 2) == "--") break;  // the closing delimiter
    const qsizetype line_end = archive.indexOf('\n', after);
    if (line_end < 0) break;
    const auto [headers_end, content] = HeadersEnd(archive, line_end + 1);
    if (headers_end < 0) break;
    const qsizetype next = next_delimiter(content);
    qsizetype end = next < 0 ? archive.size() : next;
    if (next >= 0 && end > content && archive[end - 1] == '\n') --end;
    if (next >= 0 && end > content && archive[end - 1] == '\r') --end;
    const QByteArray headers = HeaderBlock(QByteArrayView(archive).sliced(line_end + 1, headers_end - line_end - 1));
    Part part;
    part.type = MimeHeaderValue(headers, "content-type").toLower();
    if (const qsizetype semicolon = part.type.indexOf(';'); semicolon >= 0) part.type = part.type.left(semicolon).trimmed();
    part.id = MimeHeaderValue(headers, "content-id");
    if (part.id.startsWith('<') && part.id.endsWith('>')) part.id = part.id.mid(1, part.id.size() - 2);
    part.location = MimeHeaderValue(headers, "content-location");
    const QByteArray encoding = MimeHeaderValue(headers, "content-transfer-encoding").toLower();
    const QByteArrayView data = QByteArrayView(archive).sliced(content, std::max<qsizetype>(end - content, 0));
    part.bytes = encoding == "base64"             ? QByteArray::fromBase64(data.toByteArray())
                 : encoding == "quoted-printable" ? FromQuotedPrintable(data)
                                                  : data.toByteArray();
    parts.push_back(std::move(part));
    at = next;
  }
  return parts;
}

struct UsedNames {
  QSet<QString> names;        // case-folded
  QHash<QString, int> tried;  // by name as first made (case-folded): the last number tried
};

// A name for the file of a part in the folder of the page's files: the last piece of its location
// (a frame's with ".html" when it has none of a page), else one after its kind; unique in the
// folder, whatever the case of its letters ("pic.png", "pic(1).png").
QString FileNameOf(const Part& part, UsedNames& used) {
  // (A location of no path, as the content IDs the engine gives its style blocks, names nothing.)
  const QUrl location(QString::fromUtf8(part.location));
  QString name = location.scheme() == QLatin1String("cid")
                     ? QString()
                     : QUrl::fromPercentEncoding(location.fileName(QUrl::FullyEncoded).toLatin1());
  for (QChar& c : name) {
    if (c.category() == QChar::Other_Control || c == u'/' || c == u'\\') c = u'_';  // ("%2F" is a slash)
  }
  const bool html = part.type == "text/html";
  if (name.isEmpty() || name.startsWith(u'.')) {
    const QByteArray subtype = part.type.mid(part.type.indexOf('/') + 1).split('+').front();  // ("svg+xml")
    name = html                      ? QStringLiteral("frame.html")
           : part.type == "text/css" ? QStringLiteral("style.css")
           : part.type.startsWith("image/") && !subtype.isEmpty() && subtype.size() <= 8
               ? QStringLiteral("image.") + QString::fromLatin1(subtype)
               : QStringLiteral("file");
  }
  // A page and a style sheet are read by their extension from a file.
  const QString own = LowerExtension(name);
  if (html && own != QLatin1String(".html") && own != QLatin1String(".htm")) name += QStringLiteral(".html");
  if (part.type == "text/css" && own != QLatin1String(".css")) name += QStringLiteral(".css");
  // (Cut to what every file system holds, 255 bytes of UTF-8 with the number added.)
  const qsizetype dot = name.lastIndexOf(u'.');
  QString stem = dot > 0 ? name.left(dot) : name;
  QString ext = dot > 0 ? name.mid(dot) : QString();
  if (ext.size() > 10) ext.clear();
  if (stem.size() > 50) stem.truncate(stem[49].isHighSurrogate() ? 49 : 50);
  name = stem + ext;
  int& n = used.tried[name.toCaseFolded()];
  while (used.names.contains(name.toCaseFolded())) name = QStringLiteral("%1(%2)%3").arg(stem).arg(++n).arg(ext);
  used.names.insert(name.toCaseFolded());
  return name;
}

// True for a character that may stand beside a link in the text of a page or a style sheet (a
// quote, a blank, a bracket...), not for one that would make it another link.
bool Delimits(char c) {
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return !alphanumeric && std::string_view("-._~:/?[]@!$&*+;=%").find(c) == std::string_view::npos;
}

using Links = QHash<QByteArray, QByteArray>;  // a link as the archive writes it, and what replaces it

// Replaces each link of `links` that stands on its own in `text` (a fragment after it stays), in
// one pass: a page may name thousands of files.
QByteArray WithLinksReplaced(const QByteArray& text, const Links& links) {
  QByteArray out;
  out.reserve(text.size());
  qsizetype copied = 0;
  for (qsizetype at = 0; at < text.size();) {
    if (Delimits(text[at]) || text[at] == '#') {
      ++at;
      continue;
    }
    qsizetype end = at;
    while (end < text.size() && !Delimits(text[end]) && text[end] != '#') ++end;
    if (const auto local = links.constFind(QByteArray::fromRawData(text.constData() + at, end - at)); local != links.cend()) {
      out.append(text.constData() + copied, at - copied).append(*local);
      copied = end;
    }
    at = end;
  }
  return copied == 0 ? text : out.append(text.constData() + copied, text.size() - copied);
}

QByteArray LinkTo(const QString& name) { return QUrl::toPercentEncoding(name); }

}  // namespace

std::optional<PageWithFiles> PageWithFilesOf(const QByteArray& archive, const QString& page_name) {
  std::vector<Part> parts = PartsOf(archive);
  const auto main = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.type == "text/html"; });
  if (main == parts.end()) return std::nullopt;
  std::rotate(parts.begin(), main, main + 1);
  PageWithFiles whole;
  const QString base = QFileInfo(page_name).completeBaseName();
  whole.folder = (base.isEmpty() ? page_name : base) + QStringLiteral("_files");
  // Each part's links (its location and content ID) and its name from the page and from the
  // folder beside it.
  UsedNames used;
  Links from_page, from_folder;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    QByteArray in_page, in_folder;
    if (i == 0) {
      in_page = LinkTo(page_name);
      in_folder = "../" + in_page;
    } else {
      const QString name = FileNameOf(part, used);
      whole.files.push_back({name, {}});
      in_page = LinkTo(whole.folder) + '/' + LinkTo(name);
      in_folder = LinkTo(name);
    }
    for (const QByteArray& link : {part.location, part.id.isEmpty() ? QByteArray() : "cid:" + part.id}) {
      if (link.isEmpty() || from_page.contains(link)) continue;
      // (In HTML an ampersand in an attribute is written as a character reference.)
      for (const QByteArray& written : {link, QByteArray(link).replace("&", "&amp;")}) {
        from_page.insert(written, in_page);
        from_folder.insert(written, in_folder);
      }
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part& part = parts[i];
    if (part.type == "text/html" || part.type == "text/css" || part.type == "image/svg+xml") {
      part.bytes = WithLinksReplaced(part.bytes, i == 0 ? from_page : from_folder);
    }
    (i == 0 ? whole.page : whole.files[i - 1].bytes) = std::move(part.bytes);
  }
  return whole;
}

}  // namespace kavelin

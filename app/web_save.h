// A web page saved whole, as desktop browsers save one by default: the page, and the files it shows
// (pictures, style sheets, frames) in a folder beside it named after it, "NAME_files", where the
// saved page names them.
//
// The page and its files are taken from the MIME HTML archive the engine writes of the page,
// which holds what the page showed and nothing else: the engine's own format of this kind reads
// again every local file the page names, those the panel refused to load (from outside the
// page's folder) too, and would put them beside the copy.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kavelin {

// The value of a header field in a block of MIME headers (each field after a line feed, folded
// lines joined), or of one of its parameters ("boundary") without quotes, as it stands; empty when
// absent.
QByteArray MimeHeaderValue(const QByteArray& headers, const char* field, const char* parameter = nullptr);

struct PageFile {
  QString name;  // in the folder of the page's files
  QByteArray bytes;
};

struct PageWithFiles {
  QByteArray page;
  QString folder;               // the folder's name, beside the page; its files below
  std::vector<PageFile> files;  // none for a page that shows no file
};

// The page of the MIME HTML archive `archive` (its first HTML part) and the archive's other parts
// as files, for a page saved under the file name `page_name`: each part the page or one of its
// files names by its location or content ID, or by a link relative to where it was (a style
// sheet's url(), a style attribute's, an SVG picture's href), is named in the folder instead. A
// link of a tag to a local file that is no part of the archive (a picture the panel refused, a
// link to another page) is made relative to where its page was, as the page's own author wrote it.
// Nothing for an archive with no HTML part.
std::optional<PageWithFiles> PageWithFilesOf(const QByteArray& archive, const QString& page_name);

// Where an MHT file that the panel saves names the parts that were local files: the engine serves
// a part of an MHT document only by a location of the web, and refuses a document's local files
// ("Not allowed to load local resource"). A name under a reserved domain (.invalid), which no
// resolver knows, should a request for it ever be made.
inline constexpr char kArchivePartsPrefix[] = "http://kavelin.invalid/";

// The MIME HTML archive `archive` as an MHT file that shows whole when it is opened again: each
// part named by a local file's location (file:///PATH) is named kArchivePartsPrefix + PATH
// instead, and so are the links to it in the archive's pages and style sheets; the links of a
// style block (a part named by a content ID, whose relative links lead nowhere) are made whole
// against its page's. Every other byte stays: an archive with no local part comes back as it is.
QByteArray ArchiveShownWhole(const QByteArray& archive);

// The engine's archive of a page keeps of an <img> only its src: it drops its srcset and sizes,
// so that one shown from its srcset alone is saved with no picture. Before a save the panel marks
// each <img> of the page that has a srcset and shows a picture with this attribute, "TOKEN-N",
// TOKEN the save's own and N an index into what it found of them (ShownImage).
inline constexpr char kShownMarker[] = "data-kavelin-shown";

struct ShownImage {
  QString url;            // the picture it showed (its currentSrc), absolute
  QByteArray descriptor;  // that picture's descriptor in its srcset ("2x", "480w"); empty for none
  QByteArray sizes;       // its sizes attribute
};

// A picture's bytes and MIME type, read for a save; none when they cannot be had.
using ReadPicture = std::function<std::optional<std::pair<QByteArray, QByteArray>>(const QUrl&)>;

// The engine's archive `archive` of a page holding each picture the page showed: each <img> of its
// page marked `token`-N names the picture images[N] showed, by src (and by a srcset of that one
// candidate with its descriptor and sizes when it is not 1x), the mark gone; each of those
// pictures and of `pictures` that no part holds is read by `read` into a part of its own, named
// by its URL. `unsaved` gets those that could not be read. The archive as it is when nothing is
// to be done.
QByteArray ArchiveWithShownPictures(const QByteArray& archive, const QByteArray& token,
                                    const std::vector<ShownImage>& images, const std::vector<QUrl>& pictures,
                                    const ReadPicture& read, QList<QUrl>* unsaved);

// The engine's archive of a page holds no font: a font that a style sheet's @font-face loaded (a
// linked sheet's, a style block's) was named by the saved page where the page's folder had it. The
// archive `archive` holding each font of the page's folder that an @font-face of its style sheets
// names (each url() of its src, formats it did not load too, as browsers save them), read by
// `read` into a part of its own named by its URL; one that cannot be read is left out (a face
// names formats the site may not have). The archive as it is when no such font is named.
QByteArray ArchiveWithFonts(const QByteArray& archive, const ReadPicture& read);

// The engine's archive of a page drops each style block of its page (an HTML <style> whose sheet
// applies) and names its sheet, a part of its own, by a <link> at the start of the page's <head>
// instead, without the block's media and title: in the saved page each such sheet came before the
// page's linked sheets and after none, and one for print, or of another set of style sheets than
// the page's first (an alternate one), applied on the screen. Before a save the panel marks each
// of them "kavelin-style-TOKEN-N" (kStyleMarker), TOKEN the save's own and N an index into what it
// found of them (StyleBlock): a comment of that text stands where the block stands, and its sheet
// ends in a rule "@media kavelin-style-TOKEN-N {}", which matches nothing.
inline constexpr char kStyleMarker[] = "kavelin-style";

struct StyleBlock {
  QByteArray media, title;  // its attributes of those names; empty for none
};

// The engine's archive `archive` of a page with each style block of its page that the save marked
// `token` back where it stood: the <link> to its sheet stands where its comment stood, with the
// media and title of blocks[N], and the marks are gone. A block whose sheet, comment or link the
// archive does not hold keeps the link the engine gave it, and a comment with no sheet goes. The
// archive as it is when nothing is marked.
QByteArray ArchiveWithStyleBlocksInPlace(const QByteArray& archive, const QByteArray& token,
                                         const std::vector<StyleBlock>& blocks);

// The engine's archive of a page whose <base> names another URL than its own names that base
// resolved once more (".../assets/assets/" for "assets/") and keeps the relative links of the
// page's <source> srcsets, style attributes and style blocks as the page wrote them: they led from
// there to nothing. The archive `archive` with each relative link of its page and of its page's
// style blocks made whole against `base`, the base the page had (its document's base URL), and
// the page's <base> without its href. The archive as it is for a base that is no URL of a place.
QByteArray ArchiveWithLinksWhole(const QByteArray& archive, const QUrl& base);

}  // namespace kavelin

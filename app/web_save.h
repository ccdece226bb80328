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
#include <QString>
#include <optional>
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
// files names by its location or content ID is named in the folder instead. Nothing for an
// archive with no HTML part.
std::optional<PageWithFiles> PageWithFilesOf(const QByteArray& archive, const QString& page_name);

}  // namespace kavelin

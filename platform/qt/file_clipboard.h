// Files on the clipboard: copy and cut put them there as a URI list (with the "cut" mark other
// file managers read and write), paste copies or moves them into a folder.
#pragma once

#include <QStringList>

class QMimeData;

namespace kavelin {

class FileWorkControl;

void PutFilesOnClipboard(const QStringList& paths, bool cut);

struct PasteResult {
  int done = 0;        // entries copied or moved
  QStringList errors;  // one line per entry that failed
  bool cancelled = false;  // the user stopped it: the entry under way was taken back, the rest left
};

// Copies (or, for a cut, moves) the local files of `data` into `folder`. An existing name is
// never overwritten: the entry gets "name (2).ext", "name (3).ext", ... instead; a cut entry
// already in the folder stays where it is. A folder is copied with everything below it (links
// are copied as links, not followed); a folder is never pasted into itself or below itself.
PasteResult PasteFiles(const QMimeData* data, const QString& folder);
// The clipboard's files into `folder`; a completed cut empties the clipboard.
PasteResult PasteClipboard(const QString& folder);

// Copies or moves the entries into `folder` by the paste rules above (a drop onto the file list).
// Run as a file work, `control` takes its steps and its Cancel.
PasteResult TransferFiles(const QStringList& sources, const QString& folder, bool move,
                          FileWorkControl* control = nullptr);
// The local files on the clipboard, and whether they were cut; false when there are none.
bool ClipboardFiles(QStringList* sources, bool* cut);

// Copies or moves one entry to exactly `to`; an existing `to` is never replaced (the call fails).
bool CopyEntryTo(const QString& from, const QString& to, QString* error = nullptr);
bool MoveEntryTo(const QString& from, const QString& to, QString* error = nullptr);

// The first free name for `name` in `folder`: the name itself, else "base (n).ext".
QString UniqueNameIn(const QString& folder, const QString& name);

}  // namespace kavelin

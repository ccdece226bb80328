// Files on the clipboard: copy and cut put them there as a URI list (with the "cut" mark other
// file managers read and write), paste copies or moves them into a folder.
#pragma once

#include <QStringList>

class QMimeData;
class QWidget;

namespace kavelin {

class FileWorkControl;

void PutFilesOnClipboard(const QStringList& paths, bool cut);

struct PasteResult {
  int done = 0;        // entries copied or moved
  // One line per entry that failed: what could not be done, where and why ("\"a.txt\" could not
  // be pasted into /x: the disk is full"), or what was done of a move that stopped half-way.
  QStringList errors;
  bool cancelled = false;  // the user stopped it: the entry under way was taken back, the rest left
  QStringList transferred;  // the sources that were copied or moved, in their order
  QStringList failed;       // the sources that could not be (a move's: or were only copied), in their order
};

// What a transfer does when an entry's name is taken in the target folder.
enum class NameTaken {
  kFreeName,  // the entry gets "name (2).ext", "name (3).ext", ... instead
  kRefuse,    // the entry fails
};

// The word a failure uses for what was asked.
enum class TransferVerb {
  kCopiedOrMoved,  // "copied" or "moved", as the transfer is (a drop, the copy and move commands)
  kPasted,         // "pasted", a copy and a move alike
};

// Copies (or, for a cut, moves) the local files of `data` into `folder`. An existing name is
// never overwritten: the entry gets "name (2).ext", "name (3).ext", ... instead; a cut entry
// already in the folder stays where it is. A folder is copied with everything below it (links
// are copied as links, not followed); a folder is never pasted into itself or below itself.
// An entry copied is written under a hidden temporary name beside its own, flushed to the disk,
// and takes its name only when whole, so that a failure, a cancel or a crash never leaves a cut
// entry under a real name; a move to another disk removes the original only after that.
PasteResult PasteFiles(const QMimeData* data, const QString& folder);
// The clipboard's files into `folder`; a completed cut empties the clipboard.
PasteResult PasteClipboard(const QString& folder);

// Copies or moves the entries into `folder` by the paste rules above (a drop onto the file list).
// Run as a file work, `control` takes its steps and its Cancel (which stops a copy between its
// blocks), and its box counts bytes and entries.
PasteResult TransferFiles(const QStringList& sources, const QString& folder, bool move,
                          FileWorkControl* control = nullptr, NameTaken taken = NameTaken::kFreeName,
                          TransferVerb verb = TransferVerb::kCopiedOrMoved);
// TransferFiles as a file work, off the GUI thread with a progress box owned by `owner`; nothing
// while another file work runs.
PasteResult TransferInBackground(QWidget* owner, const QStringList& sources, const QString& folder, bool move,
                                 NameTaken taken = NameTaken::kFreeName,
                                 TransferVerb verb = TransferVerb::kCopiedOrMoved);
// The label of that box: the entry's name when there is one, else their count.
QString TransferLabel(const QStringList& sources, bool move);
// The local files on the clipboard, and whether they were cut; false when there are none.
bool ClipboardFiles(QStringList* sources, bool* cut);

// The first free name for `name` in `folder`: the name itself, else "base (n).ext".
QString UniqueNameIn(const QString& folder, const QString& name);

}  // namespace kavelin

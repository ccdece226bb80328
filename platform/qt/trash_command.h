// Moving the file list's entries to the trash as the user asks it: a question first, then the
// moves as a file work (a thread of their own while the window goes on, a progress box with
// Cancel once they take a while), then what could not go, each with its reason.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kavelin {

// "Move "name" to the trash?" for one entry, "Move 3 files and 2 folders to the trash?" for more.
QString TrashQuestion(const QStringList& paths);
// Asks it with Yes and No, No the default (and Escape); true for Yes. Nothing asked for no paths.
bool AskToTrash(QWidget* owner, const QStringList& paths);

struct TrashOutcome {
  QStringList trashed;   // in the order given
  QStringList failures;  // one line per entry that stayed: its path and why
  bool cancelled = false;
};

// Moves the entries to the trash through the desktop services as a file work (file_work.h): on a
// thread of its own while the event loop runs, with Cancel. False, with nothing moved, while
// another file work runs.
bool MoveEntriesToTrash(QWidget* owner, const QStringList& paths, TrashOutcome* outcome);

// The failures in one warning box; nothing when there are none.
void ShowTrashFailures(QWidget* owner, const TrashOutcome& outcome);

}  // namespace kavelin

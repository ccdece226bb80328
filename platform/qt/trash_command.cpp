/*
 * Moves files and folders to the trash in three separate steps: a question to the user, the work
 * itself, and a report of what failed. The moving step does not ask, so a caller that wants
 * consent must call AskToTrash first. It fills a TrashOutcome with the entries moved, a message
 * for each failure and whether the user cancelled; the report step reads only the failures.
 */
#include "platform/qt/trash_command.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "platform/qt/desktop_services.h"
#include "platform/qt/file_work.h"
#include "platform/qt/message_box.h"

namespace kavelin {
namespace {

constexpr char kCaption[] = "Move to Trash";

bool IsFolder(const QString& path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();  // a link goes alone, whatever it points to
}

QString Count(qsizetype n, const char* one, const char* many) {
  return QString::number(n) + ' ' + QString::fromLatin1(n == 1 ? one : many);
}

}  // namespace

// One path is asked about by name, several by count: two files and a folder give "Move 2 files and
// 1 folder to the trash?". An empty list has no sensible wording; AskToTrash turns it away
// beforehand.
QString TrashQuestion(const QStringList& paths) {
  if (paths.size() == 1) {
    const QString name = QFileInfo(paths.first()).fileName();
    return IsFolder(paths.first())
               ? QStringLiteral("Move the folder \"%1\" and everything in it to the trash?").arg(name)
               : QStringLiteral("Move \"%1\" to the trash?").arg(name);
  }
  qsizetype folders = 0;
  for (const QString& path : paths) folders += IsFolder(path) ? 1 : 0;
  const qsizetype files = paths.size() - folders;
  QString what;
  if (files > 0) what = Count(files, "file", "files");
  if (files > 0 && folders > 0) what += QStringLiteral(" and ");
  if (folders > 0) what += Count(folders, "folder", "folders");
  return QStringLiteral("Move %1 to the trash?").arg(what);
}

bool AskToTrash(QWidget* owner, const QStringList& paths) {
  if (paths.isEmpty()) return false;
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kCaption), TrashQuestion(paths),
                  QMessageBox::Yes | QMessageBox::No, owner);
  // Enter and Escape both mean No, so a stray key moves nothing.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return ExecMessageBox(box) == QMessageBox::Yes;
}

// Returns whether the work ran, not whether every entry was moved; for that, look at `outcome`,
// which must not be null.
bool MoveEntriesToTrash(QWidget* owner, const QStringList& paths, TrashOutcome* outcome) {
  *outcome = {};
  if (paths.isEmpty()) return !FileWorkRunning();
  DesktopServices& services = DesktopServices::Instance();
  const QString label = paths.size() == 1
                            ? QStringLiteral("Moving \"%1\" to the trash...").arg(QFileInfo(paths.first()).fileName())
                            : QStringLiteral("Moving %1 entries to the trash...").arg(paths.size());
  TrashOutcome result;
  const bool ran = RunFileWork(owner, label, static_cast<int>(paths.size()), [&](FileWorkControl& control) {
    for (int i = 0; i < paths.size(); ++i) {
      // Asked before each entry. On a cancel, entries already moved stay in `trashed`, and those
      // not reached appear in neither list.
      if (!control.Step(i)) {
        result.cancelled = true;
        break;
      }
      QString error;
      if (services.MoveToTrash(paths[i], &error)) {
        result.trashed << paths[i];
      } else {
        // A failure does not stop the loop. Both arguments go into one arg() call, so a "%2"
        // inside a path is left as it is.
        result.failures << QStringLiteral("\"%1\" %2").arg(paths[i], error);
      }
    }
  });
  *outcome = result;
  return ran;
}

void ShowTrashFailures(QWidget* owner, const TrashOutcome& outcome) {
  if (outcome.failures.isEmpty()) return;
  const QString head = outcome.failures.size() == 1 ? QStringLiteral("This entry could not be moved to the trash:")
                                                    : QStringLiteral("These entries could not be moved to the trash:");
  ShowMessage(owner, head + QStringLiteral("\n\n") + outcome.failures.join('\n'), QString::fromLatin1(kCaption),
              MessageIcon::Warning);
}

}  // namespace kavelin

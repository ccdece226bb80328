#include "platform/qt/trash_command.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/qt/desktop_services.h"
#include "platform/qt/message_box.h"

namespace kavelin {
namespace {

constexpr char kCaption[] = "Move to Trash";
// A move that takes longer than this shows its progress (and Cancel).
constexpr int kProgressAfterMs = 400;

bool g_running = false;

bool IsFolder(const QString& path) {
  const QFileInfo info(path);
  return info.isDir() && !info.isSymLink();  // a link goes alone, whatever it points to
}

QString Count(qsizetype n, const char* one, const char* many) {
  return QString::number(n) + ' ' + QString::fromLatin1(n == 1 ? one : many);
}

}  // namespace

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
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return ExecMessageBox(box) == QMessageBox::Yes;
}

bool TrashMoveRunning() { return g_running; }

bool MoveEntriesToTrash(QWidget* owner, const QStringList& paths, TrashOutcome* outcome) {
  *outcome = {};
  if (g_running) return false;
  if (paths.isEmpty()) return true;
  g_running = true;

  struct Shared {
    std::atomic<bool> cancel{false};
    QStringList trashed;
    QStringList failures;
  };
  auto shared = std::make_shared<Shared>();
  DesktopServices& services = DesktopServices::Instance();

  // On the heap and watched: the owner could go while the event loop runs, taking it along.
  QPointer<QProgressDialog> progress = new QProgressDialog(
      paths.size() == 1 ? QStringLiteral("Moving \"%1\" to the trash...").arg(QFileInfo(paths.first()).fileName())
                        : QStringLiteral("Moving %1 entries to the trash...").arg(paths.size()),
      QStringLiteral("Cancel"), 0, static_cast<int>(paths.size()), owner);
  progress->setObjectName(QStringLiteral("TrashProgress"));
  progress->setWindowTitle(QString::fromLatin1(kCaption));
  progress->setWindowModality(Qt::WindowModal);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setMinimumDuration(kProgressAfterMs);
  progress->setValue(0);
  QObject::connect(progress, &QProgressDialog::canceled, [shared] { shared->cancel = true; });

  QEventLoop loop;
  // What the worker reports reaches the GUI thread through this object; once it is gone (after
  // the join), whatever is still queued for it is dropped.
  auto context = std::make_unique<QObject>();
  QObject* reports = context.get();
  std::thread worker([shared, paths, &services, reports, progress, &loop] {
    int done = 0;
    for (const QString& path : paths) {
      if (shared->cancel) break;
      QString error;
      if (services.MoveToTrash(path, &error)) {
        shared->trashed << path;
      } else {
        shared->failures << QStringLiteral("\"%1\" %2").arg(path, error);
      }
      ++done;
      QMetaObject::invokeMethod(
          reports,
          [progress, done] {
            if (progress) progress->setValue(done);
          },
          Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(reports, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop also ends when the application quits: the entry being moved is the last one.
  shared->cancel = true;
  worker.join();
  context.reset();
  delete progress.data();

  outcome->trashed = shared->trashed;
  outcome->failures = shared->failures;
  outcome->cancelled = outcome->trashed.size() + outcome->failures.size() < paths.size();
  g_running = false;
  return true;
}

void ShowTrashFailures(QWidget* owner, const TrashOutcome& outcome) {
  if (outcome.failures.isEmpty()) return;
  const QString head = outcome.failures.size() == 1 ? QStringLiteral("This entry could not be moved to the trash:")
                                                    : QStringLiteral("These entries could not be moved to the trash:");
  ShowMessage(owner, head + QStringLiteral("\n\n") + outcome.failures.join('\n'), QString::fromLatin1(kCaption),
              MessageIcon::Warning);
}

}  // namespace kavelin

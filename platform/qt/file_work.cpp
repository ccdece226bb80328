#include "platform/qt/file_work.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <mutex>
#include <thread>

namespace kavelin {
namespace {

// A work that takes longer than this shows its progress (and Cancel).
constexpr int kProgressAfterMs = 400;

bool g_running = false;

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(int)>& Observer() {
  static std::function<void(int)> observer;
  return observer;
}

}  // namespace

struct FileWorkControl::State {
  std::atomic<bool> cancel{false};
  QObject* reports = nullptr;  // lives on the GUI thread until the work has been joined
  QPointer<QProgressDialog> progress;
};

bool FileWorkControl::Step(int done) {
  std::function<void(int)> observer;
  {
    std::lock_guard lock(ObserverMutex());
    observer = Observer();
  }
  if (observer) observer(done);
  QPointer<QProgressDialog> progress = state_->progress;
  QMetaObject::invokeMethod(
      state_->reports,
      [progress, done] {
        if (progress) progress->setValue(done);
      },
      Qt::QueuedConnection);
  return !state_->cancel;
}

bool FileWorkControl::Cancelled() const { return state_->cancel; }

bool FileWorkRunning() { return g_running; }

void SetFileWorkObserver(std::function<void(int done)> observer) {
  std::lock_guard lock(ObserverMutex());
  Observer() = std::move(observer);
}

bool RunFileWork(QWidget* owner, const QString& label, int total, const std::function<void(FileWorkControl&)>& work) {
  if (g_running) return false;
  g_running = true;
  auto state = std::make_shared<FileWorkControl::State>();
  // On the heap and watched: the owner could go while the event loop runs, taking it along.
  state->progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0, total, owner);
  QProgressDialog* progress = state->progress;
  progress->setObjectName(QStringLiteral("FileWorkProgress"));
  progress->setWindowModality(Qt::WindowModal);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setMinimumDuration(kProgressAfterMs);
  progress->setValue(0);
  QObject::connect(progress, &QProgressDialog::canceled, [state] { state->cancel = true; });

  QEventLoop loop;
  // What the work reports reaches the GUI thread through this object; once it is gone (after the
  // join), whatever is still queued for it is dropped.
  auto reports = std::make_unique<QObject>();
  state->reports = reports.get();
  std::thread worker([state, &work, &loop] {
    FileWorkControl control(state);
    work(control);
    QMetaObject::invokeMethod(state->reports, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop also ends when the application quits: the work stops at its next step.
  state->cancel = true;
  worker.join();
  reports.reset();
  delete state->progress.data();
  g_running = false;
  return true;
}

}  // namespace kavelin

#include "platform/qt/file_work.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <algorithm>
#include <mutex>
#include <thread>

namespace kavelin {
namespace {

// A work that takes longer than this shows its progress (and Cancel).
constexpr int kProgressAfterMs = 400;
// The bar's range, whatever the work counts.
constexpr int kBarSteps = 1000;

bool g_running = false;

std::mutex& ObserverMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(int)>& Observer() {
  static std::function<void(int)> observer;
  return observer;
}

std::function<void(std::int64_t, std::int64_t)>& AdvanceObserver() {
  static std::function<void(std::int64_t, std::int64_t)> observer;
  return observer;
}

}  // namespace

struct FileWorkControl::State {
  std::atomic<bool> cancel{false};
  QObject* reports = nullptr;  // lives on the GUI thread until the work has been joined
  QPointer<QProgressDialog> progress;
  int entries = 0;             // the box's total as started
  std::int64_t units = -1;     // the total of CountIn; -1: the box counts entries
  int shown = -1;              // the bar's last value sent (the work's thread alone uses it)
};

bool FileWorkControl::Step(int done) {
  std::function<void(int)> observer;
  {
    std::lock_guard lock(ObserverMutex());
    observer = Observer();
  }
  if (observer) observer(done);
  if (state_->units < 0) Show(done, state_->entries);
  return !state_->cancel;
}

void FileWorkControl::CountIn(std::int64_t total) {
  state_->units = std::max<std::int64_t>(total, 0);
}

bool FileWorkControl::Advance(std::int64_t done) {
  const std::int64_t total = std::max<std::int64_t>(state_->units, 0);
  Show(done, total);
  std::function<void(std::int64_t, std::int64_t)> observer;
  {
    std::lock_guard lock(ObserverMutex());
    observer = AdvanceObserver();
  }
  if (observer) observer(done, total);
  return !state_->cancel;
}

void FileWorkControl::Show(std::int64_t done, std::int64_t total) {
  // The bar goes in steps of its own whatever the units, so that a copy of very many small files
  // or of one of gigabytes sends the GUI thread only so many updates.
  const int value = total <= 0 ? 0
                               : static_cast<int>(std::clamp<std::int64_t>(done, 0, total) * kBarSteps / total);
  if (value == state_->shown) return;
  state_->shown = value;
  QPointer<QProgressDialog> progress = state_->progress;
  QMetaObject::invokeMethod(
      state_->reports,
      [progress, value] {
        if (progress) progress->setValue(value);
      },
      Qt::QueuedConnection);
}

bool FileWorkControl::Cancelled() const { return state_->cancel; }

bool FileWorkRunning() { return g_running; }

void SetFileWorkObserver(std::function<void(int done)> observer) {
  std::lock_guard lock(ObserverMutex());
  Observer() = std::move(observer);
}

void SetFileWorkAdvanceObserver(std::function<void(std::int64_t done, std::int64_t total)> observer) {
  std::lock_guard lock(ObserverMutex());
  AdvanceObserver() = std::move(observer);
}

bool RunFileWork(QWidget* owner, const QString& label, int total, const std::function<void(FileWorkControl&)>& work) {
  if (g_running) return false;
  g_running = true;
  auto state = std::make_shared<FileWorkControl::State>();
  state->entries = total;
  // On the heap and watched: the owner could go while the event loop runs, taking it along.
  state->progress = new QProgressDialog(label, QStringLiteral("Cancel"), 0, kBarSteps, owner);
  QProgressDialog* progress = state->progress;
  progress->setObjectName(QStringLiteral("FileWorkProgress"));
  progress->setWindowModality(Qt::WindowModal);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  progress->setMinimumDuration(kProgressAfterMs);
  progress->setValue(0);
  state->shown = 0;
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

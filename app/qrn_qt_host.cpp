/*
 * Carries the archive engine's questions and clipboard work from a worker thread to the GUI thread
 * and brings the answers back. These calls go through Ask to Run, which calls the job directly on
 * the GUI thread, or else queues it and blocks on a Pending. mutex_ guards the cancel flag, the
 * pending question and the hook, while a Pending's own mutex guards its two flags; the two locks
 * are never held together. After CancelQuestions, Run refuses jobs until Resume.
 */
#include "app/qrn_qt_host.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMimeDatabase>
#include <QThread>
#include <QWidget>

#include "app/prompts.h"

namespace kavelin {

// Shared by the waiting worker, the queued call and pending_, so it outlives whichever lets go
// first.
struct QtArchiveHost::Pending {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool cancelled = false;
};

namespace {
QString MimeFormat(std::string_view format) {
  return QStringLiteral("application/x-kavelin-") + QString::fromUtf8(format.data(), static_cast<qsizetype>(format.size()));
}
}  // namespace

QtArchiveHost::QtArchiveHost(QWidget* owner) : owner_(owner), context_(std::make_unique<QObject>()) {}

QtArchiveHost::~QtArchiveHost() { CancelQuestions(); }

bool QtArchiveHost::OnGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void QtArchiveHost::ProcessMessages() {
  if (OnGuiThread()) {
    QCoreApplication::processEvents();
    return;
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = worker_hook_;
  }
  // Called on a copy and outside the lock, so a hook may itself call SetWorkerHook or ask a
  // question without deadlocking.
  if (hook) hook();
}

void QtArchiveHost::SetWorkerHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  worker_hook_ = std::move(hook);
}

std::string QtArchiveHost::ApplicationTitle() { return QCoreApplication::applicationName().toStdString(); }

bool QtArchiveHost::AskRetry(const std::string& caption, const std::string& text) {
  // The strings are captured by value: after a cancel the worker may return while the box is still
  // open.
  return Ask<bool>([this, caption, text] {
    return CurrentPrompts().Retry(owner_, QString::fromStdString(caption), QString::fromStdString(text));
  }, false);
}

bool QtArchiveHost::AskYesNo(const std::string& caption, const std::string& text) {
  return Ask<bool>([this, caption, text] {
    return CurrentPrompts().Confirm(owner_, QString::fromStdString(caption), QString::fromStdString(text));
  }, false);
}

std::string QtArchiveHost::FileTypeName(const std::string& file_name) {
  // The database is safe to use from any thread; a name it does not know gives its default type.
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(QString::fromStdString(file_name), QMimeDatabase::MatchExtension);
  // Empty for an unknown extension, instead of the default type's description.
  if (!type.isValid() || type.isDefault()) return {};
  return type.comment().toStdString();
}

bool QtArchiveHost::SetClipboardData(std::string_view format, std::string_view data) {
  const QByteArray bytes(data.data(), static_cast<qsizetype>(data.size()));
  const QString mime = MimeFormat(format);
  return Ask<bool>([bytes, mime] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    auto* content = new QMimeData;
    content->setData(mime, bytes);
    clipboard->setMimeData(content);
    return true;
  }, false);
}

std::optional<std::string> QtArchiveHost::ClipboardData(std::string_view format) {
  const QString mime = MimeFormat(format);
  return Ask<std::optional<std::string>>([mime]() -> std::optional<std::string> {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* content = clipboard ? clipboard->mimeData() : nullptr;
    // An absent format gives nullopt, while present but empty data gives an empty string.
    if (!content || !content->hasFormat(mime)) return std::nullopt;
    const QByteArray bytes = content->data(mime);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }, std::nullopt);
}

bool QtArchiveHost::Run(std::function<void()> job) {
  if (OnGuiThread()) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
    }
    job();
    return true;
  }
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mutex_);
    // Checked and registered under one lock: a concurrent CancelQuestions either finds this
    // question in pending_ or makes Run return here.
    if (cancelled_) return false;
    pending_ = pending;
  }
  QMetaObject::invokeMethod(
      context_.get(),
      [pending, job = std::move(job)] {
        {
          std::lock_guard lock(pending->mutex);
          if (pending->cancelled) return;
        }
        // Runs unlocked, because a box's event loop may call CancelQuestions on this same thread,
        // which takes pending->mutex.
        job();
        std::lock_guard lock(pending->mutex);
        pending->finished = true;
        pending->done.notify_all();
      },
      Qt::QueuedConnection);
  bool answered = false;
  {
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished || pending->cancelled; });
    // A cancel wins even over a finished job, so Ask then gives its cancel value and never reads
    // the answer.
    answered = pending->finished && !pending->cancelled;
  }
  std::lock_guard lock(mutex_);
  if (pending_ == pending) pending_.reset();
  return answered;
}

void QtArchiveHost::Post(std::function<void()> job) {
  QMetaObject::invokeMethod(context_.get(), std::move(job), Qt::QueuedConnection);
}

void QtArchiveHost::CancelQuestions() {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    pending = pending_;
  }
  if (!pending) return;
  std::lock_guard lock(pending->mutex);
  pending->cancelled = true;
  pending->done.notify_all();
}

void QtArchiveHost::Resume() {
  std::lock_guard lock(mutex_);
  // A question already cancelled stays so, as its Pending keeps its own flag.
  cancelled_ = false;
}

bool QtArchiveHost::QuestionPending() const {
  std::lock_guard lock(mutex_);
  return pending_ != nullptr;
}

}  // namespace kavelin

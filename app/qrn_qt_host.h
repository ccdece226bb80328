// The archive engine's host in the program: its questions asked on the GUI thread, file type
// names from the desktop's MIME database, the clipboard. Archive operations run on a worker
// thread; a question from there is queued to the GUI thread and the worker blocks until it is
// answered. The GUI thread never waits for a worker that may be waiting for it: CancelQuestions
// answers the pending question, and every later one, with its cancel value at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "archive/engine/qrn_host.h"

class QWidget;

namespace kavelin {

class QtArchiveHost : public archive::ArchiveHost {
 public:
  // Made on the GUI thread; `owner` owns the boxes it shows.
  explicit QtArchiveHost(QWidget* owner);
  ~QtArchiveHost() override;

  // On the GUI thread the pending events are handled; on a worker (where the engine's pumping
  // has nothing to do) only the worker hook runs, which lets a job look at its cancel request.
  void ProcessMessages() override;
  std::string ApplicationTitle() override;
  bool AskRetry(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  std::string FileTypeName(const std::string& file_name) override;
  bool SetClipboardData(std::string_view format, std::string_view data) override;
  std::optional<std::string> ClipboardData(std::string_view format) override;

  // Runs `question` on the GUI thread and gives its answer; on a worker it blocks meanwhile.
  // `cancelled` is the answer when the questions are cancelled before or while it waits.
  template <class T>
  T Ask(std::function<T()> question, T cancelled) {
    auto answer = std::make_shared<std::optional<T>>();
    if (!Run([answer, question = std::move(question)] { *answer = question(); })) return cancelled;
    return answer->has_value() ? **answer : cancelled;
  }
  // Shows `job` on the GUI thread and does not wait for it (progress, labels).
  void Post(std::function<void()> job);

  // Answers the pending question and every later one with its cancel value, until Resume.
  void CancelQuestions();
  void Resume();
  bool QuestionPending() const;
  // The hook that ProcessMessages runs on a worker; set by the job that runs there.
  void SetWorkerHook(std::function<void()> hook);

  static bool OnGuiThread();

 private:
  struct Pending;
  // Runs `job` on the GUI thread (at once when called there); true when it ran to its end.
  bool Run(std::function<void()> job);

  QPointer<QWidget> owner_;
  std::unique_ptr<QObject> context_;  // lives on the GUI thread; queued calls go through it
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::shared_ptr<Pending> pending_;
  std::function<void()> worker_hook_;
};

}  // namespace kavelin

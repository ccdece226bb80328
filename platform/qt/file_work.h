// The file list's long operations (the trash, paste, drops, copy and move) run on a thread of
// their own while the event loop goes on, so that thousands of entries or a big folder copied to
// another disk never freeze the window. Once one takes a while, a progress box with Cancel shows
// (it keeps the window from starting another meanwhile); one runs at a time.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace kavelin {

// What the work sees of its box; used on the work's thread.
class FileWorkControl {
 public:
  struct State;
  explicit FileWorkControl(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Before entry `done` (counted from 0): shows that many of the box's entries as done (unless the
  // work counts in units of its own, below), and tells whether to go on (false once the user
  // cancelled).
  bool Step(int done);
  // From here on the box shows how much of `total` units (bytes and entries, say) is done.
  void CountIn(std::int64_t total);
  // `done` of the units of CountIn are done; tells whether to go on. A copy calls it between
  // blocks, so that one big file moves the bar and stops at Cancel.
  bool Advance(std::int64_t done);
  // The user cancelled.
  bool Cancelled() const;

 private:
  void Show(std::int64_t done, std::int64_t total);

  std::shared_ptr<State> state_;
};

// Runs `work` on a thread of its own, with `label` and `total` entries for its box, and returns
// once it has ended. False, with nothing run, while another work runs.
bool RunFileWork(QWidget* owner, const QString& label, int total, const std::function<void(FileWorkControl&)>& work);
bool FileWorkRunning();

// Called on the work's thread at each Step (tests hold the work there); empty: none.
void SetFileWorkObserver(std::function<void(int done)> observer);
// Called on the work's thread at each Advance, once the box has been told (tests hold the work
// there, in the middle of a file); empty: none.
void SetFileWorkAdvanceObserver(std::function<void(std::int64_t done, std::int64_t total)> observer);

}  // namespace kavelin

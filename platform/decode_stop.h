// A picture decode's stop. A decoder asks it at each row it decodes (or read of its file), on the
// decoding thread; once the answer is yes nobody wants the picture any more, and the decode ends
// there as a failure that leaves no picture. Plain C++, shared by the image kit, the GIF and PSD
// readers and the picture classes.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace kavelin {

class DecodeStop {
 public:
  // Never: the decode runs to its end.
  DecodeStop() = default;
  // Yes once `*flag` is true (set from any thread); a null flag never says yes. Implicit: a flag
  // is what a decode is usually stopped by.
  DecodeStop(const std::atomic<bool>* flag) : flag_(flag) {}  // NOLINT(google-explicit-constructor)
  // Yes when `ask` says so, called at every ask (a test stops a decode at the ask it chooses and
  // counts the asks).
  explicit DecodeStop(std::function<bool()> ask) : ask_(std::move(ask)) {}

  bool Asked() const {
    if (ask_) return ask_();
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  std::function<bool()> ask_;
};

}  // namespace kavelin

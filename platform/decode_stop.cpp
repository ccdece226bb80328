#include "platform/decode_stop.h"

#include <chrono>

namespace kavelin {

namespace {
// How long a waiting piece goes without asking its stop: a stop sets a flag and wakes nobody.
constexpr std::chrono::milliseconds kAskEvery{10};
}  // namespace

std::optional<UnstoppableRoom::Turn> UnstoppableRoom::Enter(std::uint64_t bytes, const DecodeStop& stop) {
  for (;;) {
    // Asked without the lock: a test's stop may look at the room.
    if (stop.Asked()) return std::nullopt;
    std::unique_lock<std::mutex> guard(lock_);
    if (Fits(bytes)) {
      ++pieces_;
      bytes_ += bytes;
      ++entered_;
      return Turn(this, bytes);
    }
    left_.wait_for(guard, kAskEvery);
  }
}

void UnstoppableRoom::Turn::Leave() {
  if (!room_) return;
  {
    std::lock_guard<std::mutex> guard(room_->lock_);
    --room_->pieces_;
    room_->bytes_ -= bytes_;
  }
  room_->left_.notify_all();
  room_ = nullptr;
}

int UnstoppableRoom::Pieces() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pieces_;
}

std::uint64_t UnstoppableRoom::Bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}

std::uint64_t UnstoppableRoom::Entered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entered_;
}

}  // namespace kavelin

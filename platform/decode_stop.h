// A picture decode's stop. A decoder asks it at each row it decodes (or read of its file), on the
// decoding thread; once the answer is yes nobody wants the picture any more, and the decode ends
// there as a failure that leaves no picture. Plain C++, shared by the image kit, the GIF and PSD
// readers and the picture classes.
//
// Some work cannot stop midway: OpenJPEG decodes a tile whole (a picture in one tile, the default
// of its encoder and of ImageMagick's, whole), and a metafile is read and drawn whole within its
// deadline. A decode that is told to stop there still holds its memory until the work ends. Such
// work waits for its turn in the stop's UnstoppableRoom first, which bounds how much of it runs
// at once, so that the ends of decodes nobody wants hold a bounded memory however many there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace kavelin {

class DecodeStop;

// Work that cannot stop midway enters before it begins and leaves when it ends. At most
// `most_pieces` are inside at once, holding `most_bytes` together; an empty room takes one piece
// however large, so that any picture can be decoded on its own. Thread-safe.
class UnstoppableRoom {
 public:
  UnstoppableRoom(int most_pieces, std::uint64_t most_bytes) : most_pieces_(most_pieces), most_bytes_(most_bytes) {}
  UnstoppableRoom(const UnstoppableRoom&) = delete;
  UnstoppableRoom& operator=(const UnstoppableRoom&) = delete;

  // A piece of work inside the room until the turn is destroyed. A default one is in no room.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : room_(std::exchange(other.room_, nullptr)), bytes_(other.bytes_) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        Leave();
        room_ = std::exchange(other.room_, nullptr);
        bytes_ = other.bytes_;
      }
      return *this;
    }
    ~Turn() { Leave(); }

   private:
    friend class UnstoppableRoom;
    Turn(UnstoppableRoom* room, std::uint64_t bytes) : room_(room), bytes_(bytes) {}
    void Leave();
    UnstoppableRoom* room_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until a piece holding about `bytes` fits, asking `stop` before each look (the waiting
  // thread is woken when a piece leaves, and looks again every few milliseconds, since a stop
  // wakes nobody). Empty once `stop` says yes: the work is not to be done.
  std::optional<Turn> Enter(std::uint64_t bytes, const DecodeStop& stop);

  // What is inside now, and how many pieces have entered since the room was made (for the tests).
  int Pieces() const;
  std::uint64_t Bytes() const;
  std::uint64_t Entered() const;

 private:
  bool Fits(std::uint64_t bytes) const {
    return pieces_ == 0 || (pieces_ < most_pieces_ && bytes <= most_bytes_ && bytes_ <= most_bytes_ - bytes);
  }

  const int most_pieces_;
  const std::uint64_t most_bytes_;
  mutable std::mutex lock_;
  std::condition_variable left_;
  int pieces_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t entered_ = 0;
};

class DecodeStop {
 public:
  // Never: the decode runs to its end.
  DecodeStop() = default;
  // Yes once `*flag` is true (set from any thread); a null flag never says yes. Implicit: a flag
  // is what a decode is usually stopped by. Work that cannot stop waits in `room` when given.
  DecodeStop(const std::atomic<bool>* flag, UnstoppableRoom* room = nullptr)  // NOLINT(google-explicit-constructor)
      : flag_(flag), room_(room) {}
  // Yes when `ask` says so, called at every ask (a test stops a decode at the ask it chooses and
  // counts the asks).
  explicit DecodeStop(std::function<bool()> ask, UnstoppableRoom* room = nullptr)
      : ask_(std::move(ask)), room_(room) {}

  bool Asked() const {
    if (ask_) return ask_();
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed);
  }

  // The turn of work that cannot stop once begun and holds about `bytes` meanwhile: in the room
  // when the stop has one (see UnstoppableRoom::Enter), else at once unless the stop says yes.
  // Empty when the stop said yes first.
  std::optional<UnstoppableRoom::Turn> WaitForTurn(std::uint64_t bytes) const {
    if (room_) return room_->Enter(bytes, *this);
    if (Asked()) return std::nullopt;
    return UnstoppableRoom::Turn{};
  }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  std::function<bool()> ask_;
  UnstoppableRoom* room_ = nullptr;
};

}  // namespace kavelin

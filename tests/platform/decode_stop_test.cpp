// The room that work a decode cannot stop midway waits in: what it lets in, and a waiter that
// leaves once its stop says yes.
#include "platform/decode_stop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavelin {
namespace {

// Says yes from its `yes_from`-th ask on (never when 0), and counts the asks.
struct CountingStop {
  int yes_from = 0;
  int asks = 0;
  DecodeStop Stop(UnstoppableRoom* room = nullptr) {
    return DecodeStop(
        [this] {
          ++asks;
          return yes_from > 0 && asks >= yes_from;
        },
        room);
  }
};

// A room of two pieces and 100 bytes with some pieces inside, and one more asking to come in:
// it enters at its first ask when it fits, else it waits, asking again, until its stop says yes.
TEST(UnstoppableRoom, LetsInWhatFitsAndAnyPieceWhenEmpty) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> inside;
    std::uint64_t bytes;
    bool fits;
  } cases[] = {
      {"empty, within the bytes", {}, 100, true},
      {"empty, over the bytes", {}, 1000, true},
      {"one piece, the rest of the bytes", {60}, 40, true},
      {"one piece, a byte over", {60}, 41, false},
      {"one large piece alone", {1000}, 1, false},
      {"two pieces, no more", {10, 10}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnstoppableRoom room(2, 100);
    std::vector<UnstoppableRoom::Turn> held;
    for (const std::uint64_t bytes : c.inside) {
      auto turn = room.Enter(bytes, DecodeStop());
      ASSERT_TRUE(turn.has_value());
      held.push_back(std::move(*turn));
    }
    CountingStop stop{3};
    const auto turn = room.Enter(c.bytes, stop.Stop());
    EXPECT_EQ(turn.has_value(), c.fits);
    EXPECT_EQ(stop.asks, c.fits ? 1 : 3);
    EXPECT_EQ(room.Pieces(), static_cast<int>(c.inside.size()) + (c.fits ? 1 : 0));
    EXPECT_EQ(room.Entered(), c.inside.size() + (c.fits ? 1 : 0));
  }
}

// A waiter comes in once a piece inside leaves (here left from the waiter's own ask), and every
// turn leaves once, moved or not.
TEST(UnstoppableRoom, AWaiterComesInWhenAPieceLeaves) {
  UnstoppableRoom room(1, 100);
  std::optional<UnstoppableRoom::Turn> first = room.Enter(80, DecodeStop());
  ASSERT_TRUE(first.has_value());
  int asks = 0;
  const DecodeStop leave_at_second_ask([&] {
    if (++asks == 2) first.reset();
    return false;
  });
  std::optional<UnstoppableRoom::Turn> second = room.Enter(90, leave_at_second_ask);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(asks, 2);
  EXPECT_EQ(room.Pieces(), 1);
  EXPECT_EQ(room.Bytes(), 90u);
  UnstoppableRoom::Turn moved = std::move(*second);
  second.reset();
  EXPECT_EQ(room.Pieces(), 1);
  moved = UnstoppableRoom::Turn();
  EXPECT_EQ(room.Pieces(), 0);
  EXPECT_EQ(room.Bytes(), 0u);
  EXPECT_EQ(room.Entered(), 2u);
}

// A stop without a room gives the turn at once, unless it says yes; with one, the room decides.
TEST(DecodeStop, TurnOfWorkThatCannotStop) {
  CountingStop never;
  EXPECT_TRUE(never.Stop().WaitForTurn(1 << 30).has_value());
  CountingStop yes{1};
  EXPECT_FALSE(yes.Stop().WaitForTurn(1).has_value());
  UnstoppableRoom room(1, 10);
  const auto inside = room.Enter(5, DecodeStop());
  CountingStop waits{2};
  EXPECT_FALSE(waits.Stop(&room).WaitForTurn(1).has_value());
  EXPECT_EQ(waits.asks, 2);
  EXPECT_EQ(room.Entered(), 1u);
}

}  // namespace
}  // namespace kavelin

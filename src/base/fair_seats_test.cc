/*
 * Checks FairSeats with real threads that compete for one to three seats. Each test first takes
 * seats so that later askers must wait, uses AwaitLine() to know that a thread stands in its line,
 * and only then frees a seat or cancels. Without that step the outcome would hang on how the
 * threads are scheduled.
 */
#include "base/fair_seats.h"

#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

// Waits until `count` wait in the line of `key`: a further asker is then refused at once.
void AwaitLine(FairSeats& seats, std::string_view key, size_t count) {
  // While fewer wait, the probe joins the line itself for up to 1 ms and leaves with another
  // error. The key must be unable to get a seat meanwhile, so that each probe ends in an error.
  while (!seats.Acquire(Context().WithTimeout(1ms), key, count).error().Is(kErrLineFull)) {
  }
}

TEST(FairSeatsTest, AFreedSeatGoesToTheNextLineInTurn) {
  FairSeats seats(1);
  std::optional<FairSeats::Permit> held(MUST(seats.Acquire({}, "first", 1)));
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  const auto ask = [&](std::string key) {
    threads.emplace_back([&, key] {
      // The permit is destroyed after the lock, and so after the key is recorded: with one seat,
      // the recorded order is the order of seating.
      const FairSeats::Permit permit = MUST(seats.Acquire({}, key, 10));
      const std::lock_guard lock(mutex);
      order.push_back(key);
    });
  };
  for (int n = 0; n < 4; ++n) ask("flood");
  AwaitLine(seats, "flood", 4);
  ask("quiet");
  AwaitLine(seats, "quiet", 1);
  held.reset();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"flood", "quiet", "flood", "flood", "flood"}));
}

TEST(FairSeatsTest, OneKeyHoldsNoMoreThanItsShareWhileSeatsAreFree) {
  FairSeats seats(3, 2);
  std::optional<FairSeats::Permit> one(MUST(seats.Acquire({}, "a", 5)));
  const FairSeats::Permit two = MUST(seats.Acquire({}, "a", 5));
  std::optional<FairSeats::Permit> waiting;
  std::thread third([&] { waiting.emplace(MUST(seats.Acquire({}, "a", 5))); });
  AwaitLine(seats, "a", 1);
  EXPECT_EQ(seats.RoomFor("a"), FairSeats::Room::kKeyFull);
  EXPECT_EQ(seats.RoomFor("b"), FairSeats::Room::kFree);
  // The free seat is another key's to take, and the waiter's once "a" gives one back.
  const FairSeats::Permit other = MUST(seats.Acquire({}, "b", 5));
  // "a" holds two of the three seats and "b" the last.
  EXPECT_EQ(seats.RoomFor("c"), FairSeats::Room::kAllTaken);
  one.reset();
  third.join();
  EXPECT_TRUE(waiting);
}

TEST(FairSeatsTest, AFullLineIsRefusedAtOnceAndALeaverMakesRoom) {
  FairSeats seats(2);
  const FairSeats::Permit one = MUST(seats.Acquire({}, "a", 1));
  const FairSeats::Permit two = MUST(seats.Acquire({}, "b", 1));
  EXPECT_TRUE(seats.Acquire(Context().WithTimeout(20ms), "a", 1).error().Is(kErrDeadlineExceeded));
  const CancelableContext waiting = Context().WithCancel();
  // The limit is 2 because a probe of AwaitLine() may stand in the line at that moment and counts
  // as one.
  std::thread waiter([&] { EXPECT_TRUE(seats.Acquire(waiting, "a", 2).error().Is(kErrCanceled)); });
  AwaitLine(seats, "a", 1);
  EXPECT_TRUE(seats.Acquire({}, "a", 1).error().Is(kErrLineFull));
  waiting.Cancel();
  waiter.join();
  // Another key's line is not full.
  EXPECT_TRUE(seats.Acquire(Context().WithTimeout(20ms), "c", 1).error().Is(kErrDeadlineExceeded));
}

}  // namespace
}  // namespace velmor

#include "base/keyed_locks.h"

#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(KeyedLocksTest, OneHolderForEachName) {
  KeyedLocks locks;
  std::optional<KeyedLocks::Held> held(MUST(locks.Acquire({}, "/a")));
  EXPECT_TRUE(ToOptional(locks.Acquire({}, "/b")));
  EXPECT_TRUE(locks.Acquire(Context().WithTimeout(20ms), "/a").error().Is(kErrDeadlineExceeded));
  held.reset();
  EXPECT_TRUE(ToOptional(locks.Acquire(Context().WithTimeout(20ms), "/a")));
}

TEST(KeyedLocksTest, HoldersOfOneNameTakeTurns) {
  KeyedLocks locks;
  int inside = 0;
  int most = 0;
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&] {
      const KeyedLocks::Held held = MUST(locks.Acquire({}, "same"));
      most = std::max(most, ++inside);
      std::this_thread::sleep_for(1ms);
      --inside;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
}

TEST(KeyedLocksTest, AFullQueueRefusesAtOnceAndOnlyForItsName) {
  KeyedLocks locks;
  std::optional<KeyedLocks::Held> held(MUST(locks.Acquire({}, "a", 1)));
  const CancelableContext waiting = Context().WithCancel();
  std::thread waiter([&] {
    Result<KeyedLocks::Held> turn = locks.Acquire(waiting, "a", 1);
    // A try of the test may hold the one seat for a moment.
    while (!turn && turn.error().Is(kErrLockQueueFull)) turn = locks.Acquire(waiting, "a", 1);
    EXPECT_TRUE(turn.error().Is(kErrCanceled));
  });
  // Until the waiter has its seat in the queue, a try takes that seat and runs out of time.
  Result<KeyedLocks::Held> refused = locks.Acquire(Context().WithTimeout(1ms), "a", 1);
  while (refused.error().Is(kErrDeadlineExceeded)) {
    refused = locks.Acquire(Context().WithTimeout(1ms), "a", 1);
  }
  EXPECT_TRUE(refused.error().Is(kErrLockQueueFull));
  EXPECT_TRUE(ToOptional(locks.Acquire({}, "b", 1)));
  waiting.Cancel();
  waiter.join();
  // Neither the refused nor the cancelled waiter keeps a seat.
  held.reset();
  const KeyedLocks::Held again = MUST(locks.Acquire({}, "a", 0));
  EXPECT_TRUE(locks.Acquire({}, "a", 0).error().Is(kErrLockQueueFull));
}

}  // namespace
}  // namespace velmor

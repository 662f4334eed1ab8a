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

}  // namespace
}  // namespace velmor

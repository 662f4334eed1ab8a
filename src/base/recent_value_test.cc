#include "base/recent_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock_testing.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

TEST(RecentValueTest, IsMadeOnceForThoseWhoAskAtOnceAndAgainOnceItIsOld) {
  TestClock clock;
  std::atomic<int> made = 0;
  RecentValue<int> value(
      10s,
      [&made] {
        std::this_thread::sleep_for(50ms);  // Long enough for the others to come meanwhile.
        return ++made;
      },
      clock);

  std::vector<std::thread> askers;
  std::atomic<int> wrong = 0;
  for (int asker = 0; asker < 8; ++asker) {
    askers.emplace_back([&] {
      if (value.Get() != 1) ++wrong;
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(wrong, 0);

  clock.Advance(9s);
  EXPECT_EQ(value.Get(), 1);
  // The wall clock set back or forth does not age it.
  clock.Set(clock.Now() + 24h);
  EXPECT_EQ(value.Get(), 1);
  clock.Advance(1s);
  EXPECT_EQ(value.Get(), 2);
}

}  // namespace
}  // namespace velmor

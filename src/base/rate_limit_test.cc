#include "base/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock_testing.h"
#include "support/expect.h"

namespace velmor {
namespace {

int CountAllowed(KeyedRateLimiter& limiter, std::string_view key, int attempts) {
  int allowed = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) allowed += limiter.Allow(key) ? 1 : 0;
  return allowed;
}

TEST(RateLimitTest, LetsABurstPassAndThenTheRate) {
  TestClock clock;
  KeyedRateLimiter limiter({.rate = 10, .burst = 100}, clock);

  EXPECT_EQ(CountAllowed(limiter, "10.0.0.1", 101), 100);
  EXPECT_EQ(CountAllowed(limiter, "10.0.0.2", 1), 1);  // Each key has its own bucket.
  clock.Advance(50ms);
  EXPECT_FALSE(limiter.Allow("10.0.0.1"));
  clock.Advance(50ms);
  EXPECT_EQ(CountAllowed(limiter, "10.0.0.1", 3), 1);
  clock.Advance(1h);
  EXPECT_EQ(CountAllowed(limiter, "10.0.0.1", 200), 100);  // Never more than the burst.
}

TEST(RateLimitTest, ForgetsAKeyAfterItsLifetime) {
  TestClock clock;
  KeyedRateLimiter limiter({.rate = 0, .burst = 2, .lifetime = 5min, .sweep_interval = 10min},
                           clock);
  EXPECT_EQ(CountAllowed(limiter, "a", 3), 2);
  clock.Advance(4min);
  EXPECT_FALSE(limiter.Allow("a"));  // Each use starts its lifetime anew.
  clock.Advance(4min);
  EXPECT_FALSE(limiter.Allow("a"));
  clock.Advance(5min);
  EXPECT_EQ(CountAllowed(limiter, "a", 3), 2);
}

TEST(FailurePacerTest, SlowsOnlyTheKeyThatFailsAndLinesUpItsAttempts) {
  TestClock clock;
  FailurePacer pacer({.free_failures = 2,
                      .first_delay = 100ms,
                      .longest_delay = 400ms,
                      .longest_wait = 1s,
                      .lifetime = 10min},
                     clock);
  EXPECT_OK(pacer.Wait({}, "a"));  // Never failed: no wait at all.
  pacer.Failed("a");
  EXPECT_OK(pacer.Wait({}, "a"));  // Nor within the free failures.
  for (int n = 0; n < 4; ++n) pacer.Failed("a");
  // Two attempts at the same moment: the first after the delay, the second one delay later.
  std::atomic<int> done = 0;
  std::thread first([&] {
    EXPECT_OK(pacer.Wait({}, "a"));
    ++done;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  std::thread second([&] {
    EXPECT_OK(pacer.Wait({}, "a"));
    ++done;
  });
  ASSERT_TRUE(clock.AwaitSleepers(2));
  EXPECT_OK(pacer.Wait({}, "b"));  // Another key goes on at once.
  clock.Advance(399ms);
  EXPECT_EQ(done, 0);
  clock.Advance(1ms);
  first.join();
  EXPECT_EQ(done, 1);
  clock.Advance(400ms);
  second.join();
  // Attempts that leave take their turns all the same; a turn beyond the longest wait is refused
  // without waiting.
  const CancelableContext left = Context().WithCancel();
  left.Cancel();
  EXPECT_TRUE(pacer.Wait(left, "a").error().Is(kErrCanceled));    // Its turn was 400 ms off.
  EXPECT_TRUE(pacer.Wait(left, "a").error().Is(kErrCanceled));    // 800 ms.
  EXPECT_TRUE(pacer.Wait({}, "a").error().Is(kErrPacedTooLong));  // 1200 ms.
  // Failures are forgotten after the lifetime.
  clock.Advance(10min);
  EXPECT_OK(pacer.Wait({}, "a"));
}

TEST(FailurePacerTest, TheAttemptAfterTheFreeFailuresIsTheFirstToWait) {
  TestClock clock;
  FailurePacer pacer({}, clock);
  for (int n = 0; n < 4; ++n) pacer.Failed("a");
  EXPECT_OK(pacer.Wait({}, "a"));  // The fifth attempt.
  pacer.Failed("a");
  std::atomic<bool> done = false;
  std::thread sixth([&] {
    EXPECT_OK(pacer.Wait({}, "a"));
    done = true;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(99ms);
  EXPECT_FALSE(done);
  clock.Advance(1ms);
  sixth.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace velmor

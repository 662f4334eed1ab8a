#include "base/rate_limit.h"

#include <gtest/gtest.h>

#include "base/clock_testing.h"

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

}  // namespace
}  // namespace velmor

#include "platform/guard/secret_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock_testing.h"
#include "support/expect.h"

namespace velmor::guard {
namespace {

using namespace std::chrono_literals;

const auto kWrong = [] { return false; };
const auto kRight = [] { return true; };

TEST(SecretChecksTest, TheSixthWrongSecretOfAClientWaitsAndNobodyElse) {
  TestClock clock;
  SecretChecks checks({}, clock);
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(checks.Check({}, "10.0.0.1", "amy", Cost::kCheap, kWrong).value(), false);
  }
  // Another client, and the same client at another name, go on at once.
  EXPECT_EQ(checks.Check({}, "10.0.0.2", "amy", Cost::kCheap, kRight).value(), true);
  std::atomic<bool> done = false;
  std::thread sixth([&] {
    EXPECT_EQ(checks.Check({}, "10.0.0.1", "amy", Cost::kCheap, kRight).value(), true);
    done = true;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(99ms);
  EXPECT_FALSE(done);
  clock.Advance(1ms);
  sixth.join();
  EXPECT_TRUE(done);
  // A right secret washes nothing away: the next attempt waits too.
  const CancelableContext left = Context().WithCancel();
  left.Cancel();
  EXPECT_TRUE(checks.Check(left, "10.0.0.1", "amy", Cost::kCheap, kRight).error().Is(kErrCanceled));
}

TEST(SecretChecksTest, AnIpv6ClientIsItsNetworkForItMayTakeAnyAddressOfIt) {
  TestClock clock;
  SecretChecks checks({}, clock);
  // Five guesses, each from a new address of one /64.
  for (int n = 1; n <= 5; ++n) checks.Failed(fmt::format("2001:db8::{}", n), "amy");
  const CancelableContext ended = Context().WithCancel();
  ended.Cancel();
  // The next one, from yet another address there, has to wait: it would, and its context ended.
  EXPECT_TRUE(checks.AwaitTurn(ended, "2001:db8::ffff:1", "amy").Is(kErrCanceled));
  // Another network, an IPv4 client and a client named by a relay go on at once.
  EXPECT_OK(checks.AwaitTurn(ended, "2001:db8:0:1::1", "amy"));
  EXPECT_OK(checks.AwaitTurn(ended, "10.0.0.1", "amy"));
  EXPECT_OK(checks.AwaitTurn(ended, "2001:db8::1 through 10.0.0.1", "amy"));
}

TEST(SecretChecksTest, ManyNamesOfOneClientShareItsFewEntries) {
  TestClock clock;
  SecretChecks checks({}, clock);
  // Each name is long and new: were they kept apart, none would ever be slowed, and the pacer
  // would keep all that was sent.
  for (int n = 0; n < 400; ++n) {
    checks.Failed("10.0.0.1", std::string(10'000, 'a') + std::to_string(n));
  }
  std::atomic<bool> done = false;
  std::thread next([&] {
    checks.AwaitTurn({}, "10.0.0.1", "someone-new").Ignore();
    done = true;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_FALSE(done);
  clock.Advance(1min);
  next.join();
  EXPECT_OK(checks.AwaitTurn({}, "10.0.0.2", "someone-new"));
}

TEST(SecretChecksTest, CostlyChecksTakeTurnsByClient) {
  SecretChecks checks({.costly_seats = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running = 0;
  const auto held = [&] {
    ++running;
    released.wait();
    return true;
  };
  std::thread first([&] { EXPECT_TRUE(checks.Check({}, "a", "", Cost::kCostly, held).value()); });
  while (running < 1) std::this_thread::yield();
  // The same client's second check waits for its first; another client takes the free seat.
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    EXPECT_TRUE(checks.Check({}, "a", "", Cost::kCostly, kRight).value());
    second_done = true;
  });
  EXPECT_TRUE(checks.Check({}, "b", "", Cost::kCostly, kRight).value());
  EXPECT_FALSE(second_done);
  release.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(second_done);
}

}  // namespace
}  // namespace velmor::guard

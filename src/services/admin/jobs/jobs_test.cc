/*
 * Runs the job table on a real scheduler to check that closing ends a waiting job and that a huge
 * interval does not turn into constant runs.
 */
#include "services/admin/jobs/jobs.h"

#include <gmock/gmock.h>

#include <atomic>
#include <limits>
#include <thread>

#include "base/clock_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(JobTableTest, WorkThatWaitsEndsWhenTheServiceStops) {
  cron::Scheduler scheduler;
  JobTable jobs(scheduler);
  std::atomic<bool> waiting = false;
  std::atomic<bool> ended = false;
  jobs.Every(1, [&](const Context& context) {
    waiting = true;
    // Sleep gives false when the context ends before the five minutes are up.
    ended = !context.Sleep(std::chrono::minutes(5));
  });
  ASSERT_OK(scheduler.Start());
  while (!waiting) std::this_thread::yield();
  scheduler.Close();
  EXPECT_TRUE(ended);
}

TEST(JobTableTest, AnIntervalPastTheClocksCountRunsOnlyAtStart) {
  TestClock clock;
  cron::Scheduler scheduler(clock);
  JobTable jobs(scheduler);
  std::atomic<int> longest = 0;
  std::atomic<int> hourly = 0;
  jobs.Every(std::numeric_limits<int64_t>::max(), [&](const Context&) { ++longest; });
  jobs.Every(60, [&](const Context&) { ++hourly; });
  ASSERT_OK(scheduler.Start());
  while (longest == 0 || hourly == 0) std::this_thread::yield();
  ASSERT_TRUE(clock.AwaitSleepers());
  // Passes the hourly run at minute 60, while the capped interval is 100 * 366 * 24 * 60 =
  // 52,704,000 minutes long.
  clock.Advance(std::chrono::minutes(61));
  while (hourly < 2) std::this_thread::yield();
  scheduler.Close();  // Waits for what was started with the hourly run.
  EXPECT_EQ(longest, 1);
}

}  // namespace
}  // namespace velmor::admin

#include "services/admin/jobs/jobs.h"

#include <gmock/gmock.h>

#include <atomic>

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
    ended = !context.Sleep(std::chrono::minutes(5));
  });
  ASSERT_OK(scheduler.Start());
  while (!waiting) std::this_thread::yield();
  scheduler.Close();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace velmor::admin

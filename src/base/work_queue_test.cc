#include "base/work_queue.h"

#include <atomic>

#include "support/expect.h"

namespace velmor {
namespace {

TEST(WorkQueueTest, FinishesItsJobsBeforeItEnds) {
  std::atomic<int> done = 0;
  {
    WorkQueue queue(2, 100);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Add([&done](const Context&) { ++done; }));
  }
  EXPECT_EQ(done, 100);
}

TEST(WorkQueueTest, RefusesWhenFullAndCancelsWhatHangs) {
  std::atomic<int> started = 0;
  const auto hang = [&started](const Context& context) {
    ++started;
    context.Wait();
  };
  {
    WorkQueue queue(1, 1);
    ASSERT_TRUE(queue.Add(hang));
    ASSERT_TRUE(Eventually([&started] { return started == 1; }));
    EXPECT_TRUE(queue.Add(hang));
    EXPECT_FALSE(queue.Add(hang));
  }
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace velmor

#include "base/processor_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/task.h"
#include "support/expect.h"

namespace velmor {
namespace {

using std::chrono_literals::operator""ms;

// Spins, as a decoder's loop does, until a context check fails, and gives that failure.
Status SpinUntilStopped(const Context& context) {
  while (true) {
    TRY(context.Check());
  }
}

TEST(ProcessorBoundTest, EndsTheChecksOfItsThreadOnceSpent) {
  const Context context = Context().WithCancel();
  EXPECT_OK(context.Check());
  {
    const ProcessorBound outer(10'000ms);
    {
      const ProcessorBound inner(50ms);
      EXPECT_TRUE(SpinUntilStopped(context).Is(kErrProcessorTimeExceeded));
      EXPECT_TRUE(context.Done());
      EXPECT_TRUE(context.WithTimeout(1h).Sleep(1h).Is(kErrProcessorTimeExceeded));
    }
    // The outer bound is not spent, and a child context sees it alike.
    EXPECT_OK(context.Check());
    EXPECT_OK(context.WithCancel().Check());
  }
  EXPECT_FALSE(context.Done());
}

// A request's thread past its bound still waits for the tasks of its groups, whose join takes a
// context that never ends: had it given up, the tasks would go on with the frame of a handler that
// has returned.
TEST(ProcessorBoundTest, AContextThatNeverEndsIsNotEndedByIt) {
  const ProcessorBound bound(20ms);
  EXPECT_TRUE(SpinUntilStopped(Context().WithCancel()).Is(kErrProcessorTimeExceeded));
  EXPECT_OK(Context().Check());
  EXPECT_FALSE(Context().Done());
  // Its sleep lasts as long as it was asked to.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_OK(Context().Sleep(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Shared, so that a task that outlives its group, were the join to give up, writes into no frame.
  const auto finished = std::make_shared<std::atomic<int>>(0);
  const auto task = [finished](const Context&) {
    std::this_thread::sleep_for(50ms);
    ++*finished;
  };
  {
    TaskGroup tasks;
    ASSERT_OK(tasks.Spawn(task));
    EXPECT_OK(tasks.Wait());
    EXPECT_EQ(*finished, 1);
    ASSERT_OK(tasks.Spawn(task));
  }
  EXPECT_EQ(*finished, 2);  // The destructor waited too.
  // And a context that can end is still ended by the spent bound.
  EXPECT_TRUE(Context().WithTimeout(1h).Check().Is(kErrProcessorTimeExceeded));
}

}  // namespace
}  // namespace velmor

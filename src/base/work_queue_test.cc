/*
 * Checks the queue from outside, by what its jobs record, what Add answers and how many threads
 * the process has. A queue in an inner block is destroyed at the end of that block, so its jobs
 * have finished or been dropped before the checks that follow.
 */
#include "base/work_queue.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "base/handle.h"
#include "support/expect.h"

namespace velmor {
namespace {

// Linux lists one entry here for each thread of the process, the calling one included.
size_t ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

TEST(WorkQueueTest, FinishesItsJobsBeforeItEnds) {
  std::atomic<int> done = 0;
  {
    WorkQueue queue(2, 100);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.Add([&done](const Context&) { ++done; }));
  }
  EXPECT_EQ(done, 100);
}

TEST(WorkQueueTest, OneWorkerKeepsTheOrderOfTheJobs) {
  // Needs no lock: a single worker appends, and the test reads only after the queue is gone.
  std::vector<int> order;
  {
    WorkQueue queue(1, 1000);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(queue.Add([&order, i](const Context&) { order.push_back(i); }));
    }
  }
  ASSERT_EQ(order.size(), 1000U);
  EXPECT_TRUE(std::ranges::is_sorted(order));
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
  // The destructor cancels the first job after its grace, and the worker then ends without taking
  // the second.
  EXPECT_EQ(started, 1);
}

TEST(WorkQueueTest, HoldsThreadsOnlyForTheJobsThatItRunsAndNoMoreThanItsWorkers) {
  constexpr int kWorkers = 8;
  constexpr int kWaiting = 3;
  // A sanitizer starts a thread of its own with the first other thread.
  TaskGroup().Spawn([](const Context&) {}).Ignore();
  StopIdleThreads();
  const size_t idle = ThreadCount();
  WorkQueue queue(kWorkers, kWaiting);
  EXPECT_EQ(ThreadCount(), idle);

  std::atomic<int> running = 0;
  std::atomic<int> most_at_once = 0;
  const CancelableContext opened = Context().WithCancel();
  // Declared after the queue, so it runs before the queue's destructor even when an assertion
  // returns early. The held jobs wait for this alone and not for their own context.
  const ScopeExit open_at_the_end([&] { opened.Cancel(); });
  const auto held = [&](const Context&) {
    const int now = ++running;
    int most = most_at_once;
    // A failed exchange reloads `most`, so the loop ends once another job has recorded as high a
    // count.
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    opened.Wait();
    --running;
  };
  // A free worker takes a job at once, so that all of these are taken, however soon they come.
  for (int i = 0; i < kWorkers + kWaiting; ++i) ASSERT_TRUE(queue.Add(held)) << i;
  // Eight jobs run or are about to and three wait, so the twelfth finds no place.
  EXPECT_FALSE(queue.Add(held));
  ASSERT_TRUE(Eventually([&] { return running == kWorkers; }));
  EXPECT_LE(ThreadCount(), idle + kWorkers);

  opened.Cancel();
  ASSERT_TRUE(Eventually([&] { return running == 0 && queue.Add([](const Context&) {}); }));
  EXPECT_EQ(most_at_once, kWorkers);
  // The workers have ended with their jobs.
  ASSERT_TRUE(Eventually([&] {
    StopIdleThreads();
    return ThreadCount() == idle;
  }));
}

}  // namespace
}  // namespace velmor

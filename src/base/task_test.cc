/*
 * Exercises task groups and the pool behind them from outside, through outcomes, thread counts and
 * the kernel's view of each thread in /proc/self/task. The pool is shared by the whole process, so
 * tests that measure threads call StopIdleThreads first, to be rid of those that earlier tasks
 * left. A latch as large as the number of tasks holds each one until the last has started, which
 * forces that many threads to exist together; a pool with too few would hang the test.
 */
#include "base/task.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handle.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(TaskGroupTest, TasksThatWaitOnOneAnotherAllRun) {
  constexpr int kTasks = 200;
  std::latch everybody(kTasks);
  TaskGroup tasks;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_OK(tasks.Spawn([&](const Context&) { everybody.arrive_and_wait(); }));
  }
  EXPECT_OK(tasks.Wait());
}

TEST(TaskGroupTest, AnExceptionBecomesTheGroupsError) {
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([](const Context&) { throw std::runtime_error("boom"); }));
  EXPECT_EQ(ErrorText(tasks.Wait()), "boom");
}

TEST(TaskGroupTest, DestructionCancelsJoinsAndReleasesCaptures) {
  const auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    TaskGroup tasks;
    ASSERT_OK(tasks.Spawn([finished](const Context& context) {
      context.Wait();
      *finished = true;
    }));
    // Nothing has ended the tasks' context yet, so the task still blocks and this wait runs out.
    // The task stays in the group, for the destructor to cancel and join.
    EXPECT_TRUE(tasks.Wait(Context().WithTimeout(1ms)).Is(kErrDeadlineExceeded));
  }
  EXPECT_TRUE(*finished);
  // The pool destroys a task with its captures before it reports the end to the group, so the
  // count is exact as soon as the destructor returns.
  EXPECT_EQ(finished.use_count(), 1);
}

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(TaskGroupTest, IdleThreadsCanBeEndedAndStartAgain) {
  // A sanitizer starts a thread of its own with the first other thread.
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([](const Context&) {}));
  ASSERT_OK(tasks.Wait());
  StopIdleThreads();
  const size_t without_pool = ThreadCount();

  constexpr int kTasks = 5;
  std::latch everybody(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_OK(tasks.Spawn([&](const Context&) { everybody.arrive_and_wait(); }));
  }
  ASSERT_OK(tasks.Wait());
  EXPECT_GE(ThreadCount(), without_pool + kTasks);

  // A thread puts itself on the idle list before it reports its task's end, so after Wait() this
  // finds all five.
  StopIdleThreads();
  EXPECT_EQ(ThreadCount(), without_pool);
  ASSERT_OK(tasks.Spawn([](const Context&) {}));
  EXPECT_OK(tasks.Wait());
}

TEST(TaskGroupTest, ThreadsThatEndAreJoinedWithoutAnotherStart) {
  SetIdleThreadLifetime(20ms);
  const ScopeExit restore([] { SetIdleThreadLifetime(10s); });
  // A thread works out its deadline as it becomes idle. Those already waiting would keep the one
  // from the old lifetime.
  StopIdleThreads();

  constexpr int kTasks = 5;
  std::latch everybody(kTasks);
  TaskGroup tasks;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_OK(tasks.Spawn([&](const Context&) { everybody.arrive_and_wait(); }));
  }
  ASSERT_OK(tasks.Wait());

  // The surplus ends and is joined; one thread stays idle to join those of a later burst.
  EXPECT_TRUE(Eventually([] {
    const PoolThreads threads = CountPoolThreads();
    return threads.idle == 1 && threads.ended == 0;
  }));
  ASSERT_OK(tasks.Spawn([](const Context&) {}));
  EXPECT_OK(tasks.Wait());
}

// A line of each thread's status, by the thread.
std::map<pid_t, std::string> ThreadStatus(const std::set<pid_t>& threads, std::string_view field) {
  std::map<pid_t, std::string> lines;
  for (const pid_t thread : threads) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);) {
      // A thread that is gone has no file to read and so gets no entry, not an empty one.
      if (line.starts_with(field)) lines[thread] = line.substr(field.size());
    }
  }
  return lines;
}

TEST(TaskGroupTest, ATaskWakesOneIdleThreadAndLeavesTheOthersAsleep) {
  StopIdleThreads();
  constexpr size_t kTasks = 8;
  std::latch everybody(kTasks);
  std::mutex mutex;
  std::set<pid_t> idle;
  TaskGroup tasks;
  for (size_t i = 0; i < kTasks; ++i) {
    ASSERT_OK(tasks.Spawn([&](const Context&) {
      {
        const std::lock_guard lock(mutex);
        idle.insert(gettid());
      }
      everybody.arrive_and_wait();
    }));
  }
  ASSERT_OK(tasks.Wait());

  for (int round = 0; round < 3; ++round) {
    // Every thread must be both listed as idle and asleep in the kernel before the counts are
    // read. One still on its way to sleep would add a switch of its own and pass for a woken one.
    ASSERT_TRUE(Eventually([&] {
      const std::map<pid_t, std::string> states = ThreadStatus(idle, "State:");
      return CountPoolThreads().idle == kTasks &&
             std::ranges::all_of(states, [](const auto& state) {
               return state.second.find('S') != std::string::npos;
             });
    }));
    // This count rises when a thread blocks, so one woken for nothing shows it on going back to
    // sleep.
    const std::map<pid_t, std::string> before = ThreadStatus(idle, "voluntary_ctxt_switches:");
    std::atomic<pid_t> ran = 0;
    ASSERT_OK(tasks.Spawn([&](const Context&) { ran = gettid(); }));
    ASSERT_OK(tasks.Wait());
    const std::map<pid_t, std::string> after = ThreadStatus(idle, "voluntary_ctxt_switches:");
    EXPECT_TRUE(idle.contains(ran));
    for (const auto& [thread, sleeps] : before) {
      if (thread != ran) {
        EXPECT_EQ(after.at(thread), sleeps) << "thread " << thread << " woke";
      }
    }
  }
}

TEST(TaskGroupTest, ForEachAtOnceRunsEveryCallAtTheSameTime) {
  constexpr size_t kCalls = 5;
  std::latch everybody(kCalls);
  std::vector<size_t> seen(kCalls);
  ForEachAtOnce({}, kCalls, [&](const Context&, size_t index) {
    everybody.arrive_and_wait();
    // Each call writes an element of its own, so no lock is needed, and the vector is read only
    // after all calls have returned.
    seen[index] = index + 1;
  });
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace velmor

/*
 * Checks RunEvery on a test clock, with a job that is held during its third run, and SingleRun by
 * itself, for which firings start, which are skipped and which are told.
 */
#include "base/periodic.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "base/clock_testing.h"
#include "base/notification.h"
#include "base/task.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;

TEST(PeriodicTest, RunEveryKeepsItsBeatAndTellsTheBeatsThatARunOverranOnce) {
  std::vector<std::string> told;
  SetSkippedRunNotice([&](std::string_view job) { told.emplace_back(job); });
  TestClock clock;
  std::vector<Duration> calls;
  Notification began;
  Notification released;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context& context) {
    RunEvery(context, clock, {"scan", 10s}, [&] {
      calls.push_back(clock.Elapsed());
      if (calls.size() == 3) {
        began.Notify();
        released.Wait();
      }
    });
  }));
  // A late wake is no overrun: the beats that it slept through are dropped without a word.
  for (const Duration step : {9s, 1s, 35s, 5s}) {
    // Time moves only once the job is asleep, so each step meets a sleep already begun.
    ASSERT_TRUE(clock.AwaitSleepers());
    clock.Advance(step);
  }
  began.Wait();
  clock.Advance(25s);  // The third run holds two beats.
  released.Notify();
  ASSERT_TRUE(clock.AwaitSleepers());
  clock.Advance(5s);
  ASSERT_TRUE(clock.AwaitSleepers());
  tasks.Stop();
  // The notice refers to the local `told`, so it is taken back before that goes.
  SetSkippedRunNotice({});
  // The steps add up to 10 s, 45 s and 50 s. The third run lasts until 75 s and misses the beats
  // at 60 s and 70 s, told once; the next is at 80 s.
  EXPECT_EQ(calls, (std::vector<Duration>{10s, 45s, 50s, 80s}));
  EXPECT_THAT(told, ElementsAre("scan"));
}

TEST(PeriodicTest, ARunStartsOnlyWhenTheLastHasFinishedAndEachRunTellsOnce) {
  using Firing = SingleRun::Firing;
  SingleRun run;
  std::vector<Firing> firings;
  // The second round shows that Finished() clears both marks.
  for (int round = 0; round < 2; ++round) {
    for (int firing = 0; firing < 3; ++firing) firings.push_back(run.Fire());
    run.Finished();
  }
  EXPECT_THAT(firings, ElementsAre(Firing::kStart, Firing::kSkipAndTell, Firing::kSkip,
                                   Firing::kStart, Firing::kSkipAndTell, Firing::kSkip));
}

}  // namespace
}  // namespace velmor

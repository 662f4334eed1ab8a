/*
 * Tests the reading of cron notation and the times it yields, then the scheduler that runs jobs by
 * them. The notation tests ask a schedule for one firing after another from a fixed start in New
 * York. The scheduler tests move a test clock by hand and wait for counters that the jobs change
 * on other threads. Each of them closes its scheduler before those counters go out of scope.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

#include "base/clock_testing.h"
#include "base/cron/scheduler.h"
#include "base/notification.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "support/expect.h"

namespace velmor::cron {
namespace {

using ::testing::ElementsAre;

// The next three firings in New York after `start`, written with `layout`.
std::string Firings(std::string_view specification, std::string_view start,
                    std::string_view layout) {
  const Schedule schedule = MUST(Parse(specification, Precision::kSeconds));
  std::optional<Time> time =
      MUST(ParseTime(kLayoutDateTime, start, MUST(Zone::Load("America/New_York"))));
  std::vector<std::string> firings;
  // Each firing is the `now` of the next question. An empty answer ends the loop early, so
  // February 30 gives an empty text.
  while (firings.size() < 3 && (time = schedule(*time))) {
    firings.push_back(FormatTime(*time, layout));
  }
  return Join(firings, ", ");
}

TEST(CronTest, FindsTheNextFirings) {
  // The start lies half a second past 10:00:00, so "10/20,1" begins at second 1 and goes on with
  // 10 and 30. Monday, May 13 is taken along with the Fridays, since both day fields are
  // restricted.
  const struct {
    std::string_view specification, layout, expected;
  } cases[] = {
      {"0 */5 * * * *", "15:04:05", "10:05:00, 10:10:00, 10:15:00"},
      {"10/20,1 0 9-10 ? * *", "2 15:04:05", "1 10:00:01, 1 10:00:10, 1 10:00:30"},
      {"0 0 0 13 * FRI", "Mon 2", "Fri 3, Fri 10, Mon 13"},
      {"0 0 0 * jun-Jul sat", "Jan 2", "Jun 1, Jun 8, Jun 15"},
      {"0 0 0 29 2 *", "2006", "2028, 2032, 2036"},
      {"0 0 0 30 2 *", "2006", ""},
      {"@weekly", "Mon 2 15:04", "Sun 5 00:00, Sun 12 00:00, Sun 19 00:00"},
      {"@every 90.5s", "04:05.9", "01:30, 03:00, 04:30"},
  };
  for (const auto& [specification, layout, expected] : cases) {
    EXPECT_EQ(Firings(specification, "2024-05-01 10:00:00.5", layout), expected) << specification;
  }
}

TEST(CronTest, NeitherSkipsNorRepeatsAcrossDaylightSavingChanges) {
  constexpr std::string_view kLayout = "2 15:04 MST";
  // On March 10 the clocks go from 02:00 to 03:00, so 02:30 does not exist and the firing comes at
  // 03:30.
  EXPECT_EQ(Firings("0 30 2 * * *", "2024-03-09 00:00:00", kLayout),
            "9 02:30 EST, 10 03:30 EDT, 11 02:30 EDT");
  // On November 3, 01:30 comes twice. A schedule for that hour takes the first, while the hourly
  // one below takes both.
  EXPECT_EQ(Firings("0 30 1 * * *", "2024-11-02 00:00:00", kLayout),
            "2 01:30 EDT, 3 01:30 EDT, 4 01:30 EST");
  EXPECT_EQ(Firings("0 30 * * * *", "2024-11-03 01:00:00", kLayout),
            "3 01:30 EDT, 3 01:30 EST, 3 02:30 EST");
}

TEST(CronTest, RefusesBadSpecifications) {
  // Six fields are one too many at minute precision, days of the month begin at 1, weekdays end at
  // 6, and "@every 5" lacks a unit.
  for (const auto* bad : {"", "0 * * * * *", "60 * * * *", "* * 0 * *", "* * * * 7", "5-1 * * * *",
                          "*/0 * * * *", "1-2-3 * * * *", "* * * foo *", "@often", "@every 5"}) {
    EXPECT_FALSE(Parse(bad, Precision::kMinutes)) << bad;
  }
}

TEST(SchedulerTest, IntervalsFromTheStartFireAtOnce) {
  TestClock clock;
  Scheduler scheduler(clock);
  std::atomic<int> runs = 0;
  scheduler.Add(EveryFromStart(5min), [&](const Context&) { ++runs; });
  const auto daily = scheduler.Add(MUST(DailyAt("18:30")), [](const Context&) {});
  ASSERT_OK(scheduler.Start());
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  clock.Advance(4min);
  ASSERT_TRUE(clock.AwaitSleepers());
  EXPECT_EQ(runs, 1);
  clock.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  EXPECT_EQ(scheduler.NextFiring(daily), MUST(ParseRfc3339("2024-01-01T18:30:00Z")));
  scheduler.Close();

  for (const std::string_view wrong : {"24:00", "7:30", "07:60", "0730", "aa:bb"}) {
    EXPECT_FALSE(DailyAt(wrong)) << wrong;
  }
}

TEST(SchedulerTest, AJobNeverOverlapsItselfAndSaysSoOnceARun) {
  TestClock clock;
  std::mutex mutex;
  std::vector<std::string> told;
  Scheduler scheduler(clock, [&](std::string_view name) {
    const std::lock_guard lock(mutex);
    told.emplace_back(name);
  });
  const auto told_now = [&] {
    const std::lock_guard lock(mutex);
    return told;
  };
  std::atomic<int> running = 0, started = 0, others = 0;
  Notification release;
  ASSERT_OK(scheduler.Add(
      "* * * * *", Precision::kMinutes,
      [&](const Context&) {
        ++running, ++started;
        release.Wait();
        --running;
      },
      "status report"));
  ASSERT_OK(scheduler.Add("* * * * *", Precision::kMinutes, [&](const Context&) { ++others; }));
  ASSERT_OK(scheduler.Start());

  clock.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return running == 1 && others == 1; }));
  // The second job goes from 1 to 4 runs and so shows that each firing was handled, while the
  // first job is still held in its first run.
  for (int minute = 0; minute < 3; ++minute) {
    clock.Advance(1min);
    ASSERT_TRUE(Eventually([&] { return others == minute + 2; }));
  }
  // The timekeeper passes on the notice before it sleeps, so the notice must be in once it is
  // asleep again.
  ASSERT_TRUE(clock.AwaitSleepers());
  EXPECT_EQ(started, 1);
  EXPECT_THAT(told_now(), ElementsAre("status report"));

  release.Notify();
  ASSERT_TRUE(Eventually([&] { return running == 0; }));
  clock.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return started == 2; }));
  scheduler.Close();
  EXPECT_EQ(running, 0);
}

TEST(SchedulerTest, RunsThatMayOverlapDoAndEndWithTheScheduler) {
  TestClock clock;
  Scheduler scheduler(clock);
  std::atomic<int> running = 0;
  scheduler.Add(
      MUST(Parse("* * * * *", Precision::kMinutes)),
      [&](const Context& context) {
        ++running;
        context.Wait();
        --running;
      },
      "timer", Scheduler::Overlap::kAllowed);
  ASSERT_OK(scheduler.Start());
  clock.Advance(1min);
  ASSERT_TRUE(Eventually([&] { return running == 1; }));
  // Sixty firings fall due in this hour, and a single run makes up for them.
  clock.Advance(1h);
  ASSERT_TRUE(Eventually([&] { return running == 2; }));
  scheduler.Close();
  EXPECT_EQ(running, 0);
}

TEST(SchedulerTest, EntriesChangeWhileItRunsAndRestWhileItIsStopped) {
  TestClock clock;
  Scheduler scheduler(clock);
  std::atomic<int> runs = 0;
  const auto count = [&](const Context&) { ++runs; };
  ASSERT_OK(scheduler.Start());
  const auto hourly = MUST(scheduler.Add("@hourly", Precision::kMinutes, count));
  // The timekeeper now sleeps until the full hour; adding the ten-second entry must wake it, or
  // its firing would be slept through.
  ASSERT_TRUE(clock.AwaitSleepers());

  const auto often = MUST(scheduler.Add("@every 10s", Precision::kMinutes, count));
  clock.Advance(10s);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));

  scheduler.Remove(often);
  scheduler.Stop();
  clock.Advance(1h);
  ASSERT_OK(scheduler.Start());
  // The clock stands at 01:00:10. The 01:00 firing passed while the scheduler was stopped and is
  // not made up for.
  EXPECT_EQ(scheduler.NextFiring(hourly), MUST(ParseRfc3339("2024-01-01T02:00:00Z")));
  EXPECT_EQ(scheduler.NextFiring(often), std::nullopt);
  scheduler.Close();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace velmor::cron

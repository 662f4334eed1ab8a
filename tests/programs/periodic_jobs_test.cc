// Every program's periodic jobs, from the program's own table: a run held longer than the job's
// period is not started again while it goes, and its skipped firings are told once, with the
// job's name, whether the job runs by a beat of its own or by a scheduler. The programs that are
// not listed run no periodic job.

#include "automation/periodic_jobs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock_testing.h"
#include "base/cron/scheduler.h"
#include "base/notification.h"
#include "base/task.h"
#include "devices/serial/periodic_jobs.h"
#include "devices/video/periodic_jobs.h"
#include "services/admin/periodic_jobs.h"
#include "services/control/periodic_jobs.h"
#include "services/logs/periodic_jobs.h"
#include "support/expect.h"

namespace velmor {
namespace {

using ::testing::ElementsAre;

struct ProgramJobs {
  std::string_view programs;
  PeriodicJobTable jobs;
};

const ProgramJobs kPrograms[] = {
    {"tollick", serial::kPeriodicJobs},
    {"pellory", video::kPeriodicJobs},
    {"VelmorLogsManager", logs::kPeriodicJobs},
    {"kindrel, doverin, ferrodin", action::kPeriodicJobs},
    {"resolan", admin::kPeriodicJobs},
    {"marbeck", control::kPeriodicJobs},
};

// A job's work that holds its first run until released, and counts the runs that began.
class HeldWork {
 public:
  void Run() {
    int run = 0;
    {
      const std::lock_guard lock(mutex_);
      run = ++runs_;
    }
    began_.Notify();
    if (run == 1) released_.Wait();
  }
  void AwaitFirst() { began_.Wait(); }
  void Release() { released_.Notify(); }
  int Runs() {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  int runs_ = 0;
  Notification began_;
  Notification released_;
};

// What the programs' log would hear of skipped runs.
class ToldSkips {
 public:
  ToldSkips() {
    SetSkippedRunNotice([this](std::string_view job) {
      const std::lock_guard lock(mutex_);
      names_.emplace_back(job);
    });
  }
  ~ToldSkips() { SetSkippedRunNotice({}); }
  std::vector<std::string> Names() {
    const std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

TEST(PeriodicJobsTest, EachProgramNamesEachOfItsJobsOnce) {
  for (const auto& [programs, jobs] : kPrograms) {
    std::set<std::string_view> names;
    for (const PeriodicJob* job : jobs) {
      EXPECT_FALSE(job->name.empty()) << programs;
      EXPECT_GT(job->period, Duration::zero()) << programs << ": " << job->name;
      EXPECT_TRUE(names.insert(job->name).second) << programs << ": " << job->name;
    }
  }
}

TEST(PeriodicJobsTest, ABeatOverrunByAHeldRunStartsNothingAndIsToldOnce) {
  for (const auto& [programs, jobs] : kPrograms) {
    for (const PeriodicJob* job : jobs) {
      SCOPED_TRACE(fmt::format("{}: {}", programs, job->name));
      ToldSkips told;
      TestClock clock;
      HeldWork work;
      TaskGroup tasks;
      ASSERT_OK(tasks.Spawn(
          [&](const Context& context) { RunEvery(context, clock, *job, [&] { work.Run(); }); }));
      ASSERT_TRUE(clock.AwaitSleepers());
      clock.Advance(job->period);
      work.AwaitFirst();
      clock.Advance(job->period * 5 / 2);  // Two more beats come while the run goes.
      work.Release();
      ASSERT_TRUE(clock.AwaitSleepers());
      EXPECT_EQ(work.Runs(), 1);
      EXPECT_THAT(told.Names(), ElementsAre(job->name));

      clock.Advance(job->period / 2);  // The next beat, once the run is over.
      ASSERT_TRUE(clock.AwaitSleepers());
      EXPECT_EQ(work.Runs(), 2);
      EXPECT_THAT(told.Names(), ElementsAre(job->name));
      tasks.Stop();
    }
  }
}

TEST(PeriodicJobsTest, AScheduledFiringWhileAHeldRunGoesStartsNothingAndIsToldOnce) {
  for (const auto& [programs, jobs] : kPrograms) {
    for (const PeriodicJob* job : jobs) {
      SCOPED_TRACE(fmt::format("{}: {}", programs, job->name));
      ToldSkips told;
      TestClock clock;
      HeldWork work;
      cron::Scheduler scheduler(clock);
      scheduler.Add(
          cron::EveryFromStart(job->period), [&](const Context&) { work.Run(); },
          std::string(job->name));
      ASSERT_OK(scheduler.Start());
      work.AwaitFirst();
      for (int firing = 0; firing < 2; ++firing) {
        ASSERT_TRUE(clock.AwaitSleepers());
        clock.Advance(job->period);
      }
      ASSERT_TRUE(clock.AwaitSleepers());
      EXPECT_EQ(work.Runs(), 1);
      EXPECT_THAT(told.Names(), ElementsAre(job->name));

      work.Release();
      scheduler.Wait();
      clock.Advance(job->period);
      ASSERT_TRUE(clock.AwaitSleepers());
      scheduler.Wait();
      EXPECT_EQ(work.Runs(), 2);
      EXPECT_THAT(told.Names(), ElementsAre(job->name));
      scheduler.Close();
    }
  }
}

}  // namespace
}  // namespace velmor

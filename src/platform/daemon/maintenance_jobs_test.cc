/*
 * Checks that a job outlives the client that asked for it, that a second job of its kind is
 * refused, and how ends are recorded and reported. A HeldJob keeps its work running on the job's
 * thread until the test releases it or the service stops, so the tests can look at a job while it
 * is under way. Its two counters tell a job that began from one that ran to its end.
 */
#include "platform/daemon/maintenance_jobs.h"

#include <atomic>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

using State = JobOutcome::State;

// A job that runs until it is let go, and then ends as it is told.
struct HeldJob {
  // The work keeps `this`, so the HeldJob must outlive the job: Wait() or Stop() comes before the
  // test ends.
  MaintenanceJobs::Work Work(Status outcome = {}) {
    return [this, outcome](const Context& context) -> Status {
      ++started;
      const Context ends = released;
      // A stop of the jobs also cancels `released`, so one wait serves both ends. The check after
      // it tells them apart: a stop returns the context's error and leaves `finished` as it was.
      const Context::Subscription stop = context.OnCancel([this] { released.Cancel(); });
      ends.Wait();
      if (context.Done()) return context.Check();
      ++finished;
      return outcome;
    };
  }

  CancelableContext released = Context().WithTimeout(30s);
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
};

TEST(MaintenanceJobsTest, AJobWhoseClientLeavesRunsToItsEndAndItsOutcomeIsKept) {
  std::vector<std::pair<std::string, bool>> reports;
  std::mutex reported;
  MaintenanceJobs jobs({}, [&](std::string_view kind, const Status& outcome) {
    const std::lock_guard lock(reported);
    reports.emplace_back(kind, bool(outcome));
  });
  HeldJob flash;
  const CancelableContext client = Context().WithCancel();
  client.Cancel();
  // The client has gone before the call, so Run() may return before the job's thread has begun;
  // hence the wait for `started`.
  EXPECT_TRUE(jobs.Run(client, "firmware", flash.Work()).Is(kErrCanceled));
  ASSERT_TRUE(Eventually([&] { return flash.started == 1; }));
  EXPECT_EQ(jobs.Outcome("firmware").state, State::kRunning);

  // One of a kind at a time: a second flash is refused and never runs; other kinds go on.
  EXPECT_TRUE(jobs.Run({}, "firmware", flash.Work()).Is(kErrJobRunning));
  EXPECT_OK(jobs.Run({}, "containers", [](const Context&) { return Status(); }));
  EXPECT_EQ(jobs.Outcome("containers").state, State::kSucceeded);

  flash.released.Cancel();
  jobs.Wait();
  EXPECT_EQ((std::pair{flash.started.load(), flash.finished.load()}), (std::pair{1, 1}));
  const JobOutcome flashed = jobs.Outcome("firmware");
  EXPECT_EQ(flashed.state, State::kSucceeded);
  // The two times may be equal for so short a job, so only the reverse order is an error.
  EXPECT_FALSE(flashed.ended < flashed.started);
  // Only the end that nobody waited for is told.
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{"firmware", true}}));
  EXPECT_EQ(jobs.Outcome("backup").state, State::kNone);
}

TEST(MaintenanceJobsTest, AFailureReachesItsWaiterAndTheRecordAndTheServiceStopEndsAJob) {
  MaintenanceJobs jobs;
  EXPECT_EQ(
      ErrorText(jobs.Run({}, "renewal", [](const Context&) { return Status(Error("acme")); })),
      "acme");
  const JobOutcome failed = jobs.Outcome("renewal");
  EXPECT_EQ(failed.state, State::kFailed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->Text(), "acme");

  HeldJob restart;
  ASSERT_OK(jobs.Start("containers", restart.Work()));
  ASSERT_TRUE(Eventually([&] { return restart.started == 1; }));
  jobs.Stop();
  EXPECT_EQ(restart.finished, 0);
  EXPECT_EQ(jobs.Outcome("containers").state, State::kFailed);
}

}  // namespace
}  // namespace velmor

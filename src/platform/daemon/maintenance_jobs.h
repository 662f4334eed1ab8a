// Maintenance that a request starts on the host and that must not stop halfway when its client
// leaves: a restart of containers, a firmware flash, a certificate's renewal. Each job runs in a
// task of the service, under the service's own context, and at most one of each kind runs at a
// time. The request waits for the job's end only while its client stays: a client that leaves ends
// its own wait, never the job. How the last job of each kind ended is kept.
//
//   MaintenanceJobs jobs;  // A member of the service, which ends with it.
//   auto output = std::make_shared<std::string>();
//   const Status flashed = jobs.Run(request.GetContext(), "firmware", [output](const Context& c) {
//     return Flash(c, *output);
//   });
//
// The work runs after the request may have gone: it must own, or share, all that it uses.

#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/task.h"
#include "base/time.h"

namespace velmor {

// A job of the kind is under way already.
inline constexpr ErrorKind kErrJobRunning{"another operation of this kind is under way"};

// How the last job of a kind has ended, or that it has not yet.
struct JobOutcome {
  enum class State { kNone, kRunning, kSucceeded, kFailed };

  State state = State::kNone;
  std::optional<Error> error;  // Of a failed job.
  Time started;
  Time ended;  // Zero while it runs.
};

// All methods may be called from any thread.
class MaintenanceJobs {
 public:
  using Work = std::function<Status(const Context& context)>;
  // Told, on the job's thread, of each end that no request waited for (a job of Start(), or one
  // whose client has left), so that the service's log keeps what nobody was there to see.
  using Report = std::function<void(std::string_view kind, const Status& outcome)>;

  // The jobs' context is a child of `service`, which ends when the service stops.
  explicit MaintenanceJobs(const Context& service = {}, Report report = nullptr);
  MaintenanceJobs(const MaintenanceJobs&) = delete;
  MaintenanceJobs& operator=(const MaintenanceJobs&) = delete;
  ~MaintenanceJobs();  // Stops.

  // Starts `work` as the job `kind` and waits for its end while `waiter` lasts. Gives the job's own
  // status; kErrJobRunning, without starting it, when a job of the kind runs; or the waiter's
  // error when the waiter ends first, while the job goes on to its end.
  Status Run(const Context& waiter, std::string_view kind, Work work);

  // Starts `work` as the job `kind` and returns at once; fails as Run() does before it starts.
  Status Start(std::string_view kind, Work work);

  JobOutcome Outcome(std::string_view kind) const;

  // Waits until no job is left: for tests, and for a service that stops in order.
  void Wait();

  // Ends the jobs' context and waits for them.
  void Stop();

 private:
  struct Job;

  Result<std::shared_ptr<Job>> Begin(std::string_view kind, Work work, bool waited);

  Report report_;
  mutable std::mutex mutex_;
  std::map<std::string, JobOutcome, std::less<>> outcomes_;
  TaskGroup tasks_;  // Last, so that the jobs end before the members that they use.
};

}  // namespace velmor

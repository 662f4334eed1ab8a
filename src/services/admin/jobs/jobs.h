// The service's periodic work: new log files at midnight, and whatever the features schedule (the
// local hub's status every minute, the push of readings, the renewal of the ACME certificate). A
// run that is due starts in a task of its own; one that comes while the job's last run is still
// working is skipped, and the service log says so once.

#pragma once

#include <functional>
#include <string>

#include "base/cron/scheduler.h"

namespace velmor::admin {

class JobTable {
 public:
  explicit JobTable(cron::Scheduler& scheduler) : scheduler_(scheduler) {}

  // Runs at once, and then every `minutes`, at most a century; none below 1 schedules nothing. A
  // run that comes while the last is still going is skipped, and `name` says which job it was.
  // The work's context ends when the service stops, and all that it waits for must end with it:
  // the stop waits for the run.
  void Every(int64_t minutes, cron::Scheduler::Job work, std::string name = {});
  // Each day at "HH:MM" local time. Fails for a time of day that is not one.
  Status Daily(std::string_view clock_time, std::function<void()> work, std::string name = {});
  // As above, for work that waits: its context ends when the service stops.
  Status Daily(std::string_view clock_time, cron::Scheduler::Job work, std::string name = {});

 private:
  cron::Scheduler& scheduler_;
};

// Starts the logging of each new day in `log_folder` at 00:00.
Status AddLogRollover(JobTable& jobs, std::string log_folder, std::string version);

}  // namespace velmor::admin

#include "services/admin/jobs/jobs.h"

#include <algorithm>
#include <chrono>

#include "base/cron/schedule.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/periodic_jobs.h"

namespace velmor::admin {
namespace {

// A century: a longer interval, as a settings file may hold, would overflow the clock's count and
// come out as a run every second.
constexpr int64_t kLongestInterval = int64_t{100} * 366 * 24 * 60;

}  // namespace

void JobTable::Every(int64_t minutes, cron::Scheduler::Job work, std::string name) {
  if (minutes < 1) return;
  scheduler_.Add(cron::EveryFromStart(std::chrono::minutes(std::min(minutes, kLongestInterval))),
                 std::move(work), std::move(name));
}

Status JobTable::Daily(std::string_view clock_time, std::function<void()> work, std::string name) {
  return Daily(
      clock_time, [work = std::move(work)](const Context&) { work(); }, std::move(name));
}

Status JobTable::Daily(std::string_view clock_time, cron::Scheduler::Job work, std::string name) {
  scheduler_.Add(TRY(cron::DailyAt(clock_time)), std::move(work), std::move(name));
  return {};
}

Status AddLogRollover(JobTable& jobs, std::string log_folder, std::string version) {
  return jobs.Daily(
      "00:00",
      [log_folder = std::move(log_folder), version = std::move(version)] {
        // A failure leaves the day before's logger in use.
        InitLogger(log_folder, true, version).Ignore();
      },
      std::string(kLogRollover.name));
}

}  // namespace velmor::admin

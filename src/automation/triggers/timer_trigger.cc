/*
 * Works out when a timer trigger is due, from an interval or a cron text, and fires it if its
 * active time admits the moment.
 */
#include "automation/triggers/timer_trigger.h"

#include <utility>

namespace velmor::triggers {

Result<cron::Schedule> TimerTrigger::MakeSchedule() const {
  if (interval == 0s) return cron::Parse(schedule, cron::Precision::kSeconds);

  return cron::Schedule([period = interval, first = true](const Time& now) mutable {
    if (!std::exchange(first, false)) return now + period;
    // Rounded down, also for the negative counts of seconds before 1970.
    const int64_t seconds = now.Unix();
    // With a period of 60, second -30 divides to 0 and is corrected to -1, so the firing falls on
    // 0; second 60 gives 120, not 60 again.
    const int64_t intervals = seconds / period.count() - (seconds % period.count() < 0 ? 1 : 0);
    return Time::FromUnix((intervals + 1) * period.count());
  });
}

void TimerTrigger::Run(const Services& services) const {
  if (!trigger.Admits(services, services.clock.Now())) return;
  trigger.Fire(services, Blob(), {{"TriggerType", "Timer"}});
}

}  // namespace velmor::triggers

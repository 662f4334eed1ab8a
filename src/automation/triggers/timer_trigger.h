// A trigger that fires by the clock.

#pragma once

#include <chrono>
#include <string>

#include "automation/triggers/trigger.h"
#include "base/cron/schedule.h"

namespace velmor::triggers {

struct TimerTrigger {
  // With an interval, the first firing falls on a multiple of it since 1970, and each later one an
  // interval after the one before. Fails when the cron text is needed and is invalid.
  Result<cron::Schedule> MakeSchedule() const;

  // One firing. May be called from any thread.
  void Run(const Services& services) const;

  Trigger trigger;
  std::chrono::seconds interval{};
  std::string schedule;  // Six cron fields; counts only when the interval is zero.
};

}  // namespace velmor::triggers

// When recurring work is due, and cron's notation for it.

#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace velmor::cron {

// Gives the first firing time after `now`, or none when there are no more.
using Schedule = std::function<std::optional<Time>(const Time& now)>;

enum class Precision {
  kMinutes,  // Five fields: minute, hour, day of month, month, day of week (0 is Sunday).
  kSeconds,  // Six: the second comes first.
};

// Each field is a list of "*" (or "?"), values and ranges, each with an optional "/step"; months
// and days of the week may be named ("jan", "MON"). When both day fields are restricted, either
// will do. The whole may also be @yearly, @annually, @monthly, @weekly, @daily, @midnight, @hourly
// or
// "@every 1h30m".
//
// The fields are read in the zone of the time that the schedule is asked about. Where that zone
// changes its offset, a schedule for every hour keeps its pace; one for certain hours fires once in
// an hour that is repeated, and right after one that is skipped.
Result<Schedule> Parse(std::string_view specification, Precision precision);

// Fires as soon as it is first asked, which is when the scheduler starts or when the schedule is
// added to one that runs, and then after every `period` (whole seconds, one at least).
Schedule EveryFromStart(Duration period);

// Each day at "HH:MM", in the zone of the times that it is asked about.
Result<Schedule> DailyAt(std::string_view clock_time);

}  // namespace velmor::cron

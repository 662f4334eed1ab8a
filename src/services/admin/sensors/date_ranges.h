// Named ranges of time for charts: today, this week, the last 24 hours and the like. Each function
// takes a time, or the zero time for now, and gives its result in that time's zone. Weeks run from
// Monday to Sunday. Day and week ends are the last nanosecond of the day; month ends are the last
// whole second, without a fraction, as stored chart ranges have always had them.

#pragma once

#include <cstdint>

#include "base/time.h"

namespace velmor::admin {

Time TodayStart(Time time = {});
Time TodayEnd(Time time = {});
Time YesterdayStart(Time time = {});
Time YesterdayEnd(Time time = {});
Time ThisWeekStart(Time time = {});
Time ThisWeekEnd(Time time = {});
Time PreviousWeekStart(Time time = {});
Time PreviousWeekEnd(Time time = {});
Time ThisMonthStart(Time time = {});
Time ThisMonthEnd(Time time = {});
Time PreviousMonthStart(Time time = {});
Time PreviousMonthEnd(Time time = {});
Time ThisYearStart(Time time = {});
Time LastSomeHour(Time time, int64_t hours);
Time LastSomeDays(Time time, int64_t days);
// A day that the earlier month lacks runs on into the next: 31 May less 3 months is 3 March.
Time LastSomeMonths(Time time, int64_t months);

// From and to of a chart's "dynamicTime" at `now`; anything unknown is today.
std::pair<Time, Time> DynamicRange(std::string_view name, const Time& now);

}  // namespace velmor::admin

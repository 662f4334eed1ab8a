#include "services/admin/sensors/date_ranges.h"

#include <string_view>

namespace velmor::admin {
namespace {

// The last nanosecond of the day of `day`, also on a day that a change of clocks makes shorter.
Time DayEnd(const Time& day) { return day.StartOfDay().AddDays(1) - std::chrono::nanoseconds(1); }

Time OrNow(const Time& time) { return time.IsZero() ? Time::Now() : time; }

// Days since Monday: Sunday is the last day of its week.
int DaysIntoWeek(const Time& time) { return (time.Weekday() + 6) % 7; }

Time MonthStart(const Time& time, int64_t months) {
  const CivilTime civil = time.Civil();
  return Time::FromCivil({.year = civil.year, .month = civil.month, .day = 1}, time.GetZone())
      .AddDate(0, months, 0);
}

}  // namespace

Time TodayStart(Time time) { return OrNow(time).StartOfDay(); }
Time TodayEnd(Time time) { return DayEnd(OrNow(time)); }
Time YesterdayStart(Time time) { return TodayStart(time).AddDays(-1); }
Time YesterdayEnd(Time time) { return DayEnd(YesterdayStart(time)); }

Time ThisWeekStart(Time time) {
  time = OrNow(time);
  return TodayStart(time).AddDays(-DaysIntoWeek(time));
}
Time ThisWeekEnd(Time time) { return DayEnd(ThisWeekStart(time).AddDays(6)); }
Time PreviousWeekStart(Time time) { return ThisWeekStart(time).AddDays(-7); }
Time PreviousWeekEnd(Time time) { return DayEnd(PreviousWeekStart(time).AddDays(6)); }

Time ThisMonthStart(Time time) { return MonthStart(OrNow(time), 0); }
Time ThisMonthEnd(Time time) { return MonthStart(OrNow(time), 1) - std::chrono::seconds(1); }
Time PreviousMonthStart(Time time) { return MonthStart(OrNow(time), -1); }
Time PreviousMonthEnd(Time time) { return MonthStart(OrNow(time), 0) - std::chrono::seconds(1); }

Time ThisYearStart(Time time) {
  time = OrNow(time);
  return Time::FromCivil({.year = time.Civil().year}, time.GetZone());
}

Time LastSomeHour(Time time, int64_t hours) { return OrNow(time) - std::chrono::hours(hours); }
Time LastSomeDays(Time time, int64_t days) { return OrNow(time).AddDays(-days); }
Time LastSomeMonths(Time time, int64_t months) { return OrNow(time).AddDate(0, -months, 0); }

std::pair<Time, Time> DynamicRange(std::string_view name, const Time& now) {
  if (name == "last1Hour") return {LastSomeHour(now, 1), now};
  if (name == "last24Hours") return {LastSomeHour(now, 24), now};
  if (name == "last7Days") return {LastSomeDays(now, 7), now};
  if (name == "last30Days") return {LastSomeDays(now, 30), now};
  if (name == "last3Months") return {LastSomeMonths(now, 3), now};
  if (name == "last6Months") return {LastSomeMonths(now, 6), now};
  if (name == "yesterday") return {YesterdayStart(now), YesterdayEnd(now)};
  if (name == "thisWeek") return {ThisWeekStart(now), ThisWeekEnd(now)};
  if (name == "previousWeek") return {PreviousWeekStart(now), PreviousWeekEnd(now)};
  if (name == "thisMonth") return {ThisMonthStart(now), ThisMonthEnd(now)};
  if (name == "previousMonth") return {PreviousMonthStart(now), PreviousMonthEnd(now)};
  if (name == "thisYear") return {ThisYearStart(now), now};
  return {TodayStart(now), TodayEnd(now)};
}

}  // namespace velmor::admin

#include "platform/readings/window.h"

#include <algorithm>

namespace velmor::readings {
namespace {

constexpr int kDaysPerWeek = 7;

// Longer look-backs are held here: before any reading, and within what the arithmetic can bear.
constexpr Duration kLongestDuration = std::chrono::years(250);
constexpr int64_t kMostCalendarUnits = 1'000'000;

Time StartOfUnit(const Time& now, std::string_view unit) {
  // Counting back keeps to the right one of the two hours that share a name when clocks go back.
  const CivilTime civil = now.Civil();
  const Time second = now - Duration(civil.nanosecond);
  const Time minute = second - civil.second * 1s;
  if (unit == "seconds") return second;
  if (unit == "minutes") return minute;
  if (unit == "hours") return minute - civil.minute * 1min;

  if (unit == "days") return now.StartOfDay();
  if (unit == "weeks") return now.AddDays(-now.Weekday()).StartOfDay();
  if (unit == "months") return Time::FromCivil({civil.year, civil.month}, now.GetZone());
  if (unit == "years") return Time::FromCivil({civil.year}, now.GetZone());
  return now;
}

Time UnitsBefore(const Time& end, int64_t count, std::string_view unit) {
  const auto fixed = [&](Duration length) {
    return end - std::min(count, kLongestDuration / length) * length;
  };
  if (unit == "milliseconds") return fixed(1ms);
  if (unit == "seconds") return fixed(1s);
  if (unit == "minutes") return fixed(1min);
  if (unit == "hours") return fixed(1h);

  const int64_t back = -std::min(count, kMostCalendarUnits);
  if (unit == "days") return end.AddDays(back);
  if (unit == "weeks") return end.AddDays(back * kDaysPerWeek);
  if (unit == "months") return end.AddDate(0, back, 0);
  return end.AddDate(back, 0, 0);
}

bool IsCalendarUnit(std::string_view unit) {
  return unit == "days" || unit == "weeks" || unit == "months" || unit == "years";
}

}  // namespace

Window LookBack(const Time& now, int64_t count, std::string_view unit, bool rounding) {
  const Time end = rounding ? StartOfUnit(now, unit) : now;
  Time start = UnitsBefore(end, count, unit);
  // A day whose midnight the clocks skip begins later than those before it, so counting back from
  // its start would leave the first hour of the window out.
  if (rounding && IsCalendarUnit(unit)) start = StartOfUnit(start, unit);
  return {std::max(start, Time()), end};
}

}  // namespace velmor::readings

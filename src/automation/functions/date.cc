// Times: their parts, their zones, their texts and arithmetic on them.

#include <cmath>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/duration_text.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::functions {
namespace {

constexpr int kDaysInWeek = 7;

// A function that gives one part of a time, which it both reads and shows in an optional zone.
auto Part(int64_t (*part)(const Time&)) {
  return [part](const Value& value, const OptionalText& zone_name) {
    const Zone zone = ZoneOrLocal(zone_name);
    return part(val::DateWithLocation(value, zone).In(zone));
  };
}

// A time that a function makes must stay in the years 1 to 9999, both in UTC and in the zone it is
// shown in: its RFC 3339 text has four digits for the year, and one written beyond them would be
// read back by no one (ToDate would take it for the zero time).
Result<Time> Writable(const Time& time) {
  constexpr int64_t kLastYear = 9999;
  const int64_t year = time.Civil().year;
  if (!IsInFourDigitYears(time) || year < 1 || year > kLastYear) {
    return Errorf("time out of range: {} lies outside the years 1 to 9999", time);
  }
  return time;
}

Result<Time> ToTimezone(Time time, const std::string& zone) {
  return Writable(time.In(TRY(Zone::Load(zone))));
}

Result<Time> AdjustTimezone(Time time, const std::string& zone) {
  return Writable(Time::FromCivil(time.Civil(), TRY(Zone::Load(zone))));
}

// Midnight in the time's own zone may lie before the first instant of the years in UTC.
Result<Time> RoundTime(Time time, const std::string& unit_name) {
  const std::string unit = AsciiLower(unit_name);
  if (unit == "hour") return time.Truncate(1h);
  if (unit == "minute") return time.Truncate(1min);

  const CivilTime civil = time.Civil();
  const auto midnight = [&](int month, int day) {
    return Time::FromCivil({.year = civil.year, .month = month, .day = day}, time.GetZone());
  };
  const int days_since_monday = (time.Weekday() + kDaysInWeek - 1) % kDaysInWeek;

  if (unit == "year") return Writable(midnight(1, 1));
  if (unit == "month") return Writable(midnight(civil.month, 1));
  if (unit == "week") return Writable(midnight(civil.month, civil.day - days_since_monday));
  if (unit == "day") return Writable(midnight(civil.month, civil.day));
  return Time();
}

// A number counts milliseconds; anything else must be a text such as "1h30m".
Result<Duration> ToDuration(const Value& amount) {
  if (!amount.IsNumber() && amount.IfDecimal() == nullptr) {
    return ParseDuration(val::String(amount));
  }

  const std::chrono::duration<double, std::milli> length(val::Float(amount));
  if (std::isnan(length.count()) || std::chrono::abs(length) >= Duration::max()) {
    return Errorf("invalid duration: {} milliseconds", amount);
  }
  if (amount.IsInteger()) return Duration(std::chrono::milliseconds(val::Int64(amount)));
  return std::chrono::duration_cast<Duration>(length);
}

Result<Time> AddDuration(Time time, const Value& amount) {
  return Writable(time + TRY(ToDuration(amount)));
}

Result<Time> AddDate(Time time, int64_t years, int64_t months, int64_t days) {
  return Writable(time.AddDate(years, months, days));
}

Result<Time> DateParse(const std::string& layout, const std::string& text,
                       const OptionalText& zone) {
  return Writable(TRY(ParseTime(layout, text, ZoneOrLocal(zone))));
}

}  // namespace

expression::FunctionGroup DateFunctions() {
  return {
      {"Now", [](const OptionalText& zone) { return Time::Now().In(ZoneOrLocal(zone)); }},
      {"Year", Part([](const Time& time) -> int64_t { return time.Civil().year; })},
      {"Month", Part([](const Time& time) -> int64_t { return time.Civil().month; })},
      {"Day", Part([](const Time& time) -> int64_t { return time.Civil().day; })},
      {"Hour", Part([](const Time& time) -> int64_t { return time.Civil().hour; })},
      {"Minute", Part([](const Time& time) -> int64_t { return time.Civil().minute; })},
      {"Second", Part([](const Time& time) -> int64_t { return time.Civil().second; })},
      {"Weekday", Part([](const Time& time) -> int64_t { return time.Weekday(); })},
      {"YearDay", Part([](const Time& time) -> int64_t { return time.YearDay(); })},
      {"UnixTime", [](Time time) { return time.Unix(); }},
      {"UnixMilli", [](Time time) { return time.UnixMilli(); }},
      {"UnixMicro", [](Time time) { return time.UnixMicro(); }},
      {"UnixNano", [](Time time) { return time.UnixNano(); }},
      {"Timezone", [](Time time) { return std::string(time.GetZone().Name()); }},
      {"ToLocal", [](Time time) { return Writable(time.Local()); }},
      {"ToUTC", [](Time time) { return Writable(time.Utc()); }},
      {"ToTimezone", ToTimezone},
      {"AdjustLocal",
       [](Time time) { return Writable(Time::FromCivil(time.Civil(), Zone::Local())); }},
      {"AdjustUTC", [](Time time) { return Time::FromCivil(time.Civil(), Zone::Utc()); }},
      {"AdjustTimezone", AdjustTimezone},
      {"RoundTime", RoundTime},
      {"DateFormat", [](Time time, const std::string& layout) { return FormatTime(time, layout); }},
      {"DateParse", DateParse},
      {"AddDuration", AddDuration},
      {"AddDate", AddDate},
      {"DiffDateTime", [](Time later, Time earlier) { return later - earlier; }},
  };
}

}  // namespace velmor::functions

/*
 * Turns a business-day document into a set of day numbers and answers whether a moment's day is
 * among them. Parse() fixes the cutoff once and hands the entries to AddYear(), which fills one
 * set, so a day listed twice counts once. An error in an entry ends the parse, and no calendar is
 * returned.
 */
#include "automation/triggers/calendar.h"

#include <algorithm>

#include "value/convert.h"

namespace velmor::triggers {
namespace {

int64_t DateNumber(int64_t year, int64_t month, int64_t day) {
  return year * 10'000 + month * 100 + day;
}

int64_t DateNumber(const Time& time) {
  const CivilTime civil = time.Civil();
  return DateNumber(civil.year, civil.month, civil.day);
}

// Held within bounds that no date reaches, so that DateNumber() cannot overflow.
int64_t DatePart(const Value& number) {
  return std::clamp<int64_t>(val::Int64(number), INT32_MIN, INT32_MAX);
}

}  // namespace

Result<Calendar> Calendar::Parse(const Value& document, const Time& now) {
  const Value& years = document["businessDays"];
  if (!years.IsList()) return Error("no businessDays");

  const int64_t yesterday = DateNumber(now.AddDays(-1));
  Calendar calendar;
  for (const Value& entry : years.Elements()) TRY(calendar.AddYear(entry, yesterday));
  return calendar;
}

bool Calendar::Includes(const Time& time) const { return dates_.contains(DateNumber(time)); }

Status Calendar::AddYear(const Value& entry, int64_t earliest) {
  if (!entry.IsObject()) return Error("invalid calendar");
  if (entry["year"].IsNull()) return Error("no year");

  const int64_t year = DatePart(entry["year"]);
  // A year that ended before the cutoff returns before its months are looked at: with a cutoff of
  // 20250105, 2024 gives 20241231 and is skipped even if its months are malformed.
  if (DateNumber(year, 12, 31) < earliest) return {};

  const Value& months = entry["months"];
  if (!months.IsList()) return Error("no months");

  int month = 0;
  // The position in the list is the month, so a month without days still needs its empty list.
  for (const Value& days : months.Elements()) {
    if (!days.IsList()) return Error("invalid month");
    ++month;
    for (const Value& day : days.Elements()) {
      // What no month has would make the number of another day: 32 January that of 1 February.
      const int64_t number = DatePart(day);
      // The month is tested first, so that DaysInMonth() is asked only about 1 to 12.
      if (month > 12 || number < 1 || number > DaysInMonth(year, month)) continue;
      const int64_t date = DateNumber(year, month, number);
      if (date >= earliest) dates_.insert(date);
    }
  }
  return {};
}

}  // namespace velmor::triggers

/*
 * Turns "HH:MM" texts into minutes since midnight, and tests a moment against the daily window and
 * then the calendar, both in the trigger's zone.
 */
#include "automation/triggers/active_time.h"

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::triggers {
namespace {

constexpr TimeOfDay kDay = std::chrono::days(1);

// Whole days are taken off at once, so that no count overflows.
Result<TimeOfDay> ParsePart(std::string_view text, TimeOfDay unit) {
  const int64_t count = TRY(ParseSigned(text, 0, INT64_MAX));
  // With a unit of 1h the divisor is 24, so 49 hours become 1; minutes wrap at 1440.
  return count % (kDay / unit) * unit;
}

}  // namespace

Result<TimeOfDay> ParseActiveTime(std::string_view text) {
  const std::vector<std::string> parts = Split(text, ":");
  if (parts.size() != 2) return Error("invalid activeTime");

  const TimeOfDay hours = TRY(ParsePart(parts[0], 1h), "invalid activeTime hour");
  const TimeOfDay minutes = TRY(ParsePart(parts[1], 1min), "invalid activeTime minute");
  // The sum can still pass a day: "23:75" gives 1455 minutes, which become 00:15.
  return (hours + minutes) % kDay;
}

bool ActiveTime::Includes(const Time& time) const {
  const Time local = time.In(zone);
  if (start != end) {
    const CivilTime civil = local.Civil();
    const TimeOfDay now = civil.hour * 1h + civil.minute * 1min;
    // A window from 22:00 to 06:00 takes 23:00 and 05:59 but not 06:00.
    const bool inside = start < end ? start <= now && now < end : start <= now || now < end;
    if (!inside) return false;
  }
  return calendar == nullptr || calendar->Includes(local);
}

}  // namespace velmor::triggers

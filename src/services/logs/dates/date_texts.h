// Dates, times and spans as senders and clients write them, and as replies show them.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"
#include "services/logs/dates/day.h"

namespace velmor::logs {

// An ISO 8601 date and time; local time when it has no offset.
std::optional<Time> ParseIsoDateTime(std::string_view text);

// A date, a time or both in any common form, the month before the day. Without an offset it is
// UTC, and without a date it lies on the day that `now` has in UTC.
std::optional<Time> ParseGeneralDateTime(std::string_view text, const Time& now = Time::Now());

// The bounds of a listing. A text of DateTimeFormats(), a date or a time of day in one of the usual
// exact forms is local time unless it has an offset; all others go to ParseGeneralDateTime().
std::optional<Time> ParseFlexibleDateTime(std::string_view text, const Time& now = Time::Now());

// The formats that a refusal lists, in the order in which they are tried.
std::span<const std::string_view> DateTimeFormats();

// A date alone, and a time of day alone, in the forms of ParseGeneralDateTime().
std::optional<Day> ParseCalendarDate(std::string_view text);
std::optional<Duration> ParseTimeOfDay(std::string_view text);

// "9" (days), "09:00" or "1.02:03:04.5", each with an optional "-".
std::optional<Duration> ParseTimeSpan(std::string_view text);

// "2024-03-07T08:15:02.0056+00:00", in the zone of `time`; and the same in UTC, ending in "Z".
std::string FormatWithOffset(const Time& time);
std::string FormatInUtc(const Time& time);

}  // namespace velmor::logs

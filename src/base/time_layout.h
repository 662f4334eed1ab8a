// Times to and from text by example. A layout is the reference moment
//
//   Mon Jan 2 15:04:05.999999999 2006, in the zone MST at -07:00
//
// written the way the text should look; other characters stand for themselves.
//
//   year 2006 06      month 01 1 Jan January   day 02 2 _2    day of year 002 __2
//   hour 15 03 3      minute 04 4              second 05 5    weekday Mon Monday
//   fraction .000 (so many digits) or .999 (without trailing zeros); "," may stand for "."
//   half of day PM pm
//   zone MST -0700 -07:00 -07 -070000 -07:00:00, and with Z for "-" to write "Z" for UTC

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace velmor {

inline constexpr std::string_view kLayoutDate = "2006-01-02";
inline constexpr std::string_view kLayoutDateTime = "2006-01-02 15:04:05";
inline constexpr std::string_view kLayoutRfc3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kLayoutRfc3339Nano = "2006-01-02T15:04:05.999999999Z07:00";
inline constexpr std::string_view kLayoutRfc1123Z = "Mon, 02 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view kLayoutHttp = "Mon, 02 Jan 2006 15:04:05 GMT";  // For UTC times.

// How messages show a time.
inline constexpr std::string_view kLayoutMessage = "2006-01-02 15:04:05.999999999 -0700 MST";

// Whether `time` lies in the years 1 to 9999 in UTC, which every written form can hold however the
// time is shown. A number of seconds from a client is checked so before it is stored.
bool IsInFourDigitYears(const Time& time);
// `time` in UTC, or the nearest instant of the years 1 to 9999 when it lies outside them: for a
// bound of a range over stored times, which all lie within them, since a bound written beyond them
// would no longer compare as the time it is. The years are those of `zone`, for a store that keeps
// the wall clock's readings of a zone.
Time ClampToFourDigitYears(const Time& time, Zone zone = Zone::Utc());

// Writes `time` in its own zone.
std::string FormatTime(const Time& time, std::string_view layout);

// Reads a text of `layout`. Seconds may have a fraction that the layout lacks; parts that it lacks
// are those of January 1 of year 0, 00:00:00. A text without a zone is read in `zone`. One with an
// offset or abbreviation is shown in `zone` if that is the zone's own, and else in a fixed zone.
Result<Time> ParseTime(std::string_view layout, std::string_view text, Zone zone = Zone::Utc());

}  // namespace velmor

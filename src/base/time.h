// Moments and time zones. A Time is an instant, to the nanosecond, together with the zone in which
// it is shown. Texts other than RFC 3339 are written and read by base/time_layout.h.

#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

class Time;

// UTC, the process's local zone, a zone of the IANA database, or a fixed offset. Cheap to copy.
class Zone {
 public:
  struct Rules;

  constexpr Zone() = default;  // UTC.
  static constexpr Zone Utc() { return {}; }

  // The zone that TZ or the system names when it is first needed.
  static Zone Local();

  // A constant offset, in seconds east of UTC. Its name is `abbreviation`.
  static Zone Fixed(int offset, std::string_view abbreviation = {});

  // "" and "UTC", "Local", or a name of the database ("Asia/Tokyo"), which is looked for in the
  // system's copy and then in the program's own. Fails with "unknown time zone NAME".
  static Result<Zone> Load(std::string_view name);

  // Makes Local() follow the rules of `zone` from now on, for tests that depend on the local zone.
  static void OverrideLocal(Zone zone);

  // "UTC", "Local", the database's name, or what was given to Fixed().
  std::string_view Name() const;

  // The instants after `from` and up to `to` at which the zone's clock changes its offset from
  // UTC, oldest first, shown in this zone; none in UTC or a fixed zone. A change of the zone's
  // abbreviation alone is no change.
  std::vector<Time> OffsetChanges(const Time& from, const Time& to) const;

  bool operator==(const Zone&) const = default;

 private:
  friend class Time;

  constexpr Zone(const Rules* rules, int offset) : rules_(rules), offset_(offset) {}

  const Rules* rules_ = nullptr;  // Lives as long as the process.
  int offset_ = 0;                // Counts only in a fixed zone.
};

// A reading of calendar and wall clock.
struct CivilTime {
  int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;

  auto operator<=>(const CivilTime&) const = default;
};

int DaysInMonth(int64_t year, int month);

// Times compare as instants, whatever their zones.
class Time {
 public:
  // The zero time: January 1 of year 1, 00:00:00 UTC.
  constexpr Time() = default;

  // The present, in the local zone. What tests must be able to steer asks a Clock instead.
  static Time Now();

  // Counted from 1970, and shown in UTC. `nanoseconds` may be negative or exceed a second.
  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0);
  static Time FromUnixMilli(int64_t milliseconds);

  // Fields beyond their range roll over: October 32 is November 1. A reading that the zone skips or
  // repeats is taken with the offset from before the change.
  static Time FromCivil(const CivilTime& civil, Zone zone);

  bool IsZero() const { return *this == Time(); }

  // The finer counts wrap around when they do not fit.
  int64_t Unix() const { return seconds_; }
  int64_t UnixMilli() const;
  int64_t UnixMicro() const;
  int64_t UnixNano() const;
  int Nanosecond() const { return nanosecond_; }

  // The same instant in another zone.
  Time In(Zone zone) const;
  Time Utc() const { return In(Zone::Utc()); }
  Time Local() const { return In(Zone::Local()); }

  Zone GetZone() const { return zone_; }
  int Offset() const;                // Seconds east of UTC.
  std::string Abbreviation() const;  // "JST"; empty for a bare offset.

  // As shown in the time's zone.
  CivilTime Civil() const;
  int Weekday() const;  // 0 is Sunday.
  int YearDay() const;  // 1 is January 1.

  // Moves by the calendar, keeping the wall clock's reading, and rolls over as FromCivil() does.
  Time AddDate(int64_t years, int64_t months, int64_t days) const;
  Time AddDays(int64_t days) const { return AddDate(0, 0, days); }
  Time StartOfDay() const;

  // Rounds down to a multiple of `unit` since the zero time, without regard to the zone.
  Time Truncate(Duration unit) const;

  Time operator+(Duration duration) const;
  Time operator-(Duration duration) const;
  Time& operator+=(Duration duration) { return *this = *this + duration; }

  // A difference of more than about 292 years is held at the limit of Duration.
  Duration operator-(const Time& other) const;

  bool operator==(const Time& other) const { return std::is_eq(*this <=> other); }
  std::strong_ordering operator<=>(const Time& other) const {
    return seconds_ != other.seconds_ ? seconds_ <=> other.seconds_
                                      : nanosecond_ <=> other.nanosecond_;
  }

 private:
  static constexpr int64_t kZeroSeconds = -62'135'596'800;

  int64_t seconds_ = kZeroSeconds;
  int nanosecond_ = 0;
  Zone zone_;
};

// RFC 3339 in the time's own zone, with "Z" for an offset of zero.
std::string FormatRfc3339(const Time& time);           // 2024-05-01T13:45:07+09:00
std::string FormatRfc3339Nano(const Time& time);       // 2024-05-01T13:45:07.042+09:00
std::string FormatRfc3339FixedNano(const Time& time);  // 2024-05-01T13:45:07.042000000+09:00

// Reads any of the forms above. The zone is UTC for "Z", the local zone when the offset is its own
// at that instant, and else a bare offset.
Result<Time> ParseRfc3339(std::string_view text);

// Both streams and formats show a time as FormatRfc3339Nano() does.
std::ostream& operator<<(std::ostream& out, const Time& time);

}  // namespace velmor

template <>
struct fmt::formatter<velmor::Time> : fmt::formatter<fmt::string_view> {
  format_context::iterator format(const velmor::Time& time, format_context& context) const;
};

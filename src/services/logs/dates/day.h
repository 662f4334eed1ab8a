// A day of the calendar, in no particular zone.

#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace velmor {
class Input;
class Output;
}  // namespace velmor

namespace velmor::logs {

inline constexpr Duration kLastSecondOfDay = 24h - 1s;

struct Day {
  // The day that `time` shows in its own zone.
  static Day Of(const Time& time);

  // Reads exactly "2024-03-07", and "20240307". A day that does not exist is refused.
  static std::optional<Day> Parse(std::string_view text);
  static std::optional<Day> ParseDigits(std::string_view text);

  // Whether the calendar has this day, in the years 1 to 9999.
  bool Exists() const;

  // The moment at which the clocks of `zone` show `time_of_day` on this day.
  Time At(Duration time_of_day, Zone zone) const;

  // The same at a fixed offset from UTC. Fails unless that is a whole number of minutes within 14
  // hours, and the moment lies in the years 1 to 9999.
  Result<Time> AtOffset(Duration time_of_day, Duration offset) const;

  std::string ToString() const;
  std::string ToDigits() const;

  // In documents a day is the text of ToString().
  Status ReadFrom(const Input& input);
  void WriteTo(Output& output) const;

  auto operator<=>(const Day&) const = default;

  int year = 1;
  int month = 1;
  int day = 1;
};

}  // namespace velmor::logs

#include "services/logs/dates/day.h"

#include "base/time_layout.h"
#include "value/codec.h"

namespace velmor::logs {
namespace {

constexpr int kLastYear = 9999;
constexpr Duration kMaxOffset = 14h;

std::optional<Day> ParseAs(std::string_view layout, std::string_view text) {
  const Result<Time> time = ParseTime(layout, text);
  if (!time || !Day::Of(*time).Exists()) return std::nullopt;
  return Day::Of(*time);
}

}  // namespace

Day Day::Of(const Time& time) {
  const CivilTime civil = time.Civil();
  return {static_cast<int>(civil.year), civil.month, civil.day};
}

std::optional<Day> Day::Parse(std::string_view text) { return ParseAs(kLayoutDate, text); }

std::optional<Day> Day::ParseDigits(std::string_view text) { return ParseAs("20060102", text); }

bool Day::Exists() const {
  return year >= 1 && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

Time Day::At(Duration time_of_day, Zone zone) const {
  const auto seconds = static_cast<int>(time_of_day / 1s);
  return Time::FromCivil({.year = year, .month = month, .day = day, .second = seconds}, zone) +
         time_of_day % 1s;
}

Result<Time> Day::AtOffset(Duration time_of_day, Duration offset) const {
  if (offset % 1min != 0s) return Error("Offset must be specified in whole minutes.");
  if (std::chrono::abs(offset) > kMaxOffset) {
    return Error("Offset must be within plus or minus 14 hours.");
  }

  const Time time = At(time_of_day, Zone::Fixed(static_cast<int>(offset / 1s)));
  if (!Of(time.Utc()).Exists()) return Error("The time must lie in the years 1 to 9999 in UTC.");
  return time;
}

std::string Day::ToString() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

std::string Day::ToDigits() const { return fmt::format("{:04}{:02}{:02}", year, month, day); }

Status Day::ReadFrom(const Input& input) {
  std::string text;
  TRY(ReadAny(input, text));
  const std::optional<Day> parsed = Parse(text);
  if (!parsed) return Errorf("invalid day \"{}\"", text);
  *this = *parsed;
  return {};
}

void Day::WriteTo(Output& output) const { output.WriteText(ToString()); }

}  // namespace velmor::logs

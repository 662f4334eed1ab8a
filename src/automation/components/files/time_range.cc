#include "automation/components/files/time_range.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::action {
namespace {

// The first of these reads whatever the next two do; they are here for the message.
constexpr std::string_view kTimeLayouts[] = {kLayoutRfc3339,
                                             "2006-01-02T15:04:05.9999999Z",
                                             "2006-01-02T15:04:05Z",
                                             "2006-01-02 15:04:05.9999",
                                             kLayoutDateTime,
                                             kLayoutDate,
                                             "2006-01",
                                             "2006"};

Result<Time> ParseFileTime(std::string_view text, const Zone& zone) {
  std::vector<std::string> expected;
  for (const std::string_view layout : kTimeLayouts) {
    if (Result<Time> time = ParseTime(layout, text, zone)) return time;
    expected.push_back(Quote(layout));
  }
  return Errorf("invalid datetime string {}. Expected formats: [{}]", Quote(text),
                Join(expected, ", "));
}

Result<TimeRange> GetCustomRange(const Properties& properties, const Zone& zone) {
  const auto bound = [&](std::string_view name) -> Result<std::optional<Time>> {
    const std::string text = properties.GetStringDefault(name);
    if (text.empty()) return std::nullopt;
    return TRY(ParseFileTime(text, zone), "invalid {} format", name);
  };

  TimeRange range;
  range.start = TRY(bound("StartTime"));
  range.end = TRY(bound("EndTime"));
  if (range.IsOpen()) return Error("StartTime and EndTime cannot both be empty");
  return range;
}

TimeRange GetRelativeRange(std::string_view filter, int64_t count, const Time& now) {
  const auto back = [count](const Time& from, Duration unit) {
    return from - std::min(count, Duration::max() / unit) * unit;
  };
  const int64_t days = std::min(count, Duration::max() / 24h);
  const Time today = now.StartOfDay();
  const CivilTime civil = now.Civil();
  const Time this_hour = now - (civil.minute * 1min + civil.second * 1s + civil.nanosecond * 1ns);

  if (filter == "pastnminutes") return {back(now, 1min), now, true};
  if (filter == "pastnhours") return {back(now, 1h), now, true};
  if (filter == "pastndays") return {now.AddDays(-days), now, true};
  if (filter == "newerthanndays") return {today.AddDays(-days), today};
  if (filter == "olderthanndays") return {.end = today.AddDays(-days)};
  if (filter == "newerthannhours") return {back(this_hour, 1h), this_hour};
  if (filter == "olderthannhours") return {.end = back(this_hour, 1h)};
  return {};
}

}  // namespace

bool TimeRange::Contains(const Time& time) const {
  if (start && time < *start) return false;
  return !end || time < *end || (includes_end && time == *end);
}

std::string TimeRange::Describe() const {
  const auto show = [](const Time& time) { return FormatTime(time, "2006-01-02 15:04:05 -0700"); };
  if (start && end) return fmt::format("from {} to {}", show(*start), show(*end));
  if (start) return "after " + show(*start);
  return end ? "before " + show(*end) : "no time restrictions";
}

Result<TimeRange> GetFilterTimeRange(const Properties& properties, const Time& now) {
  const std::string filter = AsciiLower(TRY(properties.GetStringRequired(
      "filterModTime", InIgnoreCase({"NoFilter", "CustomRange", "OlderThanNDays", "NewerThanNDays",
                                     "OlderThanNHours", "NewerThanNHours", "PastNDays",
                                     "PastNHours", "PastNMinutes"}))));
  if (filter == "customrange") return GetCustomRange(properties, now.GetZone());

  const int64_t count = TRY(properties.GetIntRequired("N"));
  if (count < 1) return Error("invalid N: must be greater than or equal to 1");
  return GetRelativeRange(filter, count, now);
}

}  // namespace velmor::action

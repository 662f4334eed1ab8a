/*
 * Turns cron notation into functions that give the next firing after a time. Parse() sends plain
 * fields, and the named descriptors as fixed six-field texts, to ParseFields(), which fills one
 * set of allowed values per field. FieldSchedule then searches hour by hour for a month, day and
 * hour in those sets, and within that hour second by second. Periods skip the search and only add
 * to the time they are given.
 */
#include "base/cron/schedule.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>
#include <vector>

#include "base/duration_text.h"
#include "base/numbers.h"
#include "base/text.h"

namespace velmor::cron {
namespace {

// Enough to reach any February 29. A schedule that has not fired by then never will.
constexpr int kHoursToSearch = 9 * 366 * 24;

struct Bounds {
  int lowest;
  int highest;
  std::string_view names;  // Of the values from the lowest on, separated by blanks.
};

constexpr Bounds kSecondOrMinute{0, 59};
constexpr Bounds kHour{0, 23};
constexpr Bounds kDayOfMonth{1, 31};
constexpr Bounds kMonth{1, 12, "jan feb mar apr may jun jul aug sep oct nov dec"};
constexpr Bounds kDayOfWeek{0, 6, "sun mon tue wed thu fri sat"};

constexpr std::pair<std::string_view, std::string_view> kDescriptors[] = {
    {"@yearly", "0 0 0 1 1 *"}, {"@annually", "0 0 0 1 1 *"}, {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 0"}, {"@daily", "0 0 0 * * *"},    {"@midnight", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
};

struct Selection {
  bool Has(int value) const { return values[static_cast<size_t>(value)]; }

  std::bitset<64> values;
  bool unrestricted = false;  // Written as "*" or "?".
};

// Names are tried before numbers, and their place in the list gives the value: "jun" is at index 5
// of the months, which begin at 1, and so gives 6.
Result<int> ParseValue(std::string_view text, const Bounds& bounds) {
  const std::vector<std::string> names = SplitWords(bounds.names);
  const auto named = std::ranges::find(names, AsciiLower(text));
  if (named != names.end()) return bounds.lowest + static_cast<int>(named - names.begin());

  const int value = TRY(ParseInt<int>(text));
  if (value < bounds.lowest || value > bounds.highest) {
    return Errorf("{} is not from {} to {}", value, bounds.lowest, bounds.highest);
  }
  return value;
}

Status SelectRange(std::string_view text, const Bounds& bounds, Selection& selection) {
  const Halves stepped = Cut(text, "/");
  // Reading the step as 16 bits keeps `value += step` below far from overflowing an int.
  const int step = stepped.found ? TRY(ParseInt<uint16_t>(stepped.after)) : 1;
  if (step == 0) return Error("the step must be positive");

  int first = bounds.lowest;
  int last = bounds.highest;
  if (stepped.before == "*" || stepped.before == "?") {
    if (step == 1) selection.unrestricted = true;
  } else {
    const Halves ends = Cut(stepped.before, "-");
    first = TRY(ParseValue(ends.before, bounds));
    if (ends.found) last = TRY(ParseValue(ends.after, bounds));
    // A lone value stands for itself, but with a step it runs on to the highest: "10/20" gives 10,
    // 30 and 50 for seconds.
    if (!ends.found && !stepped.found) last = first;
    if (first > last) return Error("the range ends before it begins");
  }

  for (int value = first; value <= last; value += step) {
    selection.values.set(static_cast<size_t>(value));
  }
  return {};
}

Result<Selection> ParseField(std::string_view field, const Bounds& bounds) {
  Selection selection;
  for (const std::string& range : Split(field, ",")) {
    TRY(SelectRange(range, bounds, selection), "invalid field {}", Quote(field));
  }
  return selection;
}

struct FieldSchedule {
  std::optional<Time> operator()(const Time& now) const {
    // Certain hours are counted on a wall clock that never jumps, and only then placed in the zone.
    const bool follows_real_time = hours.values.count() == 24;
    const CivilTime civil = now.Civil();
    Time cursor = follows_real_time ? now : Time::FromCivil(civil, Zone::Utc());
    // Back to the full hour and one hour further, because a skipped hour is placed in the one
    // after it. At 03:10 on a day when 02:00 became 03:00, the firing of 02:30 is still due at
    // 03:30 and is found only from hour 2.
    cursor = cursor - (1h + civil.minute * 1min + civil.second * 1s + civil.nanosecond * 1ns);

    for (int i = 0; i < kHoursToSearch; ++i, cursor += 1h) {
      if (!TakesHour(cursor)) continue;
      const Time start =
          follows_real_time ? cursor : Time::FromCivil(cursor.Civil(), now.GetZone());
      // When certain hours are asked for and `now` is in the second pass of a repeated hour, `now
      // - start` is an hour or more, so that hour gives nothing again.
      if (const auto offset = FirstOffsetAfter(now - start)) return start + *offset;
    }
    return std::nullopt;
  }

  bool TakesHour(const Time& hour) const {
    const CivilTime civil = hour.Civil();
    if (!months.Has(civil.month) || !hours.Has(civil.hour)) return false;
    const bool by_date = days_of_month.Has(civil.day);
    const bool by_weekday = days_of_week.Has(hour.Weekday());
    // "13 * FRI" takes the 13th and the Fridays. A day field of "*" allows every day, so requiring
    // both leaves the other field to decide.
    const bool either = !days_of_month.unrestricted && !days_of_week.unrestricted;
    return either ? by_date || by_weekday : by_date && by_weekday;
  }

  // The first firing of an hour that lies more than `passed` into it.
  std::optional<Duration> FirstOffsetAfter(Duration passed) const {
    // Starts one second after `passed`, so a firing at `now` itself is not given again: with 1800
    // s passed the search begins at 1801. An hour still ahead is searched from second 0.
    for (int64_t second = passed < 0s ? 0 : passed / 1s + 1; second < 3600; ++second) {
      const auto offset = static_cast<int>(second);
      if (minutes.Has(offset / 60) && seconds.Has(offset % 60)) return offset * 1s;
    }
    return std::nullopt;
  }

  Selection seconds;
  Selection minutes;
  Selection hours;
  Selection days_of_month;
  Selection months;
  Selection days_of_week;
};

Result<Schedule> ParseFields(std::string_view specification, Precision precision) {
  std::vector<std::string> fields = SplitWords(specification);
  const size_t expected = precision == Precision::kSeconds ? 6 : 5;
  if (fields.size() != expected) {
    return Errorf("expected exactly {} fields, found {}: [{}]", expected, fields.size(),
                  Join(fields, " "));
  }
  if (precision == Precision::kMinutes) fields.insert(fields.begin(), "0");

  FieldSchedule schedule;
  schedule.seconds = TRY(ParseField(fields[0], kSecondOrMinute));
  schedule.minutes = TRY(ParseField(fields[1], kSecondOrMinute));
  schedule.hours = TRY(ParseField(fields[2], kHour));
  schedule.days_of_month = TRY(ParseField(fields[3], kDayOfMonth));
  schedule.months = TRY(ParseField(fields[4], kMonth));
  schedule.days_of_week = TRY(ParseField(fields[5], kDayOfWeek));
  return Schedule(schedule);
}

// Fires on whole seconds, and at most once a second.
Schedule Every(Duration period) {
  // Rounded down, so 90.5 s becomes 90 s, but at least 1 s, so that the result lies after `now`
  // even once its fraction is cut off.
  const Duration rounded = std::max(std::chrono::floor<std::chrono::seconds>(period), 1s);
  return [rounded](const Time& now) { return now.Truncate(1s) + rounded; };
}

}  // namespace

Schedule EveryFromStart(Duration period) {
  // Copies of the schedule share this flag, so the immediate firing happens once in all: a
  // scheduler stopped and started again waits a full period. The flag has no lock of its own and
  // relies on the scheduler's.
  auto first = std::make_shared<bool>(true);
  Schedule every = Every(period);
  return [first, every](const Time& now) -> std::optional<Time> {
    if (!std::exchange(*first, false)) return every(now);
    return now;
  };
}

Result<Schedule> DailyAt(std::string_view clock_time) {
  const Halves parts = Cut(clock_time, ":");
  const Result<int> hour = ParseInt<int>(parts.before);
  const Result<int> minute = ParseInt<int>(parts.after);
  if (!parts.found || parts.before.size() != 2 || parts.after.size() != 2 || !hour || !minute ||
      *hour > 23 || *minute > 59) {
    return Errorf("not a time of day: {}", clock_time);
  }
  // "18:30" becomes "0 30 18 * * *" and so follows the same rules at a change of offset.
  return ParseFields(fmt::format("0 {} {} * * *", *minute, *hour), Precision::kSeconds);
}

Result<Schedule> Parse(std::string_view specification, Precision precision) {
  if (!specification.starts_with('@')) return ParseFields(specification, precision);
  if (ConsumePrefix(specification, "@every ")) {
    return Every(TRY(ParseDuration(specification), "failed to parse duration"));
  }
  for (const auto& [descriptor, fields] : kDescriptors) {
    // These texts have six fields, whatever precision the caller asked for.
    if (specification == descriptor) return ParseFields(fields, Precision::kSeconds);
  }
  return Errorf("unrecognized descriptor: {}", specification);
}

}  // namespace velmor::cron

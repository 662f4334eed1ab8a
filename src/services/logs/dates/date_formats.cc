#include "services/logs/dates/date_formats.h"

#include <algorithm>
#include <string>

#include "base/numbers.h"
#include "base/pattern.h"
#include "base/text.h"

namespace velmor::logs {
namespace {

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

// Times are kept to a tenth of a microsecond.
constexpr size_t kFractionDigits = 7;
constexpr Duration kTick = 100ns;

// The text of each part of a date and time; empty for a part that is not there.
struct Parts {
  std::string_view year;
  std::string_view month;
  std::string_view month_name;
  std::string_view day;
  std::string_view weekday;
  std::string_view hour;
  std::string_view minute;
  std::string_view second;
  std::string_view fraction;
  std::string_view half;
  std::string_view offset;
};

struct FormatElement {
  std::string_view notation;
  std::string_view expression;
  std::string_view Parts::*part = nullptr;
};

// An element stands before those that begin it.
constexpr FormatElement kElements[] = {
    {"yyyy", R"(\d{4})", &Parts::year},
    {"MMMM", "may|[a-z]{4,}", &Parts::month_name},
    {"MMM", "[a-z]{3,}", &Parts::month_name},
    {"MM", R"(\d\d)", &Parts::month},
    {"M", R"(\d\d?)", &Parts::month},
    {"dddd", "[a-z]{4,}", &Parts::weekday},
    {"ddd", "[a-z]{3,}", &Parts::weekday},
    {"dd", R"(\d\d)", &Parts::day},
    {"d", R"(\d\d?)", &Parts::day},
    {"HH", R"(\d\d)", &Parts::hour},
    {"hh", R"(\d\d)", &Parts::hour},
    {"H", R"(\d\d?)", &Parts::hour},
    {"h", R"(\d\d?)", &Parts::hour},
    {"mm", R"(\d\d)", &Parts::minute},
    {"m", R"(\d\d?)", &Parts::minute},
    {"ss", R"(\d\d)", &Parts::second},
    {"s", R"(\d\d?)", &Parts::second},
    {"fffffff", R"(\d{7})", &Parts::fraction},
    {"fff", R"(\d{3})", &Parts::fraction},
    {"ff", R"(\d\d)", &Parts::fraction},
    {"f", R"(\d)", &Parts::fraction},
    {"F", R"(\d+)", &Parts::fraction},
    {"tt", "[ap]m", &Parts::half},
    {"zzz", R"([+-]\d\d:[0-5]\d)", &Parts::offset},
    {"Z", "z", &Parts::offset},
    {"K", R"(z|gmt|utc|[+-]\d\d?(?::?[0-5]\d)?)", &Parts::offset},
    {"[", "(?:"},
    {"]", ")?"},
    {"~", R"((?:t|,?\s))"},
    {" ", R"(\s)"},
};

int Number(std::string_view digits, int fallback = 0) {
  return digits.empty() ? fallback : ParseInt<int>(digits).value_or(fallback);
}

// The position of a name, given in full or by its first three letters, or -1.
int PositionOf(std::span<const std::string_view> names, std::string_view name) {
  const auto found = std::ranges::find_if(names, [name](std::string_view known) {
    return EqualsIgnoreCase(known, name) || EqualsIgnoreCase(known.substr(0, 3), name);
  });
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

std::optional<Day> DayOf(const Parts& parts, const Day& today) {
  Day day{Number(parts.year, today.year), Number(parts.month, today.month),
          Number(parts.day, today.day)};
  if (!parts.month_name.empty()) day.month = PositionOf(kMonths, parts.month_name) + 1;
  if (!day.Exists()) return std::nullopt;

  if (!parts.weekday.empty() &&
      PositionOf(kWeekdays, parts.weekday) != day.At(0s, Zone::Utc()).Weekday()) {
    return std::nullopt;
  }
  return day;
}

std::optional<Duration> TimeOfDayOf(const Parts& parts) {
  int hour = Number(parts.hour);
  const int minute = Number(parts.minute);
  const int second = Number(parts.second);
  if (hour > (parts.half.empty() ? 23 : 12) || minute > 59 || second > 59) return std::nullopt;
  if (!parts.half.empty()) hour = hour % 12 + (EqualsIgnoreCase(parts.half, "PM") ? 12 : 0);

  std::string ticks(parts.fraction);
  ticks.resize(kFractionDigits, '0');
  return hour * 1h + minute * 1min + second * 1s + Number(ticks) * kTick;
}

Duration OffsetOf(std::string_view text) {
  if (IsAsciiLetter(text.front())) return 0s;

  const std::string digits = ReplaceAll(text.substr(1), ":", "");
  const int number = Number(digits);
  const Duration size = digits.size() > 2 ? number / 100 * 1h + number % 100 * 1min : number * 1h;
  return text.front() == '-' ? -size : size;
}

std::optional<Time> TimeOf(const Parts& parts, Zone zone, const Day& today) {
  const std::optional<Day> day = DayOf(parts, today);
  const std::optional<Duration> time_of_day = TimeOfDayOf(parts);
  if (!day || !time_of_day) return std::nullopt;

  if (parts.offset.empty()) return day->At(*time_of_day, zone);
  return ToOptional(day->AtOffset(*time_of_day, OffsetOf(parts.offset)));
}

}  // namespace

// One format as a regular expression, with a group for each part.
class DateFormats::Format {
 public:
  explicit Format(std::string_view notation) : pattern_(Translate(notation, groups_).c_str()) {}

  std::optional<Parts> Match(std::string_view text) const {
    const std::optional<PatternMatch> match = pattern_.FindWhole(text);
    if (!match) return std::nullopt;

    Parts parts;
    for (size_t index = 0; index < groups_.size(); ++index) {
      parts.*groups_[index] = (*match)[index + 1];
    }
    return parts;
  }

 private:
  using Groups = std::vector<std::string_view Parts::*>;

  static std::string Translate(std::string_view notation, Groups& groups) {
    std::string expression = R"((?i)\s*)";
    while (!notation.empty()) {
      const auto* element = std::ranges::find_if(kElements, [notation](const FormatElement& known) {
        return notation.starts_with(known.notation);
      });

      if (element == std::end(kElements)) {
        expression += Pattern::Escape(notation.substr(0, 1));
        notation.remove_prefix(1);
      } else if (element->part == nullptr) {
        expression += element->expression;
        notation.remove_prefix(element->notation.size());
      } else {
        expression += fmt::format("({})", element->expression);
        groups.push_back(element->part);
        notation.remove_prefix(element->notation.size());
      }
      expression += R"(\s*)";
    }
    return expression;
  }

  Groups groups_;  // Before the pattern, whose making fills it.
  Pattern pattern_;
};

DateFormats::DateFormats(std::span<const std::string_view> formats)
    : formats_(formats.begin(), formats.end()) {}

DateFormats::~DateFormats() = default;

std::optional<Time> DateFormats::Read(std::string_view text, Zone zone, const Day& today) const {
  for (const Format& format : formats_) {
    const std::optional<Parts> parts = format.Match(text);
    if (!parts) continue;
    if (const std::optional<Time> time = TimeOf(*parts, zone, today)) return time;
  }
  return std::nullopt;
}

}  // namespace velmor::logs

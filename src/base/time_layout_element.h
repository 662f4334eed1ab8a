// The elements of a time layout, for the writer and the reader behind base/time_layout.h.

#pragma once

#include <array>
#include <string_view>

namespace velmor {

inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct LayoutElement {
  enum Kind {
    kEnd,
    kYear,
    kShortYear,
    kMonth,
    kMonthName,
    kDay,
    kYearDay,
    kWeekdayName,
    kHour,
    kHalfDayHour,
    kMinute,
    kSecond,
    kFraction,
    kHalfOfDay,
    kAbbreviation,
    kOffset,
  };

  // Whether a name is cut to three letters.
  bool IsShort() const { return spelling.size() == 3; }
  bool IsPaddedWithBlanks() const { return spelling.starts_with('_'); }

  // Whether a fraction drops its trailing zeros.
  bool IsTrimmed() const { return spelling.ends_with('9'); }

  Kind kind = kEnd;
  std::string_view spelling;  // A number is as wide as its spelling.
  std::string_view literal;   // What stands before the element.
};

// Removes the next element from `layout`, with the text before it.
LayoutElement ConsumeLayoutElement(std::string_view& layout);

}  // namespace velmor

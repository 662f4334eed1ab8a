// Business calendars: the days on which the triggers that name one may fire.
//
//   {"businessDays": [{"year": 2025, "months": [[6, 7, 8], [3, 4]]}]}

#pragma once

#include <cstdint>
#include <set>

#include "base/result.h"
#include "base/time.h"
#include "value/value.h"

namespace velmor::triggers {

class Calendar {
 public:
  // Leaves out what lies before the day before `now`, as its zone shows it.
  static Result<Calendar> Parse(const Value& document, const Time& now);

  // Whether the day of `time`, as its zone shows it, is listed.
  bool Includes(const Time& time) const;

 private:
  Status AddYear(const Value& entry, int64_t earliest);

  std::set<int64_t> dates_;  // 20250106 is 6 January 2025.
};

}  // namespace velmor::triggers

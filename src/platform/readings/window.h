// The stretch of time meant by "the last three days".

#pragma once

#include <cstdint>
#include <string_view>

#include "base/time.h"

namespace velmor::readings {

struct Window {
  Time start;  // Included.
  Time end;    // Not included.
};

// The `count` units before `now`, by the calendar of its zone. With `rounding` they are whole ones:
// the window ends where the current unit began, and a week begins on Sunday. `unit` is one of
// "milliseconds", "seconds", "minutes", "hours", "days", "weeks", "months" and "years".
Window LookBack(const Time& now, int64_t count, std::string_view unit, bool rounding);

}  // namespace velmor::readings

// Durations as settings, options and messages write them: "1h30m", "-1.5h", "300ms".

#pragma once

#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

// An optional sign, then decimal numbers, each with one of the units "ns", "us" (or "µs"), "ms",
// "s", "m" and "h". Only "0" needs no unit.
Result<Duration> ParseDuration(std::string_view text);

// "1h0m5s", "2m0s", "1.5s"; below a second "300ms", "1.5µs", "7ns"; zero is "0s".
std::string FormatDuration(Duration duration);

}  // namespace velmor

// Spans of time, and moments on the monotonic clock that time limits are measured on.

#pragma once

#include <chrono>

namespace velmor {

using namespace std::chrono_literals;  // NOLINT(google-build-using-namespace)

using Duration = std::chrono::nanoseconds;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

// `count` times `unit`, as DurationOf(limit, 1ms) for a limit in milliseconds; the longest or the
// shortest Duration where the product does not fit, so that a limit of centuries that a user gives
// stays long instead of wrapping round into the past.
inline Duration DurationOf(int64_t count, Duration unit) {
  const int64_t step = unit.count();
  if (step == 0 || count == 0) return Duration::zero();
  constexpr int64_t kMost = Duration::max().count();
  constexpr int64_t kLeast = Duration::min().count();
  const bool positive = (count > 0) == (step > 0);
  if (positive ? (count > 0 ? count > kMost / step : count < kMost / step)
               : (count > 0 ? count > kLeast / step : count < kLeast / step)) {
    return positive ? Duration::max() : Duration::min();
  }
  return count * unit;
}

// The moment `timeout` from now; kNoDeadline when that is too far away to represent.
inline Deadline DeadlineAfter(Duration timeout) {
  const Deadline now = std::chrono::steady_clock::now();
  return timeout >= kNoDeadline - now ? kNoDeadline : now + timeout;
}

}  // namespace velmor

// Spans of time, and moments on the monotonic clock that time limits are measured on.

#pragma once

#include <chrono>

namespace velmor {

using namespace std::chrono_literals;  // NOLINT(google-build-using-namespace)

using Duration = std::chrono::nanoseconds;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

// The moment `timeout` from now; kNoDeadline when that is too far away to represent.
inline Deadline DeadlineAfter(Duration timeout) {
  const Deadline now = std::chrono::steady_clock::now();
  return timeout >= kNoDeadline - now ? kNoDeadline : now + timeout;
}

}  // namespace velmor

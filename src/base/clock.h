// The time as timers and schedules see it. They take a Clock so that tests can drive them with the
// TestClock of base/clock_testing.h.

#pragma once

#include <functional>

#include "base/context.h"
#include "base/duration.h"
#include "base/time.h"

namespace velmor {

// All methods may be called from any thread. The sleeps fail with the context's error.
class Clock {
 public:
  static Clock& System();

  virtual ~Clock() = default;

  // The wall clock, which may be set forwards or back at any moment.
  virtual Time Now() const = 0;

  // The time since some fixed moment, for measuring; setting the wall clock does not change it.
  virtual Duration Elapsed() const = 0;

  virtual Status Sleep(const Context& context, Duration duration) = 0;

  // Waits until the wall clock shows `time` or later, or has been set back to before the call.
  virtual Status SleepUntil(const Context& context, const Time& time) = 0;
};

}  // namespace velmor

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

// RunEvery of base/periodic.h, for a job that no program's table lists: the beats that a run
// overruns are told as those of "periodic work".
void RunEvery(const Context& context, Clock& clock, Duration period,
              const std::function<void()>& work);

}  // namespace velmor

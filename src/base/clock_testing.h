// A Clock that moves only when a test says so. Name `base_testing` in TEST_DEPS to use it.
//
//   ASSERT_TRUE(clock.AwaitSleepers(1));
//   clock.Advance(3s);

#pragma once

#include <condition_variable>
#include <list>
#include <mutex>

#include "base/clock.h"

namespace velmor {

class TestClock : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z, a Monday.
  TestClock();

  // Now() keeps the zone of `start`.
  explicit TestClock(const Time& start) : now_(start) {}

  Time Now() const override;
  Duration Elapsed() const override;
  Status Sleep(const Context& context, Duration duration) override;
  Status SleepUntil(const Context& context, const Time& time) override;

  // Lets time pass, and wakes the sleepers whose time has come.
  void Advance(Duration duration);

  // Sets the wall clock; no time passes.
  void Set(const Time& time);

  // Waits until at least `count` callers are asleep, not yet due and not cancelled. False after
  // 30 real seconds.
  [[nodiscard]] bool AwaitSleepers(size_t count = 1);

 private:
  using IsDue = std::function<bool()>;

  struct Sleeper {
    const Context& context;
    IsDue is_due;
  };

  Status SleepUntilDue(const Context& context, std::unique_lock<std::mutex>& lock, IsDue is_due);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Time now_;
  Duration elapsed_{};
  std::list<Sleeper> sleepers_;
};

}  // namespace velmor

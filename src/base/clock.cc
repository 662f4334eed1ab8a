#include "base/clock.h"

#include <algorithm>

namespace velmor {
namespace {

// A hub without a battery learns the time well after it boots, so long sleeps look at the wall
// clock again now and then.
constexpr Duration kWallClockCheckPeriod = 5s;

class SystemClock : public Clock {
 public:
  Time Now() const override { return Time::Now(); }

  Duration Elapsed() const override { return std::chrono::steady_clock::now().time_since_epoch(); }

  Status Sleep(const Context& context, Duration duration) override {
    return context.Sleep(duration);
  }

  Status SleepUntil(const Context& context, const Time& time) override {
    const Time start = Now();
    for (Time now = start; start <= now && now < time; now = Now()) {
      TRY(context.Sleep(std::min(time - now, kWallClockCheckPeriod)));
    }
    return context.Check();
  }
};

}  // namespace

Clock& Clock::System() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmor

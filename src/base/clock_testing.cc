/*
 * A clock whose two times, wall and elapsed, change only through Advance and Set. Both kinds of
 * sleep register a condition in a shared list and wait on one condition variable, which also wakes
 * AwaitSleepers when the list grows. One mutex guards the times and the list.
 */
#include "base/clock_testing.h"

#include <algorithm>

namespace velmor {

TestClock::TestClock() : TestClock(Time::FromCivil({2024, 1, 1}, Zone::Utc())) {}

Time TestClock::Now() const {
  const std::lock_guard lock(mutex_);
  return now_;
}

Duration TestClock::Elapsed() const {
  const std::lock_guard lock(mutex_);
  return elapsed_;
}

Status TestClock::Sleep(const Context& context, Duration duration) {
  std::unique_lock lock(mutex_);
  // The start is captured under the lock, so an Advance cannot slip in between reading it and
  // going to sleep.
  return SleepUntilDue(context, lock,
                       [this, duration, start = elapsed_] { return elapsed_ - start >= duration; });
}

Status TestClock::SleepUntil(const Context& context, const Time& time) {
  std::unique_lock lock(mutex_);
  return SleepUntilDue(context, lock,
                       [this, time, start = now_] { return now_ >= time || now_ < start; });
}

void TestClock::Advance(Duration duration) {
  const std::lock_guard lock(mutex_);
  now_ += duration;
  elapsed_ += duration;
  changed_.notify_all();
}

void TestClock::Set(const Time& time) {
  const std::lock_guard lock(mutex_);
  // Elapsed time stays put, so this wakes no Sleep for good, only a SleepUntil that is now due or
  // set back before its start.
  now_ = time;
  changed_.notify_all();
}

bool TestClock::AwaitSleepers(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 30s, [&] {
    // A cancelled sleeper is on its way out, though it has not yet left the list.
    const auto asleep = std::count_if(
        sleepers_.begin(), sleepers_.end(),
        [](const Sleeper& sleeper) { return !sleeper.is_due() && !sleeper.context.Done(); });
    return static_cast<size_t>(asleep) >= count;
  });
}

Status TestClock::SleepUntilDue(const Context& context, std::unique_lock<std::mutex>& lock,
                                IsDue is_due) {
  const auto sleeper = sleepers_.insert(sleepers_.end(), Sleeper{context, std::move(is_due)});
  changed_.notify_all();
  context.Wait(lock, changed_, sleeper->is_due).Ignore();  // Check() below tells the same.
  // Wait returns with the lock held, as the erase needs. The entry refers to the caller's context
  // and must go before this call returns.
  sleepers_.erase(sleeper);
  lock.unlock();
  return context.Check();
}

}  // namespace velmor

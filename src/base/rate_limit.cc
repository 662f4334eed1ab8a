/*
 * Limits how often a key may act, by token buckets, and slows down keys that keep failing, by
 * growing delays. Both keep a map of entries by key under a mutex and drop idle ones during
 * ordinary calls, with no thread for it. For pacing, Wait() comes before an attempt and Failed()
 * after one that failed.
 */
#include "base/rate_limit.h"

#include <algorithm>
#include <chrono>

namespace velmor {

TokenBucket::TokenBucket(double rate, double burst, Duration now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

bool TokenBucket::Take(Duration now) {
  // A time at or before the last one adds nothing. Allow() reads the clock before it locks, so
  // times can arrive out of order.
  if (now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * rate_);
    last_ = now;
  }
  // Fractions stay: at a rate of 2, an empty bucket holds 0.5 after 0.25 seconds and refuses, then
  // 1 after 0.5 seconds and allows.
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

KeyedRateLimiter::KeyedRateLimiter(RateLimitOptions options, Clock& clock)
    : options_(options), clock_(clock), last_sweep_(clock.Elapsed()) {}

bool KeyedRateLimiter::Allow(std::string_view key) {
  const Duration now = clock_.Elapsed();
  const std::lock_guard lock(mutex_);
  if (now - last_sweep_ >= options_.sweep_interval) Sweep(now);

  auto found = entries_.find(key);
  // Between sweeps an expired entry can still be here; it starts over with a full bucket.
  if (found != entries_.end() && now - found->second.last_use >= options_.lifetime) {
    entries_.erase(found);
    found = entries_.end();
  }
  if (found == entries_.end()) {
    found =
        entries_
            .emplace(std::string(key), Entry{TokenBucket(options_.rate, options_.burst, now), now})
            .first;
  }
  found->second.last_use = now;
  return found->second.bucket.Take(now);
}

void KeyedRateLimiter::Sweep(Duration now) {
  std::erase_if(entries_, [&](const auto& entry) {
    return now - entry.second.last_use >= options_.lifetime;
  });
  last_sweep_ = now;
}

FailurePacer::FailurePacer(FailurePacingOptions options, Clock& clock)
    : options_(options), clock_(clock), last_sweep_(clock.Elapsed()) {}

Duration FailurePacer::Delay(int failures) const {
  if (failures <= 0 || failures < options_.free_failures) return Duration::zero();
  const int beyond = failures - options_.free_failures;
  Duration delay = options_.first_delay;
  // Stopping at the longest delay keeps large counts from overflowing. With 3 free failures, 1 s
  // first and 10 s longest, 3 failures give 1 s, 5 give 4 s and 7 give 10 s.
  for (int doubled = 0; doubled < beyond && delay < options_.longest_delay; ++doubled) delay *= 2;
  return std::min(delay, options_.longest_delay);
}

Status FailurePacer::Wait(const Context& context, std::string_view key) {
  Duration wait{};
  {
    const Duration now = clock_.Elapsed();
    const std::lock_guard lock(mutex_);
    if (now - last_sweep_ >= options_.lifetime) Sweep(now);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return {};
    Entry& entry = found->second;
    if (now - entry.last_failure >= options_.lifetime) {
      entries_.erase(found);
      return {};
    }
    const Duration turn = std::max(now, entry.not_before);
    // Refused callers leave the queue as it was. With a delay of 4 s and a turn 4 s away,
    // simultaneous callers wait 4, 8 and 12 s; a longest wait of 10 s refuses the third.
    if (turn - now > options_.longest_wait) return Error(kErrPacedTooLong);
    // The turn is taken now, so that those who come at the same moment line up behind it.
    entry.not_before = turn + Delay(entry.failures);
    wait = turn - now;
  }
  if (wait <= Duration::zero()) return {};
  // Sleeps after the lock is released, so that other callers are not held up.
  return clock_.Sleep(context, wait);
}

void FailurePacer::Failed(std::string_view key) {
  const Duration now = clock_.Elapsed();
  const std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) found = entries_.emplace(std::string(key), Entry{}).first;
  Entry& entry = found->second;
  ++entry.failures;
  entry.last_failure = now;
  // Never moves the next turn ahead of those already given out.
  entry.not_before = std::max(entry.not_before, now + Delay(entry.failures));
}

void FailurePacer::Sweep(Duration now) {
  std::erase_if(entries_, [&](const auto& entry) {
    return now - entry.second.last_failure >= options_.lifetime;
  });
  last_sweep_ = now;
}

}  // namespace velmor

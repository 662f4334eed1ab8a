#include "base/rate_limit.h"

#include <algorithm>
#include <chrono>

namespace velmor {

TokenBucket::TokenBucket(double rate, double burst, Duration now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

bool TokenBucket::Take(Duration now) {
  if (now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + seconds * rate_);
    last_ = now;
  }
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

}  // namespace velmor

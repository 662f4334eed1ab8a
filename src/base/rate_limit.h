// Limits how often something may happen: a token bucket, and one bucket for each of many keys.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"

namespace velmor {

// Holds at most `burst` tokens and gains `rate` a second; it starts full. Not thread-safe.
class TokenBucket {
 public:
  TokenBucket(double rate, double burst, Duration now);

  // Takes a whole token if there is one at `now`, which never goes back.
  bool Take(Duration now);

 private:
  double rate_;
  double burst_;
  double tokens_;
  Duration last_;
};

struct RateLimitOptions {
  double rate = 10;  // Tokens a second.
  double burst = 100;
  // A key's bucket is forgotten this long after its last use, and comes back full.
  Duration lifetime = 5min;
  // How often forgotten buckets are swept away.
  Duration sweep_interval = 10min;
};

// A bucket for each key, such as a client's address. Any number of threads may call it.
class KeyedRateLimiter {
 public:
  explicit KeyedRateLimiter(RateLimitOptions options, Clock& clock = Clock::System());

  // Whether `key` may go on now; takes a token if so.
  bool Allow(std::string_view key);

  const RateLimitOptions& Options() const { return options_; }

 private:
  struct Entry {
    TokenBucket bucket;
    Duration last_use;
  };

  void Sweep(Duration now);

  RateLimitOptions options_;
  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  Duration last_sweep_{};
};

}  // namespace velmor

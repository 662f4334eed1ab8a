// Limits how often something may happen: a token bucket, one bucket for each of many keys, and
// the pacing of those who keep failing a check.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"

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

inline constexpr ErrorKind kErrPacedTooLong{"too many failed attempts, try again later"};

struct FailurePacingOptions {
  // So many failed attempts of a key pass without a wait, so that a person who mistypes is never
  // slowed; the attempt after them waits the first delay, which doubles with each later failure.
  int free_failures = 5;
  Duration first_delay = 100ms;
  Duration longest_delay = 5s;
  // An attempt whose turn is further off than this is refused at once, so that a key's flood of
  // attempts holds no threads.
  Duration longest_wait = 30s;
  // A key's failures are forgotten this long after its last one.
  Duration lifetime = 15min;
};

// Slows whoever keeps failing a check, such as a client that guesses passwords or tokens, and
// nobody else: a key without recent failures never waits. Each failure of a key beyond the free
// ones spaces its later attempts by a delay that doubles up to the longest, and attempts made at
// the same moment take turns, so that a key gets one attempt for each delay however many it sends
// at once. A success forgets nothing, so that a key cannot wash its failures away with a check it
// knows to pass. Any number of threads may call it.
class FailurePacer {
 public:
  explicit FailurePacer(FailurePacingOptions options = {}, Clock& clock = Clock::System());

  // Waits for the turn of `key`. Fails with kErrPacedTooLong, at once, when that turn lies beyond
  // the longest wait, and with the context's error when it ends first.
  Status Wait(const Context& context, std::string_view key);

  // Counts a failure of `key`; its next attempt waits the delay that the count has reached.
  void Failed(std::string_view key);

 private:
  struct Entry {
    int failures = 0;
    Duration not_before{};  // On the clock's elapsed time.
    Duration last_failure{};
  };

  Duration Delay(int failures) const;
  void Sweep(Duration now);

  FailurePacingOptions options_;
  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  Duration last_sweep_{};
};

}  // namespace velmor

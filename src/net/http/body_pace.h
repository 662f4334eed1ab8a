// How fast a request's body comes from its client: the least rate that a body must keep once it
// has begun, so that a client that trickles a byte now and then holds its connection, and the
// thread that serves it, no longer than one that stops; and a figure by which the slowest of many
// bodies is told, when room must be made for a newcomer.

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/context.h"
#include "base/result.h"

namespace velmor::http {

// In every `window` that the server spends waiting for a body, at least `bytes` of it must come.
// Only the waits count: a handler that takes its time with what came holds no client to account.
// Zero in either field is no bound.
struct LeastRate {
  uint64_t bytes = 1024;
  Duration window = 30s;
};

// Kept by one reader of the body, and read by any thread.
class BodyPace {
 public:
  explicit BodyPace(LeastRate least = {}) : least_(least) {}

  // For a new body.
  void Reset();

  // A read of the body begins: gives how long it may wait for the client before the body is too
  // slow.
  Duration BeginRead();

  // Ends the read begun last, which brought `count` bytes. Fails with kErrDeadlineExceeded, "the
  // body came slower than 1024 bytes in 30s", when a window of waiting has passed with less.
  Status EndRead(size_t count);

  // The body has come whole, or will be read no further.
  void End();

  // While the body is being read: its bytes a second of the time spent waiting for it, given a
  // window's least as a head start, so that a body that has only begun is not the slowest of all.
  // Absent before its first read and after its end. Any thread may call it.
  std::optional<double> Rate() const;

 private:
  bool Bounded() const { return least_.bytes > 0 && least_.window > Duration(0); }

  const LeastRate least_;
  using Clock = std::chrono::steady_clock;

  // The reader's own.
  Clock::time_point read_begun_;
  Duration window_waited_{0};
  uint64_t window_bytes_ = 0;
  // Shared with those who compare bodies.
  std::atomic<bool> reading_ = false;
  std::atomic<uint64_t> bytes_ = 0;
  std::atomic<int64_t> waited_nanoseconds_ = 0;
  // Of the read under way, on the steady clock's scale; zero between reads.
  std::atomic<int64_t> read_begun_nanoseconds_ = 0;
};

}  // namespace velmor::http

/*
 * Measures the time spent waiting for a body in windows and fails the read that closes a window
 * with too few bytes. The reader brackets each read with BeginRead() and EndRead(), while other
 * threads call Rate() on atomic totals that span the whole body.
 */
#include "net/http/body_pace.h"

#include "base/duration_text.h"

namespace velmor::http {

void BodyPace::Reset() {
  window_waited_ = Duration(0);
  window_bytes_ = 0;
  reading_ = false;
  bytes_ = 0;
  waited_nanoseconds_ = 0;
  read_begun_nanoseconds_ = 0;
}

Duration BodyPace::BeginRead() {
  read_begun_ = Clock::now();
  read_begun_nanoseconds_.store(Duration(read_begun_.time_since_epoch()).count(),
                                std::memory_order_relaxed);
  reading_ = true;
  if (!Bounded()) return Duration::max();
  // With 1024 bytes in 30s and 12s already waited, 18s are left, or 48s once the 1024 bytes have
  // come.
  const Duration left = least_.window - window_waited_;
  // A window that has had its least can only fall short in the next one.
  return window_bytes_ >= least_.bytes ? left + least_.window : left;
}

Status BodyPace::EndRead(size_t count) {
  const Duration waited = Clock::now() - read_begun_;
  bytes_.fetch_add(count, std::memory_order_relaxed);
  waited_nanoseconds_.fetch_add(waited.count(), std::memory_order_relaxed);
  read_begun_nanoseconds_.store(0, std::memory_order_relaxed);
  if (!Bounded()) return {};
  window_waited_ += waited;
  window_bytes_ += count;
  if (window_waited_ < least_.window) return {};
  if (window_bytes_ < least_.bytes) {
    return Errorf(kErrDeadlineExceeded, "the body came slower than {} bytes in {}", least_.bytes,
                  FormatDuration(least_.window));
  }
  // Surplus bytes and time are dropped, not carried into the next window.
  window_waited_ = Duration(0);
  window_bytes_ = 0;
  return {};
}

void BodyPace::End() { reading_ = false; }

std::optional<double> BodyPace::Rate() const {
  if (!reading_) return std::nullopt;
  // An unbounded pace borrows the default head start, which also keeps the divisor above zero: a
  // body just begun rates 1024 / 30, about 34 bytes a second.
  const LeastRate head_start = Bounded() ? least_ : LeastRate{};
  const double bytes =
      static_cast<double>(bytes_.load(std::memory_order_relaxed) + head_start.bytes);
  Duration waited(waited_nanoseconds_.load(std::memory_order_relaxed));
  // A read that is waiting now counts as far as it has waited.
  if (const int64_t begun = read_begun_nanoseconds_.load(std::memory_order_relaxed); begun != 0) {
    waited += Clock::now().time_since_epoch() - Duration(begun);
  }
  return bytes / std::chrono::duration<double>(waited + head_start.window).count();
}

}  // namespace velmor::http

#include "base/processor_bound.h"

#include <time.h>

#include <algorithm>

namespace velmor {
namespace {

// How often a check reads the processor clock, which takes a system call, by the wall clock.
constexpr auto kReadingInterval = std::chrono::milliseconds(5);

struct ThreadBound {
  ProcessorBound* innermost = nullptr;
  Duration ends_at{0};  // Of the thread's processor time.
  std::chrono::steady_clock::time_point last_reading;
  bool spent = false;
};

thread_local ThreadBound current;

Duration ThreadProcessorTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ProcessorBound::ProcessorBound(Duration limit)
    : outer_(current.innermost), spent_at_start_(ThreadProcessorTime()), limit_(limit) {
  const Duration ends_at = spent_at_start_ + limit;
  current.ends_at = outer_ != nullptr ? std::min(current.ends_at, ends_at) : ends_at;
  current.innermost = this;
  current.last_reading = {};
}

ProcessorBound::~ProcessorBound() {
  current.innermost = outer_;
  if (outer_ == nullptr) {
    current = {};
    return;
  }
  // The outer bound as it was before this one narrowed it.
  Duration ends_at = outer_->spent_at_start_ + outer_->limit_;
  for (const ProcessorBound* bound = outer_->outer_; bound != nullptr; bound = bound->outer_) {
    ends_at = std::min(ends_at, bound->spent_at_start_ + bound->limit_);
  }
  current.ends_at = ends_at;
  current.spent = false;
  current.last_reading = {};
}

Status ProcessorBound::CheckCurrent() {
  if (current.innermost == nullptr) return {};
  if (!current.spent) {
    const auto now = std::chrono::steady_clock::now();
    if (now - current.last_reading < kReadingInterval) return {};
    current.last_reading = now;
    current.spent = ThreadProcessorTime() > current.ends_at;
    if (!current.spent) return {};
  }
  return kErrProcessorTimeExceeded;
}

}  // namespace velmor

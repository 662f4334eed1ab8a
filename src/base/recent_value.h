// A value that costs much to work out and that anybody may ask for often, such as the space that a
// folder of many files takes: one caller works it out, whoever asks meanwhile waits for that
// result, and it serves everybody for a while after.
//
//   RecentValue<uint64_t> media_size(10s, [] { return FolderSize(folder); });
//   const uint64_t bytes = media_size.Get();

#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"

namespace velmor {

// Get() may be called from any thread. Age is measured on the clock's monotonic time.
template <typename T>
class RecentValue {
 public:
  RecentValue(Duration freshness, std::function<T()> make, Clock& clock = Clock::System())
      : freshness_(freshness), make_(std::move(make)), clock_(clock) {}

  T Get() {
    const std::lock_guard lock(mutex_);  // Held while the value is made: the others wait for it.
    if (!value_ || clock_.Elapsed() - made_at_ >= freshness_) {
      value_.emplace(make_());
      made_at_ = clock_.Elapsed();
    }
    return *value_;
  }

 private:
  const Duration freshness_;
  const std::function<T()> make_;
  Clock& clock_;
  std::mutex mutex_;
  std::optional<T> value_;
  Duration made_at_{};
};

}  // namespace velmor

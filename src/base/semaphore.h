// A lock, or a number of seats, that is waited for under a context. It suits what is held for long,
// such as a device or an exchange with a server; short sections take a std::mutex.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/context.h"
#include "base/handle.h"

namespace velmor {

class Semaphore {
  static void Release(Semaphore* semaphore) {
    const std::lock_guard lock(semaphore->mutex_);
    ++semaphore->free_;
    semaphore->released_.notify_one();
  }

 public:
  // A seat, given back when it is destroyed. It must not outlive the semaphore.
  using Permit = Handle<Semaphore, Release>;

  explicit Semaphore(size_t seats = 1) : free_(seats) {}

  Result<Permit> Acquire(const Context& context) {
    std::unique_lock lock(mutex_);
    TRY(context.Wait(lock, released_, [this] { return free_ > 0; }));
    --free_;
    return Permit(this);
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  size_t free_;
};

}  // namespace velmor

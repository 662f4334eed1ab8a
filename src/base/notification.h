// A signal that one thread gives once and others wait for, such as the outcome of work handed to
// another thread. Unlike a promise it allocates nothing, giving it makes a system call only when a
// thread already sleeps on it, and waiting makes one only to sleep.

#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Wakes every waiter, and lets later waits return at once. What the giving thread wrote before
  // is visible to them. A waiter may destroy the notification as soon as its wait returns, while
  // this call is still under way: this touches no member after waking them.
  void Notify();

  // Returns once Notify() has been called.
  void Wait();

  bool HasBeenNotified() const;

 private:
  std::atomic<uint32_t> state_ = 0;
};

}  // namespace velmor

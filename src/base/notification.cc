#include "base/notification.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace velmor {
namespace {

constexpr uint32_t kWaiting = 0;
constexpr uint32_t kSleeping = 1;  // At least one waiter is, or is about to be, asleep.
constexpr uint32_t kNotified = 2;

// The futex is private to the process, and the kernel only compares its word with `expected`
// before sleeping, so a wake-up between the check and the sleep is never lost.
void Sleep(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Only the address is handed over: the word itself may already have gone.
void WakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

void Notification::Notify() {
  if (state_.exchange(kNotified, std::memory_order_acq_rel) == kSleeping) WakeAll(state_);
}

void Notification::Wait() {
  uint32_t state = state_.load(std::memory_order_acquire);
  while (state != kNotified) {
    if (state == kWaiting &&
        !state_.compare_exchange_weak(state, kSleeping, std::memory_order_acquire)) {
      continue;
    }
    Sleep(state_, kSleeping);
    state = state_.load(std::memory_order_acquire);
  }
}

bool Notification::HasBeenNotified() const {
  return state_.load(std::memory_order_acquire) == kNotified;
}

}  // namespace velmor

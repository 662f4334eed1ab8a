#include "base/context.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <list>
#include <thread>

#include "base/handle.h"
#include "base/memory_account.h"
#include "base/processor_bound.h"

namespace velmor {
namespace {

bool HasPassed(Deadline deadline) {
  return deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline;
}

// The time left in the form that poll(2) takes, rounded up so that it never wakes early.
int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// The event that interrupts the calling thread's waits for descriptors; -1 if none can be made.
int ThreadWakeEvent() {
  thread_local Descriptor event;
  if (!event) event.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return event.Get();
}

}  // namespace

struct Context::State {
  using Callbacks = std::list<std::function<void()>>;

  // Callbacks run under `mutex`, which is what lets a Subscription's destructor wait them out.
  // Mutexes are thus taken from parent to child, and never the other way.
  void Cancel(std::optional<Error> reason) {
    const std::lock_guard lock(mutex);
    if (canceled) return;
    expired_first = HasPassed(deadline);
    if (!expired_first) cause = std::move(reason);
    canceled = true;
    for (const auto& wake : callbacks) wake();
  }

  Deadline deadline = kNoDeadline;
  std::mutex mutex;
  Callbacks callbacks;
  std::atomic<bool> canceled = false;
  // Written once, before `canceled`, and read only after it.
  bool expired_first = false;
  std::optional<Error> cause;
  // Last, so that the parent lets go of this state before the rest of it is destroyed.
  Subscription parent;
};

struct Context::Subscription::Entry {
  // The caller holds the state's mutex.
  Entry(std::shared_ptr<State> watched, std::function<void()> wake)
      : state(std::move(watched)),
        position(state->callbacks.insert(state->callbacks.end(), std::move(wake))) {}

  ~Entry() {
    if (left) return;
    const std::lock_guard lock(state->mutex);
    state->callbacks.erase(position);
  }

  std::shared_ptr<State> state;
  State::Callbacks::iterator position;
  bool left = false;  // Taken off the list already.
};

Context::Subscription::Subscription() = default;
Context::Subscription::Subscription(Subscription&& other) noexcept = default;
Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept = default;
Context::Subscription::~Subscription() = default;

void CancelableContext::Cancel(std::optional<Error> cause) const {
  // A waiter that this wakes may destroy the handle before the call has returned.
  const std::shared_ptr<State> state = state_;
  state->Cancel(std::move(cause));
}

CancelableContext Context::WithCancel() const { return WithDeadline(kNoDeadline); }

CancelableContext Context::WithDeadline(Deadline deadline) const {
  CancelableContext child;
  child.state_ = std::make_shared<State>();
  child.state_->deadline = std::min(deadline, GetDeadline());
  child.state_->parent =
      OnCancel([below = child.state_.get(), above = state_.get()] { below->Cancel(above->cause); });
  return child;
}

CancelableContext Context::WithTimeout(Duration timeout) const {
  return WithDeadline(DeadlineAfter(timeout));
}

// A context that never ends is not ended by the thread's processor bound nor by its memory account:
// waits that must see their end, such as a TaskGroup's join, take one, and must not give up because
// the request is over.
bool Context::Done() const {
  if (!state_) return false;
  return MemoryAccount::CurrentEnded() || !ProcessorBound::CheckCurrent() || state_->canceled ||
         HasPassed(state_->deadline);
}

Status Context::Check() const {
  if (!state_) return {};
  TRY(MemoryAccount::CheckCurrent());
  TRY(ProcessorBound::CheckCurrent());
  if (!(state_->canceled || HasPassed(state_->deadline))) return {};
  return state_->canceled && !state_->expired_first ? kErrCanceled : kErrDeadlineExceeded;
}

Status Context::Cause() const {
  if (!state_) return {};
  TRY(MemoryAccount::CheckCurrent());
  TRY(ProcessorBound::CheckCurrent());
  if (!(state_->canceled || HasPassed(state_->deadline))) return {};
  if (state_->canceled && state_->cause) return *state_->cause;
  return Check();
}

Deadline Context::GetDeadline() const { return state_ ? state_->deadline : kNoDeadline; }

Context::Subscription Context::OnCancel(std::function<void()> wake) const {
  Subscription subscription;
  if (!state_) return subscription;

  std::unique_lock lock(state_->mutex);
  if (state_->canceled) {
    lock.unlock();
    wake();
    return subscription;
  }
  subscription.entry_ = std::make_unique<Subscription::Entry>(state_, std::move(wake));
  return subscription;
}

Status Context::Sleep(Duration duration) const {
  // A context that never ends is not ended by the thread's processor bound, and neither is its
  // sleep: a child with a timeout would be, and would return at once.
  if (!state_) {
    std::this_thread::sleep_until(DeadlineAfter(duration));
    return {};
  }
  WithTimeout(duration).Wait();
  return Check();
}

void Context::Wait() const {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  Wait(lock, never, [] { return false; }).Ignore();  // It can only end with the context.
}

Status Context::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     const std::function<bool()>& ready) const {
  const Deadline deadline = GetDeadline();
  const auto wake = [mutex = lock.mutex(), &changed] {
    const std::lock_guard guard(*mutex);
    changed.notify_all();
  };
  while (!ready()) {
    TRY(Check());

    // The callback takes the caller's mutex, under the state's, so the state's is only tried while
    // the caller's is held. Letting go of the caller's mutex to wait for the state's would make the
    // waiter take it twice more after each wake-up, with the thread that woke it still at it.
    Subscription subscription;
    if (state_ && state_->mutex.try_lock()) {
      if (!state_->canceled)
        subscription.entry_ = std::make_unique<Subscription::Entry>(state_, wake);
      state_->mutex.unlock();
    } else if (state_) {
      lock.unlock();
      subscription = OnCancel(wake);
      lock.lock();
    }
    const auto over = [&] { return ready() || (state_ && state_->canceled); };
    if (deadline == kNoDeadline) {
      changed.wait(lock, over);
    } else {
      changed.wait_until(lock, deadline, over);
    }
    if (!subscription.entry_) continue;
    if (State& watched = *subscription.entry_->state; watched.mutex.try_lock()) {
      watched.callbacks.erase(subscription.entry_->position);
      subscription.entry_->left = true;
      watched.mutex.unlock();
    } else {
      lock.unlock();
      subscription = {};
      lock.lock();
    }
  }
  return {};
}

Status Context::WaitForDescriptor(int descriptor, short events, Deadline limit) const {
  const int event = ThreadWakeEvent();
  if (event < 0) return SystemError("eventfd", errno);
  const Subscription subscription = OnCancel([event] { eventfd_write(event, 1); });
  const Deadline deadline = std::min(limit, GetDeadline());

  while (true) {
    TRY(Check());
    pollfd watched[] = {{descriptor, events, 0}, {event, POLLIN, 0}};
    if (poll(watched, std::size(watched), PollTimeout(deadline)) < 0 && errno != EINTR) {
      return SystemError("poll", errno);
    }
    if (watched[0].revents != 0) return {};
    if (eventfd_t count = 0; watched[1].revents != 0) eventfd_read(event, &count);
    if (HasPassed(limit)) return kErrDeadlineExceeded;
  }
}

}  // namespace velmor

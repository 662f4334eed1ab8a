// Cancellation and time limits. Everything that waits takes a Context and returns promptly, with
// the context's error, when it ends. Contexts form a tree: a child ends with its parent.
//
//   const Context limited = context.WithTimeout(10s);
//   const Reply reply = TRY(client.Send(limited, request));
//
// A deadline costs no thread and no timer: each wait limits itself to it.

#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

class CancelableContext;

// A cheap handle; copies refer to the same context. All methods may be called from any thread.
class Context {
 public:
  class Subscription;

  // A context that never ends.
  Context() = default;

  // Children of this context. A child lives as long as a handle to it, or to a child of it. Making
  // one, and dropping its last handle, take this context's lock, under which a cancellation wakes
  // the waiters of Wait(): neither may happen while a mutex is held that is waited with so.
  CancelableContext WithCancel() const;
  CancelableContext WithDeadline(Deadline deadline) const;
  CancelableContext WithTimeout(Duration timeout) const;

  // Whether the context was cancelled or its deadline has passed. On a thread whose memory account
  // has ended (base/memory_account.h) every context that can end is done, so the request stops.
  bool Done() const;

  // Success while the context lasts, then kErrCanceled or kErrDeadlineExceeded, or the cause that
  // ended the thread's memory account (kErrTooLarge, kErrMemoryRoomFull).
  Status Check() const;

  // As Check(), but gives the cause that was passed to Cancel(), if there was one.
  Status Cause() const;

  // The earliest deadline of this context and its ancestors, or kNoDeadline.
  Deadline GetDeadline() const;

  // Waits for `duration`, and fails if the context ends first. Schedules use a Clock instead.
  Status Sleep(Duration duration) const;

  // Waits until the context ends.
  void Wait() const;

  // Waits on `changed` until `ready()` holds, and fails if the context ends first. `lock` is held
  // on entry and on return, and whenever `ready` is called.
  Status Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
              const std::function<bool()>& ready) const;

  // Waits until `descriptor` has one of the poll(2) `events`, an error or a hang-up, and fails if
  // the context ends or `limit` passes (kErrDeadlineExceeded) first.
  Status WaitForDescriptor(int descriptor, short events, Deadline limit = kNoDeadline) const;

  // Calls `wake` once, on the cancelling thread, when the context is cancelled, or at once if it
  // already is. It is not called when the deadline passes: limit the wait by GetDeadline(). `wake`
  // must be brief and must not use this context. After the subscription is destroyed, `wake` is
  // not running and never will.
  [[nodiscard]] Subscription OnCancel(std::function<void()> wake) const;

 protected:
  struct State;

  std::shared_ptr<State> state_;
};

// A context together with the right to end it. Dropping it cancels nothing.
class CancelableContext : public Context {
 public:
  // Ends this context and its descendants. Only the first call counts. The caller must hold no
  // mutex that is being waited with through Context::Wait.
  void Cancel(std::optional<Error> cause = std::nullopt) const;

 private:
  friend class Context;

  CancelableContext() = default;
};

class Context::Subscription {
 public:
  Subscription();
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();

 private:
  friend class Context;
  struct Entry;

  std::unique_ptr<Entry> entry_;
};

}  // namespace velmor

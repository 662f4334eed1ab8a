// Bounded queues between tasks, and waiting on several of them at once.

#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrChannelClosed{"channel closed"};

// The part of a channel that does not depend on what it carries.
class ChannelBase {
 public:
  // Refuses further values and wakes every waiter. Queued values can still be received.
  void Close();

  bool IsClosed() const;
  size_t Size() const;

 protected:
  explicit ChannelBase(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  ~ChannelBase() = default;

  // All of these are called with `mutex_` held.
  Status AwaitRoom(const Context& context, std::unique_lock<std::mutex>& lock);
  Status AwaitValue(const Context& context, std::unique_lock<std::mutex>& lock);
  bool HasRoom() const { return !closed_ && size_ < capacity_; }
  void Added();
  void Removed(size_t count);

  mutable std::mutex mutex_;

 private:
  friend Result<size_t> WaitForAny(const Context&, std::initializer_list<ChannelBase*>);
  struct Selector;

  void WakeSelectors();

  const size_t capacity_;
  size_t size_ = 0;
  bool closed_ = false;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::vector<Selector*> selectors_;
};

// A first-in, first-out queue for any number of senders and receivers. A call that need not wait
// succeeds even when its context has ended.
template <typename T>
class Channel : public ChannelBase {
 public:
  // Holds up to `capacity` values, and at least one.
  explicit Channel(size_t capacity) : ChannelBase(capacity) {}

  // Waits for room. Fails with kErrChannelClosed or the context's error.
  Status Send(const Context& context, T value) {
    std::unique_lock lock(mutex_);
    TRY(AwaitRoom(context, lock));
    Push(std::move(value));
    return {};
  }

  // Drops the value and returns false when the channel is full or closed.
  bool TrySend(T value) {
    const std::lock_guard lock(mutex_);
    if (!HasRoom()) return false;
    Push(std::move(value));
    return true;
  }

  // Waits for a value. Fails with the context's error, or with kErrChannelClosed once the channel
  // is closed and empty.
  Result<T> Receive(const Context& context) {
    std::unique_lock lock(mutex_);
    TRY(AwaitValue(context, lock));
    return Pop();
  }

  // As Receive(), but takes everything that is queued.
  Result<std::deque<T>> ReceiveAll(const Context& context) {
    std::unique_lock lock(mutex_);
    TRY(AwaitValue(context, lock));
    Removed(values_.size());
    return std::exchange(values_, {});
  }

  std::optional<T> TryReceive() {
    const std::lock_guard lock(mutex_);
    if (values_.empty()) return std::nullopt;
    return Pop();
  }

 private:
  void Push(T&& value) {
    values_.push_back(std::move(value));
    Added();
  }

  T Pop() {
    T value = std::move(values_.front());
    values_.pop_front();
    Removed(1);
    return value;
  }

  std::deque<T> values_;
};

// Waits until one of `channels` holds a value or is closed, and gives the index of the first such.
// Nothing is taken: follow with TryReceive().
Result<size_t> WaitForAny(const Context& context, std::initializer_list<ChannelBase*> channels);

}  // namespace velmor

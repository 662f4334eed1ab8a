/*
 * Blocks threads until a channel has room, has a value or is closed, and lets one thread wait on
 * several channels. A channel's state is guarded by its mutex, which callers of Added() and
 * Removed() must already hold. Wakers lock a selector's mutex while holding the channel's, so
 * WaitForAny() never takes a channel's mutex while holding the selector's.
 */
#include "base/channel.h"

#include "base/handle.h"

namespace velmor {

struct ChannelBase::Selector {
  std::mutex mutex;
  std::condition_variable changed;
  // Remembers a wake that arrives between the scan and the wait, which would otherwise be lost.
  bool woken = false;
};

void ChannelBase::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  readable_.notify_all();
  writable_.notify_all();
  WakeSelectors();
}

bool ChannelBase::IsClosed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

size_t ChannelBase::Size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

Status ChannelBase::AwaitRoom(const Context& context, std::unique_lock<std::mutex>& lock) {
  TRY(context.Wait(lock, writable_, [this] { return closed_ || size_ < capacity_; }));
  if (closed_) return kErrChannelClosed;
  return {};
}

Status ChannelBase::AwaitValue(const Context& context, std::unique_lock<std::mutex>& lock) {
  TRY(context.Wait(lock, readable_, [this] { return closed_ || size_ > 0; }));
  // Tests the size, not `closed_`, so values left in a closed channel can still be taken.
  if (size_ == 0) return kErrChannelClosed;
  return {};
}

void ChannelBase::Added() {
  ++size_;
  readable_.notify_one();
  WakeSelectors();
}

void ChannelBase::Removed(size_t count) {
  size_ -= count;
  if (count == 1) {
    writable_.notify_one();
  } else {
    writable_.notify_all();
  }
}

void ChannelBase::WakeSelectors() {
  for (Selector* selector : selectors_) {
    const std::lock_guard lock(selector->mutex);
    selector->woken = true;
    selector->changed.notify_one();
  }
}

Result<size_t> WaitForAny(const Context& context, std::initializer_list<ChannelBase*> channels) {
  ChannelBase::Selector selector;
  // Declared after `selector`, so the channels drop their pointers before it is destroyed.
  const ScopeExit leave([&] {
    for (ChannelBase* channel : channels) {
      const std::lock_guard lock(channel->mutex_);
      std::erase(channel->selectors_, &selector);
    }
  });
  for (ChannelBase* channel : channels) {
    const std::lock_guard lock(channel->mutex_);
    channel->selectors_.push_back(&selector);
  }

  while (true) {
    size_t index = 0;
    for (ChannelBase* channel : channels) {
      const std::lock_guard lock(channel->mutex_);
      if (channel->closed_ || channel->size_ > 0) return index;
      ++index;
    }
    std::unique_lock lock(selector.mutex);
    TRY(context.Wait(lock, selector.changed, [&] { return selector.woken; }));
    // Cleared before the next scan, so a change during that scan sets it again.
    selector.woken = false;
  }
}

}  // namespace velmor

/*
 * Keeps a counted entry for each name in use. Acquire() counts its caller in under the mutex but
 * waits on the entry's semaphore outside it, so a wait for one name does not block the others.
 * Leave() takes that count back, after a failed wait or when a Held is released.
 */
#include "base/keyed_locks.h"

namespace velmor {

void KeyedLocks::Held::Release() {
  if (!permit_) return;
  // The permit goes first, because Leave() may erase the entry that holds its semaphore.
  permit_ = {};
  owner_->Leave(key_);
}

Result<KeyedLocks::Held> KeyedLocks::Acquire(const Context& context, std::string_view key,
                                             std::optional<size_t> queue_limit) {
  Entry* entry = nullptr;
  {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      found = entries_.emplace(std::string(key), std::make_unique<Entry>()).first;
    }
    entry = found->second.get();
    // The users are the holder and those waiting behind it.
    if (queue_limit && entry->users > *queue_limit) return Error(kErrLockQueueFull);
    // Counted before the mutex is let go, so that the entry outlives the wait below.
    ++entry->users;
  }

  Result<Semaphore::Permit> permit = entry->semaphore.Acquire(context);
  if (!permit) {
    Leave(std::string(key));
    return permit.error();
  }
  return Held(this, std::string(key), std::move(*permit));
}

void KeyedLocks::Leave(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (--found->second->users == 0) entries_.erase(found);
}

}  // namespace velmor

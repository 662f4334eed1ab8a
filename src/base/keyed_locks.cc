#include "base/keyed_locks.h"

namespace velmor {

void KeyedLocks::Held::Release() {
  if (!permit_) return;
  permit_ = {};
  owner_->Leave(key_);
}

Result<KeyedLocks::Held> KeyedLocks::Acquire(const Context& context, std::string_view key) {
  Entry* entry = nullptr;
  {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      found = entries_.emplace(std::string(key), std::make_unique<Entry>()).first;
    }
    entry = found->second.get();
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

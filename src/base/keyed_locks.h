// One lock for each of any number of names, such as the paths of files that concurrent work
// rewrites. A name's lock exists only while somebody holds it or waits for it.

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/semaphore.h"

namespace velmor {

inline constexpr ErrorKind kErrLockQueueFull{"too many are waiting for the lock"};

// Any thread may use it.
class KeyedLocks {
  struct Entry {
    Semaphore semaphore;
    size_t users = 0;
  };

 public:
  // Gives its name's lock back when it is destroyed. It must not outlive the locks.
  class Held {
   public:
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&& other) noexcept = default;
    ~Held() { Release(); }

   private:
    friend class KeyedLocks;
    Held(KeyedLocks* owner, std::string key, Semaphore::Permit permit)
        : owner_(owner), key_(std::move(key)), permit_(std::move(permit)) {}
    void Release();

    KeyedLocks* owner_;
    std::string key_;
    Semaphore::Permit permit_;
  };

  // Waits until nobody else holds `key`, or the context ends. With a `queue_limit`, fails at once
  // with kErrLockQueueFull when that many already wait behind the holder of `key`.
  Result<Held> Acquire(const Context& context, std::string_view key,
                       std::optional<size_t> queue_limit = std::nullopt);

 private:
  void Leave(const std::string& key);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

}  // namespace velmor

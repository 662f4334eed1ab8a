// The engine's pools of database connections, so that no payload pays for a login.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "automation/engine/contract/helper.h"
#include "base/clock.h"
#include "base/task.h"
#include "net/sql/pool.h"

namespace velmor::action {

// Connections that stay idle for ten minutes are closed. All methods may be called from any thread.
class PoolCache : public GeneralManager {
 public:
  static constexpr std::string_view kId = "$rdbman$";
  // Pools that nobody is using keep their idle connections only this many at a time, the most
  // recently used: an action sent along with its request has a key of its own in every run, and
  // each of its pools would otherwise hold a connection, and a login at the server, for the whole
  // idle time.
  static constexpr size_t kMostUnusedPools = 32;

  explicit PoolCache(Clock& clock = Clock::System()) : clock_(clock) {}

  // The pool under `key`. If there is none, one is made from what `describe` gives, and kept once
  // it has connected and run `startup`. Meanwhile only callers with the same key wait.
  Result<std::shared_ptr<sql::Pool>> Connect(
      const Context& context, const std::string& key, std::string_view startup,
      const std::function<Result<sql::Connector>()>& describe);

  // Forgets all pools. Each closes when its last user is done.
  Status ClearCache() override;
  Status Close() override { return ClearCache(); }

 private:
  struct Entry {
    Semaphore opening;
    std::shared_ptr<sql::Pool> pool;  // Null until it has connected.
    bool ran_startup = false;
    Duration last_used{};  // On the cache's clock.
  };
  using Entries = std::map<std::string, std::shared_ptr<Entry>>;

  Result<std::shared_ptr<Entry>> EntryFor(const std::string& key);
  // Takes out of the map the least recently used of the pools beyond kMostUnusedPools that nobody
  // uses, for the caller to close once it has released the lock.
  Entries TakeUnusedBeyondBound();
  void Sweep();

  Clock& clock_;
  std::mutex mutex_;  // Guards the map and what its entries hold; never held over the network.
  Entries entries_;
  TaskGroup sweeper_;
};

}  // namespace velmor::action

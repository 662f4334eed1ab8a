// The registry of the servers and cameras that post events, and the caches through which events
// and virtual servers see them. Both stores are key/blob stores of JSON records; the caches are
// rebuilt from them after every write.

#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/analytics/records.h"
#include "platform/storage/storage.h"

namespace velmor::analytics {

// The most channels that a server or camera may have: each is a node of its own.
inline constexpr int64_t kMostChannels = 4096;

// What was stored when the caches were last built. It never changes once made.
struct Caches {
  std::vector<Server> devices;                        // Servers and cameras, in the store's order.
  std::map<std::string, size_t, std::less<>> by_key;  // The last listed of each key.
  std::vector<BoundServer> bindings;  // By order, layer, area, then the store's order.
  // Why a store could not be listed when these were built; what they hold of it is then what an
  // earlier build read.
  Status listed;

  // The server or camera that events with that key come from, or null.
  const Server* FindByKey(std::string_view key) const;
};

// All methods may be called from any thread; each holds the registry lock for its whole run.
class Registry {
 public:
  Registry(std::unique_ptr<storage::Storage> devices, std::unique_ptr<storage::Storage> bindings);

  // Rebuilds the caches from the stores. A record that does not decode is left out; a store that
  // cannot be listed keeps what was cached of it, and is read again at the next Snapshot().
  void Reload();

  std::shared_ptr<const Caches> Snapshot() const;

  // Every cached server, or camera, sorted by name.
  std::vector<Server> Servers() const;
  std::vector<Server> Cameras() const;

  // Stores a new server or camera from the name, key, URL and channel count of `request`, with a
  // new identifier and nodes.
  Result<Server> CreateServer(const Server& request);
  Result<Server> AddCamera(const Server& request);

  // The stored record. One whose body does not decode is logged and given as far as it decoded.
  Result<Server> Get(std::string_view ident) const;

  // Changes the stored record into a server, or a camera, with the values of `request`. Fails
  // when the stored body does not decode.
  Result<Server> UpdateServer(std::string_view ident, const Server& request);
  Result<Server> UpdateCamera(std::string_view ident, const Server& request);

  // Removes the record and the virtual servers bound to its nodes, which no event could reach
  // again. Fails without a change when the virtual servers cannot be listed; a failure to remove
  // one of them is returned after the record is gone.
  Status Delete(std::string_view ident);

  // The store of the virtual servers, which their operations write and then call Reload().
  storage::Storage& BindingStore() { return *bindings_; }

  // The binding lock: held by every change of the virtual servers, and by Delete() so that no
  // virtual server is bound to a node that is going. Always taken before the registry lock.
  std::mutex& BindingMutex() { return binding_mutex_; }

 private:
  std::vector<Server> Listed(bool cameras) const;
  Result<Server> Create(Server record);
  Result<Server> Update(std::string_view ident, std::string_view decode_error_label,
                        const std::function<void(Server&)>& change);
  void ReloadLocked() const;

  std::mutex binding_mutex_;
  mutable std::mutex mutex_;
  const std::unique_ptr<storage::Storage> devices_;
  const std::unique_ptr<storage::Storage> bindings_;
  mutable std::shared_ptr<const Caches> caches_;
  mutable std::chrono::steady_clock::time_point built_;
};

}  // namespace velmor::analytics

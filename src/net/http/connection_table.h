// The connections of one server: how many there are, in all and from each client address, which of
// them give way to a new one, and a poller that holds those that wait for their client without a
// thread of their own.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/handle.h"
#include "base/task.h"
#include "net/address.h"

namespace velmor::http {

class Connection;

// All methods may be called from any thread.
class ConnectionTable {
 public:
  struct Limits {
    size_t total = 0;
    size_t per_client = 0;
  };

  // Called on the poller's thread with a parked connection whose client has sent something, or
  // has hung up. It must not wait.
  using Resume = std::function<void(std::unique_ptr<Connection>)>;

  ConnectionTable(Limits limits, Resume resume);
  ~ConnectionTable();  // Closes.
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Counts a new connection from `client` (absent for a unix socket), the host that it stands for
  // (net::ClientHost()). At a bound, it makes room by shedding a connection that serves no request
  // (one that waits for its client, is in its handshake or sends its request's headers), the
  // oldest first, or else the one whose request's body comes slowest: of this client when its own
  // bound is reached, else of any client. Gives false, and counts nothing, when none can be shed,
  // or the table is closed: the caller then drops the new one.
  bool Admit(Connection& connection, const std::optional<net::IpAddress>& client);

  // Forgets a connection; its destructor calls it.
  void Leave(const Connection& connection);

  // Holds `connection` without a thread until its client sends something or hangs up, when it is
  // handed to `resume`, or until `deadline`, when it is closed. A connection that has been shed,
  // or that comes once the table is closed, is closed at once.
  void Park(std::unique_ptr<Connection> connection, Deadline deadline);

  // Closes the parked connections and those parked later, and admits no more.
  void Close();

  // The connections counted, and of those the parked ones.
  size_t Size() const;
  size_t ParkedSize() const;

 private:
  using Clients = std::map<std::optional<net::IpAddress>, std::list<const Connection*>>;

  struct Entry {
    Clients::iterator client;
    std::list<const Connection*>::iterator position;
    std::list<const Connection*>::iterator age;
    // While parked.
    std::unique_ptr<Connection> parked;
    uint64_t serial = 0;
    Deadline deadline = kNoDeadline;
  };

  using Shed = std::vector<std::unique_ptr<Connection>>;

  // Each holds `mutex_`.
  bool ShedFirst(const std::list<const Connection*>& candidates, Shed& shed);
  bool ShedSlowestBody(const std::list<const Connection*>& candidates);
  void Forget(std::unordered_map<const Connection*, Entry>::iterator entry);
  std::unique_ptr<Connection> Unpark(Entry& entry);
  Status StartPoller();

  void Poll(const Context& context);
  void Wake() const;

  const Limits limits_;
  const Resume resume_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  Clients clients_;
  std::list<const Connection*> order_;  // The oldest first.
  std::unordered_map<const Connection*, Entry> entries_;
  std::unordered_map<uint64_t, const Connection*> parked_;
  std::set<std::pair<Deadline, uint64_t>> deadlines_;
  uint64_t last_serial_ = 0;
  Deadline poller_wakes_at_ = kNoDeadline;
  Descriptor poller_;
  Descriptor wake_;
  TaskGroup poller_task_;  // Last, so that the poller ends before what it uses.
};

}  // namespace velmor::http

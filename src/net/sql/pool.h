// Connections to one database that are kept for the next user, and transactions on them.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "net/sql/connection.h"

namespace velmor::sql {

// How many connections a pool keeps. A server serves a limited number of clients, and each
// connection holds memory there while it lives.
struct PoolLimits {
  size_t most_open = 0;  // On loan and idle together; 0 sets no limit.
  size_t most_idle = 8;  // Kept for the next user; those beyond are closed as they come back.
};

// It grows with demand up to its limit, and must be owned by a shared_ptr. All methods may be
// called from any thread.
class Pool : public std::enable_shared_from_this<Pool> {
  struct GiveBack {
    void operator()(Connection* connection) const;

    std::shared_ptr<Pool> pool;
  };

 public:
  // A connection on loan, which keeps the pool alive.
  using Lease = std::unique_ptr<Connection, GiveBack>;

  explicit Pool(Connector connect, const Clock& clock = Clock::System())
      : Pool(std::move(connect), {}, clock) {}
  Pool(Connector connect, PoolLimits limits, const Clock& clock = Clock::System())
      : connect_(std::move(connect)), limits_(limits), clock_(clock) {}

  // The connection that was used last, if the server has not closed it since, or else a new one.
  // With as many open as the limit allows, it waits for one to come back, and fails with the
  // context's error when that ends first.
  Result<Lease> Acquire(const Context& context);

  // Closes the connections that have been idle for `age`.
  void CloseIdle(Duration age);
  bool HasIdle();

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Duration since;
  };

  // An idle connection, or else none and the right to open one. Waits while neither is there.
  Result<std::unique_ptr<Connection>> Take(const Context& context);
  void Release(std::unique_ptr<Connection> connection);
  // Gives up the right to a connection that has been, or could not be, closed.
  void Forget();

  const Connector connect_;
  const PoolLimits limits_;
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<Idle> idle_;  // Oldest first.
  size_t open_ = 0;         // Idle, on loan, or being opened.
};

// Rolled back unless it is committed, even after its context has ended.
class Transaction {
 public:
  static Result<Transaction> Begin(const Context& context, Pool& pool);

  Transaction(Transaction&&) = default;
  ~Transaction();

  Connection& GetConnection() const { return *connection_; }

  // Fails without committing when `context` has ended. No statement may be open.
  Status Commit(const Context& context);

 private:
  explicit Transaction(Pool::Lease connection) : connection_(std::move(connection)) {}

  Pool::Lease connection_;  // Null once committed.
};

}  // namespace velmor::sql

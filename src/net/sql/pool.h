// Connections to one database that are kept for the next user, and transactions on them.

#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "net/sql/connection.h"

namespace velmor::sql {

// It grows with demand, and must be owned by a shared_ptr. All methods may be called from any
// thread.
class Pool : public std::enable_shared_from_this<Pool> {
  struct GiveBack {
    void operator()(Connection* connection) const;

    std::shared_ptr<Pool> pool;
  };

 public:
  // A connection on loan, which keeps the pool alive.
  using Lease = std::unique_ptr<Connection, GiveBack>;

  explicit Pool(Connector connect, const Clock& clock = Clock::System())
      : connect_(std::move(connect)), clock_(clock) {}

  // The connection that was used last, if the server has not closed it since, or else a new one.
  Result<Lease> Acquire(const Context& context);

  // Closes the connections that have been idle for `age`.
  void CloseIdle(Duration age);
  bool HasIdle();

 private:
  struct Idle {
    std::unique_ptr<Connection> connection;
    Duration since;
  };

  std::unique_ptr<Connection> TakeIdle();
  void Release(std::unique_ptr<Connection> connection);

  const Connector connect_;
  const Clock& clock_;
  std::mutex mutex_;
  std::vector<Idle> idle_;  // Oldest first.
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

/*
 * Lends connections out, takes them back, and runs transactions on such loans. open_ counts places
 * rather than objects: Take claims one before its connection exists, and Forget or CloseIdle gives
 * it up. Connections are opened, closed and used outside the mutex, so a slow server does not hold
 * up other threads.
 */
#include "net/sql/pool.h"

#include <algorithm>
#include <iterator>

namespace velmor::sql {
namespace {

// For tidying up after a caller, whose own context may have ended. If this is not enough the
// connection is closed, and the server tidies up when it notices.
constexpr Duration kTidyingLimit = 2s;

}  // namespace

void Pool::GiveBack::operator()(Connection* connection) const {
  pool->Release(std::unique_ptr<Connection>(connection));
}

Result<Pool::Lease> Pool::Acquire(const Context& context) {
  TRY(context.Check());
  for (;;) {
    std::unique_ptr<Connection> connection = TRY(Take(context));
    if (connection && !connection->IsReusable()) {
      // Closed before its place is given up, or another thread could open one beyond the limit
      // meanwhile.
      connection.reset();
      Forget();
      continue;
    }
    if (!connection) {
      Result<std::unique_ptr<Connection>> opened = connect_(context);
      if (!opened) {
        // Without this the claimed place would be lost; with most_open at 1, a single failure
        // would leave later callers waiting in vain.
        Forget();
        return opened.error();
      }
      connection = std::move(*opened);
    }
    return Lease(connection.release(), GiveBack{shared_from_this()});
  }
}

Result<std::unique_ptr<Connection>> Pool::Take(const Context& context) {
  std::unique_lock lock(mutex_);
  TRY(context.Wait(lock, released_, [this] {
    return !idle_.empty() || limits_.most_open == 0 || open_ < limits_.most_open;
  }));
  if (idle_.empty()) {
    // Counted under the same lock as the check, so two threads cannot both claim the last place.
    ++open_;
    return nullptr;
  }
  std::unique_ptr<Connection> connection = std::move(idle_.back().connection);
  idle_.pop_back();
  return connection;
}

void Pool::Forget() {
  {
    const std::lock_guard lock(mutex_);
    --open_;
  }
  released_.notify_one();
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  if (connection->IsReusable()) {
    std::unique_lock lock(mutex_);
    if (idle_.size() < limits_.most_idle) {
      // The time is read under the lock, which keeps idle_ sorted for the search in CloseIdle.
      idle_.push_back({std::move(connection), clock_.Elapsed()});
      lock.unlock();
      released_.notify_one();
      return;
    }
  }

  // The connection that stops a statement is only borrowed for that, outside the limit.
  if (const std::string stop = connection->StopStatement(); !stop.empty()) {
    const Context limited = Context().WithTimeout(kTidyingLimit);
    if (const auto other = connect_(limited)) std::ignore = (*other)->Run(limited, stop);
  }
  connection.reset();
  Forget();
}

void Pool::CloseIdle(Duration age) {
  std::vector<Idle> expired;  // Closed after the lock is released.
  {
    const std::lock_guard lock(mutex_);
    // With an age of 60s at 100s on the clock, those idle since 40s or earlier go.
    const auto fresh = std::ranges::upper_bound(idle_, clock_.Elapsed() - age, {}, &Idle::since);
    std::move(idle_.begin(), fresh, std::back_inserter(expired));
    idle_.erase(idle_.begin(), fresh);
    open_ -= expired.size();
  }
  if (!expired.empty()) released_.notify_all();
}

bool Pool::HasIdle() {
  const std::lock_guard lock(mutex_);
  return !idle_.empty();
}

Result<Transaction> Transaction::Begin(const Context& context, Pool& pool) {
  Pool::Lease connection = TRY(pool.Acquire(context));
  TRY(connection->Begin(context));
  return Transaction(std::move(connection));
}

Transaction::~Transaction() {
  // Null after a commit or a move. The rollback runs before the lease is returned, so the pool
  // judges the connection afterwards.
  if (connection_) std::ignore = connection_->Run(Context().WithTimeout(kTidyingLimit), "ROLLBACK");
}

Status Transaction::Commit(const Context& context) {
  TRY(context.Check());
  // If this fails, connection_ stays set and the destructor still tries to roll back.
  TRY(connection_->Run(context, "COMMIT"));
  connection_.reset();
  return {};
}

}  // namespace velmor::sql

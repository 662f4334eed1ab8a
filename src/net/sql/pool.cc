#include "net/sql/pool.h"

#include <algorithm>
#include <iterator>

namespace velmor::sql {
namespace {

constexpr size_t kMostIdle = 8;

// For tidying up after a caller, whose own context may have ended. If this is not enough the
// connection is closed, and the server tidies up when it notices.
constexpr Duration kTidyingLimit = 2s;

}  // namespace

void Pool::GiveBack::operator()(Connection* connection) const {
  pool->Release(std::unique_ptr<Connection>(connection));
}

Result<Pool::Lease> Pool::Acquire(const Context& context) {
  TRY(context.Check());
  std::unique_ptr<Connection> connection = TakeIdle();
  while (connection && !connection->IsReusable()) connection = TakeIdle();
  if (!connection) connection = TRY(connect_(context));
  return Lease(connection.release(), GiveBack{shared_from_this()});
}

std::unique_ptr<Connection> Pool::TakeIdle() {
  const std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;

  std::unique_ptr<Connection> connection = std::move(idle_.back().connection);
  idle_.pop_back();
  return connection;
}

void Pool::Release(std::unique_ptr<Connection> connection) {
  if (connection->IsReusable()) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMostIdle) idle_.push_back({std::move(connection), clock_.Elapsed()});
    return;
  }

  const std::string stop = connection->StopStatement();
  if (stop.empty()) return;
  const Context limited = Context().WithTimeout(kTidyingLimit);
  if (const auto other = connect_(limited)) std::ignore = (*other)->Run(limited, stop);
}

void Pool::CloseIdle(Duration age) {
  std::vector<Idle> expired;  // Closed after the lock is released.
  const std::lock_guard lock(mutex_);
  const auto fresh = std::ranges::upper_bound(idle_, clock_.Elapsed() - age, {}, &Idle::since);
  std::move(idle_.begin(), fresh, std::back_inserter(expired));
  idle_.erase(idle_.begin(), fresh);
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
  if (connection_) std::ignore = connection_->Run(Context().WithTimeout(kTidyingLimit), "ROLLBACK");
}

Status Transaction::Commit(const Context& context) {
  TRY(context.Check());
  TRY(connection_->Run(context, "COMMIT"));
  connection_.reset();
  return {};
}

}  // namespace velmor::sql

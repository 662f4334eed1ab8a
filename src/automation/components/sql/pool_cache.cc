#include "automation/components/sql/pool_cache.h"

#include "automation/periodic_jobs.h"

namespace velmor::action {
namespace {

constexpr Duration kIdleLimit = 600s;

}  // namespace

Result<std::shared_ptr<sql::Pool>> PoolCache::Connect(
    const Context& context, const std::string& key, std::string_view startup,
    const std::function<Result<sql::Connector>()>& describe) {
  const std::shared_ptr<Entry> entry = TRY(EntryFor(key));
  const Semaphore::Permit permit = TRY(entry->opening.Acquire(context));
  if (entry->pool) return entry->pool;

  const auto pool = std::make_shared<sql::Pool>(TRY(describe()), clock_);
  const sql::Pool::Lease connection = TRY(pool->Acquire(context));
  if (!startup.empty()) TRY(connection->Run(context, startup));

  Entries forgotten;  // Closed after the lock is released.
  const std::lock_guard lock(mutex_);
  entry->pool = pool;
  entry->ran_startup = !startup.empty();
  forgotten = TakeUnusedBeyondBound();
  return pool;
}

Result<std::shared_ptr<PoolCache::Entry>> PoolCache::EntryFor(const std::string& key) {
  const std::lock_guard lock(mutex_);
  if (sweeper_.Size() == 0) {
    TRY(sweeper_.Spawn([this](const Context& context) {
      RunEvery(context, clock_, kSqlPoolSweep, [this] { Sweep(); });
    }));
  }

  std::shared_ptr<Entry>& entry = entries_[key];
  if (!entry) entry = std::make_shared<Entry>();
  entry->last_used = clock_.Elapsed();
  return entry;
}

// A pool forgotten here is like one that was cleared: its next use opens a new one, which runs its
// start-up statement again.
PoolCache::Entries PoolCache::TakeUnusedBeyondBound() {
  std::vector<Entries::iterator> unused;
  for (auto item = entries_.begin(); item != entries_.end(); ++item) {
    const std::shared_ptr<Entry>& entry = item->second;
    if (entry.use_count() == 1 && entry->pool && entry->pool.use_count() == 1) {
      unused.push_back(item);
    }
  }
  Entries forgotten;
  if (unused.size() <= kMostUnusedPools) return forgotten;

  const auto oldest = unused.end() - kMostUnusedPools;
  std::ranges::nth_element(unused, oldest, {}, [](auto item) { return item->second->last_used; });
  for (auto item = unused.begin(); item != oldest; ++item)
    forgotten.insert(entries_.extract(*item));
  return forgotten;
}

// An action that is sent along with its request has a new key in every run. So pools that nobody
// uses are forgotten too, except where that would run a start-up statement a second time.
void PoolCache::Sweep() {
  std::unique_lock lock(mutex_);
  std::vector<std::shared_ptr<sql::Pool>> pools;
  for (const auto& [key, entry] : entries_) {
    if (entry->pool) pools.push_back(entry->pool);
  }
  lock.unlock();

  for (const std::shared_ptr<sql::Pool>& pool : pools) pool->CloseIdle(kIdleLimit);
  pools.clear();

  lock.lock();
  std::erase_if(entries_, [](const auto& item) {
    const std::shared_ptr<Entry>& entry = item.second;
    if (entry.use_count() > 1 || entry->ran_startup) return false;
    return !entry->pool || (entry->pool.use_count() == 1 && !entry->pool->HasIdle());
  });
}

Status PoolCache::ClearCache() {
  Entries forgotten;  // Closed after the lock is released.
  const std::lock_guard lock(mutex_);
  forgotten.swap(entries_);
  return {};
}

}  // namespace velmor::action

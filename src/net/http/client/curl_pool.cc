#include "net/http/client/curl_pool.h"

#include <algorithm>
#include <vector>

#include "base/memory_account.h"

namespace velmor::http {
namespace {

constexpr size_t kMaxIdleHandles = 100;

// Shorter than the minute after which the hub's own servers close an idle connection, so that a
// request does not cross with the close.
constexpr Duration kIdleLifetime = 50s;

}  // namespace

CurlPool::CurlPool(bool keep_cookies, size_t max_lent_per_route)
    : keep_cookies_(keep_cookies), max_lent_per_route_(max_lent_per_route) {
  // Should this fail, so does the making of every handle.
  // Its allocations are charged to the memory account of the request that makes them.
  [[maybe_unused]] static const CURLcode kStarted =
      curl_global_init_mem(CURL_GLOBAL_DEFAULT, ChargedMalloc, ChargedFree, ChargedRealloc,
                           ChargedStrdup, ChargedCalloc);

  shared_.reset(curl_share_init());
  curl_share_setopt(shared_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(shared_.get(), CURLSHOPT_LOCKFUNC, &LockShared);
  curl_share_setopt(shared_.get(), CURLSHOPT_UNLOCKFUNC, &UnlockShared);
  curl_share_setopt(shared_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (keep_cookies) curl_share_setopt(shared_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

Result<CurlHandle> CurlPool::Borrow(const Context& context, std::string route) {
  const Deadline now = std::chrono::steady_clock::now();
  std::vector<CurlHandle> expired;  // Their connections are closed after the lock is released.
  std::unique_lock lock(mutex_);
  while (!idle_.empty() && idle_.front().idle_until < now) {
    expired.push_back(std::move(idle_.front()));
    idle_.pop_front();
  }
  if (max_lent_per_route_ > 0) {
    TRY(context.Wait(lock, returned_, [&] {
      const auto lent = lent_.find(route);
      return lent == lent_.end() || lent->second < max_lent_per_route_;
    }));
  }
  std::shared_ptr<void> lease = Lease(route);

  const auto found = std::find_if(idle_.rbegin(), idle_.rend(),
                                  [&](const CurlHandle& idle) { return idle.route == route; });
  if (found == idle_.rend()) {
    lock.unlock();
    Result<CurlHandle> created = Create(std::move(route));
    if (created) created->lease = std::move(lease);
    return created;
  }
  CurlHandle handle = std::move(*found);
  idle_.erase(std::next(found).base());
  handle.lease = std::move(lease);
  return handle;
}

std::shared_ptr<void> CurlPool::Lease(const std::string& route) {
  if (max_lent_per_route_ == 0) return nullptr;
  ++lent_[route];
  return {nullptr, [this, route](void*) {
            const std::lock_guard lock(mutex_);
            const auto lent = lent_.find(route);
            if (--lent->second == 0) lent_.erase(lent);
            returned_.notify_all();
          }};
}

void CurlPool::Return(CurlHandle handle) {
  handle.lease.reset();
  Reset(handle);
  handle.idle_until = DeadlineAfter(kIdleLifetime);

  CurlHandle surplus;
  const std::lock_guard lock(mutex_);
  idle_.push_back(std::move(handle));
  if (idle_.size() > kMaxIdleHandles) {
    surplus = std::move(idle_.front());
    idle_.pop_front();
  }
}

Result<CurlHandle> CurlPool::Create(std::string route) const {
  CurlHandle handle{.route = std::move(route)};
  handle.multi.reset(curl_multi_init());
  handle.easy.reset(curl_easy_init());
  if (!handle.multi || !handle.easy || !shared_) {
    return Error("failed to set up the HTTP client");
  }
  Reset(handle);
  return handle;
}

void CurlPool::Reset(const CurlHandle& handle) const {
  CURL* easy = handle.easy.get();
  // The reset would drop libcurl's list of cookie files without freeing it, once a request.
  if (keep_cookies_) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr));
  curl_easy_reset(easy);  // The connection stays.
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_.get());
  if (keep_cookies_) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // No file, but cookies on.
}

void CurlPool::LockShared(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<CurlPool*>(pool)->shared_locks_[data].lock();
}

void CurlPool::UnlockShared(CURL*, curl_lock_data data, void* pool) {
  static_cast<CurlPool*>(pool)->shared_locks_[data].unlock();
}

}  // namespace velmor::http

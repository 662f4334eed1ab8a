// The libcurl handles of one client, and with them its kept connections and cookies. Internal to
// this folder.
//
// libcurl cannot share one connection between threads, and driving all transfers from one thread
// would cost two hand-overs a request. So each connection stays with a handle of its own, which a
// caller borrows and drives itself. The TLS sessions are the pool's: a handle that opens a new
// connection resumes one that another handle began, and one that outlived its idle handle.

#pragma once

#include <curl/curl.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/handle.h"
#include "base/result.h"

namespace velmor::http {

// What one transfer needs. The multi handle keeps the connection between transfers.
struct CurlHandle {
  // Names the server and the way to it.
  std::string route;
  Deadline idle_until;
  // Held while the handle is lent; it counts the handle among those of its route.
  std::shared_ptr<void> lease;
  Handle<CURLM, curl_multi_cleanup> multi;
  Handle<CURL, curl_easy_cleanup> easy;
};

// Safe to use from any thread. It must outlive the handles that it lends.
class CurlPool {
 public:
  // Lends at most `max_lent_per_route` handles of one route at a time; zero is no bound.
  CurlPool(bool keep_cookies, size_t max_lent_per_route);

  // The handle that served `route` last, or a new one, with default options. At the bound it waits
  // for one of the route's to come back or be dropped, and fails if the context ends first.
  Result<CurlHandle> Borrow(const Context& context, std::string route);

  void Return(CurlHandle handle);

 private:
  Result<CurlHandle> Create(std::string route) const;
  // Counts a handle of `route` as lent until the lease is dropped. Called with `mutex_` held.
  std::shared_ptr<void> Lease(const std::string& route);
  void Reset(const CurlHandle& handle) const;

  static void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void UnlockShared(CURL*, curl_lock_data data, void* pool);

  const bool keep_cookies_;
  const size_t max_lent_per_route_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shared_locks_;
  Handle<CURLSH, curl_share_cleanup> shared_;  // The TLS sessions, and the cookies if kept.

  std::mutex mutex_;
  std::deque<CurlHandle> idle_;                      // Oldest first.
  std::map<std::string, size_t, std::less<>> lent_;  // Only while the pool has a bound.
  std::condition_variable returned_;
};

}  // namespace velmor::http

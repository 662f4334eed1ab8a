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
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/duration.h"
#include "base/handle.h"
#include "base/result.h"

namespace velmor::http {

// What one transfer needs. The multi handle keeps the connection between transfers.
struct CurlHandle {
  // Names the server and the way to it.
  std::string route;
  Deadline idle_until;
  Handle<CURLM, curl_multi_cleanup> multi;
  Handle<CURL, curl_easy_cleanup> easy;
};

// Safe to use from any thread. It must outlive the handles that it lends.
class CurlPool {
 public:
  explicit CurlPool(bool keep_cookies);

  // The handle that served `route` last, or a new one, with default options.
  Result<CurlHandle> Borrow(std::string route);

  void Return(CurlHandle handle);

 private:
  Result<CurlHandle> Create(std::string route) const;
  void Reset(const CurlHandle& handle) const;

  static void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* pool);
  static void UnlockShared(CURL*, curl_lock_data data, void* pool);

  const bool keep_cookies_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shared_locks_;
  Handle<CURLSH, curl_share_cleanup> shared_;  // The TLS sessions, and the cookies if kept.

  std::mutex mutex_;
  std::deque<CurlHandle> idle_;  // Oldest first.
};

}  // namespace velmor::http

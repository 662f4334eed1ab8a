// Lets a new certificate of the service take effect without a restart. A handler that installs or
// renews the certificate asks for the swap; about 200 ms after the reply of a request that asked,
// the registry reads the pair from its files again and later handshakes present it. The listener
// stays open, and so do the connections that were open, relayed streams and downloads among them.

#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "base/task.h"
#include "net/tls.h"

namespace velmor::admin {

using PairLoader = std::function<Result<net::TlsContext>()>;

// All methods may be called from any thread.
class HttpsRegistry {
 public:
  HttpsRegistry() = default;
  ~HttpsRegistry() { tasks_.Stop(); }

  // The running listener's context, and how to read its pair again.
  void Register(net::TlsContext listener, PairLoader load);

  // Marks a swap as due when a listener is registered; with `immediately`, also carries it out.
  void ShutdownHttpsServer(bool immediately);

  // Returns at once; a task waits 200 ms and then carries out a swap that is due. Two requests
  // before it acts make one swap. A pair that does not load is logged, and the listener goes on
  // presenting the one it has.
  void ProcessShutdownRequest();

 private:
  void SwapIfDue();

  std::mutex mutex_;
  std::optional<net::TlsContext> listener_;
  PairLoader load_;
  bool pending_ = false;
  TaskGroup tasks_;
};

}  // namespace velmor::admin

// The memory account of a request that the server serves (base/memory_account.h): opened before
// its handler runs, current on the connection's thread until its reply is sent, and carried into
// the tasks that the handler starts and waits for.

#pragma once

#include <memory>
#include <optional>

#include "base/memory_account.h"
#include "net/http/response.h"

namespace velmor::http {

class RequestMemory {
 public:
  // Opens an account of the process's room; when the room admits none, the request is refused.
  RequestMemory();
  RequestMemory(const RequestMemory&) = delete;
  RequestMemory& operator=(const RequestMemory&) = delete;
  ~RequestMemory();

  // Whether the request may run: false when the room of all requests is nearly full.
  bool Admitted() const { return account_ != nullptr; }

  // The answer to a request that is not admitted: 503.
  static Response Refusal();

  // Once the handler has answered: when the account ended, the request failed for it, whatever
  // the handler made of the failure, so its answer becomes 413 for a request past its share and
  // 503 for one ended because the room was full. An error answer keeps its body (the route's own
  // form, which names the cause); a success, and an error without a body, is replaced. Such an
  // answer is written outside the account, whose checks would fail its writes; any other is written
  // within it, so that a body streamed past the share is broken off.
  void Settle(Response& response);

 private:
  std::shared_ptr<MemoryAccount> account_;
  std::optional<MemoryAccount::Scope> scope_;
};

}  // namespace velmor::http

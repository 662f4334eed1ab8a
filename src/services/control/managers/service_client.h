// Calls to another manager of the hub, and requests that are handed on to it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "net/http/client/client.h"
#include "net/http/reverse_proxy.h"
#include "platform/rest/health.h"
#include "services/control/configuration/configuration.h"
#include "services/control/replies/errors.h"
#include "value/json.h"

namespace velmor::control {

// For calls that belong to a change, which must not stop half-way because the client has left. Each
// call still has its time limit.
inline const Context kUninterrupted;

// Any method but GET is sent as "application/json", even without a body.
struct ManagerRequest {
  std::string method = "GET";
  std::string path;  // Escaped, and with its query.
  std::string body;
};

// Decodes a manager's reply. `target_type` names the record in the error.
template <typename T>
Result<T> ParseReply(std::string_view body, std::string_view target_type) {
  Result<T> reply = json::Decode<T>(body);
  if (!reply) return ParseError(target_type, reply.error(), body);
  return reply;
}

// The body of a reply from 200 to 399. A lower status fails as "http code 101", a higher one with
// the manager's message.
Result<std::string> AcceptedBody(http::Reply reply);

// A cheap handle; copies share their connections. Any thread may use it. Nothing is retried.
class ServiceClient {
 public:
  // Opens nothing yet. `timeout` limits each call, but no forwarded request.
  explicit ServiceClient(const ManagerConfig& manager, Duration timeout = 10s);

  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  std::string Address() const;

  // Gives the reply whatever its status. A call that got no reply is logged, and fails with
  // "the manager could not be reached" or "the manager did not answer in time".
  Result<http::Reply> Send(const Context& context, ManagerRequest request) const;

  // Gives the body of a reply from 200 to 399. A higher status fails with the manager's message.
  Result<std::string> Call(const Context& context, ManagerRequest request) const;

  // Calls, and decodes the reply.
  template <typename T>
  Result<T> CallFor(const Context& context, ManagerRequest request,
                    std::string_view target_type) const {
    return ParseReply<T>(TRY(Call(context, std::move(request))), target_type);
  }

  // "down" when the manager gives no good answer.
  HealthStatus GetServiceHealth(const Context& context) const;

  // Hands `request` on under its present path, and streams the reply back. Answers 502 without a
  // body when the manager cannot be reached.
  http::Response Forward(http::Request& request) const;

 private:
  std::string host_;
  uint16_t port_;
  Duration timeout_;
  Result<http::ReverseProxy> proxy_;
};

// "Client(<service>) - <operation>: <error>", at the level ERROR.
void LogClientError(std::string_view service, std::string_view operation, const Error& error);

}  // namespace velmor::control

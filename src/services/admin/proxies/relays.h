// The relays of the administration service: requests that it hands on, under "/api" with the path
// given, to the local control manager ("local", over HTTPS that trusts the platform certificate)
// and to the MCP server ("mcp", plain HTTP). Each peer is sent its own host and port as "Host",
// whatever name the client used; its reply comes back as it is, streamed. The service's own
// session cookie is this service's credential alone: no peer is sent it, and none may set it.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "net/http/reverse_proxy.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

class ServiceModes;

inline constexpr std::string_view kLocalRelay = "local";
inline constexpr std::string_view kMcpRelay = "mcp";

// Whether a path relayed under "/api/loomixs/local" needs a signed-in user while external
// authentication is on: all but a few hub-information paths, in any letter case, and the
// webhook URLs.
bool RequireAuth(std::string_view path);

// All methods may be called from any thread.
class ProxyController {
 public:
  // `leave_store`, when given, is called once a request's caller is known and before it is
  // relayed: a relay never touches the store, and so must not hold a backup or restore back for as
  // long as its peer streams.
  ProxyController(const Access& access, const ServiceModes& modes,
                  std::function<void()> leave_store = nullptr)
      : access_(access), modes_(modes), leave_store_(std::move(leave_store)) {}

  // The control manager of the service table, over HTTPS.
  Status AddLocal();
  // Replaces a relay of the same name.
  Status AddProxy(std::string_view name, std::string_view host, uint16_t port, bool needs_sign_in,
                  bool plain_http);

  // 404 {"error": "loomix not found"} for an unknown relay; 401 {"error": "not logged in"} when
  // `check` asks for a user that the relay, the settings and the request do not have; else the
  // request goes on under "/api" and `path`, with its query.
  Result<http::Response> Dispatch(http::Request& request, std::string_view name,
                                  std::string_view path, bool check) const;

  // "/api/loomixs/{loomixId}/{proxyPath...}": the named relay, with the sign-in check.
  http::Handler LoomixsHandler() const;
  // "/webhook/urls/{proxyPath...}": the control manager's webhook URLs, without a check.
  http::Handler WebhookHandler() const;
  // "/mcp": adds the MCP relay, and hands requests on with their paths as they came.
  Result<http::Handler> McpHandler();

 private:
  struct Relay {
    http::ReverseProxy proxy;
    bool needs_sign_in = false;
  };

  std::shared_ptr<const Relay> Find(std::string_view name) const;
  // Hands the request on, once nothing of the store is needed any more.
  Result<http::Response> Forward(const Relay& relay, http::Request& request) const;

  const Access& access_;
  const ServiceModes& modes_;
  std::function<void()> leave_store_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<const Relay>, std::less<>> relays_;
};

// Takes the service's session cookie out of a request that goes on to a peer, and out of what a
// peer's reply would set.
void WithholdSessionCookie(http::Headers& request_headers);
void RefuseSessionCookie(http::Headers& reply_headers);

// A JSON object {"error": message} with `status`, as the relays answer.
http::Response RelayError(std::string_view message, int status);

}  // namespace velmor::admin

#include "services/admin/proxies/relays.h"

#include <array>

#include "base/text.h"
#include "net/address.h"
#include "net/http/cookie.h"
#include "net/path_segment.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/modes/modes.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/sessions/cookie_sessions.h"
#include "services/admin/users/user.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::array<std::string_view, 7> kOpenPaths = {
    "/loomixinfo/base",
    "/loomixinfo/uuid",
    "/loomixinfo/disk",
    "/loomixinfo/services",
    "/loomixinfo/open-source-licenses/data",
    "/loomixinfo/open-source-licenses/plaintext",
    "/i18n/localization"};

// As the original pool kept it: two idle connections for each peer.
constexpr size_t kIdleConnections = 2;

}  // namespace

bool RequireAuth(std::string_view path) {
  if (net::StartsWithSegments(path, "/webhook/urls")) return false;
  for (const std::string_view open : kOpenPaths) {
    if (EqualsIgnoreCase(path, open)) return false;
  }
  return true;
}

void WithholdSessionCookie(http::Headers& request_headers) {
  http::RemoveCookie(request_headers, kSessionCookie);
}

void RefuseSessionCookie(http::Headers& reply_headers) {
  http::RemoveSetCookie(reply_headers, kSessionCookie);
}

http::Response RelayError(std::string_view message, int status) {
  Object body;
  body["error"] = Value(std::string(message));
  return http::ContentResponse("application/json; charset=utf-8",
                               json::Encode(Value(body)).value_or("{}"), status);
}

Status ProxyController::AddLocal() {
  return AddProxy(kLocalRelay, "127.0.0.1", installation::kControlManager.Port(), true, false);
}

Status ProxyController::AddProxy(std::string_view name, std::string_view host, uint16_t port,
                                 bool needs_sign_in, bool plain_http) {
  // The peer is told its own name, not the one that the client gave this service.
  http::ReverseProxyOptions options{.address = net::JoinHostPort(host, port),
                                    .replace_host = true,
                                    .max_idle_connections = kIdleConnections,
                                    .report =
                                        [](const Error& error) {
                                          ServiceLog()->Println({"relay failed, ", error.Text()});
                                        },
                                    .edit_request_headers = WithholdSessionCookie,
                                    .edit_reply_headers = RefuseSessionCookie};
  if (!plain_http) {
    options.tls = TRY(net::TlsContext::Trusting(installation::CertificateFile()));
  }
  auto relay =
      std::make_shared<const Relay>(Relay{http::ReverseProxy(std::move(options)), needs_sign_in});
  const std::unique_lock lock(mutex_);
  relays_[std::string(name)] = std::move(relay);
  return {};
}

std::shared_ptr<const ProxyController::Relay> ProxyController::Find(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  const auto found = relays_.find(name);
  return found != relays_.end() ? found->second : nullptr;
}

Result<http::Response> ProxyController::Dispatch(http::Request& request, std::string_view name,
                                                 std::string_view path, bool check) const {
  const std::shared_ptr<const Relay> relay = Find(name);
  if (!relay) return RelayError("loomix not found", 404);
  // The path is decoded: "%2e%2e" is a ".." by now. A peer that cleaned it would reach a route
  // other than the one that the check of its beginning let through.
  if (net::HasDotSegment(path)) return RelayError("invalid path", 400);
  if (check && relay->needs_sign_in && modes_.UseCoordinatorAuth()) {
    const std::optional<SignedInUser> user = access_.User(request);
    if (!user) return RelayError("not logged in", 401);
    // The relay acts for a person at the client application. A hub's account, or a broker's,
    // signs in for routes of its own here; the control manager would let it run any command.
    if (!IsClientApplicationRole(user->role)) return RelayError(kMessageForbidden, 403);
  }
  request.SetPath("/api" + std::string(path));
  return Forward(*relay, request);
}

Result<http::Response> ProxyController::Forward(const Relay& relay, http::Request& request) const {
  if (leave_store_) leave_store_();
  return relay.proxy(request);
}

http::Handler ProxyController::LoomixsHandler() const {
  return [this](http::Request& request) {
    const std::string path = "/" + request.Variable("proxyPath");
    return Dispatch(request, request.Variable("loomixId"), path, RequireAuth(path));
  };
}

http::Handler ProxyController::WebhookHandler() const {
  return [this](http::Request& request) {
    return Dispatch(request, kLocalRelay, "/webhook/urls/" + request.Variable("proxyPath"), false);
  };
}

Result<http::Handler> ProxyController::McpHandler() {
  TRY(AddProxy(kMcpRelay, installation::kMcpServer.Host(), installation::kMcpServer.Port(), false,
               true));
  return http::Handler([this](http::Request& request) -> Result<http::Response> {
    const std::shared_ptr<const Relay> relay = Find(kMcpRelay);
    if (!relay) return RelayError("loomix not found", 404);
    return Forward(*relay, request);
  });
}

}  // namespace velmor::admin

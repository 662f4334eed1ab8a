/*
 * Carries calls to another manager in two ways. Send, Call and CallFor build on each other: a
 * request with a time limit, then the check of the status, then the decoding. Forward instead
 * passes a whole request through a reverse proxy that is made with the client.
 */
#include "services/control/managers/service_client.h"

#include <cstdio>

#include "net/address.h"
#include "platform/installation/paths.h"
#include "platform/log/log.h"
#include "platform/peer/client.h"
#include "platform/rest/replies.h"

namespace velmor::control {
namespace {

constexpr size_t kMaxIdleConnections = 5;

// The automation daemons say "err", and the device managers "error".
struct ApiError {
  std::string err;
  std::string error;

  static constexpr auto kFields =
      Fields(Field("err", &ApiError::err), Field("error", &ApiError::error));
};

// Gives an error in every case: the first text that is not empty, or "unspecified error" for "{}".
// A body that cannot be decoded yields the decoding error itself.
Error ErrorOfBody(std::string_view body) {
  const ApiError stated = TRY(ParseReply<ApiError>(body, "ApiError"));
  if (!stated.err.empty()) return Error(stated.err);
  return Error(stated.error.empty() ? "unspecified error" : stated.error);
}

Result<http::ReverseProxy> MakeProxy(std::string address) {
  net::TlsContext tls = TRY(net::TlsContext::Trusting(installation::CertificateFile()));
  return http::ReverseProxy({.address = std::move(address),
                             .tls = std::move(tls),
                             .max_idle_connections = kMaxIdleConnections});
}

}  // namespace

// proxy_ must stay the last member, because Address() reads host_ and port_ to build it. A
// certificate file that cannot be loaded does not stop the constructor; the error is kept in
// proxy_.
ServiceClient::ServiceClient(const ManagerConfig& manager, Duration timeout)
    : host_(manager.host),
      port_(manager.https_port),
      timeout_(timeout),
      proxy_(MakeProxy(Address())) {}

std::string ServiceClient::Address() const { return net::JoinHostPort(host_, port_); }

Result<http::Reply> ServiceClient::Send(const Context& context, ManagerRequest request) const {
  // The method is moved out of `request`, so the log line below takes it from `outgoing`; the path
  // is only copied and can still be read.
  http::ClientRequest outgoing{.method = std::move(request.method),
                               .url = fmt::format("https://{}{}", Address(), request.path),
                               .body = std::move(request.body)};
  if (outgoing.method != "GET") outgoing.headers.Set("Content-Type", kJsonContentType);
  Result<http::Reply> reply =
      TRY(peer::PlatformClient()).Fetch(context.WithTimeout(timeout_), outgoing);
  if (reply) return reply;
  // The failure names where the manager listens, which is for the log alone: callers hand what
  // they get on to the API's clients.
  log::Error("Client({}) - {} {}: {}", Address(), outgoing.method, request.path, reply.error());
  // AnnounceChange looks for ECONNREFUSED in this error, so the rewording must keep the error
  // number.
  return peer::OutwardError(reply.error(), "the manager");
}

Result<std::string> AcceptedBody(http::Reply reply) {
  // For example, 101 fails as "http code 101", 304 passes with its body, and 400 is read for the
  // manager's message.
  if (reply.status < http::kOk) return Errorf("http code {}", reply.status);
  if (reply.status >= http::kBadRequest) return ErrorOfBody(reply.body);
  return std::move(reply.body);
}

Result<std::string> ServiceClient::Call(const Context& context, ManagerRequest request) const {
  return AcceptedBody(TRY(Send(context, std::move(request))));
}

HealthStatus ServiceClient::GetServiceHealth(const Context& context) const {
  // No reply, an error status and a body that cannot be decoded all end as "down".
  return CallFor<HealthStatus>(context, {.path = "/health"}, "HealthStatus").value_or(StatusDown());
}

http::Response ServiceClient::Forward(http::Request& request) const {
  // False only if the proxy could not be made in the constructor. It is not tried again, so each
  // request to this client then gets a 502.
  if (proxy_) return (*proxy_)(request);
  fmt::print(stderr, "{}\n", proxy_.error());
  return http::EmptyResponse(http::kBadGateway);
}

void LogClientError(std::string_view service, std::string_view operation, const Error& error) {
  log::Error("Client({}) - {}: {}", service, operation, error);
}

}  // namespace velmor::control

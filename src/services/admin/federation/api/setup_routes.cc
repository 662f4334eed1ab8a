#include "services/admin/federation/api/setup_routes.h"

#include "base/random.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/users/api/initialization_state.h"

namespace velmor::admin {
namespace {

// The length of a hub account's password that nobody chose.
constexpr size_t kRandomPasswordLength = 32;

// Joining and leaving change one link, so one of them runs at a time.
constexpr std::string_view kLinkJob = "joining or leaving a main coordinator";

struct RegisterNodeToMainRequest {
  std::string coordinator_host;
  std::string hub_password;

  static constexpr auto kFields =
      Fields(Field("coordinatorHost", &RegisterNodeToMainRequest::coordinator_host),
             Field("hubPassword", &RegisterNodeToMainRequest::hub_password));
};

http::Response CanInitializeCoordinator(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  const CanInitResponse response = MakeCanInitResponse(service.store, service.modes);
  return http::ContentResponse("application/json", json::Encode(response).value_or("{}"));
}

http::Response InitializeCoordinator(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAdmin(service.access, request);
  if (!caller) return std::move(caller.refusal);
  return Envelope(200, kMessageSuccess).Put();
}

http::Response RegisterNodeToMain(http::Request& request, ServiceContext& service, NodeLink& link) {
  AccessGate caller = RequireAdmin(service.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<RegisterNodeToMainRequest> body = BindJson<RegisterNodeToMainRequest>(request);
  if (body && body->coordinator_host.empty()) {
    body = Error(
        "Key: 'coordinatorHost' Error:Field validation for 'coordinatorHost' failed on "
        "the 'required' tag");
  }
  if (!body) {
    return Envelope::Failure(400, fmt::format("{}, {}", kMessageBadRequest, body.error()))
        .LogPutDirect();
  }
  if (body->hub_password.empty()) body->hub_password = RandomAlphanumeric(kRandomPasswordLength);
  // Once the main coordinator has taken the hub, with its password, the hub must keep the link:
  // a join cut off there by a client that left would leave the main coordinator holding a hub
  // that never learnt its own password, and refusing every later join as "already exists".
  const Status registered = service.maintenance.Run(
      request.GetContext(), kLinkJob,
      [&link, host = body->coordinator_host, password = body->hub_password](const Context& job) {
        return RegisterNode(job, link, host, password);
      });
  if (!registered) {
    return Envelope::Failure(500, kMessageInternal).Log(registered.error()).PutDirect();
  }
  return Envelope(200, kMessageSuccess).PutDirect();
}

http::Response UnregisterNodeFromMain(http::Request& request, ServiceContext& service,
                                      NodeLink& link) {
  AccessGate caller = RequireAdmin(service.access, request);
  if (!caller) return std::move(caller.refusal);
  // The hub clears its link whatever the main coordinator answers, so the main coordinator must
  // be told all the same when the client leaves: cut off before it had heard, it would go on
  // holding a hub that has gone, and refusing the hub's next join as "already exists".
  const Status left = service.maintenance.Run(request.GetContext(), kLinkJob,
                                              [&link](const Context& job) -> Status {
                                                auto [local, remote] = UnregisterNode(job, link);
                                                return local ? remote : local;
                                              });
  if (!left) return Envelope::Failure(500, kMessageInternal).Log(left.error()).PutDirect();
  return Envelope(200, kMessageSuccess).PutDirect();
}

}  // namespace

void AddCoordinatorSetupRoutes(http::Router& api, ServiceContext& service, NodeLink& link) {
  api.Get("/canInitializeCoordinator", [&service](http::Request& request) {
    return CanInitializeCoordinator(request, service);
  });
  api.Post("/initializeCoordinator",
           [&service](http::Request& request) { return InitializeCoordinator(request, service); });
  http::Router maintenance = api.OutlivingClients();
  maintenance.Post("/registerNodeToMain", [&service, &link](http::Request& request) {
    return RegisterNodeToMain(request, service, link);
  });
  maintenance.Post("/unregisterNodeFromMain", [&service, &link](http::Request& request) {
    return UnregisterNodeFromMain(request, service, link);
  });
}

}  // namespace velmor::admin

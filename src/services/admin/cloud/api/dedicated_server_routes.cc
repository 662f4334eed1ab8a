/*
 * Relays two administrator requests to the cloud account client and wraps the outcome in the reply
 * envelope. Each handler first passes the access gate, and a refusal is returned as the gate made
 * it, before any input is read or the service is asked. Errors from the client become a 500 with a
 * general message, while their detail goes to the log call.
 */
#include "services/admin/cloud/api/dedicated_server_routes.h"

#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"

namespace velmor::admin {
namespace {

struct CreateRequest {
  std::string contract_no;
  std::string subdomain;
  SignUpRequest coord_admin;

  static constexpr auto kFields = Fields(Field("contractNo", &CreateRequest::contract_no),
                                         Field("subdomain", &CreateRequest::subdomain),
                                         Field("coordAdmin", &CreateRequest::coord_admin));
};

http::Response Available(http::Request& request, const Access& access, CloudAccountClient& cloud) {
  AccessGate caller = RequireAdmin(access, request);
  if (!caller) return std::move(caller.refusal);
  // The `true` lets the client log in again once. With no account kept the answer is a default
  // KelvaneResponse, which still leaves here as a 200.
  Result<KelvaneResponse> answer =
      cloud.DedicatedServerAvailable(request.GetContext(), true, request.QueryValue("contractNo"));
  if (!answer) return Envelope::Failure(500, kMessageInternal).Log(answer.error()).Put();
  return Envelope(200, kMessageSuccess, answer->Object()).Put();
}

http::Response Create(http::Request& request, const Access& access, CloudAccountClient& cloud) {
  AccessGate caller = RequireAdmin(access, request);
  if (!caller) return std::move(caller.refusal);
  // A body that does not bind ends here with 400, so nothing is created from it.
  Result<CreateRequest> body = BindJson<CreateRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).Put();
  Result<std::vector<DedicatedServerResponse>> created = cloud.DedicatedServerCreate(
      request.GetContext(), true, body->contract_no, body->subdomain, body->coord_admin);
  if (!created) return Envelope::Failure(500, kMessageInternal).Log(created.error()).Put();
  // The typed list is turned back into a generic value for the envelope; by then the service has
  // already answered, so a 500 from this step does not mean that nothing was created.
  Result<Value> servers = ToValue(*created);
  if (!servers) return Envelope::Failure(500, kMessageInternal).Log(servers.error()).Put();
  return Envelope(200, kMessageSuccess, std::move(*servers)).Put();
}

}  // namespace

void AddDedicatedServerRoutes(http::Router& api, const Access& access, CloudAccountClient& cloud) {
  api.Get("/dedicatedserver/available",
          [&access, &cloud](http::Request& request) { return Available(request, access, cloud); });
  api.Post("/dedicatedserver/create",
           [&access, &cloud](http::Request& request) { return Create(request, access, cloud); });
}

}  // namespace velmor::admin

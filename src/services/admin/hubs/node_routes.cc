#include "platform/coordinator/one_time_token.h"
#include "platform/installation/hub_settings.h"
#include "platform/installation/keys.h"
#include "services/admin/hubs/hub_routes.h"

namespace velmor::admin {
namespace {

struct RegisterNodeRequest {
  std::string access_token;
  ManagedHub hub;

  static constexpr auto kFields = Fields(Field("accessToken", &RegisterNodeRequest::access_token),
                                         Embed(&RegisterNodeRequest::hub));
};

struct UnregisterNodeRequest {
  std::string access_token;
  std::string hub_id;

  static constexpr auto kFields = Fields(Field("accessToken", &UnregisterNodeRequest::access_token),
                                         Field("hubId", &UnregisterNodeRequest::hub_id));
};

struct ActivateRequest {
  std::string vss_id;
  static constexpr auto kFields = Fields(Field("vssId", &ActivateRequest::vss_id));
};

// Whether `token` is a node's one-time token over `text`.
bool IsNodeToken(http::Request& request, std::string_view token, std::string_view text) {
  const Result<std::string> subject = installation::NodeSubject();
  return subject &&
         coordinator::ProcessTokenChecks().Verify(request.GetContext(), request.ClientAddress(),
                                                  *subject + std::string(text), token);
}

http::Response InvalidToken() {
  return Envelope::Failure(400, "'accessToken' invalid").LogPutDirect();
}

http::Response Register(http::Request& request, HubApi& api) {
  Result<RegisterNodeRequest> body = BindJson<RegisterNodeRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPutDirect();
  ManagedHub& hub = body->hub;
  if (hub.name.empty()) return Envelope::Failure(400, "'name' missing").LogPutDirect();
  if (!IsNodeToken(request, body->access_token, hub.name)) return InvalidToken();

  PreparedHub prepared = api.hubs.Prepare(hub, false);
  const Refusable<Vss> registered = TransactRefusable<Vss>(
      api.service.store.Primary(),
      [&](Connection& transaction) -> Refusable<Vss> {
        Refusable<Vss> created =
            api.hubs.DoCreateManagedHub(transaction, hub, false, std::move(prepared));
        if (!created) return created;
        // The coordinator's own hub, joining as a node, needs no one to activate it.
        const Result<std::string> local_hub = installation::GetHubIdFromSettings();
        if (local_hub && *local_hub == hub.vss_id) {
          return api.hubs.DoActivateNode(transaction, *local_hub);
        }
        return created;
      },
      /*cause_in_reply=*/true);
  if (!registered) return registered.error().PutDirect();
  return DirectReply(MakeManagedHub(*registered));
}

http::Response Unregister(http::Request& request, HubApi& api) {
  Result<UnregisterNodeRequest> body = BindJson<UnregisterNodeRequest>(request);
  if (body && body->hub_id.empty()) body = Error("'hubId' missing");
  if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPutDirect();
  if (!IsNodeToken(request, body->access_token, body->hub_id)) return InvalidToken();
  if (Refusable<void> deleted = api.hubs.DoDeleteManagedHub(body->hub_id); !deleted) {
    return deleted.error().PutDirect();
  }
  return DirectReply(std::string(kMessageSuccess));
}

http::Response Activate(http::Request& request, HubApi& api) {
  const Gated caller = RequireDirect(api, request, &User::CanEditVSS);
  if (!caller) return caller.refusal;
  Result<ActivateRequest> body = BindJson<ActivateRequest>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest).Log(body.error()).PutDirect();
  if (body->vss_id.empty()) return Envelope::Failure(400, "vssId missing").LogPutDirect();
  const Refusable<Vss> activated = TransactRefusable<Vss>(
      api.service.store.Primary(),
      [&](Connection& transaction) { return api.hubs.DoActivateNode(transaction, body->vss_id); },
      /*cause_in_reply=*/true);
  if (!activated) return activated.error().PutDirect();
  return DirectReply(MakeManagedHub(*activated));
}

}  // namespace

void AddNodeRoutes(http::Router& api, HubApi& hubs) {
  api.Post("/registerNode", [&hubs](http::Request& request) { return Register(request, hubs); });
  api.Post("/unregisterNode",
           [&hubs](http::Request& request) { return Unregister(request, hubs); });
  api.Post("/activateNode", [&hubs](http::Request& request) { return Activate(request, hubs); });
}

}  // namespace velmor::admin

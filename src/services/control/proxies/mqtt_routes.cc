#include "platform/rest/body_bounds.h"
#include "services/control/managers/forwarding.h"
#include "services/control/proxies/proxy_routes.h"
#include "services/control/proxies/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

Result<VirtualDevice> DecodeBinding(std::string_view body) {
  const auto binding = TRY(json::Decode<std::optional<VirtualMqttDevice>>(body));
  if (!binding) return Error("the reply holds no binding");
  return VirtualDevice(*binding);
}

// Takes the MQTT manager's own form of a binding, and answers with the control manager's. Only a
// binding that the manager may have made marks the kept list, also when it failed after that: while
// the manager is down, that list stays in view.
Result<http::Response> CreateVirtualDevice(MqttClient& client, http::Request& request) {
  std::string body = TRY(ReadWholeBody(request));
  Result<http::Reply> reply =
      client.SendChange(kUninterrupted, {"POST", "/mqtt/virtuals", std::move(body)});
  if (!reply) return BareErrorReply("Fail to create virtual device. Error : ", reply.error());
  if (!reply->IsSuccess()) return JsonBytesReply(std::move(reply->body), reply->status);

  const Result<VirtualDevice> binding = DecodeBinding(reply->body);
  if (!binding) return BareErrorReply("Fail to decode error. Error : ", binding.error());
  return JsonReply(*binding, reply->status);
}

}  // namespace

void AddMqttRoutes(const http::Router& api, MqttClient& client, IdentifierMap& names) {
  const http::Handler forward = ForwardTo(client.Manager(), {{"/messaging/bind", "/virtuals"}});

  ProxyRoutes routes(api.Group("", ReloadBindingsAfterChanges(client)), names);
  ProxyRoutes creation(api, names);
  routes.bindings.Post("/messaging/bind{rest...}", forward);
  creation.bindings.Post("/mqtt/bind{rest...}", [&client](http::Request& request) {
    return CreateVirtualDevice(client, request);
  });
  routes.devices.Post("/mqtt/topics{rest...}", forward);
  routes.devices.Add({"PUT", "DELETE"}, "/mqtt/topics/{topic:[^/].*}", forward);
  routes.plain.Any("/mqtt{rest...}", forward);
  routes.plain.Get("/webhook/endpoints", forward);
  routes.devices.Post("/webhook/endpoints", forward);
  routes.plain.Get("/webhook/endpoints/{endpoint}", forward);
  routes.devices.Add({"PUT", "DELETE"}, "/webhook/endpoints/{endpoint}", forward);

  // The calls of outside services, which change no binding. No dot is let through.
  api.Group("/webhook/urls")
      .WithBodyLimit(kMaxWebhookBody)
      .Add({"GET", "POST"}, "/{path:[a-zA-Z0-9_/-]+}", forward);
}

}  // namespace velmor::control

#include "net/url.h"
#include "services/control/proxies/proxy_routes.h"
#include "services/control/proxies/routes.h"
#include "services/control/replies/replies.h"

namespace velmor::control {
namespace {

struct EventUrls {
  TextList urls;

  static constexpr auto kFields = Fields(Field("urls", &EventUrls::urls));
};

// Sends the method and the body of a request to `collection`, or to the item of it that the route's
// "{id}" names. Unlike forwarding, this passes on no query and no header, and has a time limit.
// `operation` is for the log.
http::Handler Relay(const IvarClient& client, std::string collection, std::string_view operation) {
  return [&client, collection = std::move(collection),
          operation](http::Request& request) -> Result<http::Response> {
    ManagerRequest relayed{request.method, collection};
    if (request.method != "GET") relayed.body = TRY(ReadWholeBody(request));
    const std::string& id = request.Variable("id");
    if (!id.empty()) relayed.path += "/" + net::EscapeSegment(id);

    Result<http::Reply> reply = client.Manager().Send(kUninterrupted, std::move(relayed));
    if (reply) return JsonBytesReply(std::move(reply->body), reply->status);

    const std::string item = id.empty() ? "" : " ident:" + id;
    return BareErrorReply(fmt::format("Failed to {}{}. ERR : ", operation, item), reply.error());
  };
}

Result<TextList> GetIproEndpoints(const Context& context, const IvarClient& client) {
  const http::Reply reply =
      TRY(client.Manager().Send(context, {.path = "/ipro/internal/eventurls"}));
  return json::Decode<TextList>(reply.body);
}

void AddServerRoutes(ProxyRoutes routes, const IvarClient& client) {
  const std::string servers = "/ivar/internal/servers";

  routes.plain.Get("/eventurls",
                   [&client](http::Request&) { return JsonReply(EventUrls{client.GetUrls()}); });
  routes.plain.Get("/servers", Relay(client, servers, "get servers"));
  routes.devices.Post("/servers", Relay(client, servers, "create server"));
  routes.devices.Put("/servers/{id}", Relay(client, servers, "update server"));
  routes.devices.Delete("/servers/{id}", Relay(client, servers, "delete server"));
  routes.bindings.Post("/bind", Relay(client, "/ivar/internal/virtual/servers", "create server"));
}

void AddIproCameraRoutes(ProxyRoutes routes, const IvarClient& client) {
  const std::string cameras = "/ipro/internal/cameras";

  routes.plain.Get("/eventurls", [&client](http::Request& request) {
    const Result<TextList> endpoints = GetIproEndpoints(request.GetContext(), client);
    if (!endpoints) return BareErrorReply("Failed to get eventurls. ERR : ", endpoints.error());
    return JsonReply(EventUrls{client.GetIproUrls(*endpoints)});
  });
  routes.plain.Get("/cameras", Relay(client, cameras, "get cameras"));
  routes.devices.Post("/cameras", Relay(client, cameras, "add camera"));
  routes.devices.Put("/cameras/{id}", Relay(client, cameras, "update camera"));
  routes.devices.Delete("/cameras/{id}", Relay(client, cameras, "delete camera"));
  routes.bindings.Post("/bind", Relay(client, "/ipro/internal/virtual/servers", "create server"));
}

}  // namespace

void AddVideoAnalyticsRoutes(const http::Router& api, IvarClient& client, IdentifierMap& names) {
  const http::Middleware reload = ReloadBindingsAfterChanges(client);
  AddServerRoutes(ProxyRoutes(api.Group("/ivar", reload), names), client);
  AddIproCameraRoutes(ProxyRoutes(api.Group("/ipro", reload), names), client);
}

}  // namespace velmor::control

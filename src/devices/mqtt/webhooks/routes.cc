#include "devices/mqtt/webhooks/routes.h"

#include "base/text.h"
#include "devices/common/errors/domain_error.h"
#include "devices/mqtt/core/api.h"
#include "net/http/provenance.h"
#include "platform/guard/secret_checks.h"
#include "platform/log/log.h"
#include "platform/rest/body_bounds.h"
#include "platform/rest/replies.h"

namespace velmor::mqtt_manager {
namespace {

using Reply = Result<http::Response>;

constexpr std::string_view kUrlPrefix = "/webhook/urls/";

struct AuthReply {
  std::string type;
  std::string username;
  std::string password_placeholder;

  static constexpr auto kFields =
      Fields(Field("Type", &AuthReply::type), Field("Username", &AuthReply::username),
             Field("PasswordPlaceHolder", &AuthReply::password_placeholder));
};

struct EndpointReply {
  std::string id;
  std::string name;
  std::string method;
  std::string custom_path;
  std::string path;
  std::string payload_format;
  AuthReply auth;

  static constexpr auto kFields = Fields(
      Field("Id", &EndpointReply::id), Field("Name", &EndpointReply::name),
      Field("HTTPMethod", &EndpointReply::method), Field("CustomPath", &EndpointReply::custom_path),
      Field("Path", &EndpointReply::path), Field("PayloadFormat", &EndpointReply::payload_format),
      Field("Auth", &EndpointReply::auth));
};

EndpointReply Describe(const Endpoint& endpoint) {
  const BasicAuth auth = endpoint.auth.value_or(BasicAuth());
  return {
      .id = endpoint.id,
      .name = endpoint.name,
      .method = endpoint.method,
      .custom_path = endpoint.custom_path,
      .path = std::string(kUrlPrefix) + endpoint.custom_path,
      .payload_format = endpoint.payload_format,
      .auth = {std::string(endpoint.AuthType()), auth.username, Repeat("*", auth.password_size)}};
}

void AddEndpointRoutes(http::Router routes, const EndpointStore& endpoints) {
  const auto create = [&endpoints](http::Request& request) -> Reply {
    const auto settings = TRY(ReadJson<EndpointSettings>(request));
    const Endpoint endpoint = TRY(Endpoint::Create(settings));
    TRY(endpoints.Add(endpoint));
    return JsonResponse(Describe(endpoint), http::kCreated);
  };
  const auto list = [&endpoints](http::Request& /*request*/) -> Reply {
    std::vector<EndpointReply> replies;
    for (const Endpoint& endpoint : TRY(endpoints.GetAll())) replies.push_back(Describe(endpoint));
    return JsonResponse(replies);
  };
  const auto get = [&endpoints](http::Request& request) -> Reply {
    return JsonResponse(Describe(TRY(endpoints.Get(request.Variable("id")))));
  };
  const auto update = [&endpoints](http::Request& request) -> Reply {
    const auto settings = TRY(ReadJson<EndpointSettings>(request));
    return JsonResponse(Describe(TRY(endpoints.Update(request.Variable("id"), settings))));
  };
  const auto remove = [&endpoints](http::Request& request) -> Reply {
    TRY(endpoints.Delete(request.Variable("id")));
    return EmptyJsonResponse();
  };

  routes.Post("", Named("CreateWebhook", create));
  routes.Get("", Named("GetWebhooks", list));
  routes.Get("/{id}", Named("GetWebhook", get));
  routes.Put("/{id}", Named("UpdateWebhook", update));
  routes.Delete("/{id}", Named("DeleteWebhook", remove));
}

Result<std::string> ReadLimitedBody(http::Request& request) {
  Result<std::string> body = request.ReadBody();
  if (!body.Is(kErrTooLarge)) return body;
  return body.error().WithText("body is too large");
}

// The format alone decides; the request's content type is not looked at.
Result<IncomingData> ParseIncomingData(std::string_view format, http::Request& request) {
  if (format == kFormatQuery) return IncomingData::FromQuery(request.RawQuery());
  if (format == kFormatPlainText) return IncomingData::FromText(TRY(ReadLimitedBody(request)));
  if (format != kFormatJson) return devices::ParameterError("payload format", "invalid");

  Result<IncomingData> data = IncomingData::FromJson(TRY(ReadLimitedBody(request)));
  if (data) return data;
  return http::WithStatus(http::kBadRequest, devices::ParseError("json", data.error()));
}

// The endpoint that a request is for, if the request may use it.
Result<Endpoint> Admit(const EndpointStore& endpoints, http::Request& request) {
  const std::optional<Endpoint> endpoint =
      TRY(endpoints.FindByPath(Trim(request.Variable("path"), "/")));
  if (!endpoint) return devices::ResourceNotFound("endpoint");
  if (request.method != endpoint->method) {
    return http::WithStatus(http::kBadRequest, Error("unmatched http method"));
  }

  if (!endpoint->auth) return *endpoint;
  // Each check is a PBKDF2 hash: a client, also one whose calls the administration service
  // relays, takes turns with itself and is slowed by its wrong passwords.
  const auto credentials = request.GetBasicCredentials().value_or(http::BasicCredentials());
  Status verified;
  const Result<bool> checked = guard::ProcessSecretChecks().Check(
      request.GetContext(), http::RelayedClient(request), endpoint->id, guard::Cost::kCostly, [&] {
        verified = endpoint->VerifyCredentials(credentials.user, credentials.password);
        return verified || http::StatusOf(verified.error()) != http::kUnauthorized;
      });
  if (!checked) return http::WithStatus(http::kUnauthorized, checked.error());
  TRY(verified);
  return *endpoint;
}

}  // namespace

void AddWebhookRoutes(const http::Router& router, const EndpointStore& endpoints,
                      const WebhookDelivery& delivery) {
  AddEndpointRoutes(router.Group("/webhook/endpoints", JsonErrors()), endpoints);

  const auto post_event = [&endpoints, &delivery](http::Request& request) -> Reply {
    const Endpoint endpoint = TRY(Admit(endpoints, request));
    const Result<IncomingData> data = ParseIncomingData(endpoint.payload_format, request);
    if (!data) {
      log::Error("handle webhook event: parse incoming webhook data: {}", data.error());
      return data.error();
    }

    TRY(delivery.Deliver(endpoint, *data));
    Result<std::string> reply = data->ToJson(kMaxReadingsBody);
    if (reply.Is(kErrTooLarge)) return http::WithStatus(http::kContentTooLarge, reply.error());
    return EncodedJsonResponse(std::move(reply), http::kCreated);
  };
  router.Group(kUrlPrefix, JsonErrors())
      .WithBodyLimit(kMaxWebhookBody)
      .Add({"GET", "POST"}, "{path:[a-zA-Z0-9_/-]+}", post_event);
}

}  // namespace velmor::mqtt_manager

#include "services/admin/proxies/public_api.h"

#include <array>

#include "base/path.h"
#include "base/text.h"
#include "net/address.h"
#include "platform/coordinator/one_time_token.h"
#include "services/admin/proxies/relays.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

struct Translation {
  std::string_view from;
  std::string_view to;
};

constexpr std::array<Translation, 7> kTranslations = {{
    {"/event-triggers", "/eventtriggers"},
    {"/timer-triggers", "/timertriggers"},
    {"/action/run-async", "/actions/run-async"},
    {"/action/run", "/actions/run"},
    {"/action/executions", "/runactions"},
    {"/filesystem", "/fs"},
    {"/passthrough", ""},
}};

constexpr std::string_view kPublicPrefix = "/public/v1";
// An error body that is larger than this is no error body a client could read.
constexpr size_t kErrorBodyLimit = 1 << 20;

http::Response ErrorReply(const ApiError& error, int status) {
  std::string body = json::Encode(error).value_or("{}");
  return http::ContentResponse("application/json", std::move(body), status);
}

// Puts `error` in place of the body of the peer's `reply`, which keeps its other headers, such as
// "Retry-After" and "WWW-Authenticate", that tell the client what to do next.
http::Response RewriteReply(http::Response reply, const ApiError& error) {
  reply.body = json::Encode(error).value_or("{}");
  reply.headers.Set("Content-Type", "application/json");
  // The server frames the new body; an encoding of the peer's described the old one.
  reply.headers.Remove("Content-Length");
  reply.headers.Remove("Content-Encoding");
  reply.length.reset();
  return reply;
}

// The public path without dot segments, which the control manager would take as they stand. A
// final "/" stays, as the peer's routes may tell it apart.
std::string CleanPublicPath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  if (cleaned == ".") cleaned = "/";
  if (path.ends_with('/') && !cleaned.ends_with('/')) cleaned += '/';
  return cleaned;
}

std::string TextMember(const Value& object, std::string_view key) {
  const std::string* text = object[key].IfText();
  return text != nullptr ? *text : std::string();
}

}  // namespace

ApiError TranslateSimpleError(std::string_view text) {
  return {.type = std::string(kCodeUntyped),
          .title = std::string(DescribeErrorCode(kCodeUntyped)),
          .detail = std::string(text),
          .timestamp = Time::Now().Local()};
}

ApiError TranslateAppError(const AppError& error) {
  return {.type = std::string(error.code),
          .title = std::string(error.GetTitle()),
          .detail = error.Text(ErrorMask{.sensitive = true, .internal = true}),
          .extensions = error.auxiliary,
          .timestamp = Time::Now().Local()};
}

int GetStatus(const Error& error) {
  const AppError* app_error = FindAppError(error);
  if (app_error == nullptr) return 500;
  if (app_error->code == kCodeNotFound) return 404;
  if (app_error->code == kCodeUnauthorized) return 401;
  if (app_error->code == kCodeRateLimitExceeded) return 429;
  return 500;
}

std::string TranslatePublicPath(std::string_view path) {
  const Translation* best = nullptr;
  for (const Translation& translation : kTranslations) {
    if (path.starts_with(translation.from) &&
        (best == nullptr || translation.from.size() > best->from.size())) {
      best = &translation;
    }
  }
  if (best == nullptr) return std::string(path);
  return std::string(best->to) + std::string(path.substr(best->from.size()));
}

http::Middleware TransformErrors() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    http::Response response = TRY(next(request));
    if (response.status < 400) return response;
    if (const Status collected = http::CollectBody(response, kErrorBodyLimit); !collected) {
      return ErrorReply(TranslateSimpleError(collected.error().Text()), response.status);
    }
    const Value object = json::Decode<Value>(response.body).value_or(Value());
    if (!TextMember(object, "Type").empty() && !TextMember(object, "Title").empty()) {
      return response;
    }
    ApiError error = TranslateSimpleError("an unknown error occurred");
    const std::string message = TextMember(object, "error");
    const std::string detail = TextMember(object, "detail");
    if (!message.empty() && !detail.empty()) {
      error.title = message;
      error.detail = detail;
    } else if (!message.empty()) {
      error.detail = message;
    } else if (response.status == 404) {
      error.type = std::string(kCodeNotFound);
      error.title = std::string(DescribeErrorCode(kCodeNotFound));
      error.detail =
          "The requested resource could not be found. Please check the resource ID or URL and try "
          "again.";
    } else if (!response.body.empty()) {
      error.detail = response.body;
    }
    return RewriteReply(std::move(response), error);
  };
}

http::Middleware AnswerErrors() {
  return [](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    Result<http::Response> response = next(request);
    if (response) return response;
    if (const AppError* app_error = FindAppError(response.error())) {
      return ErrorReply(TranslateAppError(*app_error), GetStatus(response.error()));
    }
    return ErrorReply(TranslateSimpleError(response.error().Text()), 500);
  };
}

http::Middleware LimitRate(KeyedRateLimiter& limiter) {
  return [&limiter](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    // A host on an IPv6 network may take any address of it, and so is its network here.
    const std::string key = net::ClientHost(request.ClientAddress());
    if (!limiter.Allow(key)) {
      return MakeError(AppError::RateLimitExceeded(
          limiter.Options().rate,
          "You are being rate-limited. Retry after some time to continue using the service."));
    }
    return next(request);
  };
}

http::Middleware RequireAccessToken(const Access& access) {
  return [&access](http::Request& request, const http::Handler& next) -> Result<http::Response> {
    const std::string header(request.headers.Get("Authorization"));
    if (header.empty()) {
      return MakeError({.code = kCodeUnauthorized, .message = "Missing Authorization header"});
    }
    const std::vector<std::string> parts = Split(header, " ");
    if (parts.size() != 2 || parts[0] != "Bearer") {
      return MakeError({.code = kCodeUnauthorized,
                        .message =
                            "A valid Bearer token must be included in the Authorization header to "
                            "access this API."});
    }
    // A client's wrong tokens slow its later ones.
    Status valid = Error(kErrInvalidToken);
    if (!parts[1].empty())
      coordinator::ProcessTokenChecks().Check(request.GetContext(), request.ClientAddress(), [&] {
        valid = access.CheckToken(parts[1], request.ClientAddress());
        return valid.has_value();
      });
    if (!valid) {
      return MakeError({.code = kCodeUnauthorized,
                        .message = "Validate provided token",
                        .cause = valid.error()});
    }
    return next(request);
  };
}

void UsePublicApiChain(http::Router& group, const Access& access, KeyedRateLimiter& limiter) {
  group.Use(TransformErrors());
  group.Use(AnswerErrors());
  group.Use(LimitRate(limiter));
  group.Use(RequireAccessToken(access));
}

http::Handler PublicHandler(const ProxyController& proxies) {
  return [&proxies](http::Request& request) {
    std::string_view path = request.Path();
    ConsumePrefix(path, kPublicPrefix);
    return proxies.Dispatch(request, kLocalRelay, TranslatePublicPath(CleanPublicPath(path)),
                            false);
  };
}

http::Handler OpenApiHandler(const Access& access) {
  return [&access](http::Request& request) -> Result<http::Response> {
    // The host is written into the document, which must stay YAML.
    const std::string_view host = TrimSpace(request.headers.Get("Host"));
    if (!host.empty() && !net::IsHostHeader(host)) return RelayError("invalid Host header", 400);
    const Result<std::string> document = access.ApiDocument(host);
    if (!document) return RelayError(document.error().Text(), 500);
    return http::ContentResponse("application/openapi+yaml", *document);
  };
}

}  // namespace velmor::admin

// The public API "/public/v1": chosen operations of the control manager for outside clients with a
// personal access token. Every failure reaches the client as one JSON error body; clients are
// limited in rate before their token is looked at; the paths take the control manager's names.

#pragma once

#include <string>

#include "base/rate_limit.h"
#include "net/http/response.h"
#include "net/http/router.h"
#include "platform/rest/app_error.h"
#include "services/admin/access/access.h"
#include "value/record.h"

namespace velmor::admin {

class ProxyController;

struct ApiError {
  std::string type;
  std::string title;
  std::string detail;
  Object extensions;
  Time timestamp;

  static constexpr auto kFields = Fields(
      Field("Type", &ApiError::type), Field("Title", &ApiError::title),
      Field("Detail", &ApiError::detail), Field("Extensions", &ApiError::extensions).OmitEmpty(),
      Field("Timestamp", &ApiError::timestamp));
};

ApiError TranslateSimpleError(std::string_view text);
ApiError TranslateAppError(const AppError& error);
// 429 for a rate limit, 401 and 404 for their codes, 500 for everything else.
int GetStatus(const Error& error);

// The path after "/public/v1" in the control manager's names: the longest public prefix that it
// begins with is replaced, once.
std::string TranslatePublicPath(std::string_view path);

// Rewrites every reply of 400 or more into an ApiError, unless it is one already; replies below 400
// pass as they are, streamed.
http::Middleware TransformErrors();
// Answers the errors of the steps behind it with their statuses and ApiError bodies.
http::Middleware AnswerErrors();
// One bucket for each client address, without its port.
http::Middleware LimitRate(KeyedRateLimiter& limiter);
// A bearer token that `access` accepts.
http::Middleware RequireAccessToken(const Access& access);

// Puts the whole chain, in its order, before the routes of the group.
void UsePublicApiChain(http::Router& group, const Access& access, KeyedRateLimiter& limiter);

// Relays the request to the control manager under its translated path, without a sign-in check.
http::Handler PublicHandler(const ProxyController& proxies);

// GET "/.well-known/openapi": the document, with the request's host as its default server.
http::Handler OpenApiHandler(const Access& access);

}  // namespace velmor::admin

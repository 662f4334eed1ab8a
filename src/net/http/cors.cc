/*
 * Answers preflights, and marks other replies with the headers that let a browser hand them to
 * another origin's page. A preflight is an OPTIONS request that names the method it asks about; it
 * is settled from the policy alone and does not reach the next handler. Other requests go through,
 * and the grant is added to the reply on its way back.
 */
#include "net/http/cors.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::http {
namespace {

constexpr std::string_view kOrigin = "Origin";
constexpr std::string_view kRequestMethod = "Access-Control-Request-Method";
constexpr std::string_view kRequestHeaders = "Access-Control-Request-Headers";

// Entries are compared whole, so "*" is no wildcard here, and an empty list allows nothing.
bool IsListed(const std::vector<std::string>& allowed, std::string_view name) {
  return std::ranges::any_of(
      allowed, [name](const std::string& entry) { return EqualsIgnoreCase(entry, name); });
}

bool Allows(const CorsPolicy& policy, std::string_view origin, std::string_view method) {
  return IsListed(policy.origins, origin) && IsListed(policy.methods, method);
}

void Grant(const CorsPolicy& policy, std::string_view origin, Headers& headers) {
  headers.Set("Access-Control-Allow-Origin", origin);
  if (policy.allow_credentials) headers.Set("Access-Control-Allow-Credentials", "true");
}

Response AnswerPreflight(const CorsPolicy& policy, const Headers& asked) {
  Response response = EmptyResponse();
  // Added before the policy is consulted, so that a cache keeps refusals apart by these headers
  // too.
  for (const std::string_view name : {kOrigin, kRequestMethod, kRequestHeaders}) {
    response.headers.Add("Vary", name);
  }
  if (!Allows(policy, asked.Get(kOrigin), asked.Get(kRequestMethod))) return response;

  std::vector<std::string> names;
  for (const std::string_view name : asked.GetList(kRequestHeaders)) {
    // One unlisted header refuses the whole preflight. Grant() comes after the loop, so nothing
    // has been allowed by then.
    if (!IsListed(policy.headers, name)) return response;
    names.push_back(CanonicalName(name));
  }

  Grant(policy, asked.Get(kOrigin), response.headers);
  response.headers.Set("Access-Control-Allow-Methods", AsciiUpper(asked.Get(kRequestMethod)));
  if (!names.empty()) response.headers.Set("Access-Control-Allow-Headers", Join(names, ", "));
  return response;
}

}  // namespace

Middleware Cors(CorsPolicy policy) {
  return [policy = std::move(policy)](Request& request, const Handler& next) -> Result<Response> {
    if (request.method == "OPTIONS" && !request.headers.Get(kRequestMethod).empty()) {
      return AnswerPreflight(policy, request.headers);
    }

    // Copied and judged before the handler runs, since the handler may change the request.
    const std::string origin(request.headers.Get(kOrigin));
    const bool allowed = Allows(policy, origin, request.method);
    Response response = TRY(next(request));
    response.headers.Add("Vary", kOrigin);
    if (allowed) Grant(policy, origin, response.headers);
    return response;
  };
}

}  // namespace velmor::http

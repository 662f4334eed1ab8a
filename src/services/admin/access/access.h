// Who is signed in, as the rest of the service asks it. Sign-in itself (sessions, personal access
// tokens, the main coordinator's word on a token) is a feature of its own, which fills these in;
// until it does, nobody is signed in and no token is valid.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/http/request.h"

namespace velmor::admin {

inline constexpr std::string_view kRoleAdmin = "admin";

struct SignedInUser {
  std::string user_id;
  std::string username;
  std::string org_id;
  std::string role;
};

// How a session was opened: through "/api/webLogin", or through "/api/login" and token logins.
enum class SessionKind { kWebLogin, kApiLogin };

inline constexpr ErrorKind kErrInvalidToken{"invalid token"};

struct Access {
  // The user of the request's session or bearer token; with a kind, only a session of that kind.
  std::function<std::optional<SignedInUser>(http::Request& request,
                                            std::optional<SessionKind> kind)>
      authenticated_user;
  // No error when `token` is a valid personal access token here, or at the main coordinator;
  // `client` is the address of the one who presents it.
  std::function<Status(std::string_view token, std::string_view client)> check_access_token;
  // The OpenAPI document of the public API, with `host` as its default server host.
  std::function<Result<std::string>(std::string_view host)> api_document;

  std::optional<SignedInUser> User(http::Request& request,
                                   std::optional<SessionKind> kind = std::nullopt) const {
    return authenticated_user ? authenticated_user(request, kind) : std::nullopt;
  }
  Status CheckToken(std::string_view token, std::string_view client) const {
    return check_access_token ? check_access_token(token, client) : Status(kErrInvalidToken);
  }
  Result<std::string> ApiDocument(std::string_view host) const {
    return api_document ? api_document(host) : Result<std::string>(Error("empty velmor api spec"));
  }
};

}  // namespace velmor::admin

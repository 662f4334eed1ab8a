// The login of a node's users at the main coordinator that the node is registered with: the
// login request goes on with its password encrypted for web logins, and in clear only when the
// main coordinator asks for it with the code 400.

#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "net/http/client/client.h"
#include "services/admin/login/login_request.h"
#include "value/record.h"

namespace velmor::admin {

struct BasicUserResponse {
  std::string first_name;
  std::string last_name;
  std::string org_id;
  std::string org_name;

  static constexpr auto kFields = Fields(Field("firstName", &BasicUserResponse::first_name),
                                         Field("lastName", &BasicUserResponse::last_name),
                                         Field("orgId", &BasicUserResponse::org_id),
                                         Field("orgName", &BasicUserResponse::org_name));
};

struct BasicLoginResponse {
  int64_t code = 0;
  std::string message;
  std::vector<BasicUserResponse> response;

  static constexpr auto kFields = Fields(Field("code", &BasicLoginResponse::code),
                                         Field("message", &BasicLoginResponse::message),
                                         Field("response", &BasicLoginResponse::response));
};

// All methods may be called from any thread.
class MainCoordinatorLogin {
 public:
  explicit MainCoordinatorLogin(http::ClientOptions options = {}) : client_(std::move(options)) {}

  // The main coordinator's reply of code 200; an error for another HTTP status, a body that does
  // not decode, or another code. `host` gets "https://" when it names no scheme.
  Result<BasicLoginResponse> Login(const Context& context, std::string_view host,
                                   const LoginRequest& login) const;

  // No error when the main coordinator holds `token` as an active personal access token.
  Status Introspect(const Context& context, std::string_view host, std::string_view token) const;

 private:
  Result<BasicLoginResponse> Post(const Context& context, const std::string& url,
                                  const LoginRequest& login) const;

  http::Client client_;
};

}  // namespace velmor::admin

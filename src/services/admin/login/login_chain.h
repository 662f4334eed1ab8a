// The chain through which people and hub accounts sign in: the local users, and on a node the main
// coordinator that it is registered with. It starts the session and answers the user reply record.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/rate_limit.h"
#include "net/http/request.h"
#include "net/http/response.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/features.h"
#include "services/admin/federation/main_coordinator.h"
#include "services/admin/login/login_request.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/sessions/authentication.h"
#include "services/admin/users/default_admin.h"
#include "services/admin/users/user_response.h"

namespace velmor::admin {

inline constexpr std::string_view kMessageFailToLogin = "fail to login";

struct Admitted {
  User user;
  UserResponse response;
  http::Headers headers;  // The session's cookie.
};

// The refusal, already logged, or the admitted user.
struct LoginOutcome {
  std::optional<Admitted> admitted;
  http::Response refusal;
};

// Any number of logins may run at the same time: hashing runs outside transactions. The password
// checks, a bcrypt hash each, share the processors in turn by client, one at a time for each, so
// that a client who floods the service with logins holds one processor and waits behind its own,
// not in front of anybody else's; and a client's wrong passwords for a name slow its later logins
// of that name. No name is
// ever refused for what others send in its name.
class LoginChain {
 public:
  LoginChain(ServiceContext& service, const UserSettings& settings, Authentication& authentication,
             CloudAccountClient& cloud)
      : service_(service), settings_(settings), authentication_(authentication), cloud_(cloud) {}

  // Runs the chain for a request whose name is lower-cased and whose password is set, after the
  // wait that the client's failed logins have earned it.
  LoginOutcome DoAuthenticate(http::Request& request, const LoginRequest& login, bool token_mode,
                              bool client_application);

  // The local check: the visible user of that name whose password (and hub, for hub accounts)
  // matches. kErrNotFound for a wrong name, password or hub alike, each after a hash of the
  // password; kErrLineFull, without a check, while the costly checks of `client` that wait fill its
  // line (see guard::SecretChecks); the context's error when it ends during the wait.
  Result<User> AuthenticateUser(const Context& context, std::string_view client,
                                const LoginRequest& login);

  // Whether the built-in administrator still takes the default password.
  bool HasDefaultAuthenticate();

 private:
  // A refusal; with `guessed`, the login of a wrong password or of a name that nobody has, it
  // counts as a failure of `client` at that name, which slows its later logins of the name.
  LoginOutcome Refuse(const http::Request& request, bool admitted, int code,
                      std::string_view message, const Detail& cause = {},
                      const LoginRequest* guessed = nullptr, std::string_view client = {});
  // The chain for the login of `client` (see ForwardedClient()).
  LoginOutcome RunChain(http::Request& request, std::string_view client, const LoginRequest& login,
                        bool token_mode, bool client_application);
  // The organisation's cloud account, when the login names it; else kErrNotFound.
  Result<User> CloudAccountAuthenticate(http::Request& request, const LoginRequest& login);
  // The main coordinator's word, and the hidden local account of the person it admits.
  Result<User> MainCoordinatorAuthenticate(http::Request& request, std::string_view host,
                                           const LoginRequest& login);
  LoginOutcome Tail(const http::Request& request, const LoginRequest& login, User user,
                    http::Headers headers);

  ServiceContext& service_;
  const UserSettings& settings_;
  Authentication& authentication_;
  CloudAccountClient& cloud_;
  std::mutex default_check_mutex_;
  std::optional<std::pair<std::string, bool>> default_check_;  // Stored password, answer.
};

}  // namespace velmor::admin

// The chain through which people and hub accounts sign in: the local users, and on a node the main
// coordinator that it is registered with. It starts the session and answers the user reply record.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/keyed_locks.h"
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
// How many password checks of one user may wait behind the one that runs: enough for a person who
// signs in from a few places at once, and few enough that a flood costs nobody else anything.
inline constexpr size_t kWaitingChecksOfOneUser = 3;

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
// checks of one user take turns, so that a flood of guesses for one account holds one processor and
// leaves the others to everybody else's logins.
class LoginChain {
 public:
  LoginChain(ServiceContext& service, const UserSettings& settings, Authentication& authentication,
             CloudAccountClient& cloud)
      : service_(service), settings_(settings), authentication_(authentication), cloud_(cloud) {}

  // Runs the chain for a request whose name is lower-cased and whose password is set.
  LoginOutcome DoAuthenticate(http::Request& request, const LoginRequest& login, bool token_mode,
                              bool client_application);

  // The local check: the visible user of that name whose password (and hub, for hub accounts)
  // matches. kErrNotFound for a wrong name, password or hub alike, each after a hash of the
  // password; kErrLockQueueFull, without a check, while kWaitingChecksOfOneUser checks of that user
  // (or of names that no user has) wait already; the context's error when it ends during the wait.
  Result<User> AuthenticateUser(const Context& context, const LoginRequest& login);

  // Whether the built-in administrator still takes the default password.
  bool HasDefaultAuthenticate();

 private:
  LoginOutcome Refuse(const http::Request& request, bool admitted, int code,
                      std::string_view message, const Detail& cause = {});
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
  KeyedLocks password_checks_;  // By user identifier.
  std::mutex default_check_mutex_;
  std::optional<std::pair<std::string, bool>> default_check_;  // Stored password, answer.
};

}  // namespace velmor::admin

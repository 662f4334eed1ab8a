// Who a request comes from: the user of its cookie session, found again in the store, and the
// gates with which handlers refuse strangers and non-administrators. Bearer tokens do not sign in
// here: personal access tokens open the public API only.

#pragma once

#include <optional>
#include <string>

#include "net/http/request.h"
#include "net/http/response.h"
#include "services/admin/access/access.h"
#include "services/admin/sessions/cookie_sessions.h"
#include "services/admin/store/store.h"
#include "services/admin/users/user.h"

namespace velmor::admin {

// A gate's outcome: the user, or the reply that refuses the request.
struct Gated {
  std::optional<User> user;
  http::Response refusal;
  explicit operator bool() const { return user.has_value(); }
};

// All methods may be called from any thread.
class Authentication {
 public:
  Authentication(Store& store, CookieSessions sessions)
      : store_(store), sessions_(std::move(sessions)) {}

  // The user of the session, with the client facts of the session filled in; none without a
  // session, when `client_application` is given and differs from the session's, when the store
  // has no such user, or when the user's sessions have ended since its login (EndUserSessions()).
  // Waits while the store is closed for maintenance.
  std::optional<User> GetAuthenticatedUser(const http::Request& request,
                                           std::optional<bool> client_application = {});

  // Envelope 401 "Not logged in"; RequireAdmin adds 403 "operation not allowed".
  Gated RequireAuthenticated(const http::Request& request);
  Gated RequireAdmin(const http::Request& request);

  // Stores a login in the reply's cookie. A cookie that the request carries and that does not
  // read is replaced by a fresh session, so that the login takes effect.
  void StartSession(const http::Request& request, http::Headers& reply_headers, const User& user,
                    const SessionValues& client);
  // Removes the login from the session.
  void EndSession(const http::Request& request, http::Headers& reply_headers);
  // Ends every session of the user, in every browser and client: a logout does. The public API's
  // tokens are not sessions, and stay.
  Status EndUserSessions(const std::string& user_id);
  // Writes the request's session anew for `user`, whose generation has moved on with a change that
  // this very session made, so that it stays while the others end.
  void RenewSession(const http::Request& request, http::Headers& reply_headers, const User& user);

  // Fills in who is signed in for the rest of the service.
  void Install(Access& access);

 private:
  Result<SessionValues> ReadSession(const http::Request& request) const;

  Store& store_;
  CookieSessions sessions_;
};

}  // namespace velmor::admin

/*
 * Turns a request's session cookie into a user and guards handlers with the result. The cookie
 * names a user id and a generation; the store must then hold that user, active and with the same
 * generation. The two gates build on this lookup, and Install hands it to the rest of the service.
 * Starting, renewing or ending one session only writes a cookie, while EndUserSessions works on
 * the store and so reaches every cookie of the user.
 */
#include "services/admin/sessions/authentication.h"

#include "base/text.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/tokens/access_token.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

// Bearer tokens of the older token sign-in are no longer issued, so the header is only noted.
void NoteBearerHeader(const http::Request& request, Store& store) {
  const std::vector<std::string> parts = Split(request.headers.Get("Authorization"), " ");
  // "Bearer abc" is noted; "Bearer" alone, "bearer abc" and "Bearer a b" are passed over.
  if (parts.size() != 2 || parts[0] != "Bearer") return;
  // Before the organisation exists the header is passed over in silence.
  if (!store.Ready(false)) return;
  // The table is looked for first, since the SELECT below would fail without it. A failed query
  // counts as "no" in both steps, so trouble here cannot affect the sign-in.
  if (!HasTable(store.Primary(), "organizations").value_or(false)) return;
  if (!store.Primary()
           .Find<int64_t>("SELECT 1 FROM organizations LIMIT 1")
           .value_or(std::nullopt)) {
    return;
  }
  ServiceLog()->Print("error while get access token, token auth not supported");
}

}  // namespace

// A request without a cookie reads as empty values and not as an error, so the log gets a line
// only for a cookie that was sent and refused.
Result<SessionValues> Authentication::ReadSession(const http::Request& request) const {
  Result<SessionValues> values = sessions_.Read(request.headers);
  if (!values) ServiceLog()->Print(fmt::format("fail to get session, {}", values.error()));
  return values;
}

std::optional<User> Authentication::GetAuthenticatedUser(const http::Request& request,
                                                         std::optional<bool> client_application) {
  NoteBearerHeader(request, store_);
  const Result<SessionValues> session = ReadSession(request);
  // The user id is empty without a cookie and also after EndSession, which leaves a validly signed
  // cookie that names nobody. Both end here, before the store is waited for.
  if (!session || session->user_id.empty()) return std::nullopt;
  if (client_application && *client_application != session->client_application) {
    return std::nullopt;
  }
  if (!store_.Ready(true)) return std::nullopt;
  Result<std::optional<User>> found = FindUserById(store_.Primary(), session->user_id);
  // A failed query, an unknown id and a deactivated user all look the same to the caller: nobody
  // is signed in.
  if (!found || !*found || (*found)->IsDeactivated()) return std::nullopt;
  // A missing generation counts as 0 on either side. With 3 in the store and 2 in the cookie, the
  // login is over.
  if ((*found)->session_generation.value_or(0) != session->generation) return std::nullopt;
  User user = std::move(**found);
  // These facts belong to the client of this session, so they replace the stored ones in the
  // returned copy only. An empty version leaves the stored one in place.
  if (session->version && !session->version->empty()) user.velmor_version = session->version;
  if (session->language) user.language = *session->language;
  if (session->platform) user.platform = session->platform;
  return user;
}

Gated Authentication::RequireAuthenticated(const http::Request& request) {
  std::optional<User> user = GetAuthenticatedUser(request);
  if (!user) return {.refusal = Envelope::NotLoggedIn().LogPut()};
  return {.user = std::move(user)};
}

Gated Authentication::RequireAdmin(const http::Request& request) {
  // A stranger gets the 401 of the first gate; `user` is looked into only once that gate has
  // passed.
  Gated gated = RequireAuthenticated(request);
  if (gated && !gated.user->IsAdmin()) return {.refusal = Envelope::Forbidden().LogPut()};
  return gated;
}

void Authentication::StartSession(const http::Request& request, http::Headers& reply_headers,
                                  const User& user, const SessionValues& client) {
  // A fact that this login does not state keeps its value from the old session: with "ja" in the
  // cookie and no client language, "ja" stays. The user, the kind of client and the generation are
  // always replaced.
  SessionValues values = ReadSession(request).value_or(SessionValues());
  values.user_id = user.user_id;
  if (client.language) values.language = client.language;
  if (client.version) values.version = client.version;
  if (client.platform) values.platform = client.platform;
  values.client_application = client.client_application;
  values.generation = user.session_generation.value_or(0);
  sessions_.Save(reply_headers, values, request.secure);
}

void Authentication::RenewSession(const http::Request& request, http::Headers& reply_headers,
                                  const User& user) {
  Result<SessionValues> values = ReadSession(request);
  // A session of somebody else, or one that does not read, stays as it is, and the reply gets no
  // cookie.
  if (!values || values->user_id != user.user_id) return;
  // `user` must already carry the new generation, or the next lookup refuses the cookie written
  // here.
  values->generation = user.session_generation.value_or(0);
  sessions_.Save(reply_headers, *values, request.secure);
}

Status Authentication::EndUserSessions(const std::string& user_id) {
  if (!store_.Ready(true)) return Error("database is not ready");
  // The qualifier is needed: the bare name would find this method and not the function on the
  // store.
  return admin::EndUserSessions(store_.Primary(), user_id);
}

void Authentication::EndSession(const http::Request& request, http::Headers& reply_headers) {
  NoteBearerHeader(request, store_);
  if (!ReadSession(request)) return;
  sessions_.Save(reply_headers, SessionValues(), request.secure);
}

void Authentication::Install(Access& access) {
  access.authenticated_user = [this](http::Request& request, std::optional<SessionKind> kind) {
    std::optional<bool> client_application;
    // Without a kind the filter stays empty and any session will do; with one, kApiLogin asks for
    // a client application's session and another kind for a browser's.
    if (kind) client_application = *kind == SessionKind::kApiLogin;
    std::optional<SignedInUser> signed_in;
    if (const std::optional<User> user = GetAuthenticatedUser(request, client_application)) {
      signed_in = SignedInUser{.user_id = user->user_id,
                               .username = user->username,
                               .org_id = user->org_id,
                               .role = user->role};
    }
    return signed_in;
  };
  access.check_access_token = [this](std::string_view token, std::string_view) -> Status {
    if (!store_.Ready(true)) return Error(kErrInvalidToken);
    // Only success matters here: TRY passes a failure on, and the token found is dropped.
    TRY(FindUsableAccessToken(store_.Primary(), token));
    return {};
  };
}

}  // namespace velmor::admin

#include "services/admin/login/control_manager_gate.h"

#include "platform/coordinator/one_time_token.h"
#include "platform/installation/keys.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {

Gated AuthenticateControlManager(http::Request& request, Store& store,
                                 Authentication& authentication, std::string_view hub_id,
                                 std::optional<bool> client_application) {
  const std::string_view token = request.headers.Get(coordinator::kTokenHeader);
  if (token.empty() || hub_id.empty()) {
    std::optional<User> user = authentication.GetAuthenticatedUser(request, client_application);
    if (!user) return {.refusal = Envelope::NotLoggedIn().LogPut()};
    if (!user->IsAdmin() && user->role != kRoleHubAccount) {
      return {.refusal = Envelope::Forbidden().LogPut()};
    }
    return {.user = std::move(user)};
  }
  const Result<std::string> subject = installation::StatusSubject();
  if (!subject ||
      !coordinator::ProcessTokenChecks().Verify(request.GetContext(), request.ClientAddress(),
                                                *subject + std::string(hub_id), token)) {
    return {.refusal =
                Envelope::Failure(400, kMessageBadRequest).Log(std::string("invalid ott")).Put()};
  }
  if (!store.Ready(false)) {
    return {.refusal =
                Envelope::Failure(500, kMessageDatabase).Log(std::string("database closed")).Put()};
  }
  Result<std::optional<User>> found = FindUserByName(store.Primary(), hub_id, Hidden::kIncluded);
  if (!found) return {.refusal = Envelope::Failure(500, kMessageDatabase).Log(found.error()).Put()};
  // The token is made over a text that every hub shares, so it may only ever speak for a hub
  // account: a person who happens to bear a hub's name is not admitted by it.
  if (!*found || (*found)->role != kRoleHubAccount) {
    return {.refusal = Envelope::Failure(404, kMessageNotFound).LogPut()};
  }
  return {.user = std::move(**found)};
}

}  // namespace velmor::admin

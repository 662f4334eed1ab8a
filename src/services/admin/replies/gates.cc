#include "services/admin/replies/gates.h"

#include "services/admin/replies/envelope.h"

namespace velmor::admin {
namespace {

enum class Refusal { kEnvelope, kDirect };

http::Response Refuse(const Envelope& envelope, Refusal form) {
  return form == Refusal::kEnvelope ? envelope.LogPut() : envelope.LogPutDirect();
}

AccessGate Gate(const Access& access, http::Request& request, bool admin, Refusal form) {
  std::optional<SignedInUser> user = access.User(request);
  if (!user) return {.refusal = Refuse(Envelope::NotLoggedIn(), form)};
  if (admin && user->role != kRoleAdmin) return {.refusal = Refuse(Envelope::Forbidden(), form)};
  return {.user = std::move(user)};
}

}  // namespace

AccessGate RequireAuthenticated(const Access& access, http::Request& request) {
  return Gate(access, request, false, Refusal::kEnvelope);
}

AccessGate RequireAdmin(const Access& access, http::Request& request) {
  return Gate(access, request, true, Refusal::kEnvelope);
}

AccessGate RequireAuthenticatedDirect(const Access& access, http::Request& request) {
  return Gate(access, request, false, Refusal::kDirect);
}

AccessGate RequireAdminDirect(const Access& access, http::Request& request) {
  return Gate(access, request, true, Refusal::kDirect);
}

}  // namespace velmor::admin

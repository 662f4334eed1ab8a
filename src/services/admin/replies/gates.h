// The sign-in gates of the features that learn who is signed in through `Access`: the handler asks
// a gate first, and answers the gate's refusal when there is one.
//
//   const AccessGate caller = RequireAdmin(service.access, request);
//   if (!caller) return caller.refusal;

#pragma once

#include <optional>

#include "net/http/request.h"
#include "net/http/response.h"
#include "services/admin/access/access.h"

namespace velmor::admin {

struct AccessGate {
  std::optional<SignedInUser> user;
  http::Response refusal;
  explicit operator bool() const { return user.has_value(); }
};

// Refuses a request without a signed-in user with the envelope 401 "Not logged in", and logs it.
AccessGate RequireAuthenticated(const Access& access, http::Request& request);

// As RequireAuthenticated(), and refuses a user whose role is not "admin" with the envelope 403
// "operation not allowed".
AccessGate RequireAdmin(const Access& access, http::Request& request);

// The same checks, refused with the bare messages under the statuses 401 and 403.
AccessGate RequireAuthenticatedDirect(const Access& access, http::Request& request);
AccessGate RequireAdminDirect(const Access& access, http::Request& request);

}  // namespace velmor::admin

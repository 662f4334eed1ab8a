// The gate of the coordinator routes that control managers call: a hub proves itself by a one-time
// token over its hub identifier, and anybody else needs a session of an administrator or a hub
// account.

#pragma once

#include <optional>
#include <string_view>

#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

// The admitted user (the hub account named by `hub_id`, or the session's user), or the envelope
// that refuses the request. With `client_application`, a session must be of that kind.
Gated AuthenticateControlManager(http::Request& request, Store& store,
                                 Authentication& authentication, std::string_view hub_id,
                                 std::optional<bool> client_application = {});

}  // namespace velmor::admin

// How the routes of files, models and sensor data answer on a node that is registered with a main
// coordinator: the main coordinator answers them, and the node passes its reply on.

#pragma once

#include <optional>
#include <string_view>

#include "net/http/response.h"
#include "services/admin/access/access.h"
#include "services/admin/federation/main_coordinator.h"

namespace velmor::admin {

// None when `host` is empty (no main coordinator, or this is one): the caller answers itself.
// Otherwise the reply: the envelope 401 "Not logged in" without a session here, the envelope 500
// "internal server error" when forwarding fails, or the main coordinator's status, Content-Type,
// length and body as they come. `scope` decides whose session carries a request whose sender has
// none of its own there.
std::optional<http::Response> ProxyMainCoordinator(
    http::Request& request, MainCoordinatorClient& client, const Access& access,
    std::string_view host, ForwardScope scope = ForwardScope::kOrganization);

}  // namespace velmor::admin

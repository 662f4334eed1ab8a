// The administration web service and coordinator, resolan: its start-up, in order, and then its
// listeners until they end.

#pragma once

#include <functional>
#include <span>

#include "base/context.h"
#include "base/result.h"
#include "net/http/router.h"

namespace velmor::admin {

struct ServiceOptions {
  // When set, is handed the table of routes once the start has built it, and the service then ends
  // without serving: for the tests that try every route.
  std::function<void(std::span<const http::RouteEntry>)> routes_built;
};

// Starts everything and serves until `context` ends or the main listener fails. A failure of the
// start is the error, with the message that the process ends with.
Status RunServiceWith(const Context& context, const ServiceOptions& options);
inline Status RunService(const Context& context) { return RunServiceWith(context, {}); }

}  // namespace velmor::admin

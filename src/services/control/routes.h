// The control manager's whole HTTP interface: "/api" for users, and "/internal" for the hub's other
// programs.

#pragma once

#include "net/http/response.h"
#include "net/http/router.h"
#include "services/control/app.h"

namespace velmor::control {

// The handler must not outlive `app`.
http::Handler Routes(App& app);

// The table of routes behind Routes(), without the answers to cross-origin requests that wrap it.
http::Router RouteTable(App& app);

}  // namespace velmor::control

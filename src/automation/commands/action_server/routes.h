// What the action server answers. The engine must outlive the routes.

#pragma once

#include "automation/engine/manager.h"
#include "net/http/router.h"
#include "platform/bus/router.h"

namespace velmor::commands {

// "/action", "/actions/clear" and "/runactions".
void AddRunRoutes(const http::Router& router, action::Manager& engine, const log::Logger& logger);

// "/spec", and the parts of the component specification document below it.
void AddSpecificationRoutes(const http::Router& router, action::Manager& engine,
                            const log::Logger& logger);

// "/doverin/action" and "/doverin/runactions".
bus::Router BusRoutes(action::Manager& engine, const log::Logger& logger);

}  // namespace velmor::commands

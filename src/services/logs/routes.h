// The route table of the management API.

#pragma once

#include <vector>

#include "base/time.h"
#include "services/logs/api/route.h"
#include "services/logs/logging/log_router.h"
#include "services/logs/settings/server_options.h"

namespace velmor::logs {

// The options and the router must outlive the routes.
std::vector<Route> MakeRoutes(const ServerConfigOptions& options, LogRouter& log_router,
                              const Time& start_time);

}  // namespace velmor::logs

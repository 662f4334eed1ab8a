// The service's one table of routes, shared by both listeners.

#pragma once

#include <memory>
#include <vector>

#include "base/rate_limit.h"
#include "net/http/response.h"
#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/web/web_interface.h"

namespace velmor::admin {

// The handler and the routes that it chooses from.
struct ServiceRoutes {
  http::Handler handler;
  std::vector<http::RouteEntry> table;
};

// Builds the handler: the chain that every request passes, the "/api" routes of the core and the
// features, the relays, the public API, the well-known paths and the web interface. Throws
// std::invalid_argument for routes that conflict.
ServiceRoutes BuildRoutes(ServiceContext& service, std::shared_ptr<PageTemplate> page,
                          KeyedRateLimiter& limiter);

// GET "/api/getBuildInfo".
http::Handler BuildInfoHandler(ServiceContext& service);

}  // namespace velmor::admin

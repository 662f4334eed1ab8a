// The routes below "/featpkg".

#pragma once

#include "net/http/router.h"
#include "services/control/features/resource_stores.h"

namespace velmor::control {

// The stores must outlive the router.
void AddFeatureRoutes(const http::Router& api, const ResourceStores& stores);

}  // namespace velmor::control

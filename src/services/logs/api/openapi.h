// The description of the management API.

#pragma once

#include <span>

#include "services/logs/api/route.h"
#include "value/value.h"

namespace velmor::logs {

// The OpenAPI document of `routes`: paths, methods, names, parameters and kinds of reply.
Value DescribeApi(std::span<const Route> routes);

}  // namespace velmor::logs

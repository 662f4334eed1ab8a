// Routes of the public API that another manager answers.

#pragma once

#include <string_view>
#include <vector>

#include "net/http/response.h"
#include "services/control/managers/service_client.h"

namespace velmor::control {

// The beginning of a path below "/api", and what the manager calls it.
struct PathAlias {
  std::string_view public_prefix;
  std::string_view manager_prefix;
};

// Forwards requests without the "/api" of their paths, and by the first of `aliases` that fits.
http::Handler ForwardTo(ServiceClient manager, std::vector<PathAlias> aliases = {});

}  // namespace velmor::control

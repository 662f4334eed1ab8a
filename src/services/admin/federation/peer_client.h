// What the service's clients of its outside peers share: the cloud account service, the main
// coordinator and the coordinator that a hub registers with. Each has a time limit that a setting
// of the environment may change, and follows the hub's proxy settings.

#pragma once

#include <string_view>

#include "base/duration.h"

namespace velmor::admin {

// The duration that the variable `name` gives, such as "90s"; `fallback` when it is unset or does
// not read as one; zero, which is no limit, when it is zero or less.
Duration TimeLimitFromEnvironment(std::string_view name, Duration fallback);

}  // namespace velmor::admin

// Putting an identifier that may come from outside into the path of a URL.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::net {

// The identifier as exactly one segment. Fails for "." and "..", which would lead to another
// resource however they were escaped.
Result<std::string> EscapeIdentifier(std::string_view identifier);

}  // namespace velmor::net

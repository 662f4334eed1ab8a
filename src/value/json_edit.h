// Changes JSON as text, so that all but the value concerned stays byte for byte.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::json {

// Gives `text` with the member `key` of the object at `path` (see FindValue()) set to `value`,
// which is JSON. A missing member is added after the last one. Fails when no object lies there.
Result<std::string> SetMember(std::string_view text, const std::vector<std::string>& path,
                              std::string_view key, std::string_view value);

}  // namespace velmor::json

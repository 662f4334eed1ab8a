// The files that a component's property names by patterns.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/helper.h"
#include "base/glob.h"

namespace velmor::action {

// The paths that match a file list (see base/glob.h), whose pieces are seen from the data root.
Result<std::vector<std::string>> ListDataFiles(const Helper& helper, std::string_view patterns,
                                               MissingFile missing);

}  // namespace velmor::action

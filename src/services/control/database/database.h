// The control manager's two databases, made when they are missing and brought up to date. Their
// schemas are the scripts in migrations/, each named after its version.

#pragma once

#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::control {

// Areas, layers and resource groups.
Result<sqlite::Database> OpenLayoutDatabase(std::string_view path);

// Blobs.
Result<sqlite::Database> OpenAssetsDatabase(std::string_view path);

}  // namespace velmor::control

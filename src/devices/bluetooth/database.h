// The registration database: the bindings, and what is stored of each physical device with its
// properties.

#pragma once

#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::ble {

inline constexpr std::string_view kBindingTable = "virtual_ble_devices";

// Opens or makes the file, and brings its schema up to date.
Result<sqlite::Database> OpenRegistrationDatabase(std::string_view path);

}  // namespace velmor::ble

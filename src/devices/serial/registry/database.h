// The registration database: bindings, device records with their properties, and online states.

#pragma once

#include <string_view>

#include "base/result.h"
#include "base/sqlite/database.h"

namespace velmor::serial {

inline constexpr std::string_view kZigbeeBindingTable = "VirtualZigbeeDevices";
inline constexpr std::string_view kSerialBindingTable = "VirtualSerialDevices";

// Opens or makes the file, and brings its schema up to date. One of a later version is refused.
Result<sqlite::Database> OpenRegistrationDatabase(std::string_view path);

}  // namespace velmor::serial

// The 64-bit address that identifies a Zigbee device or a dongle's coordinator.

#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::zigbee {

// Both dongle generations send it most significant byte first, unlike most other numbers.
struct DeviceId {
  uint64_t raw = 0;

  // The form that the database and the REST API use: "00-12-4B-00-1C-2D-3E-4F".
  std::string String() const;

  auto operator<=>(const DeviceId&) const = default;
};

// Reads sixteen hexadecimal digits of either case, with hyphens anywhere or none.
Result<DeviceId> DeviceIdFromString(std::string_view text);

}  // namespace velmor::zigbee

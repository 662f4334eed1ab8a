// The profile of one EnOcean device, of either family, and the form in which it is stored.

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "devices/common/property.h"
#include "devices/serial/enocean/profiles/eep.h"
#include "devices/serial/enocean/profiles/gp.h"

namespace velmor::enocean {

inline constexpr std::string_view kEepType = "EEP";
inline constexpr std::string_view kGpType = "GP";

using DeviceProfile = std::variant<eep::Profile, gp::Profile>;

// The EEP number, or the signature of a generic profile.
std::string ProfileName(const DeviceProfile& profile);

// kEepType or kGpType.
std::string_view ProfileType(const DeviceProfile& profile);

// "EEP A5-04-01", or "GP".
std::string ProfileDescription(const DeviceProfile& profile);

// The hidden property that keeps a profile in its device's record.
devices::DeviceProperty PropertyForProfile(const DeviceProfile& profile);

// The profile in the property of `type` (kEepType or kGpType) when there is one, else in the first
// such property; nothing when there is none, or when that one cannot be read or names a profile
// that cannot be decoded. A device taught in again with a profile of the other family keeps both
// properties, and only its model tells which is the newer.
std::optional<DeviceProfile> ProfileFromProperties(
    std::span<const devices::DeviceProperty> properties,
    std::optional<std::string_view> type = std::nullopt);

}  // namespace velmor::enocean

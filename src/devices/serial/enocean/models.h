// EnOcean devices tell no model name. They are named after their profile, and that name decides
// which data kinds they supply.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devices/serial/enocean/profiles/profile.h"
#include "devices/serial/family/device.h"

namespace velmor::enocean {

// The product that is known to use the profile, else "EnOcean EEP A5-04-01" or "EnOcean GP Power".
std::string ModelName(const DeviceProfile& profile);

// Whether `model` is a name that ModelName() can give.
bool IsModelRecognised(std::string_view model);

// kEepType or kGpType: the family of profile that a name given by ModelName() stands for; nothing
// for another name.
std::optional<std::string_view> ProfileTypeOfModel(std::string_view model);

// The data kinds of a model; nothing when none are known.
serial::Device::KindIds KindIdsOfModel(std::string_view model);

}  // namespace velmor::enocean

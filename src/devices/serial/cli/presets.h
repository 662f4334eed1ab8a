// Ready-made requests for Velmor's multi-sensor, which frames its messages as the second-generation
// dongle does but has commands of its own.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/zigbee/v2/request.h"

namespace velmor::serial_cli {

inline constexpr std::string_view kMultiSensorModel = "v-multi";

struct Preset {
  std::string name;
  zigbee_v2::Request request;
};

// The presets of `model`, whose case does not matter; none for an unknown one.
std::vector<Preset> PresetsOf(std::string_view model);

std::optional<zigbee_v2::Request> PresetFor(std::string_view model, std::string_view name);

}  // namespace velmor::serial_cli

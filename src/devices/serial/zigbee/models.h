// What follows from the model name of a Zigbee device: its data kinds, its base properties, its
// extension, and for a light the scales of its colour and brightness.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/zigbee/extensions/extension.h"

namespace velmor::zigbee {

struct Model {
  std::string_view prefix;
  std::vector<std::string> data_kinds = {};  // The ids of shipped data descriptions.
  std::string_view base_property = {};
  std::unique_ptr<Extension> (*new_extension)(const ExtensionHost& host, DeviceId id) = nullptr;
};

// Whether `model_name` begins with `prefix`, when blanks and letter case are overlooked.
bool ModelNameHasPrefix(std::string_view model_name, std::string_view prefix);

// The row of the model table for `model_name`, or null.
const Model* FindModel(std::string_view model_name);

bool IsVelmorLight(std::string_view model_name);
bool IsVelmorLaser(std::string_view model_name);
bool IsVelmorMatrix(std::string_view model_name);

// The hue of "red", "blue", "green" or "yellow", in any case; that of red for any other name.
uint8_t LightColor(std::string_view color_name, std::string_view model_name);

// The level for a brightness in percent, taken as 100 above it and as 0 below it: the light takes
// only the low eight bits of a level, so that 101 percent, past its brightest level, was darkness.
int LightBrightness(int percent, std::string_view model_name);

}  // namespace velmor::zigbee

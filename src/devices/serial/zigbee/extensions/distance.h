// The laser distance sensor, which measures only when it is asked. It works with first-generation
// dongles alone.

#pragma once

#include <memory>

#include "devices/serial/zigbee/extensions/extension.h"

namespace velmor::zigbee {

// While enabled it measures at a fixed interval, and raises each distance as "VelmorDistance". Its
// actions are "TurnOn", "TurnOff" and, while it is not enabled, "SingleMeasure".
std::unique_ptr<Extension> NewDistanceExtension(const ExtensionHost& host, DeviceId id);

}  // namespace velmor::zigbee

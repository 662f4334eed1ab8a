// The CO2 sensor, which must be told how often to report.

#pragma once

#include <memory>

#include "devices/serial/zigbee/extensions/extension.h"

namespace velmor::zigbee {

// Sets the reporting interval at once and at every Enable(), in the background.
std::unique_ptr<Extension> NewCo2Extension(const ExtensionHost& host, DeviceId id);

}  // namespace velmor::zigbee

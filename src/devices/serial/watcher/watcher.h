// Polls the USB ports for serial devices.

#pragma once

#include <string>

#include "base/clock.h"
#include "devices/serial/watcher/registrar.h"
#include "devices/serial/watcher/supported_devices.h"

namespace velmor::serial {

// Tells the registrar what `lister` finds: at once, and then every 3 seconds, or every 5 in the
// detailed mode, until the context ends. A lister that fails has found nothing.
void WatchDevices(const Context& context, Clock& clock, const std::string& lister,
                  const SupportedDevices& supported, Registrar& registrar);

}  // namespace velmor::serial

// An extension is the behaviour that some of Velmor's own devices need beyond attribute reports. It
// is made once the device's model is known.

#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "devices/serial/family/action.h"
#include "devices/serial/family/event.h"
#include "devices/serial/zigbee/protocol/module.h"

namespace velmor::zigbee {

// Shared by all dongles. An extension keeps the values that it found when it was made.
struct ExtensionSettings {
  std::atomic<Duration> distance_interval = Duration(5s);
};

// What a dongle lends to the extensions of its devices.
struct ExtensionHost {
  std::shared_ptr<Module> module;  // Shared, since a request may hold a device after its dongle.
  Clock& clock;
  const ExtensionSettings& settings;
  Context lifetime;  // Ends when the dongle stops.

  // Raises an event about a device. To be called only while the module delivers user data.
  std::function<void(DeviceId id, const serial::GenericData& data)> receive;
};

// All methods may be called from any thread. Neither making an extension nor any method below waits
// for a reply of the dongle, so they are safe inside its events.
class Extension {
 public:
  virtual ~Extension() = default;

  // The device is enabled while it has an enabled binding. Either call may be repeated.
  virtual Status Enable(const Context& /*context*/) { return {}; }
  virtual Status Disable(const Context& /*context*/) { return {}; }

  // Ends the extension's own work for good, because its device has gone.
  virtual void Close() {}

  // The actions refer to the extension, and do wait.
  virtual serial::Actions GetActions() { return {}; }
};

// An action that has no output.
serial::Action WithoutOutput(std::function<Status(const Context&, const serial::Args&)> run);

}  // namespace velmor::zigbee

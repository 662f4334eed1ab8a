// The families of devices that the manager drives. Whatever differs from one to the next is listed
// here, so a new family touches nothing else of the application.

#pragma once

#include <vector>

#include "base/clock.h"
#include "devices/serial/api/device_routes.h"
#include "devices/serial/app/notices.h"
#include "devices/serial/enocean/component.h"
#include "devices/serial/processing/protocol.h"
#include "devices/serial/sensors/component.h"
#include "devices/serial/zigbee/component.h"

namespace velmor::serial {

// All methods may be called from any thread.
class Families {
 public:
  explicit Families(Clock& clock);

  zigbee::Component& Zigbee() { return zigbee_; }

  std::vector<Component*> Components();

  // Null for a type that nothing drives.
  Component* ComponentFor(DeviceType type);

  // Every device that is not a Zigbee node: the recognised EnOcean devices, and then those that
  // have a port of their own. Of two with one id the first counts.
  DeviceList GetSerialDevices() const;

 private:
  Notices notices_;
  zigbee::Component zigbee_;
  enocean::Component enocean_;
  sensors::Component sensors_;
};

// Whether the administrator is mailed when the device falls silent. An EnOcean device is not
// missed, since it sends only while it has harvested the energy.
bool IsMissedWhenSilent(const Device& device);

// What the data processor understands.
std::vector<Protocol> Protocols();

// What "/types/{type}" serves.
std::vector<NamedType> NamedTypes();

}  // namespace velmor::serial

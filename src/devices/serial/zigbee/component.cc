/*
 * Builds a Zigbee dongle for each serial port entry it is given, and passes on to one optional
 * handler what the dongles report. Adding goes from the choice of a module, through the entry's
 * settings, to Attach(), which takes the finished dongle. Devices are not kept here but reached
 * through the attached dongles.
 */
#include "devices/serial/zigbee/component.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "base/text.h"
#include "devices/serial/port/device_core.h"
#include "devices/serial/zigbee/v1/module.h"
#include "devices/serial/zigbee/v2/module.h"
#include "value/convert.h"

namespace velmor::zigbee {
namespace {

constexpr std::string_view kSecondGenerationProtocol = "zigbee-sp-v2";

// The core must be made first, as the module is built on a reference to it. Moving the link moves
// only the pointers, so that reference stays good.
Link NewLink(const serial::DeviceEntry& entry) {
  Link link;
  link.core = std::make_unique<serial::DeviceCore>(entry.port, entry.line);
  if (EqualsIgnoreCase(entry.protocol, kSecondGenerationProtocol)) {
    link.module = std::make_unique<zigbee_v2::ZigbeeModule>(*link.core);
  } else {
    link.module = std::make_unique<zigbee_v1::ZigbeeModule>(*link.core);
  }
  return link;
}

}  // namespace

Status Component::Add(const Context& context, const serial::DeviceEntry& entry) {
  return AddZigbeeDongle(context, entry, NewLink(entry));
}

Status Component::AddZigbeeDongle(const Context& context, const serial::DeviceEntry& entry,
                                  Link link) {
  // This is not undone when Attach() fails: the new interval stays in settings_.
  ApplySettings(entry.settings);

  const Dongle::Callbacks callbacks{std::bind_front(&Component::DeviceAdded, this),
                                    std::bind_front(&Component::DeviceRemoved, this),
                                    std::bind_front(&Component::DongleIdentified, this),
                                    std::bind_front(&Component::DeviceExtended, this)};
  return Attach(context, entry.id,
                std::make_shared<Dongle>(std::move(link), clock_, settings_, callbacks));
}

// A fraction is cut off, so 2.9 gives 2 seconds. Anything that is not a number, or is below 1,
// leaves the interval as it was. A number too large for an int is capped before the cast, which
// would otherwise be undefined.
void Component::ApplySettings(const Value& settings) {
  constexpr double kLongest = std::numeric_limits<int>::max();

  // A whole number in the device list reads as an integer, a fraction as a double: both count.
  const Value& interval = settings["VelmorDistanceInterval"];
  if (!interval.IsNumber()) return;
  const double seconds = val::Float(interval);
  if (seconds < 1) return;
  settings_.distance_interval = std::chrono::seconds(static_cast<int>(std::min(seconds, kLongest)));
}

std::vector<std::shared_ptr<Dongle>> Component::GetDongles() const {
  ReloadInfos();
  return Attached();
}

// The id is the coordinator's, not that of the port: "ttyUSB0" finds nothing.
std::shared_ptr<Dongle> Component::GetDongle(std::string_view coordinator_id) const {
  for (const std::shared_ptr<Dongle>& dongle : GetDongles()) {
    if (dongle->GetDeviceId() == coordinator_id) return dongle;
  }
  return nullptr;
}

// Uses Attached() and not GetDongles(), so listing does not reload the stored records.
std::vector<std::shared_ptr<serial::Device>> Component::ListDevices() const {
  std::vector<std::shared_ptr<serial::Device>> devices;
  for (const std::shared_ptr<Dongle>& dongle : Attached()) {
    std::ranges::copy(dongle->GetJoinedDevices(), std::back_inserter(devices));
  }
  return devices;
}

void Component::DongleIdentified(Dongle& dongle) {
  // The atomic pointer is read once into a local. Reading it again for the call could give null if
  // the handler was unset after the check.
  if (DeviceHandler* handler = handler_) handler->ZigbeeDongleAdded(dongle);
}

void Component::OnRemoved(Dongle& dongle) {
  if (DeviceHandler* handler = handler_) handler->ZigbeeDongleRemoved(dongle);
}

void Component::DeviceAdded(Device& device) {
  // Must come before the handler is told, which may read the device's model and name at once.
  ReloadInfo(device);
  if (DeviceHandler* handler = handler_) handler->ZigbeeDeviceAdded(device);
}

void Component::DeviceExtended(Device& device) {
  // There is no reload here, unlike in DeviceAdded(), because this call may come in the middle of
  // one.
  if (DeviceHandler* handler = handler_) handler->ZigbeeDeviceExtended(device);
}

void Component::DeviceRemoved(Device& device) {
  if (DeviceHandler* handler = handler_) handler->ZigbeeDeviceRemoved(device);
}

}  // namespace velmor::zigbee

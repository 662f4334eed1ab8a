// Every Zigbee dongle that is plugged in, and through them every Zigbee device.

#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "devices/serial/family/component.h"
#include "devices/serial/zigbee/dongle.h"

namespace velmor::zigbee {

// Told of what comes and goes. The calls about devices come from the dongle's read loop: they may
// use the component and enable or disable the device, but must not wait for the dongle.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;

  // The device already has its stored record.
  virtual void ZigbeeDeviceAdded(Device& device) = 0;
  virtual void ZigbeeDeviceRemoved(Device& device) = 0;
  virtual void ZigbeeDongleAdded(Dongle& dongle) = 0;  // Once its start has read its id.
  virtual void ZigbeeDongleRemoved(Dongle& dongle) = 0;

  // The device's model has just given it an extension, which starts disabled. It may come while the
  // stored records are being handed out, so it must not ask the component for anything.
  virtual void ZigbeeDeviceExtended(Device& /*device*/) {}
};

// It must outlive the dongles and devices that it hands out.
class Component final : public serial::PortComponent<Dongle> {
 public:
  explicit Component(Clock& clock) : clock_(clock) {}
  ~Component() override { Clear(); }

  // Null for none. A handler must last until Clear() has returned.
  void SetDeviceHandler(DeviceHandler* handler) { handler_ = handler; }

  // The protocol "zigbee-sp-v2" selects the second generation, any other the first. The entry's
  // setting "VelmorDistanceInterval" holds from now on for the distance sensors of all dongles.
  Status Add(const Context& context, const serial::DeviceEntry& entry) override;

  // As Add(), for a port and a module that the caller has made.
  Status AddZigbeeDongle(const Context& context, const serial::DeviceEntry& entry, Link link);

  // Both first give every device its stored record.
  std::vector<std::shared_ptr<Dongle>> GetDongles() const;
  std::shared_ptr<Dongle> GetDongle(std::string_view coordinator_id) const;

 private:
  std::vector<std::shared_ptr<serial::Device>> ListDevices() const override;
  void OnRemoved(Dongle& dongle) override;
  void DongleIdentified(Dongle& dongle);
  void DeviceAdded(Device& device);
  void DeviceRemoved(Device& device);
  void DeviceExtended(Device& device);
  void ApplySettings(const Value& settings);

  Clock& clock_;
  ExtensionSettings settings_;
  std::atomic<DeviceHandler*> handler_ = nullptr;
};

}  // namespace velmor::zigbee

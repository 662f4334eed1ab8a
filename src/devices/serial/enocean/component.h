// Every EnOcean dongle that is plugged in, and through them every EnOcean device.

#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "devices/serial/enocean/dongle.h"
#include "devices/serial/family/component.h"

namespace velmor::enocean {

// Told of what comes and goes. Devices go only with their dongle, and are not reported then.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;

  // The device already has its stored record. This may run on the dongle's read loop.
  virtual void EnOceanDeviceAdded(Device& device) = 0;
  virtual void EnOceanDongleAdded(Dongle& dongle) = 0;
  virtual void EnOceanDongleRemoved(Dongle& dongle) = 0;
};

class Component final : public serial::PortComponent<Dongle> {
 public:
  explicit Component(Clock& clock) : clock_(clock) {}
  ~Component() override { Clear(); }

  // Null for none. A handler must last until Clear() has returned.
  void SetDeviceHandler(DeviceHandler* handler) { handler_ = handler; }

  // The new dongle gets a device for every stored record of an EnOcean model, so that sensors need
  // not be taught in again.
  Status Add(const Context& context, const serial::DeviceEntry& entry) override;

  // As Add(), for a port that the caller has made.
  Status AddEnOceanDongle(const Context& context, const serial::DeviceEntry& entry,
                          std::unique_ptr<serial::Core> core);

  // The devices of a recognised model; the others are merely within earshot.
  std::vector<std::shared_ptr<serial::Device>> GetAvailableDevices() const;

 private:
  std::vector<std::shared_ptr<serial::Device>> ListDevices() const override;
  void OnRemoved(Dongle& dongle) override;
  void DeviceAdded(Device& device);

  Clock& clock_;
  std::atomic<DeviceHandler*> handler_ = nullptr;
};

}  // namespace velmor::enocean

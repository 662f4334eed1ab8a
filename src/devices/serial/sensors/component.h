// Every device that has a serial port of its own.

#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "devices/serial/family/component.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

// Told of what comes and goes.
class DeviceHandler {
 public:
  virtual ~DeviceHandler() = default;

  virtual void SerialDeviceAdded(serial::Device& device) = 0;
  virtual void SerialDeviceRemoved(serial::Device& device) = 0;
};

class Component final : public serial::PortComponent<Sensor> {
 public:
  explicit Component(Clock& clock) : clock_(clock) {}
  ~Component() override { Clear(); }

  // Whether there is a kind of sensor for entries of `type`.
  static bool Drives(serial::DeviceType type);

  // Null for none. A handler must last until Clear() has returned.
  void SetDeviceHandler(DeviceHandler* handler) { handler_ = handler; }

  Status Add(const Context& context, const serial::DeviceEntry& entry) override;

  // As Add(), for a port that the caller has made.
  Status AddSerialDevice(const Context& context, const serial::DeviceEntry& entry,
                         std::unique_ptr<serial::Core> core);

  // First gives every device its stored record.
  std::vector<std::shared_ptr<serial::Device>> GetSerialDevices() const;

 private:
  std::vector<std::shared_ptr<serial::Device>> ListDevices() const override;
  void OnAdded(Sensor& sensor) override;
  void OnRemoved(Sensor& sensor) override;

  Clock& clock_;
  std::atomic<DeviceHandler*> handler_ = nullptr;
};

}  // namespace velmor::sensors

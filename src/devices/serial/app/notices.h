// The log's record of the EnOcean dongles and the serial devices that come and go.

#pragma once

#include "devices/serial/enocean/component.h"
#include "devices/serial/sensors/component.h"

namespace velmor::serial {

class Notices final : public enocean::DeviceHandler, public sensors::DeviceHandler {
 public:
  void EnOceanDeviceAdded(enocean::Device& device) override;
  void EnOceanDongleAdded(enocean::Dongle& dongle) override;
  void EnOceanDongleRemoved(enocean::Dongle& dongle) override;
  void SerialDeviceAdded(Device& device) override;
  void SerialDeviceRemoved(Device& device) override;
};

}  // namespace velmor::serial

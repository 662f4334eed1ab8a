// One radio device that a dongle has heard. All radio work is the dongle's.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "devices/serial/enocean/profiles/profile.h"
#include "devices/serial/family/device.h"

namespace velmor::enocean {

// A teach-in does not change the device: its model and profile go to the database, and come back
// with the stored record. That is why a device knows them again after a restart.
class Device final : public serial::Device {
 public:
  explicit Device(std::string device_id);

  // The data kinds and the profile stay as they are when the record does not give them.
  void SetDeviceBasic(serial::DeviceBasic basic) override;

  // What its telegrams are decoded with, once that is known.
  std::optional<DeviceProfile> GetProfile() const;

 private:
  mutable std::mutex profile_mutex_;
  std::optional<DeviceProfile> profile_;
};

}  // namespace velmor::enocean

#include "devices/serial/enocean/device.h"

#include <utility>

#include "devices/serial/enocean/models.h"

namespace velmor::enocean {

Device::Device(std::string device_id)
    : serial::Device({.device_id = std::move(device_id),
                      .model_name = std::string(serial::kModelNotRecognized),
                      .name = "EnOcean Device"}) {}

void Device::SetDeviceBasic(serial::DeviceBasic basic) {
  basic.model_name = basic.Model();
  if (KindIds kind_ids = KindIdsOfModel(basic.model_name)) SetSupportedKindIds(std::move(kind_ids));

  if (std::optional<DeviceProfile> profile =
          ProfileFromProperties(basic.properties, ProfileTypeOfModel(basic.model_name))) {
    const std::lock_guard lock(profile_mutex_);
    profile_ = std::move(profile);
  }
  serial::Device::SetDeviceBasic(std::move(basic));
}

std::optional<DeviceProfile> Device::GetProfile() const {
  const std::lock_guard lock(profile_mutex_);
  return profile_;
}

}  // namespace velmor::enocean

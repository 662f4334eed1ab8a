#include "devices/serial/family/device.h"

#include <utility>

namespace velmor::serial {

std::string DeviceBasic::Model() const {
  return model_name.empty() ? std::string(kModelNotRecognized) : model_name;
}

Device::Device(DeviceBasic basic, KindIds kind_ids)
    : basic_(std::move(basic)), kind_ids_(std::move(kind_ids)) {}

DeviceBasic Device::GetBasic() const {
  const std::lock_guard lock(mutex_);
  return basic_;
}

std::string Device::GetDeviceId() const {
  const std::lock_guard lock(mutex_);
  return basic_.device_id;
}

std::string Device::GetModel() const {
  const std::lock_guard lock(mutex_);
  return basic_.model_name;
}

std::string Device::GetName() const {
  const std::lock_guard lock(mutex_);
  return basic_.name;
}

Device::KindIds Device::GetSupportedKindIds() const {
  const std::lock_guard lock(mutex_);
  return kind_ids_;
}

void Device::SetDeviceBasic(DeviceBasic basic) {
  const std::lock_guard lock(mutex_);
  basic_ = std::move(basic);
}

void Device::SetSupportedKindIds(KindIds kind_ids) {
  const std::lock_guard lock(mutex_);
  kind_ids_ = std::move(kind_ids);
}

}  // namespace velmor::serial

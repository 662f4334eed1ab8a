#include "devices/common/link_counts.h"

#include <mutex>

namespace velmor::devices {

void LinkCounts::VirtualDeviceEnabled(const Binding& binding) {
  if (binding.device_id.empty() || binding.kind_id.empty()) return;

  const std::lock_guard lock(mutex_);
  kinds_by_device_[binding.device_id].insert(binding.kind_id);
}

void LinkCounts::VirtualDeviceDisabled(const Binding& binding) {
  const std::lock_guard lock(mutex_);
  const auto device = kinds_by_device_.find(binding.device_id);
  if (device == kinds_by_device_.end()) return;

  Kinds& kinds = device->second;
  kinds.extract(binding.kind_id);  // Only one: another table may bind the same pair.
  if (kinds.empty()) kinds_by_device_.erase(device);
}

size_t LinkCounts::DeviceLinkedCount(std::string_view device_id) const {
  const std::shared_lock lock(mutex_);
  const auto device = kinds_by_device_.find(device_id);
  return device == kinds_by_device_.end() ? 0 : device->second.size();
}

bool LinkCounts::IsDeviceDataKindLinked(std::string_view device_id,
                                        std::string_view kind_id) const {
  const std::shared_lock lock(mutex_);
  const auto device = kinds_by_device_.find(device_id);
  return device != kinds_by_device_.end() && device->second.contains(kind_id);
}

}  // namespace velmor::devices

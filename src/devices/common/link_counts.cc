/*
 * Keeps two counts of enabled bindings, the kinds of each device and the total of each kind, under
 * one shared mutex. Enabling and disabling change both maps together under the exclusive lock, and
 * the queries share the lock for reading. Entries that fall to nothing are erased, so a missing
 * key means zero.
 */
#include "devices/common/link_counts.h"

#include <mutex>

namespace velmor::devices {

void LinkCounts::VirtualDeviceEnabled(const Binding& binding) {
  if (binding.device_id.empty() || binding.kind_id.empty()) return;

  const std::lock_guard lock(mutex_);
  // A multiset, so a pair that is bound twice is held twice and stays linked until both are
  // disabled.
  kinds_by_device_[binding.device_id].insert(binding.kind_id);
  ++bindings_by_kind_[binding.kind_id];
}

void LinkCounts::VirtualDeviceDisabled(const Binding& binding) {
  const std::lock_guard lock(mutex_);
  const auto device = kinds_by_device_.find(binding.device_id);
  if (device == kinds_by_device_.end()) return;

  // Extracting by key removes one copy, where erasing by key would remove all equal ones. If the
  // pair was not counted, the method ends here and the kind's total stays as it is.
  Kinds& kinds = device->second;
  // Only one: another table may bind the same pair.
  if (kinds.extract(binding.kind_id).empty()) return;
  if (kinds.empty()) kinds_by_device_.erase(device);
  const auto kind = bindings_by_kind_.find(binding.kind_id);
  // Reached only after a pair was really removed, so the total cannot drop below zero.
  if (kind != bindings_by_kind_.end() && --kind->second == 0) bindings_by_kind_.erase(kind);
}

size_t LinkCounts::DeviceLinkedCount(std::string_view device_id) const {
  const std::shared_lock lock(mutex_);
  const auto device = kinds_by_device_.find(device_id);
  // Counts bindings, not distinct kinds: a pair held twice adds 2.
  return device == kinds_by_device_.end() ? 0 : device->second.size();
}

size_t LinkCounts::DataKindLinkedCount(std::string_view kind_id) const {
  const std::shared_lock lock(mutex_);
  const auto kind = bindings_by_kind_.find(kind_id);
  return kind == bindings_by_kind_.end() ? 0 : kind->second;
}

void LinkCounts::Invalidate() {
  // One lock for both maps, so that no query sees one cleared and the other still full.
  const std::lock_guard lock(mutex_);
  kinds_by_device_.clear();
  bindings_by_kind_.clear();
}

bool LinkCounts::IsDeviceDataKindLinked(std::string_view device_id,
                                        std::string_view kind_id) const {
  const std::shared_lock lock(mutex_);
  const auto device = kinds_by_device_.find(device_id);
  return device != kinds_by_device_.end() && device->second.contains(kind_id);
}

}  // namespace velmor::devices

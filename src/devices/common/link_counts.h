// Which devices and data kinds have enabled bindings. Events are checked against this, so that
// those which nobody listens to cost no conversion and no query.

#pragma once

#include <functional>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "devices/common/binding.h"

namespace velmor::devices {

// All methods may be called from any thread.
class LinkCounts {
 public:
  // Count one binding in or out. One that lacks its device or its kind is never counted.
  void VirtualDeviceEnabled(const Binding& binding);
  void VirtualDeviceDisabled(const Binding& binding);

  size_t DeviceLinkedCount(std::string_view device_id) const;
  size_t DataKindLinkedCount(std::string_view kind_id) const;
  bool IsDeviceDataKindLinked(std::string_view device_id, std::string_view kind_id) const;

  // Forgets every binding, before the enabled ones are counted in again.
  void Invalidate();

 private:
  using Kinds = std::multiset<std::string, std::less<>>;

  mutable std::shared_mutex mutex_;
  std::map<std::string, Kinds, std::less<>> kinds_by_device_;
  std::map<std::string, size_t, std::less<>> bindings_by_kind_;
};

}  // namespace velmor::devices

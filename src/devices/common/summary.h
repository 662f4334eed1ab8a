// A physical device with the places of its bindings, as every device manager serves it at
// "/summary/devices".

#pragma once

#include <span>
#include <string>
#include <vector>

#include "devices/common/binding.h"
#include "value/record.h"

namespace velmor::devices {

struct Layout {
  std::string area_id;
  std::string layer_id;
  std::string virtual_device_id;

  static constexpr auto kFields =
      Fields(Field("AreaId", &Layout::area_id), Field("LayerId", &Layout::layer_id),
             Field("VirtualDeviceId", &Layout::virtual_device_id));
};

struct DeviceSummary {
  std::string id;
  std::string name;
  std::string device_type;
  std::vector<Layout> layouts;

  static constexpr auto kFields = Fields(
      Field("Id", &DeviceSummary::id), Field("Name", &DeviceSummary::name),
      Field("DeviceType", &DeviceSummary::device_type), Field("Layouts", &DeviceSummary::layouts));
};

// The places of those `bindings` that belong to the device, in their order.
std::vector<Layout> LayoutsOf(std::string_view device_id, std::span<const BindingPlace> places);

}  // namespace velmor::devices

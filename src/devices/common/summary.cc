/*
 * Picks one device's bindings out of a list as area, layer and binding id; a device without any
 * gets an empty list.
 */
#include "devices/common/summary.h"

namespace velmor::devices {

std::vector<Layout> LayoutsOf(std::string_view device_id, std::span<const BindingPlace> places) {
  std::vector<Layout> layouts;
  for (const BindingPlace& place : places) {
    if (place.device_id != device_id) continue;
    layouts.push_back({place.area_id, place.layer_id, place.id});
  }
  return layouts;
}

}  // namespace velmor::devices

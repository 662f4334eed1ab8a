#include "devices/common/summary.h"

namespace velmor::devices {

std::vector<Layout> LayoutsOf(std::string_view device_id, std::span<const Binding> bindings) {
  std::vector<Layout> layouts;
  for (const Binding& binding : bindings) {
    if (binding.device_id != device_id) continue;
    layouts.push_back({binding.area_id, binding.layer_id, binding.id});
  }
  return layouts;
}

}  // namespace velmor::devices

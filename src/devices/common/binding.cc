#include "devices/common/binding.h"

namespace velmor::devices {

void Binding::Apply(const BindingChange& change) {
  name = change.name.value_or(name);
  num_order = change.num_order.value_or(num_order);
  area_id = change.area_id.value_or(area_id);
  layer_id = change.layer_id.value_or(layer_id);
  enabled = change.enabled.value_or(enabled);
}

}  // namespace velmor::devices

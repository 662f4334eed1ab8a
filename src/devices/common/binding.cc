/*
 * Applies partial changes to a binding and checks the length of its texts. Both CheckTextLengths
 * functions hand pairs of name and pointer to one loop, which stops at the first text over the
 * bound. Apply makes no such check itself.
 */
#include "devices/common/binding.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace velmor::devices {
namespace {

using NamedText = std::pair<std::string_view, const std::string*>;

Status CheckLengths(std::initializer_list<NamedText> texts) {
  for (const auto& [name, text] : texts) {
    // Null marks an absent text. Sizes are in bytes, and the bound itself passes: 512 is accepted,
    // 513 refused.
    if (text != nullptr && text->size() > kMaxBindingTextLength) {
      return Errorf(kErrBindingTextTooLong, "{} is longer than {} bytes", name,
                    kMaxBindingTextLength);
    }
  }
  return {};
}

const std::string* Present(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

}  // namespace

Status CheckTextLengths(const BindingChange& change) {
  return CheckLengths({{"Name", Present(change.name)},
                       {"AreaId", Present(change.area_id)},
                       {"LayerId", Present(change.layer_id)}});
}

void Binding::Apply(const BindingChange& change) {
  // An absent member falls back to the current value; an empty string is present and clears the
  // text.
  name = change.name.value_or(name);
  num_order = change.num_order.value_or(num_order);
  area_id = change.area_id.value_or(area_id);
  layer_id = change.layer_id.value_or(layer_id);
  enabled = change.enabled.value_or(enabled);
}

Status Binding::CheckTextLengths() const {
  return CheckLengths({{"DeviceId", &device_id},
                       {"KindId", &kind_id},
                       {"AreaId", &area_id},
                       {"LayerId", &layer_id},
                       {"Name", &name}});
}

}  // namespace velmor::devices

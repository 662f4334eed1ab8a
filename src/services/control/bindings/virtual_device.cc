#include "services/control/bindings/virtual_device.h"

#include "net/url.h"
#include "value/json.h"

namespace velmor::control {

Result<VirtualDevice> VirtualDeviceClient::UpdateVirtualDevice(const Context& context,
                                                               std::string_view id,
                                                               const VirtualDevice& binding) {
  return ChangeVirtualDevice(context, id, TRY(json::Encode(binding)));
}

Result<VirtualDevice> VirtualDeviceClient::MoveVirtualDevice(const Context& context,
                                                             const VirtualDevicePlace& place) {
  return ChangeVirtualDevice(context, place.id, TRY(json::Encode(place)));
}

std::string VirtualDeviceClient::BindingPath(std::string_view collection, std::string_view id) {
  return fmt::format("{}/{}", collection, net::EscapeSegment(id));
}

std::string VirtualDeviceClient::SwitchPath(std::string_view collection, std::string_view id,
                                            bool enabled) {
  return fmt::format("{}/{}", BindingPath(collection, id), SwitchVerb(enabled));
}

}  // namespace velmor::control

#include "services/control/bindings/virtual_device.h"

#include "net/url.h"

namespace velmor::control {

std::string VirtualDeviceClient::BindingPath(std::string_view collection, std::string_view id) {
  return fmt::format("{}/{}", collection, net::EscapeSegment(id));
}

std::string VirtualDeviceClient::SwitchPath(std::string_view collection, std::string_view id,
                                            bool enabled) {
  return fmt::format("{}/{}", BindingPath(collection, id), SwitchVerb(enabled));
}

}  // namespace velmor::control

#include "services/control/bindings/device_client.h"

namespace velmor::control {

Result<VirtualDevices> DeviceClient::GetVirtualDevices(const Context& context) {
  return Reported("get device bindings", manager_.CallFor<VirtualDevices>(
                                             context, {.path = collection_}, "VirtualDevices"));
}

Result<VirtualDevice> DeviceClient::ChangeVirtualDevice(const Context& context, std::string_view id,
                                                        std::string body) {
  const ManagerRequest request{"PUT", BindingPath(collection_, id), std::move(body)};
  return Reported("update device binding",
                  manager_.CallFor<VirtualDevice>(context, request, "VirtualDevice"));
}

Status DeviceClient::UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                               bool enabled) {
  const ManagerRequest request{"POST", SwitchPath(collection_, id, enabled), "null"};
  TRY(Reported(fmt::format("{} to device", SwitchVerb(enabled)),
               manager_.CallFor<VirtualDevice>(context, request, "VirtualDevice")));
  return {};
}

Status DeviceClient::DeleteVirtualDevice(const Context& context, std::string_view id) {
  const ManagerRequest request{"DELETE", BindingPath(collection_, id)};
  TRY(Reported("delete device binding", manager_.Call(context, request)));
  return {};
}

}  // namespace velmor::control

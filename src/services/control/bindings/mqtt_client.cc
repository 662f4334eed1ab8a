#include "services/control/bindings/mqtt_client.h"

namespace velmor::control {
namespace {

// The manager serves its bindings twice: in its own form, and in the form that all managers share.
constexpr std::string_view kOwnCollection = "/mqtt/virtuals";
constexpr std::string_view kSharedCollection = "/virtuals";

}  // namespace

Result<VirtualDevices> MqttClient::FetchVirtualDevices(const Context& context) {
  constexpr Wording kWording{"Fail to send request to get virtual devices to mqtt manager",
                             "Fail to get virtual device in mqtt manager"};
  const ManagerRequest request{"GET", std::string(kOwnCollection)};
  const auto listed =
      TRY(Logged(AskFor<std::vector<VirtualMqttDevice>>(context, request, kWording)));
  return VirtualDevices(listed.begin(), listed.end());
}

Result<VirtualDevice> MqttClient::CreateVirtualDevice(const Context& context,
                                                      const NewVirtualDevice& binding) {
  const std::string body = TRY(json::Encode(binding));
  return Store(context, {"POST", std::string(kSharedCollection), body});
}

Result<VirtualDevice> MqttClient::ChangeVirtualDevice(const Context& context, std::string_view id,
                                                      std::string body) {
  return Store(context, {"PUT", BindingPath(kSharedCollection, id), std::move(body)});
}

Result<VirtualDevice> MqttClient::Store(const Context& context, ManagerRequest request) {
  return ParseReply<VirtualDevice>(TRY(AcceptedBody(TRY(SendChange(context, std::move(request))))),
                                   "VirtualDevice");
}

Status MqttClient::UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                             bool enabled) {
  constexpr Wording kWording{"Fail to send request to update virtual device enable to mqtt manager",
                             "Fail to update virtual device enable in mqtt manager"};
  const ManagerRequest request{"POST", SwitchPath(kOwnCollection, id, enabled)};
  TRY(Logged(AskFor<VirtualDevice>(context, request, kWording)));
  return {};
}

Status MqttClient::DeleteVirtualDevice(const Context& context, std::string_view id) {
  constexpr Wording kWording{"Fail to send request to delete virtual device to mqtt manager",
                             "Fail to delete virtual device in mqtt manager"};
  TRY(Ask(context, {"DELETE", BindingPath(kOwnCollection, id)}, kWording));
  return {};
}

}  // namespace velmor::control

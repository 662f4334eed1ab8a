#include "services/control/bindings/ivar_client.h"

#include "platform/log/log.h"

namespace velmor::control {
namespace {

constexpr Duration kBindingTimeout = 3s;
constexpr std::string_view kCollection = "/ivar/internal/virtual/servers";

}  // namespace

IvarClient::IvarClient(const ManagerConfig& manager)
    : CachingClient(ServiceClient(manager, kBindingTimeout)), events_(manager) {}

Result<VirtualDevices> IvarClient::FetchVirtualDevices(const Context& context) {
  constexpr Wording kWording{"Fail to send request to get virtual devices to IVAR manager",
                             "Fail to get virtual devices in IVAR manager"};
  return Logged(AskFor<VirtualDevices>(context, {"GET", std::string(kCollection)}, kWording));
}

Result<VirtualDevice> IvarClient::ChangeVirtualDevice(const Context& context, std::string_view id,
                                                      std::string body) {
  constexpr Wording kWording{"Fail to send request to update virtual device to IVAR manager",
                             "Fail to update virtual devices in IVAR manager"};
  Result<VirtualDevice> stored = AskFor<VirtualDevice>(
      context, {"PUT", BindingPath(kCollection, id), std::move(body)}, kWording);
  return stored.Is(kErrRefused) ? stored : Logged(stored);
}

Status IvarClient::UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                             bool enabled) {
  constexpr Wording kWording{"Fail to send request to update virtual device enable to IVAR manager",
                             "Fail to update virtual device enable in IVAR manager"};
  const ManagerRequest request{"PUT", SwitchPath(kCollection, id, enabled)};
  TRY(Logged(AskFor<VirtualDevice>(context, request, kWording)));
  return {};
}

Status IvarClient::DeleteVirtualDevice(const Context& context, std::string_view id) {
  constexpr Wording kWording{"Fail to send request to delete virtual devices to IVAR manager",
                             "Fail to delete virtual device in IVAR manager"};
  TRY(Ask(context, {"DELETE", BindingPath(kCollection, id)}, kWording));
  return {};
}

std::vector<std::string> IvarClient::GetUrls() const {
  return {fmt::format("https://{}/ivar/event", events_.Address())};
}

std::vector<std::string> IvarClient::GetIproUrls(std::span<const std::string> endpoints) const {
  std::vector<std::string> urls;
  for (const std::string& endpoint : endpoints) {
    urls.push_back(fmt::format("https://{}/ipro/{}", events_.Address(), endpoint));
  }
  return urls;
}

void IvarClient::SendEvent(const Context& context, const IvarEvent& event) const {
  const Result<std::string> body = json::Encode(event);
  const Result<http::Reply> reply =
      body ? events_.Send(context, {"POST", "/ivar/internal/event", *body}) : body.error();
  if (!reply) {
    log::Error("Fail to send event to IVAR manager: Error : {}", reply.error());
  } else if (!reply->IsSuccess()) {
    log::Error("Fail to post event to ivar manager. host:{}. status:{}", events_.Host(),
               reply->StatusText());
  }
}

}  // namespace velmor::control

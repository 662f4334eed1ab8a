#include "services/control/bindings/fetcher.h"

#include <functional>

#include "base/text.h"

namespace velmor::control {

void VirtualDeviceCollection::Add(VirtualDeviceClient& client, VirtualDevices bindings) {
  for (VirtualDevice& binding : bindings) {
    position_by_id_[binding.id] = entries_.size();
    entries_.push_back({std::move(binding), &client});
  }
}

const VirtualDeviceCollection::Entry* VirtualDeviceCollection::WithId(std::string_view id) const {
  const auto found = position_by_id_.find(id);
  return found == position_by_id_.end() ? nullptr : &entries_[found->second];
}

VirtualDevices VirtualDeviceCollection::All() const {
  VirtualDevices bindings;
  for (const Entry& entry : entries_) {
    if (WithId(entry.binding.id) == &entry) bindings.push_back(entry.binding);
  }
  return bindings;
}

VirtualDevices VirtualDeviceCollection::BelongsToArea(std::string_view area_id) const {
  return Where(&VirtualDevice::area_id, area_id);
}

VirtualDevices VirtualDeviceCollection::BelongsToLayer(std::string_view layer_id) const {
  return Where(&VirtualDevice::layer_id, layer_id);
}

VirtualDevices VirtualDeviceCollection::Where(std::string VirtualDevice::*member,
                                              std::string_view value) const {
  VirtualDevices bindings;
  for (const Entry& entry : entries_) {
    if (entry.binding.*member == value) bindings.push_back(entry.binding);
  }
  return bindings;
}

VirtualDeviceCollection VirtualDeviceFetcher::Fetch(const Context& context) const {
  VirtualDeviceCollection collection;
  for (const Source& source : sources_) {
    if (context.Done()) break;
    Result<VirtualDevices> bindings = source.client->GetVirtualDevices(context);
    if (bindings) collection.Add(*source.client, std::move(*bindings));
  }
  return collection;
}

template <typename Equal>
VirtualDeviceClient* VirtualDeviceFetcher::FindClient(std::string_view device_type,
                                                      Equal equal) const {
  for (const Source& source : sources_) {
    for (const std::string_view served : source.device_types) {
      if (equal(served, device_type)) return source.client;
    }
  }
  return nullptr;
}

VirtualDeviceClient* VirtualDeviceFetcher::ClientFor(std::string_view device_type) const {
  return FindClient(device_type, std::equal_to<>());
}

VirtualDeviceClient* VirtualDeviceFetcher::ClientForAnyCase(std::string_view device_type) const {
  return FindClient(device_type, EqualsIgnoreCase);
}

BindingClients::BindingClients(const Managers& managers, const ManagerConfig& ivar_manager)
    : zigbee(managers.serial_port, "tollick", "/zigbee/virtuals"),
      serial(managers.serial_port, "tollick", "/serial/virtuals"),
      camera(managers.video, "pellory", "/virtuals"),
      bluetooth(managers.bluetooth, "wembrel", "/virtuals"),
      ivar(ivar_manager),
      mqtt(managers.mqtt),
      fetcher({{&zigbee, {"Zigbee"}},
               {&serial, {"Serial"}},
               {&camera, {"Camera"}},
               {&bluetooth, {"BLE"}},
               {&ivar, {"IVAR", "ipro"}},
               {&mqtt, {"MQTT", "Webhook"}}}) {}

}  // namespace velmor::control

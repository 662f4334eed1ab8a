#include "services/control/bindings/fetcher.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include "base/task.h"
#include "base/text.h"

namespace velmor::control {

void VirtualDeviceCollection::Add(VirtualDeviceClient& client, VirtualDevices bindings) {
  const size_t listing = listings_.size();
  listings_.push_back({&client, std::move(bindings)});
  const VirtualDevices& added = listings_.back().bindings;
  for (size_t index = 0; index < added.size(); ++index) {
    last_by_id_.insert_or_assign(std::string_view(added[index].id), Position{listing, index});
  }
}

std::optional<VirtualDeviceCollection::Entry> VirtualDeviceCollection::WithId(
    std::string_view id) const {
  const auto found = last_by_id_.find(id);
  if (found == last_by_id_.end()) return std::nullopt;
  const Listing& listing = listings_[found->second.listing];
  return Entry{listing.bindings[found->second.index], listing.client};
}

bool VirtualDeviceCollection::IsLastOfItsId(size_t listing, size_t index) const {
  const auto found = last_by_id_.find(listings_[listing].bindings[index].id);
  return found->second.listing == listing && found->second.index == index;
}

VirtualDevices VirtualDeviceCollection::All() const& {
  VirtualDevices bindings;
  for (size_t listing = 0; listing < listings_.size(); ++listing) {
    for (size_t index = 0; index < listings_[listing].bindings.size(); ++index) {
      if (IsLastOfItsId(listing, index)) bindings.push_back(listings_[listing].bindings[index]);
    }
  }
  return bindings;
}

VirtualDevices VirtualDeviceCollection::All() && {
  if (listings_.size() == 1 && last_by_id_.size() == listings_[0].bindings.size()) {
    return std::move(listings_[0].bindings);  // Each identifier once: the listing as it came.
  }
  // The map's keys view the identifiers that are moved away, so it goes first.
  std::vector<Position> kept;
  kept.reserve(last_by_id_.size());
  for (const auto& [id, position] : std::exchange(last_by_id_, {})) kept.push_back(position);
  std::sort(kept.begin(), kept.end(), [](const Position& left, const Position& right) {
    return std::tie(left.listing, left.index) < std::tie(right.listing, right.index);
  });
  VirtualDevices bindings;
  bindings.reserve(kept.size());
  for (const Position& position : kept) {
    bindings.push_back(std::move(listings_[position.listing].bindings[position.index]));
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
  for (const Listing& listing : listings_) {
    for (const VirtualDevice& binding : listing.bindings) {
      if (binding.*member == value) bindings.push_back(binding);
    }
  }
  return bindings;
}

VirtualDeviceCollection VirtualDeviceFetcher::Fetch(const Context& context) const {
  std::vector<Result<VirtualDevices>> answers(sources_.size(), kErrCanceled);
  ForEachAtOnce(context, sources_.size(), [&](const Context& asking, size_t index) {
    answers[index] = sources_[index].client->GetVirtualDevices(asking);
  });

  VirtualDeviceCollection collection;
  for (size_t index = 0; index < sources_.size(); ++index) {
    if (answers[index]) collection.Add(*sources_[index].client, std::move(*answers[index]));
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

namespace {

// A collection of bindings that a device manager keeps, and the device types of its data kinds.
struct DeviceCollection {
  const ServiceClient& (*manager)(const Managers& managers);
  std::string_view service_name;
  std::string_view path;
  std::vector<std::string_view> device_types;
};

template <auto kMember>
const ServiceClient& Of(const Managers& managers) {
  return managers.*kMember;
}

// Adding a manager whose bindings the generic client reaches is a line here.
const DeviceCollection kDeviceCollections[] = {
    {Of<&Managers::serial_port>, "tollick", "/zigbee/virtuals", {"Zigbee"}},
    {Of<&Managers::serial_port>, "tollick", "/serial/virtuals", {"Serial"}},
    {Of<&Managers::video>, "pellory", "/virtuals", {"Camera"}},
    {Of<&Managers::bluetooth>, "wembrel", "/virtuals", {"BLE"}},
};

std::vector<std::unique_ptr<DeviceClient>> DeviceClients(const Managers& managers) {
  std::vector<std::unique_ptr<DeviceClient>> clients;
  for (const DeviceCollection& collection : kDeviceCollections) {
    clients.push_back(std::make_unique<DeviceClient>(collection.manager(managers),
                                                     std::string(collection.service_name),
                                                     std::string(collection.path)));
  }
  return clients;
}

std::vector<VirtualDeviceFetcher::Source> SourcesOf(BindingClients& clients) {
  std::vector<VirtualDeviceFetcher::Source> sources;
  for (size_t index = 0; index < clients.devices.size(); ++index) {
    sources.push_back({clients.devices[index].get(), kDeviceCollections[index].device_types});
  }
  sources.push_back({&clients.ivar, {"IVAR", "ipro"}});
  sources.push_back({&clients.mqtt, {"MQTT", "Webhook"}});
  return sources;
}

}  // namespace

BindingClients::BindingClients(const Managers& managers, const ManagerConfig& ivar_manager)
    : devices(DeviceClients(managers)),
      ivar(ivar_manager),
      mqtt(managers.mqtt),
      fetcher(SourcesOf(*this)) {}

}  // namespace velmor::control

// The bindings of all the device managers, seen as one set.

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/control/bindings/device_client.h"
#include "services/control/bindings/ivar_client.h"
#include "services/control/bindings/mqtt_client.h"
#include "services/control/managers/managers.h"

namespace velmor::control {

// The result of one fetch. Lists are in the order in which the bindings were added. Each client's
// listing is kept as it was read, and nothing of it is copied until it is asked for; a collection
// that is about to go gives its bindings away.
class VirtualDeviceCollection {
 public:
  struct Entry {
    VirtualDevice binding;
    VirtualDeviceClient* client;  // The one that reported it.
  };

  void Add(VirtualDeviceClient& client, VirtualDevices bindings);

  // Of several bindings with one identifier, these two know only the last. None when there is none.
  std::optional<Entry> WithId(std::string_view id) const;
  VirtualDevices All() const&;
  VirtualDevices All() &&;

  VirtualDevices BelongsToArea(std::string_view area_id) const;
  VirtualDevices BelongsToLayer(std::string_view layer_id) const;

 private:
  struct Listing {
    VirtualDeviceClient* client;
    VirtualDevices bindings;
  };
  struct Position {
    size_t listing;
    size_t index;
  };

  bool IsLastOfItsId(size_t listing, size_t index) const;
  VirtualDevices Where(std::string VirtualDevice::*member, std::string_view value) const;

  std::vector<Listing> listings_;
  // Keys are views of the identifiers in `listings_`, whose bindings never move once added.
  std::map<std::string_view, Position, std::less<>> last_by_id_;
};

// All methods may be called from any thread.
class VirtualDeviceFetcher {
 public:
  // A client, and the "DeviceType" of the data kinds that it serves.
  struct Source {
    VirtualDeviceClient* client;
    std::vector<std::string_view> device_types;
  };

  // The clients must outlive the fetcher.
  explicit VirtualDeviceFetcher(std::vector<Source> sources) : sources_(std::move(sources)) {}

  // Asks all clients at the same time, and adds what they give in their order. One that fails has
  // logged why, and adds nothing.
  VirtualDeviceCollection Fetch(const Context& context) const;

  // The client that serves a device type, or null.
  VirtualDeviceClient* ClientFor(std::string_view device_type) const;
  VirtualDeviceClient* ClientForAnyCase(std::string_view device_type) const;

 private:
  template <typename Equal>
  VirtualDeviceClient* FindClient(std::string_view device_type, Equal equal) const;

  const std::vector<Source> sources_;
};

// The hub's binding clients: one for each collection of bindings that a device manager keeps, in
// the order of the listings, then the two managers whose clients differ.
struct BindingClients {
  BindingClients(const Managers& managers, const ManagerConfig& ivar_manager);

  std::vector<std::unique_ptr<DeviceClient>> devices;
  IvarClient ivar;
  MqttClient mqtt;
  const VirtualDeviceFetcher fetcher;
};

}  // namespace velmor::control

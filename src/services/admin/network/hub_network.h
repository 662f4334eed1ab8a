// Everything that the hub's network routes keep while the service runs: the Wi-Fi radio as it was
// found at the start, the interface, on the second generation the LTE link and its APNs, and the
// restart that follows each accepted change.

#pragma once

#include <memory>

#include "services/admin/access/access.h"
#include "services/admin/host/reboot.h"
#include "services/admin/modes/modes.h"
#include "services/admin/network/network_routes.h"

namespace velmor::admin {

class HubNetwork {
 public:
  // Examines the radio with `iw`, which takes a moment and ends with `starting`; for a hub only.
  // `access`, `modes` and `jobs` outlive this, and `jobs` has ended before it goes.
  HubNetwork(const Context& starting, const Access& access, const ServiceModes& modes,
             MaintenanceJobs& jobs, NetworkPlaces places);
  HubNetwork(const HubNetwork&) = delete;
  HubNetwork& operator=(const HubNetwork&) = delete;

  void AddRoutes(http::Router& api) const { AddNetworkRoutes(api, routes_); }

 private:
  NetworkPlaces places_;
  WiFiRadio radio_;
  std::unique_ptr<AccessPointNames> apns_;
  std::unique_ptr<LTELink> lte_;
  NetworkInterfaces interfaces_;
  NetworkRouteContext routes_;
  DelayedReboot reboot_;  // Last, so that a restart still waiting ends before the rest.
};

}  // namespace velmor::admin

#include "services/admin/appliance_feature.h"

#include <memory>

#include "services/admin/broker/broker_routes.h"
#include "services/admin/network/hub_network.h"

namespace velmor::admin {
namespace {

// The hub's network, on a hub only.
std::unique_ptr<HubNetwork>& Network() {
  static std::unique_ptr<HubNetwork> network;
  return network;
}

}  // namespace

Feature ApplianceFeature() {
  return {
      .name = "appliance",
      .start = [](ServiceContext& service) -> Status {
        if (service.modes.Host().IsHub()) {
          Network() = std::make_unique<HubNetwork>(service.access, service.modes,
                                                   NetworkPlaces::FromInstallation());
        }
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddBrokerRoutes(api, service.access);
            if (Network()) Network()->AddRoutes(api);
          },
  };
}

}  // namespace velmor::admin

#include "services/admin/appliance_feature.h"

#include "services/admin/broker/broker_routes.h"

namespace velmor::admin {

Feature ApplianceFeature() {
  return {
      .name = "appliance",
      .routes = [](http::Router& api,
                   ServiceContext& service) { AddBrokerRoutes(api, service.access); },
  };
}

}  // namespace velmor::admin

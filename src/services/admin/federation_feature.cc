#include "services/admin/federation_feature.h"

#include "services/admin/cloud/api/dedicated_server_routes.h"

namespace velmor::admin {

Feature FederationFeature() {
  return {
      .name = "federation",
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddDedicatedServerRoutes(api, service.access, service.cloud);
          },
  };
}

}  // namespace velmor::admin

#include "services/admin/federation_feature.h"

#include <memory>

#include "services/admin/certificates/external_auth.h"
#include "services/admin/cloud/api/dedicated_server_routes.h"
#include "services/admin/federation/api/setup_routes.h"
#include "services/admin/federation/node_registration.h"

namespace velmor::admin {
namespace {

// What the feature keeps while the service runs.
struct Running {
  NodeLink link;

  explicit Running(ServiceContext& service)
      : link{.modes = service.modes, .external_auth = [&modes = service.modes](bool on) {
               return SetExternalAuth(on, modes);
             }} {}
};

std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

}  // namespace

Feature FederationFeature() {
  return {
      .name = "federation",
      .access = [](Access&, ServiceContext& service) -> Status {
        Instance() = std::make_unique<Running>(service);
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddDedicatedServerRoutes(api, service.access, service.cloud);
            if (Running* running = Instance().get()) {
              AddCoordinatorSetupRoutes(api, service, running->link);
            }
          },
  };
}

}  // namespace velmor::admin

#include "services/admin/files_feature.h"

#include <memory>

#include "services/admin/appliance_feature.h"
#include "services/admin/charts/chart_routes.h"
#include "services/admin/files/file_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/models/model_routes.h"

namespace velmor::admin {
namespace {

// What the feature keeps while the service runs.
struct Running {
  // When the appliance has none: the control manager of the service table.
  std::optional<ControlManagerClient> own_control;
  std::unique_ptr<ModelApi> models;
};

std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

const ControlManagerClient& ControlManager(Running& running) {
  if (Appliance* appliance = RunningAppliance()) return appliance->control;
  if (!running.own_control) {
    Result<ControlManagerClient> client = ControlManagerClient::Make();
    if (!client) ServiceLog()->Print(fmt::format("control manager client: {}", client.error()));
    running.own_control =
        client ? std::move(*client) : ControlManagerClient(http::Client(), "https://127.0.0.1:0");
  }
  return *running.own_control;
}

}  // namespace

Feature FilesFeature() {
  return {
      .name = "files",
      .start = [](ServiceContext& service) -> Status {
        auto running = std::make_unique<Running>();
        const ControlManagerClient& control = ControlManager(*running);
        running->models = std::make_unique<ModelApi>(service, control, TRY(ModelDownloadClient()));
        Instance() = std::move(running);
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddFileRoutes(api, service);
            AddChartRoutes(api, service);
            if (Running* running = Instance().get()) {
              AddModelCatalogueRoutes(api, *running->models);
              AddLocalModelRoutes(api, *running->models);
            }
          },
      .stop = [](ServiceContext&) { Instance().reset(); },
  };
}

}  // namespace velmor::admin

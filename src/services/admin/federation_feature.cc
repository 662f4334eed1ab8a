#include "services/admin/federation_feature.h"

#include <memory>
#include <optional>

#include "services/admin/appliance_feature.h"
#include "services/admin/certificates/external_auth.h"
#include "services/admin/cloud/api/dedicated_server_routes.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/federation/api/setup_routes.h"
#include "services/admin/federation/node_registration.h"
#include "services/admin/federation/own_hub/local_hub.h"
#include "services/admin/hubs_feature.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/periodic_jobs.h"

namespace velmor::admin {
namespace {

// What the feature keeps while the service runs.
struct Running {
  NodeLink link;
  // None without the managed hubs.
  std::unique_ptr<LocalHub> local_hub;

  Running(ServiceContext& service, ManagedHubs* hubs)
      : link{.modes = service.modes,
             .external_auth = [&modes =
                                   service.modes](bool on) { return SetExternalAuth(on, modes); },
             .restart_control_manager =
                 [&jobs = service.maintenance](const Context& context) -> HostCommandResult {
               Appliance* appliance = RunningAppliance();
               if (appliance == nullptr) return {.status = Error("the containers are not known")};
               // Stopped by a client that has gone, the control manager would stay down.
               return RunHostJob(jobs, context, kContainersJob, [appliance](const Context& job) {
                 return appliance->containers.RestartMarbeck(job);
               });
             }} {
    if (hubs == nullptr) return;
    local_hub = std::make_unique<LocalHub>(LocalHub{.hubs = *hubs,
                                                    .record = service.record,
                                                    .link = link,
                                                    .cloud = service.cloud,
                                                    .https_port = service.settings.https_port});
  }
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
        Instance() = std::make_unique<Running>(service, RunningManagedHubs());
        if (!Instance()->local_hub) return {};
        service.update_local_managed_hub = [](const Context& context,
                                              std::string_view old_hub_id) -> Status {
          return Instance()->local_hub->UpdateLocalManagedHub(context, old_hub_id);
        };
        return {};
      },
      .start = [](ServiceContext& service) -> Status {
        Running* running = Instance().get();
        if (running == nullptr || !running->local_hub) return {};
        const Context context;
        if (const Status updated = running->local_hub->UpdateLocalManagedHub(context); !updated) {
          ServiceLog()->Println({"UpdateLocalManagedHub: ", updated.error().Text()});
        }
        if (const std::optional<std::string> former = service.record.LastRole()) {
          running->local_hub->AdjustMnaagedHubBy(context, *former, service.record.Role());
        }
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddDedicatedServerRoutes(api, service.access, service.cloud);
            if (Running* running = Instance().get()) {
              AddCoordinatorSetupRoutes(api, service, running->link);
            }
          },
      .jobs = [](JobTable& jobs, ServiceContext&) -> Status {
        Running* running = Instance().get();
        Appliance* appliance = RunningAppliance();
        if (running == nullptr || !running->local_hub || appliance == nullptr) return {};
        jobs.Every(
            1,
            // A control manager slow to answer holds no stop of the service.
            [&local_hub = *running->local_hub, appliance](const Context& context) {
              local_hub.UpdateLocalLoomixStatus(context, appliance->control);
            },
            std::string(kHubStatus.name));
        return {};
      },
      .stop =
          [](ServiceContext& service) {
            service.update_local_managed_hub = [](const Context&, std::string_view) -> Status {
              return {};
            };
            Instance().reset();
          },
  };
}

}  // namespace velmor::admin

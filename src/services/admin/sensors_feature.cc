/*
 * Ties the readings to the life of the service through four hooks. The access hook loads the data
 * kinds and, where authentication runs, makes the shared SensorApi; the routes hook, which has to
 * run later, adds routes only if that object exists. The jobs hook makes the push and its periodic
 * job only where an appliance runs, and the stop hook destroys both objects. They live in function
 * statics, since the hooks capture nothing.
 */
#include "services/admin/sensors_feature.h"

#include <memory>

#include "base/environment.h"
#include "base/path.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "services/admin/appliance_feature.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/hubs_feature.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"
#include "services/admin/periodic_jobs.h"
#include "services/admin/push/sensor_push.h"
#include "services/admin/sensors/sensor_labels.h"
#include "services/admin/sensors/sensor_routes.h"

namespace velmor::admin {
namespace {

// Null until the access hook fills it and again after the stop hook, so a reader has to test it.
std::unique_ptr<SensorApi>& Instance() {
  static std::unique_ptr<SensorApi> running;
  return running;
}

// Filled by the jobs hook on an appliance only. The periodic job calls through it untested, so
// that job must have ended when the stop hook empties it.
std::unique_ptr<SensorPush>& Push() {
  static std::unique_ptr<SensorPush> push;
  return push;
}

// An unset or empty DATAKIND_BUNDLED selects the path within the installation; another value is
// taken as it stands, without installation::Path.
std::string ShippedDataKindFile() {
  const std::string bundled = GetEnvironment("DATAKIND_BUNDLED");
  return bundled.empty() ? installation::Path("/opt/loomix/bundled/conf/datakind.json") : bundled;
}

}  // namespace

Feature SensorsFeature() {
  return {
      .name = "sensors",
      // Charts cannot name their units without the data kinds' file, so the service does not
      // start without it.
      .access = [](Access&, ServiceContext& service) -> Status {
        TRY(LoadDataKindUnit(service.store.Primary(),
                             installation::Path("/var/opt/coordinator/db/datakind.json"),
                             ShippedDataKindFile()),
            "fail to load datakind units");
        Authentication* authentication = RunningAuthentication();
        // Without authentication the start still succeeds, but Instance() stays empty and the
        // routes hook adds nothing.
        if (authentication == nullptr) return {};
        std::string subject = TRY(installation::PushSubject(), "sensors");
        // The arguments fill the first three members in order; the timeouts keep their defaults of
        // 30 seconds and five minutes. The first two are held by reference and must outlive the
        // object.
        Instance() = std::make_unique<SensorApi>(service, *authentication, std::move(subject));
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext&) {
            if (SensorApi* sensors = Instance().get()) AddSensorRoutes(api, *sensors);
          },
      // On a hub, its readings and labels go to its coordinator.
      .jobs = [](JobTable& jobs, ServiceContext& service) -> Status {
        Appliance* appliance = RunningAppliance();
        if (appliance == nullptr) return {};
        // The coordinator is a peer like any other: bounded, and kept to its own host.
        http::ClientOptions peer = TRY(GetHTTPClientOptions({}));
        // Two of the callbacks keep the raw appliance pointer, so the appliance must live as long
        // as the push.
        Push() = std::make_unique<SensorPush>(SensorPushSettings{
            .record_file = JoinPath(CmDataDir(), "sensorpushexec.json"),
            .reading_store = SensorDataDB(),
            .identifier_map = IdmapJSONFilepath(),
            .label_document = IdmapLayoutJSONFilepath(),
            .control_settings = WcmConfFilepath(),
            .containers_ready = [appliance] { return appliance->containers.DockerInitialized(); },
            .control_layout = [appliance](const Context& context) -> Result<std::string> {
              return appliance->control.CallLoomixAPI(context, "GET", "/api/layout/areas");
            },
            .peer = std::move(peer)});
        // A push that waits for its coordinator gives up when the service stops.
        jobs.Every(
            service.record.Fields().cosd_interval.value_or(kSensorPush.period /
                                                           std::chrono::minutes(1)),
            [](const Context& context) {
              // The failure ends in the log, because the job has no result through which to report
              // it.
              if (const Status pushed = Push()->Run(context); !pushed) {
                ServiceLog()->Println({"sensor push failed, ", pushed.error().Text()});
              }
            },
            std::string(kSensorPush.name));
        return {};
      },
      .stop =
          [](ServiceContext&) {
            // Destroyed here and not with the statics at exit, when the objects they refer to may
            // be gone.
            Push().reset();
            Instance().reset();
          },
  };
}

}  // namespace velmor::admin

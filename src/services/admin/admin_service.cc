#include "services/admin/admin_service.h"

#include <unistd.h>

#include <cstdlib>

#include "base/file.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/hub_settings.h"
#include "platform/installation/keys.h"
#include "platform/installation/version.h"
#include "platform/log/syslog_appender.h"
#include "services/admin/features.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/openapi/public_api_document.h"
#include "services/admin/organization/organization.h"
#include "services/admin/routes.h"
#include "services/admin/web/listeners.h"

namespace velmor::admin {
namespace {

// The host of the coordinator that "wcm.config" links to, without scheme and final "/".
std::string LinkedCoordinator() {
  const Result<installation::ControlManagerConfig> config =
      installation::LoadControlManagerConfig();
  if (!config) return {};
  std::string_view host = config->coordinator.host;
  ConsumePrefix(host, "https://");
  return std::string(TrimSuffix(host, "/"));
}

// The hub account's login at the main coordinator: the hub's identifier and the password of the
// link in "wcm.config".
ServiceLoginRequest ServiceLoginOf(Store& store, const ServiceModes& modes) {
  return [&store, &modes]() -> Result<LoginRequest> {
    const installation::ControlManagerConfig config = TRY(installation::LoadControlManagerConfig());
    const Organization organization = TRY(GetFirstOrganization(store.Primary()));
    std::string password = TRY(config.coordinator.DecryptPassword());
    return LoginRequest{.user_name = config.server_id,
                        .password = std::move(password),
                        .language = organization.velmor_language,
                        .velmor_version = modes.Version(),
                        .vss_id = config.server_id};
  };
}

std::vector<StoreExtension> StoreExtensions() {
  std::vector<StoreExtension> extensions;
  for (const Feature& feature : Features()) {
    if (feature.store) extensions.push_back(feature.store());
  }
  return extensions;
}

}  // namespace

Status RunServiceWith(const Context& context, const ServiceOptions& options) {
  // The last lines, those of the features' stop among them, are out before the process ends.
  const ScopeExit flush_log([] { FlushServiceLog(); });
  if (const Result<log::SyslogOrigin> origin =
          log::SyslogOrigin::OfThisProcess(kApplicationName, installation::BuildVersion());
      !origin) {
    return Errorf("failed to initialize VelmorLogsManager for {}: {}", kApplicationName,
                  origin.error());
  }
  const FileFolders folders = TRY(FileFolders::Prepare());
  const StartupSettings settings = TRY(PrepareStartup());
  const std::unique_ptr<ServiceModes> modes = TRY(ServiceModes::Make(
      settings.production_mode, settings.version, HostKind::Detect(), settings.debug));
  InitLogger(ServiceLogFolder(), false, modes->Version()).Ignore();
  for (const std::string& notice : settings.notices) ServiceLog()->Print(notice);
  TRY(PrepareHostPaths());
  LogHostCommands(modes->Debug());
  modes->SetUseCoordinatorAuth(settings.use_external_auth);
  modes->SetMainCoordinator(LinkedCoordinator());

  SettingsRecord record(ServiceDataFolder(),
                        TRY(installation::AdminSecret("AdminPassword"), "no default password"),
                        SetHostPassword);
  const std::unique_ptr<Store> store = TRY(Store::Open(
      record,
      {.database_folder = DatabaseFolder(), .folders = folders, .extensions = StoreExtensions()}));
  if (record.Role() == kRoleMain) modes->SetMainCoordinator({});

  Access access{.api_document = VelmorApiSpecYaml};
  ProxyController proxies(access, *modes, [&store = *store] { store.LeaveScope(); });
  TRY(proxies.AddLocal());
  HttpsRegistry registry;
  CloudAccountClient cloud(CloudAccountSettings::FromEnvironment(modes->ProductionMode()));
  MainCoordinatorClient main_coordinator(MainCoordinatorSettings::FromEnvironment(),
                                         ServiceLoginOf(*store, *modes));
  // The end of a job whose client has left is logged, since no reply tells it.
  MaintenanceJobs maintenance({}, [](std::string_view kind, const Status& outcome) {
    ServiceLog()->Print(outcome ? fmt::format("maintenance {} done", kind)
                                : fmt::format("maintenance {} failed, {}", kind, outcome.error()));
  });
  // Ends before `context` when the service cannot go on.
  const CancelableContext serving = context.WithCancel();
  ServiceContext service{.settings = settings,
                         .modes = *modes,
                         .record = record,
                         .store = *store,
                         .access = access,
                         .proxies = proxies,
                         .registry = registry,
                         .cloud = cloud,
                         .main_coordinator = main_coordinator,
                         .maintenance = maintenance,
                         .stopping = serving};
  service.end_service = [&serving](Error error) { serving.Cancel(std::move(error)); };
  // However the start or the service ends, the features end before the core that they stand on.
  const ScopeExit stop_features([&service] {
    // The jobs use what the features made.
    service.maintenance.Stop();
    const std::span<const Feature> features = Features();
    for (auto feature = features.rbegin(); feature != features.rend(); ++feature) {
      if (feature->stop) feature->stop(service);
    }
  });
  for (const Feature& feature : Features()) {
    if (feature.access) TRY(feature.access(access, service), "{}", feature.name);
  }
  for (const Feature& feature : Features()) {
    if (!feature.start) continue;
    if (const Status started = feature.start(service); !started) {
      if (started.error().Is(kErrStartStops)) return started.error().Wrap("{}", feature.name);
      ServiceLog()->Println({feature.name, ": ", started.error().Text()});
    }
  }
  // A change of role has been carried out by the features that care.
  record.RememberRole().Ignore();

  ServiceLog()->Print(fmt::format("AngularUIPath = {}\n", settings.ui_folder));
  std::shared_ptr<PageTemplate> page = TRY(PageTemplate::Load(settings.ui_folder, modes->Debug()));
  KeyedRateLimiter limiter({.rate = 10,
                            .burst = 100,
                            .lifetime = std::chrono::minutes(5),
                            .sweep_interval = std::chrono::minutes(10)});
  http::Handler handler;
  try {
    ServiceRoutes routes = BuildRoutes(service, std::move(page), limiter);
    if (options.routes_built) {
      options.routes_built(routes.table);
      return {};
    }
    handler = std::move(routes.handler);
  } catch (const std::invalid_argument& conflict) {
    return Error(conflict.what());
  }

  cron::Scheduler scheduler([](std::string_view job) {
    ServiceLog()->Println({"scheduled job still running, its next run is skipped: ", job});
  });
  JobTable jobs(scheduler);
  TRY(AddLogRollover(jobs, ServiceLogFolder(), modes->Version()));
  for (const Feature& feature : Features()) {
    if (!feature.jobs) continue;
    if (const Status added = feature.jobs(jobs, service); !added) {
      ServiceLog()->Println({feature.name, ": ", added.error().Text()});
    }
  }
  TRY(scheduler.Start());

  const ListenerSettings listeners{.http_port = settings.http_port,
                                   .https_port = settings.https_port,
                                   .certificate_file = settings.certificate_file,
                                   .key_file = settings.key_file};
  // A request that waits for a maintenance job, whatever becomes of its client, would hold the
  // stop for as long as the job's host program takes: the jobs end with the requests' grace.
  const Status served = RunListeners(
      serving, listeners, handler, registry,
      [](const auto& bound) {
        ServiceLog()->Print(
            fmt::format("listening: https {} http {}", bound.https_port, bound.http_port));
      },
      [&maintenance] { maintenance.Stop(); });
  scheduler.Close();
  if (!served) ServiceLog()->Println({"serving ended, ", served.error().Text()});
  if (const Status ended = serving.Cause(); !ended && !context.Done()) {
    ServiceLog()->Println({"the service ends, ", ended.error().Text()});
    return ended.error();
  }
  return served;
}

}  // namespace velmor::admin

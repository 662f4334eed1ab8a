#include "services/admin/appliance_feature.h"

#include <memory>

#include "platform/installation/services.h"
#include "services/admin/audio/audio_routes.h"
#include "services/admin/bluetooth/bluetooth_routes.h"
#include "services/admin/broker/broker_routes.h"
#include "services/admin/containers/container_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/managers/http_client_factory.h"
#include "services/admin/network/hub_network.h"
#include "services/admin/system/crontab.h"
#include "services/admin/system/system_routes.h"

namespace velmor::admin {
namespace {

std::unique_ptr<Appliance>& Instance() {
  static std::unique_ptr<Appliance> appliance;
  return appliance;
}

// The routes of the sound outputs and of Bluetooth, which must outlive the router.
struct RadioRoutes {
  AudioRoutes audio;
  BluetoothRoutes bluetooth;
};

std::unique_ptr<RadioRoutes>& Radio() {
  static std::unique_ptr<RadioRoutes> radio;
  return radio;
}

// The host's power, name, clock, SSH and developer settings, and the restart after their changes.
struct HostSystem {
  std::optional<SystemRoutes> routes;
  DelayedReboot reboot;  // Last, so that a restart still waiting ends before the rest.
};

std::unique_ptr<HostSystem>& System() {
  static std::unique_ptr<HostSystem> system;
  return system;
}

// The hub's network, on a hub only.
std::unique_ptr<HubNetwork>& Network() {
  static std::unique_ptr<HubNetwork> network;
  return network;
}

ControlManagerClient MakeControlManagerClient() {
  Result<ControlManagerClient> client = ControlManagerClient::Make();
  if (client) return std::move(*client);
  // Its calls then fail as the control manager's certificate cannot be checked.
  ServiceLog()->Print(fmt::format("control manager client: {}", client.error()));
  const installation::Service& service = installation::kControlManager;
  return ControlManagerClient(http::Client(),
                              fmt::format("https://{}:{}", service.Host(), service.Port()));
}

// Runs the hub image's initialisation of the containers, which sets them up on a first start.
Status InitCoordinatorLoomix(const Context& context) {
  const HostCommandResult run = HostCommandCombinedOutput(context, ProgramScript("vhubinit.sh"));
  if (!run.output.empty()) ServiceLog()->Print(run.output);
  return run.status;
}

// The words of the build information for the state of the containers.
std::string StatusWord(const CoordinatorLoomixStat& stat) {
  if (stat.error) return stat.exit_code != 0 ? "network error" : "internal error";
  const auto any = [&](std::string_view status) {
    return stat.coord.status == status || stat.loomix.status == status;
  };
  for (const std::string_view status : {"downloading", "starting", "stopped"}) {
    if (any(status)) return std::string(status);
  }
  return "running";
}

}  // namespace

Appliance* RunningAppliance() { return Instance().get(); }

Feature ApplianceFeature() {
  return {
      .name = "appliance",
      .start = [](ServiceContext& service) -> Status {
        Instance() = std::make_unique<Appliance>(MakeControlManagerClient());
        Instance()->commands.SetLogging(service.modes.Debug());
        const HostKind& host = service.modes.Host();
        PatchSystemFiles(service.stopping, host.IsHub());
        Instance()->bluetooth = std::make_unique<BluetoothCtl>(host.IsHub(), service.modes.Debug());
        if (host.IsHub()) {
          Network() =
              std::make_unique<HubNetwork>(service.stopping, service.access, service.modes,
                                           service.maintenance, NetworkPlaces::FromInstallation());
        }
        if (!host.IsHub() || host.IsHubX64()) {
          if (const Status initialized = InitCoordinatorLoomix(service.stopping); !initialized) {
            ServiceLog()->Print(fmt::format("initialization failed, {}", initialized.error()));
          }
        }
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            AddBrokerRoutes(api, service.access, service.maintenance);
            if (Network()) Network()->AddRoutes(api);
            Appliance* appliance = Instance().get();
            if (appliance == nullptr) return;
            AddContainerRoutes(
                api, {.access = service.access,
                      .databases_open = [&store = service.store] { return store.Ready(false); },
                      .modes = service.modes,
                      .commands = appliance->commands,
                      .containers = appliance->containers,
                      .control = appliance->control,
                      .jobs = service.maintenance});
            HubContainers& containers = appliance->containers;
            Radio() = std::make_unique<RadioRoutes>(RadioRoutes{
                .audio = {.access = service.access,
                          .commands = appliance->commands,
                          .restart_action_manager =
                              [&containers, &jobs = service.maintenance](const Context& context,
                                                                         CommandFlag flag) {
                                auto held = std::make_shared<CommandFlag>(std::move(flag));
                                return RunHostJob(jobs, context, kContainersJob,
                                                  [&containers, held](const Context& job) {
                                                    HostCommandResult done =
                                                        containers.RestartActionMgr(job);
                                                    held->Release();
                                                    return done;
                                                  });
                              }},
                .bluetooth = {
                    .access = service.access,
                    .controller = *appliance->bluetooth,
                    .on_hub = service.modes.Host().IsHub(),
                    .debug = service.modes.Debug(),
                    .commands = appliance->commands,
                    .restart_bluetooth_manager = [&containers, &jobs = service.maintenance](
                                                     const Context& context, CommandFlag flag) {
                      auto held = std::make_shared<CommandFlag>(std::move(flag));
                      return RunHostJob(jobs, context, kContainersJob,
                                        [&containers, held](const Context& job) {
                                          HostCommandResult done = containers.RestartWembrel(job);
                                          held->Release();
                                          return done;
                                        });
                    }}});
            AddAudioRoutes(api, Radio()->audio);
            AddBluetoothRoutes(api, Radio()->bluetooth);
            System() = std::make_unique<HostSystem>();
            HostSystem& system = *System();
            BluetoothCtl& bluetooth = *appliance->bluetooth;
            system.routes.emplace(SystemRoutes{
                .access = service.access,
                .modes = service.modes,
                .settings_record_path = service.record.Path(),
                .start_reboot = [&system] { system.reboot.Start(); },
                .reset_bluetooth =
                    [&bluetooth](const Context& context) { bluetooth.ResetBluetooth(context); },
                .forget_backup =
                    [appliance] {
                      if (appliance->forget_backup) appliance->forget_backup();
                    },
                .refresh_own_hub =
                    [&service](const Context& context) {
                      return service.update_local_managed_hub(context, {});
                    },
                .jobs = service.maintenance});
            AddSystemRoutes(api, *system.routes);
          },
      .visitor_build_info =
          [](const Context& request, Object& info, ServiceContext&) {
            Appliance* appliance = Instance().get();
            if (appliance == nullptr) return;
            const CoordinatorLoomixStat stat =
                GetCoordinatorLoomixStat(request, appliance->containers, appliance->commands);
            info["progress"] = Value(stat.total_progress);
            if (stat.error) info["errorCode"] = Value(stat.exit_code);
            info["status"] = Value(StatusWord(stat));
          },
      // The routes' state first, then what they use.
      .stop =
          [](ServiceContext&) {
            System().reset();
            Radio().reset();
            Network().reset();
            Instance().reset();
          },
  };
}

}  // namespace velmor::admin

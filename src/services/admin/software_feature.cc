/*
 * Wires the install, backup and maintenance routes to the running appliance and keeps what they
 * need in one Running object. The start step builds it, the routes step registers handlers that
 * refer into it, and the stop step destroys it; these lambdas capture nothing and meet through
 * Instance(). When no appliance runs, start succeeds without building the object, and routes then
 * adds nothing. The service and the appliance have to outlive it, since its callbacks and parts
 * refer to them.
 */
#include "services/admin/software_feature.h"

#include <memory>
#include <vector>

#include "platform/installation/keys.h"
#include "services/admin/appliance_feature.h"
#include "services/admin/backup/backup_routes.h"
#include "services/admin/software/software_routes.h"
#include "services/admin/system/maintenance_routes.h"
#include "services/admin/users/default_admin.h"
#include "services/admin/users/user_store.h"

namespace velmor::admin {
namespace {

// What the feature keeps while the service runs.
struct Running {
  // A Running must stay at its address: software_routes refers to installer, and two of the
  // callbacks capture this. That is why it is built in place on the heap and never moved. Members
  // are built in the order of their declarations below, whatever the order written here.
  Running(ServiceContext& service, Appliance& appliance)
      : installer(appliance.commands, appliance.containers),
        software_routes{.access = service.access,
                        .commands = appliance.commands,
                        .installer = installer,
                        .stopping = service.stopping},
        backups(appliance.commands, appliance.containers, appliance.control, record,
                service.maintenance),
        backup_routes{.access = service.access,
                      .commands = appliance.commands,
                      .control = appliance.control,
                      .record = record,
                      .backups = backups,
                      .server_store = service.store.ServerStore(),
                      .close_store = [&store = service.store] { return store.Close(); },
                      .reopen_store =
                          [&service] {
                            // The service does not run on with its databases closed, as it does
                            // not start with a store that does not open.
                            Status reopened = service.store.Reopen();
                            // The failure goes two ways: to the service, which is told to end, and
                            // to the caller, which gets the same status back.
                            if (!reopened) service.end_service(reopened.error());
                            return reopened;
                          },
                      .update_local_managed_hub =
                          [&service](std::string_view old_hub_id) {
                            // The callback is handed no context, so the update gets a new one
                            // rather than that of the request behind it.
                            return service.update_local_managed_hub(Context(), old_hub_id);
                          },
                      .restore_default_user_password =
                          [&store = service.store] {
                            // The service does not start without the default password, so it is
                            // there.
                            return RestoreDefaultUserPassword(
                                store, installation::AdminSecret("AdminPassword").value_or(""));
                          },
                      .note_users = [this, &store = service.store]() -> Status {
                        // Cleared before the query, because TRY returns early when the query
                        // fails: the users noted for an earlier restore would otherwise remain and
                        // be taken for this one's. The condition "1 = 1" holds for every row, so
                        // all users are noted.
                        users_before_restore.clear();
                        users_before_restore = TRY(SelectUsers(store.Primary(), "1 = 1", {}));
                        return {};
                      },
                      .end_changed_sessions =
                          [this, &store = service.store] {
                            // Compares with the list that note_users filled, so note_users has to
                            // run first, while the old users are still in the store.
                            return EndSessionsOfReplacedUsers(
                                store.Primary(), users_before_restore,
                                installation::AdminSecret("AdminPassword").value_or(""));
                          }},
        maintenance_routes{.access = service.access,
                           .commands = appliance.commands,
                           .on_hub = service.modes.Host().IsHub(),
                           .drop_outside_clients = [&service] { service.ProxySettingsChanged(); },
                           .restart_loomix =
                               [&containers = appliance.containers](const Context& context) {
                                 return containers.RestartLoomix(context);
                               },
                           .jobs = service.maintenance} {}

  // Declared first because software_routes binds to it. Members are destroyed in reverse order, so
  // it goes last, and a background install still under way ends with it.
  SoftwareInstaller installer;
  SoftwareRoutes software_routes;
  // Has to stand ahead of backups, whose constructor takes it; the constructor's list leaves it to
  // its default.
  BackupRecord record;
  HubBackups backups;
  // Of the restore under way: a flag lets one run at a time.
  std::vector<User> users_before_restore;
  BackupRoutes backup_routes;
  MaintenanceRoutes maintenance_routes;
};

// Returns the pointer by reference, so that start can fill it and stop can empty it. It is null
// before a start and after a stop, and also when start found no appliance.
std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

}  // namespace

Feature SoftwareFeature() {
  return {
      .name = "software",
      .start = [](ServiceContext& service) -> Status {
        Appliance* appliance = RunningAppliance();
        if (appliance == nullptr) return {};
        Instance() = std::make_unique<Running>(service, *appliance);
        // The callback refers to the record inside Running, so it must not stay in the appliance
        // once that object is gone.
        appliance->forget_backup = [&record = Instance()->record] { record.Reset(); };
        // Without its backup folder the hub could neither make nor take a backup.
        if (const Status ready = BackupCmdInit(Instance()->record); !ready) {
          return ready.error().WithKind(kErrStartStops);
        }
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext&) {
            Running* running = Instance().get();
            if (running == nullptr) return;
            // The handlers keep a reference to software_routes and not a copy, so none of them may
            // run once stop has destroyed it.
            AddSoftwareRoutes(api, running->software_routes);
            AddBackupRoutes(api, running->backup_routes);
            AddMaintenanceRoutes(api, running->maintenance_routes);
          },
      .stop =
          [](ServiceContext&) {
            // Taken back before the reset, which destroys the record that the callback refers to.
            // There may be no appliance, and then there is no callback to clear.
            if (Appliance* appliance = RunningAppliance()) appliance->forget_backup = nullptr;
            Instance().reset();
          },
  };
}

}  // namespace velmor::admin

#include "services/control/app.h"

#include "services/control/database/database.h"
#include "services/control/features/package.h"
#include "services/control/periodic_jobs.h"

namespace velmor::control {
namespace {

// Gives the device managers, which start at the same time, a moment to come up.
constexpr Duration kOrphanCleanUpDelay = 2s;

}  // namespace

Result<Stores> Stores::Open(const Configuration& config) {
  if (config.db.path.empty() && config.db.file_name.empty())
    return Error("DatabaseURI must be set");

  sqlite::Database layout =
      TRY(OpenLayoutDatabase(config.AreaLayerDbPath()), "unable to connect to database");
  sqlite::Database assets =
      TRY(OpenAssetsDatabase(config.AssetsDbPath()), "unable to connect to database");
  std::unique_ptr<storage::Storage> data_kinds = TRY(storage::Open(config.data_kinds.dsn));
  return Stores{.layout = std::move(layout),
                .assets = std::move(assets),
                .data_kinds = std::move(data_kinds)};
}

App::App(const Configuration& configuration, SettingsFile& settings_file, Stores opened)
    : config(configuration), settings(settings_file), stores(std::move(opened)) {}

App::~App() {
  tasks.Cancel();
  scheduler.Close();
  tasks.Stop();
}

Status App::Start() {
  model_folder.RemoveLeftovers();
  action_backups.RemoveLeftovers();
  FeaturePackage::RemoveAbandonedWorkFolders();

  if (const Status flags = shared_flags.Init(); !flags) {
    log::Error("Error occurred when init shared variables files: {}\n", flags.error());
  }

  const auto report = [this](const Context& context) {
    std::ignore = coordinator.SendStatus(context, status_sources.CreateStatus(context));
  };
  if (!scheduler.Add("* * * * *", cron::Precision::kMinutes, report,
                     std::string(kSendingStatus.name))) {
    log::Error("Failed to register the sending status schedule.");
  }
  maintenance.ReloadCronSchedule();
  id_map.Schedule(scheduler);
  TRY(scheduler.Start());
  return tasks.Spawn([this](const Context& context) {
    if (context.Sleep(kOrphanCleanUpDelay)) bindings.CleanVirtualDeviceOrphans(context);
  });
}

}  // namespace velmor::control

#include "services/control/app.h"

#include "services/control/database/database.h"

namespace velmor::control {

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
  TRY(scheduler.Start());
  return {};
}

}  // namespace velmor::control
